// The plan of a delivery: one planned render for every file it would write,
// with its tracks, sample range, resolved format and final file name, and how
// the stems cover the session's lanes. Computed on demand (Session::delivery_plan)
// and never stored.
//
// Sample positions, frame counts and sizes saturate at 0 and at the largest
// 64-bit value instead of wrapping.
//
// rate_token(hz)          "48k" for whole kilohertz, else "{k}k{hundreds}": "44k1", "22k0".
// tail_allowance(tail)    0 for no tail, a fixed tail's length, an until-quiet tail's cap.
// estimated_bytes(...)    frames x channels x bytes per sample (2, 3, or 4 for float)
//                         plus the container's header (wav 44, aiff 54, caf 68);
//                         absent for FLAC, as container or as coding.
// settle_collisions(renders, suffix)
//     Enabled renders first, in plan order, then the disabled ones, each against
//     every name taken so far (exact, case-sensitive): a render whose flag is set
//     takes the first free "{stem}-{n}{.ext}" for n = 2, 3, ... (split at the
//     last "."); any other is marked `collides` and keeps its name. The first
//     render to use a name keeps it, and a disabled render never renames or
//     marks an enabled one.
// narrow(snapshot, render)
//     A new snapshot of what the render plays: only the render's tracks and the
//     master (all tracks when the render names none), the master's chain emptied
//     when the render bypasses it, clips starting at or after the end dropped and
//     those running past it shortened, the length set to the end plus the tail
//     allowance. Event lists, programs, points and plug-in states stay shared;
//     the given snapshot is not touched.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/delivery/coverage.hpp"
#include "model/delivery/export_artifact.hpp"
#include "model/ids.hpp"
#include "model/time/samples.hpp"

namespace velmora::playback {
struct PlaybackSnapshot;
}  // namespace velmora::playback

namespace velmora::delivery {

// One file a delivery would write.
struct PlannedRender {
    std::optional<TrackId> track;  // the track of a one-file-per-track render
    std::optional<std::uint64_t> estimated_bytes;
    std::vector<TrackId> tracks;  // what the render covers; empty for the mix
    ExportFormat format;          // the rate always a concrete `Convert`
    Tail tail;
    Normalization normalize;
    std::string artifact_name;
    std::string file_name;
    ArtifactId artifact = 0;
    Samples start{};
    Samples end{};
    std::uint64_t frames = 0;  // the range plus the longest tail
    std::uint16_t channels = 0;
    bool enabled = true;
    MasterChain master_chain = MasterChain::Print;
    OnCollision on_collision = OnCollision::Suffix;  // the artifact's policy, for opening the file
    bool collides = false;

    friend bool operator==(const PlannedRender&, const PlannedRender&) = default;
};

struct DeliveryPlan {
    std::vector<PlannedRender> renders;  // delivery order, then stem order
    Coverage coverage;

    // The enabled renders: each writes one file.
    std::size_t file_count() const;
    // The enabled renders' estimates summed; absent when one of them has none;
    // 0 without enabled renders.
    std::optional<std::uint64_t> bytes() const;

    friend bool operator==(const DeliveryPlan&, const DeliveryPlan&) = default;
};

// The session's revision: one more than its ledger's revision entries.
struct RevisionId {
    std::uint64_t value = 1;

    // "v3".
    std::string label() const;

    friend bool operator==(const RevisionId&, const RevisionId&) = default;
};

std::string rate_token(std::uint32_t hz);
std::uint64_t tail_allowance(const Tail& tail);
std::optional<std::uint64_t> estimated_bytes(const ExportFormat& format, std::uint64_t frames,
                                             std::uint16_t channels);
void settle_collisions(std::vector<PlannedRender>& renders, const std::vector<bool>& suffix);
std::shared_ptr<const playback::PlaybackSnapshot> narrow(
    const std::shared_ptr<const playback::PlaybackSnapshot>& snapshot, const PlannedRender& render);

}  // namespace velmora::delivery
