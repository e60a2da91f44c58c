/*
 * Settles which formats a timeline is delivered in and joins branches to the graph in those
 * formats. Delegates' delivered formats are compared with the declared ones and, when they match,
 * become the canonical video and audio formats that branches are negotiated to. Other functions
 * choose a source's output pin, read its native timebase, and connect a finished branch head to
 * the upstream switch. The last two handle channel width after converters or filters are spliced
 * in, by stamping a converter's output and by making downstream mixers negotiate again. Bad input
 * is reported as InvalidArgument and a graph in an unexpected state as InternalError.
 */
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-node-graph/negotiation.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/pass_meter.hpp"

namespace kestrel {

namespace {

// Prefix of the origin carried by every error built here; invalid and internal append the function
// name to it.
constexpr std::string_view kFunction = "kestrel_timeline::graph_mutations::";

// For faults in what the caller or the timeline supplied: formats, selections, delegates. Broken
// graph wiring goes through internal instead.
KestrelError invalid(std::string_view function, std::string message) {
    return make_error(ErrorType::InvalidArgument, std::move(message),
                      fmt::format("{}{}", kFunction, function));
}

KestrelError internal(std::string_view function, std::string message) {
    return make_error(ErrorType::InternalError, std::move(message), fmt::format("{}{}", kFunction, function));
}

// Used for messages only. Formats are compared as PixelFormat values, never by this text, since
// every unnamed format reads "custom".
std::string_view pixel_format_name(const PixelFormat& format) {
    if (auto named = format.named()) return debug(*named);
    return "custom";
}

// The value of an unsigned property of the video or audio kind, when present.
std::optional<std::uint64_t> counted(const std::optional<Property>& property, MediaType media,
                                     PropertyId video_id) {
    // An absent property and one that holds another kind of value both end as nullopt, so callers
    // need no separate type check.
    if (!property) return std::nullopt;
    const std::uint64_t* value = nullptr;
    // video_id acts as a selector between stream index and stream count, and callers pass the
    // video id even for audio; media then picks the matching video or audio property. Any id other
    // than VideoStreamIndex is treated as the count.
    if (video_id == PropertyId::VideoStreamIndex)
        value = media == MediaType::Video ? property->get<PropertyId::VideoStreamIndex>()
                                          : property->get<PropertyId::AudioStreamIndex>();
    else
        value = media == MediaType::Video ? property->get<PropertyId::VideoStreamCount>()
                                          : property->get<PropertyId::AudioStreamCount>();
    if (value == nullptr) return std::nullopt;
    return *value;
}

// The delivered format of the slot's delegate, of the slot's own media.
KestrelResult<std::optional<TimelineMediaFormat>> read_slot(
    const std::shared_ptr<ITimelineDelegate>& delegate, MediaType slot) {
    // An empty slot is a valid answer, not an error: the result succeeds and holds nullopt. The
    // caller must therefore test the result first and the optional inside it second.
    if (!delegate) return std::optional<TimelineMediaFormat>{};
    std::optional<TimelineMediaFormat> delivered = delegate->query_delivered_format();
    if (!delivered)
        return std::unexpected(
            invalid("resolve_delivery_canonicals",
                    fmt::format("the {} delegate is not initialized — realization sets the delivery via "
                                "ITimelineDelegate::set_delivery",
                                debug(slot))));
    // The delivered variant has a video and an audio form, so whatever is not video counts as
    // audio. The std::get calls in resolve_delivery_canonicals rely on the slot check that
    // follows.
    const MediaType carried =
        std::holds_alternative<TimelineVideoFormat>(*delivered) ? MediaType::Video : MediaType::Audio;
    if (carried != slot)
        return std::unexpected(invalid(
            "resolve_delivery_canonicals",
            fmt::format("the {} delegate slot holds a delegate delivering {} — each instance must carry its "
                        "slot's media type",
                        debug(slot), debug(carried))));
    return delivered;
}

// Accepts a delivery only when it equals the declared format; nothing is converted or adapted
// here. The timebase is compared before size and pixel format, so a delivery wrong in both reports
// the timebase.
KestrelResult<CanonicalVideo> check_video(const TimelineVideoFormat& delivered,
                                          const TimelineFormat& declared, bool activates) {
    // Has to come before the look at declared.video: a missing block is treated as a broken
    // invariant only once video is known to be active.
    if (!activates)
        return std::unexpected(
            invalid("resolve_delivery_canonicals",
                    "the video delegate delivers video but the timeline does not activate it"));
    if (!declared.video)
        velmora::invariant_broken("renderability admits an active video media type only with its block");
    const TimelineVideoFormat& want = *declared.video;
    // Compares two timebases as ratios by cross-multiplying, so unreduced forms match: 1 tick per
    // sample at 25 ticks per second equals 2 at 50, since 25 * 2 = 1 * 50. The factors are widened
    // to 64 bits first so that the products do not overflow 32-bit arithmetic.
    const auto cross = [](const Timebase& a, const Timebase& b) {
        return static_cast<std::int64_t>(a.ticks_per_second) * b.ticks_per_sample ==
               static_cast<std::int64_t>(a.ticks_per_sample) * b.ticks_per_second;
    };
    if (!cross(want.timebase, delivered.timebase))
        return std::unexpected(invalid(
            "resolve_delivery_canonicals",
            fmt::format(
                "the delivered video timebase {} diverges from the timeline's declared {} — the timeline "
                "timebase is its declared video timebase and delivery cannot re-denominate it (the rate "
                "lock)",
                delivered.timebase.debug(), want.timebase.debug())));
    if (!delivered.pixel_format) velmora::invariant_broken("a resolved delivery carries a pixel format");
    // A declaration may leave out the pixel format, which then means ZRGB; the delivery must still
    // match that default.
    const PixelFormat wanted_format = want.pixel_format.value_or(PixelFormat(NamedPixelFormat::ZRGB));
    if (delivered.width != want.width || delivered.height != want.height ||
        !(*delivered.pixel_format == wanted_format))
        return std::unexpected(invalid(
            "resolve_delivery_canonicals",
            fmt::format(
                "the delivered video format ({}x{} {}) diverges from the timeline's declared ({}x{} {})",
                delivered.width, delivered.height, pixel_format_name(*delivered.pixel_format), want.width,
                want.height, pixel_format_name(wanted_format))));
    // Built from the delivered values. Where the timebases are equal only as ratios, the canonical
    // format carries the delivered spelling, such as 2/50 against a declared 1/25.
    return CanonicalVideo{*delivered.pixel_format, delivered.timebase, delivered.width, delivered.height};
}

// The audio counterpart of check_video, with the same order: activation, then the declared block,
// then the comparison. Sample rate, delivery layout and sample format must all be equal.
KestrelResult<CanonicalAudio> check_audio(const TimelineAudioFormat& delivered,
                                          const TimelineFormat& declared, bool activates) {
    if (!activates)
        return std::unexpected(
            invalid("resolve_delivery_canonicals",
                    "the audio delegate delivers audio but the timeline does not activate it"));
    if (!declared.audio)
        velmora::invariant_broken("renderability admits an active audio media type only with its block");
    const TimelineAudioFormat& want = *declared.audio;
    // Reading the sample format can fail on either side, and that error is passed on unchanged
    // before any comparison is made.
    auto delivered_format = delivered.get_sample_format();
    if (!delivered_format) return std::unexpected(std::move(delivered_format.error()));
    auto wanted_format = want.get_sample_format();
    if (!wanted_format) return std::unexpected(std::move(wanted_format.error()));
    if (delivered.sample_rate != want.sample_rate || !(delivered.delivery == want.delivery) ||
        *delivered_format != *wanted_format)
        return std::unexpected(invalid(
            "resolve_delivery_canonicals",
            fmt::format(
                "the delivered audio format ({} Hz, {}, {}) diverges from the timeline's declared ({} Hz, "
                "{}, {})",
                delivered.sample_rate, delivered.delivery.debug(), debug(*delivered_format), want.sample_rate,
                want.delivery.debug(), debug(*wanted_format))));
    CanonicalAudio canonical;
    // downmix_layout yields null when the delivery is not a downmix, and canonical.downmix then
    // stays as constructed. wire_audio_mixer_branch later writes a master fold only if it is set.
    if (const SoundstageDownmix* downmix = delivered.delivery.downmix_layout()) canonical.downmix = *downmix;
    canonical.sample_rate = delivered.sample_rate;
    // The width of the delivered layout, not of the ten-channel bus the mixers work on. The
    // packing is not assigned here and keeps the default of CanonicalAudio.
    canonical.channel_count = delivered.get_channel_count();
    canonical.sample_format = *delivered_format;
    return canonical;
}

// Pin order decides when several pins carry the medium. Returns null when none does.
std::shared_ptr<IOutputPin> first_pin_of(const std::vector<std::shared_ptr<IOutputPin>>& pins,
                                         MediaType media) {
    for (const std::shared_ptr<IOutputPin>& pin : pins)
        for (MediaType m : pin->get_media_types())
            if (m == media) return pin;
    return nullptr;
}

}  // namespace

// Reads both slots before checking either format, so an uninitialized or misplaced audio delegate
// is reported ahead of a video mismatch. A half without a delegate stays empty in the result.
KestrelResult<DeliveryCanonicals> resolve_delivery_canonicals(const std::shared_ptr<ITimelineDelegate>& video,
                                                              const std::shared_ptr<ITimelineDelegate>& audio,
                                                              const TimelineFormat& declared,
                                                              bool activates_video, bool activates_audio) {
    if (!video && !audio)
        return std::unexpected(
            invalid("resolve_delivery_canonicals",
                    "a delivery must include at least one media type — the declared format must "
                    "declare at least one media half (the ≥1-half rule)"));
    auto video_format = read_slot(video, MediaType::Video);
    if (!video_format) return std::unexpected(std::move(video_format.error()));
    auto audio_format = read_slot(audio, MediaType::Audio);
    if (!audio_format) return std::unexpected(std::move(audio_format.error()));
    DeliveryCanonicals canonicals;
    // Two layers are unwrapped here: the outer result is known to have succeeded, and this tests
    // the optional inside it. The double dereference in the next step reaches the format itself.
    if (*video_format) {
        auto checked = check_video(std::get<TimelineVideoFormat>(**video_format), declared, activates_video);
        if (!checked) return std::unexpected(std::move(checked.error()));
        canonicals.video = std::move(*checked);
    }
    if (*audio_format) {
        auto checked = check_audio(std::get<TimelineAudioFormat>(**audio_format), declared, activates_audio);
        if (!checked) return std::unexpected(std::move(checked.error()));
        canonicals.audio = std::move(*checked);
    }
    return canonicals;
}

// Requires a format block exactly for the media the tracks activate: a missing block and a
// superfluous one are both errors. Video is tested before audio, so when both are wrong only the
// video message is returned.
KestrelResult<void> validate_format_media_types(const std::optional<TimelineFormat>& declared,
                                                const std::vector<authoring::Track>& tracks) {
    constexpr std::string_view kVideoMissing =
        "the timeline activates video but declares no format.video block — declare the render format; render "
        "targets are never inferred from a source";
    constexpr std::string_view kAudioMissing =
        "the timeline activates audio but declares no format.audio block — declare the render format; render "
        "targets are never inferred from a source";
    const bool video = authoring::timeline_has_video(tracks);
    const bool audio = authoring::timeline_has_audio(tracks);
    const auto fail = [](std::string_view message) -> KestrelResult<void> {
        return std::unexpected(invalid("validate_format_media_types", std::string(message)));
    };
    // With no declared format at all, only a timeline that activates neither medium passes.
    if (!declared) {
        if (video) return fail(kVideoMissing);
        if (audio) return fail(kAudioMissing);
        return {};
    }
    if (video && !declared->video) return fail(kVideoMissing);
    if (!video && declared->video)
        return fail("TimelineFormat.video is set but the primary track has no play_video clip");
    if (audio && !declared->audio) return fail(kAudioMissing);
    if (!audio && declared->audio)
        return fail("TimelineFormat.audio is set but no enabled clip has play_audio == true");
    return {};
}

// Finds the output pin for a clip's chosen stream. An FFmpeg source is searched by stream index;
// for any other source the selection is ignored and the first pin of the medium is taken.
KestrelResult<std::shared_ptr<IOutputPin>> resolve_selected_stream_pin(const std::shared_ptr<INode>& source,
                                                                       MediaType media,
                                                                       std::uint64_t selected,
                                                                       std::string_view label) {
    const std::string_view media_name = media == MediaType::Video ? "video" : "audio";
    const std::vector<std::shared_ptr<IOutputPin>> pins = source->get_output_pins();
    if (source->shared_self()->query_interface(IID_IFfmpegSource) != nullptr) {
        const PropertyId index_id =
            media == MediaType::Video ? PropertyId::VideoStreamIndex : PropertyId::AudioStreamIndex;
        // The selection counts from 0 while the index stated on the pin counts from 1, so selected
        // 0 looks for index 1. A pin that states no index of this medium yields nullopt, which
        // never equals a number.
        for (const std::shared_ptr<IOutputPin>& pin : pins)
            if (counted(pin->query_property_value(index_id), media, PropertyId::VideoStreamIndex) ==
                selected + 1)
                return pin;
        // From here on the search has failed, and the stream count is looked up only to make the
        // message useful. A source that states no count is reported as carrying 0.
        const PropertyId count_id =
            media == MediaType::Video ? PropertyId::VideoStreamCount : PropertyId::AudioStreamCount;
        const PropertiesMap properties = source->get_properties();
        std::optional<Property> stated;
        if (auto found = properties.get_object().find(count_id); found != properties.get_object().end())
            stated = found->second;
        const std::uint64_t count = counted(stated, media, PropertyId::VideoStreamCount).value_or(0);
        return std::unexpected(
            invalid("resolve_selected_stream_pin",
                    fmt::format("Clip {} selects {} stream {}, but the file carries {} {} stream(s)", label,
                                media_name, selected, count, media_name)));
    }
    // A source of another kind that lacks a pin for the medium is an internal error, since no
    // stream choice by the user could have caused it.
    if (auto pin = first_pin_of(pins, media)) return pin;
    return std::unexpected(
        internal("resolve_selected_stream_pin",
                 fmt::format("span source for {} has no {} output pin", label, media_name)));
}

// One tick per sample at the stream's own rate, so a pin stating 48000 gives Timebase{1, 48000}
// and positions in that timebase are whole sample numbers.
KestrelResult<Timebase> resolve_stream_native_timebase(const std::shared_ptr<IOutputPin>& pin,
                                                       std::string_view label) {
    const std::optional<Property> rate = pin->query_property_value(PropertyId::AudioSampleRate);
    const std::uint64_t* value = rate ? rate->get<PropertyId::AudioSampleRate>() : nullptr;
    // Zero is refused along with a missing rate because it would become the denominator of the
    // timebase.
    if (value == nullptr || *value == 0)
        return std::unexpected(
            internal("resolve_stream_native_timebase",
                     fmt::format("the selected audio stream for {} states no sample rate — a "
                                 "splitter output's range cannot be denominated",
                                 label)));
    return Timebase{1, static_cast<std::uint32_t>(*value)};
}

// Creates a switch input, connects head to it, negotiates, and only then attaches the input as a
// branch of the given duration. The returned node is the one that directly feeds the switch, which
// need not be the owner of head. An error after the first step leaves the new input and any link
// already made in place.
KestrelResult<NegotiatedBranch> negotiate_branch_against_switch(
    const std::shared_ptr<IUpstreamSwitch>& upstream, const std::shared_ptr<IOutputPin>& head,
    const Timestamp& duration, std::string_view label, std::string_view media_name,
    std::optional<std::uint64_t> position) {
    auto input = upstream->create_branch_input();
    if (!input) return std::unexpected(std::move(input.error()));
    // Taken now because the caller needs the id to find this switch input again; the result
    // carries the id and not the pin.
    const Uuid pin_id = (*input)->get_pin_id();
    if (auto done = head->connect_to_input_pin(*input); !done)
        return std::unexpected(std::move(done.error()));
    if (auto done = (*input)->connect_to_output_pin(head); !done)
        return std::unexpected(std::move(done.error()));
    auto converters = negotiation::negotiate_connection(head, *input);
    if (!converters)
        return std::unexpected(invalid("negotiate_branch_against_switch",
                                       fmt::format("Clip {} cannot reach the canonical {} format: {}", label,
                                                   media_name, converters.error().message())));
    graph_mutations::record_negotiation();
    // Negotiation may have put converters between head and the input, so the feeder is read back
    // from the input. With none spliced it is head itself.
    const std::shared_ptr<IOutputPin> feeder = (*input)->query_connected_output_pin();
    std::shared_ptr<INode> feeder_node = feeder ? feeder->query_parent_node() : nullptr;
    if (!feeder_node)
        return std::unexpected(
            internal("negotiate_branch_against_switch",
                     fmt::format("negotiation left branch {} without a connected, parented head", label)));
    // Tests whether a position was given, not its value, so position 0 is a real place and goes to
    // attach_branch_at. Without one, placement is left to attach_branch.
    auto attached = position ? upstream->attach_branch_at(*input, duration, *position)
                             : upstream->attach_branch(*input, duration);
    if (!attached) return std::unexpected(std::move(attached.error()));
    return NegotiatedBranch{std::move(feeder_node), pin_id, std::move(*converters)};
}

// Makes the last converter before a mixer input put out the full ten-channel width, with each live
// channel at its own position. Upstream is consulted only for its positions; pin is what gets
// written.
KestrelResult<void> stamp_channelizer_soundstage_width(const std::shared_ptr<IOutputPin>& pin,
                                                       const std::shared_ptr<IOutputPin>& upstream,
                                                       std::size_t converter_count) {
    // Without converters, pin is the upstream's own output, and writing the bus width there would
    // misstate what the source delivers.
    if (converter_count == 0) return {};
    if (auto done = pin->set_property_value(Property::of<PropertyId::AudioChannels>(10)); !done) return done;
    const std::optional<Property> positions =
        upstream->query_property_value(PropertyId::AudioChannelPositions);
    const ChannelPositions* stated =
        positions ? positions->get<PropertyId::AudioChannelPositions>() : nullptr;
    // The width is already set at this point. An upstream that states no positions, or has no live
    // ones, gives nothing to place, so the positions on the pin stay as they are.
    if (stated == nullptr) return {};
    const std::vector<ChannelPosition> live = stated->get_live_positions();
    if (live.empty()) return {};
    // Position-indexed over the whole stated width, so the layout has as many slots as the pin has
    // channels (a mono upstream's bare indexed form, "[_, _, C]", would describe three).
    std::vector<ChannelPositions::Slot> slots = ChannelPositions::position_indexed(live).slots();
    // Pads with empty slots and never cuts. A lone C has three slots in indexed form and grows to
    // ten, with C still in the third.
    if (slots.size() < kCanonicalBusWidth) slots.resize(kCanonicalBusWidth);
    return pin->set_property_value(
        Property::of<PropertyId::AudioChannelPositions>(ChannelPositions(std::move(slots))));
}

// Works in two passes: the first discards the stale upstream resolution on every mixer input fed
// by the switch, the second sends each mixer through negotiation again. Consumers that are not
// audio mixers are left alone.
KestrelResult<void> reseed_switch_consumer_mixers(const std::shared_ptr<INode>& downstream_switch) {
    std::vector<std::shared_ptr<INode>> mixers;
    for (const std::shared_ptr<IOutputPin>& output : downstream_switch->get_output_pins()) {
        const std::shared_ptr<IInputPin> input = output->query_connected_input_pin();
        const std::shared_ptr<INode> parent = input ? input->query_parent_node() : nullptr;
        // Covers an output with no connection, an input with no parent node, and a consumer of
        // another kind; none of these is an error.
        if (!parent || parent->shared_self()->query_interface(IID_IAudioMixer) == nullptr) continue;
        auto base = query_interface_from_shared<IBaseInputPin>(input->shared_self());
        if (!base)
            return std::unexpected(
                internal("reseed_switch_consumer_mixers",
                         "a master mixer input is not an IBaseInputPin — its stale upstream "
                         "resolution cannot be invalidated, so the re-seed would refill at the "
                         "pre-splice width"));
        // Must come before the state changes below, or the mixer would fill its seed from the
        // remembered width that was valid before the splice.
        base->invalidate_upstream_resolution();
        const Uuid id = parent->get_node_id();
        // A mixer fed by several switch outputs is listed once, by node id, though each of its
        // inputs has been invalidated above. With two outputs into one mixer, two inputs are reset
        // and the mixer is driven once.
        if (std::none_of(mixers.begin(), mixers.end(), [&](const auto& m) { return m->get_node_id() == id; }))
            mixers.push_back(parent);
    }
    // Starts only when all inputs have been reset, so no mixer negotiates while another of its
    // inputs still holds an old width.
    for (const std::shared_ptr<INode>& mixer : mixers) {
        auto driver = query_interface_from_shared<INodeStateDriver>(mixer->shared_self());
        if (!driver)
            return std::unexpected(internal("reseed_switch_consumer_mixers",
                                            "a master mixer does not expose INodeStateDriver — it cannot "
                                            "re-seed after a soundstage-wide filter "
                                            "splice"));
        // Stepping back to Negotiating and on to Connected is what triggers the re-seed. A refusal
        // at either step returns at once, leaving that mixer in the state it reached and later
        // ones untouched.
        if (auto done = driver->set_state(NodeState::Negotiating); !done) return done;
        if (auto done = driver->set_state(NodeState::Connected); !done) return done;
    }
    return {};
}

}  // namespace kestrel
