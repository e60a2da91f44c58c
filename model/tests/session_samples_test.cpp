// The two sample projects, the bench that builds them, the catalogue that
// offers them, and the relocation of their stored file locations.
#include <gtest/gtest.h>

#include "model/samples/sample_catalog.hpp"
#include "model/session/sample_bench.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

TEST(SampleSessions, EventsSample) {
    // The id has bits set in both 64-bit halves, so cutting it down to 64 bits would fail the
    // comparison below.
    const Session s = Session::events_sample(num::u128{7} << 64 | 9, "Events");
    EXPECT_EQ(s.id, num::u128{7} << 64 | 9);
    EXPECT_EQ(s.name, "Events");
    // One counter numbers clips, devices and tracks in the order they are built: the clip got 1,
    // the synth 2 and the track 3.
    EXPECT_EQ(s.track_order, std::vector<TrackId>{3});
    const Track& keys = s.tracks.at(3);
    EXPECT_EQ(keys.name, "KEYS");
    EXPECT_EQ(keys.color_ix, 0u);
    EXPECT_EQ(keys.input_domain, devices::Domain::Events);
    EXPECT_EQ(keys.automation, AutomationMode::Read);
    ASSERT_EQ(keys.chain.spine.size(), 1u);
    EXPECT_EQ(keys.chain.spine[0].name, "synth");
    EXPECT_EQ(keys.chain.spine[0].id, 2u);
    // Holds the last id handed out, here the track's own 3, and not the one after it.
    EXPECT_EQ(s.next_id, 3u);
    EXPECT_EQ(s.name_seq, (std::map<TrackTemplate, std::uint64_t>{{TrackTemplate::Instrument, 1}}));
    EXPECT_EQ(s.color_seq, 1u);
    EXPECT_EQ(s.length, Samples{768000});
    EXPECT_TRUE(s.multichannel.tracks.contains(3));

    ASSERT_EQ(keys.clips.size(), 1u);
    const Clip& figure = keys.clips[0];
    EXPECT_EQ(figure.id, 1u);
    EXPECT_EQ(figure.name, "figure");
    EXPECT_EQ(figure.timeline, (TimelineSegment{Samples{0}, Samples{384000}}));
    const EventSequence& seq = figure.events()->sequence();
    EXPECT_TRUE(seq.looping());
    EXPECT_EQ(seq.source(), (EventSegment{Ticks{0}, Ticks{3840}, 960}));  // one bar under a four-bar clip
    ASSERT_EQ(seq.notes().size(), 4u);
    EXPECT_EQ(seq.notes()[2].pitch, (Pitch{67, -50}));
    // One and a half quarters into the bar, at 960 ticks a quarter.
    EXPECT_EQ(seq.notes()[3].start, Ticks{1440});
    EXPECT_EQ(seq.notes()[0].velocity, Level{49538});
    ASSERT_EQ(seq.lanes().size(), 2u);
    // The first lane belongs to the single note with id 2, while the second drives controller 74
    // and names no note.
    EXPECT_EQ(seq.lanes()[0].target(), ControlTarget::for_note(NoteId{2}));
    EXPECT_EQ(seq.lanes()[1].target(), ControlTarget::for_cc(74));
    EXPECT_EQ(seq.lanes()[1].points()[1].value, Level{51602});
    EXPECT_TRUE(s.clip_layout_is_valid());
}

TEST(SampleSessions, ChainSample) {
    const Session s = Session::chain_sample(1, "Chain");
    // The gap between the ids is taken up by the devices: VOX got 1, the three racks 2 to 4, and
    // the RACK track came last with 5.
    EXPECT_EQ(s.track_order, (std::vector<TrackId>{1, 5}));
    EXPECT_EQ(s.tracks.at(1).name, "VOX");
    EXPECT_EQ(s.tracks.at(1).color_ix, 0u);
    EXPECT_TRUE(s.tracks.at(1).chain.spine.empty());
    const Track& rack = s.tracks.at(5);
    EXPECT_EQ(rack.name, "RACK");
    EXPECT_EQ(rack.color_ix, 1u);
    EXPECT_EQ(s.next_id, 5u);
    // Names are counted per template, so both stand at 1, while colours run on across templates:
    // VOX has colour 0 and RACK colour 1.
    EXPECT_EQ(s.name_seq, (std::map<TrackTemplate, std::uint64_t>{{TrackTemplate::Audio, 1},
                                                                  {TrackTemplate::Instrument, 1}}));
    EXPECT_EQ(s.length, Samples{1536000});

    const auto& spine = rack.chain.spine;
    ASSERT_EQ(spine.size(), 2u);
    EXPECT_EQ(spine[0].name, "instrument rack");
    EXPECT_EQ(spine[0].id, 2u);
    EXPECT_FALSE(spine[0].bypassed);
    EXPECT_EQ(spine[1].name, "audio rack");
    EXPECT_EQ(spine[1].id, 3u);
    // A bypassed device keeps its place and its contents, so the slots inside it are still there
    // to be checked.
    EXPECT_TRUE(spine[1].bypassed);
    // The edge leaves device 2, the instrument rack, at port 1, which is its second output when
    // ports count from zero.
    EXPECT_EQ(rack.chain.edges, (std::vector<devices::Edge>{{2, 1, false, "VOX"}}));
    const auto& slots = spine[1].container()->slots;
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].name, "bright");
    ASSERT_EQ(slots[0].chain.spine.size(), 1u);
    EXPECT_EQ(slots[0].chain.spine[0].name, "audio rack");
    // The nested rack is numbered after both racks of the outer spine.
    EXPECT_EQ(slots[0].chain.spine[0].id, 4u);
    EXPECT_FALSE(slots[0].chain.spine[0].bypassed);
    EXPECT_EQ(slots[1].name, "dark");
    EXPECT_TRUE(slots[1].chain.spine.empty());
    for (const auto& slot : slots) {
        EXPECT_FALSE(slot.key);
        EXPECT_FALSE(slot.vel);
        EXPECT_FALSE(slot.sel);
        EXPECT_EQ(slot.fade, devices::ZoneFade{});
    }
}

TEST(SampleBench, TemplatesAndUnknownDevices) {
    samples::Bench bench;
    // The unknown name is skipped without an error, so three names give two devices.
    const auto chain = bench.chain({"synth", "no such device", "quantize"});
    ASSERT_EQ(chain.spine.size(), 2u);
    EXPECT_EQ(chain.spine[1].id, 2u);  // an unknown name uses up no id
    bench.track(TrackTemplate::Video, "PIC", {}, {});
    bench.track(TrackTemplate::Aux, "FX", {}, {});
    bench.track(TrackTemplate::Midi, "NOTES", {}, {});
    // finish consumes the bench, hence the move; the bench isn't used again after this.
    const Session s = std::move(bench).finish(1, "Bench", Samples{10});
    struct Case {
        TrackId id;
        devices::Domain domain;
        TrackRole role;
        bool declared;
    };
    // Track ids go on from 3 because the two devices used 1 and 2 of the same counter. The picture
    // track has no multichannel record, while the events lane has one.
    for (const Case& c : {Case{3, devices::Domain::Picture, TrackRole::Lane, false},
                          Case{4, devices::Domain::Audio, TrackRole::Bus, true},
                          Case{5, devices::Domain::Events, TrackRole::Lane, true}}) {
        EXPECT_EQ(s.tracks.at(c.id).input_domain, c.domain) << c.id;
        EXPECT_EQ(s.tracks.at(c.id).role, c.role) << c.id;
        EXPECT_EQ(s.multichannel.tracks.contains(c.id), c.declared) << c.id;
    }
    EXPECT_EQ(s.multichannel.project_output.name, "Main Output");
    // All three tracks took a colour, including the picture track that has no multichannel record.
    EXPECT_EQ(s.color_seq, 3u);
}

TEST(SampleCatalog, EntriesInOrder) {
    // The entries are read by position, so their order in the catalogue is part of what is
    // checked.
    const auto& all = samples::SampleCatalog::all();
    EXPECT_EQ(all[0].id, "events");
    EXPECT_EQ(all[0].name, "Events");
    EXPECT_EQ(all[0].blurb, "one clip, and everything the event model can say that MIDI cannot");
    EXPECT_EQ(all[0].highlights,
              (std::array<std::string_view, 3>{"a pitch carrying cents", "expression anchored to one note",
                                               "a played window shorter than its clip"}));
    EXPECT_EQ(all[1].id, "chain");
    EXPECT_EQ(all[1].blurb, "a chain that is not a list, which is the point of chains");
    EXPECT_EQ(all[1].highlights, (std::array<std::string_view, 3>{"a rack's second output on a side port",
                                                                  "a rack with chains inside it",
                                                                  "a box switched off in place"}));
    ASSERT_TRUE(samples::SampleCatalog::find("chain"));
    EXPECT_EQ(samples::SampleCatalog::find("chain")->directory_name(), "Chain");
    // The lookup goes by id and minds the case; "Chain" is the directory name of the entry, not
    // its id.
    EXPECT_FALSE(samples::SampleCatalog::find("Chain"));
    // The caller supplies the session id, and the name comes from the entry.
    const Session built = samples::SampleCatalog::find("events")->build(42);
    EXPECT_EQ(built.name, "Events");
    EXPECT_EQ(built.id, 42u);
}

TEST(SampleSessions, RelocationKeepsAssetsOnBlankAnswersButNotMedia) {
    Session s = Session::events_sample(1, "Events");
    AssetRecord record;
    record.locator = "/old/a.wav";
    s.assets.emplace(1, record);
    record.locator = "/old/b.wav";
    s.assets.emplace(2, record);
    ImportedMedia media;
    media.asset = 1;
    // The media entry holds its own copy of the location beside the asset it refers to, so
    // relocation has to treat the two separately.
    media.profile.locator = "/old/a.wav";
    s.media.push_back(media);

    // The callback gets the stored location and answers with a new one, or with nullopt to leave
    // it alone. The blank answer for a.wav is the case that splits the two: the asset ignores it
    // and the media profile takes it.
    s.relocate_assets([](const std::string& old) -> std::optional<std::string> {
        if (old == "/old/b.wav") return std::nullopt;
        return "   ";
    });
    EXPECT_EQ(s.assets.at(1).locator, "/old/a.wav");
    EXPECT_EQ(s.assets.at(2).locator, "/old/b.wav");
    EXPECT_EQ(s.media[0].profile.locator, "   ");

    s.relocate_assets([](const std::string& old) -> std::optional<std::string> { return " /new" + old; });
    EXPECT_EQ(s.assets.at(1).locator, " /new/old/a.wav");  // stored as given, untrimmed
    // The first pass left three spaces here, and the second pass handed them to the callback, so
    // they end up behind " /new". The blank text was not skipped as input.
    EXPECT_EQ(s.media[0].profile.locator, " /new   ");
}

}  // namespace
}  // namespace velmora
