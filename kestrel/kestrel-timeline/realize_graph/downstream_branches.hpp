// The downstream branches of a realization's spans: from a span's source to the DownstreamSwitch
// whose outputs feed the slices the span covers. Each span's branch is built once; a later call
// for the same span returns the recorded switch.
//
//   make_downstream_switch   a DownstreamSwitch whose input is wired (not negotiated) to a pin
//   ensure_audio_ds          stream selection (a mask on a private file source, or the clip's own
//                            output of its trunk's splitter); then a clip mixer when the clip carries
//                            control writes and each effect filter in order, or, with neither, only
//                            the converters that bring the head to the canonical format; the switch
//   ensure_video_ds          the span's video stream conformed to the canonical video; the switch
//   derive_video_selection   the stream and label of a video slice's input
//
// Every node added is named on the named-node list as it is built. A failure leaves what was built
// on that list; the caller abandons the whole build.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

namespace kestrel {

class IDownstreamSwitch;
class IOutputPin;
struct CanonicalAudio;
struct CanonicalVideo;

namespace realize_graph {

KestrelResult<std::shared_ptr<IDownstreamSwitch>> make_downstream_switch(
    const std::shared_ptr<IOutputPin>& upstream);

// `label` is the span label of the slice member that first meets the span. A missing span record
// stops the program; so does, in a checked process, a second call presenting another chain spec.
KestrelResult<std::shared_ptr<IDownstreamSwitch>> ensure_audio_ds(
    SpanRecords& records, std::vector<NamedNode>& named, const SpanKey& key,
    std::optional<std::uint64_t> selected_stream, const std::optional<AudioChannelStatement>& statement,
    const std::vector<ClipControlWrite>& clip_controls, const std::vector<authoring::Filter>& filters,
    const CanonicalAudio& canonical, const TracksContext& context, std::uint64_t& chain_counter,
    std::uint64_t& audio_switch_counter, std::string_view label, TrunkBuildState& state);

// The canonical video's pixel format, size and frame period (its timebase) seed the probe.
KestrelResult<std::shared_ptr<IDownstreamSwitch>> ensure_video_ds(
    SpanRecords& records, std::vector<NamedNode>& named, const SpanKey& key, const CanonicalVideo& canonical,
    std::optional<std::uint64_t> selected_stream, std::string_view label, std::uint64_t& chain_counter,
    std::uint64_t& video_switch_counter);

// A clip input: its video stream and source label; a fill: nothing and "the video black fill".
std::pair<std::optional<std::uint64_t>, std::string> derive_video_selection(
    const std::optional<ClipCoordinates>& coordinates, const std::vector<authoring::Track>& tracks);

}  // namespace realize_graph

}  // namespace kestrel
