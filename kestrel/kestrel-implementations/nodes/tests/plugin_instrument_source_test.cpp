// The VST3 and Audio Unit instrument sources through the real executor: note events per block for
// sequences and live notes, channel layouts, control changes, failures, long requests, Audio Unit
// loading, and the node's own interface. The VST3 source plays the test bundle's instruments
// (linked into a home folder of the test's own), which write note-ons as impulses and log the
// calls they receive; the Audio Unit source the in-process test instruments.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/audio_unit_instrument_source/audio_unit_instrument_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/vst3_instrument_source/vst3_instrument_source.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_plugins.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/source_rig.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

namespace pc = plugin_controls;
using testing::fresh_test_subtype;
using testing::register_test_audio_unit;
using testing::test_component;
using testing::TestPluginLog;
using testing::TestPluginSpec;

// The set holds one point at time 0, so the value applies from the start and no test here has a
// control that varies over time.
ControlSet constant(ControlValue value) {
    ControlSet set;
    EXPECT_TRUE(set.set(ControlPoint{std::move(value), 0}));
    return set;
}

// Start and end are frames at 48 kHz with the end exclusive: note(100, 300) lasts 200 frames, so
// its release falls on frame 300. The key velocity of 127 is the top of its range and shows up as
// "v1" in the plug-in's log.
MidiNote note(std::int64_t start, std::int64_t end, std::uint8_t key = 60, std::uint8_t channel = 0) {
    auto made = MidiNote::create(test::at48(static_cast<double>(start)),
                                 test::at48(static_cast<double>(end - start)), key, 127);
    EXPECT_TRUE(made);
    auto on = made->with_channel(channel);
    EXPECT_TRUE(on);
    return *on;
}

// The id is what a later NoteOff or a repeated NoteOn refers to; the key alone does not identify a
// live note. Velocity is 16-bit, so the default 65535 reaches the plug-in as 1 and 32768 as 32768
// / 65535 = 0.5000076.
LiveNoteEvent note_on(std::uint64_t id, std::uint8_t key, std::int16_t cents,
                      std::uint16_t velocity = 65535) {
    return LiveNoteEvent{LiveNoteEvent::NoteOn{id, key, 0, cents, velocity}};
}

// An instrument from the class registry pulled by a test consumer at 48 kHz F32.
struct InstrumentRig {
    std::shared_ptr<INode> node;
    std::shared_ptr<IOutputPin> audio;
    std::unique_ptr<testing::TestConsumer> consumer;
    Uuid root;

    // Each rig owns a new node, so held notes, the loaded plug-in and its error do not carry over
    // from one rig to another. The consumer's required properties fix the layout that the node
    // must render, which ChannelLayouts varies.
    InstrumentRig(const InterfaceId& class_id, std::uint64_t channels = 2,
                  AudioChannelPacking packing = AudioChannelPacking::Planar) {
        node = construct_from<INode>(class_id);
        EXPECT_TRUE(node);
        audio = node->get_output_pins().front();
        // The two nodes keep their controls under different roots, and set_text builds its
        // addresses from this one. Any class id other than the VST3 one is taken to be the Audio
        // Unit source.
        root = class_id == IID_IVst3InstrumentSource ? pc::kVst3Root : pc::kAudioUnitRoot;
        auto made = testing::TestConsumer::connect(
            node, audio,
            {Property::of<PropertyId::AudioSampleRate>(48000),
             Property::of<PropertyId::AudioChannels>(channels),
             Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32),
             Property::of<PropertyId::AudioChannelPacking>(packing)});
        EXPECT_TRUE(made) << (made ? "" : made.error().display());
        if (made) consumer = std::move(*made);
    }

    IControllable& controls() { return *query_interface_from_shared<IControllable>(node); }
    // A failed ASSERT returns from this helper only: the calling test is marked failed but runs
    // on.
    void set_text(const Uuid& control, std::string text) {
        ASSERT_TRUE(
            controls().set_control_set(pc::address(root, control), constant(ControlValue::of_text(text))));
    }
    // The bundle at `path`, class `uid` (the test bundle's instrument unless named).
    void load_vst3(const std::string& path, const char* uid = test::kImpulsesUid) {
        // These are two separate control changes. The uid goes first, so when the new path is set
        // the class named beside it is already the right one.
        set_text(pc::kVst3Uid, uid);
        set_text(pc::kVst3Path, path);
    }
    void load_audio_unit(std::string_view subtype) {
        // The three texts together name one component, and the lookup fails unless the whole
        // triple is registered, as the "gone" case of AudioUnitTwinFailuresAreSilent shows.
        set_text(pc::kAudioUnitType, "aumu");
        set_text(pc::kAudioUnitSubtype, std::string(subtype));
        set_text(pc::kAudioUnitManufacturer, "test");
    }
    // The node's own interface, whichever twin it is.
    template <class F>
    auto with_interface(F&& f) {
        // Both returns are compiled whichever node the rig holds, so the callable must take its
        // argument as auto& and give the same return type for either interface.
        if (auto vst3 = query_interface_from_shared<IVst3InstrumentSource>(node)) return f(*vst3);
        return f(*query_interface_from_shared<IAudioUnitInstrumentSource>(node));
    }
    std::optional<std::string> plugin_error() {
        return with_interface([](auto& i) { return i.query_plugin_error(); });
    }

    // The position is in frames at 48 kHz. A null result means that the pull failed or did not
    // give exactly one buffer, so callers must assert on it before they read samples. Pulls need
    // not be contiguous: a jump in position is how the tests make a seek.
    std::shared_ptr<IHostAudioBuffer> pull(std::int64_t first, std::uint64_t frames) {
        auto produced = consumer->pull(test::at48(static_cast<double>(first)), frames);
        EXPECT_TRUE(produced) << (produced ? "" : produced.error().display());
        if (!produced || produced->size() != 1) return nullptr;
        return test::as_audio((*produced)[0]);
    }
};

// The VST3 bundle logs "note-on" and "note-off" lines and the Audio Unit test instrument logs
// "midi" lines, so one filter serves both. The order of arrival is kept, since the tests compare
// it.
std::vector<std::string> events_of(const std::vector<std::string>& lines) {
    std::vector<std::string> events;
    for (const std::string& line : lines)
        if (line.starts_with("note-") || line.starts_with("midi")) events.push_back(line);
    return events;
}

// The comparison is with exact zero, so even a tiny leftover sample counts as sound. An empty
// block passes as silent.
bool silent(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float x) { return x == 0.0f; });
}

// The impulses of a stereo block from the test bundle's instrument, which writes each note-on's
// velocity on channel 0 and its pitch / 128 on channel 1 at its offset (note-offs write nothing):
// "@{offset} v{velocity} p{pitch}", summed where notes share an offset.
std::vector<std::string> impulses_of(const IHostAudioBuffer& out) {
    // The buffer must have both channels, so only stereo rigs can use this.
    const std::vector<float> left = test::channel_floats(out, 0);
    const std::vector<float> right = test::channel_floats(out, 1);
    // A pitch of 60 is written as 60 / 128 = 0.46875, which a float holds exactly, so multiplying
    // by 128 prints "p60" with no rounding. Keys 60 and 62 struck together give "v2 p122".
    std::vector<std::string> found;
    for (std::size_t t = 0; t < left.size() && t < right.size(); ++t)
        if (left[t] != 0.0f || right[t] != 0.0f)
            found.push_back(fmt::format("@{} v{} p{}", t, left[t], right[t] * 128.0f));
    return found;
}

TEST(PluginInstrumentSource, SequenceBlocksCarryTheirEvents) {
    test::Vst3Home home;
    const std::string path = home.bundle();
    // An empty list of impulses expects a silent block and an empty list of events expects that
    // the plug-in was sent no notes, so both are checked even where nothing should happen.
    struct Pull {
        std::int64_t first;
        std::uint64_t frames;
        std::vector<std::string> impulses;
        std::vector<std::string> events;  // as the plug-in received them, in order
    };
    struct Case {
        std::string name;
        std::vector<MidiNote> notes;
        std::vector<Pull> pulls;
    };
    // Offsets are the note's frame minus the block's first frame: the end at 300 falls at 300 -
    // 256 = 44 in the third block and at 300 - 200 = 100 after the seek. A seek into a note
    // strikes it at offset 0, and a note that starts there is struck once, not twice. In the third
    // case key 60 is still held at the jump, so its release must come first. In the last, the
    // release at 50 must precede the new strike, or it would end the new note.
    const std::vector<Case> cases = {
        {"contiguous blocks, then a seek to 200",
         {note(100, 300)},
         {{0, 128, {"@100 v1 p60"}, {"note-on 60 ch0 v1 @100"}},
          {128, 128, {}, {}},
          {256, 128, {}, {"note-off 60 ch0 @44"}},
          {200, 128, {"@0 v1 p60"}, {"note-on 60 ch0 v1 @0", "note-off 60 ch0 @100"}}}},
        {"a note starting exactly at the new block start",
         {note(200, 300)},
         {{0, 128, {}, {}}, {200, 128, {"@0 v1 p60"}, {"note-on 60 ch0 v1 @0", "note-off 60 ch0 @100"}}}},
        {"a seek while a note sounds releases it first, then strikes it again",
         {note(0, 1000, 60), note(500, 700, 62, 1)},
         {{0, 128, {"@0 v1 p60"}, {"note-on 60 ch0 v1 @0"}},
          {500,
           128,
           {"@0 v2 p122"},
           {"note-off 60 ch0 @0", "note-on 60 ch0 v1 @0", "note-on 62 ch1 v1 @0"}}}},
        {"a note ending where the same pitch starts again",
         {note(10, 50), note(50, 90)},
         {{0,
           128,
           {"@10 v1 p60", "@50 v1 p60"},
           {"note-on 60 ch0 v1 @10", "note-off 60 ch0 @50", "note-on 60 ch0 v1 @50",
            "note-off 60 ch0 @90"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentRig rig(IID_IVst3InstrumentSource);
        rig.load_vst3(path);
        rig.with_interface([&](auto& i) { i.set_note_sequence(c.notes); });
        for (const Pull& p : c.pulls) {
            SCOPED_TRACE(p.first);
            // Emptying the log here ties the lines read after the pull to that pull alone.
            home.take_calls();
            auto out = rig.pull(p.first, p.frames);
            ASSERT_TRUE(out);
            EXPECT_EQ(impulses_of(*out), p.impulses);
            EXPECT_EQ(events_of(home.take_calls()), p.events);
        }
        // A failed plug-in also gives silence, so the error is checked to tell a block that is
        // rightly silent from one that failed.
        EXPECT_FALSE(rig.plugin_error());
    }
}

// Note-offs write nothing in the test bundle's instrument: each block shows the note-ons it got,
// and its call log the events in the order they reached it.
TEST(PluginInstrumentSource, LiveNotesTakeEffectAtTheNextBlock) {
    test::Vst3Home home;
    InstrumentRig rig(IID_IVst3InstrumentSource);
    rig.load_vst3(home.bundle("live"));
    auto& source = *query_interface_from_shared<IVst3InstrumentSource>(rig.node);
    // A push is refused until the node has been switched to a live feed, and no ticket is used up:
    // the first push after the switch still gets 1.
    EXPECT_EQ(source.push_live_note(note_on(1, 60, 0)).error().message(),
              "Vst3InstrumentSource: live notes require a live note feed");
    source.set_live_note_feed();
    // Tickets count up from 1, so 0 stands before the first push and is reported as consumed.
    EXPECT_EQ(source.live_note_consumed(0), true);
    // Cents are folded into a whole key. Here 59.5 goes down to 59, 60 + 1.49 = 61.49 goes to 61,
    // and 127 + 1 = 128 is held at 127, the highest key.
    EXPECT_EQ(source.push_live_note(note_on(1, 60, -50)), 1u);
    EXPECT_EQ(source.push_live_note(note_on(2, 60, 149)), 2u);
    EXPECT_EQ(source.push_live_note(note_on(3, 127, 100, 32768)), 3u);
    // Pushing only queues the event; the ticket is not consumed until a block has taken it.
    EXPECT_EQ(source.live_note_consumed(3), false);
    // Pitches 59, 61 and 127 (at velocity 0.5000076) at the block's start.
    auto out = rig.pull(0, 64);
    ASSERT_TRUE(out);
    // The three strikes share offset 0 and so add up: velocities 1 + 1 + 0.5000076, pitches 59 +
    // 61 + 127 = 247.
    EXPECT_EQ(impulses_of(*out), std::vector<std::string>{"@0 v2.5000076 p247"});
    EXPECT_EQ(events_of(home.take_calls()),
              (std::vector<std::string>{"note-on 59 ch0 v1 @0", "note-on 61 ch0 v1 @0",
                                        "note-on 127 ch0 v0.5000076 @0"}));
    EXPECT_EQ(source.live_note_consumed(3), true);
    // Id 1 is still held at key 59, so striking it again first releases 59 and then starts 64. The
    // NoteOff for id 3 must release 127, the key that was actually struck, not 128.
    EXPECT_EQ(source.push_live_note(note_on(1, 64, 0)), 4u);
    EXPECT_EQ(source.push_live_note(LiveNoteEvent{LiveNoteEvent::NoteOff{3}}), 5u);
    out = rig.pull(64, 64);
    ASSERT_TRUE(out);
    EXPECT_EQ(impulses_of(*out), std::vector<std::string>{"@0 v1 p64"});
    EXPECT_EQ(
        events_of(home.take_calls()),
        (std::vector<std::string>{"note-off 59 ch0 @0", "note-on 64 ch0 v1 @0", "note-off 127 ch0 @0"}));

    // Another bundle: the notes still held (61 and 64) are struck again on it.
    rig.load_vst3(home.bundle("live2"));
    out = rig.pull(128, 64);
    ASSERT_TRUE(out);
    // Both strikes fall at offset 0 of the new plug-in's first block: 61 + 64 = 125. Ids 1 and 2
    // were not pushed again, so the node itself must remember what is held.
    EXPECT_EQ(impulses_of(*out), std::vector<std::string>{"@0 v2 p125"});
    EXPECT_FALSE(rig.plugin_error());
}

TEST(PluginInstrumentSource, ChannelLayouts) {
    // One note of key 64 at frame 10 feeds each case, so the plug-in writes 1 on its left output
    // and 64 / 128 = 0.5 on its right. The two values differ, which shows which output a channel
    // was filled from.
    struct Case {
        std::string name;
        std::uint64_t channels;
        AudioChannelPacking packing;
        std::uint32_t plugin_outputs;
        std::vector<float> at_ten;  // each channel's sample 10
        std::vector<bool> planes;   // planar: which planes have storage
    };
    const auto planar = AudioChannelPacking::Planar;
    const auto interleaved = AudioChannelPacking::Interleaved;
    // Mono takes the left output and does not mix, or sample 10 would be 0.75. Beyond stereo the
    // packings differ: interleaved repeats the right output in the further channels, while planar
    // leaves those planes without storage and they read as zero.
    const std::vector<Case> cases = {
        {"stereo planar", 2, planar, 2, {1.0f, 0.5f}, {true, true}},
        {"mono planar keeps left", 1, planar, 2, {1.0f}, {true}},
        {"mono interleaved keeps left", 1, interleaved, 2, {1.0f}, {}},
        {"six interleaved", 6, interleaved, 2, {1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {}},
        {"six planar",
         6,
         planar,
         2,
         {1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f},
         {true, true, false, false, false, false}},
        {"a one-output plug-in plays left on both", 2, planar, 1, {1.0f, 1.0f}, {true, true}},
    };
    test::Vst3Home home;
    const std::string bundle = home.bundle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentRig rig(IID_IVst3InstrumentSource, c.channels, c.packing);
        rig.load_vst3(bundle, c.plugin_outputs == 1 ? test::kMonoImpulsesUid : test::kImpulsesUid);
        rig.with_interface([&](auto& i) { i.set_note_sequence({note(10, 100, 64)}); });
        auto out = rig.pull(0, 32);
        ASSERT_TRUE(out);
        for (std::uint64_t ch = 0; ch < c.channels; ++ch) {
            const std::vector<float> samples = test::channel_floats(*out, ch);
            // The size is asserted first because sample 10 is read next.
            ASSERT_EQ(samples.size(), 32u) << ch;
            EXPECT_EQ(samples[10], c.at_ten[ch]) << "channel " << ch;
        }
        // Interleaved cases list no planes, so this loop does nothing for them.
        for (std::size_t p = 0; p < c.planes.size(); ++p)
            EXPECT_EQ(out->query_plane_with_data(p).has_value(), c.planes[p]) << "plane " << p;
    }
}

// The calls other than blocks, their points and their notes.
std::vector<std::string> setup_calls(std::vector<std::string> lines) {
    // What remains is instantiation, activation, state and parameter calls, which show how much of
    // the set-up a control change made the node repeat.
    std::erase_if(lines, [](const std::string& l) {
        return l.starts_with("process") || l.starts_with("points") || l.starts_with("note-");
    });
    return lines;
}

// The instrument's state: its level as a 64-bit float, then a 32-bit mode.
std::string instrument_state(double level) {
    // Eight bytes of level and four of mode make up the "state 12 bytes" that the log reports. The
    // mode stays zero.
    std::vector<std::uint8_t> bytes(12, 0);
    std::memcpy(bytes.data(), &level, sizeof level);
    return velmora::base64_encode(bytes);
}

// A change re-applies what it touches and nothing else, and the parameters last: the impulse of a
// note at 130 sounds at velocity × 2 × the level the plug-in ends with.
TEST(PluginInstrumentSource, ControlChangesReapplyOnlyWhatChanged) {
    test::Vst3Home home;
    const std::string path = home.bundle();
    std::string other_uid = test::kImpulsesUid;  // the same class, named otherwise
    // Changing only the case makes the text differ, so the node sees a new uid, while it still
    // names the same class in the bundle.
    std::ranges::transform(other_uid, other_uid.begin(), [](char c) { return std::tolower(c); });
    struct Case {
        std::string name;
        Uuid control;
        std::string text;
        std::vector<std::string> calls;  // the calls besides the block's own
        std::string impulse;
    };
    // The base level is 0.375, so a full-velocity note sounds at 1 × 2 × 0.375 = 0.75, and at 0.5
    // once the parameter is 0.25. The state carries level 1.0: if it were applied after the
    // parameters the impulse would be 2, so 0.75 proves the order. The new instance starts without
    // the old one's parameters and must be given them again.
    const std::vector<Case> cases = {
        {"params only", pc::kVst3Params, "0=0.25", {"param 0 0.25"}, "@2 v0.5 p60"},
        {"state, then the params again",
         pc::kVst3State,
         instrument_state(1.0),
         {"state 12 bytes", "param 0 0.375"},
         "@2 v0.75 p60"},
        {"uid: a new instance (the one it replaces goes back to the pool)",
         pc::kVst3Uid,
         other_uid,
         {"instantiate Velmora Impulses", "activate 8192 48000", "param 0 0.375"},
         "@2 v0.75 p60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentRig rig(IID_IVst3InstrumentSource);
        rig.load_vst3(path);
        rig.set_text(pc::kVst3Params, "0=0.375");
        rig.with_interface([&](auto& i) { i.set_note_sequence({note(130, 140)}); });
        // This first block loads the plug-in and applies the controls. The note starts at 130, so
        // it cannot sound before the change under test.
        ASSERT_TRUE(rig.pull(0, 64));
        // bypass is not read by an instrument: the slot re-reads and finds nothing changed.
        ASSERT_TRUE(rig.controls().set_control_set(pc::address(pc::kVst3Root, pc::kVst3Bypass),
                                                   constant(ControlValue::of_bool(true))));
        home.take_calls();
        ASSERT_TRUE(rig.pull(64, 64));
        // The whole log is compared, unfiltered, so even one repeated parameter call would fail
        // here.
        EXPECT_EQ(home.take_calls(), std::vector<std::string>{"process 64 at 64"});
        rig.set_text(c.control, c.text);
        auto out = rig.pull(128, 64);
        ASSERT_TRUE(out);
        EXPECT_EQ(setup_calls(home.take_calls()), c.calls);
        EXPECT_EQ(impulses_of(*out), std::vector<std::string>{c.impulse});
        EXPECT_FALSE(rig.plugin_error());
    }
}

TEST(PluginInstrumentSource, BuildingTheControlTreeMarksNothing) {
    test::Vst3Home home;
    InstrumentRig rig(IID_IVst3InstrumentSource);
    rig.load_vst3(home.bundle());
    rig.with_interface([&](auto& i) { i.set_note_sequence({note(70, 80), note(130, 140)}); });
    // The plug-in must be loaded before the tree is edited, otherwise loading it would read the
    // new parameters anyway.
    ASSERT_TRUE(rig.pull(0, 64));
    ASSERT_TRUE(rig.controls().build_control_tree([](ControlTreeWriter& writer) {
        ASSERT_TRUE(writer.nest.set_constant_at(pc::address(pc::kVst3Root, pc::kVst3Params),
                                                ControlValue::of_text("0=0.75")));
    }));
    home.take_calls();
    auto out = rig.pull(64, 64);
    ASSERT_TRUE(out);
    EXPECT_EQ(setup_calls(home.take_calls()), std::vector<std::string>{});
    // The impulse of 1 means 1 × 2 × 0.5, so the instrument is still at level 0.5 although the
    // tree now says 0.75.
    EXPECT_EQ(impulses_of(*out), std::vector<std::string>{"@6 v1 p60"});  // the default level
    // The next change re-reads the tree and finds the parameters.
    ASSERT_TRUE(rig.controls().set_control_set(pc::address(pc::kVst3Root, pc::kVst3Bypass),
                                               constant(ControlValue::of_bool(true))));
    out = rig.pull(128, 64);
    ASSERT_TRUE(out);
    EXPECT_EQ(setup_calls(home.take_calls()), std::vector<std::string>{"param 0 0.75"});
    // The note at 130 is 2 frames into the block at 128 and sounds at 1 × 2 × 0.75 = 1.5.
    EXPECT_EQ(impulses_of(*out), std::vector<std::string>{"@2 v1.5 p60"});
}

TEST(PluginInstrumentSource, SilenceWithoutAPluginAndOnFailure) {
    InstrumentRig empty(IID_IVst3InstrumentSource);
    // A note is due in this block, so the silence comes from having no plug-in, which is not an
    // error.
    empty.with_interface([&](auto& i) { i.set_note_sequence({note(0, 100)}); });
    auto out = empty.pull(0, 64);
    ASSERT_TRUE(out);
    EXPECT_TRUE(silent(test::channel_floats(*out, 0)));
    EXPECT_FALSE(empty.plugin_error());

    test::Vst3Home home;
    InstrumentRig rig(IID_IVst3InstrumentSource);
    rig.load_vst3(home.bundle("broken"), test::kFailingUid);
    rig.with_interface([&](auto& i) { i.set_note_sequence({note(0, 100)}); });
    // Two blocks in a row show that a failure neither stops later pulls nor is forgotten: each
    // gives a full silent buffer and the same error.
    for (std::int64_t first : {0, 64}) {
        out = rig.pull(first, 64);
        ASSERT_TRUE(out);
        EXPECT_TRUE(silent(test::channel_floats(*out, 0)));
        EXPECT_EQ(rig.plugin_error(), "process failed: the plug-in's process call failed (result 1)");
    }
}

// The bridge refuses blocks longer than the activated maximum (8192 frames): a longer request
// renders whole only when split, each note at its place in its own sub-block.
TEST(PluginInstrumentSource, LongRequestsRenderInSubBlocks) {
    test::Vst3Home home;
    InstrumentRig rig(IID_IVst3InstrumentSource);
    rig.load_vst3(home.bundle());
    rig.with_interface([&](auto& i) { i.set_note_sequence({note(8000, 8500), note(16390, 16400, 64)}); });
    // One frame more than the maximum is the smallest request that must be split, into 8192 + 1.
    auto out = rig.pull(0, 8193);
    ASSERT_TRUE(out);
    EXPECT_EQ(impulses_of(*out), std::vector<std::string>{"@8000 v1 p60"});
    // The plug-in sees each sub-block at its own position.
    const auto blocks = [&] {
        // Reading the log empties it, so each use shows only the request made just before.
        std::vector<std::string> lines = home.take_calls();
        std::erase_if(
            lines, [](const std::string& l) { return !l.starts_with("process") && !l.starts_with("note"); });
        return lines;
    };
    EXPECT_EQ(blocks(), (std::vector<std::string>{"process 8192 at 0", "note-on 60 ch0 v1 @8000",
                                                  "process 1 at 8192"}));
    out = rig.pull(8193, 9600);
    ASSERT_TRUE(out);
    // The impulse is placed within the whole request, 16390 - 8193 = 8197, while the plug-in's own
    // offsets restart in each sub-block.
    EXPECT_EQ(impulses_of(*out), std::vector<std::string>{"@8197 v1 p64"});
    // The second sub-block starts at 8193 + 8192 = 16385 and has 9600 - 8192 = 1408 frames. The
    // held note ends at 8500 - 8193 = 307, and the next one runs from 16390 - 16385 = 5 to 15. The
    // requests are contiguous, so key 60 is not released and struck again between them.
    EXPECT_EQ(blocks(), (std::vector<std::string>{"process 8192 at 8193", "note-off 60 ch0 @307",
                                                  "process 1408 at 16385", "note-on 64 ch0 v1 @5",
                                                  "note-off 64 ch0 @15"}));
    EXPECT_FALSE(rig.plugin_error());
}

TEST(PluginInstrumentSource, OwnInterfaceRefusalsAndRequestHash) {
    InstrumentRig rig(IID_IVst3InstrumentSource);
    // The count is exact, so adding an interface to the node or removing one means changing it
    // here.
    EXPECT_EQ(rig.node->get_supported_interface_ids().size(), 8u);
    auto& source = *query_interface_from_shared<IVst3InstrumentSource>(rig.node);
    EXPECT_EQ(source.live_note_consumed(1).error().message(),
              "Vst3InstrumentSource: live notes require a live note feed");
    auto policy = query_interface_from_shared<INodePropertyPolicy>(rig.node);
    auto refused = policy->set_output_property_value(
        rig.audio->get_pin_id(), Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::S16));
    ASSERT_FALSE(refused);
    EXPECT_NE(
        refused.error().display().find("Vst3InstrumentSource: cannot render sample format S16 (F32 only)"),
        std::string::npos);

    // Each call uses a new hasher and the same 64 frames at position 0, so two hashes can differ
    // only through the node's own settings.
    auto hash = [&] {
        test::RigRequest request(test::at48(0), 64);
        KEHasher hasher;
        auto h = rig.node->hash_request(test::as_sender(rig.audio), request.local, hasher);
        EXPECT_TRUE(h);
        return h.value_or(0);
    };
    const Hash128 before = hash();
    // No plug-in is loaded, so it is the control's text alone that has to change the hash.
    rig.set_text(pc::kVst3State, "AAAA");
    EXPECT_NE(hash(), before);
}

TEST(PluginInstrumentSource, AudioUnitTwinLoadsOnItsLoaderThread) {
    const std::string subtype = fresh_test_subtype('k');
    auto log = register_test_audio_unit(test_component("aumu", subtype), TestPluginSpec::instrument());
    InstrumentRig rig(IID_IAudioUnitInstrumentSource);
    auto& source = *query_interface_from_shared<IAudioUnitInstrumentSource>(rig.node);
    source.set_live_note_feed();
    rig.load_audio_unit(subtype);
    // The note is pushed before the first pull, when no unit is loaded yet. It has to wait in the
    // queue and not be lost.
    const std::uint64_t ticket = *source.push_live_note(note_on(9, 62, 0));
    std::int64_t at = 0;
    bool sounded = false;
    // Loading takes an unknown number of blocks, so the test pulls until sound appears, pausing 1
    // ms each time to let the loader thread work, and gives up after 2000 blocks.
    for (int i = 0; i < 2000 && !sounded; ++i, at += 64) {
        auto out = rig.pull(at, 64);
        ASSERT_TRUE(out);
        const bool consumed = *source.live_note_consumed(ticket);
        sounded = !silent(test::channel_floats(*out, 0));
        // Blocks rendered before the unit is ready must leave the ticket unconsumed, and the block
        // that takes it must be the one that sounds.
        EXPECT_EQ(consumed, sounded) << "block " << i;
        if (!sounded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(sounded);
    // The bytes are a note-on for channel 0, key 0x3e = 62 and velocity 0x7f = 127. A single line
    // shows that waiting through the silent blocks did not repeat the note.
    EXPECT_EQ(events_of(log->lines()), std::vector<std::string>{"midi @0 90 3e 7f"});
    EXPECT_FALSE(rig.plugin_error());
}

TEST(PluginInstrumentSource, AudioUnitTwinFailuresAreSilent) {
    TestPluginSpec deaf = TestPluginSpec::instrument();
    deaf.accepts_midi = false;
    register_test_audio_unit(test_component("aumu", "deaf"), deaf);
    TestPluginSpec broken = TestPluginSpec::instrument();
    broken.render_error = "no voices";
    register_test_audio_unit(test_component("aumu", "brok"), broken);
    TestPluginSpec no_output = TestPluginSpec::instrument();
    no_output.outputs = 0;
    register_test_audio_unit(test_component("aumu", "nobs"), no_output);
    // Three of the units fail while being loaded or looked up, but "brok" loads and fails only
    // when it renders. "gone" is never registered.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"deaf", "the unit accepts no MIDI and cannot be an instrument"},
        {"brok", "render failed: renderBlock failed with status -1"},
        {"nobs",
         "'aumu' 'nobs' 'test' has no audio output bus, so it is an event processor rather than something "
         "this "
         "chain can host"},
        {"gone", "'aumu' 'gone' 'test': no Audio Unit is registered for that component triple"},
    };
    for (const auto& [subtype, error] : cases) {
        SCOPED_TRACE(subtype);
        InstrumentRig rig(IID_IAudioUnitInstrumentSource);
        rig.load_audio_unit(subtype);
        rig.with_interface([&](auto& i) { i.set_note_sequence({note(0, 100)}); });
        // The error may arrive some blocks later, from the loader thread, so blocks are pulled
        // until it is there. Those before it must be silent too.
        for (int i = 0; i < 2000 && !rig.plugin_error(); ++i) {
            auto out = rig.pull(i * 64, 64);
            ASSERT_TRUE(out);
            EXPECT_TRUE(silent(test::channel_floats(*out, 0)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(rig.plugin_error(), error);
        // The node keeps no unit after a failure, not even "brok", which had loaded.
        EXPECT_FALSE(dynamic_cast<AudioUnitInstrumentSource&>(*rig.node).has_instance());
        // The loop reaches frame 2000 × 64 = 128000 at the latest, so this is a jump forward: the
        // node must still deliver blocks after the failure.
        auto out = rig.pull(500000, 64);
        ASSERT_TRUE(out);
        EXPECT_TRUE(silent(test::channel_floats(*out, 0)));
    }
}

// Live notes pushed and controls edited from other threads while blocks render, across Audio Unit
// loads handed over by the loader thread (each edit of the subtype starts one): every block renders,
// every pushed note is consumed once the last unit has loaded, and the run is clean under
// ThreadSanitizer.
TEST(PluginInstrumentSource, LiveNotesControlEditsAndLoadsRaceRenders) {
    const std::vector<std::string> subtypes{fresh_test_subtype('r'), fresh_test_subtype('r')};
    // Both logs are kept because the notes are spread over whichever unit was loaded when each was
    // taken.
    std::vector<std::shared_ptr<TestPluginLog>> logs;
    for (const std::string& subtype : subtypes)
        logs.push_back(
            register_test_audio_unit(test_component("aumu", subtype), TestPluginSpec::instrument()));
    InstrumentRig rig(IID_IAudioUnitInstrumentSource);
    auto& source = *query_interface_from_shared<IAudioUnitInstrumentSource>(rig.node);
    auto& node = dynamic_cast<AudioUnitInstrumentSource&>(*rig.node);
    source.set_live_note_feed();
    rig.load_audio_unit(subtypes[0]);

    std::atomic<std::uint64_t> last_ticket{0};
    std::thread pusher([&] {
        // Each id is struck and released at once, on keys 48 to 71, which makes 400 events and 400
        // tickets. The short pause spreads them over the blocks and loads.
        for (std::uint64_t id = 1; id <= 200; ++id) {
            auto on = source.push_live_note(note_on(id, static_cast<std::uint8_t>(48 + id % 24), 0));
            auto off = source.push_live_note(LiveNoteEvent{LiveNoteEvent::NoteOff{id}});
            EXPECT_TRUE(on && off);
            if (off) last_ticket = *off;
            (void)source.live_note_consumed(last_ticket.load());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::thread editor([&] {
        for (std::size_t k = 0; k < 60; ++k) {
            ASSERT_TRUE(rig.controls().set_control_set(
                pc::address(pc::kAudioUnitRoot, pc::kAudioUnitParams),
                constant(ControlValue::of_text(fmt::format("1={}", 0.25 * static_cast<double>(k % 4))))));
            // This happens at k = 19, 39 and 59 and picks units 1, 0 and 1, so each edit really
            // changes the subtype and the last one leaves the second unit named.
            if (k % 20 == 19) {
                ASSERT_TRUE(rig.controls().set_control_set(
                    pc::address(pc::kAudioUnitRoot, pc::kAudioUnitSubtype),
                    constant(ControlValue::of_text(subtypes[(k / 20 + 1) % 2]))));
            }
            (void)rig.plugin_error();
            (void)node.has_instance();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::int64_t at = 0;
    // The position moves on by one block each time, so both loops below form one contiguous run
    // and no seek adds releases or strikes of its own.
    auto pull = [&] {
        ASSERT_TRUE(rig.pull(at, 64));
        at += 64;
    };
    for (int i = 0; i < 300; ++i) pull();
    // Joining both threads first makes the last ticket and the last subtype final before they are
    // relied on.
    pusher.join();
    editor.join();
    // The last edit named the second unit; once it has loaded, everything pushed is consumed.
    const std::uint64_t last = last_ticket.load();
    // A load may still be under way here, and notes are taken only by a block rendered with a
    // unit, so pulling goes on until the last ticket is consumed.
    for (int i = 0; i < 2000 && !*source.live_note_consumed(last); ++i) {
        pull();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(*source.live_note_consumed(last));
    EXPECT_TRUE(node.has_instance());
    EXPECT_FALSE(rig.plugin_error());
    std::size_t events = 0;
    for (const auto& log : logs) {
        for (const std::string& line : events_of(log->lines())) {
            EXPECT_TRUE(line.starts_with("midi @")) << line;
            ++events;
        }
    }
    // The 200 strikes and 200 releases must each reach a unit. The bound is a minimum because a
    // note held while the unit is replaced can be struck again on the new one.
    EXPECT_GE(events, 400u);
}

}  // namespace
}  // namespace kestrel
