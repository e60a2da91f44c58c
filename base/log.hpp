// The one leveled logger of the workstation and the engine.
//
// Every line has a level and a target named after the module path
// ("model::session", "kestrel::graph"). Which lines are written is decided by a
// filter read from the environment variable VELMORA_LOG, default "warn":
//
//   filter     = directive ("," directive)*
//   directive  = level                 the level for every target
//              | target                everything from that target
//              | target "=" level      that target up to that level
//   level      = off | error | warn | info | debug | trace   (any letter case)
//
// e.g. "debug", "model::session=trace,warn". A target directive applies to
// every target that starts with its text; the longest matching directive
// decides, and a target that no directive matches is silent. Parts that cannot
// be read are reported on standard error and skipped. Empty parts are ignored.
//
// Use the macros, which test the level before the message is formatted:
//
//   VELMORA_WARN("model::session", "dropped {} stale states", n);
//   VELMORA_LOG(velmora::log::Level::Debug, target, "text {}", x);
//
// Lines go to standard error through spdlog. Tests read them with a Capture:
// while one is alive, lines that pass the filter go to it instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

namespace velmora::log {

// Ordered as verbosity: a line is written when its level <= the filter's level.
enum class Level : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level) noexcept;  // "ERROR", "WARN", ...

// Sets the filter from VELMORA_LOG ("warn" when unset or empty). May be called
// again; each call replaces the filter.
void init_from_env();
// Sets the filter from a text in the syntax above.
void set_filter(std::string_view spec);
// The filter text in use.
std::string current_filter();

// True when a line of this level for this target would be written.
bool enabled(std::string_view target, Level level) noexcept;
// Writes one line (no level check: callers use enabled() or the macros).
void write(std::string_view target, Level level, std::string_view message);

struct Line {
    Level level;
    std::string target;
    std::string message;
    friend bool operator==(const Line&, const Line&) = default;
};

// Collects the lines written while it is alive (and sets the filter it was
// given for that time, restoring the previous filter afterwards).
class Capture {
public:
    explicit Capture(std::string_view filter = "trace");
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    // The messages only, in order.
    std::vector<std::string> messages() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::string previous_filter_;
};

namespace detail {
template <class... Args>
void format_and_write(std::string_view target, Level level, fmt::format_string<Args...> f, Args&&... args) {
    write(target, level, fmt::format(f, std::forward<Args>(args)...));
}
}  // namespace detail

}  // namespace velmora::log

#define VELMORA_LOG(level, target, ...)                                               \
    do {                                                                              \
        if (::velmora::log::enabled((target), (level)))                               \
            ::velmora::log::detail::format_and_write((target), (level), __VA_ARGS__); \
    } while (0)

#define VELMORA_ERROR(target, ...) VELMORA_LOG(::velmora::log::Level::Error, target, __VA_ARGS__)
#define VELMORA_WARN(target, ...) VELMORA_LOG(::velmora::log::Level::Warn, target, __VA_ARGS__)
#define VELMORA_INFO(target, ...) VELMORA_LOG(::velmora::log::Level::Info, target, __VA_ARGS__)
#define VELMORA_DEBUG(target, ...) VELMORA_LOG(::velmora::log::Level::Debug, target, __VA_ARGS__)
#define VELMORA_TRACE(target, ...) VELMORA_LOG(::velmora::log::Level::Trace, target, __VA_ARGS__)
