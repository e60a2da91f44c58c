// The desktop player pipeline's reports and set-up pieces: the report of requests stuck when the
// pipeline gives up on them, the text of one request-ledger entry, the request hashes that compare
// a play with an earlier one, the audio prebuffer setting (KE_AUDIO_PREBUFFER_SAMPLES) and the
// start of the "ke-pipeline" thread.
//
//   stuck_request_lines(label, list, names)  the report's lines, each ending in a line break:
//       "[pipeline] stuck {label} request counter={} ts={}:" for a request that some node has not
//       finished (a history that is empty or ends in anything but Completed, Canceled or Failed),
//       then "[pipeline]   node {name} ({id}): Initial -> ... -> Canceling" for each node it
//       visited, in the request's order; a node without a diagnostic name by its id alone.
//   eprint_stuck_requests                    writes those lines to standard error, one call each.
//   ledger_entry_text(entry, base_ms)        "Resourced@+12ms": the state and its time after the
//                                            request's base (negative before it), saturating.
//   collect_request_hashes                   the hash of every request a play would issue, from a
//                                            copy of its policy (24 per medium when limited).
//   hash_echo_verdict                        how hashes replayed after a seek compare with a play's.
//   resolve_audio_prebuffer_samples(value)   4800 when unset, malformed or 0; below 480 raised to
//                                            480 with a warning.
//   start_pipeline_thread(body)              runs body on "ke-pipeline" at the real-time class; the
//                                            returned handle's join() gives body's result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-core/interface_id.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/schedule_policy.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {
class IOutputPin;
}

namespace kestrel::desktop_player {

// Node id → the name the reports print beside it.
using DiagnosticNodeNames = std::unordered_map<Uuid, std::string, UuidHash>;

std::vector<std::string> stuck_request_lines(std::string_view label, const SharedRequestList& list,
                                             const DiagnosticNodeNames& names);
void eprint_stuck_requests(std::string_view label, const SharedRequestList& list,
                           const DiagnosticNodeNames& names);

std::string ledger_entry_text(const RequestStateEntry& entry, std::int64_t base_ms);

// One request's per-node state history after a seek: "[pipeline] seek ledger ({label})
// counter={} ts={}:", then per node "[pipeline]   node {name}: {states joined by " -> "} (span {}ms)",
// the name from `names` or "<unnamed>" and the span from its first to its last state change.
std::vector<std::string> request_ledger_lines(std::string_view label, const Request& request,
                                              const DiagnosticNodeNames& names);
void eprint_request_ledger(std::string_view label, const Request& request, const DiagnosticNodeNames& names);

// The seed of collected request hashes: the bytes of "Request" and a zero byte.
inline constexpr std::uint64_t kRequestHashSeed = 0x5265717565737400ull;
// Hashes kept per medium when the collection is limited.
inline constexpr std::size_t kLimitedRequestHashes = 24;

struct RequestHashes {
    std::vector<Hash128> video;
    std::vector<Hash128> audio;
};

// Builds, in issue order, the video requests left in the policy (as the windowed top-up would)
// and then the audio requests, hashing each through its pin with a hasher seeded kRequestHashSeed
// and fed the 16-byte key first; a medium without a pin is skipped. The first error ends the
// collection. The copy is consumed; the play's own policy is untouched.
KestrelResult<RequestHashes> collect_request_hashes(SchedulePolicy policy, const Uuid& key,
                                                    const std::shared_ptr<IOutputPin>& video_pin,
                                                    const std::shared_ptr<IOutputPin>& audio_pin,
                                                    bool limited);

// How hashes replayed from position `from` compare with those of a play from the start (`expected`,
// indexed by position): "matches ({n} hashes)", or "DIVERGED at request {position} ({n} compared)"
// at the first difference; n counts the positions both lists hold from `from` on.
std::string hash_echo_verdict(std::span<const Hash128> played, std::span<const Hash128> expected,
                              std::uint64_t from);

std::uint64_t resolve_audio_prebuffer_samples(std::optional<std::string_view> value);
// KE_AUDIO_PREBUFFER_SAMPLES resolved once per process, at the first call.
std::uint64_t audio_prebuffer_samples();

// Names the calling thread "ke-pipeline" and asks for the real-time class (a refusal only warns).
void enter_pipeline_thread();

// The running pipeline thread; join() waits for it and hands back the body's result. A handle
// dropped without join() joins in its destructor.
template <class Result>
class PipelineThread {
public:
    PipelineThread(std::thread thread, std::shared_ptr<std::optional<Result>> result)
        : thread_(std::move(thread)), result_(std::move(result)) {}
    PipelineThread(PipelineThread&&) noexcept = default;
    PipelineThread& operator=(PipelineThread&&) noexcept = default;
    ~PipelineThread() {
        if (thread_.joinable()) thread_.join();
    }

    Result join() {
        thread_.join();
        return std::move(**result_);
    }

private:
    std::thread thread_;
    std::shared_ptr<std::optional<Result>> result_;
};

template <class Body>
PipelineThread<std::invoke_result_t<Body&>> start_pipeline_thread(Body body) {
    using Result = std::invoke_result_t<Body&>;
    auto result = std::make_shared<std::optional<Result>>();
    std::thread thread([result, body = std::move(body)]() mutable {
        enter_pipeline_thread();
        result->emplace(body());
    });
    return PipelineThread<Result>(std::move(thread), std::move(result));
}

}  // namespace kestrel::desktop_player
