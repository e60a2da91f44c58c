// The timeline's intermediate form: one layer per track in z-order, the video and audio lanes cut
// into slices at every piece boundary, the spans those slices name, and the shared file sources
// (trunks). Positions and lengths are signed counts of timeline ticks from the timeline's start.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"
#include "kestrel/kestrel-timeline/ir/placement.hpp"

namespace kestrel {

// A span: one clip, or the n-th empty slice of the video or audio lane. Ordered by kind in this
// order, then by payload.
struct SpanKey {
    enum class Kind : std::uint8_t { Clip, VideoFill, AudioSilence };
    Kind kind = Kind::Clip;
    element_ids::ClipId clip;  // Clip only
    std::uint64_t count = 0;   // VideoFill and AudioSilence only

    static SpanKey of_clip(element_ids::ClipId id) { return SpanKey{Kind::Clip, id, 0}; }
    static SpanKey video_fill(std::uint64_t n) { return SpanKey{Kind::VideoFill, {}, n}; }
    static SpanKey audio_silence(std::uint64_t n) { return SpanKey{Kind::AudioSilence, {}, n}; }

    // "Clip(<uuid>)", "VideoFill(2)", "AudioSilence(0)"
    std::string debug() const;

    friend bool operator==(const SpanKey&, const SpanKey&) = default;
    friend std::strong_ordering operator<=>(const SpanKey&, const SpanKey&) = default;
};

using FillKeyConstructor = SpanKey (*)(std::uint64_t);

struct LayerEntry {
    struct Clip {
        std::int64_t start = 0;
        std::int64_t duration = 0;
        element_ids::ClipId clip_id;
        std::size_t position = 0;
        std::size_t clip_index = 0;
        std::int64_t anchor = 0;  // where the clip's content time zero lies
        bool has_video = false;
        bool has_audio = false;
        friend bool operator==(const Clip&, const Clip&) = default;
    };
    struct Gap {
        std::int64_t start = 0;
        std::int64_t duration = 0;
        friend bool operator==(const Gap&, const Gap&) = default;
    };
    std::variant<Clip, Gap> value;

    const Clip* clip() const noexcept { return std::get_if<Clip>(&value); }
    std::int64_t start() const noexcept;
    std::int64_t duration() const noexcept;

    friend bool operator==(const LayerEntry&, const LayerEntry&) = default;
};

struct Layer {
    std::vector<LayerEntry> elements;  // time order, tiling [0, extent)
    std::size_t position = 0;          // the track's place in the track list
    std::int32_t track_index = 0;

    // The track's pieces ordered by start, with gaps before, between and after them.
    static Layer create(const authoring::Track& track, std::size_t position,
                        const std::vector<placement::Placement>& placements, std::int64_t extent);

    friend bool operator==(const Layer&, const Layer&) = default;
};

struct SliceMember {
    SpanKey key;
    std::size_t position = 0;
    std::size_t clip_index = 0;
    std::int64_t source_offset = 0;  // ticks from the clip's anchor to the slice's start
    std::int32_t track_index = 0;

    friend bool operator==(const SliceMember&, const SliceMember&) = default;
};

struct Slice {
    std::vector<SliceMember> members;  // layer order, then time order
    std::optional<SpanKey> fill;       // present exactly when there is no member
    std::int64_t start = 0;
    std::int64_t end = 0;

    friend bool operator==(const Slice&, const Slice&) = default;
};

struct TrunkMember {
    element_ids::ClipId clip_id;
    std::uint64_t stream = 0;
    std::int64_t anchor = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;

    friend bool operator==(const TrunkMember&, const TrunkMember&) = default;
};

// One file opened once for the pieces that read it in step.
struct Trunk {
    std::string path;  // the Uri text as written
    std::vector<TrunkMember> video_members;
    std::vector<TrunkMember> audio_members;
    std::int64_t origin = 0;  // the tick where the file's own time zero lies
    std::int64_t anchor = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;

    // More than one distinct clip among both member lists.
    bool is_shared() const;

    friend bool operator==(const Trunk&, const Trunk&) = default;
};

// A piece of a clip considered for a trunk.
struct TrunkCandidate {
    element_ids::ClipId clip_id;
    std::int64_t anchor = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint64_t video_stream = 0;
    std::uint64_t audio_stream = 0;
    bool has_video = false;
    bool has_audio = false;
};

using SliceLanes = std::map<MediaType, std::vector<Slice>>;

struct TimelineIr {
    std::vector<Layer> layers;  // by track index ascending
    SliceLanes slice_lanes;
    std::vector<Trunk> trunks;
    std::int64_t extent = 1;
    Timebase timebase{1, 48000};
    bool timebase_is_video = false;
    std::chrono::nanoseconds derive_elapsed{0};

    static KestrelResult<TimelineIr> derive(const std::vector<authoring::Track>& tracks, OverlapPolicy policy,
                                            const Timebase& timebase, bool timebase_is_video);

    TimelineIr clone() const;

    // Timebases compare as rationals; derive_elapsed never takes part.
    friend bool operator==(const TimelineIr& a, const TimelineIr& b);
};

// One lane's slices: cut at 0, extent and every piece boundary of the lane's pieces (video: the
// primary layer's video pieces; audio: every layer's audio pieces); empty slices are numbered by
// `fill_key` in time order.
std::vector<Slice> slice_media_lane(MediaType media, FillKeyConstructor fill_key,
                                    const std::vector<Layer>& layers, std::int64_t extent);
// The same cut over [from, extent) only: pieces that end after `from` take part, boundaries are
// `from`, `extent` and the piece edges between them, and empty slices are numbered from
// `first_fill` on.
std::vector<Slice> slice_media_lane_from(MediaType media, FillKeyConstructor fill_key,
                                         const std::vector<Layer>& layers, std::int64_t from,
                                         std::int64_t extent, std::uint64_t first_fill);

// Groups the enabled tracks' file pieces by (path, origin) into trunks, ordered by start, length
// and first member.
std::vector<Trunk> derive_trunks(const std::vector<authoring::Track>& tracks,
                                 const std::vector<Layer>& layers, const Timebase& timebase);
// The file and origin a trunk groups its pieces by.
struct TrunkGroupKey {
    std::string path;
    std::int64_t origin = 0;
    friend auto operator<=>(const TrunkGroupKey&, const TrunkGroupKey&) = default;
    friend bool operator==(const TrunkGroupKey&, const TrunkGroupKey&) = default;
};

// Re-derives only the trunks of the given groups and keeps every other trunk, in the order
// derive_trunks gives; the result equals derive_trunks when no other group changed.
void refresh_trunk_groups(std::vector<Trunk>& trunks, const std::vector<authoring::Track>& tracks,
                          const std::vector<Layer>& layers, const Timebase& timebase,
                          const std::set<TrunkGroupKey>& groups);
// An audio-only trunk over one run of candidates (in piece order).
Trunk union_trunk(const std::string& path, std::int64_t origin, const std::vector<TrunkCandidate>& run);

}  // namespace kestrel
