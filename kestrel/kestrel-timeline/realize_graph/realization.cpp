#include "kestrel/kestrel-timeline/realize_graph/realization.hpp"

#include <fmt/format.h>

#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"
#include "kestrel/kestrel-timeline/realize_graph/branch_helpers.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_fanout.hpp"

namespace kestrel::realize_graph {

namespace {

// The switch's one output wired to the delegate's input; `refusal` when there is no input to wire.
KestrelResult<void> connect_to_delegate(const std::shared_ptr<IUpstreamSwitch>& upstream,
                                        const std::shared_ptr<ITimelineDelegate>& delegate,
                                        std::string_view refusal) {
    std::shared_ptr<IInputPin> input = delegate ? delegate->query_input_pin() : nullptr;
    if (!input) return std::unexpected(internal("realize_graph", std::string(refusal)));
    auto node = query_interface_from_shared<INode>(upstream->shared_self());
    const std::shared_ptr<IOutputPin> output = node->get_output_pins().at(0);
    if (auto done = output->connect_to_input_pin(input); !done) return done;
    return input->connect_to_output_pin(output);
}

// Lets go of the switch the delegate's input was wired to, so a failed realization leaves no node
// of its own reachable from the caller's delegates.
void unwire_delegate(const std::shared_ptr<ITimelineDelegate>& delegate,
                     const std::shared_ptr<IUpstreamSwitch>& upstream) {
    if (!delegate || !upstream) return;
    std::shared_ptr<IInputPin> input = delegate->query_input_pin();
    std::shared_ptr<IOutputPin> output = input ? input->query_connected_output_pin() : nullptr;
    if (!output) return;
    std::shared_ptr<INode> owner = output->query_parent_node();
    auto node = query_interface_from_shared<INode>(upstream->shared_self());
    if (!owner || !node || owner->get_node_id() != node->get_node_id()) return;
    (void)input->disconnect_from_output_pin();
    (void)output->disconnect_from_input_pin();
}

}  // namespace

KestrelResult<TimelineGraphInner> realize_graph(const SliceLanes& lanes, const TracksContext& context,
                                                const std::optional<CanonicalVideo>& canonical_video,
                                                const std::optional<CanonicalAudio>& canonical_audio,
                                                const std::optional<std::vector<Timestamp>>& audio_durations,
                                                const std::shared_ptr<ITimelineDelegate>& video_delegate,
                                                const std::shared_ptr<ITimelineDelegate>& audio_delegate,
                                                const Timestamp& extent, const std::vector<Trunk>& trunks) {
    std::shared_ptr<IUpstreamSwitch> video_switch;
    if (canonical_video) {
        video_switch = construct_from<IUpstreamSwitch>(IID_IUpstreamSwitch);
        if (!video_switch)
            return std::unexpected(internal("realize_graph", "Failed to construct IUpstreamSwitch (video)"));
        // The frame rate as the period of one frame, as the delivery states it.
        if (auto done = video_switch->initialize_for_video(
                canonical_video->width, canonical_video->height, canonical_video->pixel_format,
                static_cast<std::uint32_t>(canonical_video->timebase.ticks_per_sample),
                canonical_video->timebase.ticks_per_second);
            !done)
            return std::unexpected(std::move(done.error()));
    }
    std::shared_ptr<IUpstreamSwitch> audio_switch;
    if (canonical_audio) {
        audio_switch = construct_from<IUpstreamSwitch>(IID_IUpstreamSwitch);
        if (!audio_switch)
            return std::unexpected(internal("realize_graph", "Failed to construct IUpstreamSwitch (audio)"));
        if (auto done = audio_switch->initialize_for_audio(
                static_cast<std::uint32_t>(canonical_audio->sample_rate), 10, canonical_audio->sample_format);
            !done)
            return std::unexpected(std::move(done.error()));
    }
    auto realized = [&]() -> KestrelResult<TimelineGraphInner> {
        if (video_switch)
            if (auto done = connect_to_delegate(
                    video_switch, video_delegate,
                    "a video-delivering graph has no initialized video delegate input pin");
                !done)
                return std::unexpected(std::move(done.error()));
        if (audio_switch)
            if (auto done = connect_to_delegate(
                    audio_switch, audio_delegate,
                    "an audio-delivering graph has no initialized audio delegate input pin");
                !done)
                return std::unexpected(std::move(done.error()));

        auto fanout = build_span_fanout(lanes, context, canonical_video, canonical_audio, video_switch,
                                        audio_switch, audio_durations, trunks);
        if (!fanout) return std::unexpected(std::move(fanout.error()));
        TimelineGraphInner inner = TimelineGraphInner::create(
            video_delegate, audio_delegate, std::move(fanout->named_nodes), video_switch, audio_switch);
        install_fanout_records(*fanout, inner.surgery_map);
        for (const std::shared_ptr<ITimelineDelegate>& delegate : {video_delegate, audio_delegate})
            if (delegate)
                if (auto done = delegate->set_timeline_extent(extent); !done)
                    return std::unexpected(std::move(done.error()));
        if (auto done = inner.node_graph()->walk_to_prepared(); !done)
            return std::unexpected(std::move(done.error()));
        graph_mutations::record_state_walk();
        return inner;
    }();
    if (!realized) {
        unwire_delegate(video_delegate, video_switch);
        unwire_delegate(audio_delegate, audio_switch);
    }
    return realized;
}

}  // namespace kestrel::realize_graph
