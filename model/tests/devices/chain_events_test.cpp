/*
 * Runs resolved notes and controls through chains and checks what comes out: which effects act, in
 * what order, and which notes a rack's slots let through. Helpers build devices, slots and events
 * with fixed defaults, so a test states only what matters to it. Events enter at the head of the
 * spine and pass device by device. A rack hands notes to the slots whose zones accept them and
 * merges the results by start time. Two further queries, for live processors and for hosted event
 * processors, walk the same structure without running events.
 */
#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/devices/device.hpp"
#include "model/devices/scanning.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::devices {
namespace {

// Positions in CATALOG, so they must follow its order; the sampler at 3 is not needed here.
constexpr std::size_t kArp = 0, kQuantize = 1, kTranspose = 2, kSynth = 4, kAudioRack = 5,
                      kInstrumentRack = 6;
constexpr double kTempo = 120.0;
constexpr std::uint32_t kRate = 48000;

Device build(std::size_t entry, DeviceId id) { return CATALOG[entry].build(id); }

// Replaces the whole kind, so the scale is chromatic and the shift is exactly the given number of
// semitones.
Device transpose_by(DeviceId id, std::int8_t semitones) {
    Device d = build(kTranspose, id);
    d.kind = NativeEventProcessor{effects::Transposer{semitones, effects::Scale::Chromatic}};
    return d;
}

// The source id identifies a note after its pitch or place in the list has changed, and note
// controls refer to it. Velocity uses the 16-bit scale; 40000 is well inside it.
ResolvedNote note(std::uint64_t source, std::uint64_t start, std::uint8_t semitone,
                  std::uint16_t velocity = 40000) {
    ResolvedNote n;
    n.instance = NoteInstance{NoteId{source}, 0, 0};
    n.start = Samples{start};
    n.length = Samples{1000};
    n.pitch = Pitch{semitone, 0};
    n.velocity = Level{velocity};
    return n;
}

ResolvedControl control(std::uint64_t at, ResolvedTarget target) {
    ResolvedControl c;
    c.at = Samples{at};
    c.target = target;
    c.value = Level{100};
    return c;
}

std::vector<std::uint8_t> pitches(const ResolvedEvents& e) {
    std::vector<std::uint8_t> out;
    for (const auto& n : e.notes) out.push_back(n.pitch.semitone);
    return out;
}

// Takes the events by value, so a test can pass the same input to several chains. With the default
// empty lookup the devices use their stored settings.
ResolvedEvents run(const Chain& c, ResolvedEvents e, const ChainLookup& lookup = {}) {
    return c.process_events_automated(std::move(e), 1'000'000, kTempo, kRate, lookup);
}

Device rack_with(std::size_t entry, DeviceId id, std::vector<ChainSlot> slots) {
    Device d = build(entry, id);
    d.container_mut()->slots = std::move(slots);
    return d;
}

// A zone left empty does not restrict its dimension, so slot({}) takes every note and passes it on
// unchanged through its empty chain.
ChainSlot slot(std::vector<Device> devices, std::optional<Range> key = {}, std::optional<Range> vel = {},
               std::optional<Range> sel = {}) {
    ChainSlot s;
    s.name = "chain";
    s.chain = Chain(std::move(devices), {});
    s.key = key;
    s.vel = vel;
    s.sel = sel;
    return s;
}

// Expected are transpose 1, quantize 3 and the transposer inside audio rack 6, in spine order.
// Bypassing rack 4 also removes the active arpeggiator within it, and the synth is no event
// processor.
TEST(DevicesEvents, LiveProcessorsSkipBypassed) {
    Device arp = build(kArp, 2);
    arp.bypassed = true;
    Device rack = rack_with(kInstrumentRack, 4, {slot({build(kArp, 5)})});
    rack.bypassed = true;
    Device audio_rack = rack_with(kAudioRack, 6, {slot({transpose_by(7, 3)})});
    const Chain c({transpose_by(1, 5), arp, build(kQuantize, 3), rack, build(kSynth, 8), audio_rack}, {});
    const auto live = c.live_event_processors();
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(std::get<effects::Transposer>(live[0].value).semitones, 5);
    EXPECT_TRUE(std::holds_alternative<effects::Quantizer>(live[1].value));
    // Slots are entered whatever the container's ports.
    EXPECT_EQ(std::get<effects::Transposer>(live[2].value).semitones, 3);
}

TEST(DevicesEvents, SpineRunsEffectsInOrderSkippingBypassed) {
    Device arp = build(kArp, 2);
    arp.bypassed = true;
    const Chain c({transpose_by(1, 2), arp, build(kQuantize, 3), build(kSynth, 4)}, {});
    ResolvedEvents in;
    // At 120 beats per minute and 48000 samples per second a beat is 24000 samples and a sixteenth
    // 6000. The factory quantizer moves fully to that grid, so 5800 goes to 6000 and 11900 to
    // 12000. The pitches rise by 2 from the transposer before it.
    in.notes = {note(1, 5800, 60), note(2, 11900, 62)};
    const auto out = run(c, in);
    EXPECT_EQ(pitches(out), (std::vector<std::uint8_t>{62, 64}));
    EXPECT_EQ(out.notes[0].start.value, 6000u);
    EXPECT_EQ(out.notes[1].start.value, 12000u);
}

TEST(DevicesEvents, LookupIsAskedWithTheDevicesId) {
    const Chain c({transpose_by(7, 0)}, {});
    ResolvedEvents in;
    in.notes = {note(1, 0, 60)};
    std::vector<std::pair<DeviceId, ParamId>> asked;
    // The answer replaces the stored setting for this run: a full level is 1.0, or +24 semitones,
    // so 60 becomes 84. An empty answer keeps the stored scale. Each of the two parameters is
    // asked for once for this single note.
    const auto out = run(c, in, [&](DeviceId d, ParamId p, Samples) -> std::optional<Level> {
        asked.emplace_back(d, p);
        if (p == 0) return Level{65535};  // +24 semitones
        return std::nullopt;
    });
    EXPECT_EQ(pitches(out), (std::vector<std::uint8_t>{84}));
    EXPECT_EQ(asked, (std::vector<std::pair<DeviceId, ParamId>>{{7, 0}, {7, 1}}));
}

TEST(DevicesEvents, RackSplitsNotesByKeyZones) {
    const Device rack =
        rack_with(kInstrumentRack, 10,
                  {slot({transpose_by(11, 1)}, Range{0, 59}), slot({transpose_by(12, -1)}, Range{60, 127})});
    const Chain c({rack}, {});
    ResolvedEvents in;
    in.notes = {note(1, 500, 60), note(2, 100, 59)};
    in.controls = {control(0, ResolvedTarget::Pressure),
                   control(50, ResolvedTarget::for_note({NoteId{1}, 0, 0})),
                   control(20, ResolvedTarget::for_cc(7))};
    const auto out = run(c, in);
    // 59 went through the first slot only (+1), 60 through the second (-1); start order.
    EXPECT_EQ(pitches(out), (std::vector<std::uint8_t>{60, 59}));
    EXPECT_EQ(out.notes[0].instance.source, NoteId{2});
    // Three controls went in and three come out, although two slots ran: they are not repeated per
    // slot. They are also sorted by time, from 0, 50, 20 to 0, 20, 50.
    ASSERT_EQ(out.controls.size(), 3u);
    EXPECT_EQ(out.controls[0].at.value, 0u);
    EXPECT_EQ(out.controls[1].at.value, 20u);
    EXPECT_EQ(out.controls[2].target.kind, ResolvedTarget::Note);
}

TEST(DevicesEvents, ZonesTable) {
    struct Case {
        const char* what;
        ChainSlot s;
        std::uint16_t velocity;
        bool taken;
    };
    // Velocity is scaled to 0 to 127 and rounded before the zone is tested: 32767 * 127 / 65535 is
    // 63.499 and gives 63, while 32768 gives 63.501 and so 64. Likewise 258 gives 0.49998, or 0,
    // and 259 gives 0.502, or 1. The selector counts as 0 here, so a zone starting at 1 shuts the
    // slot.
    const Case cases[] = {
        {"32767 scales to 63", slot({}, {}, Range{0, 63}), 32767, true},
        {"32768 scales to 64", slot({}, {}, Range{0, 63}), 32768, false},
        {"32768 in 64..127", slot({}, {}, Range{64, 127}), 32768, true},
        {"258 scales to 0", slot({}, {}, Range{1, 127}), 258, false},
        {"259 scales to 1", slot({}, {}, Range{1, 127}), 259, true},
        {"selector lo 1 takes nothing", slot({}, {}, {}, Range{1, 127}), 40000, false},
        {"selector 0..0 takes all", slot({}, {}, {}, Range{0, 0}), 40000, true},
        {"no zones take all", slot({}), 1, true},
    };
    for (const auto& c : cases) {
        const Chain chain({rack_with(kInstrumentRack, 1, {c.s})}, {});
        ResolvedEvents in;
        in.notes = {note(1, 0, 60, c.velocity)};
        EXPECT_EQ(run(chain, in).notes.size(), c.taken ? 1u : 0u) << c.what;
    }
}

TEST(DevicesEvents, RacksThatSelectNothingKeepNonNoteControls) {
    ResolvedEvents in;
    in.notes = {note(1, 0, 60)};
    in.controls = {control(0, ResolvedTarget::Bend), control(5, ResolvedTarget::for_note({NoteId{1}, 0, 0})),
                   control(9, ResolvedTarget::Timbre)};
    for (const Device& rack :
         {rack_with(kInstrumentRack, 1, {}), rack_with(kInstrumentRack, 1, {slot({}, Range{0, 10})})}) {
        // The rack without slots and the rack whose zone ends at 10 both drop note 60. The control
        // aimed at that note goes with it, while bend and timbre belong to no single note and
        // stay.
        const auto out = run(Chain({rack}, {}), in);
        EXPECT_TRUE(out.notes.empty());
        ASSERT_EQ(out.controls.size(), 2u);
        EXPECT_EQ(out.controls[0].target.kind, ResolvedTarget::Bend);
        EXPECT_EQ(out.controls[1].target.kind, ResolvedTarget::Timbre);
    }
    // Two slots that both take the note: it comes out twice. An audio rack passes events on.
    const auto twice = run(Chain({rack_with(kInstrumentRack, 1, {slot({}), slot({})})}, {}), in);
    EXPECT_EQ(twice.notes.size(), 2u);
    const auto audio = run(Chain({rack_with(kAudioRack, 1, {})}, {}), in);
    EXPECT_EQ(audio, in);
    // A bypassed rack with an arpeggiator inside changes nothing.
    Device bypassed = rack_with(kInstrumentRack, 1, {slot({build(kArp, 2)})});
    bypassed.bypassed = true;
    EXPECT_EQ(run(Chain({bypassed}, {}), in), in);
}

// Dereferencing the parse result requires a valid id string; a malformed one would leave nothing
// to dereference.
Device hosted(DeviceId id, plugins::PluginKind kind) {
    plugins::ScannedPlugin p;
    p.name = "fx";
    p.kind = kind;
    p.id = *plugins::PluginId::parse("vst3:000102030405060708090A0B0C0D0E0F");
    return p.build_device(id);
}

// A hosted processor counts only where events reach it, so one inside an audio rack does not. This
// differs from live_event_processors, which enters an audio rack as well.
TEST(DevicesEvents, HostedEventProcessorTable) {
    using plugins::PluginKind;
    Device bypassed = hosted(1, PluginKind::MidiProcessor);
    bypassed.bypassed = true;
    struct Case {
        const char* what;
        Chain chain;
        bool expected;
    };
    const Case cases[] = {
        {"midi processor", Chain({hosted(1, PluginKind::MidiProcessor)}, {}), true},
        {"in an instrument rack",
         Chain({rack_with(kInstrumentRack, 2, {slot({hosted(1, PluginKind::MidiProcessor)})})}, {}), true},
        {"in an audio rack",
         Chain({rack_with(kAudioRack, 2, {slot({hosted(1, PluginKind::MidiProcessor)})})}, {}), false},
        {"bypassed", Chain({bypassed}, {}), false},
        {"instrument", Chain({hosted(1, PluginKind::Instrument)}, {}), false},
        {"native only", Chain({build(kArp, 1)}, {}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.chain.has_hosted_event_processor(), c.expected) << c.what;
    const Chain midi({hosted(1, PluginKind::MidiProcessor)}, {});
    // The predicate can exclude hosted devices from the count; rejecting the only one turns the
    // answer to false.
    EXPECT_FALSE(midi.has_hosted_event_processor([](const Device&) { return false; }));
}

}  // namespace
}  // namespace velmora::devices
