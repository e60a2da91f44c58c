/*
 * Checks how playback devices become engine data: hosted and built-in devices as filters on a
 * clip, notes as MIDI sequences, and event processors as notes with warnings. The filter tests
 * share a fixture that owns a timeline with one clip; each authoring call adds to that clip's
 * filter list, which is then compared as text. The remaining tests build small snapshots and pass
 * them straight to the functions. Refusals are recognized by a common message prefix, so the
 * engine's own wording after it may change.
 */
#include "engine/devices/devices.hpp"

#include <gtest/gtest.h>

#include "engine/tests/snapshot_builders.hpp"
#include "engine/translate/translate.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "model/playback/event_program.hpp"

namespace velmora::engine {
namespace {

using namespace test;

// One clip on one track, for filters to be authored on.
class Filters : public ::testing::Test {
protected:
    Filters() : timeline_(kestrel::TimelineId{}, std::nullopt, kestrel::OverlapPolicy::Error) {
        // Runs before any filter is authored, and again for each test, since the fixture is built
        // anew; registration therefore has to bear repetition within one process.
        register_engine_controls();
        kestrel::ClipSpec spec;
        // A placeholder source is enough because these tests read the authored controls and never
        // play the clip.
        spec.source = kestrel::ClipSource::placeholder();
        spec.duration = 100;
        spec.play_audio = true;
        auto track = timeline_.create_track({kestrel::Uuid{1}}, 0, true);
        // An optional, because the clip can be made only after the timeline and its track exist.
        clip_.emplace(*track->create_clip({kestrel::Uuid{2}}, spec));
    }

    // "address = value" of each control of the clip's filter `i`.
    std::vector<std::string> controls(std::size_t i = 0) const {
        // Keeps the order in which the controls were written, so the comparisons check order as
        // well as content. It expects constant values, as it reads each one without a test.
        std::vector<std::string> out;
        for (const auto& write : clip_->clip().filters.at(i).controls)
            out.push_back(write.address.display() + " = " + write.value.as_constant()->debug());
        return out;
    }

    // Declared before clip_, so the timeline is built first and destroyed last, outliving the
    // handle to its clip.
    kestrel::Timeline timeline_;
    std::optional<kestrel::ClipMut> clip_;
};

TEST_F(Filters, Vst3Controls) {
    // The argument is the first byte of the identifier and the rest count up from it: 0xA0 gives
    // A0 to AF, and 0x10 below gives 10 to 1F.
    playback::HostedSettings full = vst3_settings(0xA0);
    full.path = "/opt/plugins/Delay.vst3";
    full.params = {{1, 1.0}, {7, 0.5}, {12, 0.125}};
    // The first block of bytes, 1 2 3, appears below in base64 as AQID. The second block, 9,
    // appears in none of the expected controls.
    full.state = std::make_shared<const plugins::PluginState>(
        plugins::PluginState{plugins::Vst3State{{1, 2, 3}, {9}}});
    // The last argument decides the instrument flag: with true the control is written although the
    // device was built as an effect, and with false, as for device 6, it is left out.
    ASSERT_TRUE(author_hosted_filter(*clip_, kSession, hosted_effect(5, full), 9, 2, true));
    // The identity is computed from the session, the device and the two numbers passed in, so the
    // same inputs name the same filter again.
    EXPECT_EQ(clip_->clip().filters[0].id, hosted_filter_uuid(kSession, 5, 9, 2));
    EXPECT_EQ(clip_->clip().filters[0].root_token, "vst3");
    EXPECT_EQ(controls(), (std::vector<std::string>{
                              "vst3.uid = Text(\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\")",
                              "vst3.path = Text(\"/opt/plugins/Delay.vst3\")",
                              "vst3.instrument = Bool(true)",
                              "vst3.state = Text(\"AQID\")",
                              "vst3.params = Text(\"1=1;7=0.5;12=0.125\")",
                          }));

    ASSERT_TRUE(author_hosted_filter(*clip_, kSession, hosted_effect(6, vst3_settings(0x10)), 9, 2, false));
    EXPECT_EQ(controls(1),
              (std::vector<std::string>{"vst3.uid = Text(\"101112131415161718191A1B1C1D1E1F\")"}))
        << "no path, state, parameters or instrument flag unless the device has them";

    // The call succeeds but adds nothing, so a caller may pass any device without sorting out the
    // built-in ones first.
    ASSERT_TRUE(author_hosted_filter(*clip_, kSession, synth(7), 9, 2, false));
    EXPECT_EQ(clip_->clip().filters.size(), 2u) << "a built-in device is not a hosted plug-in";
}

TEST_F(Filters, AudioUnitControlsKeepTheCodesCharacterOrder) {
    playback::HostedSettings unit;
    unit.plugin = plugins::PluginId::audio_unit(plugins::OsType::from_chars("aufx"),
                                                plugins::OsType::from_chars("Dly2"),
                                                plugins::OsType::from_chars("Appl"));
    // A single byte of 0xFF becomes /w== in base64, which also shows that the padding is kept.
    unit.state =
        std::make_shared<const plugins::PluginState>(plugins::PluginState{plugins::AudioUnitState{{0xFF}}});
    ASSERT_TRUE(author_hosted_filter(*clip_, kSession, hosted_effect(5, unit), 9, 0, false));
    EXPECT_EQ(clip_->clip().filters[0].root_token, "audio_unit");
    // The three codes come out as they were typed; reversed byte order would show here as text
    // read backwards. No path control is written, since the settings have none.
    EXPECT_EQ(controls(), (std::vector<std::string>{
                              "audio_unit.component_type = Text(\"aufx\")",
                              "audio_unit.component_subtype = Text(\"Dly2\")",
                              "audio_unit.manufacturer = Text(\"Appl\")",
                              "audio_unit.state = Text(\"/w==\")",
                          }));
}

TEST_F(Filters, BuiltInInstruments) {
    // Built-in devices write each setting as a control of its own, where a hosted plug-in packs
    // its parameters into one text.
    ASSERT_TRUE(author_native_synth_filter(*clip_, kSession, synth(4), 9, 0));
    EXPECT_EQ(controls(0), (std::vector<std::string>{
                               "native_synth.instrument = Bool(true)",
                               "native_synth.osc = Integer(2, Hold)",
                               "native_synth.cutoff = Float(0.5, Hold)",
                               "native_synth.resonance = Float(0.25, Hold)",
                               "native_synth.amp_env = Float(0.75, Hold)",
                               "native_synth.voices = Integer(4, Hold)",
                           }));
    // The sample's path is passed in by the caller and becomes the last control.
    ASSERT_TRUE(author_native_sampler_filter(*clip_, kSession, sampler(5, 3), 9, 0, "/samples/kick.wav"));
    EXPECT_EQ(controls(1), (std::vector<std::string>{
                               "native_sampler.instrument = Bool(true)",
                               "native_sampler.start = Float(0.1, Hold)",
                               "native_sampler.loop = Float(0.5, Hold)",
                               "native_sampler.filter = Float(1.0, Hold)",
                               "native_sampler.amp_env = Float(0.25, Hold)",
                               "native_sampler.key_low = Integer(0, Hold)",
                               "native_sampler.key_high = Integer(127, Hold)",
                               "native_sampler.root = Integer(60, Hold)",
                               "native_sampler.voices = Integer(8, Hold)",
                               "native_sampler.path = Text(\"/samples/kick.wav\")",
                           }));
    // The same sampler without a sample: nine controls in place of ten, and still a success.
    ASSERT_TRUE(author_native_sampler_filter(*clip_, kSession, sampler(6, std::nullopt), 9, 0, std::nullopt));
    EXPECT_EQ(controls(2).size(), 9u) << "no path without a sample";
    // The two samplers differ in device number, 5 and 6, and that alone must give them different
    // identities.
    EXPECT_NE(clip_->clip().filters[1].id, clip_->clip().filters[2].id);
}

TEST_F(Filters, EngineRefusalsBecomeTheInternalError) {
    ASSERT_TRUE(author_native_synth_filter(*clip_, kSession, synth(4), 9, 0));
    // The same arguments lead to the same filter identity, so the engine refuses the second
    // filter.
    auto again = author_native_synth_filter(*clip_, kSession, synth(4), 9, 0);
    ASSERT_FALSE(again) << "one device on one clip instance has one filter identity";
    ASSERT_EQ(again.error().diagnostics.size(), 1u);
    EXPECT_EQ(again.error().diagnostics[0].kind, 0);
    EXPECT_TRUE(again.error().display().starts_with("Kestrel authoring rejected the snapshot: "))
        << again.error().display();

    // A name the registered controls do not include is refused when the control is made, before
    // any clip is involved.
    auto unknown = filter_control("vst3", "no_such_control", std::string("x"));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().display().starts_with("Kestrel authoring rejected the snapshot: "));
}

TEST(Devices, BusEffectsFollowTheOutputsOnce) {
    // Makes a bus that sends to another track by id; the id need not exist, which the missing case
    // below uses.
    const auto bus = [](TrackId id, TrackId output, std::vector<playback::PlaybackDevice> chain) {
        playback::PlaybackTrack t = track(id);
        t.role = TrackRole::Bus;
        t.output = routing::TrackOutput::track(output);
        t.devices = std::move(chain);
        return t;
    };
    playback::PlaybackTrack source = track(1);
    source.output = routing::TrackOutput::track(2);
    // Bus 2 feeds bus 3 and bus 3 feeds bus 2 again, so the walk must remember where it has been
    // or it would not end.
    const auto s = snapshot_of(
        {source,
         bus(2, 3,
             {hosted_effect(21, vst3_settings(1)), hosted_effect(22, vst3_settings(2), true), synth(23)}),
         bus(3, 2,
             {hosted_effect(31, vst3_settings(3)), native(32), hosted_instrument(33, vst3_settings(4))})});
    std::vector<DeviceId> found;
    for (const auto* d : bus_effects(s, s.tracks[0])) found.push_back(d->device);
    // Just the plain hosted effects remain, in signal order. Device 22, which differs by its extra
    // flag, the built-in devices 23 and 32 and the hosted instrument 33 are left out.
    EXPECT_EQ(found, (std::vector<DeviceId>{21, 31}));

    // Bus 2 now points at track 99, which is not in the snapshot. The walk ends there and keeps
    // what it had found, device 21.
    auto missing = s;
    missing.tracks[1].output = routing::TrackOutput::track(99);
    found.clear();
    for (const auto* d : bus_effects(missing, missing.tracks[0])) found.push_back(d->device);
    EXPECT_EQ(found, (std::vector<DeviceId>{21}));
    EXPECT_TRUE(bus_effects(s, track(4)).empty());
}

TEST(Devices, MidiSequences) {
    // One tick is one sample at 48000, so the note starts can be compared directly as whole
    // samples.
    const kestrel::Timebase ticks{1, 48000};
    // The notes are given out of order, with 16-bit velocities. Velocity 32768 comes out as 64 on
    // the 7-bit scale, and channel 17 wraps round to 1 while channel 3 stays.
    auto sequence = midi_sequence(
        std::vector<ResolvedNote>{note(100, 10, 64, 32768, 3), note(0, 5, 60, 65535, 17)}, ticks);
    ASSERT_TRUE(sequence);
    ASSERT_EQ(sequence->notes().size(), 2u);
    EXPECT_EQ(sequence->notes()[0].start().whole_samples(), 0) << "sorted by start";
    EXPECT_EQ(sequence->notes()[0].channel(), 1);
    EXPECT_EQ(sequence->notes()[1].key(), 64);
    EXPECT_EQ(sequence->notes()[1].velocity(), 64);
    EXPECT_EQ(sequence->notes()[1].channel(), 3);

    auto refused = midi_sequence(std::vector<ResolvedNote>{note(0, 0, 60, 100)}, ticks);
    // The refusal comes back as an error with the same prefix as a refused filter, and no partial
    // sequence is returned.
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("Kestrel authoring rejected the snapshot: "));
}

TEST(Devices, HostedEventFaultsAreKeptOncePerMessage) {
    // An event processor whose unit is not registered passes its events through with a fault.
    playback::EventStage::Hosted hosted;
    hosted.device = 42;
    hosted.plugin.plugin = plugins::PluginId::audio_unit(plugins::OsType::from_chars("aumi"),
                                                         plugins::OsType::from_chars("none"),
                                                         plugins::OsType::from_chars("Test"));
    auto program = std::make_shared<playback::EventProgram>();
    program->stages.push_back(playback::EventStage{hosted});
    // One note is enough, as the test asks for exactly this list back.
    program->events.notes = {note(0, 10, 60, 65535)};

    auto clip = events_clip(10, 0, 100);
    std::get<playback::PlaybackSource::Events>(clip.source.value).program = program;
    // The snapshot keeps its own copy of clip 10; the change of number below affects only the
    // local clip.
    const auto s = snapshot_of({track(1, {clip})});
    std::vector<AdapterDiagnostic> warnings;
    const auto first = hosted_event_notes(s, 1, clip, *program, warnings);
    // A second clip meets the same fault and adds to the same warnings list. As the message is
    // equal, the first warning stays alone and still names clip 10.
    clip.clip = 11;
    const auto second = hosted_event_notes(s, 1, clip, *program, warnings);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, program->events.notes) << "the stage's events pass through";
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].kind, 13);
    EXPECT_EQ(warnings[0].track, TrackId{1});
    EXPECT_EQ(warnings[0].clip, ClipId{10});
    EXPECT_TRUE(warnings[0].message.starts_with("event processor 42: ")) << warnings[0].message;
}

}  // namespace
}  // namespace velmora::engine
