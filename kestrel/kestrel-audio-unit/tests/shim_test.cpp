/*
 * Drives the C interface of the shim from the host's side while a ScriptedUnit plays the Audio
 * Unit behind it. A Rig registers a factory for one component, creates an instance through the C
 * call and keeps a plain pointer to the unit, so a test can make a call on one side and inspect
 * its effect on the other. Refusals come back as a status, with the reason read from the instance,
 * or from the caller's buffer when creation itself fails. The component registry is shared by the
 * tests, so they use distinct subtypes and clear it where the count matters.
 */
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-audio-unit/shim/au_shim.h"
#include "kestrel/kestrel-audio-unit/testing/test_units.hpp"

namespace kestrel::audio_unit {
namespace {

using testing::ScriptedUnit;
namespace platform = kestrel::audio_unit::platform;

// One shim instance over a scripted unit registered under its own subtype.
struct Rig {
    au_instance* instance = nullptr;
    // Observed and not owned: ownership goes out with the factory's return value. It stays null if
    // the factory did not run.
    ScriptedUnit* unit = nullptr;
    std::string error;

    Rig(const char* subtype, const std::function<void(ScriptedUnit&)>& configure, std::int32_t channels = 2,
        std::int32_t max_frames = 64, double rate = 48000.0) {
        const ComponentTriple component = testing::triple("aufx", subtype, "shim");
        // The factory runs during au_instance_create and stores the unit through this, which is
        // one reason a Rig must not be copied or moved. The configure step comes before the unit
        // is handed over, so a script can affect creation itself.
        testing::register_unit(component, [this, configure] {
            auto made = std::make_unique<ScriptedUnit>();
            if (configure) configure(*made);
            unit = made.get();
            return made;
        });
        // Zero-filled, so the error reads as empty when a successful creation writes nothing.
        std::array<char, 512> text{};
        instance = au_instance_create(component.type, component.subtype, component.manufacturer, 0, channels,
                                      max_frames, text.data(), text.size(), rate, 1.0);
        error = text.data();
    }
    // A refused creation leaves the instance null, so the release has to accept null as well. A
    // copied Rig would release the same instance twice.
    ~Rig() { au_instance_release(instance); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // The text is copied into a string, so a later call on the instance cannot change what a test
    // already holds.
    std::string last_error() const { return au_instance_error(instance); }
};

TEST(AudioUnitShim, ComponentListFillsOnlyItsCapacity) {
    // Units registered by other tests in the same process would change the counts expected here.
    platform::clear_components();
    for (const char* subtype : {"lst1", "lst2", "lst3"})
        testing::register_unit(
            testing::triple("aufx", subtype, "shim"), [] { return std::make_unique<ScriptedUnit>(); },
            std::string(300, 'n'), 7);
    std::array<au_component_info, 3> records{};
    // A marker beyond the capacity of 2 passed below; it must still be 99 after the call.
    records[2].version = 99;
    // The result is the number of components registered and not the number written, so a caller
    // can see that its array was too small. A null array with capacity 0 asks for the count alone,
    // as further down.
    EXPECT_EQ(au_component_list(records.data(), 2), 3);
    EXPECT_EQ(records[1].version, 7u);
    // The 300-character name is cut to 255, with the terminator following it.
    EXPECT_EQ(std::string(records[1].name), std::string(255, 'n'));
    EXPECT_EQ(records[1].is_v3, 1u);
    EXPECT_EQ(records[2].version, 99u);
    EXPECT_EQ(au_component_list(nullptr, 0), 3);
    platform::clear_components();
    EXPECT_EQ(au_component_list(records.data(), 3), 0);
}

TEST(AudioUnitShim, ActivationFormatsAndRefusals) {
    struct Case {
        const char* subtype;
        std::function<void(ScriptedUnit&)> configure;
        std::int32_t channels;
        std::int32_t max_frames;
        double rate;
        std::string error;  // empty: created
        std::int32_t output_channels;
    };
    // Channel counts are clamped and not refused: 0 becomes 1 and 40 becomes 16. A frame limit or
    // sample rate of zero is refused before a unit could be used.
    const std::vector<Case> cases = {
        {"act0", nullptr, 0, 64, 48000.0, "", 1},
        {"act1", nullptr, 40, 64, 48000.0, "", 16},
        {"act2", nullptr, 2, 0, 48000.0, "maximumFramesToRender must be positive", 0},
        {"act3", nullptr, 2, 64, 0.0, "unsupported sample rate or channel count", 0},
        {"act4", [](ScriptedUnit& u) { u.refuse_format = "no stereo"; }, 2, 64, 48000.0,
         "input bus rejected the canonical format: no stereo", 0},
        {"act5",
         [](ScriptedUnit& u) {
             // With no input bus to refuse first, the same format refusal is reported for the
             // output bus, as the message shows.
             u.input_buses = 0;
             u.refuse_format = "no stereo";
         },
         2, 64, 48000.0, "output bus rejected the canonical format: no stereo", 0},
        {"act6", [](ScriptedUnit& u) { u.render_block = false; }, 2, 64, 48000.0,
         "unit provided no render block", 0},
    };
    for (const Case& c : cases) {
        Rig rig(c.subtype, c.configure, c.channels, c.max_frames, c.rate);
        EXPECT_EQ(rig.error, c.error) << c.subtype;
        // A null instance and an error text must go together: a creation gives one or the other.
        // The bus query below is made on the null instance too, where it answers 0.
        EXPECT_EQ(rig.instance == nullptr, !c.error.empty()) << c.subtype;
        EXPECT_EQ(au_instance_bus_channels(rig.instance, 0), c.output_channels) << c.subtype;
    }
    // The creation text is cut to the caller's buffer.
    const ComponentTriple missing = testing::triple("aufx", "none", "shim");
    // Eight bytes hold seven characters and the terminator, hence "no Audi". The fill of 'x' shows
    // that the terminator was written by the call and was not there already.
    std::array<char, 8> small{};
    small.fill('x');
    EXPECT_EQ(au_instance_create(missing.type, missing.subtype, missing.manufacturer, 0, 2, 64, small.data(),
                                 small.size(), 48000.0, 1.0),
              nullptr);
    EXPECT_EQ(std::string(small.data()), "no Audi");
    // Without an instance there is nowhere to keep an error, so the query answers with a fixed
    // text and not a null pointer.
    EXPECT_EQ(std::string(au_instance_error(nullptr)), "null instance");
}

TEST(AudioUnitShim, RenderRefusalsDoNotReachTheUnit) {
    Rig rig("rnd0", nullptr, 2, 64);
    ASSERT_NE(rig.instance, nullptr) << rig.error;
    std::vector<float> plane(128);
    // All 17 entries point at a real plane, so even the row with one channel too many passes valid
    // pointers.
    std::array<float*, 17> outputs{};
    outputs.fill(plane.data());
    // An impossible time used as a marker. If a refused render got as far as the unit, the check
    // after the loop would find another value.
    rig.unit->last_time.sample_time = -1.0;
    struct Case {
        std::int32_t inputs;
        std::int32_t outputs;
        std::int32_t frames;
        std::string error;
    };
    // The rows sit just outside the limits: outputs must be 1 to 16 and inputs at most 16, while
    // frames must be 1 to the 64 given at creation. Zero frames shares the message for a block
    // that is too large.
    const std::vector<Case> cases = {
        {0, 17, 64, "output channel count out of range"},
        {0, 0, 64, "output channel count out of range"},
        {17, 2, 64, "input channel count out of range"},
        {0, 2, 65, "block size exceeds maximumFramesToRender"},
        {0, 2, 0, "block size exceeds maximumFramesToRender"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(au_render(rig.instance, nullptr, c.inputs, outputs.data(), c.outputs, c.frames), -1);
        EXPECT_EQ(rig.last_error(), c.error);
    }
    EXPECT_EQ(rig.unit->last_time.sample_time, -1.0);
    // Deactivation comes last because the instance stays valid but can no longer render; the
    // reason is still readable from it.
    ASSERT_EQ(au_instance_deactivate(rig.instance), 0);
    EXPECT_EQ(au_render(rig.instance, nullptr, 0, outputs.data(), 2, 64), -1);
    EXPECT_EQ(rig.last_error(), "render on an instance with no allocated render resources");
}

// The unit's pull, and the buffers it puts in place of the caller's: the caller's planes are read
// in place through null buffers, copied into the unit's own, and substituted outputs are copied
// back with the rest of the plane zeroed.
TEST(AudioUnitShim, PullAndBufferSubstitution) {
    std::vector<float> own(8, 0.0f);
    // Two floats for a block of four frames, so the shim has to fill the second half of the plane
    // itself. It is declared outside the render callback because the shim reads it after the
    // callback has returned.
    std::vector<float> substitute = {7.0f, 8.0f};
    const float* seen = nullptr;
    struct Case {
        std::string name;
        std::uint32_t ask;  // frames the unit asks for
        bool null_buffer;   // the unit passes a buffer without data
        std::int32_t status;
        std::vector<float> own;  // its own buffer after the pull
    };
    // A buffer of the unit's own can take more frames than the block has: the 4 input samples are
    // copied and the rest of its 32 bytes is zeroed. A null buffer would have to point into the
    // caller's 4-sample plane, so asking for 6 frames is refused with a status.
    const std::vector<Case> cases = {
        {"null buffer", 4, true, 0, {}},
        {"own buffer", 4, false, 0, {1, 2, 3, 4, 0, 0, 0, 0}},
        {"own buffer, more frames than the block", 6, false, 0, {1, 2, 3, 4, 0, 0, 0, 0}},
        {"null buffer, more frames than the block", 6, true, platform::kStatusTooManyFramesToProcess, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 99 marks a pull that was never made, since both expected results differ from it.
        std::int32_t status = 99;
        Rig rig("pul0", [&](ScriptedUnit& u) {
            u.on_render = [&](ScriptedUnit&, std::uint32_t, platform::AudioBufferList& list,
                              const platform::PullInput* pull) {
                platform::AudioBufferList in;
                in.count = 1;
                in.buffers[0] =
                    platform::AudioBuffer{1, c.null_buffer ? 0u : 32u, c.null_buffer ? nullptr : own.data()};
                std::uint32_t flags = 0;
                // The pull's status is stored and not returned, so the render itself succeeds and
                // the output checks below hold for the refused pull too.
                status = (*pull)(flags, platform::TimeStamp{}, c.ask, 0, &in);
                seen = static_cast<const float*>(in.buffers[0].data);
                // Only the first output buffer is replaced: 8 bytes are two floats, giving 7, 8,
                // 0, 0 in the caller's plane. The second buffer keeps the caller's pointer, so its
                // 5s stay.
                list.buffers[0].data = substitute.data();
                list.buffers[0].byte_size = 8;
                return 0;
            };
        });
        ASSERT_NE(rig.instance, nullptr) << rig.error;
        // Filling with 9 proves that the zeros expected after the samples were written by the
        // pull.
        std::fill(own.begin(), own.end(), 9.0f);
        const std::vector<float> input = {1, 2, 3, 4};
        std::vector<float> output(4, 5.0f), second(4, 5.0f);
        const float* inputs[] = {input.data()};
        float* outputs[] = {output.data(), second.data()};
        ASSERT_EQ(au_render(rig.instance, inputs, 1, outputs, 2, 4), 0) << rig.last_error();
        EXPECT_EQ(status, c.status);
        if (c.status == 0 && c.null_buffer) {
            // Equal addresses mean the unit reads the caller's input directly, with no copy in
            // between.
            EXPECT_EQ(seen, input.data());
        }
        if (!c.null_buffer) {
            EXPECT_EQ(own, c.own);
        }
        EXPECT_EQ(output, (std::vector<float>{7, 8, 0, 0}));
        EXPECT_EQ(second, (std::vector<float>{5, 5, 5, 5}));  // left in place as the unit left it
    }
}

TEST(AudioUnitShim, MidiScheduling) {
    struct Case {
        const char* subtype;
        bool event_block;
        bool list_block;
        std::vector<std::uint8_t> bytes;
        std::string error;
        ScriptedUnit::Event received;
    };
    // The offset within the block is added to the immediate-time constant, so the unit receives 5
    // samples into the block and not an absolute time.
    const std::int64_t at_5 = platform::kEventSampleTimeImmediate + 5;
    // The plain event block wins when the unit offers both, and takes the bytes unchanged.
    // Otherwise a channel message is packed into one word. C0 05 becomes 20C00500, with the absent
    // second data byte as 00. 90 BC FF 11 becomes 20903C7F: BC and FF lose their top bit and the
    // fourth byte is dropped.
    const std::vector<Case> cases = {
        {"mid0", true, true, {0xF0, 1, 2, 0xF7}, "", {at_5, {0xF0, 1, 2, 0xF7}, {}}},
        {"mid1", false, true, {0xC0, 0x05}, "", {at_5, {}, {0x20C00500}}},
        {"mid2", false, true, {0x90, 0xBC, 0xFF, 0x11}, "", {at_5, {}, {0x20903C7F}}},
        {"mid3", false, true, {0xF8}, "only channel-voice messages have a universal-packet form here", {}},
        {"mid4", false, false, {0x90, 60, 100}, "unit accepts no MIDI events", {}},
        {"mid5", true, false, {}, "empty MIDI message", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtype);
        Rig rig(c.subtype, [&](ScriptedUnit& u) {
            u.midi_event_block = c.event_block;
            u.midi_event_list_block = c.list_block;
        });
        ASSERT_NE(rig.instance, nullptr) << rig.error;
        // Either block is enough to count as accepting MIDI, even though the list block cannot
        // carry a message such as F8.
        EXPECT_EQ(au_instance_accepts_midi(rig.instance), c.event_block || c.list_block ? 1 : 0);
        const std::int32_t result =
            au_schedule_midi(rig.instance, 5, c.bytes.empty() ? nullptr : c.bytes.data(),
                             static_cast<std::int32_t>(c.bytes.size()));
        EXPECT_EQ(result, c.error.empty() ? 0 : -1);
        if (c.error.empty()) {
            // Comparing the whole list also proves that the message arrived once and through one
            // block, since the unused half of the event must be empty.
            EXPECT_EQ(rig.unit->midi, std::vector<ScriptedUnit::Event>{c.received});
        } else {
            EXPECT_EQ(rig.last_error(), c.error);
            EXPECT_TRUE(rig.unit->midi.empty());
        }
    }
}

TEST(AudioUnitShim, ParametersAndTheirTexts) {
    // Builds a configure step for one tree of three parameters: address 4 takes its text from a
    // list, 5 from a callback, and 6 has none. The flag decides whether the unit offers a block
    // for scheduling changes.
    const auto with_tree = [](bool block) {
        return [block](ScriptedUnit& u) {
            u.parameter_block = block;
            platform::Parameter listed = testing::parameter(4, 0.0f, 0.0f, 2.0f);
            listed.value_strings = {"low", "mid", "high"};
            platform::Parameter spoken = testing::parameter(5, 0.5f, 0.0f, 1.0f);
            spoken.identifier = std::string(200, 'i');
            spoken.flags = platform::kParameterFlagValuesHaveStrings;
            spoken.string_from_value = [](float v) -> std::optional<std::string> {
                if (v < 0.0f) return std::nullopt;
                return std::to_string(static_cast<int>(v * 100)) + "%";
            };
            u.tree = platform::ParameterTree{{listed, spoken, testing::parameter(6, 0.0f, 0.0f, 1.0f)}};
        };
    };
    Rig scheduled("par0", with_tree(true));
    ASSERT_NE(scheduled.instance, nullptr);
    // Values are clamped to the parameter's range before they reach the unit: 7.5 becomes 1.0 and
    // -1.0 becomes 0.0, in the order they were sent.
    EXPECT_EQ(au_schedule_param(scheduled.instance, 5, 3, 7.5f), 0);
    EXPECT_EQ(au_schedule_param(scheduled.instance, 5, 3, -1.0f), 0);
    EXPECT_EQ(scheduled.unit->scheduled_params,
              (std::vector<std::pair<std::uint64_t, float>>{{5, 1.0f}, {5, 0.0f}}));
    // Without a parameter block the change is written straight into the tree, clamped in the same
    // way: 9.0 becomes the maximum of 2.0.
    Rig direct("par1", with_tree(false));
    ASSERT_NE(direct.instance, nullptr);
    EXPECT_EQ(au_schedule_param(direct.instance, 4, 0, 9.0f), 0);
    EXPECT_EQ(direct.unit->tree->all_parameters[0].value, 2.0f);
    EXPECT_EQ(au_schedule_param(direct.instance, 77, 0, 1.0f), -1);
    EXPECT_EQ(direct.last_error(), "no parameter at address 77");

    EXPECT_EQ(au_instance_param_count(direct.instance), 3);
    au_param_info info{};
    ASSERT_EQ(au_instance_param_info(direct.instance, 1, &info), 0);
    // The 200-character identifier is cut to 127 characters so that it stays terminated.
    EXPECT_EQ(std::string(info.identifier), std::string(127, 'i'));
    EXPECT_EQ(info.flags, platform::kParameterFlagValuesHaveStrings);
    EXPECT_EQ(au_instance_param_info(direct.instance, 3, &info), -1);
    EXPECT_EQ(direct.last_error(), "parameter index out of range");

    struct Case {
        std::uint64_t address;
        float value;
        // 0 means a text was found, -2 that the parameter has none for this value, and -1 that the
        // address is unknown.
        std::int32_t result;
        std::string text;
    };
    // For a list the value is rounded to an index: 2.4 gives 2, "high", while 2.5 gives 3 and -0.6
    // gives -1, both outside the list. Unlike in scheduling, the value is not clamped, or those
    // two would find a text and -1.0 at address 5 would read "0%".
    const std::vector<Case> cases = {
        {4, 2.4f, 0, "high"}, {4, 2.5f, -2, ""},  {4, -0.6f, -2, ""}, {4, 0.4f, 0, "low"},
        {5, 0.25f, 0, "25%"}, {5, -1.0f, -2, ""}, {6, 0.5f, -2, ""},  {8, 0.5f, -1, ""},
    };
    for (const Case& c : cases) {
        std::array<char, 16> text;
        // Without the fill, a failing call that left the buffer alone could pass by luck; failures
        // have to leave an empty string.
        text.fill('x');
        EXPECT_EQ(au_instance_param_string(direct.instance, c.address, text.data(), text.size(), c.value),
                  c.result)
            << c.address << " " << c.value;
        EXPECT_EQ(std::string(text.data()), c.text);
    }

    // A unit without a tree counts as having no parameters, while scheduling fails with its own
    // message and not the one for an unknown address.
    Rig bare("par2", nullptr);
    ASSERT_NE(bare.instance, nullptr);
    EXPECT_EQ(au_instance_param_count(bare.instance), 0);
    EXPECT_EQ(au_schedule_param(bare.instance, 1, 0, 1.0f), -1);
    EXPECT_EQ(bare.last_error(), "unit has no parameter tree");
}

TEST(AudioUnitShim, StateLatencyAndCopies) {
    Rig accepting("sta0", [](ScriptedUnit& u) { u.latency = 0.0104; });
    ASSERT_NE(accepting.instance, nullptr);
    // A size of zero succeeds with or without a pointer and does not reach the unit, which is why
    // its list of received sizes holds just the 3.
    EXPECT_EQ(au_instance_set_state(accepting.instance, nullptr, 0), 0);
    const std::uint8_t blob[] = {1, 2, 3};
    EXPECT_EQ(au_instance_set_state(accepting.instance, blob, 0), 0);
    EXPECT_EQ(au_instance_set_state(accepting.instance, blob, 3), 0);
    EXPECT_EQ(accepting.unit->states, std::vector<std::size_t>{3});
    // 0.0104 seconds at the Rig's 48000 Hz is 499.2 samples, reported as 499.
    EXPECT_EQ(au_instance_latency_samples(accepting.instance), 499);

    struct Refusal {
        const char* subtype;
        std::string refusal;
        std::string text;
    };
    const std::vector<Refusal> refusals = {
        {"sta1", "root is an array", "state blob is not a property-list dictionary: root is an array"},
        {"sta2", "", "state blob is not a property-list dictionary: unknown error"},
    };
    for (const Refusal& r : refusals) {
        Rig refusing(r.subtype, [&r](ScriptedUnit& u) {
            u.refuse_state = r.refusal;
            u.latency = -1.0;
        });
        ASSERT_NE(refusing.instance, nullptr);
        EXPECT_EQ(au_instance_set_state(refusing.instance, blob, 3), -1);
        EXPECT_EQ(refusing.last_error(), r.text);
        // A negative latency from the unit is reported as 0, so a host does not compensate
        // backwards.
        EXPECT_EQ(au_instance_latency_samples(refusing.instance), 0);
    }
    Rig huge("sta3", [](ScriptedUnit& u) { u.latency = 1.0e9; });
    // 1.0e9 seconds is 4.8e13 samples, far beyond 32 bits, so the result stops at the largest
    // value instead of overflowing in the conversion.
    EXPECT_EQ(au_instance_latency_samples(huge.instance), 2147483647);

    // A size of 4 leaves room for three characters and the terminator. A null source gives an
    // empty string.
    std::array<char, 4> cut;
    cut.fill('x');
    copy_fixed(cut.data(), cut.size(), "abcdef");
    EXPECT_EQ(std::string(cut.data()), "abc");
    copy_fixed(cut.data(), cut.size(), nullptr);
    EXPECT_EQ(std::string(cut.data()), "");
}

TEST(AudioUnitShim, TransportAndMusicalContext) {
    // Both are declared before the Rig, so they outlive the instance whose callback writes into
    // them by reference.
    platform::TransportState state;
    platform::MusicalContext context;
    Rig rig("ctx0", [&](ScriptedUnit& u) {
        u.on_render = [&](ScriptedUnit& self, std::uint32_t, platform::AudioBufferList&,
                          const platform::PullInput*) {
            self.transport_state_block(state);
            self.musical_context_block(context);
            return 0;
        };
    });
    ASSERT_NE(rig.instance, nullptr);
    struct Case {
        au_transport transport;
        std::uint32_t flags;
        double beat;
        std::int64_t to_next_beat;
        double downbeat;
    };
    // Beats are counted in quarter notes: at 120 per minute and 48000 Hz one lasts 24000 samples,
    // so position 36000 is beat 1.5 with 12000 left. Exactly on a beat the distance is a full beat
    // and not 0. Position 240000 is beat 10; bars of 3/4 and 6/8 both last 3 quarters, so the last
    // one began at 9. The final row has zero divisors and must give zeros, while its position and
    // moving flag still pass through.
    const std::vector<Case> cases = {
        {{48000.0, 0, 120.0, 4, 4, 1}, platform::kTransportStateMoving, 0.0, 24000, 0.0},
        {{48000.0, 36000, 120.0, 4, 4, 0}, 0, 1.5, 12000, 0.0},
        {{48000.0, 240000, 120.0, 3, 4, 1}, platform::kTransportStateMoving, 10.0, 24000, 9.0},
        {{48000.0, 240000, 120.0, 6, 8, 1}, platform::kTransportStateMoving, 10.0, 24000, 9.0},
        {{0.0, 240000, 0.0, 4, 0, 1}, platform::kTransportStateMoving, 0.0, 0, 0.0},
    };
    std::vector<float> plane(64);
    float* outputs[] = {plane.data()};
    for (const Case& c : cases) {
        // The transport is set before the render because the unit asks for it from inside its
        // render callback.
        au_set_transport(rig.instance, &c.transport);
        ASSERT_EQ(au_render(rig.instance, nullptr, 0, outputs, 1, 64), 0);
        EXPECT_EQ(state.flags, c.flags);
        EXPECT_EQ(state.sample_position, static_cast<double>(c.transport.position));
        EXPECT_EQ(context.beat_position, c.beat) << c.transport.position;
        EXPECT_EQ(context.sample_offset_to_next_beat, c.to_next_beat) << c.transport.position;
        EXPECT_EQ(context.measure_downbeat, c.downbeat) << c.transport.position;
        EXPECT_EQ(context.tempo, c.transport.tempo);
    }
}

TEST(AudioUnitShim, CapturedEventsAcrossTheBoundary) {
    Rig rig("evt0", [](ScriptedUnit& u) {
        // With no buses there is no audio to pass, so the block is rendered through
        // au_render_events, which takes just a frame count.
        u.input_buses = 0;
        u.output_buses = 0;
        u.on_render = [](ScriptedUnit& self, std::uint32_t, platform::AudioBufferList&,
                         const platform::PullInput*) {
            const std::uint8_t note[] = {0x90, 60, 100};
            // A message of length 0 is refused and leaves nothing behind: later index 0 holds the
            // 3-byte note and index 1 is out of range. The second call's status becomes the
            // render's result, so a failed capture would also fail the render.
            EXPECT_EQ(self.midi_output_block(0, 0, 0, note), platform::kStatusParamError);
            return self.midi_output_block(0, 0, 3, note);
        };
    });
    ASSERT_NE(rig.instance, nullptr) << rig.error;
    ASSERT_EQ(au_render_events(rig.instance, 16), 0) << rig.last_error();
    au_midi_output_event event{};
    // The caller passes its own idea of the struct's size, and 23 against the real 24 is refused,
    // so two sides built with different layouts do not exchange a misread event.
    EXPECT_EQ(au_midi_output_event_at(rig.instance, 0, &event, 23), -1);
    EXPECT_EQ(rig.last_error(), "au_midi_output_event width disagrees across the boundary");
    ASSERT_EQ(au_midi_output_event_at(rig.instance, 0, &event, sizeof event), 0);
    EXPECT_EQ(event.length, 3u);
    EXPECT_EQ(au_midi_output_event_at(rig.instance, 1, &event, sizeof event), -1);
    EXPECT_EQ(sizeof(au_midi_output_event), 24u);
    ASSERT_EQ(au_instance_deactivate(rig.instance), 0);
    // Deactivating drops the captured events, so a host has to read them before it does so.
    EXPECT_EQ(au_midi_output_count(rig.instance), 0);
}

}  // namespace
}  // namespace kestrel::audio_unit
