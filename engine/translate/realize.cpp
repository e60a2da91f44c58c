// The translated timeline realized and played: the graph and player of a snapshot, the offline
// pass behind deliveries and waveform tiles, and a mix brought from the timeline into its graphs.
#include <fmt/format.h>

#include "engine/kestrel_engine.hpp"
#include "engine/mix/mix.hpp"
#include "engine/translate/translate.hpp"
#include "engine/waveform/waveform_tiles.hpp"
#include "kestrel/kestrel-playback/player.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"

namespace velmora::engine {

namespace {

// The error carries one diagnostic with no track or clip, so AdapterError::display(), which shows
// the first diagnostic, gives exactly this message.
AdapterError refusal(std::string message) {
    return AdapterError{
        {AdapterDiagnostic{std::nullopt, std::nullopt, std::move(message), diagnostic_kind::kRefusal}}};
}

}  // namespace

// Builds in the order the engine objects depend on each other: timeline, then graph, then player.
// Each failed step returns at once. The shared timeline is returned beside the player so that
// apply_mix can still write to it during playback.
AdapterResult<RealizedPlayback> realize_with_display(const playback::PlaybackSnapshot& snapshot,
                                                     bool display) {
    // build_timeline_reporting validates again into a list of its own and adds only event program
    // faults to this one, so each finding is listed once.
    std::vector<AdapterDiagnostic> warnings = validate(snapshot);
    auto timeline = build_timeline_reporting(snapshot, warnings);
    if (!timeline) return std::unexpected(std::move(timeline.error()));
    auto shared = std::make_shared<kestrel::SharedTimeline>(std::move(*timeline));
    auto graph = shared->create_timeline_graph(graph_uuid(snapshot.session));
    if (!graph)
        return std::unexpected(
            refusal(fmt::format("Kestrel graph realization failed: {}", graph.error().message())));
    auto player = kestrel::Player::create(*shared, *graph, kestrel::PlayerConfig{1, 1, display});
    if (!player)
        return std::unexpected(
            refusal(fmt::format("Kestrel player construction failed: {}", player.error().message())));
    // Only the texts go on; the track and clip ids of the diagnostics are dropped here.
    auto texts = std::make_shared<std::vector<std::string>>();
    for (AdapterDiagnostic& d : warnings) texts->push_back(std::move(d.message));
    return RealizedPlayback{std::move(*player), std::move(shared), std::move(texts)};
}

// Fails with a single text: display() reduces a list of diagnostics to its first message, and a
// player error gives its own.
std::expected<std::shared_ptr<const std::vector<std::string>>, std::string> offline_pass(
    const playback::PlaybackSnapshot& snapshot, std::shared_ptr<kestrel::OutputTap> tap) {
    auto realized = realize_with_display(snapshot, false);
    if (!realized) return std::unexpected(realized.error().display());
    if (auto played = realized->player->play_with_output_tap(std::move(tap)); !played)
        return std::unexpected(played.error().message());
    return std::make_shared<const std::vector<std::string>>(*realized->warnings);
}

TileResult render_clip_tiles_with(const playback::PlaybackSnapshot& snapshot, TrackId track, ClipId clip,
                                  std::uint8_t level, std::uint64_t start, std::uint32_t tile_count,
                                  std::uint8_t finer_levels, TileStop stop, TileSink sink) {
    // Tiles can be asked for before any engine of the process registered the graph's classes.
    register_engine_classes();
    // The tile code needs only success or an error text, so the warnings of each pass are dropped
    // here.
    const OfflineRenderer render =
        [](const playback::PlaybackSnapshot& isolated,
           std::shared_ptr<kestrel::OutputTap> tap) -> std::expected<void, std::string> {
        auto passed = offline_pass(isolated, std::move(tap));
        if (!passed) return std::unexpected(std::move(passed.error()));
        return {};
    };
    return render_clip_tiles_through(render, snapshot, track, clip, level, start, tile_count, finer_levels,
                                     std::move(stop), std::move(sink));
}

// Has three outcomes: a text for a failure, MixBusy when the timeline did not run the write, and
// MixApplied.
MixOutcome apply_mix(const kestrel::SharedTimeline& timeline, const playback::PlaybackSnapshot& realized,
                     const playback::MixSnapshot& mix, const playback::MixSnapshot* previous) {
    if (mix.session != realized.session) return std::string("the mix names a different session");
    std::optional<std::string> failed;
    // The return value tells only whether the callback ran; the error of write_mix comes out
    // through the captured variable.
    const bool ran = timeline.query_timeline_mut(
        [&](kestrel::Timeline& t) { failed = write_mix(t, realized, mix, previous); });
    if (!ran) return MixBusy{};
    if (failed) return std::move(*failed);
    bool pending = false;
    {
        // The inner block ends the view before update_timeline_graphs is called, so no read of the
        // timeline is held across the update.
        auto view = timeline.read_inner();
        const auto& changes = view->change_set();
        // Without a graph there is nothing to bring up to date, and without span edits or a
        // structure change the update is skipped.
        pending = !view->graphs().empty() && (!changes.span_edits().empty() || changes.structure_changed());
    }
    // The mix is already in the timeline at this point, so an error here means the graphs did not
    // follow it, not that the write was undone.
    if (pending)
        if (auto updated = timeline.update_timeline_graphs(); !updated) return updated.error().message();
    return MixApplied{};
}

}  // namespace velmora::engine
