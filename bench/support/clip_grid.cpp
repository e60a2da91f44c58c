// The realization benches' timeline over generated files.
#include "bench/support/clip_grid.hpp"

#include <string>

#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/branch_nodes.hpp"
#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace kestrel::bench {

// Writes n big-endian into the last four bytes, so different numbers give different ids: 1000 is
// 0x03E8 and sets byte 14 to 0x03 and byte 15 to 0xE8.
element_ids::ClipId grid_clip_id(std::uint32_t n) {
    element_ids::ClipId id;
    id.uuid[12] = static_cast<std::uint8_t>(n >> 24);
    id.uuid[13] = static_cast<std::uint8_t>(n >> 16);
    id.uuid[14] = static_cast<std::uint8_t>(n >> 8);
    id.uuid[15] = static_cast<std::uint8_t>(n);
    return id;
}

std::filesystem::path grid_media_path(std::string_view bench, int track) {
    return std::filesystem::temp_directory_path() /
           ("velmora_" + std::string(bench) + "_" + std::to_string(track) + ".mkv");
}

ClipDescriptor grid_file_clip(std::uint32_t n, const std::filesystem::path& path, std::int64_t at,
                              std::int64_t length, float gain) {
    ClipSpec clip;
    clip.source = ClipSource::uri(path.string());
    clip.duration = length;
    clip.start = at;
    clip.timebase = kGridTicks;
    clip.play_audio = true;
    // The place on the timeline equals the start in the source, so the shift between them is zero
    // for every clip of a track, which is what lets them share one trunk.
    clip.offset = Timestamp{static_cast<double>(at), kGridTicks};
    ClipDescriptor descriptor = ClipDescriptor::from_spec(grid_clip_id(n), clip);
    // Assigned after from_spec, replacing whatever control list the descriptor came with.
    descriptor.controls = {
        ClipControlWrite{ClipControl::gain(), AuthoredValue::constant(ControlValue::of_float(gain))}};
    return descriptor;
}

std::vector<authoring::Track> make_clip_grid(std::string_view bench) {
    kestrel::testing::register_engine_once();
    // Rounded up so that the file covers the longest track: 1015 / 16 = 63 clips, or 60480 ticks.
    // Tracks 0 to 7 hold 63 clips and the others 62.
    const int per_track = (kGridClips + kGridTracks - 1) / kGridTracks;
    std::vector<authoring::Track> tracks;
    for (int k = 0; k < kGridTracks; ++k) {
        const std::filesystem::path path = grid_media_path(bench, k);
        kestrel::testing::TestMediaSpec spec;
        spec.audio.push_back({.samples = kestrel::testing::test_ramp(
                                  static_cast<std::size_t>(per_track * kGridClipTicks), 2)});
        (void)kestrel::testing::write_test_media(path, spec);
        authoring::Track track;
        track.id.uuid[15] = static_cast<std::uint8_t>(k + 1);
        track.index = k;
        // c steps through the clip numbers of this track while at counts places within it: on
        // track 3 the third clip is c = 35 at place 2, so it starts at tick 1920 and gets id 36.
        for (int c = k, at = 0; c < kGridClips; c += kGridTracks, ++at)
            track.clips.push_back(
                grid_file_clip(static_cast<std::uint32_t>(c + 1), path, at * kGridClipTicks, kGridClipTicks));
        tracks.push_back(std::move(track));
    }
    return tracks;
}

// Each step reads the result of the one before: the form comes from the stored tracks, the lanes
// from the form and the durations from the lanes. The Error policy fits because the grid's clips
// meet end to end without overlapping.
DerivedGrid::DerivedGrid(std::vector<authoring::Track> authored) : tracks(std::move(authored)) {
    ir = *TimelineIr::derive(tracks, OverlapPolicy::Error, kGridTicks, false);
    lanes = timeline::narrow_slices_to_delivery(ir.slice_lanes, false, true);
    durations = compute_slice_audio_durations(lanes.at(MediaType::Audio), kGridTicks, 48000);
    canonical.sample_rate = 48000;
    canonical.channel_count = 2;
}

// The grid is only read and the delegate is made anew, so one grid can be realized many times.
KestrelResult<TimelineGraphInner> realize_grid(const DerivedGrid& grid) {
    auto delegate = construct_from<ITimelineDelegate>(IID_ITimelineDelegate);
    (void)delegate->set_delivery(TimelineAudioFormat{});
    return realize_graph::realize_graph(
        grid.lanes, TracksContext{grid.tracks, kGridTicks}, std::nullopt, grid.canonical, grid.durations,
        nullptr, delegate, Timestamp{static_cast<double>(grid.ir.extent), kGridTicks}, grid.ir.trunks);
}

}  // namespace kestrel::bench
