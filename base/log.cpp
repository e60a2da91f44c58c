/*
 * Filters log lines by target prefix and level, and sends written lines either to the newest live
 * Capture or to stderr through spdlog. One process-wide Registry holds the filter and the list of
 * captures, each under its own mutex, plus an atomic copy of the most verbose level that lets
 * enabled refuse a line without locking. write does not consult the filter, so a caller that wants
 * filtering asks enabled first.
 */
#include "base/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"

namespace velmora::log {

namespace {

constexpr std::string_view k_env_var = "VELMORA_LOG";
constexpr std::string_view k_default_filter = "warn";

struct Directive {
    std::string target;  // "" applies to every target
    Level level;
};

struct Filter {
    std::string spec;
    std::vector<Directive> directives;  // ordered by target length, shortest first
    // The highest level among the directives; stays Off when there are none, which turns
    // everything off.
    Level most_verbose = Level::Off;
};

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "off") return Level::Off;
    if (lower == "error") return Level::Error;
    if (lower == "warn") return Level::Warn;
    if (lower == "info") return Level::Info;
    if (lower == "debug") return Level::Debug;
    if (lower == "trace") return Level::Trace;
    return std::nullopt;
}

// Keeps targets unique, so at most one directive of a given length can match a target and the
// order among equal lengths does not matter.
void add_directive(Filter& filter, std::string target, Level level) {
    auto same = std::find_if(filter.directives.begin(), filter.directives.end(),
                             [&](const Directive& d) { return d.target == target; });
    if (same != filter.directives.end()) {
        same->level = level;  // a later directive for the same target wins
    } else {
        filter.directives.push_back({std::move(target), level});
    }
}

// Splits the spec at commas and skips blank parts. For example "warn,net=debug" gives "" at Warn
// and "net" at Debug, with most_verbose Debug.
Filter parse_filter(std::string_view spec) {
    Filter filter;
    filter.spec = std::string(spec);
    std::size_t pos = 0;
    // The last part sets pos to size + 1, which ends the loop; with < an empty spec would merely
    // skip the one blank pass.
    while (pos <= spec.size()) {
        std::size_t comma = spec.find(',', pos);
        if (comma == std::string_view::npos) comma = spec.size();
        const std::string_view part = text::trim(spec.substr(pos, comma - pos));
        pos = comma + 1;
        if (part.empty()) continue;
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            // A bare word is a level for all targets if it names one, otherwise a target enabled
            // at Trace: "info" sets the default, "net" opens up net.
            if (auto level = parse_level(part)) {
                add_directive(filter, "", *level);
            } else {
                add_directive(filter, std::string(part), Level::Trace);
            }
            continue;
        }
        const std::string_view target = text::trim(part.substr(0, eq));
        const std::string_view level_text = text::trim(part.substr(eq + 1));
        auto level = level_text.find('=') == std::string_view::npos ? parse_level(level_text) : std::nullopt;
        if (!level) {
            // Printed straight to stderr, not through the logger. The precision is needed because
            // part is a view into the spec and has no terminator of its own. Only this part is
            // dropped; the others still apply.
            std::fprintf(stderr, "warning: invalid logging spec '%.*s', ignoring it\n",
                         static_cast<int>(part.size()), part.data());
            continue;
        }
        add_directive(filter, std::string(target), *level);
    }
    // Shortest first, so that enabled, walking backwards, meets the longest matching prefix first.
    std::stable_sort(
        filter.directives.begin(), filter.directives.end(),
        [](const Directive& a, const Directive& b) { return a.target.size() < b.target.size(); });
    for (const Directive& d : filter.directives) {
        filter.most_verbose = std::max(filter.most_verbose, d.level);
    }
    return filter;
}

struct Registry {
    std::shared_mutex filter_mutex;
    Filter filter = parse_filter(k_default_filter);  // guarded by filter_mutex
    // Copy of filter.most_verbose that can be read without filter_mutex. Its starting value has to
    // agree with k_default_filter, since set_filter is what updates it afterwards.
    std::atomic<std::uint8_t> most_verbose{static_cast<std::uint8_t>(Level::Warn)};

    std::mutex capture_mutex;
    std::vector<std::shared_ptr<Capture::State>>
        captures;  // guarded by capture_mutex; the last one receives lines
};

Registry& registry() {
    static Registry* r = new Registry();  // never torn down: logging works until exit
    return *r;
}

spdlog::logger& sink() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        auto l =
            std::make_shared<spdlog::logger>("velmora", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        // The bracket opened here is closed by the text write builds, so the two must change
        // together.
        l->set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %v", spdlog::pattern_time_type::utc);
        // Lets every level through, as filtering is done by enabled before a line gets here;
        // spdlog's own default of info would drop debug and trace lines.
        l->set_level(spdlog::level::trace);
        l->flush_on(spdlog::level::warn);
        return l;
    }();
    return *logger;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error: return spdlog::level::err;
        case Level::Warn: return spdlog::level::warn;
        case Level::Info: return spdlog::level::info;
        case Level::Debug: return spdlog::level::debug;
        case Level::Trace: return spdlog::level::trace;
        case Level::Off: break;
    }
    return spdlog::level::off;
}

}  // namespace

struct Capture::State {
    mutable std::mutex mutex;
    std::vector<Line> lines;  // guarded by mutex
};

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Off: return "OFF";
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?";
}

// Parsing happens before the lock is taken, so readers wait only for the swap. The atomic is
// stored under the same lock to keep it in step with the filter when several threads set one.
void set_filter(std::string_view spec) {
    Filter parsed = parse_filter(spec);
    Registry& r = registry();
    std::unique_lock lock(r.filter_mutex);
    r.most_verbose.store(static_cast<std::uint8_t>(parsed.most_verbose), std::memory_order_relaxed);
    r.filter = std::move(parsed);
}

void init_from_env() {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary.
    const char* value = std::getenv(std::string(k_env_var).c_str());
    if (value == nullptr || text::trim(value).empty()) {
        set_filter(k_default_filter);
    } else {
        set_filter(value);
    }
}

std::string current_filter() {
    Registry& r = registry();
    std::shared_lock lock(r.filter_mutex);
    return r.filter.spec;
}

// The longest matching prefix alone decides. With "warn,net=debug", target "net.tcp" at Debug
// passes through "net", while "db" at Info falls to "" and is refused. Prefixes are plain text, so
// "network" matches "net" too. A target that no directive matches is off.
bool enabled(std::string_view target, Level level) noexcept {
    if (level == Level::Off) return false;
    Registry& r = registry();
    // Relies on Level values rising with verbosity, from Off up to Trace.
    if (static_cast<std::uint8_t>(level) > r.most_verbose.load(std::memory_order_relaxed)) return false;
    std::shared_lock lock(r.filter_mutex);
    const auto& ds = r.filter.directives;
    for (auto it = ds.rbegin(); it != ds.rend(); ++it) {
        if (target.starts_with(it->target)) return level <= it->level;
    }
    return false;
}

void write(std::string_view target, Level level, std::string_view message) {
    if (level == Level::Off) return;
    Registry& r = registry();
    // The shared pointer keeps the state alive after capture_mutex is released, even if the
    // Capture is destroyed before the line is stored.
    std::shared_ptr<Capture::State> capture;
    {
        std::lock_guard lock(r.capture_mutex);
        if (!r.captures.empty()) capture = r.captures.back();
    }
    if (capture) {
        std::lock_guard lock(capture->mutex);
        capture->lines.push_back({level, std::string(target), std::string(message)});
        return;
    }
    // The line is put together here, and the logger only writes it: its formatting templates
    // (all of the formatting library's writers) stay out of this file.
    const std::string_view name = level_name(level);
    std::string line;
    // 8 covers the level padded to 5, one space and the "] " after the target.
    line.reserve(8 + target.size() + message.size());
    line.append(name);
    line.append(name.size() < 5 ? 5 - name.size() : 0, ' ');
    line.push_back(' ');
    line.append(target);
    line.append("] ");
    line.append(message);
    // Passed as a ready string view, so braces in the message are not taken as format fields.
    sink().log(to_spdlog(level), spdlog::string_view_t(line));
}

// The current filter is saved in the initialiser list, before set_filter replaces it for the whole
// process.
Capture::Capture(std::string_view filter)
    : state_(std::make_shared<State>()), previous_filter_(current_filter()) {
    set_filter(filter);
    Registry& r = registry();
    std::lock_guard lock(r.capture_mutex);
    r.captures.push_back(state_);
}

Capture::~Capture() {
    Registry& r = registry();
    {
        std::lock_guard lock(r.capture_mutex);
        // Looked up by pointer because a newer capture may sit behind this one. Nested captures
        // should end in reverse order, since each puts back the filter text it found when it
        // began.
        auto it = std::find(r.captures.begin(), r.captures.end(), state_);
        if (it != r.captures.end()) r.captures.erase(it);
    }
    set_filter(previous_filter_);
}

// Returns a copy made under the lock, as other threads may still be adding lines.
std::vector<Line> Capture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

std::vector<std::string> Capture::messages() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    out.reserve(state_->lines.size());
    for (const Line& line : state_->lines) out.push_back(line.message);
    return out;
}

}  // namespace velmora::log
