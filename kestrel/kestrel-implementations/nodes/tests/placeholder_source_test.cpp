// The placeholder: silence and solid-colour frames in every format its pins take, pulled through
// the five phases; the fill colour, the video policy and the life of the video template.
#include "kestrel/kestrel-implementations/nodes/sources/placeholder_source/placeholder_source.hpp"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/source_rig.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::at48;
using test::RigRequest;
using test::SourceRig;
using testing::TestConsumer;
using RS = RequestState;

// A success maps to the empty string, so a table of cases can list accepted and refused values
// side by side, with "" meaning accepted.
std::string message_of(const KestrelResult<void>& result) {
    return result ? std::string() : result.error().message();
}

// Asks the rig's node for its placeholder interface, so the colour is set on the same object that
// the pins and the request calls go through.
std::shared_ptr<IPlaceholderSource> placeholder_of(const SourceRig& rig) {
    return query_interface_from_shared<IPlaceholderSource>(rig.node);
}

std::vector<Property> video_wanted(std::uint32_t width, std::uint32_t height, PixelFormat format) {
    return {Property::of<PropertyId::VideoDimensions>(Dimensions{width, height}),
            Property::of<PropertyId::VideoPixelFormat>(std::move(format))};
}

// Every visible byte of plane 0, line after line.
std::vector<std::uint8_t> pixels(const IHostImage& image) {
    // Reads by line rather than by whole plane, so the result holds width times four bytes per row
    // for the formats used here. A failed line query is recorded and skipped, which also leaves
    // the vector short and fails the caller's comparison.
    std::vector<std::uint8_t> out;
    for (std::uint64_t y = 0; y < image.get_height(); ++y) {
        auto line = image.query_plane_line_data(0, y);
        EXPECT_TRUE(line);
        if (line) out.insert(out.end(), line->begin(), line->end());
    }
    return out;
}

// The count is in pixels, not bytes: a 5x3 frame is compared with 15 repeats, which is 60 bytes.
std::vector<std::uint8_t> repeated(std::array<std::uint8_t, 4> pixel, std::size_t count) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

// One video frame pulled through the consumer.
std::shared_ptr<IHostImage> pull_frame(TestConsumer& consumer, double at) {
    // The time is given in at48 units and one frame is asked for. A failure is recorded here
    // without ending the test, so the null returned below is what callers must check before they
    // use the frame.
    auto produced = consumer.pull(at48(at), 1);
    EXPECT_TRUE(produced) << (produced ? "" : produced.error().display());
    if (!produced || produced->size() != 1) return nullptr;
    return test::as_image((*produced)[0]);
}

// Covers the path from colour to painted bytes: the colour is set first, connecting negotiates
// size and format, and the pull then runs the request and hands the frame back.
TEST(PlaceholderSource, FillsEveryPaintableFormatThroughTheFivePhases) {
    struct Case {
        NamedPixelFormat format;
        std::array<float, 4> argb;
        std::array<std::uint8_t, 4> pixel;
    };
    // The colour is always given as alpha, red, green, blue, while the expected pixel is in memory
    // order. Opaque red is therefore FF FF 00 00 in ARGB but FF 00 00 FF in ABGR. The Z formats
    // carry the alpha component in their first byte too: in the ZBGR row 0.25 becomes 64, followed
    // by blue 254, green 255 and red 0.
    const std::vector<Case> cases = {
        {NamedPixelFormat::ARGB, {1, 1, 0, 0}, {0xFF, 0xFF, 0x00, 0x00}},
        {NamedPixelFormat::ABGR, {1, 1, 0, 0}, {0xFF, 0x00, 0x00, 0xFF}},
        {NamedPixelFormat::ZRGB, {1, 1, 0, 0}, {0xFF, 0xFF, 0x00, 0x00}},
        {NamedPixelFormat::ZBGR, {1, 1, 0, 0}, {0xFF, 0x00, 0x00, 0xFF}},
        {NamedPixelFormat::ARGB, {0.5f, -0.2f, 1.7f, 0.0f}, {128, 0, 255, 0}},
        {NamedPixelFormat::ZBGR, {0.25f, 0.0f, 1.0f, 0.998f}, {64, 254, 255, 0}},
        {NamedPixelFormat::ARGB, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {NamedPixelFormat::ZRGB, {0.001f, 0, 0.0019f, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Each case needs its own rig, because the fill colour can no longer be changed once a
        // node has built its video template.
        SourceRig rig = SourceRig::placeholder();
        ASSERT_TRUE(placeholder_of(rig)->set_argb_fill_color(c.argb[0], c.argb[1], c.argb[2], c.argb[3]));
        auto consumer = TestConsumer::connect(rig.node, rig.video, video_wanted(5, 3, c.format));
        ASSERT_TRUE(consumer) << consumer.error().display();
        auto frame = pull_frame(**consumer, 960);
        ASSERT_TRUE(frame) << debug(c.format);
        EXPECT_EQ(frame->get_pixel_format(), PixelFormat(c.format));
        EXPECT_EQ(frame->get_presentation_time(), at48(960));
        EXPECT_EQ(pixels(*frame), repeated(c.pixel, 15)) << debug(c.format);
    }
}

// Checks the conversion on its own, so a wrong byte in a frame can be told apart from a wrong
// channel order.
TEST(PlaceholderSource, ComponentsBecomeBytesRoundedHalfAwayFromZero) {
    struct Case {
        float component;
        std::uint8_t byte;
    };
    // A component is clamped to 0..1 and scaled by 255. 0.5 gives 127.5, which rounds up to 128;
    // 0.25 gives 63.75 and becomes 64; 0.998 gives 254.49 and stays 254; 0.0019 gives 0.48 and
    // falls to 0. The values -0.2 and 1.7 clamp to 0 and 255.
    for (const Case& c : std::vector<Case>{{0.5f, 128},
                                           {-0.2f, 0},
                                           {1.7f, 255},
                                           {0.0f, 0},
                                           {1.0f, 255},
                                           {0.25f, 64},
                                           {0.998f, 254},
                                           {0.0019f, 0}}) {
        EXPECT_EQ(fill_component_byte(c.component), c.byte) << c.component;
    }
}

// Three channels and a rate of 44100 keep the buffer layout distinct from a plain stereo 48000
// one, so a hard-wired channel count or rate would show up in the descriptor.
TEST(PlaceholderSource, AudioIsSilenceInEveryFormatAndPacking) {
    for (AudioSampleFormat format :
         {AudioSampleFormat::U8, AudioSampleFormat::S16, AudioSampleFormat::S32, AudioSampleFormat::F32}) {
        for (AudioChannelPacking packing : {AudioChannelPacking::Interleaved, AudioChannelPacking::Planar}) {
            SourceRig rig = SourceRig::placeholder();
            auto consumer = TestConsumer::connect(
                rig.node, rig.audio,
                {Property::of<PropertyId::AudioSampleRate>(44100), Property::of<PropertyId::AudioChannels>(3),
                 Property::of<PropertyId::AudioSampleFormat>(format),
                 Property::of<PropertyId::AudioChannelPacking>(packing)});
            ASSERT_TRUE(consumer) << consumer.error().display();
            auto produced = (*consumer)->pull(at48(480), 100);
            ASSERT_TRUE(produced) << produced.error().display();
            ASSERT_EQ(produced->size(), 1u);
            auto buffer = test::as_audio((*produced)[0]);
            ASSERT_TRUE(buffer);
            const HostAudioBufferDescriptor d = buffer->get_host_audio_buffer_descriptor();
            EXPECT_EQ(d.sample_count, 100u);
            EXPECT_EQ(d.channels, 3u);
            EXPECT_EQ(d.sample_rate, 44100u);
            EXPECT_EQ(d.sample_format, format);
            EXPECT_EQ(d.channel_packing, packing);
            EXPECT_EQ(d.presentation_time, at48(480));
            // Unsigned 8-bit audio is centred on 0x80, so zero bytes would be a full negative
            // level there. For the signed integers and for F32, silence is all zero bits.
            const std::uint8_t silence = format == AudioSampleFormat::U8 ? 0x80 : 0x00;
            const std::uint64_t bytes = format == AudioSampleFormat::U8    ? 1
                                        : format == AudioSampleFormat::S16 ? 2
                                                                           : 4;
            const bool planar = packing == AudioChannelPacking::Planar;
            // Planar audio has one plane per channel, and interleaved audio keeps all three
            // channels in plane 0.
            for (std::uint64_t plane = 0; plane < (planar ? 3u : 1u); ++plane) {
                const std::vector<std::uint8_t> data = test::plane_bytes(*buffer, plane);
                // A planar plane holds one channel and an interleaved one all three. For S16 that
                // is 1 * 100 * 2 = 200 bytes per plane against 3 * 100 * 2 = 600 bytes.
                EXPECT_EQ(data, std::vector<std::uint8_t>((planar ? 1 : 3) * 100 * bytes, silence))
                    << debug(format) << " " << debug(packing) << " plane " << plane;
            }
            // A planar buffer of silence holds no sample memory at all.
            if (planar) {
                // The planes still read back as full-length silence above, so a consumer must not
                // take a missing data plane for a missing channel.
                EXPECT_TRUE(buffer->get_planes_with_data().empty());
            }
            // The fifth phase: a reserved request cancelled gives its memory back.
            auto cancelled = (*consumer)->add_requests({at48(960)}, 100);
            // Stops after reserve, so the cancel meets a request that holds resources but has
            // produced nothing yet.
            ASSERT_TRUE((*consumer)->prepare());
            ASSERT_TRUE((*consumer)->reserve());
            ASSERT_TRUE((*consumer)->cancel());
            EXPECT_EQ((*consumer)->node_state(cancelled[0]), RS::Canceled);
            EXPECT_TRUE((*consumer)->produced(cancelled[0]).empty());
            (*consumer)->retire(cancelled);
        }
    }
}

// Two separate rules guard the colour: an argument check on each call, and a state check that
// starts to refuse once a video template has been built.
TEST(PlaceholderSource, TheFillColourMustBeFiniteAndSetBeforeTheFirstFrame) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::array<float, 4> argb;
        std::string error;
    };
    // The position of the bad component varies, so the check has to cover more than the first one.
    // The messages spell out all four values, with NaN and inf written exactly as here.
    const std::vector<Case> refused = {
        {{nan, 1, 0, 0}, "set_argb_fill_color: components must be finite, got (NaN, 1, 0, 0)"},
        {{1, inf, 0, 0}, "set_argb_fill_color: components must be finite, got (1, inf, 0, 0)"},
        {{0.5f, 0, -inf, 0.25f}, "set_argb_fill_color: components must be finite, got (0.5, 0, -inf, 0.25)"},
    };
    SourceRig rig = SourceRig::placeholder();
    auto placeholder = placeholder_of(rig);
    // The refused calls leave the node open to change: the valid colours set after this loop are
    // still accepted.
    for (const Case& c : refused) {
        auto set = placeholder->set_argb_fill_color(c.argb[0], c.argb[1], c.argb[2], c.argb[3]);
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(set.error().message(), c.error);
    }
    ASSERT_TRUE(placeholder->set_argb_fill_color(1, 0, 0, 1));
    ASSERT_TRUE(placeholder->set_argb_fill_color(1, 0, 1, 0)) << "any number of times before the first frame";

    // The pin's format is committed directly and the request is driven by hand, without a
    // consumer, so that the same request can be cancelled below.
    rig.commit_video(2, 2, NamedPixelFormat::ARGB);
    RigRequest r(at48(0), 1);
    ASSERT_TRUE(test::prepare_reserve_execute(*rig.node, test::as_sender(rig.video), r.local));
    const std::string built =
        "set_argb_fill_color: the video template is already built — the fill color is configure-time API "
        "(set it "
        "before the first video request)";
    // The values are valid, so only the state check can refuse them. The error type is
    // InvalidState, unlike InvalidArgument for a bad component.
    auto after = placeholder->set_argb_fill_color(1, 1, 1, 1);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().error_type(), ErrorType::InvalidState);
    EXPECT_EQ(after.error().message(), built);
    // A cancelled video request drops the template; the colour stays fixed.
    ASSERT_TRUE(rig.node->cancel(nullptr, r.local));
    // The lock on the colour outlasts the template itself. A template painted again after a cancel
    // therefore has the same colour as the frames already handed out.
    EXPECT_EQ(message_of(placeholder->set_argb_fill_color(1, 1, 1, 1)), built);
    // With both rules broken at once the finite check answers first, so the argument check must
    // stay ahead of the state check.
    EXPECT_EQ(message_of(placeholder->set_argb_fill_color(nan, 1, 1, 1)),
              "set_argb_fill_color: components must be finite, got (NaN, 1, 1, 1)");
}

// The video pin refuses bad values when they are set, before any request reaches the node.
TEST(PlaceholderSource, TheVideoPinTakesOnlyPaintableFormatsAndNonZeroGeometry) {
    SourceRig rig = SourceRig::placeholder();
    struct Case {
        Property value;
        std::string error;
    };
    // A single zero dimension is enough for a refusal, and so is a zero or negative numerator or a
    // zero denominator in the rate. RGBA is refused although it is also a packed colour format,
    // since only the four listed orders are fillable. A property with any value passes, which
    // leaves the format open for negotiation.
    const std::vector<Case> cases = {
        {Property::of<PropertyId::VideoDimensions>(Dimensions{0, 10}),
         "PlaceholderSource: video dimensions must be non-zero, got 0x10"},
        {Property::of<PropertyId::VideoDimensions>(Dimensions{16, 0}),
         "PlaceholderSource: video dimensions must be non-zero, got 16x0"},
        {Property::of<PropertyId::VideoNominalFrameRate>(Timebase{0, 25}),
         "PlaceholderSource: video frame rate must be positive"},
        {Property::of<PropertyId::VideoNominalFrameRate>(Timebase{-1, 25}),
         "PlaceholderSource: video frame rate must be positive"},
        {Property::of<PropertyId::VideoNominalFrameRate>(Timebase{30, 0}),
         "PlaceholderSource: video frame rate must be positive"},
        {Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::YUV420P),
         "PlaceholderSource: cannot paint pixel format YUV420P (fillable: ARGB, ABGR, ZRGB, ZBGR)"},
        {Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::RGBA),
         "PlaceholderSource: cannot paint pixel format RGBA (fillable: ARGB, ABGR, ZRGB, ZBGR)"},
        {Property::of<PropertyId::VideoDimensions>(Dimensions{1, 1}), ""},
        {Property::of<PropertyId::VideoNominalFrameRate>(Timebase{1001, 30000}), ""},
        {Property::of<PropertyId::VideoPixelFormat>(NamedPixelFormat::ZBGR), ""},
        {Property::any(PropertyId::VideoPixelFormat), ""},
    };
    // All cases go to one pin in turn, so a refused value must not stop the later valid ones from
    // being taken.
    for (const Case& c : cases) EXPECT_EQ(message_of(rig.video->set_property_value(c.value)), c.error);
    // Negotiating YUV420P finds no way to it.
    SourceRig other = SourceRig::placeholder();
    // The same policy seen from the consumer's side: an unfillable format makes the connection
    // fail, rather than the first pull.
    auto refused =
        TestConsumer::connect(other.node, other.video, video_wanted(4, 4, NamedPixelFormat::YUV420P));
    EXPECT_FALSE(refused);
}

// Dimensions are checked before the pixel format, so a pin with neither reports the dimensions.
TEST(PlaceholderSource, ATemplateNeedsCommittedDimensionsAndPixelFormat) {
    struct Case {
        bool dimensions;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {false,
              "PlaceholderSource: video pin has no committed VideoDimensions — negotiate before requests"},
             {true,
              "PlaceholderSource: video pin has no committed VideoPixelFormat — negotiate before "
              "requests"}}) {
        SourceRig rig = SourceRig::placeholder();
        // Committing only the dimensions gets the second case past the first check and on to the
        // missing pixel format.
        if (c.dimensions) {
            ASSERT_TRUE(
                rig.video->set_property_value(Property::of<PropertyId::VideoDimensions>(Dimensions{2, 2})));
        }
        RigRequest r(at48(0), 1);
        auto executed = test::prepare_reserve_execute(*rig.node, test::as_sender(rig.video), r.local);
        ASSERT_FALSE(executed);
        EXPECT_EQ(executed.error().error_type(), ErrorType::InvalidState);
        EXPECT_EQ(executed.error().message(), c.error);
        // The colour call doubles as a probe: it would be refused if the failed request had left a
        // template behind.
        EXPECT_TRUE(placeholder_of(rig)->set_argb_fill_color(1, 1, 1, 1)) << "no template was built";
    }
}

// The image is painted once and shared, so a change that writes into one frame's pixels would
// alter the others as well.
TEST(PlaceholderSource, FramesShareOneImageAndDifferOnlyInPresentationTime) {
    SourceRig rig = SourceRig::placeholder();
    ASSERT_TRUE(placeholder_of(rig)->set_argb_fill_color(1, 0, 0.5f, 1));
    auto consumer = TestConsumer::connect(rig.node, rig.video, video_wanted(8, 2, NamedPixelFormat::ARGB));
    ASSERT_TRUE(consumer);
    auto first = pull_frame(**consumer, 0);
    auto second = pull_frame(**consumer, 1920);
    ASSERT_TRUE(first && second);
    // The frame objects must be distinct because each carries its own presentation time; only the
    // plane memory below them is common.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->get_presentation_time(), at48(0));
    EXPECT_EQ(second->get_presentation_time(), at48(1920));
    EXPECT_EQ(first->query_plane_with_data(0)->data.data(), second->query_plane_with_data(0)->data.data());
    // The middle component 0.5 becomes 128, and 8x2 gives 16 pixels.
    EXPECT_EQ(pixels(*second), repeated({255, 0, 128, 255}, 16));
}

// Plane addresses serve as the template's identity here: an equal address means the template was
// reused, a different one means it was painted again.
TEST(PlaceholderSource, TheTemplateGoesWithACancelledFrameOrACompletedPinAndComesBackPainted) {
    SourceRig rig = SourceRig::placeholder();
    ASSERT_TRUE(placeholder_of(rig)->set_argb_fill_color(1, 1, 0, 0));
    auto consumer = TestConsumer::connect(rig.node, rig.video, video_wanted(3, 3, NamedPixelFormat::ZRGB));
    ASSERT_TRUE(consumer);
    // The frame is held until the end of the test, so its memory stays in use and a new template
    // cannot turn up at the same address by chance.
    auto kept = pull_frame(**consumer, 0);
    ASSERT_TRUE(kept);
    const std::uint8_t* shared = kept->query_plane_with_data(0)->data.data();
    EXPECT_EQ(pull_frame(**consumer, 1)->query_plane_with_data(0)->data.data(), shared) << "one template";

    // Cancelled before it was executed: the template is dropped, the next frame paints a new one.
    auto cancelled = (*consumer)->add_requests({at48(2)}, 1);
    // Execute is left out on purpose: the request is cancelled while it still holds its
    // reservation.
    ASSERT_TRUE((*consumer)->prepare());
    ASSERT_TRUE((*consumer)->reserve());
    ASSERT_TRUE((*consumer)->cancel());
    EXPECT_EQ((*consumer)->node_state(cancelled[0]), RS::Canceled);
    (*consumer)->retire(cancelled);
    auto repainted = pull_frame(**consumer, 3);
    ASSERT_TRUE(repainted);
    const std::uint8_t* rebuilt = repainted->query_plane_with_data(0)->data.data();
    EXPECT_NE(rebuilt, shared);
    // The new template must carry the colour set at the start, so the colour has to survive the
    // template being dropped.
    EXPECT_EQ(pixels(*repainted), repeated({0xFF, 0xFF, 0x00, 0x00}, 9));

    // A range completed while the video pin is Completed drops it as well.
    EXPECT_EQ(pull_frame(**consumer, 4)->query_plane_with_data(0)->data.data(), rebuilt);
    // The pin's state is set by hand, because completing a range drops the template only in
    // combination with a Completed video pin.
    ASSERT_TRUE(rig.video->set_state(NodeState::Completed));
    RigRequest done(at48(5), 1);
    ASSERT_TRUE(rig.node->complete_range(nullptr, done.local));
    // The pin goes back to Prepared so that the same consumer can pull again and cause a new
    // template to be painted.
    ASSERT_TRUE(rig.video->set_state(NodeState::Prepared));
    auto third = pull_frame(**consumer, 6);
    ASSERT_TRUE(third);
    EXPECT_NE(third->query_plane_with_data(0)->data.data(), rebuilt);
    EXPECT_EQ(pixels(*third), repeated({0xFF, 0xFF, 0x00, 0x00}, 9));
}

// A shortage of memory is a wait and not an error: the request stays alive and can be reserved
// again once memory is free.
TEST(PlaceholderSource, ATemplateWithoutMemoryWaitsOnTheMemoryLedger) {
    SourceRig rig = SourceRig::placeholder();
    rig.commit_video(64, 64, NamedPixelFormat::ABGR);
    const Uuid node = rig.node->get_node_id();
    RigRequest r(at48(0), 1);
    {
        // The squeeze lasts as long as this object, so the closing brace lifts it. A 64x64 frame
        // at four bytes per pixel needs 16384 bytes.
        auto squeeze = test::squeeze_ledger(1024);
        auto pending = test::prepare_reserve_execute(*rig.node, test::as_sender(rig.video), r.local);
        ASSERT_TRUE(pending) << pending.error().display();
        // The call succeeds and its value is true, meaning still pending; an error result would
        // end the request instead.
        EXPECT_TRUE(*pending);
        EXPECT_EQ(rig.state(r.shared), RS::AwaitingResources);
        // The shared request names the domain it is blocked on, keyed by this node's id.
        EXPECT_EQ(r.shared->read()->query_blocked_resource_domains_for_node(node),
                  std::vector<InterfaceId>{IID_IHostMemoryLedgerDomain});
        EXPECT_TRUE(r.local.reserved_resources().empty());
    }
    // Only reserve is repeated; the request keeps what prepare did for it and moves from
    // AwaitingResources to Resourced.
    ASSERT_TRUE(rig.node->reserve(test::as_sender(rig.video), r.local));
    EXPECT_EQ(rig.state(r.shared), RS::Resourced);
    ASSERT_TRUE(r.local.query_reserved_resource_by_tag("template"));
    // A value of false means nothing is left pending, so the frame is already among the produced
    // resources.
    auto pending = rig.node->execute(nullptr, r.local);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(*pending);
    EXPECT_TRUE(r.local.reserved_resources().empty()) << "the template reservation goes with the frame";
    ASSERT_EQ(r.local.produced_resources().size(), 1u);
    EXPECT_EQ(test::as_image(r.local.produced_resources()[0].resource)->get_width(), 64u);
}

// Both pins of the node are committed, so the wait can only come from the sender being unknown and
// not from a missing format.
TEST(PlaceholderSource, ARequestFromNeitherPinWaitsAndReservesNothing) {
    SourceRig rig = SourceRig::placeholder();
    rig.commit_video(2, 2, NamedPixelFormat::ARGB);
    rig.commit_audio(48000, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar);
    SourceRig other = SourceRig::placeholder();
    RigRequest r(at48(0), 1);
    auto pending = test::prepare_reserve_execute(*rig.node, test::as_sender(other.video), r.local);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(*pending);
    // The foreign pin's id is still recorded on the request, even though the node does no work for
    // it.
    EXPECT_EQ(r.local.requesting_pin_id, other.video->get_pin_id());
    EXPECT_TRUE(r.local.reserved_resources().empty());
    EXPECT_TRUE(r.local.produced_resources().empty());
    EXPECT_TRUE(placeholder_of(rig)->set_argb_fill_color(0, 0, 0, 0)) << "no template was built";
}

// The hash has to change with whatever changes the painted output and stay put otherwise, so that
// equal requests can be recognised.
TEST(PlaceholderSource, TheRequestHashFollowsTheFillColourOnly) {
    SourceRig rig = SourceRig::placeholder();
    rig.commit_video(2, 2, NamedPixelFormat::ARGB);
    RigRequest r(at48(480), 1);
    // Each call starts with a fresh hasher, so two results differ only if the node fed in
    // different data.
    auto hash = [&] {
        KEHasher hasher;
        auto hashed = rig.node->hash_request(test::as_sender(rig.video), r.local, hasher);
        EXPECT_TRUE(hashed);
        return hashed ? *hashed : Hash128{0};
    };
    const Hash128 black = hash();
    EXPECT_EQ(hash(), black);
    ASSERT_TRUE(placeholder_of(rig)->set_argb_fill_color(0, 0, 0, 1.0f / 255.0f));
    const Hash128 blue = hash();
    EXPECT_NE(blue, black);
    // Negative zero paints the same byte as positive zero, yet it hashes differently: the float
    // values go into the hash, not the bytes made from them.
    ASSERT_TRUE(placeholder_of(rig)->set_argb_fill_color(-0.0f, 0, 0, 0));
    EXPECT_NE(hash(), black) << "the colour's own bits count, -0 apart from +0";
    ASSERT_TRUE(placeholder_of(rig)->set_argb_fill_color(0, 0, 0, 1.0f / 255.0f));
    // Going back to an earlier colour brings back its hash, so the number of changes in between
    // leaves no trace.
    EXPECT_EQ(hash(), blue);
    ASSERT_TRUE(query_interface_from_shared<ISource>(rig.node)->set_start_offset(at48(96000)));
    EXPECT_EQ(hash(), blue) << "the start offset is not the placeholder's input";
}

}  // namespace
}  // namespace kestrel
