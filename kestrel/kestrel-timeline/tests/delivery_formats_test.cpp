// Delivery formats against real delegates (a table of declared and delivered formats), the media
// halves the clips activate, stream pins of a two-stream file and of other sources, the native
// timebase of a stream pin, and the soundstage stamp.
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {
namespace {

// The size is the same 64x48 in all cases, so two video formats can differ in timebase and pixel
// format alone. Without a pixel format the field stays unset, which is a case of its own below.
TimelineVideoFormat video(Timebase timebase, std::optional<PixelFormat> pixel_format = std::nullopt) {
    TimelineVideoFormat format;
    format.width = 64;
    format.height = 48;
    format.timebase = timebase;
    format.pixel_format = pixel_format;
    return format;
}

// When no sample format is stated, it follows from the bit depth: the cases below expect S16 for
// 16 bits and F32 for 32. The rate stays at 48000, so a mismatch comes from the delivery or the
// sample format.
TimelineAudioFormat audio(AudioDelivery delivery, std::uint64_t bits,
                          std::optional<AudioSampleFormat> stated = std::nullopt) {
    TimelineAudioFormat format;
    format.delivery = std::move(delivery);
    format.sample_rate = 48000;
    format.bits_per_sample = bits;
    format.sample_format = stated;
    return format;
}

// Each case puts a declared format beside the one its delegates deliver. Accepted cases also check
// the canonical formats that come out; refused ones check the start of the message.
TEST(DeliveryCanonicals, DeliveredFormatsAgainstTheDeclaredOnes) {
    struct Case {
        const char* name;
        std::optional<TimelineVideoFormat> declared_video, delivered_video;
        std::optional<TimelineAudioFormat> declared_audio, delivered_audio;
        std::string error;  // empty: accepted
    };
    const AudioDelivery two = AudioDelivery::channels(2);
    const AudioDelivery stereo = AudioDelivery::downmix(SoundstageDownmix::Kind::Stereo);
    // A frame of 1/25 second may be written 1/25 or 2/50, and both are the same rate. A channel
    // count of two and a stereo downmix are different deliveries in spite of their equal width. In
    // the last case both halves diverge, and the message must be the one about video.
    const std::vector<Case> cases{
        {"an equal fraction written otherwise", video({1, 25}), video({2, 50}), {}, {}, ""},
        {"a missing declared pixel format is ZRGB",
         video({1, 25}),
         video({1, 25}, NamedPixelFormat::ZRGB),
         {},
         {},
         ""},
        {"only ZRGB stands for a missing one",
         video({1, 25}),
         video({1, 25}, NamedPixelFormat::RGBA),
         {},
         {},
         "the delivered video format (64x48 RGBA) diverges from the timeline's declared (64x48 ZRGB)"},
        {"another rate",
         video({1, 25}),
         video({1, 30}),
         {},
         {},
         "the delivered video timebase Timebase { ticks_per_sample: 1, ticks_per_second: 30, (sample_rate): "
         "30.0 } "
         "diverges from the timeline's declared Timebase { ticks_per_sample: 1, ticks_per_second: 25, "
         "(sample_rate): "
         "25.0 } — the timeline timebase is its declared video timebase and delivery cannot re-denominate it "
         "(the "
         "rate lock)"},
        {"16 bits is S16", {}, {}, audio(two, 16), audio(two, 16, AudioSampleFormat::S16), ""},
        {"32 bits is F32, not S32",
         {},
         {},
         audio(two, 32),
         audio(two, 32, AudioSampleFormat::S32),
         "the delivered audio format (48000 Hz, Channels(2), S32) diverges from the timeline's declared "
         "(48000 Hz, "
         "Channels(2), F32)"},
        {"two channels are no stereo downmix",
         {},
         {},
         audio(stereo, 32),
         audio(two, 32),
         "the delivered audio format (48000 Hz, Channels(2), F32) diverges from the timeline's declared "
         "(48000 Hz, "
         "Downmix(Stereo), F32)"},
        {"video is checked first", video({1, 25}), video({1, 30}), audio(two, 32), audio(stereo, 32),
         "the delivered video timebase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineFormat declared{c.declared_audio, c.declared_video};
        // A half that is not delivered gets a null delegate, which the resolver takes as an absent
        // half and not as an error as long as the other one is there.
        auto video_delegate = c.delivered_video ? make_delegate(*c.delivered_video) : nullptr;
        auto audio_delegate = c.delivered_audio ? make_delegate(*c.delivered_audio) : nullptr;
        // The two flags say which media the timeline activates. Here they follow the declaration,
        // so that activation cannot be the reason for a refusal.
        auto resolved = resolve_delivery_canonicals(video_delegate, audio_delegate, declared,
                                                    bool(c.declared_video), bool(c.declared_audio));
        if (!c.error.empty()) {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error().error_type(), ErrorType::InvalidArgument);
            // Just the first characters are compared, as many as the expected text has. This lets
            // the last case give the opening words of the video message, enough to show which half
            // was refused.
            EXPECT_EQ(resolved.error().message().substr(0, c.error.size()), c.error);
            continue;
        }
        ASSERT_TRUE(resolved) << resolved.error().message();
        if (c.delivered_video) {
            ASSERT_TRUE(resolved->video);
            // The tick fields are compared one at a time, so the delivered 2/50 has to come
            // through as it was written and not replaced by the declared 1/25.
            EXPECT_EQ(resolved->video->timebase.ticks_per_sample,
                      c.delivered_video->timebase.ticks_per_sample);
            EXPECT_EQ(resolved->video->timebase.ticks_per_second,
                      c.delivered_video->timebase.ticks_per_second);
            // The canonical format always has a definite pixel format: in the first case neither
            // side states one and the result is still ZRGB.
            EXPECT_EQ(resolved->video->pixel_format, PixelFormat(NamedPixelFormat::ZRGB));
        }
        if (c.delivered_audio) {
            ASSERT_TRUE(resolved->audio);
            EXPECT_EQ(resolved->audio->sample_format, *c.delivered_audio->get_sample_format());
            EXPECT_EQ(resolved->audio->packing, AudioChannelPacking::Planar);
        }
        // A canonical half exists exactly when a delegate was given for it.
        EXPECT_EQ(resolved->video.has_value(), c.delivered_video.has_value());
        EXPECT_EQ(resolved->audio.has_value(), c.delivered_audio.has_value());
    }
}

TEST(DeliveryCanonicals, SlotsAndActivationAreChecked) {
    const TimelineFormat declared{audio(AudioDelivery::downmix(SoundstageDownmix::Kind::Stereo), 32),
                                  video({1, 25})};
    auto audio_delegate = make_delegate(*declared.audio);
    // A delegate that was constructed but given no delivery yet; the resolver must tell it from an
    // empty slot.
    auto unset = construct_from<ITimelineDelegate>(IID_ITimelineDelegate);
    struct Case {
        std::shared_ptr<ITimelineDelegate> video, audio;
        bool activates_audio;
        std::string error;
    };
    // The video half counts as active in all four cases. The last one therefore has an empty video
    // slot for an active half, and the refusal still concerns the audio delegate, which delivers a
    // medium that is not active. The third uses a valid audio delegate in the wrong slot.
    const std::vector<Case> cases{
        {nullptr, nullptr, true,
         "a delivery must include at least one media type — the declared format must declare at least one "
         "media half "
         "(the ≥1-half rule)"},
        {unset, nullptr, true,
         "the Video delegate is not initialized — realization sets the delivery via "
         "ITimelineDelegate::set_delivery"},
        {audio_delegate, nullptr, true,
         "the Video delegate slot holds a delegate delivering Audio — each instance must carry its slot's "
         "media type"},
        {nullptr, audio_delegate, false,
         "the audio delegate delivers audio but the timeline does not activate it"},
    };
    for (const Case& c : cases) {
        auto resolved = resolve_delivery_canonicals(c.video, c.audio, declared, true, c.activates_audio);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().message(), c.error);
    }
    // The same audio delegate is accepted once its half is the active one. The stereo downmix
    // resolves to two channels, the 32 bits to F32, and the packing is planar although the
    // declaration does not mention it.
    auto resolved = resolve_delivery_canonicals(nullptr, audio_delegate, declared, false, true);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->audio, (CanonicalAudio{SoundstageDownmix::Kind::Stereo, 48000, 2,
                                               AudioChannelPacking::Planar, AudioSampleFormat::F32}));
    EXPECT_FALSE(resolved->video);
}

TEST(FormatMediaTypes, DeclaredHalvesMatchWhatTheClipsActivate) {
    // Gives a track with one clip that has the two play flags set as asked. Index 0 is the primary
    // track; the source and index defaults serve the cases that are about the flags.
    auto plays = [](bool video, bool sound, ClipSource source = ClipSource::placeholder(),
                    std::int32_t index = 0) {
        ClipDescriptor c = clip(1, "/a.wav", 100);
        c.play_video = video;
        c.play_audio = sound;
        c.source = std::move(source);
        return track(index, {c});
    };
    const TimelineFormat both{audio(AudioDelivery::channels(2), 32), video({1, 25})};
    const TimelineFormat audio_only{audio(AudioDelivery::channels(2), 32), std::nullopt};
    const TimelineFormat video_only{std::nullopt, video({1, 25})};
    struct Case {
        const char* name;
        std::optional<TimelineFormat> declared;
        std::vector<authoring::Track> tracks;
        std::string error;
    };
    const std::string video_missing =
        "the timeline activates video but declares no format.video block — declare the render format; render "
        "targets "
        "are never inferred from a source";
    const std::string audio_missing =
        "the timeline activates audio but declares no format.audio block — declare the render format; render "
        "targets "
        "are never inferred from a source";
    // With nothing declared and both media played, the video message comes out, so video is
    // checked before audio. A play_video flag counts just on the primary track and not for live
    // notes: that is why the notes case passes with audio alone declared, and why the clip on
    // track 1 leaves the declared video unplayed. Declaring nothing is fine when nothing plays.
    const std::vector<Case> cases{
        {"audio clips only, nothing declared", std::nullopt, {plays(false, true)}, audio_missing},
        {"video on the primary track wins", std::nullopt, {plays(true, true)}, video_missing},
        {"nothing plays, nothing declared", std::nullopt, {plays(false, false)}, ""},
        {"both declared and played", both, {plays(true, true)}, ""},
        {"notes play no video", audio_only, {plays(true, true, ClipSource::live_notes())}, ""},
        {"video off the primary track",
         both,
         {plays(true, true, ClipSource::placeholder(), 1)},
         "TimelineFormat.video is set but the primary track has no play_video clip"},
        {"audio declared, none played",
         both,
         {plays(true, false)},
         "TimelineFormat.audio is set but no enabled clip has play_audio == true"},
        {"audio played, only video declared", video_only, {plays(true, true)}, audio_missing},
        {"video played, only audio declared", audio_only, {plays(true, true)}, video_missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = validate_format_media_types(c.declared, c.tracks);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().message();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().error_type(), ErrorType::InvalidArgument);
            EXPECT_EQ(checked.error().message(), c.error);
        }
    }
}

TEST(StreamPins, AFileSourcePinIsChosenByItsStreamNumber) {
    // The process id keeps test processes that run at the same time from writing to the same file.
    const auto path = std::filesystem::temp_directory_path() /
                      (std::string("velmora_two_audio_streams_") + std::to_string(::getpid()) + ".mkv");
    // The two audio streams differ in channel count, and there is no video stream, which the last
    // check of this test relies on.
    testing::TestMediaSpec spec;
    spec.container = "matroska";
    spec.audio.push_back(
        {.codec = testing::TestStreamCodec::PcmS16, .channels = 1, .samples = testing::test_ramp(480, 1)});
    spec.audio.push_back(
        {.codec = testing::TestStreamCodec::PcmS16, .channels = 2, .samples = testing::test_ramp(480)});
    ASSERT_TRUE(testing::write_test_media(path, spec));
    auto file = construct_from<IFileSystemSource>(IID_IFfmpegSource);
    ASSERT_TRUE(file->open_path(path.string()));
    auto source = node_of(file->shared_self());

    // The stream number counts from zero among the streams of that medium, so 1 means the second
    // audio stream. The pin's own index property reads 2 for it, so the two numbers must not be
    // mixed up.
    auto second = resolve_selected_stream_pin(source, MediaType::Audio, 1, "b.mkv");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ((*second)->query_property_value(PropertyId::AudioStreamIndex),
              Property::of<PropertyId::AudioStreamIndex>(2));
    // The native timebase is one tick per sample at the stream's sample rate, here 1/48000.
    auto rate = resolve_stream_native_timebase(*second, "b.mkv");
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->ticks_per_second, 48000u);
    EXPECT_EQ(rate->ticks_per_sample, 1);

    // With two audio streams the valid numbers are 0 and 1, so 2 is the first one refused. The
    // message repeats the zero-based number next to the count.
    auto past = resolve_selected_stream_pin(source, MediaType::Audio, 2, "b.mkv");
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().error_type(), ErrorType::InvalidArgument);
    EXPECT_EQ(past.error().message(),
              "Clip b.mkv selects audio stream 2, but the file carries 2 audio stream(s)");
    // For a medium the file lacks, even number 0 is refused, as a bad selection and with the same
    // wording.
    auto no_video = resolve_selected_stream_pin(source, MediaType::Video, 0, "b.mkv");
    ASSERT_FALSE(no_video);
    EXPECT_EQ(no_video.error().message(),
              "Clip b.mkv selects video stream 0, but the file carries 0 video stream(s)");
    std::filesystem::remove(path);
}

TEST(StreamPins, OtherSourcesGiveTheirFirstPinOfTheMedia) {
    PropertiesMap format = audio_source_format(dense_positions({ChannelPosition::C}));
    format.insert(Property::of<PropertyId::AudioStreamIndex>(1));
    MockSource sound(format);
    // Stream number 5 has no effect here: the source is no file source, so its first audio pin is
    // returned whatever the number.
    auto pin = resolve_selected_stream_pin(sound.node, MediaType::Audio, 5, "synthetic:placeholder");
    ASSERT_TRUE(pin);
    EXPECT_EQ(*pin, sound.output);
    auto none = resolve_selected_stream_pin(sound.node, MediaType::Video, 0, "synthetic:placeholder");
    ASSERT_FALSE(none);
    // A missing pin on such a source is reported as an internal error, unlike the invalid argument
    // for a file, whose stream number is a choice made by the clip.
    EXPECT_EQ(none.error().error_type(), ErrorType::InternalError);
    EXPECT_EQ(none.error().message(), "span source for synthetic:placeholder has no video output pin");

    // The output pin exists but has no properties. Without a sample rate there is no unit to
    // express a range in, so the call fails and does not fall back to a default rate.
    MockSource silent(PropertiesMap{});
    auto rate = resolve_stream_native_timebase(silent.output, "a.wav");
    ASSERT_FALSE(rate);
    EXPECT_EQ(
        rate.error().message(),
        "the selected audio stream for a.wav states no sample rate — a splitter output's range cannot be "
        "denominated");
}

TEST(SoundstageStamp, OnlyASplicedConverterGetsTheCanonicalWidth) {
    // The upstream order is right before left on purpose, so that the stamped result can show it
    // does not depend on this order.
    const auto stereo = dense_positions({ChannelPosition::R, ChannelPosition::L});
    MockSource upstream(audio_source_format(stereo));
    // The pin to be stamped starts out with a centre position, which the stamp has to replace and
    // not add to.
    MockSource fed(audio_source_format(ChannelPositions::position_indexed({ChannelPosition::C})));
    const PropertiesMap before = fed.output->get_properties();
    // With 0 as the last argument the call succeeds and changes nothing; the whole property map is
    // compared, not just the positions. With 1 the same pins get the stamp.
    ASSERT_TRUE(stamp_channelizer_soundstage_width(fed.output, upstream.output, 0));
    EXPECT_EQ(fed.output->get_properties(), before);
    ASSERT_TRUE(stamp_channelizer_soundstage_width(fed.output, upstream.output, 1));
    // The width is the canonical ten and not the two channels that are live upstream.
    EXPECT_EQ(fed.output->query_property_value(PropertyId::AudioChannels),
              Property::of<PropertyId::AudioChannels>(10));
    // The live positions, position-indexed over all ten slots.
    std::vector<ChannelPositions::Slot> slots(10);
    // Slots go by position and not by the upstream order: left takes slot 0 and right slot 1
    // although right came first. The other eight slots stay as they were constructed.
    slots[0] = ChannelPosition::L;
    slots[1] = ChannelPosition::R;
    EXPECT_EQ(fed.output->query_property_value(PropertyId::AudioChannelPositions),
              Property::of<PropertyId::AudioChannelPositions>(ChannelPositions(slots)));
}

TEST(MixerReseed, EveryMixerFedByTheSwitchIsWalkedBackToConnected) {
    MockSource head(audio_source_format(dense_positions({ChannelPosition::L, ChannelPosition::R})));
    auto split = construct_from<IDownstreamSwitch>(IID_IDownstreamSwitch);
    auto split_node = node_of(split->shared_self());
    auto split_input = split_node->get_input_pins().front();
    // A connection is made from both ends, output to input and input to output, here and for the
    // outputs below.
    ASSERT_TRUE(head.output->connect_to_input_pin(split_input));
    ASSERT_TRUE(split_input->connect_to_output_pin(head.output));
    // Two outputs into one mixer, and one into a node that is no mixer.
    auto mixer = construct_from<IAudioMixer>(IID_IAudioMixer);
    // A filter node with one input, connected just like the mixer, so that its node type is what
    // sets it apart.
    MockSource other(PropertiesMap{}, NodeType::Filter);
    auto other_input = construct_from<IMockInputPin>(IID_IMockInputPin);
    ASSERT_TRUE(other.mock->add_input_pin(other_input));
    // The first two inputs belong to one mixer, so the walk over the switch's outputs meets that
    // mixer twice and has to cope with it.
    std::vector<std::shared_ptr<IInputPin>> fed{
        mixer->attach_input(), mixer->attach_input(),
        query_interface_from_shared<IInputPin>(other_input->shared_self())};
    // Each output is created, attached to the switch with its range, and then connected to its
    // consumer. The range of 480 samples at 48000 is 10 ms and is the same for all three.
    for (const auto& input : fed) {
        auto out = *split->create_output();
        ASSERT_TRUE(split->attach_output(
            out, TimeRange{Timestamp{0, Timebase{1, 48000}}, Timestamp{480, Timebase{1, 48000}}}));
        ASSERT_TRUE(out->connect_to_input_pin(input));
        ASSERT_TRUE(input->connect_to_output_pin(out));
    }
    auto reseeded = reseed_switch_consumer_mixers(split_node);
    ASSERT_TRUE(reseeded) << reseeded.error().message();
    // The mixer must end in the connected state, while the filter fed by the same switch must not
    // be brought there.
    EXPECT_EQ(node_of(mixer->shared_self())->get_node_state(), NodeState::Connected);
    EXPECT_NE(other.node->get_node_state(), NodeState::Connected);
}

}  // namespace
}  // namespace kestrel::test
