/*
 * Checks the readers that turn typed text into catalog values, where text that cannot be read
 * gives nullopt and not a default. The readers differ in their rules on case, outer spaces and
 * numbers, so accepted spellings stand beside near misses. Expected keys are built through
 * Key::parse, the other values directly.
 */
#include "model/catalog/readers.hpp"

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::catalog {
namespace {

TEST(CatalogReaders, EdgesAndTemplatesFoldAsciiOnlyWithoutTrimming) {
    EXPECT_EQ(parse_edge("start"), ClipEdge::Start);
    EXPECT_EQ(parse_edge("END"), ClipEdge::End);
    // The last text opens with a long s, which Unicode case folding would turn into a plain s and
    // so accept.
    for (const char* text : {" start", "end ", "", "middle", "ſtart"})
        EXPECT_EQ(parse_edge(text), std::nullopt) << text;

    EXPECT_EQ(parse_template("Instrument"), TrackTemplate::Instrument);
    EXPECT_EQ(parse_template("AUDIO"), TrackTemplate::Audio);
    EXPECT_EQ(parse_template("aux"), TrackTemplate::Aux);
    for (const char* text : {"MIDI", "video", "master", " aux", ""})
        EXPECT_EQ(parse_template(text), std::nullopt) << text;
}

TEST(CatalogReaders, KeysTrimAndKnowTheProject) {
    // The trailing no-break space must go as well, so trimming covers more than ASCII spaces.
    EXPECT_EQ(parse_key("  Project\u00a0"), KeyChoice{KeyChoice::Project{}});
    EXPECT_EQ(parse_key("PROJECT"), KeyChoice{KeyChoice::Project{}});
    const auto eb = parse_key(" Eb major ");
    ASSERT_TRUE(eb.has_value());
    EXPECT_EQ(eb, KeyChoice{*Key::parse("Eb major")});
    EXPECT_EQ(parse_key("projects"), std::nullopt);
    EXPECT_EQ(parse_key("H major"), std::nullopt);
}

TEST(CatalogReaders, ItemRefs) {
    struct Case {
        const char* text;
        std::optional<ItemRef> expected;
    };
    // Ids are unsigned 64-bit numbers: 2^64 - 1 still fits, and one more is refused, not wrapped
    // to 0. Outer spaces are dropped, but an inner space or a capital in the prefix is refused.
    const Case cases[] = {
        {"device:12", ItemRef{ItemRef::Device{12}}},
        {"device:+12", ItemRef{ItemRef::Device{12}}},
        {" media:4\t", ItemRef{ItemRef::Media{4}}},
        {"device:18446744073709551615", ItemRef{ItemRef::Device{18446744073709551615ULL}}},
        {"device:18446744073709551616", std::nullopt},
        {"device:", std::nullopt},
        {"device:+", std::nullopt},
        {"device:-1", std::nullopt},
        {"Device:3", std::nullopt},
        {"device: 3", std::nullopt},
        {"device3", std::nullopt},
        {"plugin:nonsense", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_item_ref(c.text), c.expected) << c.text;
    const auto plugin = plugins::PluginId::vst3({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_EQ(parse_item_ref("plugin:" + plugin.text()), ItemRef{plugin});
}

TEST(CatalogReaders, PositionsTakeTheFirstClockThatReadsThem) {
    const Session s = Session::blank(1, "Song");  // 48 kHz, 120 BPM, 4/4
    // A plain integer is a bar number: bar 48000 starts 47999 bars of two seconds in.
    EXPECT_EQ(parse_time("48000", s), Samples{47999ULL * 96000ULL});
    // Bars count from 1, so bar 1 is sample 0.
    EXPECT_EQ(parse_time("1", s), Samples{0});
    // Seconds with a unit read as a time once every clock has failed.
    EXPECT_EQ(parse_time("12.5s", s), Samples{600000});
    // 12.5 seconds at 48000 samples a second make 600000.
    EXPECT_EQ(parse_time(" 12.5s ", s), Samples{600000});
    for (const char* text : {"s", "abc", "12.5x"}) EXPECT_EQ(parse_time(text, s), std::nullopt) << text;
}

}  // namespace
}  // namespace velmora::catalog
