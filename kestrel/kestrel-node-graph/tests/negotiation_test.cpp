// Agreeing one property across a link, domain delivery, pass-through relays and canonical seeding.

#include "kestrel/kestrel-node-graph/negotiation.hpp"

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"

namespace kestrel::negotiation {
namespace {

Property rate(std::uint64_t hz) { return Property::of<PropertyId::AudioSampleRate>(hz); }
Property domain(const InterfaceId& id) { return Property::of<PropertyId::Domain>(id); }

// Runs the offer kinds through match_and_commit on fresh pins, with optional values committed
// beforehand. A case with an agreed value must leave it on both pins; a case without one must fail
// with the exact error type, message and function name.
TEST(PropertyNegotiation, MatchAndCommitByOfferKind) {
    struct Case {
        const char* name;
        AvailablePropertyValues offer;
        std::optional<Property> upstream;    // committed on the output
        std::optional<Property> downstream;  // committed on the input
        std::optional<Property> agreed;      // on both pins afterwards; nothing: the call fails
        std::string message;
        // The default fits most failures in the table; the two where neither side states a value
        // override it with the closure suffix.
        std::string function = "kestrel_node_graph::negotiation::match_and_commit";
    };
    // Under Any the value can come from either side, and the Range takes 48000 because it lies
    // between 8000 and 96000. Bounds of another property kind count as out of range. For a set,
    // the upstream's committed value is tried before list order: with 48000 committed and 44100
    // required downstream, 48000 is refused and 44100 agreed. When downstream requires 96000, the
    // attempts are 48000 and then 44100, which is why the last rejection names 44100.
    const std::vector<Case> cases{
        {"any, downstream seeded", AvailablePropertyValues::any(), std::nullopt, rate(48000), rate(48000),
         ""},
        {"any, only upstream", AvailablePropertyValues::any(), rate(44100), std::nullopt, rate(44100), ""},
        {"any, neither", AvailablePropertyValues::any(), std::nullopt, std::nullopt, std::nullopt,
         "negotiation: the upstream output is Any for AudioSampleRate but neither side states a value",
         "kestrel_node_graph::negotiation::match_and_commit::{{closure}}"},
        {"range, neither", AvailablePropertyValues::range(rate(8000), rate(96000)), std::nullopt,
         std::nullopt, std::nullopt,
         "negotiation: the upstream output offers a Range for AudioSampleRate but neither side states a "
         "value",
         "kestrel_node_graph::negotiation::match_and_commit::{{closure}}"},
        {"range, inside", AvailablePropertyValues::range(rate(8000), rate(96000)), std::nullopt, rate(48000),
         rate(48000), ""},
        {"range, bounds of another kind",
         AvailablePropertyValues::range(Property::of<PropertyId::AudioChannels>(1),
                                        Property::of<PropertyId::AudioChannels>(8)),
         std::nullopt, rate(48000), std::nullopt,
         "negotiation: the wanted AudioSampleRate value is outside the upstream output's advertised range"},
        {"not carried", AvailablePropertyValues::not_carried(), std::nullopt, rate(48000), std::nullopt,
         "negotiation: the upstream output does not carry AudioSampleRate"},
        {"empty set", AvailablePropertyValues::values({}), std::nullopt, rate(48000), std::nullopt,
         "negotiation: the downstream input rejected every value the upstream output offers for "
         "AudioSampleRate"},
        {"set, committed value first", AvailablePropertyValues::values({rate(44100), rate(48000)}),
         rate(48000), std::nullopt, rate(48000), ""},
        {"set, committed value refused, the next accepted",
         AvailablePropertyValues::values({rate(44100), rate(48000)}), rate(48000), rate(44100), rate(44100),
         ""},
        {"set, every value refused", AvailablePropertyValues::values({rate(44100), rate(48000)}), rate(48000),
         rate(96000), std::nullopt,
         "negotiation: the downstream input rejected every value the upstream output offers for "
         "AudioSampleRate — "
         "last rejection: input pin requires AudioSampleRate:(96000) but AudioSampleRate:(44100) was "
         "proposed"},
    };
    for (const Case& c : cases) {
        auto out = BaseOutputPin::create();
        auto in = BaseInputPin::create();
        if (c.upstream) {
            ASSERT_TRUE(out->set_property_value(*c.upstream)) << c.name;
        }
        ASSERT_TRUE(out->set_available_property_values(PropertyId::AudioSampleRate, c.offer)) << c.name;
        if (c.downstream) {
            // From here on the input insists on this value; a different proposal is refused with
            // the "requires" text seen in the last case.
            ASSERT_TRUE(in->set_property_value(*c.downstream)) << c.name;
        }
        auto result = match_and_commit(out, in, PropertyId::AudioSampleRate);
        if (c.agreed) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().display();
            // The output is checked too, since agreement can replace its value: the
            // refused-then-accepted case starts it at 48000 and ends it at 44100.
            EXPECT_EQ(out->query_property_value(PropertyId::AudioSampleRate), c.agreed) << c.name;
            EXPECT_EQ(in->query_property_value(PropertyId::AudioSampleRate), c.agreed) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().error_type(), ErrorType::InvalidArgument) << c.name;
            EXPECT_EQ(result.error().message(), c.message) << c.name;
            EXPECT_EQ(result.error().function(), c.function) << c.name;
        }
    }
}

// Separates the advance check, which says no to an explicit set that shares nothing with the
// accept list, from the proposal, which agrees a domain or returns the refusal.
TEST(PropertyNegotiation, DomainsDeliveryAndProposal) {
    auto open = BaseInputPin::create();
    const auto offer = AvailablePropertyValues::values({domain(IID_IFfmpegHostDomain)});
    EXPECT_TRUE(can_deliver_domain(offer, open)) << "no accept list";
    auto strict = BaseInputPin::create();
    ASSERT_TRUE(strict->set_accepted_domains({IID_IHostHeapAllocatorDomain}));
    EXPECT_FALSE(can_deliver_domain(offer, strict));
    // Any lists no values to compare with the accept list, so it is not ruled out here; a refusal
    // can still come from the actual proposal.
    EXPECT_TRUE(can_deliver_domain(AvailablePropertyValues::any(), strict)) << "not an explicit set";

    auto tail = BaseOutputPin::create();
    // Committed before the proposal because neither the new tail nor an Any offer names a domain;
    // the input's own value must still be there afterwards.
    ASSERT_TRUE(strict->set_property_value(domain(IID_IHostHeapAllocatorDomain)));
    EXPECT_TRUE(propose_chain_domain(tail, AvailablePropertyValues::any(), strict));
    EXPECT_EQ(strict->query_property_value(PropertyId::Domain), domain(IID_IHostHeapAllocatorDomain));

    auto refusing = BaseInputPin::create();
    ASSERT_TRUE(refusing->set_accepted_domains({IID_IHostHeapAllocatorDomain}));
    auto refused = propose_chain_domain(tail, offer, refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message(),
        "negotiation: the downstream input rejected every Domain value the chain delivers — last rejection: "
        "input pin accepts domain(s) [IHostHeapAllocatorDomain]; IFfmpegHostDomain was proposed");
}

TEST(PropertyNegotiation, RelaysAndSeeds) {
    auto source = BaseOutputPin::create();
    ASSERT_TRUE(source->set_property_value(rate(48000)));
    ASSERT_TRUE(source->set_property_value(Property::of<PropertyId::AudioChannels>(2)));
    ASSERT_TRUE(source->set_property_value(domain(IID_IHostHeapAllocatorDomain)));
    auto destination = BaseOutputPin::create();
    PropertiesMap target;
    // Differs from the source's 48000, so the check below shows that the source's value is relayed
    // and not the target's.
    target.insert(rate(44100));
    target.insert(Property::of<PropertyId::AudioChannels>(2));
    target.insert(domain(IID_IFfmpegHostDomain));
    ASSERT_TRUE(relay_passthrough_values(source, destination, {PropertyId::AudioChannels}, target));
    EXPECT_EQ(destination->query_property_value(PropertyId::AudioSampleRate), rate(48000));
    EXPECT_EQ(destination->query_property_value(PropertyId::AudioChannels), std::nullopt) << "excluded";
    EXPECT_EQ(destination->query_property_value(PropertyId::Domain), std::nullopt) << "never relayed";

    auto input = BaseInputPin::create();
    // Six channels clash with the two seeded next. The rate goes in first and stays, the channel
    // count is refused and the sample format is not reached, so a failed seed leaves partial
    // values behind.
    ASSERT_TRUE(input->set_property_value(Property::of<PropertyId::AudioChannels>(6)));
    auto seeded = seed_canonical_audio(input, 48000, 2, AudioSampleFormat::F32, AudioChannelPacking::Planar);
    ASSERT_FALSE(seeded);
    EXPECT_EQ(input->query_property_value(PropertyId::AudioSampleRate), rate(48000));
    EXPECT_EQ(input->query_property_value(PropertyId::AudioSampleFormat), std::nullopt)
        << "stops at the refusal";

    auto native = BaseInputPin::create();
    ASSERT_TRUE(seed_canonical_audio_native_channels(native, 44100, AudioSampleFormat::S16,
                                                     AudioChannelPacking::Interleaved));
    // Rate, sample format and packing make three; a fourth would mean that a channel count had
    // been committed as well.
    EXPECT_EQ(native->get_properties().get_object().size(), 3u);
}

TEST(PropertyNegotiation, ARefusalAfterTheUpstreamCommitLeavesTheUpstreamValue) {
    // Any: the upstream output's own value is written back first, then refused downstream.
    auto out = BaseOutputPin::create();
    ASSERT_TRUE(out->set_property_value(domain(IID_IFfmpegHostDomain)));
    ASSERT_TRUE(out->set_available_property_values(PropertyId::Domain, AvailablePropertyValues::any()));
    auto in = BaseInputPin::create();
    ASSERT_TRUE(in->set_accepted_domains({IID_IHostHeapAllocatorDomain}));
    auto refused = match_and_commit(out, in, PropertyId::Domain);
    ASSERT_FALSE(refused);
    // Refusals from a value set are wrapped in a negotiation message with a last rejection; here
    // the pin's own text arrives with no prefix.
    EXPECT_EQ(refused.error().message(),
              "input pin accepts domain(s) [IHostHeapAllocatorDomain]; IFfmpegHostDomain was proposed")
        << "the pin's refusal passes unchanged";
    // The output held this value before the call, so the check shows that the failure does not
    // clear it.
    EXPECT_EQ(out->query_property_value(PropertyId::Domain), domain(IID_IFfmpegHostDomain));
    EXPECT_EQ(in->query_property_value(PropertyId::Domain), std::nullopt);
}

TEST(PropertyNegotiation, AChainDomainIsAgreedWithTheTailWhenTheTailNamesOne) {
    struct Case {
        const char* name;
        std::vector<InterfaceId> produced;  // the tail's produce set (none: the tail carries no domain)
        AvailablePropertyValues offer;      // the chain's domains
        std::optional<Property> agreed;     // on the downstream input afterwards
        bool tail_committed;                // the tail ends with that value too
    };
    const auto heap = domain(IID_IHostHeapAllocatorDomain);
    const auto ffmpeg = domain(IID_IFfmpegHostDomain);
    // The input accepts just the FFmpeg domain throughout. In the first case the tail's heap
    // domain is refused and its FFmpeg domain lands on both pins; the chain's null domain is not
    // used. In the second the chain's list gives the same result, but on the input alone. In the
    // third there is nothing to propose, and that counts as success.
    for (const Case& c : std::vector<Case>{
             {"tail set wins over the chain",
              {IID_IHostHeapAllocatorDomain, IID_IFfmpegHostDomain},
              AvailablePropertyValues::values({domain(IID_INullDomain)}),
              ffmpeg,
              true},
             {"tail without a domain: the chain's first accepted",
              {},
              AvailablePropertyValues::values({heap, ffmpeg}),
              ffmpeg,
              false},
             {"neither names one", {}, AvailablePropertyValues::not_carried(), std::nullopt, false}}) {
        auto tail = BaseOutputPin::create();
        // An empty list skips the call, so the tail carries no domain at all instead of a produce
        // set without entries.
        if (!c.produced.empty()) {
            ASSERT_TRUE(tail->set_produced_domains(c.produced)) << c.name;
        }
        auto in = BaseInputPin::create();
        ASSERT_TRUE(in->set_accepted_domains({IID_IFfmpegHostDomain})) << c.name;
        auto result = propose_chain_domain(tail, c.offer, in);
        ASSERT_TRUE(result) << c.name << ": " << result.error().display();
        EXPECT_EQ(in->query_property_value(PropertyId::Domain), c.agreed) << c.name;
        // A domain taken from the chain must not be written to the tail: when tail_committed is
        // false, the tail stays empty even if the input agreed.
        EXPECT_EQ(tail->query_property_value(PropertyId::Domain), c.tail_committed ? c.agreed : std::nullopt)
            << c.name;
    }
}

TEST(PropertyNegotiation, VideoSeedsCommitInOrderAndStopAtTheFirstRefusal) {
    auto input = BaseInputPin::create();
    // The fresh input has no value to conflict with, so all three go in. The rate stays the exact
    // fraction 30000/1001, about 29.97 frames per second, instead of a rounded number.
    ASSERT_TRUE(seed_canonical_video(input, 1920, 1080, PixelFormat(NamedPixelFormat::RGBA), 30000, 1001));
    EXPECT_EQ(input->query_property_value(PropertyId::VideoDimensions),
              Property::of<PropertyId::VideoDimensions>(Dimensions{1920, 1080}));
    EXPECT_EQ(input->query_property_value(PropertyId::VideoPixelFormat),
              Property::of<PropertyId::VideoPixelFormat>(PixelFormat(NamedPixelFormat::RGBA)));
    EXPECT_EQ(input->query_property_value(PropertyId::VideoNominalFrameRate),
              Property::of<PropertyId::VideoNominalFrameRate>(Timebase{30000, 1001}));

    auto refusing = BaseInputPin::create();
    // A committed BGRA makes the seed's RGBA a conflict at the second of its three steps.
    ASSERT_TRUE(refusing->set_property_value(
        Property::of<PropertyId::VideoPixelFormat>(PixelFormat(NamedPixelFormat::BGRA))));
    auto refused = seed_canonical_video(refusing, 1280, 720, PixelFormat(NamedPixelFormat::RGBA), 25, 1);
    ASSERT_FALSE(refused);
    // The dimensions go in before the refusal and are not rolled back, while the frame rate after
    // it is not committed. A caller that sees the failure must expect a partly seeded pin.
    EXPECT_EQ(refusing->query_property_value(PropertyId::VideoDimensions),
              Property::of<PropertyId::VideoDimensions>(Dimensions{1280, 720}));
    EXPECT_EQ(refusing->query_property_value(PropertyId::VideoNominalFrameRate), std::nullopt)
        << "stops at the refused pixel format";
}

}  // namespace
}  // namespace kestrel::negotiation
