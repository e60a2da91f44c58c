/*
 * Turns the state of a playback run into text and numbers for diagnosis, and settles two pieces of
 * its setup, the audio prebuffer and the pipeline thread. Request reports are built as lines
 * first, so that the same text can be returned to a caller or written to stderr. Request hashes
 * come from replaying a schedule policy through the output pins, and the verdict function compares
 * such a list with what was played. The prebuffer size is read from the environment once and kept
 * for the life of the process.
 */
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/pipeline_diagnostics.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-core/diagnostics.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"

namespace kestrel::desktop_player {

namespace num = velmora::num;

namespace {

constexpr std::uint64_t kDefaultPrebufferSamples = 4800;
constexpr std::uint64_t kPrebufferFloorSamples = 480;

// Only the last history entry decides. A node with no history has not begun and so counts as
// unfinished, which makes its request show up as stuck.
bool finished(const NodeRequestUpdates& updates) {
    if (updates.history.empty()) return false;
    const RequestState state = updates.history.back().state;
    return state == RequestState::Completed || state == RequestState::Canceled ||
           state == RequestState::Failed;
}

std::string history_text(const NodeRequestUpdates& updates) {
    std::string text;
    for (const RequestStateEntry& entry : updates.history) {
        if (!text.empty()) text += " -> ";
        text += debug(entry.state);
    }
    return text;
}

std::string node_label(const NodeId& node, const DiagnosticNodeNames& names) {
    const std::string id = uuid_to_string(node);
    const auto named = names.find(node);
    return named == names.end() ? id : fmt::format("{} ({})", named->second, id);
}

// Each request starts from a newly seeded hasher with the key written first, so its hash does not
// depend on the requests before it, while a different key gives different input.
KestrelResult<Hash128> hash_through(IOutputPin& pin, const SharedRequest& request, const Uuid& key) {
    KEHasher hasher = KEHasher::with_seed(kRequestHashSeed);
    hasher.write(key.data(), key.size());
    return pin.hash_request(request, hasher);
}

// Appends the hash of every request `next` builds, up to `limit`; the first error ends it.
template <class Next>
KestrelResult<void> collect(std::vector<Hash128>& into, IOutputPin& pin, const Uuid& key, std::size_t limit,
                            Next next) {
    // The limit applies to the size of the target list, so entries already in it would count. A
    // policy with nothing more to build ends the loop before the limit.
    while (into.size() < limit) {
        std::optional<SharedRequest> request = next();
        if (!request) break;
        KestrelResult<Hash128> hash = hash_through(pin, *request, key);
        if (!hash) return std::unexpected(hash.error());
        into.push_back(*hash);
    }
    return {};
}

// Hands each line of the report to `emit` while the list's read lock, and the request's, are held.
template <class Emit>
void report_stuck(std::string_view label, const SharedRequestList& list, const DiagnosticNodeNames& names,
                  Emit emit) {
    // Because the locks are held throughout, emit should be short and must not try to change the
    // list or a request.
    auto guard = list->read();
    for (const auto& [key, local] : guard->requests()) {
        auto request = local.read_request();
        const auto& updates = request->node_updates();
        // Requests whose nodes have all finished are passed over, and so is one with no nodes,
        // since all_of is true for an empty range.
        if (std::ranges::all_of(updates, [](const auto& node) { return finished(node.second); })) continue;
        emit(fmt::format("[pipeline] stuck {} request counter={} ts={}:\n", label, request->counter(),
                         request->global_timestamp().whole_samples()));
        for (const auto& [node, history] : updates)
            emit(fmt::format("[pipeline]   node {}: {}\n", node_label(node, names), history_text(history)));
    }
}

}  // namespace

// ------------------------------------------------------------------ stuck requests and the ledger

std::vector<std::string> stuck_request_lines(std::string_view label, const SharedRequestList& list,
                                             const DiagnosticNodeNames& names) {
    std::vector<std::string> lines;
    report_stuck(label, list, names, [&](std::string line) { lines.push_back(std::move(line)); });
    return lines;
}

void eprint_stuck_requests(std::string_view label, const SharedRequestList& list,
                           const DiagnosticNodeNames& names) {
    report_stuck(label, list, names,
                 [](const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); });
}

// Times are relative to the base: an entry at 1250 with base 1000 ends in "@+250ms". The
// saturating subtraction keeps extreme values from overflowing.
std::string ledger_entry_text(const RequestStateEntry& entry, std::int64_t base_ms) {
    return fmt::format("{}@+{}ms", debug(entry.state), num::saturating_sub(entry.time_ms, base_ms));
}

std::vector<std::string> request_ledger_lines(std::string_view label, const Request& request,
                                              const DiagnosticNodeNames& names) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("[pipeline] seek ledger ({}) counter={} ts={}:\n", label, request.counter(),
                                request.global_timestamp().whole_samples()));
    for (const auto& [node, updates] : request.node_updates()) {
        const auto named = names.find(node);
        // The span runs from the first to the last state change, so a node with a single entry
        // shows 0 ms, as does one with none.
        const std::int64_t span =
            updates.history.empty()
                ? 0
                : num::saturating_sub(updates.history.back().time_ms, updates.history.front().time_ms);
        lines.push_back(fmt::format("[pipeline]   node {}: {} (span {}ms)\n",
                                    named == names.end() ? std::string("<unnamed>") : named->second,
                                    history_text(updates), span));
    }
    return lines;
}

void eprint_request_ledger(std::string_view label, const Request& request, const DiagnosticNodeNames& names) {
    for (const std::string& line : request_ledger_lines(label, request, names))
        std::fwrite(line.data(), 1, line.size(), stderr);
}

// ------------------------------------------------------------------ request hashes

KestrelResult<RequestHashes> collect_request_hashes(SchedulePolicy policy, const Uuid& key,
                                                    const std::shared_ptr<IOutputPin>& video_pin,
                                                    const std::shared_ptr<IOutputPin>& audio_pin,
                                                    bool limited) {
    // Without the limited flag the bound is the largest size_t, so the loops run until the policy
    // has no more requests; the policy must therefore come to an end.
    const std::size_t limit = limited ? kLimitedRequestHashes : std::numeric_limits<std::size_t>::max();
    RequestHashes hashes;
    if (video_pin) {
        // The policy is a by-value parameter captured by reference, so both loops advance this one
        // copy, video first. A missing pin skips its loop and leaves that list empty, and an error
        // discards the hashes gathered so far.
        if (auto done = collect(hashes.video, *video_pin, key, limit,
                                [&] { return policy.build_next_video_request(); });
            !done)
            return std::unexpected(done.error());
    }
    if (audio_pin) {
        if (auto done = collect(hashes.audio, *audio_pin, key, limit,
                                [&] { return policy.build_next_audio_request(); });
            !done)
            return std::unexpected(done.error());
    }
    return hashes;
}

std::string hash_echo_verdict(std::span<const Hash128> played, std::span<const Hash128> expected,
                              std::uint64_t from) {
    // Clamping the offset keeps the subtraction below from wrapping. With 20 expected, 5 played
    // and a start at 18, two hashes are compared; a start past the end compares none and reports a
    // match of 0 hashes.
    const std::size_t offset = static_cast<std::size_t>(std::min<std::uint64_t>(from, expected.size()));
    const std::size_t compared = std::min(played.size(), expected.size() - offset);
    for (std::size_t i = 0; i < compared; ++i) {
        if (played[i] != expected[offset + i])
            return fmt::format("DIVERGED at request {} ({} compared)", offset + i, compared);
    }
    return fmt::format("matches ({} hashes)", compared);
}

// ------------------------------------------------------------------ prebuffer and the thread

std::uint64_t resolve_audio_prebuffer_samples(std::optional<std::string_view> value) {
    // A value that positive_setting does not accept gives the default of 4800. Of accepted values,
    // 200 is raised to 480 with a warning and 960 is used as it is.
    const std::optional<std::uint64_t> samples = positive_setting(value);
    if (!samples) return kDefaultPrebufferSamples;
    if (*samples < kPrebufferFloorSamples) {
        VELMORA_WARN(
            kPlaybackContextLogTarget,
            "KE_AUDIO_PREBUFFER_SAMPLES={} is below the {}-frame floor (one cubeb callback at 48 kHz); "
            "using {}.",
            *samples, kPrebufferFloorSamples, kPrebufferFloorSamples);
        return kPrebufferFloorSamples;
    }
    return *samples;
}

std::uint64_t audio_prebuffer_samples() {
    // A function-local static is initialised once, even with several threads calling, so the
    // warning is printed at most once from here and later changes to the environment have no
    // effect.
    static const std::uint64_t resolved =
        resolve_audio_prebuffer_samples(environment_text("KE_AUDIO_PREBUFFER_SAMPLES"));
    return resolved;
}

// Must run on the pipeline thread itself, as neither call names the thread it is meant for.
void enter_pipeline_thread() {
    set_thread_name("ke-pipeline");
    set_thread_qos(ThreadQos::RealTime);
}

}  // namespace kestrel::desktop_player
