// The realization benches' timeline: 1,000 clips on 16 tracks over generated files. Track t holds
// clips t, t + 16, ... back to back, each reading its place in the track's file (one shared trunk
// per track), with a gain write of 0.5 on every clip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::bench {

inline constexpr int kGridTracks = 16;
inline constexpr int kGridClips = 1000;
inline constexpr std::int64_t kGridClipTicks = 960;
inline constexpr Timebase kGridTicks{1, 48000};

element_ids::ClipId grid_clip_id(std::uint32_t n);

// The file track `track` reads, named after the bench so two benches never share one.
std::filesystem::path grid_media_path(std::string_view bench, int track);

// A clip of `length` ticks at `at` reading `path` from the same place, with a gain write.
ClipDescriptor grid_file_clip(std::uint32_t n, const std::filesystem::path& path, std::int64_t at,
                              std::int64_t length, float gain = 0.5f);

// Registers the engine, writes the 16 files and authors the tracks.
std::vector<authoring::Track> make_clip_grid(std::string_view bench);

// One state of the authored timeline, derived for an audio delivery of 48 kHz stereo.
struct DerivedGrid {
    std::vector<authoring::Track> tracks;
    TimelineIr ir;
    SliceLanes lanes;
    std::vector<Timestamp> durations;
    CanonicalAudio canonical;

    explicit DerivedGrid(std::vector<authoring::Track> authored);
};

// Realizes `grid` below a fresh audio delegate.
KestrelResult<TimelineGraphInner> realize_grid(const DerivedGrid& grid);

}  // namespace kestrel::bench
