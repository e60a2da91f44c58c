/*
 * Checks the library panel from shelf to search to brief. A fixture session holds plug-ins of each
 * kind and media with assorted layouts. items lists what a shelf holds as references, row looks a
 * reference up in the session and gives its texts, and matching_items filters a shelf by those
 * texts. References can outlive what they point to, so a lookup that finds nothing must give no
 * row, no match and no brief.
 */
#include "model/library/library.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::library {
namespace {

// Vendor and version are fixed, so each note begins "Acme · 1.2" and differs by format alone.
plugins::ScannedPlugin plugin(std::string name, plugins::PluginKind kind, plugins::PluginId id) {
    plugins::ScannedPlugin p;
    p.name = std::move(name);
    p.vendor = "Acme";
    p.version = "1.2";
    p.kind = kind;
    p.id = std::move(id);
    return p;
}

// n goes in the last byte, so different numbers give different ids and vst3(2) prints as 31 zeros
// and a 2.
plugins::PluginId vst3(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return plugins::PluginId::vst3(bytes);
}

ImportedMedia media(AssetId asset, std::string name, std::vector<routing::ChannelLayout> layouts) {
    ImportedMedia m;
    m.asset = asset;
    m.profile.name = std::move(name);
    for (auto& layout : layouts) {
        import::AudioStream a;
        // Each stream is 96000 frames at 48 kHz, two seconds, which is why the media rows all read
        // 0:02.0.
        a.codec = "PCM";
        a.layout = std::move(layout);
        a.sample_rate = 48000;
        a.frames = 96000;
        m.profile.audio.push_back(std::move(a));
    }
    return m;
}

// Built-ins, a plug-in of each kind (one an Audio Unit) and media whose
// layouts are named, discrete and custom.
Session fixture() {
    Session s = Session::blank(1, "Library");
    using plugins::PluginKind;
    // Plug-ins keep this order on their shelves. Tests rely on the Audio Unit being the last
    // effect and on Soft Synth being first in the list.
    s.plugins.plugins = {
        plugin("Soft Synth", PluginKind::Instrument, vst3(1)),
        plugin("Arp Box", PluginKind::MidiProcessor, vst3(2)),
        plugin("Plate", PluginKind::Effect, vst3(3)),
        plugin("Ducker", PluginKind::MusicEffect, vst3(4)),
        plugin("Echo Unit", PluginKind::Effect,
               plugins::PluginId::audio_unit(plugins::OsType::from_chars("aufx"),
                                             plugins::OsType::from_chars("echo"),
                                             plugins::OsType::from_chars("Acme"))),
    };
    s.media = {
        media(12, "οδος", {routing::ChannelLayout::stereo()}),
        media(13, "field", {*routing::ChannelLayout::discrete(3)}),
        media(14, "odd", {routing::ChannelLayout::custom("quad-ish")}),
        media(15, "Atmos", {*routing::ChannelLayout::ambisonic(1), routing::ChannelLayout::surround51()}),
    };
    return s;
}

// A reference without a row shows up as "<gone>" rather than being left out, so a stale item would
// fail the comparison.
std::vector<std::string> names(const std::vector<LibraryItem>& items, const Session& s) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        const auto r = row(item, s);
        out.push_back(r ? r->name() : "<gone>");
    }
    return out;
}

using Names = std::vector<std::string>;

TEST(LibraryShelves, ListBuiltInsThenPluginsByKindAndTheWholePool) {
    const Session empty = Session::blank(1, "Empty");
    const Session s = fixture();
    struct Case {
        Shelf shelf;
        std::string_view key;
        Names empty, full;
    };
    // Built-in devices come first and do not depend on the session. The MIDI processor lands on
    // the instruments shelf, not on events, and a music effect joins the effects. The media shelf
    // has no built-ins, so it is empty for a blank session.
    for (const Case& c : {
             Case{Shelf::Events,
                  "events",
                  {"arpeggiator", "quantize", "transpose"},
                  {"arpeggiator", "quantize", "transpose"}},
             Case{Shelf::Instruments,
                  "instruments",
                  {"sampler", "synth", "instrument rack"},
                  {"sampler", "synth", "instrument rack", "Soft Synth", "Arp Box"}},
             Case{Shelf::Effects, "effects", {"audio rack"}, {"audio rack", "Plate", "Ducker", "Echo Unit"}},
             Case{Shelf::Media, "media", {}, {"οδος", "field", "odd", "Atmos"}},
         }) {
        EXPECT_EQ(key(c.shelf), c.key);
        EXPECT_EQ(names(items(c.shelf, empty), empty), c.empty) << c.key;
        EXPECT_EQ(names(items(c.shelf, s), s), c.full) << c.key;
    }
    EXPECT_EQ(items(Shelf::Media, s).front(), LibraryItem::media(12));
    EXPECT_EQ(items(Shelf::Instruments, s).back(), LibraryItem::plugin(vst3(2)));
}

TEST(LibraryRows, NamesNotesDetailsAndAttention) {
    const Session s = fixture();
    struct Case {
        LibraryItem item;
        std::string name, note, detail;
        bool attention;
    };
    // A plug-in's detail follows its kind: instruments turn events into audio, MIDI processors
    // keep events, effects keep audio. Discrete and custom layouts need attention, named ones
    // including ambisonic do not. Atmos has two streams, and its note describes the first.
    const Case cases[] = {
        {LibraryItem::device(0), "arpeggiator", "event processor", "events → events", false},
        {LibraryItem::device(3), "sampler", "instrument", "events → audio", false},
        {LibraryItem::device(6), "instrument rack", "container", "events → audio", false},
        {LibraryItem::plugin(vst3(1)), "Soft Synth", "Acme · 1.2 · VST3", "events → audio · vst3", false},
        {LibraryItem::plugin(vst3(2)), "Arp Box", "Acme · 1.2 · VST3", "events → events · vst3", false},
        {LibraryItem::plugin(vst3(4)), "Ducker", "Acme · 1.2 · VST3", "audio → audio · vst3", false},
        {items(Shelf::Effects, s).back(), "Echo Unit", "Acme · 1.2 · Audio Unit", "audio → audio · au",
         false},
        {LibraryItem::media(12), "οδος", "stereo · 48 kHz · PCM", "0:02.0", false},
        {LibraryItem::media(13), "field", "discrete-3 · 48 kHz · PCM", "0:02.0", true},
        {LibraryItem::media(14), "odd", "quad-ish · 48 kHz · PCM", "0:02.0", true},
        {LibraryItem::media(15), "Atmos", "ambisonic-1 · 48 kHz · PCM", "0:02.0", false},
    };
    for (const Case& c : cases) {
        const auto r = row(c.item, s);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(r->name(), c.name);
        EXPECT_EQ(r->note(), c.note) << c.name;
        EXPECT_EQ(r->detail(s.sample_rate), c.detail) << c.name;
        EXPECT_EQ(r->needs_attention(), c.attention) << c.name;
    }
    // The sample rate is read by media rows only.
    EXPECT_EQ(row(LibraryItem::media(12), s)->detail(44100), "0:02.0");
    EXPECT_EQ(row(LibraryItem::device(4), s)->detail(24000), "events → audio");
}

TEST(LibraryRows, GoneItemsHaveNoRowAndNeverMatch) {
    Session s = fixture();
    // Removes asset 12 and, on the next line, the plug-in vst3(1), so those two references point
    // to things that did exist. Device 7 is one past the last built-in, and asset 99 was never
    // there.
    s.media.erase(s.media.begin());
    s.plugins.plugins.erase(s.plugins.plugins.begin());
    for (const LibraryItem& item : {LibraryItem::device(7), LibraryItem::media(12), LibraryItem::media(99),
                                    LibraryItem::plugin(vst3(1))}) {
        EXPECT_FALSE(row(item, s).has_value());
        // A blank query matches whatever has a row, so this shows that the missing row decides,
        // not the text.
        EXPECT_FALSE(matches_query(item, s, ""));
    }
    EXPECT_EQ(names(items(Shelf::Media, s), s), (Names{"field", "odd", "Atmos"}));
}

TEST(LibrarySearch, TrimsLowerCasesAndMatchesNameOrNoteButNeverDetail) {
    const Session s = fixture();
    struct Case {
        Shelf shelf;
        std::string_view query;
        Names found;
    };
    // The query must appear as one run of text, so "synth soft" finds nothing. "instrument"
    // reaches sampler and synth through their notes but not Soft Synth, whose note names vendor,
    // version and format. "events" and "0:02" occur just in details and find nothing. The Greek
    // query ends in a capital sigma, which lower-cases to a different letter at the end of a word,
    // so folding must treat it so that both forms meet.
    for (const Case& c : {
             Case{Shelf::Instruments, "  SYNTH ", {"synth", "Soft Synth"}},
             Case{Shelf::Instruments, "instrument", {"sampler", "synth", "instrument rack"}},
             Case{Shelf::Events, "events", {}},
             Case{Shelf::Events, "event processor", {"arpeggiator", "quantize", "transpose"}},
             Case{Shelf::Events, "   ", {"arpeggiator", "quantize", "transpose"}},
             Case{Shelf::Instruments, "soft synth", {"Soft Synth"}},
             Case{Shelf::Instruments, "synth soft", {}},
             Case{Shelf::Effects, "audio unit", {"Echo Unit"}},
             Case{Shelf::Effects, "vst3", {"Plate", "Ducker"}},
             Case{Shelf::Media, "ΟΔΟΣ", {"οδος"}},
             Case{Shelf::Media, "0:02", {}},
             Case{Shelf::Media, "discrete", {"field"}},
         }) {
        EXPECT_EQ(names(matching_items(c.shelf, s, c.query), s), c.found)
            << key(c.shelf) << " '" << c.query << "'";
    }
}

TEST(LibraryBriefs, FactsInOrderAndNothingForGoneItems) {
    using Facts = std::vector<std::pair<std::string, std::string>>;
    const Session s = fixture();
    struct Case {
        LibraryItem item;
        std::string name;
        Facts facts;
    };
    // The order is ref, is, detail, with "needs attention" added just for an item that has it.
    // "is" repeats the row's note. The ref names a device by index, media by asset id and a
    // plug-in by format and id, the last as 32 hex digits for VST3.
    const Case cases[] = {
        {LibraryItem::device(3),
         "sampler",
         {{"ref", "device:3"}, {"is", "instrument"}, {"detail", "events → audio"}}},
        {LibraryItem::media(12),
         "οδος",
         {{"ref", "media:12"}, {"is", "stereo · 48 kHz · PCM"}, {"detail", "0:02.0"}}},
        {LibraryItem::media(14),
         "odd",
         {{"ref", "media:14"},
          {"is", "quad-ish · 48 kHz · PCM"},
          {"detail", "0:02.0"},
          {"needs attention", "carrying a channel layout this build has no name for"}}},
        {LibraryItem::plugin(vst3(2)),
         "Arp Box",
         {{"ref", "plugin:vst3:00000000000000000000000000000002"},
          {"is", "Acme · 1.2 · VST3"},
          {"detail", "events → events · vst3"}}},
    };
    for (const Case& c : cases) {
        const auto brief = library_item_brief(c.item, s, s.sample_rate);
        // Needed before the arrow below, since an empty optional has no brief to read.
        ASSERT_TRUE(brief.has_value()) << c.name;
        EXPECT_EQ(brief->name, c.name);
        EXPECT_EQ(brief->facts, c.facts) << c.name;
        EXPECT_TRUE(brief->contains.empty());
    }
    // An Audio Unit's reference reads back as the same identity.
    const LibraryItem echo = items(Shelf::Effects, s).back();
    const auto brief = library_item_brief(echo, s, s.sample_rate);
    ASSERT_TRUE(brief.has_value());
    // ref points into brief, so brief has to stay alive and unchanged while it is used.
    const std::string& ref = brief->facts.front().second;
    ASSERT_TRUE(ref.starts_with("plugin:au:")) << ref;
    // Skips the 7 characters of "plugin:", leaving the "au:" form that PluginId::parse reads.
    EXPECT_EQ(plugins::PluginId::parse(std::string_view(ref).substr(7)),
              std::get<LibraryItem::Plugin>(echo.value).id);

    for (const LibraryItem& gone :
         {LibraryItem::device(7), LibraryItem::media(99), LibraryItem::plugin(vst3(9))})
        EXPECT_FALSE(library_item_brief(gone, s, s.sample_rate).has_value());
}

TEST(LibrarySearch, EmptyNotes) {
    struct Case {
        Shelf shelf;
        std::string_view query, note;
    };
    // A query that is blank after trimming gets the shelf's own note, and media alone has a hint
    // on how to add files. Any other query is quoted back trimmed but with its case kept: " Bass "
    // gives “Bass”, and the Greek capitals stay capitals although the search ignores case. The
    // function gets no session, so the caller has to know that the list is empty.
    for (const Case& c : {
             Case{Shelf::Media, "", "no media yet · press + to bring files in"},
             Case{Shelf::Media, "  \t", "no media yet · press + to bring files in"},
             Case{Shelf::Events, "", "nothing on this shelf"},
             Case{Shelf::Effects, " ", "nothing on this shelf"},
             Case{Shelf::Instruments, " Bass ", "no matches for \u201CBass\u201D"},
             Case{Shelf::Media, "ΟΔΟΣ", "no matches for \u201CΟΔΟΣ\u201D"},
         }) {
        EXPECT_EQ(empty_note_for(c.shelf, c.query), c.note) << key(c.shelf) << " '" << c.query << "'";
    }
}

}  // namespace
}  // namespace velmora::library
