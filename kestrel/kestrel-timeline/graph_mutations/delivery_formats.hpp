// The canonical delivery formats of a realized graph and the steps that attach branches to them.
//
//   resolve_delivery_canonicals        the delegates' delivered formats checked against the declared
//                                      format (timebases as fractions, a missing pixel format as ZRGB,
//                                      sample formats through TimelineAudioFormat::get_sample_format)
//   validate_format_media_types        the declared halves against what the clips activate
//   resolve_selected_stream_pin        a file source's pin for a selected stream (selections count
//                                      from 0, pins from 1); another source's first pin of the media
//   resolve_stream_native_timebase     1 / the pin's sample rate
//   negotiate_branch_against_switch    a branch head wired into a new switch input, negotiated, attached
//   stamp_channelizer_soundstage_width the canonical width on a channel-changing converter's output
//   reseed_switch_consumer_mixers      the mixers fed by a span switch walked back through negotiation
//
// Inside the graph audio travels on the ten-channel canonical bus at the delivery's rate and sample
// format, planar; the fold to the delivered channel count happens once, in each slice's mixer.
// Nothing here undoes a connection it made before failing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"

namespace kestrel {

class IConverter;
class INode;
class IOutputPin;
class ITimelineDelegate;
class IUpstreamSwitch;

struct CanonicalVideo {
    PixelFormat pixel_format = NamedPixelFormat::ZRGB;
    Timebase timebase;  // as the delegate delivers it
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const CanonicalVideo&, const CanonicalVideo&) = default;
};

struct CanonicalAudio {
    std::optional<SoundstageDownmix> downmix;  // absent for a plain channel count
    std::uint64_t sample_rate = 0;
    std::uint64_t channel_count = 0;
    AudioChannelPacking packing = AudioChannelPacking::Planar;
    AudioSampleFormat sample_format = AudioSampleFormat::F32;

    friend bool operator==(const CanonicalAudio&, const CanonicalAudio&) = default;
};

struct DeliveryCanonicals {
    std::optional<CanonicalVideo> video;
    std::optional<CanonicalAudio> audio;
};

// InvalidArgument without either delegate, for a delegate without a delivery or delivering the other
// media, for a delegate of a media the timeline does not activate, and for a delivery that diverges
// from the declared format. Video is checked first.
KestrelResult<DeliveryCanonicals> resolve_delivery_canonicals(const std::shared_ptr<ITimelineDelegate>& video,
                                                              const std::shared_ptr<ITimelineDelegate>& audio,
                                                              const TimelineFormat& declared,
                                                              bool activates_video, bool activates_audio);

// InvalidArgument when a declared half and what the clips activate disagree (video first).
KestrelResult<void> validate_format_media_types(const std::optional<TimelineFormat>& declared,
                                                const std::vector<authoring::Track>& tracks);

KestrelResult<std::shared_ptr<IOutputPin>> resolve_selected_stream_pin(const std::shared_ptr<INode>& source,
                                                                       MediaType media,
                                                                       std::uint64_t selected,
                                                                       std::string_view label);

KestrelResult<Timebase> resolve_stream_native_timebase(const std::shared_ptr<IOutputPin>& pin,
                                                       std::string_view label);

struct NegotiatedBranch {
    std::shared_ptr<INode> head;  // the node feeding the switch: the last converter, or the head's node
    Uuid switch_input_pin_id{};
    std::vector<std::shared_ptr<IConverter>> converters;
};

// `media_name` is "audio" or "video"; with a position the branch is attached there.
KestrelResult<NegotiatedBranch> negotiate_branch_against_switch(
    const std::shared_ptr<IUpstreamSwitch>& upstream, const std::shared_ptr<IOutputPin>& head,
    const Timestamp& duration, std::string_view label, std::string_view media_name,
    std::optional<std::uint64_t> position);

// With any converter spliced: AudioChannels 10 on `pin`, and the upstream's live channel positions,
// position-indexed, when it states any.
KestrelResult<void> stamp_channelizer_soundstage_width(const std::shared_ptr<IOutputPin>& pin,
                                                       const std::shared_ptr<IOutputPin>& upstream,
                                                       std::size_t converter_count);

// Every mixer fed by the switch's outputs, once each in the order first met, after each of its fed
// inputs let go of its resolved upstream.
KestrelResult<void> reseed_switch_consumer_mixers(const std::shared_ptr<INode>& downstream_switch);

}  // namespace kestrel
