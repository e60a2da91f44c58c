/*
 * Turns a realized timeline graph into something that can be run. Player::create checks the
 * config, reads the delivered formats and the published extent from the graph, constructs and
 * configures a desktop player, and only then connects it as the graph's consumer. Both play
 * methods share one path: prepare_run refreshes the duration, the desktop player runs, and
 * wrap_playback_result joins its diagnostics with traces named from the graph. A Player shares
 * ownership of timeline, graph and desktop player, which keeps all three alive as long as it
 * exists.
 */
#include "kestrel/kestrel-playback/player.hpp"

#include <limits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel {

namespace {

// Attached to the errors that create and its helpers raise themselves; errors passed up from the
// graph or the desktop player keep their own details.
constexpr std::string_view kNew = "kestrel_playback::player::Player::new";

KestrelError internal(std::string message) {
    return make_error(ErrorType::InternalError, std::move(message), std::string(kNew));
}

// The delegate's delivery of media `M`; nothing without a delegate or for a delivery of the other
// media. A delegate without a delivery is an error.
template <class Format>
KestrelResult<std::optional<Format>> delivered(const TimelineGraph& graph, MediaType media) {
    const std::shared_ptr<ITimelineDelegate> delegate = graph.query_delegate_node(media);
    if (!delegate) return std::optional<Format>{};
    std::optional<TimelineMediaFormat> format = delegate->query_delivered_format();
    if (!format)
        return std::unexpected(
            internal("a realized graph's delegate carries a delivery — realization set it"));
    // A delegate may hold either alternative of the format. Asking for TimelineVideoFormat when it
    // holds an audio format yields an empty optional, which callers treat like an absent delegate.
    if (const Format* typed = std::get_if<Format>(&*format)) return std::optional<Format>{*typed};
    return std::optional<Format>{};
}

// The time is signed and the start unsigned, so no 64-bit type holds both ranges; widening first
// keeps the subtraction exact. A time of 1004 with a start of 1000 gives 4, and 998 gives -2.
std::int64_t saturating_since(std::int64_t time, std::uint64_t start) {
    // time - start in 128 bits, clamped to the 64-bit range.
    const __int128 difference = static_cast<__int128>(time) - static_cast<__int128>(start);
    if (difference > std::numeric_limits<std::int64_t>::max())
        return std::numeric_limits<std::int64_t>::max();
    if (difference < std::numeric_limits<std::int64_t>::min())
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(difference);
}

// Hands the desktop player what it must know before it is connected, stopping at the first
// refusal. An empty video or audio optional skips that medium's format call, and initialize is
// told whether audio exists.
KestrelResult<void> configure(IDesktopPlayer& desktop, const TimelineGraph& graph, const PlayerConfig& config,
                              const Timestamp& extent, const std::optional<TimelineVideoFormat>& video,
                              const std::optional<TimelineAudioFormat>& audio) {
    if (auto ok =
            desktop.initialize(config.width, config.height, extent, config.live_output, audio.has_value());
        !ok)
        return ok;
    std::unordered_map<Uuid, std::string, UuidHash> names;
    // Copied into the hash map that the setter takes. The snapshot is made before create connects
    // the consumer, unlike the one in wrap_playback_result, which is taken after a run.
    for (auto& [id, name] : graph.get_node_names()) names.emplace(id, std::move(name));
    desktop.set_diagnostic_node_names(std::move(names));
    if (video) {
        // The optional is dereferenced just below. A missing pixel format counts as a broken
        // invariant of realization, not as an error for the caller to handle.
        if (!video->pixel_format) velmora::invariant_broken("a resolved delivery carries a pixel format");
        if (auto ok =
                desktop.set_video_format(video->width, video->height, *video->pixel_format,
                                         video->timebase.ticks_per_sample, video->timebase.ticks_per_second);
            !ok)
            return ok;
    }
    if (audio) {
        auto positions = audio->get_delivery_positions();
        if (!positions) return std::unexpected(std::move(positions.error()));
        auto format = audio->get_sample_format();
        if (!format) return std::unexpected(std::move(format.error()));
        // One sample lasts 1 / rate: already reduced, the denominator positive.
        if (auto ok = desktop.set_audio_format(1, static_cast<std::uint32_t>(audio->sample_rate),
                                               audio->sample_rate, std::move(*positions), *format);
            !ok)
            return ok;
    }
    return {};
}

}  // namespace

// Only stores its parts, without checks or connections; create is what delivers a configured and
// connected player. It is public so that std::make_shared can call it.
Player::Player(std::shared_ptr<SharedTimeline> timeline, std::shared_ptr<TimelineGraph> graph,
               std::shared_ptr<IDesktopPlayer> desktop)
    : timeline_(std::move(timeline)), graph_(std::move(graph)), desktop_(std::move(desktop)) {}

// The graph must not be null. It is only read until connect_consumer, so a failure before that
// point has no connection to undo.
KestrelResult<std::shared_ptr<Player>> Player::create(SharedTimeline timeline,
                                                      std::shared_ptr<TimelineGraph> graph,
                                                      PlayerConfig config) {
    // Applies to audio-only graphs too, which is why PlayerConfig defaults to 1x1 and not 0x0.
    if (config.width == 0 || config.height == 0)
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       fmt::format("PlayerConfig width and height must be non-zero (got {}x{})", config.width,
                                   config.height),
                       std::string(kNew)));
    // Two layers: the outer result fails when a delegate has no delivery, while the inner optional
    // is empty when the graph simply lacks this medium. The later tests of *video and *audio look
    // at the inner one.
    auto video = delivered<TimelineVideoFormat>(*graph, MediaType::Video);
    if (!video) return std::unexpected(std::move(video.error()));
    auto audio = delivered<TimelineAudioFormat>(*graph, MediaType::Audio);
    if (!audio) return std::unexpected(std::move(audio.error()));
    auto extent = graph->get_published_extent();
    if (!extent) return std::unexpected(std::move(extent.error()));

    std::shared_ptr<IDesktopPlayer> desktop = construct_from<IDesktopPlayer>(IID_IDesktopPlayer);
    if (!desktop) return std::unexpected(internal("Failed to construct IDesktopPlayer"));
    if (auto ok = configure(*desktop, *graph, config, *extent, *video, *audio); !ok)
        return std::unexpected(std::move(ok.error()));
    std::shared_ptr<INode> node = query_interface_from_shared<INode>(desktop->shared_self());
    if (!node) return std::unexpected(internal("DesktopPlayer does not implement INode"));
    std::shared_ptr<IInputPin> video_pin;
    // A pin is demanded only for a medium the graph delivers; otherwise a null pin goes to
    // connect_consumer and that side stays unconnected.
    if (*video) {
        video_pin = desktop->query_video_input_pin();
        if (!video_pin) return std::unexpected(internal("DesktopPlayer has no video input pin"));
    }
    std::shared_ptr<IInputPin> audio_pin;
    if (*audio) {
        audio_pin = desktop->query_audio_input_pin();
        if (!audio_pin) return std::unexpected(internal("DesktopPlayer has no audio input pin"));
    }
    auto converters = graph->connect_consumer(node, "DesktopPlayer", video_pin, audio_pin);
    if (!converters) return std::unexpected(std::move(converters.error()));
    // A successful connection can still be refused here: configure has already told the desktop
    // player to expect the delegate's format, so an edge that needed conversion means the two
    // disagree.
    if (!converters->empty()) {
        const std::size_t count = converters->size();
        // The count is saved first because clearing empties the list, and the message below still
        // needs it.
        converters->clear();
        // The refused edges come out again, so the graph can take another consumer.
        (void)graph->disconnect_consumer();
        return std::unexpected(internal(fmt::format(
            "the player's consumer edge spliced {} converter(s); it must negotiate to identity with the "
            "delegate's delivered format",
            count)));
    }
    return std::make_shared<Player>(std::make_shared<SharedTimeline>(std::move(timeline)), std::move(graph),
                                    std::move(desktop));
}

// Reads the extent again before each run, since the one given to initialize dates from create. A
// run therefore uses the duration the graph publishes when it starts.
KestrelResult<void> Player::prepare_run() const {
    auto extent = graph_->get_published_extent();
    if (!extent) return std::unexpected(std::move(extent.error()));
    return desktop_->set_total_duration(*extent);
}

KestrelResult<PlayResult> Player::play_interactive(
    std::shared_ptr<OutputSurface> surface, std::shared_ptr<InputEventSource> input_events,
    std::shared_ptr<TransportCommandSource> transport_commands, std::shared_ptr<OutputTap> tap,
    std::shared_ptr<ControlSurfacePort> control_surface) const {
    if (auto ok = prepare_run(); !ok) return std::unexpected(std::move(ok.error()));
    PlaybackResult run = desktop_->play_interactive(
        InteractiveSession{std::move(surface), std::move(input_events), std::move(transport_commands),
                           std::move(tap), std::move(control_surface)});
    if (!run) return std::unexpected(std::move(run.error()));
    return wrap_playback_result(std::move(*run));
}

KestrelResult<PlayResult> Player::play_with_output_tap(std::shared_ptr<OutputTap> tap) const {
    if (auto ok = prepare_run(); !ok) return std::unexpected(std::move(ok.error()));
    PlaybackResult run = desktop_->play_with_output_tap(std::move(tap));
    if (!run) return std::unexpected(std::move(run.error()));
    return wrap_playback_result(std::move(*run));
}

// Must follow the run, because it asks the desktop player for the latency and node updates that
// the run recorded.
KestrelResult<PlayResult> Player::wrap_playback_result(PlaybackDiagnostics diagnostics) const {
    PlayResult result;
    // Assigns only the PlaybackDiagnostics base of the result; the fields that PlayResult adds are
    // filled in below.
    static_cast<PlaybackDiagnostics&>(result) = std::move(diagnostics);
    result.first_frame_latency_ms = desktop_->query_first_frame_latency_ms();
    std::optional<FirstRequestNodeUpdates> updates = desktop_->query_first_request_node_updates();
    // Without a recorded request list the run still counts as a success, only with no traces.
    if (!updates) return result;
    // These names refer into updates, which has to outlive the loop.
    const auto& [start, per_node] = *updates;
    const NodeGraph::NodeNames names = graph_->get_node_names();
    result.node_traces.reserve(per_node.size());
    // Entries are not merged by id: a node recorded twice gets two traces, in recorded order.
    for (const auto& [id, node_updates] : per_node) {
        NodeTrace trace;
        auto name = names.find(id);
        trace.name = name != names.end() ? name->second : fmt::format("Unknown({})", uuid_to_string(id));
        for (const RequestStateEntry& entry : node_updates.history)
            trace.transitions.push_back(
                NodeTraceTransition{std::string(debug(entry.state)), saturating_since(entry.time_ms, start)});
        // Measured between the node's own first and last transitions, not from the list's start:
        // transitions at 2 and 5 give 3. With fewer than two the default 0 stays.
        if (trace.transitions.size() >= 2)
            trace.elapsed_ms = trace.transitions.back().at_ms - trace.transitions.front().at_ms;
        result.node_traces.push_back(std::move(trace));
    }
    return result;
}

}  // namespace kestrel
