/*
 * Checks the readings that look() makes of a session: given a Scope, it returns a Brief, or
 * nothing when the thing is gone. Most tests start from the one session built by song(), change a
 * single field of it, and compare either the encoded JSON or a single fact. The Look fixture joins
 * that session to a transport, which supplies the playhead. Score pages use a second, smaller
 * session, and one test writes a page back through the session to prove that a reading is accepted
 * as input. Expected texts are spelled out in full, so the order of facts is part of what is
 * tested.
 */
#include "model/catalog/look.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/testing/json_text.hpp"
#include "base/json/write.hpp"
#include "model/catalog/encode.hpp"
#include "model/catalog/readers.hpp"
#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/builders.hpp"
#include "model/testing/session_builder.hpp"
#include "model/testing/transport_rig.hpp"
#include "model/xml/event_xml.hpp"

namespace velmora::catalog {
namespace {

using json::testing::compact;

using devices::Domain;
using testing::SessionBuilder;

// Positions are in samples at this rate, so kRate is one second of material and multiples of it
// can be read as seconds.
constexpr std::uint64_t kRate = 44100;
constexpr std::uint64_t kHour = 3600 * kRate;

// Overload for readings that may be missing. The marker is not JSON, so an absent reading cannot
// be mistaken for an expected object.
std::string compact(const std::optional<Brief>& brief) {
    return brief ? compact(encode(*brief)) : std::string("<nothing>");
}

// The value of a fact, the last one when the key repeats; "<absent>" without one.
std::string fact(const Brief& brief, std::string_view key) {
    // The loop runs to the end and overwrites earlier matches, which gives the same value that
    // encoding a repeated key leaves in the JSON. Tests that need each repeat walk the facts
    // themselves.
    std::string found = "<absent>";
    for (const auto& [k, v] : brief.facts)
        if (k == key) found = v;
    return found;
}

// Lists the keys in order and with repeats, for tests where the order or the absence of a fact
// matters more than its value.
std::vector<std::string> keys(const Brief& brief) {
    std::vector<std::string> out;
    for (const auto& [k, v] : brief.facts) out.push_back(k);
    return out;
}

// Builds a device from its ports and leaves its kind at the default, so what the reading says
// about it follows from the ports and the bypass switch.
devices::Device device(DeviceId id, std::string name, std::vector<devices::Port> inputs,
                       std::vector<devices::Port> outputs, bool bypassed = false) {
    devices::Device d;
    d.id = id;
    d.name = std::move(name);
    d.inputs = std::move(inputs);
    d.outputs = std::move(outputs);
    d.bypassed = bypassed;
    return d;
}

const devices::Port kAudio{"audio", Domain::Audio};
const devices::Port kEvents{"events", Domain::Events};
const devices::Port kControl{"control", Domain::Control};
const devices::Port kPicture{"picture", Domain::Picture};

// Only the last byte varies, so different numbers give different identities and the same number
// gives an equal one.
plugins::PluginId vst3(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return plugins::PluginId::vst3(bytes);
}

// An audio-in, audio-out device whose kind is a hosted plug-in. The device's name and the
// plug-in's name are set apart, since a reading shows both: "Plate" as the name and "Plate Reverb"
// as the plugin fact.
devices::Device hosted(DeviceId id, std::string name, plugins::StoredPluginId plugin, std::string plugin_name,
                       bool bypassed = false) {
    devices::Device d = device(id, std::move(name), {kAudio}, {kAudio}, bypassed);
    devices::HostedPlugin h;
    h.id = std::move(plugin);
    h.name = std::move(plugin_name);
    d.kind = std::move(h);
    return d;
}

Clip looping_event_clip(ClipId id, std::uint64_t start, std::uint64_t duration, std::uint64_t window,
                        std::vector<Note> notes) {
    // The window is counted in ticks at 960 to the quarter, while the clip's start and duration
    // are in samples. A window shorter than the duration therefore repeats, as often as the tempo
    // allows.
    auto sequence = EventSequence::create(EventSegment{Ticks{0}, Ticks{window}, 960}, std::move(notes), {});
    sequence->set_looping(true);
    return Clip::event(id, fmt::format("clip {}", id), {Samples{start}, Samples{duration}},
                       std::move(*sequence));
}

// At 44.1 kHz, 98.5 BPM in 7/8 and Eb major, one hour of timecode before zero, ten seconds
// long: an audio lane with sends, an instrument lane, an aux, an event lane without an
// instrument, a video lane and the master; a track id in the order without its track; two
// scenes, the second in A minor.
Session song() {
    // Clip 10 starts at second one and lasts one second. With the offset of 1000 set below, its
    // source range runs from 1000 to 1000 + 44100 = 45100.
    Clip audio = testing::audio_clip(10, kRate, kRate);
    std::get<MediaClip>(audio.content).source.offset = 1000;
    Clip picture = testing::audio_clip(50, 0, kRate);
    // Selecting a picture stream is what makes this media clip read as "picture" rather than
    // "audio".
    std::get<MediaClip>(picture.content).stream = StreamSelection::picture(0);
    // The ids given to the lanes are the ones used by the later sends, clips and devices, and by
    // the scopes in the tests. The second edit of track 1 comes after both sends because it
    // changes sends[1], which does not exist before then. Clip 11 and clip 25 go into launcher
    // slots and not onto the lanes.
    return SessionBuilder(Session::blank(1, "Song"))
        .lane(1, "VOX")
        .lane(2, "KEYS", Domain::Events)
        .bus(3, "FX")
        .lane(4, "PADS", Domain::Events)
        .lane(5, "PICTURE", Domain::Picture)
        .master(6)
        .scene("Intro", 0)
        .scene("Verse", 5 * kRate)
        .edit(1,
              [](Track& t) {
                  t.volume_db = -3.0f;
                  t.pan = -0.5f;
                  t.muted = true;
              })
        .send(1, 3, -6.0f)
        .send(1, 3, 0.0f)
        .edit(1,
              [](Track& t) {
                  // Makes the second send differ from the first in both switches, so its line
                  // reads "pre · off" against "post · on".
                  t.sends[1].tap = routing::SendTap::Pre;
                  t.sends[1].enabled = false;
              })
        .clip(1, audio)
        .slot(1, 1, testing::audio_clip(11, 0, kRate))
        .catalog_device(2, 0, 21)
        .catalog_device(2, 4, 22)
        .device(2, device(23, "Delay", {kAudio}, {kAudio}, true))
        .device(2, hosted(24, "Plate", plugins::StoredPluginId::known(vst3(3)), "Plate Reverb"))
        .clip(2, looping_event_clip(
                     20, 0, 2 * kRate, 960,
                     {test::note(0, 0, 240, 60), test::note(1, 240, 240, 64), test::note(2, 480, 480, 67)}))
        .slot(2, 0, testing::event_clip(25, 0, kRate))
        .catalog_device(4, 0, 41)
        .clip(4, testing::generated_clip(40, 0, kRate, Domain::Events))
        .clip(5, picture)
        .with([](Session& s) {
            s.sample_rate = kRate;
            s.tempo = Tempo::from(98.5);
            s.meter = Meter{7, 8};
            s.key = *Key::parse("Eb major");
            // Shifts what is printed and not what is stored: sample 0 reads as 01:00:00:00.
            s.tc_start = Samples{kHour};
            s.length = Samples{10 * kRate};
            s.master_db = -6.5f;
            s.track_order.insert(s.track_order.begin() + 2, 99);
            // Only the second scene gets a key of its own, which leaves the first one following
            // the project.
            s.scenes[1].key = Key::parse("A minor");
        })
        .build();
}

// Each test makes its own Look and so gets a fresh session, which it may change freely. Nothing is
// cached here: each call reads the session as it stands, so a change shows in the next reading.
struct Look {
    testing::TransportRig rig;
    Session session = song();

    std::optional<Brief> operator()(Scope scope) { return look(scope, session, rig.t()); }
    std::string json(Scope scope) { return compact((*this)(std::move(scope))); }
};

TEST(LookSession, SettingsPlayheadAndTheTracksThatExistInOrder) {
    Look l;
    // One and a half seconds is 66150 samples. It prints as 01:00:01:15, the half second being 15
    // frames after the one-hour start.
    l.rig.playing_at(kRate * 3 / 2);
    // The "tracks" fact says 7 while six tracks are listed: it counts the entry 99 in the order,
    // but an id without a track gets no child.
    EXPECT_EQ(l.json(Scope{Scope::Session{}}),
              R"({"name":"Song","tracks":"7","format":"44 kHz · 24-bit","tempo":"98.5 BPM","meter":"7/8",)"
              R"("key":"Eb major","master volume":"-6.5 dB","length":"01:00:10:00","playhead":"01:00:01:15",)"
              R"("scenes":"2","contains":[{"name":"VOX","id":"1","kind":"audio"},)"
              R"({"name":"KEYS","id":"2","kind":"instrument"},{"name":"FX","id":"3","kind":"aux"},)"
              R"({"name":"PADS","id":"4","kind":"events"},{"name":"PICTURE","id":"5","kind":"video"},)"
              R"({"name":"MASTER","id":"6","kind":"master"}]})");
}

// A default Scope reads the session. With no tracks the "contains" member is left out, not written
// as an empty list.
TEST(LookSession, AnEmptySessionAndTheFormatAndLevelTexts) {
    Look l;
    l.session = Session::blank(2, "Empty");
    EXPECT_EQ(l.json(Scope{}),
              R"({"name":"Empty","tracks":"0","format":"48 kHz · 24-bit","tempo":"120 BPM","meter":"4/4",)"
              R"("key":"C major","master volume":"+0.0 dB","length":"00:03:00:00","playhead":"00:00:00:00",)"
              R"("scenes":"0"})");

    struct Case {
        std::uint32_t rate;
        std::uint8_t bits;
        float master_db;
        const char* format;
        const char* level;
    };
    // The rate is cut down to whole kilohertz, so 44100 gives 44 and 999 gives 0. The level is
    // rounded to one decimal and keeps its sign even when it rounds to zero: -0.04 reads "-0.0"
    // and 0.06 reads "+0.1".
    for (const Case& c : {Case{44100, 24, 6.0f, "44 kHz · 24-bit", "+6.0 dB"},
                          Case{22050, 16, -0.04f, "22 kHz · 16-bit", "-0.0 dB"},
                          Case{96000, 32, -70.0f, "96 kHz · 32-bit", "-70.0 dB"},
                          Case{999, 8, 0.06f, "0 kHz · 8-bit", "+0.1 dB"}}) {
        l.session.sample_rate = c.rate;
        l.session.bit_depth = c.bits;
        l.session.master_db = c.master_db;
        const Brief b = *l(Scope{});
        EXPECT_EQ(fact(b, "format"), c.format) << c.rate;
        EXPECT_EQ(fact(b, "master volume"), c.level) << c.master_db;
    }
}

TEST(LookTrack, MixSwitchesChainSendsAndTheLaneClipsOnly) {
    Look l;
    // A send is listed as its position, its target track, its level, its tap and its switch. Both
    // sends go to track 3, so the position is what tells them apart. Clip 11 lives in a slot, so
    // the lane counts one clip.
    EXPECT_EQ(l.json(Scope{Scope::Track{1}}),
              R"({"name":"VOX","id":"1","kind":"audio","volume":"-3.0 dB","pan":"L50","muted":"yes",)"
              R"("solo":"no","armed":"no","devices":"none",)"
              R"("sends":"0: track 3 · -6.0 dB · post · on, 1: track 3 · +0.0 dB · pre · off","clips":"1",)"
              R"("contains":[{"name":"clip 10","id":"10","start":"01:00:01:00"}]})");
    // An empty chain or send list reads "none", while the clip count is a number and reads "0".
    EXPECT_EQ(l.json(Scope{Scope::Track{3}}),
              R"({"name":"FX","id":"3","kind":"aux","volume":"+0.0 dB","pan":"centre","muted":"no",)"
              R"("solo":"no","armed":"no","devices":"none","sends":"none","clips":"0"})");
    // Names follow the chain's order, and only a bypassed device gets a mark.
    const Brief keys_track = *l(Scope{Scope::Track{2}});
    EXPECT_EQ(fact(keys_track, "devices"), "arpeggiator, synth, Delay (bypassed), Plate");
    EXPECT_EQ(fact(keys_track, "clips"), "1") << "the slot clip is not on the lane";
}

TEST(LookTrack, PanTexts) {
    Look l;
    struct Case {
        float pan;
        const char* text;
    };
    for (const Case& c :
         {Case{0.0f, "centre"}, Case{0.004f, "centre"}, Case{-0.004f, "centre"}, Case{-0.5f, "L50"},
          Case{1.0f, "R100"}, Case{-1.0f, "L100"}, Case{0.354f, "R35"}, Case{0.006f, "R1"}}) {
        l.session.track_mut(1)->pan = c.pan;
        EXPECT_EQ(fact(*l(Scope{Scope::Track{1}}), "pan"), c.text) << c.pan;
    }
}

TEST(LookTrack, KindFollowsRoleInputAndChain) {
    Look l;
    // An event lane is an instrument only while some device turns events into audio.
    Track& pads = *l.session.track_mut(4);
    // The lane already has one device, the arpeggiator, but that one puts out events and so does
    // not make it an instrument.
    EXPECT_EQ(fact(*l(Scope{Scope::Track{4}}), "kind"), "events");
    pads.chain.spine.push_back(device(42, "half", {kEvents, kAudio}, {kAudio}));
    EXPECT_EQ(fact(*l(Scope{Scope::Track{4}}), "kind"), "events") << "an input that is not events";
    // An additional events output does no harm: the device takes nothing but events and one of its
    // outputs is audio, which is enough. The earlier device still stands in the chain, so one
    // match anywhere suffices.
    pads.chain.spine.push_back(device(43, "voice", {kEvents}, {kAudio, kEvents}));
    EXPECT_EQ(fact(*l(Scope{Scope::Track{4}}), "kind"), "instrument");
    // A bus with picture input is video, a master is master whatever its input.
    l.session.track_mut(3)->input_domain = Domain::Picture;
    EXPECT_EQ(fact(*l(Scope{Scope::Track{3}}), "kind"), "video");
    l.session.track_mut(6)->input_domain = Domain::Picture;
    EXPECT_EQ(fact(*l(Scope{Scope::Track{6}}), "kind"), "master");
    // A control input has no kind of its own for a plain lane, which then reads as audio.
    l.session.track_mut(1)->input_domain = Domain::Control;
    EXPECT_EQ(fact(*l(Scope{Scope::Track{1}}), "kind"), "audio");
}

TEST(LookClip, MediaClipWithTimecodeFromTheSessionStart) {
    Look l;
    // The length goes through the same clock as the positions, so one second is printed with the
    // one-hour start included.
    EXPECT_EQ(l.json(Scope{Scope::Clip{1, 10}}),
              R"({"name":"clip 10","id":"10","holds":"audio","start":"01:00:01:00","length":"01:00:01:00",)"
              R"("end":"01:00:02:00","source range":"1000–45100 samples into the file"})");
    // Only in a launcher slot: found, though the track reading does not list it.
    EXPECT_EQ(fact(*l(Scope{Scope::Clip{1, 11}}), "id"), "11");
    EXPECT_EQ(fact(*l(Scope{Scope::Clip{5, 50}}), "holds"), "picture");
}

TEST(LookClip, GeneratedClipHasNoSourceRange) {
    Look l;
    const Brief b = *l(Scope{Scope::Clip{4, 40}});
    // The full key list shows what is missing as well: there is no "source range", and a "window"
    // fact explains why.
    EXPECT_EQ(keys(b), (std::vector<std::string>{"id", "holds", "start", "length", "end", "window"}));
    EXPECT_EQ(fact(b, "holds"), "events");
    EXPECT_EQ(fact(b, "window"), "generated — no source to trim against");
    // Swaps the content in place to show that "holds" follows the domain of the generated clip and
    // is not fixed to events.
    l.session.track_mut(4)->clips[0].content = GeneratedClip{Domain::Control, GeneratedKind::Placeholder};
    EXPECT_EQ(fact(*l(Scope{Scope::Clip{4, 40}}), "holds"), "control");
}

TEST(LookClip, EventClipCarriesItsSequenceBack) {
    Look l;
    const Brief b = *l(Scope{Scope::Clip{2, 20}});
    // The counts and settings come first and the whole sequence as XML comes last, under "events".
    EXPECT_EQ(keys(b),
              (std::vector<std::string>{"id", "holds", "start", "length", "end", "ppq", "window offset",
                                        "window length", "notes", "lanes", "looping", "passes", "events"}));
    EXPECT_EQ(fact(b, "holds"), "events");
    EXPECT_EQ(fact(b, "start"), "01:00:00:00");
    EXPECT_EQ(fact(b, "end"), "01:00:02:00");
    EXPECT_EQ(fact(b, "ppq"), "960");
    EXPECT_EQ(fact(b, "window offset"), "0 ticks");
    EXPECT_EQ(fact(b, "window length"), "960 ticks");
    EXPECT_EQ(fact(b, "notes"), "3");
    EXPECT_EQ(fact(b, "lanes"), "0");
    EXPECT_EQ(fact(b, "looping"), "yes");
    // A quarter note at 98.5 BPM is about 0.61 s: two seconds hold three passes and part of a fourth.
    EXPECT_EQ(fact(b, "passes"), "4");
    // The printed XML has to parse back into a sequence equal to the one in the clip. A field lost
    // in printing or reading would break an edit that sends the reading back.
    const auto back = event_xml::from_xml(fact(b, "events"));
    ASSERT_TRUE(back.has_value()) << fact(b, "events");
    EXPECT_EQ(*back, l.session.track(2)->clips[0].events()->sequence());
}

TEST(LookClip, EndSaturates) {
    Look l;
    // Start plus length passes the top of 64 bits: plain addition would wrap round to 94 and put
    // the end before the start. The end has to stop at UINT64_MAX instead.
    l.session.track_mut(1)->clips[0].timeline = {Samples{UINT64_MAX - 5}, Samples{100}};
    // The expected text is formatted from the same session settings instead of being spelled out,
    // so the test is about the clamped sample and not about how such a huge time looks.
    const ClockBasis basis = session::basis_of(l.session);
    EXPECT_EQ(fact(*l(Scope{Scope::Clip{1, 10}}), "end"),
              Clock(Clock::Timecode).format_at(Samples{UINT64_MAX}, basis, Samples{0}));
}

TEST(LookChain, DevicesInChainOrderWithKindSilenceAndPluginFacts) {
    Look l;
    // The "silent" fact appears only on a device that makes no sound, here the bypassed Delay. The
    // three plug-in facts appear only on the hosted device.
    EXPECT_EQ(l.json(Scope{Scope::Chain{2}}),
              R"({"name":"KEYS","id":"2","devices":"4","contains":[)"
              R"({"name":"arpeggiator","id":"21","kind":"event processor","bypassed":"no"},)"
              R"({"name":"synth","id":"22","kind":"instrument","bypassed":"no"},)"
              R"({"name":"Delay","id":"23","kind":"audio effect","bypassed":"yes","silent":"bypassed"},)"
              R"({"name":"Plate","id":"24","kind":"audio effect","bypassed":"no","plugin":"Plate Reverb",)"
              R"("format":"vst3","hosts":"yes"}]})");
    EXPECT_EQ(l.json(Scope{Scope::Chain{3}}), R"({"name":"FX","id":"3","devices":"0"})");
}

TEST(LookChain, DeviceKindByFirstOutputAndFirstInput) {
    Look l;
    struct Case {
        devices::Device device;
        const char* kind;
    };
    // With its ports removed, a container could only read "unknown" if ports decided. It still
    // reads "container", so the device's own kind is asked before its ports.
    devices::Device rack = testing::catalog_device(5, 0);
    rack.inputs.clear();
    rack.outputs.clear();
    // The first output picks the group and the first input settles the rest. Audio out is an
    // instrument after events in and an effect after audio in; events out needs events in; control
    // out is a modulator whatever comes in. Later ports do not count: events then audio in, with
    // events out, is still an event processor. Other pairs are "unknown".
    const Case cases[] = {
        {device(0, "d", {kAudio}, {}), "unknown"},
        {device(0, "d", {kEvents, kAudio}, {kEvents}), "event processor"},
        {device(0, "d", {kAudio}, {kEvents}), "unknown"},
        {device(0, "d", {}, {kEvents}), "unknown"},
        {device(0, "d", {kEvents}, {kAudio}), "instrument"},
        {device(0, "d", {kAudio, kEvents}, {kAudio, kEvents}), "audio effect"},
        {device(0, "d", {kControl}, {kAudio}), "unknown"},
        {device(0, "d", {}, {kAudio}), "unknown"},
        {device(0, "d", {}, {kControl}), "modulator"},
        {device(0, "d", {kAudio}, {kControl}), "modulator"},
        {device(0, "d", {kPicture}, {kPicture}), "unknown"},
        {rack, "container"},
    };
    for (const Case& c : cases) {
        devices::Device d = c.device;
        // No device in song() has id 77, so the Device scope can only find the one placed here.
        d.id = 77;
        // Replaces the whole chain, so the device under test is the only child and sits at index
        // 0.
        l.session.track_mut(3)->chain.spine = {d};
        const Brief chain = *l(Scope{Scope::Chain{3}});
        ASSERT_EQ(chain.contains.size(), 1U);
        EXPECT_EQ(fact(chain.contains[0], "kind"), c.kind) << c.kind;
        // The chain reading and the device reading have to agree on the kind.
        EXPECT_EQ(fact(*l(Scope{Scope::Device{77}}), "kind"), c.kind) << c.kind;
    }
}

// Gives devices with two reasons for silence as well as with one, to fix which reason is named.
// Bypass comes first, then a sampler's missing sample or a plug-in format that cannot be hosted. A
// device with no reason has no "silent" fact at all.
TEST(LookChain, SilenceFirstMatchWins) {
    Look l;
    devices::Device sampler = testing::catalog_device(3, 0);
    devices::Device loaded = sampler;
    // Copies the empty sampler and gives it a source, so the pair differs in that field alone.
    std::get<devices::NativeSampler>(loaded.kind).source = 12;
    devices::Device bypassed_sampler = sampler;
    bypassed_sampler.bypassed = true;
    const char* kNoSample = "this sampler has no sample — it takes the clip's voice and plays nothing";
    const char* kForeign = "this build cannot host this plugin format";
    struct Case {
        const char* what;
        devices::Device device;
        const char* silent;
    };
    const Case cases[] = {
        {"a sampler without a sample", sampler, kNoSample},
        {"bypassed wins over the missing sample", bypassed_sampler, "bypassed"},
        {"a loaded sampler", loaded, "<absent>"},
        {"the synth", testing::catalog_device(4, 0), "<absent>"},
        {"an event processor", testing::catalog_device(1, 0), "<absent>"},
        {"a container", testing::catalog_device(5, 0), "<absent>"},
        {"a parsed plug-in", hosted(0, "p", plugins::StoredPluginId::known(vst3(1)), "P"), "<absent>"},
        {"an identity of another scheme",
         hosted(0, "p", plugins::StoredPluginId::foreign("clap", "x.y"), "P"), kForeign},
        {"bypassed wins over the scheme",
         hosted(0, "p", plugins::StoredPluginId::foreign("clap", "x.y"), "P", true), "bypassed"},
    };
    for (const Case& c : cases) {
        devices::Device d = c.device;
        d.id = 77;
        l.session.track_mut(3)->chain.spine = {d};
        EXPECT_EQ(fact(l(Scope{Scope::Chain{3}})->contains[0], "silent"), c.silent) << c.what;
        EXPECT_EQ(fact(*l(Scope{Scope::Device{77}}), "silent"), c.silent) << c.what;
    }
}

TEST(LookChain, HostedFormatNamesTheStoredIdentityWhenItIsNotParsed) {
    Look l;
    struct Case {
        plugins::StoredPluginId id;
        const char* format;
        const char* hosts;
    };
    // A known identity shows its format's short name. A foreign one shows scheme and text joined
    // by a colon, the text alone when the scheme is empty, and "unnamed" when both are. Only the
    // known ones read "yes" under hosts.
    const Case cases[] = {
        {plugins::StoredPluginId::known(vst3(1)), "vst3", "yes"},
        {plugins::StoredPluginId::known(plugins::PluginId::audio_unit(plugins::OsType::from_chars("aufx"),
                                                                      plugins::OsType::from_chars("echo"),
                                                                      plugins::OsType::from_chars("Acme"))),
         "au", "yes"},
        {plugins::StoredPluginId::foreign("clap", "com.acme.x"), "clap:com.acme.x", "no"},
        {plugins::StoredPluginId::foreign("", "bare"), "bare", "no"},
        {plugins::StoredPluginId::foreign("", ""), "unnamed", "no"},
    };
    for (const Case& c : cases) {
        l.session.track_mut(3)->chain.spine = {hosted(77, "Box", c.id, "Box Plugin")};
        // Takes a copy, because the reading is a temporary that is gone at the end of this
        // statement; a reference to its child would dangle.
        const Brief entry = l(Scope{Scope::Chain{3}})->contains[0];
        EXPECT_EQ(fact(entry, "plugin"), "Box Plugin");
        EXPECT_EQ(fact(entry, "format"), c.format) << c.format;
        EXPECT_EQ(fact(entry, "hosts"), c.hosts) << c.format;
    }
}

TEST(LookDevice, RowsWithRefsAndNormalizedValues) {
    Look l;
    const Brief synth = *l(Scope{Scope::Device{22}});
    // A synth that sounds has neither a "silent" nor a "note" fact, so the list ends with the two
    // counts.
    EXPECT_EQ(keys(synth), (std::vector<std::string>{"id", "kind", "bypassed", "params", "total"}));
    EXPECT_EQ(fact(synth, "params"), "5");
    EXPECT_EQ(fact(synth, "total"), "5");
    ASSERT_EQ(synth.contains.size(), 5U);
    // The ref is the parameter's position written as text, so row 4 carries "4" and row 1 carries
    // "1". The normalized value has four decimals, next to a value in the parameter's own display
    // form.
    EXPECT_EQ(compact(synth.contains[4]),
              R"({"name":"voices","value":"16","ref":"4","normalized":"0.4839"})");
    EXPECT_EQ(compact(synth.contains[1]),
              R"({"name":"cutoff","value":"100%","ref":"1","normalized":"1.0000"})");
}

TEST(LookDevice, AtMost512RowsOfSixHundred) {
    Look l;
    devices::Device big = device(77, "Big Box", {kAudio}, {kAudio});
    // Numbered names make it visible which rows survive the limit: the first 512 in order, ending
    // with p511.
    for (int i = 0; i < 600; ++i) big.params.push_back(devices::Param{fmt::format("p{}", i)});
    l.session.track_mut(3)->chain.spine = {big};
    const Brief b = *l(Scope{Scope::Device{77}});
    // "params" counts the rows that are shown and "total" the ones the device has. The gap between
    // 512 and 600 is the only sign of the cut, since no note is added.
    EXPECT_EQ(fact(b, "params"), "512");
    EXPECT_EQ(fact(b, "total"), "600");
    EXPECT_EQ(fact(b, "note"), "<absent>");
    ASSERT_EQ(b.contains.size(), 512U);
    EXPECT_EQ(b.contains[511].name, "p511");
    // A device of no parameter kind lists its controls, but no command sets them.
    EXPECT_EQ(compact(b.contains[0]),
              R"({"name":"p0","value":"—","ref":"— this control cannot be set yet","normalized":"—"})");
}

TEST(LookDevice, NoRowsNoteAndPluginFactsBeforeSilence) {
    Look l;
    // Both devices have no rows but need different explanations: the first has no parameters,
    // while the second is a plug-in without a reading, so its controls are unknown. The second is
    // also bypassed, which shows where "silent" falls in the order.
    l.session.track_mut(3)->chain.spine = {
        device(70, "Blank", {kAudio}, {kAudio}),
        hosted(71, "Gone", plugins::StoredPluginId::foreign("clap", "x"), "Gone Plugin", true)};
    EXPECT_EQ(l.json(Scope{Scope::Device{70}}),
              R"({"name":"Blank","id":"70","kind":"audio effect","bypassed":"no","params":"0","total":"0",)"
              R"("note":"this device has no adjustable parameters"})");
    EXPECT_EQ(l.json(Scope{Scope::Device{71}}),
              R"({"name":"Gone","id":"71","kind":"audio effect","bypassed":"yes","plugin":"Gone Plugin",)"
              R"("format":"clap:x","hosts":"no","silent":"bypassed","params":"0","total":"0",)"
              R"("note":"this plugin has not been read, so its controls are unknown — it may be missing, )"
              R"(or the reading may still be in flight"})");
    // In the chain the plug-in facts come after the silence.
    EXPECT_EQ(keys(l(Scope{Scope::Chain{3}})->contains[1]),
              (std::vector<std::string>{"id", "kind", "bypassed", "silent", "plugin", "format", "hosts"}));
}

TEST(LookDevice, ReadPluginRowsCarryTheirIds) {
    Look l;
    // Three parameters cover the three cases: one with a default and a display text, one that is
    // read-only, and one with neither default nor text set.
    plugins::PluginReading reading;
    plugins::PluginParam mix;
    mix.id = 9001;
    mix.name = "mix";
    mix.default_value = 0.25;
    plugins::PluginParam hidden;
    hidden.id = 9002;
    hidden.name = "hidden";
    hidden.read_only = true;
    plugins::PluginParam size;
    size.id = 9003;
    size.name = "size";
    reading.params = {mix, hidden, size};
    reading.displays[9001] = "25 % wet";
    // Readings are kept beside the devices and found by device id; 24 is the hosted "Plate" in the
    // chain of track 2.
    l.session.device_readings[24] = std::make_shared<const plugins::PluginReading>(reading);
    const Brief b = *l(Scope{Scope::Device{24}});
    // The read-only parameter is left out of the total too, so both counts are 2 of the three
    // parameters read.
    EXPECT_EQ(fact(b, "params"), "2");
    EXPECT_EQ(fact(b, "total"), "2");
    ASSERT_EQ(b.contains.size(), 2U);
    // Refs here are the plug-in's own parameter ids and not positions, so 9003 stays 9003 although
    // its row is the second. A missing value is shown as a dash in both columns.
    EXPECT_EQ(compact(b.contains[0]),
              R"({"name":"mix","value":"25 % wet","ref":"9001","normalized":"0.2500"})");
    EXPECT_EQ(compact(b.contains[1]), R"({"name":"size","value":"—","ref":"9003","normalized":"—"})");
}

TEST(LookScenes, PositionsSpansAndKeys) {
    Look l;
    // A scene ends where the next one starts, and the last one ends with the session: five seconds
    // for Intro, ten for Verse. A scene without its own key shows the project's key and says that
    // it follows it.
    EXPECT_EQ(l.json(Scope{Scope::Scenes{}}),
              R"({"name":"scenes","scenes":"2","key":"Eb major","contains":[)"
              R"({"name":"Intro","scene":"0","start":"01:00:00:00","end":"01:00:05:00",)"
              R"("key":"Eb major — following the project"},)"
              R"({"name":"Verse","scene":"1","start":"01:00:05:00","end":"01:00:10:00","key":"A minor"}]})");
    // A session shorter than the last scene's start: that scene ends where it starts.
    l.session.length = Samples{kRate};
    // The session now ends at second one, before Verse starts at second five. The end is held at
    // the start, so the span is empty and never negative.
    EXPECT_EQ(fact(l(Scope{Scope::Scenes{}})->contains[1], "end"), "01:00:05:00");

    l.session = Session::blank(2, "Empty");
    EXPECT_EQ(l.json(Scope{Scope::Scenes{}}),
              R"({"name":"scenes","scenes":"0","key":"C major",)"
              R"("note":"this session has no sections yet — `add_scene` makes the first one"})");
}

TEST(LookLibrary, FourShelvesAlwaysInOrder) {
    Look l;
    l.session = Session::blank(2, "Empty");
    // The media shelf stays in the list with "0" rows and a hint; a shelf is not dropped for being
    // empty.
    EXPECT_EQ(
        l.json(Scope{Scope::Library{}}),
        R"({"name":"library","shelves":"device shelves are derived from ports; media is this session's )"
        R"(own pool","contains":[{"name":"events","rows":"3"},{"name":"instruments","rows":"3"},)"
        R"({"name":"effects","rows":"1"},)"
        R"({"name":"media","rows":"0","note":"no media yet · press + to bring files in"}]})");
}

TEST(LookLibrary, ShelfRowsWithTheRefsCommandsTake) {
    Look l;
    l.session = Session::blank(2, "Empty");
    // The ref is what a command takes back, so its number belongs to the catalog device and is not
    // the row's position: the first row is device:3.
    EXPECT_EQ(l.json(Scope{Scope::Shelf{library::Shelf::Instruments}}),
              R"({"name":"instruments","rows":"3","contains":[)"
              R"({"name":"sampler","ref":"device:3","is":"instrument","detail":"events → audio"},)"
              R"({"name":"synth","ref":"device:4","is":"instrument","detail":"events → audio"},)"
              R"({"name":"instrument rack","ref":"device:6","is":"container","detail":"events → audio"}]})");
    EXPECT_EQ(l.json(Scope{Scope::Shelf{library::Shelf::Media}}),
              R"({"name":"media","rows":"0","note":"no media yet · press + to bring files in"})");

    // The session is filled only after the empty media shelf was read, so one test sees the shelf
    // both with and without rows.
    ImportedMedia field;
    field.asset = 13;
    field.profile.name = "field";
    import::AudioStream stream;
    stream.codec = "PCM";
    // Three discrete channels have no named layout, which is what brings up the "needs attention"
    // fact below.
    stream.layout = *routing::ChannelLayout::discrete(3);
    stream.sample_rate = 48000;
    // 96000 frames at 48000 a second are two seconds, printed as "0:02.0".
    stream.frames = 96000;
    field.profile.audio.push_back(stream);
    l.session.media.push_back(field);
    l.session.plugins.plugins.push_back([] {
        plugins::ScannedPlugin p;
        p.name = "Plate";
        p.vendor = "Acme";
        p.version = "1.2";
        p.kind = plugins::PluginKind::Effect;
        p.id = vst3(3);
        return p;
    }());
    EXPECT_EQ(l.json(Scope{Scope::Shelf{library::Shelf::Media}}),
              R"({"name":"media","rows":"1","contains":[{"name":"field","ref":"media:13",)"
              R"("is":"discrete-3 · 48 kHz · PCM","detail":"0:02.0",)"
              R"("needs attention":"carrying a channel layout this build has no name for"}]})");
    // The built-in effect stays first and the scanned plug-in follows it, which is why the plug-in
    // is looked for at index 1.
    const Brief effects = *l(Scope{Scope::Shelf{library::Shelf::Effects}});
    ASSERT_EQ(effects.contains.size(), 2U);
    EXPECT_EQ(fact(effects.contains[1], "ref"), "plugin:" + vst3(3).text());
    // Parses the printed ref back into the same identity, so what a shelf shows can be handed to a
    // command unchanged.
    EXPECT_EQ(*parse_item_ref(fact(effects.contains[1], "ref")), ItemRef{vst3(3)});
}

// Event lanes for score pages: 960 ppq in 4/4 at 48 kHz.
struct ScoreLook : Look {
    // The base class has already built song(); this session replaces it. A measure of 4/4 is 4 ×
    // 960 = 3840 ticks, so clip 10 with 7680 is two measures long. In clip 11 the note at 72960 =
    // 19 × 3840 opens measure 20. Clip 12 starts its note off the grid, bends it and has a short
    // window, one cause for each loss tested below.
    ScoreLook() {
        session =
            SessionBuilder(Session::blank(3, "Scores"))
                .lane(1, "KEYS", Domain::Events)
                .lane(2, "VOX")
                .scene("A", 0)
                .clip(1, testing::event_clip(10, 0, 48000, {}, 7680))
                .clip(1, testing::event_clip(11, 960000, 48000, {test::note(0, 72960, 3840)}, 3840))
                .clip(1, testing::event_clip(12, 1920000, 48000, {test::note(0, 10, 480, 60, 100, 20)}, 240))
                .slot(1, 0, testing::event_clip(13, 0, 48000, {test::note(0, 0, 960)}))
                .clip(2, testing::audio_clip(20, 0, 48000))
                .build();
    }
    // Reads a clip on track 1 and expects it to exist; the defaults ask for the first eight
    // measures.
    Brief page(ClipId clip, std::uint32_t from = 1, std::uint32_t count = 8) {
        return *(*this)(Scope{Scope::Score{1, clip, Measures{from, count}}});
    }
};

TEST(LookScore, PagesTotalsAndTheNextPageNote) {
    ScoreLook l;
    const Brief two = l.page(10);
    EXPECT_EQ(keys(two),
              (std::vector<std::string>{"id", "measures", "total measures", "meter", "token", "score"}));
    // The page names the measures asked for, even where the clip has only two.
    EXPECT_EQ(fact(two, "measures"), "1–8");
    EXPECT_EQ(fact(two, "total measures"), "2");
    EXPECT_EQ(fact(two, "meter"), "4/4");
    EXPECT_TRUE(fact(two, "score").starts_with("<?xml")) << fact(two, "score");

    const Brief twenty = l.page(11);
    EXPECT_EQ(fact(twenty, "total measures"), "20");
    EXPECT_EQ(fact(twenty, "note"), "showing 8 of 20 measures — ask for the next page with `from`");
    // Eight measures from 13 end at 20, the last one, so no next page is offered. Starting at 12
    // ends at 19 and leaves one over, so the note is back.
    EXPECT_EQ(fact(l.page(11, 13), "note"), "<absent>") << "13–20 reaches the end";
    EXPECT_EQ(fact(l.page(11, 12), "note"), "showing 8 of 20 measures — ask for the next page with `from`");

    struct Case {
        std::uint32_t from, count;
        const char* measures;
    };
    // A start of 0 becomes 1, a count of 0 becomes 8, and a count above 32 is cut to 32, so 3 with
    // 50 ends at 3 + 31 = 34. Near the top of 32 bits the end stops at 4294967294 instead of
    // wrapping to a small number.
    for (const Case& c : {Case{0, 0, "1–8"}, Case{3, 50, "3–34"}, Case{2, 1, "2–2"},
                          Case{4294967290U, 32, "4294967290–4294967294"}})
        EXPECT_EQ(fact(l.page(10, c.from, c.count), "measures"), c.measures) << c.measures;
}

TEST(LookScore, TheTokenAndPageAreWhatWritingTheScoreTakesBack) {
    ScoreLook l;
    // Measures 17 to 20 include the clip's only note, so writing the page back replaces real
    // content.
    const Brief page = l.page(11, 17, 4);
    const std::uint64_t token = std::stoull(fact(page, "token"));
    gui::App app;
    auto session = app.insert(l.session);
    // The clip, the first measure and the count have to match the page that was read. Only the
    // token varies between the two calls.
    auto write = [&](std::uint64_t t) {
        return session.update(app, [&](Session& s, gui::Context<Session>& cx) {
            return s.set_clip_score(1, 11, 17, 4, t, fact(page, "score"), 0, cx);
        });
    };
    // The wrong token goes first. It has to be refused without touching the clip, since the right
    // token is still expected to work afterwards.
    const auto stale = write(token + 1);
    ASSERT_FALSE(stale.has_value());
    EXPECT_TRUE(write(token).has_value()) << "the page as read is taken back";
    const EventSequence& after = session.read(app).track(1)->clip(11)->events()->sequence();
    ASSERT_EQ(after.notes().size(), 1U);
    // The note is back at its tick within the clip, not counted from the start of the page.
    EXPECT_EQ(after.notes()[0].start, Ticks{72960});
}

TEST(LookScore, EveryLossIsAFactAndTheJsonKeepsTheLast) {
    ScoreLook l;
    const Brief b = l.page(12);
    // Collects the repeats by hand, because fact() would return only the last of them.
    std::vector<std::string> costs;
    for (const auto& [k, v] : b.facts)
        if (k == "cost") costs.push_back(v);
    EXPECT_EQ(costs, (std::vector<std::string>{
                         "1 notes moved onto the score's grid", "1 bent notes · written at their nearest key",
                         "1 the clip's loop window · a score prints the material, not the trim"}));
    const json::Value v = encode(b);
    std::vector<std::string> members;
    for (const json::Member& m : v.members()) members.push_back(m.key);
    // The three "cost" facts become a single member in the encoded object, ahead of the score,
    // with the text of the last one.
    EXPECT_EQ(members, (std::vector<std::string>{"name", "id", "measures", "total measures", "meter", "token",
                                                 "cost", "score"}));
    EXPECT_EQ(v.find("cost")->as_string(),
              "1 the clip's loop window · a score prints the material, not the trim");
}

TEST(LookScore, OnlyEventClipsHaveAScoreAndSlotClipsAreFound) {
    ScoreLook l;
    // An audio clip is found but has no score, so it gets a brief with an explanation; that is
    // different from a clip that does not exist, which gives nothing.
    EXPECT_EQ(l.json(Scope{Scope::Score{2, 20, Measures{}}}),
              R"({"name":"clip 20","score":"this clip holds no events — only an event clip has a score"})");
    // Clip 13 sits only in a launcher slot. Its note fills one quarter, and the total is rounded
    // up to a whole measure.
    EXPECT_EQ(fact(l.page(13), "total measures"), "1");
    EXPECT_EQ(fact(l.page(13), "id"), "13");
}

TEST(LookScore, KeysOfTheScenesAreWrittenIntoThePage) {
    ScoreLook l;
    l.session.scenes[0].key = Key::parse("D major");
    // D major has two sharps, which MusicXML writes as a fifths value of 2. The project's key
    // stays as it was, so the 2 can only come from the scene at the start of the clip.
    EXPECT_NE(fact(l.page(10), "score").find("<fifths>2</fifths>"), std::string::npos)
        << fact(l.page(10), "score");
}

TEST(Look, WhatNoLongerExistsFindsNothing) {
    Look l;
    // Some of these ids do exist, but in another place: clip 20 is on track 2 and clip 10 on track
    // 1. A clip is looked up on the track that is named and not in the whole session. Track 99 is
    // in the order but has no track behind it.
    for (const Scope& scope :
         {Scope{Scope::Track{99}}, Scope{Scope::Track{7}}, Scope{Scope::Clip{1, 20}},
          Scope{Scope::Clip{7, 10}}, Scope{Scope::Chain{99}}, Scope{Scope::Device{1}},
          Scope{Scope::Score{2, 10, Measures{}}}, Scope{Scope::Score{7, 20, Measures{}}}})
        EXPECT_EQ(l(scope), std::nullopt) << compact(l(scope));
}

TEST(CatalogReaders, ShelvesFoldAsciiOnlyWithoutTrimming) {
    EXPECT_EQ(parse_shelf("events"), library::Shelf::Events);
    EXPECT_EQ(parse_shelf("Instruments"), library::Shelf::Instruments);
    EXPECT_EQ(parse_shelf("EFFECTS"), library::Shelf::Effects);
    EXPECT_EQ(parse_shelf("mEdIa"), library::Shelf::Media);
    // Outer spaces, singular and plural near misses and the empty text find nothing. The dotless ı
    // is not ASCII, so it is not folded to i and "ınstruments" stays unknown.
    for (const char* text : {" media", "media ", "", "medias", "library", "ınstruments", "effect"})
        EXPECT_EQ(parse_shelf(text), std::nullopt) << text;
}

}  // namespace
}  // namespace velmora::catalog
