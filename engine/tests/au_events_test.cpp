/*
 * Checks the stage that plays a clip's resolved notes and controls into an Audio Unit event
 * processor as MIDI and reads what it emits back as new notes and controls. The fixture registers
 * scripted units whose render, by default, applies a test's transform to the scheduled messages;
 * run_stage calls the stage, and the tests compare the returned events, the host faults and what
 * the unit received. A session keeps a loaded unit between runs, so repeated calls within one test
 * share its settings and remembered failures. When a plugin cannot be hosted, the input events
 * come back unchanged with a fault.
 */
#include "engine/au_events/au_events.hpp"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-audio-unit/shim/au_platform.hpp"
#include "kestrel/kestrel-audio-unit/testing/test_units.hpp"
#include "model/playback/event_program.hpp"

namespace velmora::engine::au_events {
namespace {

namespace t = kestrel::audio_unit::testing;
namespace platform = kestrel::audio_unit::platform;
using Bytes = std::vector<std::uint8_t>;
// What a test processor gives back for each message played into it.
using Transform = std::function<std::vector<Bytes>(const Bytes&)>;

constexpr std::uint32_t kRate = 48000;
// A clip of 4000 samples takes four renders of 1024, starting at 0, 1024, 2048 and 3072.
constexpr std::uint64_t kLength = 4000;
// Notes read back from a processor have no source note, so their instances carry this id and are
// told apart by serial.
constexpr std::uint64_t kSourceless = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Stays outside the unnamed namespace so that gtest finds it by argument-dependent lookup and
// prints faults as text instead of raw bytes.
void PrintTo(const HostFault& fault, std::ostream* out);
void PrintTo(const HostFault& fault, std::ostream* out) {
    *out << "{\"" << fault.message << "\", " << fault.device << ", " << fault.passed_through << "}";
}

namespace {

// Each call gives another number, so a unit hosted for one test is not picked up again by the next
// one in this process.
num::u128 fresh_session() {
    static num::u128 next = 1;
    return next++;
}

// Registered processors: no audio bus, a MIDI event block, and a render that emits what the
// transform makes of every message scheduled since the last render, at the same offset.
class Processors : public ::testing::Test {
protected:
    // The registered factories capture this fixture to count loads, so they have to go before it
    // does.
    ~Processors() override { platform::clear_components(); }

    // Registers a scripted unit and returns a plain pointer for inspecting it later. Ownership
    // goes to the registration first and to the host at load, so the pointer is good only while
    // one of them keeps the unit.
    t::ScriptedUnit* add(const char* subtype, Transform transform,
                         const std::function<void(t::ScriptedUnit&)>& shape = {}) {
        auto unit = std::make_unique<t::ScriptedUnit>();
        unit->input_buses = 0;
        unit->output_buses = 0;
        unit->midi_event_block = true;
        // `seen` lives in the closure and survives from render to render, so each scheduled
        // message is transformed once although u.midi keeps growing.
        unit->on_render = [transform = std::move(transform), seen = std::size_t{0}](
                              t::ScriptedUnit& u, std::uint32_t, platform::AudioBufferList&,
                              const platform::PullInput*) mutable {
            for (; seen < u.midi.size(); ++seen)
                for (const Bytes& out : transform(u.midi[seen].bytes))
                    u.midi_output_block(u.midi[seen].time, 0, static_cast<std::int64_t>(out.size()),
                                        out.data());
            return 0;
        };
        // Runs after the defaults are set, so a test can override any of them, the render
        // included.
        if (shape) shape(*unit);
        t::ScriptedUnit* raw = unit.get();
        // The shared pointer around the unique one makes the factory lambda copyable. The unit can
        // be handed out once: a second load would find the inner pointer empty, which is why tests
        // count loads.
        auto holder = std::make_shared<std::unique_ptr<t::ScriptedUnit>>(std::move(unit));
        t::register_unit(t::triple("aumi", subtype, "Test"), [holder, this] {
            ++loads;
            return std::unique_ptr<platform::Unit>(std::move(*holder));
        });
        return raw;
    }

    static playback::HostedEventPlugin plugin(const char* subtype) {
        playback::HostedEventPlugin p;
        p.plugin = plugins::PluginId::audio_unit(plugins::OsType::from_chars("aumi"),
                                                 plugins::OsType::from_chars(subtype),
                                                 plugins::OsType::from_chars("Test"));
        return p;
    }

    // Runs the stage in the fixture's session, so calls with the same plugin reach the same unit.
    // Device 42 comes back in the faults, and 96000 is the clip's position on the timeline, which
    // the unit sees as the sample time of its first render.
    ResolvedEvents run_stage(const playback::HostedEventPlugin& p, const ResolvedEvents& events,
                             std::uint64_t length = kLength) {
        // Each run starts with an empty list, so the checks after it see the faults of the latest
        // run alone.
        faults.clear();
        const StageCall call{events, p, 42, length, 96000, 120.0, Meter{}};
        return run(session, kRate, call, faults);
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const HostFault& f : faults) out.push_back(f.message);
        return out;
    }

    int loads = 0;
    num::u128 session = fresh_session();
    std::vector<HostFault> faults;
};

ResolvedNote note(std::uint64_t start, std::uint64_t length, std::uint8_t key, std::uint16_t velocity = 40000,
                  std::uint8_t voice = 0) {
    // The key doubles as the note id, and the release is at full scale, so a release lost on the
    // way back shows up as a different level.
    ResolvedNote n;
    n.instance = NoteInstance{NoteId(key), 0, 0};
    n.start = Samples(start);
    n.length = Samples(length);
    n.pitch = Pitch{key, 0};
    n.velocity = Level(velocity);
    n.release = Level(65535);
    n.voice = VoiceId(voice);
    return n;
}

ResolvedControl control(std::uint64_t at, ResolvedTarget target, std::uint16_t value,
                        std::uint8_t voice = 0) {
    return ResolvedControl{Samples(at), target, Level(value), VoiceId(voice), Shape{}};
}

// The instance expected for the nth note read back; serials start at 1 in each run.
NoteInstance made(std::uint32_t serial) { return NoteInstance{NoteId(kSourceless), 0, serial}; }

const Transform echo = [](const Bytes& in) { return std::vector<Bytes>{in}; };

TEST_F(Processors, EchoedEventsComeBackAsNotesAndPointsAtTheirTimes) {
    t::ScriptedUnit* unit = add("echo", echo);
    ResolvedEvents events;
    // The first note ends at 500, exactly where the second starts, and the third would end at
    // 4090, 90 samples past the clip.
    events.notes = {note(100, 400, 60, 65535, 2), note(500, 1500, 64), note(3990, 100, 67)};
    // The values sit at the ends of the range, so they survive narrowing to MIDI resolution and
    // widening again without a rounding difference.
    events.controls = {control(1500, ResolvedTarget::Bend, 65535),
                       control(2000, ResolvedTarget::for_cc(7), 65535, 1),
                       control(2100, ResolvedTarget::Timbre, 0)};
    // The hosting line is logged when the unit loads, so the capture has to be in place before the
    // first run.
    log::Capture capture("velmora_engine::au_events=info");
    const ResolvedEvents out = run_stage(plugin("echo"), events);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"1 note was still held when the clip ended, and cut to its length"});
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{
                  "hosting Audio Unit event processor 'aumi' 'echo' 'Test' at 48000 Hz, 0 parameters"});

    // The note off at 500 is played before the note on at 500; the reset comes first of all.
    ASSERT_GE(unit->midi.size(), 32u);
    // Reset All Controllers (121) and All Notes Off (123) go to each of the 16 channels, two
    // messages a channel. Index 31 is therefore the second message of channel 15, and the clip's
    // own events start at index 32.
    EXPECT_EQ(unit->midi[0].bytes, (Bytes{0xB0, 121, 0}));
    EXPECT_EQ(unit->midi[1].bytes, (Bytes{0xB0, 123, 0}));
    EXPECT_EQ(unit->midi[31].bytes, (Bytes{0xBF, 123, 0}));
    // Voice 2 plays on channel 2, hence 0x82. Velocity 40000 becomes 40000 * 127 / 65535 = 77.5,
    // rounded to 78.
    EXPECT_EQ(unit->midi[33].bytes, (Bytes{0x82, 60, 127}));
    EXPECT_EQ(unit->midi[34].bytes, (Bytes{0x90, 64, 78}));
    // The last of the four renders starts 3 * 1024 = 3072 samples after the clip's position.
    EXPECT_EQ(unit->last_time.sample_time, 96000.0 + 3072.0);

    ASSERT_EQ(out.notes.size(), 3u);
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint8_t, std::uint8_t>> shape = {
        {100, 400, 60, 2}, {500, 1500, 64, 0}, {3990, 10, 67, 0}};
    // The serials follow the order of the notes, counted from 1. The last length is 4000 - 3990 =
    // 10.
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const auto& [start, length, key, voice] = shape[i];
        EXPECT_EQ(out.notes[i].start.value, start);
        EXPECT_EQ(out.notes[i].length.value, length);
        EXPECT_EQ(out.notes[i].pitch, (Pitch{key, 0}));
        EXPECT_EQ(out.notes[i].voice.value, voice);
        EXPECT_EQ(out.notes[i].instance, made(static_cast<std::uint32_t>(i + 1)));
    }
    EXPECT_EQ(out.notes[0].velocity, Level::from_midi(127));
    EXPECT_EQ(out.notes[0].release, Level::from_midi(127));
    EXPECT_EQ(out.notes[1].velocity, Level::from_midi(78));
    // The last note's off lies past the clip: it is cut at the end, without a release.
    EXPECT_EQ(out.notes[2].release, Level(0));
    // The echo also returned the 32 reset messages, and none of them has become a control point.
    EXPECT_EQ(out.controls, (std::vector<ResolvedControl>{control(1500, ResolvedTarget::Bend, 65535),
                                                          control(2000, ResolvedTarget::for_cc(7), 65535, 1),
                                                          control(2100, ResolvedTarget::Timbre, 0)}));
}

TEST_F(Processors, NotesMadeTogetherKeepTheirOrderAndHeldOnesAreCut) {
    // The mask 0xE0 matches note off (0x80) and note on (0x90) alike, so the added third and fifth
    // get their own note offs and none is left held.
    add("chrd", [](const Bytes& in) {
        if ((in[0] & 0xE0) != 0x80) return std::vector<Bytes>{in};
        return std::vector<Bytes>{in,
                                  {in[0], static_cast<std::uint8_t>(in[1] + 4), in[2]},
                                  {in[0], static_cast<std::uint8_t>(in[1] + 7), in[2]}};
    });
    // Swallows the note offs, which leaves every note open until the clip ends.
    add("held", [](const Bytes& in) {
        return (in[0] & 0xF0) == 0x80 ? std::vector<Bytes>{} : std::vector<Bytes>{in};
    });
    // Ends each note at the very sample it starts and drops the real note off, to reach a length
    // of zero.
    add("same", [](const Bytes& in) {
        if ((in[0] & 0xF0) == 0x80) return std::vector<Bytes>{};
        if ((in[0] & 0xF0) == 0x90)
            return std::vector<Bytes>{in, {static_cast<std::uint8_t>(0x80 | (in[0] & 0x0F)), in[1], 0}};
        return std::vector<Bytes>{in};
    });
    // Adds the two reset messages behind everything it is given, so they arrive in the middle of
    // the clip as well as at its start.
    add("rset", [](const Bytes& in) { return std::vector<Bytes>{in, {0xB0, 121, 0}, {0xB0, 123, 0}}; });

    ResolvedEvents events;
    events.notes = {note(1000, 100, 60)};
    const ResolvedEvents chord = run_stage(plugin("chrd"), events);
    ASSERT_EQ(chord.notes.size(), 3u);
    // All three notes start at 1000, so the serials show that notes of equal start keep the order
    // in which they were emitted.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chord.notes[i].instance, made(static_cast<std::uint32_t>(i + 1)));
        const std::array<std::uint8_t, 3> keys{60, 64, 67};
        EXPECT_EQ(chord.notes[i].pitch.semitone, keys[i]);
    }

    const ResolvedEvents held = run_stage(plugin("held"), events);
    ASSERT_EQ(held.notes.size(), 1u);
    EXPECT_EQ(held.notes[0].start.value, 1000u);
    // The note is cut at the clip's end: 4000 - 1000 = 3000 samples.
    EXPECT_EQ(held.notes[0].length.value, kLength - 1000);
    EXPECT_EQ(faults, (std::vector<HostFault>{
                          {"1 note was still held when the clip ended, and cut to its length", 42, false}}));
    // A second held note checks the plural wording and shows that the count covers the whole clip.
    events.notes.push_back(note(2000, 10, 62));
    (void)run_stage(plugin("held"), events);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"2 notes were still held when the clip ended, and cut to its length"});

    const ResolvedEvents same = run_stage(plugin("same"), events);
    ASSERT_EQ(same.notes.size(), 2u);
    // A note that ends where it starts is kept with a length of one sample and not dropped.
    EXPECT_EQ(same.notes[0].length.value, 1u);

    const ResolvedEvents reset = run_stage(plugin("rset"), events);
    // The emitted resets cost no note and are not read as controller points.
    EXPECT_EQ(reset.notes.size(), 2u);
    EXPECT_TRUE(reset.controls.empty());
}

TEST_F(Processors, LanesTheProcessorLeavesAlonePassThrough) {
    // Channel pressure (0xD0) is swallowed and all else echoed, so only the pressure lane gets no
    // answer from the processor.
    add("nopr", [](const Bytes& in) {
        return (in[0] & 0xF0) == 0xD0 ? std::vector<Bytes>{} : std::vector<Bytes>{in};
    });
    ResolvedEvents events;
    // 1234 lies between two seven-bit steps: as MIDI it would be 2 and return as about 1032, so an
    // unchanged value shows that the lane did not take that route.
    events.controls = {control(10, ResolvedTarget::Pressure, 1234),
                       control(20, ResolvedTarget::for_cc(1), 65535),
                       control(30, ResolvedTarget::for_note(NoteInstance{}), 7)};
    const ResolvedEvents out = run_stage(plugin("nopr"), events);
    // The pressure lane comes back as it went in (not narrowed to seven bits); the expression is
    // counted and dropped.
    EXPECT_EQ(out.controls, (std::vector<ResolvedControl>{control(10, ResolvedTarget::Pressure, 1234),
                                                          control(20, ResolvedTarget::for_cc(1), 65535)}));
    EXPECT_EQ(messages(),
              std::vector<std::string>{
                  "1 per-note expression point could not be played into this processor — MIDI 1.0 "
                  "carries it only as an MPE channel layout, which this document does not state"});
}

TEST_F(Processors, WideMessagesAreCountedNotRead) {
    // Only a note on triggers the 20-byte message, so the resets at the start do not add to the
    // count of one.
    add("sysx", [](const Bytes& in) {
        if ((in[0] & 0xF0) != 0x90) return std::vector<Bytes>{in};
        Bytes wide(20, 0x7F);
        wide.front() = 0xF0;
        wide.back() = 0xF7;
        return std::vector<Bytes>{in, wide};
    });
    ResolvedEvents events;
    events.notes = {note(0, 10, 60)};
    // The wide message is left out, but the note emitted beside it is still read.
    EXPECT_EQ(run_stage(plugin("sysx"), events).notes.size(), 1u);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"1 emitted message wider than 16 bytes could not be read back — "
                                       "this host carries short MIDI, not SysEx"});
}

TEST_F(Processors, ReadingStopsAtTheEventLimit) {
    // The shape function replaces the render, so the echo passed here is unused and each render
    // emits 1000 controller events whatever it is given.
    t::ScriptedUnit* unit = add("many", echo, [](t::ScriptedUnit& u) {
        u.on_render = [](t::ScriptedUnit& self, std::uint32_t, platform::AudioBufferList&,
                         const platform::PullInput*) {
            const std::uint8_t message[3] = {0xB0, 1, 64};
            for (int i = 0; i < 1000; ++i)
                self.midi_output_block(platform::kEventSampleTimeImmediate, 0, 3, message);
            return 0;
        };
    });
    // 250 blocks of 1024 samples would give 250,000 events, more than the limit.
    const ResolvedEvents out = run_stage(plugin("many"), ResolvedEvents{}, 1024 * 250);
    EXPECT_EQ(out.controls.size(), kMaxEmittedEvents);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"the processor emitted more than 200000 events in one clip; the "
                                       "rest of the clip was not read"});
    // 200 renders of 1000 events reach the 200,000, and the 200th starts at 199 * 1024. The
    // remaining 50 blocks are not rendered.
    EXPECT_EQ(unit->last_time.sample_time, 96000.0 + 199.0 * 1024.0);
}

TEST_F(Processors, SettingsApplyOnceUntilTheyChange) {
    // Parameter 1 has a real range; for 3, 7 and 9 the minimum equals the maximum, so a normalized
    // value cannot be placed in them.
    t::ScriptedUnit* unit = add("prms", echo, [](t::ScriptedUnit& u) {
        u.tree =
            platform::ParameterTree{{t::parameter(1, 0.0f, -12.0f, 12.0f), t::parameter(3, 1.0f, 1.0f, 1.0f),
                                     t::parameter(7, 0.0f, 0.0f, 0.0f), t::parameter(9, 5.0f, 5.0f, 5.0f)}};
    });
    playback::HostedEventPlugin p = plugin("prms");
    p.state =
        std::make_shared<plugins::PluginState>(plugins::PluginState{plugins::AudioUnitState{{1, 2, 3}}});
    p.params = {{1, 0.75}, {3, 0.5}};
    const ResolvedEvents events;
    (void)run_stage(p, events);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"the unit reports no usable range for parameter 3 — it was left "
                                       "where the plugin has it"});
    // 0.75 of the range from -12 to 12 is -12 + 0.75 * 24 = 6.
    EXPECT_EQ(unit->tree->parameter_with_address(1)->value, 6.0f);
    (void)run_stage(p, events);
    (void)run_stage(p, events);
    // Repeating the same settings applies nothing, so the complaint about parameter 3 is not
    // raised again and the state is not set a second time.
    EXPECT_TRUE(faults.empty());
    // The unit records the size of each state it is given: one state of three bytes.
    EXPECT_EQ(unit->states, std::vector<std::size_t>{3});
    EXPECT_EQ(loads, 1);

    // A change in the parameters alone sends the stored state again as well, so the count of
    // states goes from one to two.
    p.params = {{3, 0.5}, {7, 0.1}, {9, 1.0}};
    (void)run_stage(p, events);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"the unit reports no usable range for parameters 3, 7, 9 — they "
                                       "were left where the plugin has them"});
    EXPECT_EQ(unit->states.size(), 2u);

    // A state of another plugin format is reported, but the unit is still hosted; the message
    // lacks the pass-through ending seen when hosting fails.
    p.state = std::make_shared<plugins::PluginState>(plugins::PluginState{plugins::Vst3State{{1}, {}}});
    p.params.clear();
    (void)run_stage(p, events);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"the stored state is not an Audio Unit's (a VST3 blob), so the "
                                       "plugin loaded with its own defaults"});
    // For an unknown format the message names the stored tag, here clap.
    p.state =
        std::make_shared<plugins::PluginState>(plugins::PluginState{plugins::UnknownState{"clap", {1}}});
    (void)run_stage(p, events);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"the stored state is not an Audio Unit's (clap), so the plugin "
                                       "loaded with its own defaults"});
}

TEST_F(Processors, FailuresPassTheEventsThroughUnchanged) {
    // Three units that load and are then turned down, each for its own reason: a refused state, an
    // audio output bus, and no way to schedule MIDI.
    add("refs", echo, [](t::ScriptedUnit& u) { u.refuse_state = "bad blob"; });
    add("outp", echo, [](t::ScriptedUnit& u) { u.output_buses = 1; });
    add("nomi", echo, [](t::ScriptedUnit& u) { u.midi_event_block = false; });
    ResolvedEvents events;
    events.notes = {note(0, 10, 60)};
    // A running processor could not be played this per-note point. Passing through must keep it
    // too, and must not add a fault about it.
    events.controls = {control(5, ResolvedTarget::for_note(NoteInstance{}), 7)};

    playback::HostedEventPlugin refused = plugin("refs");
    refused.state =
        std::make_shared<plugins::PluginState>(plugins::PluginState{plugins::AudioUnitState{{1}}});
    playback::HostedEventPlugin vst3;
    vst3.plugin = plugins::PluginId::vst3({});
    // The message is kept without the ending that all the cases share; the loop below appends it.
    struct Case {
        playback::HostedEventPlugin plugin;
        std::string message;
    };
    const std::vector<Case> cases = {
        {vst3, "this build hosts no event processor of that plugin format"},
        {refused, "the stored state was refused: state blob is not a property-list dictionary: bad blob"},
        {plugin("outp"),
         "'aumi' 'outp' 'Test' declares an audio output bus, so it is not an event processor"},
        {plugin("nomi"),
         "'aumi' 'nomi' 'Test' offers no MIDI scheduling block, so nothing can be played into it"},
        {plugin("none"),
         "'aumi' 'none' 'Test' did not load: 'aumi' 'none' 'Test': no Audio Unit is registered for "
         "that component triple"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The second attempt must give the same events and the same fault as the first, although
        // the failure is remembered and nothing is loaded again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(run_stage(c.plugin, events), events);
            EXPECT_EQ(
                faults,
                (std::vector<HostFault>{{c.message + " — its events pass through unchanged", 42, true}}));
        }
    }
    // The three registered units load once each. The VST3 plugin and the unregistered 'none' never
    // get as far as a factory.
    EXPECT_EQ(loads, 3);  // once each, never again after a failure
}

TEST(AudioUnitEvents, WithoutRegisteredUnitsTheClipPlaysItsOwnNotes) {
    // With no component registered at all the load fails with the platform's text, which differs
    // from that of one unknown triple among registered units. Registrations are global to the
    // process, so they are cleared first.
    platform::clear_components();
    ResolvedEvents events;
    events.notes = {note(0, 10, 60)};
    playback::HostedEventPlugin p;
    p.plugin = plugins::PluginId::audio_unit(plugins::OsType::from_chars("aumi"),
                                             plugins::OsType::from_chars("abcd"),
                                             plugins::OsType::from_chars("wxyz"));
    std::vector<HostFault> faults;
    const StageCall call{events, p, 7, 100, 0, 120.0, Meter{}};
    EXPECT_EQ(run(fresh_session(), kRate, call, faults), events);
    EXPECT_EQ(faults,
              (std::vector<HostFault>{{"'aumi' 'abcd' 'wxyz' did not load: 'aumi' 'abcd' 'wxyz': Audio Units "
                                       "are not available on Linux — its events pass through unchanged",
                                       7, true}}));
}

}  // namespace
}  // namespace velmora::engine::au_events
