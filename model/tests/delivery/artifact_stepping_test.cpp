// Stepping an artifact's settings one key at a time, as the artifact sheet does.
#include <gtest/gtest.h>

#include "model/delivery/delivery_fix.hpp"
#include "model/delivery/export_artifact.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::delivery {
namespace {

constexpr std::uint32_t kRate = 48000;

ExportArtifact mix() { return ExportArtifact::create(1, "Master", ArtifactSource{}); }

// The artifact after stepping `key` `n` times.
ExportArtifact stepped(ExportArtifact a, SheetKey key, int n) {
    for (int i = 0; i < n; ++i) a = a.stepped(key, kRate);
    return a;
}

// Each length must be exact: no earlier step may equal the start, and the last one must. Handles
// with length 4 differ after steps 1, 2 and 3 and match after step 4. Whole artifacts are
// compared, so a side effect such as the master chain changing with the source must be undone by
// the end of the cycle too.
TEST(ArtifactStepping, CyclesComeBackToTheStart) {
    struct Case {
        SheetKey key;
        int length;
    };
    for (const Case& c :
         {Case{SheetKey::Enabled, 2}, Case{SheetKey::Source, 2}, Case{SheetKey::Span, 2},
          Case{SheetKey::Handles, 4}, Case{SheetKey::Tail, 5}, Case{SheetKey::Container, 4},
          Case{SheetKey::Dither, 3}, Case{SheetKey::Layout, 4}, Case{SheetKey::OnCollision, 3},
          Case{SheetKey::MasterChain, 2}, Case{SheetKey::Loudness, 4}}) {
        const ExportArtifact start = mix();
        for (int i = 1; i < c.length; ++i)
            EXPECT_NE(stepped(start, c.key, i), start) << static_cast<int>(c.key) << " step " << i;
        EXPECT_EQ(stepped(start, c.key, c.length), start) << static_cast<int>(c.key);
    }
}

TEST(ArtifactStepping, EachStepOfTheLongerCycles) {
    const ExportArtifact a = mix();
    EXPECT_EQ(stepped(a, SheetKey::Handles, 1).range.handles, Samples{48000});
    // 240000 samples are five seconds at 48000, the last handles entry before the cycle returns to
    // none.
    EXPECT_EQ(stepped(a, SheetKey::Handles, 3).range.handles, Samples{240000});
    auto odd = a;
    // Seven samples match no entry, so the step goes to the first length, one second.
    odd.range.handles = Samples{7};
    EXPECT_EQ(odd.stepped(SheetKey::Handles, kRate).range.handles, Samples{48000});

    // Two steps from no tail reach a fixed three seconds: 3 * 48000 = 144000.
    EXPECT_EQ(stepped(a, SheetKey::Tail, 2).range.tail.length, Samples{144000});
    const Tail quiet = stepped(a, SheetKey::Tail, 4).range.tail;
    EXPECT_EQ(quiet.kind, Tail::UntilQuiet);
    EXPECT_EQ(quiet.floor_dbfs, -60.0f);
    EXPECT_EQ(quiet.hold, Samples{24000});
    EXPECT_EQ(quiet.cap, Samples{1440000});
    auto odd_tail = a;
    // An unlisted fixed tail moves on to the until-quiet tail, unlike unlisted handles, which go
    // back to the shortest length.
    odd_tail.range.tail = Tail{Tail::Fixed, Samples{5}, 0.0f, {}, {}};
    EXPECT_EQ(odd_tail.stepped(SheetKey::Tail, kRate).range.tail, quiet);

    // Both float and FLAC coding step to this value. The FLAC case starts with no dither and still
    // ends with TPDF, so the step sets the dither itself.
    const Encoding sixteen{Encoding::PcmInt, BitDepth::Sixteen, Dither::Tpdf};
    EXPECT_EQ(stepped(a, SheetKey::Depth, 1).format.encoding.kind, Encoding::PcmFloat32);
    EXPECT_EQ(stepped(a, SheetKey::Depth, 2).format.encoding, sixteen);
    auto flac = a;
    flac.format.encoding = Encoding{Encoding::Flac, BitDepth::TwentyFour, Dither::None};
    EXPECT_EQ(flac.stepped(SheetKey::Depth, kRate).format.encoding, sixteen);
    auto shaped = a;
    shaped.format.encoding = Encoding{Encoding::PcmInt, BitDepth::Sixteen, Dither::TpdfShaped};
    EXPECT_EQ(shaped.stepped(SheetKey::Depth, kRate).format.encoding,
              (Encoding{Encoding::PcmInt, BitDepth::TwentyFour, Dither::TpdfShaped}));  // dither kept
    EXPECT_EQ(flac.stepped(SheetKey::Dither, kRate), flac);  // only integer coding has dither

    auto surround = a;
    surround.format.layout = routing::ChannelLayout::surround71();
    EXPECT_EQ(surround.stepped(SheetKey::Layout, kRate).format.layout, routing::ChannelLayout::mono());

    const auto presets = LoudnessSpec::presets();
    // Asserted, not just expected, because the next line indexes the presets and would read out of
    // range if there were none.
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(stepped(a, SheetKey::Loudness, 1).loudness, presets[0]);
    // Step 1 is the first preset and step 3 the last; a fourth step clears the target, which gives
    // the cycle its length of 4.
    EXPECT_EQ(stepped(a, SheetKey::Loudness, 3).loudness->name, "-14 streaming");
    auto custom = a;
    // A target that is not among the presets steps to no target, the same place the last preset
    // leads to.
    custom.loudness = LoudnessSpec{"house", -16.0f, -1.0f, std::nullopt};
    EXPECT_FALSE(custom.stepped(SheetKey::Loudness, kRate).loudness);

    // The second step is the peak mode and brings its own level of -1.0; the third is off again.
    const auto peak = stepped(a, SheetKey::Normalize, 2).normalize;
    EXPECT_EQ(peak.kind, Normalization::ToPeak);
    EXPECT_EQ(peak.dbfs, -1.0f);
    EXPECT_EQ(stepped(a, SheetKey::Normalize, 3).normalize.kind, Normalization::Off);

    // Changing the source also changes the chain: one file per track or bus starts with the master
    // chain bypassed.
    const auto each = a.stepped(SheetKey::Source, kRate);
    EXPECT_EQ(each.source.kind, ArtifactSource::Each);
    EXPECT_EQ(each.master_chain, MasterChain::Bypass);
    auto marked = a;
    marked.range.span = RangeSpan{RangeSpan::Marked, Samples{1}, Samples{2}};
    // Compared with a default span, so the marked start and end must be cleared along with the
    // kind.
    EXPECT_EQ(marked.stepped(SheetKey::Span, kRate).range.span, RangeSpan{});
}

// The labels name the action alone; the id passed in does not appear in them.
TEST(DeliveryFixes, Labels) {
    EXPECT_EQ(DeliveryFix::clear_solo().label(), "clear solo");
    EXPECT_EQ(DeliveryFix::unmute(1).label(), "unmute");
    EXPECT_EQ(DeliveryFix::bypass_master_chain(1).label(), "bypass");
    EXPECT_EQ(DeliveryFix::range_to_content(1).label(), "use content");
    EXPECT_EQ(DeliveryFix::suffix_collisions(1).label(), "suffix");
}

}  // namespace
}  // namespace velmora::delivery
