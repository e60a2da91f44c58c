// Realized graphs for the reconcile tests: tracks realized over generated media with their own
// delegates, the rung a change set chooses run on them as the update ladder runs it, and what two
// graphs are compared by (pulled audio, derived node names, realized spans).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/ir/change_set.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"
#include "kestrel/kestrel-timeline/timeline_graph.hpp"

namespace kestrel::test {

struct Delivered {
    std::optional<CanonicalVideo> video;
    std::optional<CanonicalAudio> audio;
};

// The intermediate form of the tracks narrowed to the delivery, with the audio durations.
struct Derived {
    TimelineIr ir;
    SliceLanes lanes;
    std::optional<std::vector<Timestamp>> durations;
};
Derived derive(const std::vector<authoring::Track>& tracks, const Delivered& delivered,
               OverlapPolicy policy = OverlapPolicy::Overwrite);

struct RealizedGraph {
    std::shared_ptr<ITimelineDelegate> video_delegate;
    std::shared_ptr<ITimelineDelegate> audio_delegate;
    std::optional<TimelineGraphInner> inner;
};

// Delegates delivering `audio_format` (and `video_format` when given).
KestrelResult<RealizedGraph> realize_tracks(
    const std::vector<authoring::Track>& tracks, const Delivered& delivered,
    const TimelineAudioFormat& audio_format = {},
    const std::optional<TimelineVideoFormat>& video_format = std::nullopt,
    OverlapPolicy policy = OverlapPolicy::Overwrite);

enum class Rung { InPlace, Scoped, Full };

// The rung the landing check and the change set choose, run as the ladder runs it: the records
// taken and put back around the in-place rung. The caller installs the pass meter.
KestrelResult<Rung> run_chosen_rung(TimelineGraphInner& inner, const ChangeSet& changes,
                                    const std::vector<authoring::Track>& tracks, const Delivered& delivered,
                                    OverlapPolicy policy = OverlapPolicy::Overwrite);

// `length` frames from each of `firsts` through one consumer adopted by the graph, per channel
// position of `positions`, the pulls one after another; empty when a pull produced nothing.
std::vector<std::vector<float>> pull_audio(RealizedGraph& graph, const std::vector<std::int64_t>& firsts,
                                           std::uint64_t length,
                                           const std::vector<ChannelPosition>& positions);

// Two pulls of pull_audio sample for sample, within `tolerance`.
void expect_same_audio(const std::vector<std::vector<float>>& got,
                       const std::vector<std::vector<float>>& want, std::size_t channels, float tolerance);

// The span node names derived from the records, every node's name (but a test consumer's), sorted.
std::vector<std::string> derived_names(TimelineGraphInner& inner);
// The same as a reader takes them: derived again only when the graph marked them stale.
std::vector<std::string> names_as_read(const TimelineGraphInner& inner);

std::vector<std::string> span_keys(const TimelineGraphInner& inner);

Delivered stereo_delivery();

// A delivery a graph is realized to: its canonical, the delegate's format and the positions pulled.
struct Delivery {
    const char* what;
    Delivered delivered;
    TimelineAudioFormat format;
    std::vector<ChannelPosition> positions;
};

// Stereo and mono as plain channel counts, and stereo (as the session plays) and 5.1 as
// downmixes, at the rate and sample format of stereo_delivery, in that order.
std::vector<Delivery> deliveries();

// Whether a file of `channels` channels (one is read as C, two as L R, six as 5.1) is heard in the
// delivery: a downmix folds every position into its own, a plain channel count passes on only the
// positions it has.
bool heard_in(const Delivery& delivery, int channels);
// Whether any pulled sample is not silent.
bool any_sound(const std::vector<std::vector<float>>& pulled);

}  // namespace kestrel::test
