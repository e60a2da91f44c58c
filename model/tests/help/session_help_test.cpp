/*
 * Checks the help text that SessionHelp::article produces for a HelpSubject against a Session:
 * title, summary, moves and state line. The tests build on one fixture session whose track, clip,
 * device, media and scene numbers reappear as literals in the expected strings, so a change to the
 * fixture ripples through the tables below. Some tests read the fixture as it stands; others edit
 * a copy and read the state line again. Two helpers carry the comparisons: expect_article for a
 * whole article and state_of for the state line alone. Further cases cover subjects whose entity
 * is missing and kinds that have no state line.
 */
#include "model/help/session_help.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::help {
namespace session_help_test {
namespace {

using Kind = HelpSubject::Kind;
using testing::SessionBuilder;

// Builds a plug-in id that is zero except for its last byte, so two different values of n give two
// different ids. The fixture scans vst3(1), which leaves vst3(2) free to stand for a plug-in that
// is not there.
plugins::PluginId vst3(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return plugins::PluginId::vst3(bytes);
}

// The vendor, version and kind come back in the library row's state line: "Acme · 1.2 · VST3 ·
// events → audio · vst3". The name does not appear in that line.
plugins::ScannedPlugin soft_synth() {
    plugins::ScannedPlugin p;
    p.name = "Soft Synth";
    p.vendor = "Acme";
    p.version = "1.2";
    p.kind = plugins::PluginKind::Instrument;
    p.id = vst3(1);
    return p;
}

// A stereo PCM file of two seconds at 44.1 kHz.
ImportedMedia take_file() {
    ImportedMedia m;
    // The asset number is the key that LibraryItem::media(12) looks up; 13 is used later as a
    // number with no file behind it.
    m.asset = 12;
    m.profile.name = "take.wav";
    import::AudioStream a;
    a.codec = "PCM";
    a.layout = routing::ChannelLayout::stereo();
    // Deliberately different from the fixture's 48000, so the file's state line ends in "not this
    // session's rate". A later case sets the session to 44100 and that ending disappears.
    a.sample_rate = 44100;
    // 88200 frames / 44100 per second = 2 seconds, shown as "0:02.0".
    a.frames = 88200;
    m.profile.audio.push_back(std::move(a));
    return m;
}

// Makes a reference to a track's volume parameter without looking at a session, so it can also
// name a track that does not exist, as volume_of(99) does in the removed-article test.
editor::BindingRef volume_of(TrackId track) {
    return editor::BindingRef::for_param(automation::ParamRef::track_volume(track));
}

// DRUMS (a folder holding KICK), KEYS (an armed instrument lane with a synth,
// an arranged clip and two launcher clips), VOX (a switched-off pre-fader send
// to FX), PADS (events into an arpeggiator and no instrument), FX (an aux with
// nothing below it) and MASTER; two scenes, five ledger entries, one file and
// one scanned plug-in. 48 kHz, 120 BPM in 4/4, 30 fps.
Session fixture() {
    // The first number of each bus, lane and master call is the track id the tests use. At 48 kHz
    // and 120 BPM a beat is 24000 samples and a 4/4 bar 96000, so clip 40 starts at 96000 / 48000
    // = 2.0 s, runs 48000 samples or 1.0 s, and ends at 3.0 s. Device 30 is the synth on KEYS and
    // device 31 the arpeggiator on PADS.
    Session s =
        SessionBuilder(Session::blank(1, "Help"))
            .bus(1, "DRUMS")
            .lane(2, "KICK")
            .output(2, 1)
            .lane(3, "KEYS", devices::Domain::Events)
            .catalog_device(3, 4, 30)
            .lane(4, "VOX")
            .lane(5, "PADS", devices::Domain::Events)
            .catalog_device(5, 0, 31)
            .bus(6, "FX")
            .master(9)
            .send(4, 6, -6.0f)
            .scene("Verse", 0)
            .scene("Chorus", 768000)
            .clip(3, testing::event_clip(40, 96000, 48000,
                                         {test::note(1, 0, 480), test::note(2, 480, 480, 64, 90)}))
            .clip(5, testing::event_clip(50, 0, 96000, {test::note(1, 0, 480)}))
            .slot(3, 0, testing::event_clip(41, 0, 288000))
            .slot(3, 1, testing::event_clip(42, 0, 96000))
            .edit(1, [](Track& t) { t.volume_db = -1.5f; })
            .edit(2,
                  [](Track& t) {
                      // Adds to the -1.5 dB of DRUMS, the folder KICK feeds: -3.0 + -1.5 gives the
                      // -4.5 dB at which KICK's output line says it arrives at the master.
                      t.volume_db = -3.0f;
                      // Two points at the ends of the 16-bit range, 0 and 65535. The volume lane
                      // reads them back as -60.0 dB and +12.0 dB.
                      t.bindings.push_back(automation::Binding{
                          automation::ControlSource{
                              automation::Curve({test::bp(1, 0, 0), test::bp(2, 48000, 65535)})},
                          automation::ParamRef::track_volume(2)});
                  })
            .edit(3, [](Track& t) { t.armed = true; })
            .edit(4,
                  [](Track& t) {
                      // A volume lane with nothing written on it.
                      t.bindings.push_back(automation::Binding{automation::ControlSource{automation::Curve{}},
                                                               automation::ParamRef::track_volume(4)});
                      // back() needs a send to exist, so this edit has to come after the send(4,
                      // 6, -6.0f) call in the chain. On an empty list it would be undefined
                      // behaviour.
                      t.sends.back().tap = routing::SendTap::Pre;
                      // Adds ", off" to the send's state line. The level and tap are still
                      // reported, since a send that is switched off keeps its settings.
                      t.sends.back().enabled = false;
                  })
            .build();
    // Five entries one second apart, at samples 0 to 192000. The ledger articles report their
    // number as "5 entries".
    for (std::uint64_t i = 0; i < 5; ++i) s.insert_ledger(i * 48000, LedgerKind::Revision, "edit");
    s.media.push_back(take_file());
    // One scanned plug-in, looked up by its id. It is not part of the "7 devices" in the library's
    // state line, which matches the catalog positions 0 to 6.
    s.plugins.plugins.push_back(soft_synth());
    return s;
}

// The wanted content of one article. The tests fill it with braces, so the order of the fields is
// part of how it is used.
struct Expected {
    std::string title;
    std::string summary;
    // Pairs of gesture and effect, compared in order; an empty list means the article must offer
    // no moves.
    std::vector<std::pair<std::string, std::string>> moves;
    // nullopt means the article must have no state line at all, which is different from a state
    // line with empty text.
    std::optional<std::string> state;
};

// Compares the four parts with EXPECT rather than ASSERT, so one wrong part does not hide the
// others. The title is added to the later messages because many articles pass through here in a
// single test.
void expect_article(const ui_kit::Article& a, const Expected& e) {
    EXPECT_EQ(a.legend().view(), e.title);
    EXPECT_EQ(a.body().view(), e.summary) << e.title;
    std::vector<std::pair<std::string, std::string>> moves;
    // Copies the moves into plain string pairs so that the vectors can be compared, and printed on
    // failure, as a whole.
    for (const ui_kit::Move& m : a.moves()) moves.emplace_back(m.gesture.str(), m.effect.str());
    EXPECT_EQ(moves, e.moves) << e.title;
    std::optional<std::string> state;
    if (a.state_line()) state = a.state_line()->str();
    EXPECT_EQ(state, e.state) << e.title;
}

// Builds a fresh SessionHelp for each call, so an answer depends on nothing but the subject and
// the session passed in. It returns nullopt when the article has no state line, and otherwise a
// string that outlives the local article.
std::optional<std::string> state_of(const HelpSubject& subject, const Session& s) {
    const ui_kit::Article a = SessionHelp{}.article(subject, s);
    if (!a.state_line()) return std::nullopt;
    return a.state_line()->str();
}

// Each wording here is matched exactly, punctuation included, so editing any of this help text
// means editing the matching strings too.
TEST(SessionHelpArticles, TheArticlesGivenInFull) {
    const Session s = fixture();
    const SessionHelp help;
    expect_article(help.article(HelpSubject::of(Kind::Play), s),
                   {"play",
                    "starts and stops playback.",
                    {{"space", "same"}},
                    "nothing is heard — there is no audio engine yet."});
    expect_article(help.article(HelpSubject::of(Kind::HelpMode), s),
                   {"help mode",
                    "while help mode is on, clicking a control explains it instead of pressing it.",
                    {{"cmd-/", "turn it on and off"}, {"f1", "same"}, {"escape", "close this, then leave"}},
                    "this key still works normally while the mode is on."});
    expect_article(help.article(HelpSubject::of_track(Kind::Mute, 2), s),
                   {"mute", "silences this track.", {{"m", "mute the selected tracks"}}, "not muted."});
    expect_article(help.article(HelpSubject::of_track(Kind::Solo, 2), s),
                   {"solo",
                    "plays this track and silences the rest.",
                    {{"s", "solo the selected tracks"}},
                    "nothing is soloed."});
    expect_article(
        help.article(HelpSubject::clip_edge(3, 40, true), s),
        {"clip end",
         "drag this to trim the clip. nothing is deleted — the material outside the clip stays there, "
         "and dragging back out reveals it again.",
         {{"drag", "trim this end"}, {"cmd while dragging", "escape the grid"}},
         "end at 3.0 s."});
    expect_article(help.article(HelpSubject::of_track(Kind::Output, 2), s),
                   {"output",
                    "where this track goes. click to pick the master or an aux.",
                    {},
                    "to DRUMS, arriving at the master at \u22124.5 dB"});
    expect_article(help.article(HelpSubject::send(4, 0), s),
                   {"send",
                    "a parallel copy into an aux. scroll to set its level, click to switch it off.",
                    {{"right-click", "swap the pre-fader and post-fader tap"}},
                    "\u22126.0 dB to FX, pre-fader, off — stored, but this build does not sound it."});
    // Position 4 in the device catalog is the synth, the same entry the fixture puts on KEYS as
    // device 30.
    expect_article(
        help.article(HelpSubject::library_row(LibraryItem::device(4)), s),
        {"device",
         "a device you can add to a track. drag it onto a chain slot, or onto a track header to put it "
         "at the end of that track's chain.",
         {{"drag", "add it"}, {"cmd-d", "the chain"}},
         "synth · events → audio"});
    expect_article(
        help.article(HelpSubject::library_row(LibraryItem::media(12)), s),
        {"file",
         "a file this session has been given. drag it onto a lane to lay it down where you drop it, or "
         "into a clip slot to hold it as a loop.",
         {{"drag", "lay it down"}},
         "stereo · 44.1 kHz · PCM · 0:02.0 · not this session's rate"});
    expect_article(
        help.article(HelpSubject::library_row(LibraryItem::plugin(vst3(1))), s),
        {"plugin",
         "a vst3 plugin installed on this machine. drag it onto a chain slot, or onto a track header to "
         "put it at the end of that track's chain.",
         {{"drag", "add it"}},
         "Acme · 1.2 · VST3 · events → audio · vst3"});
    expect_article(help.article(HelpSubject::of(Kind::Ledger), s),
                   {"ledger",
                    "every change to the session, in timecode order.",
                    {{"cmd-z", "undo the last one"}, {"cmd-l", "collapse to the strip"}},
                    "5 entries"});
    expect_article(help.article(HelpSubject::of(Kind::LedgerStrip), s),
                   {"ledger",
                    "the history of the session, collapsed. click to open it.",
                    {{"cmd-l", "open and close"}},
                    "5 entries"});
    expect_article(
        help.article(HelpSubject::of(Kind::LedgerFilter), s),
        {"filter", "shows one kind of entry at a time. click all to see everything again.", {}, "5 entries"});
    expect_article(
        help.article(HelpSubject::of(Kind::Library), s),
        {"library",
         "everything a session can be given: the product's own devices, and the files you bring in. "
         "drag a row onto a track.",
         {{"+", "bring files in"}, {"cmd-b", "open and close it"}, {"cmd-i", "same as +"}},
         "7 devices · 1 file"});
}

// Pairs each state line with a small edit that should change it, and so covers the singular,
// plural and empty wordings as well as the choice between competing lines.
TEST(SessionHelpArticles, StateLinesOfTheArticlesGivenInFullFollowTheSession) {
    const Session base = fixture();
    struct Case {
        const char* name;
        HelpSubject subject;
        // A plain function pointer, so the lambdas in the table must not capture anything; each
        // one works on the session it is handed.
        void (*edit)(Session&);
        const char* expected;
    };
    const auto none = [](Session&) {};
    const Case cases[] = {
        {"muted", HelpSubject::of_track(Kind::Mute, 2), [](Session& s) { s.track_mut(2)->muted = true; },
         "muted."},
        {"soloed", HelpSubject::of_track(Kind::Solo, 2), [](Session& s) { s.track_mut(2)->solo = true; },
         "soloed."},
        {"two others soloed", HelpSubject::of_track(Kind::Solo, 2),
         [](Session& s) {
             // Soloing KEYS and VOX but not KICK makes KICK's line count the others. With KICK
             // itself soloed the line is just "soloed.", as the row above expects.
             s.track_mut(3)->solo = true;
             s.track_mut(4)->solo = true;
         },
         "2 tracks soloed, so this one is silent."},
        {"one other soloed", HelpSubject::of_track(Kind::Solo, 2),
         [](Session& s) { s.track_mut(1)->solo = true; }, "1 track soloed, so this one is silent."},
        {"clip start", HelpSubject::clip_edge(3, 40, false), none, "start at 2.0 s."},
        {"clip end at the last sample", HelpSubject::clip_edge(3, 40, true),
         [](Session& s) {
             // The largest end a 64-bit sample position can hold: UINT64_MAX / 48000 is about
             // 384307168202282.3 seconds. The time must come out without the arithmetic wrapping
             // round. front() is clip 40, the one arranged clip on KEYS.
             s.track_mut(3)->clips.front().timeline = {Samples{96000}, Samples{UINT64_MAX}};
         },
         "end at 384307168202282.3 s."},
        {"straight to the master", HelpSubject::of_track(Kind::Output, 4), none, "to the master, at +0.0 dB"},
        {"through a muted folder", HelpSubject::of_track(Kind::Output, 2),
         [](Session& s) { s.track_mut(1)->muted = true; },
         "to DRUMS, which is muted — this track is silent."},
        {"muted itself, through a muted folder", HelpSubject::of_track(Kind::Output, 2),
         [](Session& s) {
             // With both tracks muted, the line goes back to the usual level. The warning about
             // the folder appears when the folder is what silences the track, not when the track
             // is muted itself.
             s.track_mut(1)->muted = true;
             s.track_mut(2)->muted = true;
         },
         "to DRUMS, arriving at the master at \u22124.5 dB"},
        {"post-fader send, on", HelpSubject::send(4, 0),
         [](Session& s) {
             // Replaces the whole send: to FX, at +3.5 dB, post-fader and on. The fixture's -6.0
             // dB, pre-fader and off are all gone, so the line loses its ", off".
             s.track_mut(4)->sends[0] = routing::TrackSend{6, 3.5f, routing::SendTap::Post, true};
         },
         "+3.5 dB to FX, post-fader — stored, but this build does not sound it."},
        {"file at the session's rate", HelpSubject::library_row(LibraryItem::media(12)),
         [](Session& s) { s.sample_rate = 44100; }, "stereo · 44.1 kHz · PCM · 0:02.0"},
        {"no ledger entries", HelpSubject::of(Kind::Ledger), [](Session& s) { s.ledger.clear(); },
         "no entries"},
        {"one ledger entry", HelpSubject::of(Kind::LedgerStrip), [](Session& s) { s.ledger.resize(1); },
         "1 entry"},
        {"no files", HelpSubject::of(Kind::SearchLibrary), [](Session& s) { s.media.clear(); },
         "7 devices · no files"},
    };
    for (const Case& c : cases) {
        // A new copy for each case keeps one edit, such as clearing the ledger, from reaching the
        // next case.
        Session s = base;
        c.edit(s);
        EXPECT_EQ(state_of(c.subject, s), std::optional<std::string>(c.expected)) << c.name;
    }
}

// Reads the unedited fixture, so the expected strings can be checked directly against what it
// builds.
TEST(SessionHelpArticles, StateLinesOfEveryOtherSubject) {
    const Session s = fixture();
    // KICK's volume lane, which holds the two written points. The same parameter on track 4 is
    // bound to an empty curve and covers the wording for a lane with nothing written.
    const auto volume = HelpSubject::of_binding(Kind::AutomationLane, volume_of(2));
    struct Case {
        HelpSubject subject;
        const char* expected;
    };
    // Some values worked out: a bar is 4 beats of 0.5 s, or 2.0 seconds; seven tracks include the
    // folder, the aux and the master; the two tracks that could take a MIDI part are KEYS and
    // PADS, the event lanes. Text is compared exactly, so the automation ranges need the ASCII
    // hyphen in "-60.0 dB" while the mixer level needs U+2212. Slot 5 on KICK lies beyond the two
    // scenes, yet it still gets a line, with a dash where the scene name would be.
    const Case cases[] = {
        {HelpSubject::of(Kind::Record), "recording lands on KEYS."},
        {HelpSubject::of(Kind::Counter), "48 kHz · 24-bit · 30 fps · 120 bpm 4/4"},
        {HelpSubject::of(Kind::OutputScope), "48 khz output."},
        {HelpSubject::of(Kind::LaunchQuantum), "a fired cell waits for the next line and counts down to it."},
        {HelpSubject::of(Kind::AddTrack), "7 tracks"},
        {HelpSubject::of(Kind::NewTrackDrop), "7 tracks · a file dropped on a lane joins that lane instead."},
        {HelpSubject::of(Kind::WhosHere), "these three are stand-ins — nothing is shared yet."},
        {HelpSubject::of(Kind::Share), "the invite options are stand-ins — nothing is shared yet."},
        {HelpSubject::of(Kind::StatusBar), "buf, rtl, cpu and disk stay dashed until there's an engine."},
        {HelpSubject::of(Kind::Ruler), "180 seconds end to end."},
        {HelpSubject::of(Kind::RollRuler), "180 seconds end to end."},
        {HelpSubject::of(Kind::Grid), "one bar is 2.0 seconds at 120 bpm in 4/4."},
        {HelpSubject::of(Kind::CounterFormat), "this session runs at 30 fps from 00:00:00:00."},
        {HelpSubject::of(Kind::Scenes), "2 scenes"},
        {HelpSubject::of(Kind::AddScene), "2 scenes"},
        {HelpSubject::of_track(Kind::TrackHeader, 1), "a folder, holding 1 track."},
        {HelpSubject::of_track(Kind::TrackHeader, 5), "events · events out · no instrument"},
        {HelpSubject::of_track(Kind::TrackHeader, 3), "this one is instrument."},
        {HelpSubject::of_track(Kind::Folder, 1), "1 track inside."},
        {HelpSubject::of_track(Kind::Folder, 6), "no tracks inside."},
        {HelpSubject::of_track(Kind::Instrument, 3), "synth · 4 instruments to choose from."},
        {HelpSubject::of_track(Kind::Instrument, 5),
         "none yet, so these notes make no sound · 4 instruments to choose from."},
        {HelpSubject::of_track(Kind::Arm, 3), "armed."},
        {HelpSubject::of_track(Kind::Arm, 2), "not armed."},
        {HelpSubject::of_track(Kind::Arm, 6), "aux tracks have no input, so this one can't be armed."},
        {HelpSubject::of_track(Kind::Arm, 9), "master tracks have no input, so this one can't be armed."},
        {HelpSubject::of_clip(Kind::Clip, 3, 40), "clip 40 · starts at 2.0 s, runs 1.0 s"},
        {HelpSubject::of_track(Kind::Lane, 1), "shows what is in the 1 trk inside — nothing to edit here."},
        {HelpSubject::of_track(Kind::Lane, 6), "aux tracks don't hold clips."},
        {HelpSubject::of_track(Kind::Lane, 2), "takes audio clips."},
        {HelpSubject::of_track(Kind::Lane, 3), "takes events clips."},
        {volume, "2 points, -60.0 dB to +12.0 dB."},
        {HelpSubject::of_binding(Kind::Binding, volume_of(2)), "2 points, -60.0 dB to +12.0 dB."},
        {HelpSubject::of_binding(Kind::AutomationLane, volume_of(4)), "nothing written; holding +0.0 dB."},
        {HelpSubject::of_binding(Kind::Binding, volume_of(4)), "no points, +0.0 dB."},
        {HelpSubject::of_binding(Kind::AutomationToggle, volume_of(2)), "2 points written."},
        {HelpSubject::of_binding(Kind::AutomationToggle, volume_of(4)), "nothing written yet."},
        {HelpSubject::of_binding(Kind::CurveScale, volume_of(2)), "2 points on this lane."},
        {HelpSubject::of_track(Kind::ChannelStrip, 3), "KEYS · synth"},
        {HelpSubject::of_track(Kind::Inserts, 3), "1 device"},
        {HelpSubject::of_track(Kind::Inserts, 2), "no devices"},
        {HelpSubject::of_track(Kind::AddDevice, 5), "1 device"},
        {HelpSubject::of_track(Kind::Pan, 2), "centred."},
        {HelpSubject::of_track(Kind::Level, 2), "\u22123.0 dB"},
        {HelpSubject::of(Kind::Master), "+0.0 dB"},
        {HelpSubject::of_track(Kind::AutomationMode, 2), "read; touch is next."},
        {HelpSubject::of_track(Kind::Input, 3), "armed · recording from Default input · 1"},
        {HelpSubject::of_track(Kind::Input, 2), "Default input · 1 · arm the track to record"},
        {HelpSubject::of_track(Kind::ChannelFormat, 2), "2 channels."},
        {HelpSubject::of(Kind::ProjectOutput), "2 channels."},
        {HelpSubject::of_track(Kind::SpatialPanner, 2), "2 roles in this layout."},
        {HelpSubject::of_track(Kind::RoutingMatrix, 2), "2 → 2."},
        {HelpSubject::clip_slot(3, 0), "clip 41 · 2 bars · not playing"},
        {HelpSubject::clip_slot(2, 0), "Verse · empty · click to make a clip"},
        {HelpSubject::clip_slot(2, 5), "— · empty · click to make a clip"},
        {HelpSubject::scene(0), "Verse · 1 clip"},
        {HelpSubject::scene(1), "Chorus · 1 clip"},
        {HelpSubject::of_track(Kind::StopTrack, 3), "playing from the arrangement."},
        {HelpSubject::of(Kind::StopAll), "nothing is playing from slots."},
        {HelpSubject::of_device(3, 30), "events → audio"},
        {HelpSubject::of_device(5, 31), "events → events"},
        {HelpSubject::of_clip(Kind::PianoRoll, 3, 40), "2 notes"},
        {HelpSubject::of_clip(Kind::Velocity, 3, 40), "2 authored notes"},
        {HelpSubject::of_clip(Kind::Velocity, 5, 50), "1 authored note"},
        {HelpSubject::of_clip(Kind::PlayedWindow, 3, 40), "plays once"},
        {HelpSubject::of(Kind::ImportMidi), "counted at 120 BPM · 2 tracks could take a part instead."},
        {HelpSubject::of(Kind::AdoptTempo), "the session is counted at 120 BPM."},
        {HelpSubject::of(Kind::AdoptKey), "the session is written in C major."},
        {HelpSubject::of(Kind::ConformReport),
         "it is written into the ledger too, and undo does not take it back."},
        {HelpSubject::of(Kind::ChannelOrder), "nothing has landed yet."},
        {HelpSubject::of(Kind::Shelves), "a device's shelf is read off its ports, so it is always right."},
        {HelpSubject::of(Kind::DeliverySet), "no artifacts"},
        {HelpSubject::of(Kind::PreFlight), "no track in no stems"},
    };
    // The table has no names, so a failure is identified by the subject's title and the number of
    // its kind.
    for (const Case& c : cases)
        EXPECT_EQ(state_of(c.subject, s), std::optional<std::string>(c.expected))
            << HelpSubject(c.subject).legend().view() << " (kind " << static_cast<int>(c.subject.kind) << ")";
}

// A subject holds only ids and positions, so it can outlive what it points at. In that case the
// article keeps the title of its kind, says the thing was removed, and has neither moves nor a
// state line.
TEST(SessionHelpArticles, ASubjectWhoseEntityIsGoneGetsTheRemovedArticle) {
    const Session s = fixture();
    const SessionHelp help;
    // Checks the full article, so a leftover move or state line fails as surely as a wrong
    // summary.
    const auto expect_removed = [&](const HelpSubject& subject, const char* title) {
        expect_article(help.article(subject, s), {title, "this one was removed.", {}, std::nullopt});
    };
    // Every kind with a payload, pointed at a track that is not there.
    for (std::size_t i = 0; i < HelpSubject::kKinds; ++i) {
        // The cast relies on the kinds being numbered from 0 to kKinds - 1 without gaps. Walking
        // them all brings a newly added kind under this check without a change here, as long as
        // its payload is one the switch knows.
        const auto kind = static_cast<Kind>(i);
        HelpSubject subject;
        switch (HelpSubject::payload_of(kind)) {
            case Payload::None:
            case Payload::Item:
            // These three name no track. Library items and scene positions are checked one by one
            // further down.
            case Payload::Position: continue;
            case Payload::Track: subject = HelpSubject::of_track(kind, 99); break;
            case Payload::TrackClip: subject = HelpSubject::of_clip(kind, 99, 40); break;
            case Payload::ClipEdge: subject = HelpSubject::clip_edge(99, 40, true); break;
            case Payload::Binding: subject = HelpSubject::of_binding(kind, volume_of(99)); break;
            case Payload::TrackPosition:
                // Sends and clip slots share this payload, so the kind decides which subject to
                // build. Any kind other than Send is treated as a clip slot.
                subject = kind == Kind::Send ? HelpSubject::send(99, 0) : HelpSubject::clip_slot(99, 0);
                break;
            case Payload::TrackDevice: subject = HelpSubject::of_device(99, 30); break;
        }
        // The title comes from the subject alone, without the session, which is why it is still
        // available when the track is gone. The temporary string lives until the call has
        // finished, so the pointer stays valid during it.
        expect_removed(subject, std::string(subject.legend().view()).c_str());
    }
    // The track is there, the rest is not.
    expect_removed(HelpSubject::of_clip(Kind::Clip, 3, 50), "clip");
    // KEYS exists but has no clip 99. The clip 50 used just above does exist, but on PADS, so a
    // clip must be found on the track the subject names.
    expect_removed(HelpSubject::clip_edge(3, 99, false), "clip start");
    // Device 31 sits on PADS, so asking KEYS for it counts as removed.
    expect_removed(HelpSubject::of_device(3, 31), "device");
    // VOX has a single send, at position 0, so 1 is the first position past the end. KICK, in the
    // next check, has no sends at all.
    expect_removed(HelpSubject::send(4, 1), "send");
    expect_removed(HelpSubject::send(2, 0), "send");
    // The fixture has scenes 0 and 1, so 2 is the first missing one.
    expect_removed(HelpSubject::scene(2), "scene");
    // Track 3 in the parameter exists, but the binding goes through clip 99, which does not. The
    // missing clip alone is enough to make the subject removed.
    expect_removed(HelpSubject::of_binding(Kind::CurveScale, editor::BindingRef::clip_param(
                                                                 99, automation::ParamRef::track_pan(3))),
                   "scale");
    // Library rows keep their kind's title once the item is gone.
    expect_removed(HelpSubject::library_row(LibraryItem::plugin(vst3(2))), "plugin");
    expect_removed(HelpSubject::library_row(LibraryItem::media(13)), "file");
    // The catalog has 7 devices at positions 0 to 6, so 7 is one past the last.
    expect_removed(HelpSubject::library_row(LibraryItem::device(7)), "device");

    // Uses a copy because s is const. The row's id is the one that resolved before, which shows
    // that the article depends on the session's current plug-in list.
    Session without = s;
    without.plugins.plugins.clear();
    expect_article(help.article(HelpSubject::library_row(LibraryItem::plugin(vst3(1))), without),
                   {"plugin", "this one was removed.", {}, std::nullopt});
}

// Two moves are expected for both devices tested. The row and picker moves appear for the synth,
// which has parameters, and not for the rack.
TEST(SessionHelpArticles, DeviceMovesFollowItsParameterRows) {
    Session s = fixture();
    const SessionHelp help;
    // Captures the session by reference, so it sees the rack that is added to s between the two
    // checks.
    const auto moves_of = [&](DeviceId device, TrackId track) {
        std::vector<std::string> out;
        // Kept in a local so the article lives through the whole loop. Before C++23, a temporary
        // inside the range expression could be destroyed before the first pass.
        const ui_kit::Article article = help.article(HelpSubject::of_device(track, device), s);
        for (const auto& m : article.moves()) out.push_back(m.gesture.str() + " → " + m.effect.str());
        return out;
    };
    using Moves = std::vector<std::string>;
    // The synth's rows hold values, and its oscillator offers positions.
    EXPECT_EQ(moves_of(30, 3),
              (Moves{"drag → move it in the chain", "right-click → more for this device",
                     "drag a row → set that control", "click a picker → choose its position"}));
    // An audio rack has no parameters of its own.
    s = SessionBuilder(std::move(s)).catalog_device(2, 5, 32).build();
    // Device 32 was just added to KICK from catalog position 5, the audio rack.
    EXPECT_EQ(moves_of(32, 2), (Moves{"drag → move it in the chain", "right-click → more for this device"}));
    // A bypassed device says so.
    s.track_mut(3)->chain.spine.front().bypassed = true;
    // The bypass was set on the first device in KEYS's chain, which is device 30, the synth. The
    // note is added after the usual description of its ports.
    EXPECT_EQ(state_of(HelpSubject::of_device(3, 30), s),
              std::optional<std::string>("events → audio · bypassed"));
}

// Takes one session through playing, queued and stopped, so every step builds on the edits before
// it and the order of the checks matters.
TEST(SessionHelpArticles, LauncherStatesReadTheSlots) {
    Session s = fixture();
    // A reference into the session's tracks. It stays usable because nothing below adds, removes
    // or rebuilds tracks.
    Track& keys = *s.track_mut(3);
    // Switching the source to the slots and naming slot 0 as the playing one changes four lines at
    // once: the slot, the track's stop button, the stop-all button and the lane.
    keys.source = track::PlaybackSource::Session;
    keys.playing_slot = 0;
    EXPECT_EQ(state_of(HelpSubject::clip_slot(3, 0), s),
              std::optional<std::string>("clip 41 · 2 bars · playing"));
    EXPECT_EQ(state_of(HelpSubject::of_track(Kind::StopTrack, 3), s),
              std::optional<std::string>("playing from the slots."));
    EXPECT_EQ(state_of(HelpSubject::of(Kind::StopAll), s),
              std::optional<std::string>("1 track playing from slots."));
    EXPECT_EQ(state_of(HelpSubject::of_track(Kind::Lane, 3), s),
              std::optional<std::string>("playing from its slots — this timeline is silent."));
    // Queues slot 1 for sample 96000, one bar in. Both ends of the change must show: slot 0 says
    // it is stopping and slot 1 says it is waiting.
    keys.pending_launch = PendingLaunch{1, Samples{96000}};
    EXPECT_EQ(state_of(HelpSubject::clip_slot(3, 0), s),
              std::optional<std::string>("clip 41 · playing · stopping on the grid"));
    EXPECT_EQ(state_of(HelpSubject::clip_slot(3, 1), s),
              std::optional<std::string>("clip 42 · waiting for the launch grid"));
    keys.source = track::PlaybackSource::Arrangement;
    keys.pending_launch.reset();
    // KEYS held the one clip in the second scene, so emptying its slot turns "Chorus · 1 clip"
    // into "Chorus · empty".
    keys.slots[1].reset();
    EXPECT_EQ(state_of(HelpSubject::scene(1), s), std::optional<std::string>("Chorus · empty"));
    s.scenes.clear();
    EXPECT_EQ(state_of(HelpSubject::of(Kind::Scenes), s), std::optional<std::string>("no scenes yet."));
    // With no scenes left, the two subjects word it differently: the scenes area says "no scenes
    // yet." and the add button gives the bare count.
    EXPECT_EQ(state_of(HelpSubject::of(Kind::AddScene), s), std::optional<std::string>("no scenes"));
}

// Covers mixer wording that depends on numbers and modes, then the session-wide settings.
TEST(SessionHelpArticles, MixerStatesReadPanModesAndSettings) {
    Session s = fixture();
    struct Case {
        float pan;
        const char* expected;
    };
    // Pan runs from -1 on the left to +1 on the right and is shown as a percentage, so -0.25 reads
    // "25% left." Less than one percent either way counts as centred, although 0.9 would round to
    // 1.
    for (const Case& c : std::initializer_list<Case>{{0.009f, "centred."},
                                                     {-0.009f, "centred."},
                                                     {-0.25f, "25% left."},
                                                     {1.0f, "100% right."},
                                                     {0.5f, "50% right."}}) {
        s.track_mut(2)->pan = c.pan;
        EXPECT_EQ(state_of(HelpSubject::of_track(Kind::Pan, 2), s), std::optional<std::string>(c.expected))
            << c.pan;
    }
    // Each line names the current mode and the next one. The modes form a ring, off, read, touch,
    // latch, write, so write leads back to off.
    const std::vector<std::pair<AutomationMode, const char*>> modes = {
        {AutomationMode::Off, "off; read is next."},      {AutomationMode::Read, "read; touch is next."},
        {AutomationMode::Touch, "touch; latch is next."}, {AutomationMode::Latch, "latch; write is next."},
        {AutomationMode::Write, "write; off is next."},
    };
    for (const auto& [mode, expected] : modes) {
        s.track_mut(2)->automation = mode;
        EXPECT_EQ(state_of(HelpSubject::of_track(Kind::AutomationMode, 2), s),
                  std::optional<std::string>(expected));
    }
    // The rate is shown to one decimal in the counter, "44.1 kHz", but as whole kilohertz for the
    // output scope, "44 khz".
    s.sample_rate = 44100;
    s.frame_rate = 29.97;
    s.tempo = Tempo::from(133.5);
    s.meter = Meter{7, 8};
    // One hour in samples at the 44100 rate set above, which gives the start time 01:00:00:00. The
    // two must change together, since the same sample count at another rate is another time.
    s.tc_start = Samples{44100 * 3600};
    s.master_db = -6.0f;
    EXPECT_EQ(state_of(HelpSubject::of(Kind::OutputScope), s), std::optional<std::string>("44 khz output."));
    EXPECT_EQ(state_of(HelpSubject::of(Kind::Counter), s),
              std::optional<std::string>("44.1 kHz · 24-bit · 29.97 fps · 133.5 bpm 7/8"));
    EXPECT_EQ(state_of(HelpSubject::of(Kind::CounterFormat), s),
              std::optional<std::string>("this session runs at 29.97 fps from 01:00:00:00."));
    EXPECT_EQ(state_of(HelpSubject::of(Kind::Master), s), std::optional<std::string>("\u22126.0 dB"));
    // Gives VOX four devices, numbered 60 to 63, one more than the three the strip shows, which
    // brings out the longer wording. Each pass moves the session into a builder and assigns the
    // result back, so s is whole again before it is read.
    for (DeviceId d = 60; d < 64; ++d) s = SessionBuilder(std::move(s)).catalog_device(4, 5, d).build();
    EXPECT_EQ(state_of(HelpSubject::of_track(Kind::Inserts, 4), s),
              std::optional<std::string>("4 devices; the first three show here."));
}

// Follows two lines that depend on several tracks or artifacts together: where a take would land,
// and which tracks no stem covers.
TEST(SessionHelpArticles, RecordingAndDeliveryStatesFollowTheSession) {
    Session s = fixture();
    // KEYS is the fixture's one armed track, so disarming it leaves recording with nowhere to go.
    s.track_mut(3)->armed = false;
    EXPECT_EQ(state_of(HelpSubject::of(Kind::Record), s),
              std::optional<std::string>("arm an instrument track to give a take somewhere to land."));
    s.track_mut(5)->armed = true;  // armed, but its notes reach no instrument
    EXPECT_EQ(state_of(HelpSubject::of(Kind::Record), s),
              std::optional<std::string>("arm an instrument track to give a take somewhere to land."));

    delivery::ExportArtifact keys;
    keys.id = 70;
    keys.name = "keys";
    // A group holding track 3, so the keys stem covers KEYS and takes it out of the pre-flight
    // count.
    keys.source = delivery::ArtifactSource{delivery::ArtifactSource::Group, 0, {3}, {}};
    delivery::ExportArtifact mix;
    mix.id = 71;
    mix.name = "mix";
    // The mix keeps its default source and does not count as covering any track: three lanes are
    // still reported as being in no stem. With no artifacts at all, the fixture reports none.
    s.delivery.artifacts = {mix, keys};
    EXPECT_EQ(state_of(HelpSubject::of(Kind::DeliverySet), s), std::optional<std::string>("2 artifacts"));
    // KICK, VOX and PADS are in no stem; the buses and the master never count.
    EXPECT_EQ(state_of(HelpSubject::of(Kind::PreFlight), s),
              std::optional<std::string>("3 track in no stems"));
    s.delivery.artifacts = {keys};
    EXPECT_EQ(state_of(HelpSubject::of(Kind::DeliverySet), s), std::optional<std::string>("1 artifact"));
}

// Guards against a state line turning up on a kind that is meant to have none. Such a line would
// also show in the article as the user sees it.
TEST(SessionHelpArticles, SubjectsWithoutAStateLineHaveNone) {
    const Session s = fixture();
    for (const Kind kind :
         {Kind::ReturnToStart, Kind::LoopRange, Kind::ViewSwitch, Kind::Appearance, Kind::ControlMappings,
          Kind::MidiLearn, Kind::AutomationView, Kind::Blade, Kind::RangeTool, Kind::AutomationManager,
          Kind::Agent, Kind::DeviceChain, Kind::ThisPanel})
        EXPECT_EQ(state_of(HelpSubject::of(kind), s), std::nullopt) << static_cast<int>(kind);
    // Checked apart from the list because this kind needs a track. The track exists here, so the
    // missing line comes from the kind and not from a removed subject.
    EXPECT_EQ(state_of(HelpSubject::of_track(Kind::TrackHeight, 2), s), std::nullopt);
}

}  // namespace
}  // namespace session_help_test
}  // namespace velmora::help
