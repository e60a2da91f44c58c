/*
 * Builds one report by walking the caller's track ids: measure makes a focus for each track found
 * and for its arrangement clips, count asks that focus for its contract, and tally adds it to the
 * shared report.
 */
#include "model/tracks/keyboard_coverage.hpp"

#include <algorithm>

#include "model/tracks/track.hpp"

namespace velmora::keyboard {

void tally(const KeyboardContract& contract, CoverageReport& report) {
    ++report.targets;
    // Offering {4, 3} with {4} reached by key appends only 3.
    for (const std::uint8_t code : contract.offered)
        if (std::find(contract.by_key.begin(), contract.by_key.end(), code) == contract.by_key.end())
            report.mouse_only.emplace_back(contract.target, code);
}

namespace {

void count(const KeyboardFocus& target, CoverageReport& report) { tally(target.keyboard_contract(), report); }

}  // namespace

CoverageReport measure(const std::map<TrackId, Track>& tracks, std::span<const TrackId> order) {
    CoverageReport report;
    // An id listed twice is measured twice.
    for (const TrackId id : order) {
        const auto found = tracks.find(id);
        if (found == tracks.end()) continue;
        count(KeyboardFocus::on_track(id), report);
        for (const Clip& clip : found->second.clips) count(KeyboardFocus::on_clip(id, clip.id), report);
    }
    return report;
}

}  // namespace velmora::keyboard
