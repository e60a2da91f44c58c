/*
 * Turns phases and commands into words, compares states by content and keeps the revision rule for
 * snapshots and mixes.
 */
#include "model/playback/playback.hpp"

namespace velmora::playback {

std::string_view phase_word(EnginePhase phase) {
    switch (phase) {
        case EnginePhase::Offline: return "OFFLINE";
        case EnginePhase::Building: return "BUILDING";
        case EnginePhase::Ready: return "READY";
        case EnginePhase::Playing: return "PLAYING";
        case EnginePhase::Paused: return "PAUSED";
        case EnginePhase::Stopped: return "STOPPED";
        case EnginePhase::Failed: return "FAILED";
    }
    // Reached only by a value outside the enumerators, such as one cast from a number.
    return "OFFLINE";
}

std::string_view PlaybackCommand::name() const {
    // Indexed by the variant's position, so the names must keep the order of the alternatives in
    // Value.
    static constexpr std::string_view kNames[] = {"TogglePlay", "Play", "Pause",      "Stop", "Locate",
                                                  "Snapshot",   "Mix",  "Monitoring", "Live", "Shutdown"};
    return kNames[value.index()];
}

std::shared_ptr<const std::vector<std::string>> PlaybackState::empty_diagnostics() {
    static const auto empty = std::make_shared<const std::vector<std::string>>();
    return empty;
}

bool same_state(const PlaybackState& a, const PlaybackState& b) {
    // A null list counts as an empty one, so the two compare equal.
    const auto& da = a.diagnostics ? *a.diagnostics : *PlaybackState::empty_diagnostics();
    const auto& db = b.diagnostics ? *b.diagnostics : *PlaybackState::empty_diagnostics();
    return a.error == b.error && da == db && a.revision == b.revision && a.position == b.position &&
           a.phase == b.phase;
}

bool RevisionHold::offer_snapshot(std::uint64_t revision) {
    if (snapshot_ && *snapshot_ >= revision) return false;
    snapshot_ = revision;
    // A waiting mix at 4 is dropped when snapshot 5 is accepted, while one at 6 stays.
    if (mix_ && *mix_ <= revision) mix_.reset();
    return true;
}

bool RevisionHold::offer_mix(std::uint64_t revision) {
    if (mix_ && *mix_ >= revision) return false;
    mix_ = revision;
    return true;
}

}  // namespace velmora::playback
