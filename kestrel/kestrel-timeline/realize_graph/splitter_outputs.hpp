// The outputs clips read from a shared trunk: one AudioChannelSplitter per audio stream of the
// trunk's file, one ranged output per member clip carrying that clip's channels.
//
//   ensure_splitter_output   the clip's new output on its stream's splitter (made, wired and named
//                            "AudioChannelSplitter[{n}]" on first use; the edge is not negotiated),
//                            split by the clip's channel statement or, without one, the identity of
//                            the stream's channel count; its range is left for the caller to set
//   member_output_range      the member's range in the stream's own timebase, exact in whole ticks
//   detach_splitter          cuts a splitter from its stream pin and gives its node id
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-timeline/realize_graph/span_sources.hpp"

namespace kestrel {

class IAudioChannelSplitter;
class IOutputPin;
class IUnknown;

namespace realize_graph {

struct SplitterOutput {
    std::shared_ptr<IOutputPin> pin;
    std::shared_ptr<IAudioChannelSplitter> splitter;
    Uuid pin_id{};
    TimeRange range;
};

KestrelResult<SplitterOutput> ensure_splitter_output(
    TrunkBuildState& state, std::size_t trunk_index, std::vector<NamedNode>& named,
    const TracksContext& context, const element_ids::ClipId& clip, std::uint64_t selected_stream,
    const std::optional<AudioChannelStatement>& statement, std::string_view label);

// Each tick count converted to the native timebase and truncated toward zero before subtracting:
// start = anchor - trunk anchor, duration = end - anchor.
TimeRange member_output_range(std::int64_t member_anchor, std::int64_t member_end, std::int64_t trunk_anchor,
                              const Timebase& timeline_timebase, const Timebase& native_timebase);

// Nothing for an object that is no node; else its id, after letting go of its first input's link.
KestrelResult<std::optional<Uuid>> detach_splitter(const std::shared_ptr<IUnknown>& object);

}  // namespace realize_graph

}  // namespace kestrel
