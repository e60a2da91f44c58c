// The artifact sheet's texts (every key's printed value, the labels and the
// summary), the defaults of a new artifact, the stepping cases at the edges of
// each cycle, and the JSON keys an artifact may leave out.
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/delivery/delivery_json.hpp"
#include "model/delivery/export_artifact.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::delivery {
namespace {

// Samples per second for turning lengths into printed seconds, and for the lengths that stepping
// chooses.
constexpr std::uint32_t kSheetRate = 48000;

// The default source is the mix itself, so this is the artifact whose defaults the first test
// prints.
ExportArtifact mix_artifact() { return ExportArtifact::create(1, "Master", ArtifactSource{}); }

TEST(ArtifactSheet, PrintsEveryKeyOfTheDefaultMix) {
    const ExportArtifact a = mix_artifact();
    const std::vector<std::pair<SheetKey, std::string>> rows{
        {SheetKey::Enabled, "on"},        {SheetKey::Source, "the mix"},
        {SheetKey::Span, "timeline"},     {SheetKey::Handles, "none"},
        {SheetKey::Tail, "none"},         {SheetKey::Container, "wav"},
        {SheetKey::Depth, "24"},          {SheetKey::Dither, "TPDF"},
        {SheetKey::Layout, "stereo"},     {SheetKey::OnCollision, "suffix"},
        {SheetKey::MasterChain, "print"}, {SheetKey::Loudness, "set default"},
        {SheetKey::Normalize, "off"},
    };
    // The key is cast to a number in the message so that a failure tells which row it came from.
    for (const auto& [key, text] : rows) EXPECT_EQ(a.printed(key, kSheetRate), text) << static_cast<int>(key);
    EXPECT_EQ(a.summary(), "the mix \u00b7 wav 24 \u00b7 stereo");
}

TEST(ArtifactSheet, PrintsEveryKeyAfterEdits) {
    ExportArtifact a = mix_artifact();
    a.enabled = false;
    // The label counts the listed ids: {4, 5, 6} prints as "3 tracks".
    a.source = ArtifactSource{ArtifactSource::Group, 0, {4, 5, 6}, {}};
    a.range.span = RangeSpan{RangeSpan::Marked, Samples{1}, Samples{2}};
    // 48000 samples at 48000 per second print as "1.0 s". The tail below works the same way: 72000
    // / 48000 = 1.5.
    a.range.handles = Samples{48000};
    a.range.tail = Tail{Tail::Fixed, Samples{72000}, 0.0f, {}, {}};
    a.format.container = Container::Aiff;
    a.format.encoding = Encoding{Encoding::PcmInt, BitDepth::Sixteen, Dither::TpdfShaped};
    a.format.layout = routing::ChannelLayout::surround51();
    a.naming.on_collision = OnCollision::Overwrite;
    a.master_chain = MasterChain::Bypass;
    // The sheet prints the preset's name, so the row for loudness below depends on the order of
    // the presets.
    a.loudness = LoudnessSpec::presets()[1];
    a.normalize = Normalization{Normalization::ToPeak, -1.0f};
    const std::vector<std::pair<SheetKey, std::string>> rows{
        {SheetKey::Enabled, "off"},
        {SheetKey::Source, "3 tracks"},
        {SheetKey::Span, "marked"},
        {SheetKey::Handles, "1.0 s"},
        {SheetKey::Tail, "1.5 s"},
        {SheetKey::Container, "aiff"},
        {SheetKey::Depth, "16"},
        {SheetKey::Dither, "TPDF shaped"},
        {SheetKey::Layout, "5.1"},
        {SheetKey::OnCollision, "overwrite"},
        {SheetKey::MasterChain, "bypass"},
        {SheetKey::Loudness, "ATSC A/85"},
        {SheetKey::Normalize, "to -1.0 dBFS peak"},
    };
    for (const auto& [key, text] : rows) EXPECT_EQ(a.printed(key, kSheetRate), text) << static_cast<int>(key);
    EXPECT_EQ(a.summary(), "3 tracks \u00b7 aiff 16 \u00b7 5.1");

    // Handles and tails read in seconds at the given rate; other codings have no dither.
    EXPECT_EQ(a.printed(SheetKey::Handles, 96000), "0.5 s");
    // The depth field still says 24 here, but float coding prints "32f": the kind of coding
    // decides the text before the depth does.
    a.format.encoding = Encoding{Encoding::PcmFloat32, BitDepth::TwentyFour, Dither::Tpdf};
    a.format.container = Container::Caf;
    EXPECT_EQ(a.printed(SheetKey::Dither, kSheetRate), "\u2014");
    EXPECT_EQ(a.printed(SheetKey::Depth, kSheetRate), "32f");
    a.format.encoding = Encoding{Encoding::Flac, BitDepth::Sixteen, Dither::Tpdf};
    EXPECT_EQ(a.printed(SheetKey::Dither, kSheetRate), "\u2014");
    // A role filter names the files by the role, giving "one file per bus". The layout set earlier
    // is still in place, so the summary keeps its 5.1.
    a.source =
        ArtifactSource{ArtifactSource::Each, 0, {}, TrackFilter{TrackFilter::Role, TrackRole::Bus, {}}};
    a.format.container = Container::Flac;
    EXPECT_EQ(a.summary(), "one file per bus \u00b7 flac 16 \u00b7 5.1");
}

TEST(ArtifactSheet, TailAndNormalizationLabels) {
    // The kind of tail decides the text, not its length: a fixed tail of zero samples prints "0.0
    // s", while a default tail prints "none". A floor of -72.5 lies exactly between two whole
    // numbers and prints as -72. The hold and the cap do not appear in the label.
    const std::vector<std::pair<Tail, std::string>> tails{
        {Tail{}, "none"},
        {Tail{Tail::Fixed, Samples{72000}, 0.0f, {}, {}}, "1.5 s"},
        {Tail{Tail::Fixed, Samples{0}, 0.0f, {}, {}}, "0.0 s"},
        {Tail{Tail::UntilQuiet, {}, -60.0f, Samples{24000}, Samples{1440000}}, "until quiet (-60 dBFS)"},
        {Tail{Tail::UntilQuiet, {}, -72.5f, Samples{1}, Samples{2}}, "until quiet (-72 dBFS)"},
    };
    for (const auto& [tail, text] : tails) EXPECT_EQ(tail.labelled(kSheetRate), text);

    // The level is ignored unless the kind is ToPeak, so -3.0 shows up in neither of these two
    // labels.
    EXPECT_EQ((Normalization{Normalization::Off, -3.0f}).label(), "off");
    EXPECT_EQ((Normalization{Normalization::ToTarget, -3.0f}).label(), "to target");
    EXPECT_EQ((Normalization{Normalization::ToPeak, -1.0f}).label(), "to -1.0 dBFS peak");
    // -0.25 is exact in binary and lies midway between -0.2 and -0.3; the label shows -0.2.
    EXPECT_EQ((Normalization{Normalization::ToPeak, -0.25f}).label(), "to -0.2 dBFS peak");
}

// The chain follows from the kind of source at creation. A group bypasses it even when it holds a
// single track, as the third case shows.
TEST(ArtifactSheet, NewArtifactsPrintTheMasterChainOnlyForTheMix) {
    const std::vector<std::pair<ArtifactSource, MasterChain>> cases{
        {ArtifactSource{}, MasterChain::Print},
        {ArtifactSource{ArtifactSource::Bus, 3, {}, {}}, MasterChain::Bypass},
        {ArtifactSource{ArtifactSource::Group, 0, {1}, {}}, MasterChain::Bypass},
        {ArtifactSource{ArtifactSource::Each, 0, {}, {}}, MasterChain::Bypass},
    };
    for (const auto& [source, chain] : cases)
        EXPECT_EQ(ExportArtifact::create(1, "A", source).master_chain, chain) << source.label();
}

TEST(ArtifactSheet, SteppingAtTheEdgesOfEachCycle) {
    const ExportArtifact start = mix_artifact();

    ExportArtifact handles = start;
    // Three seconds, 144000 samples, is not a length the handles cycle stops at. Such a value goes
    // to the one-second entry, 48000, not to the next longer one.
    handles.range.handles = Samples{3 * kSheetRate};
    EXPECT_EQ(handles.stepped(SheetKey::Handles, kSheetRate).range.handles, Samples{kSheetRate});

    ExportArtifact seven = start;
    seven.range.tail = Tail{Tail::Fixed, Samples{7 * kSheetRate}, 0.0f, {}, {}};
    ExportArtifact ten = start;
    ten.range.tail = Tail{Tail::Fixed, Samples{10 * kSheetRate}, 0.0f, {}, {}};
    // At this rate the hold is half a second (24000 samples) and the cap thirty seconds (1440000).
    // Fixed tails of seven and of ten seconds both step straight to this tail.
    const Tail quiet{Tail::UntilQuiet, {}, -60.0f, Samples{24000}, Samples{1440000}};
    EXPECT_EQ(seven.stepped(SheetKey::Tail, kSheetRate).range.tail, quiet);
    EXPECT_EQ(ten.stepped(SheetKey::Tail, kSheetRate).range.tail, quiet);

    ExportArtifact float32 = start;
    float32.format.encoding = Encoding{Encoding::PcmFloat32, BitDepth::TwentyFour, Dither::Tpdf};
    // The whole artifact is compared, so stepping dither on float coding must leave every setting
    // alone, not just the dither.
    EXPECT_EQ(float32.stepped(SheetKey::Dither, kSheetRate), float32);
    // Leaving float lands on 16-bit integer coding with TPDF dither, although the depth field said
    // 24 before the step.
    EXPECT_EQ(float32.stepped(SheetKey::Depth, kSheetRate).format.encoding,
              (Encoding{Encoding::PcmInt, BitDepth::Sixteen, Dither::Tpdf}));

    using L = routing::ChannelLayout;
    // Surround, ambisonic, discrete and custom layouts each step to mono. The ambisonic and
    // discrete makers return a wrapped result, hence the dereference.
    for (const L& layout :
         {L::surround71(), L::surround714(), *L::ambisonic(1), *L::discrete(3), L::custom("quad")}) {
        ExportArtifact wide = start;
        wide.format.layout = layout;
        EXPECT_EQ(wide.stepped(SheetKey::Layout, kSheetRate).format.layout, L::mono()) << layout.identifier();
    }

    for (const TrackFilter& filter : {TrackFilter{}, TrackFilter{TrackFilter::Role, TrackRole::Bus, {}},
                                      TrackFilter{TrackFilter::Only, TrackRole::Lane, {7, 8}}}) {
        // Created with an Each source, so the master chain starts out bypassed.
        ExportArtifact each =
            ExportArtifact::create(2, "Stems", ArtifactSource{ArtifactSource::Each, 0, {}, filter});
        // Stepping back to the mix has to undo two things: the filter is dropped whatever it held,
        // and the chain returns to Print. A chain left bypassed would make the mix differ from a
        // newly created one.
        const ExportArtifact back = each.stepped(SheetKey::Source, kSheetRate);
        EXPECT_EQ(back.source, ArtifactSource{}) << filter.label();
        EXPECT_EQ(back.master_chain, MasterChain::Print) << filter.label();
    }
}

TEST(ArtifactSheet, JsonKeysAnArtifactMayLeaveOut) {
    ExportArtifact a = mix_artifact();
    // A target is set so that the written text contains a loudness object to cut out.
    a.loudness = LoudnessSpec::presets()[0];
    std::string written = json::to_string(a);
    // Kept whole for the round trip below, as the other string is edited in place.
    const std::string with_target = written;
    const std::size_t at = written.find(R"("loudness":{)");
    ASSERT_NE(at, std::string::npos);
    // Searches for the first closing brace and comma after the key, and the 2 takes both
    // characters along. This relies on the object having no nested object and on another key
    // following it; the text left behind is still valid JSON.
    written.erase(at, written.find("},", at) + 2 - at);  // the key and its object, gone

    const auto read = json::from_str<ExportArtifact>(written);
    ASSERT_TRUE(read) << read.error().display();
    // A missing loudness key reads as no target, not as an error.
    EXPECT_FALSE(read->loudness);
    EXPECT_EQ(json::from_str<ExportArtifact>(with_target).value(), a);

    std::string chainless = json::to_string(mix_artifact());
    // Cuts from the comma before the key to the end of the text, so later keys and the closing
    // brace go too; the brace is put back below. If the key were not found, erase would throw
    // instead of leaving the text whole.
    chainless.erase(chainless.find(R"(,"master_chain")"), std::string::npos);
    chainless += "}";
    const auto refused = json::from_str<ExportArtifact>(chainless);
    ASSERT_FALSE(refused);
    // Only the start of the message is compared, leaving room for further detail after the field
    // name.
    EXPECT_TRUE(refused.error().display().starts_with("missing field `master_chain`"))
        << refused.error().display();
}

}  // namespace
}  // namespace velmora::delivery
