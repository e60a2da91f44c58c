/*
 * Drives the bridge as a caller would, against scripted units placed in the component registry, so
 * that listing, creation, rendering, scheduling and MIDI capture pass through the shim. The usual
 * path is to register a unit under a triple, create an instance by that triple, call it, then
 * inspect either the unit's records or the full failure text. The tests share one registry, so
 * they use distinct triples, and those that need an exact listing clear it first. The last tests
 * cover the parsing and text helpers, which need no unit.
 */
#include <array>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-audio-unit/audio_unit_bridge.hpp"
#include "kestrel/kestrel-audio-unit/shim/au_shim.h"
#include "kestrel/kestrel-audio-unit/testing/test_units.hpp"

namespace kestrel::audio_unit {
namespace {

using testing::ScriptedUnit;
using testing::triple;

// The one-second default is ample for units that complete at once; the timeout tests pass their
// own value.
host::InstanceConfig config_for(const ComponentTriple& component, std::uint32_t channels = 2,
                                std::chrono::nanoseconds timeout = std::chrono::seconds(1)) {
    return host::InstanceConfig{.timeout = timeout,
                                .sample_rate = 48000.0,
                                .triple = component,
                                .channels = channels,
                                .max_frames = 512,
                                .load_mode = LoadMode::Default};
}

// Folds success and failure into one string, so a single comparison covers both. A created
// instance is destroyed on return, so this suits only tests that need no live unit.
std::string create_error(const host::InstanceConfig& config) {
    auto made = host::Instance::create(config);
    return made ? std::string("created") : made.error().display();
}

// Registers a scripted unit that `configure` sets up; `made` points at the last one built.
void register_scripted(const ComponentTriple& component, std::function<void(ScriptedUnit&)> configure,
                       ScriptedUnit** made = nullptr) {
    // The setup runs inside the factory, before the host receives the unit, so refusals and bus
    // counts already hold during creation. The pointer handed out does not own the unit and is
    // valid only while its instance lives.
    testing::register_unit(component, [configure = std::move(configure), made] {
        auto unit = std::make_unique<ScriptedUnit>();
        if (configure) configure(*unit);
        if (made != nullptr) *made = unit.get();
        return unit;
    });
}

// Registers a component whose instantiation is `instantiate`.
void register_instantiation(const ComponentTriple& component, platform::Instantiate instantiate) {
    // Takes the raw completion style instead of a factory, so a test can delay the answer,
    // withhold it or complete without a unit.
    platform::Component registered;
    registered.description = {component.type, component.subtype, component.manufacturer};
    registered.instantiate = std::move(instantiate);
    platform::register_component(std::move(registered));
}

TEST(AudioUnitBridge, NothingIsAvailableUntilUnitsAreRegistered) {
    // The empty registry has a failure text of its own, so this check must come before the first
    // registration. The same triple fails with a different text further down, once other units
    // exist.
    platform::clear_components();
    auto listed = list_components();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    EXPECT_EQ(create_error(config_for(triple("aufx", "abcd", "wxyz"))),
              "'aufx' 'abcd' 'wxyz': Audio Units are not available on Linux");

    ScriptedUnit* gain = nullptr;
    testing::register_unit(
        triple("aufx", "gain", "test"),
        [&gain] {
            auto unit = std::make_unique<ScriptedUnit>();
            gain = unit.get();
            return unit;
        },
        "Gain", 0x00010000);
    register_scripted(triple("aufx", "fail", "test"),
                      [](ScriptedUnit& unit) { unit.refuse_allocation = "render resources refused"; });
    listed = list_components();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // Components are listed in the order they were registered.
    EXPECT_EQ((*listed)[0],
              (ComponentInfo{triple("aufx", "gain", "test"), "Gain", 0x00010000, true, false, false}));
    EXPECT_EQ((*listed)[1].triple, triple("aufx", "fail", "test"));

    const std::vector<std::pair<ComponentTriple, std::string>> failures = {
        {triple("aufx", "abcd", "wxyz"),
         "'aufx' 'abcd' 'wxyz': no Audio Unit is registered for that component triple"},
        {triple("aufx", "fail", "test"),
         "'aufx' 'fail' 'test': allocateRenderResources failed: render resources refused"},
    };
    for (const auto& [component, text] : failures) EXPECT_EQ(create_error(config_for(component)), text);

    // Channels above 16 ask for 16; the instance comes active with the configured rate and frames.
    auto made = host::Instance::create(config_for(triple("aufx", "gain", "test"), 64));
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_TRUE((*made)->is_active());
    EXPECT_EQ((*made)->output_channels(), 16u);
    EXPECT_EQ((*made)->max_frames(), 512u);
    // A single entry shows that creation allocated once, with the configured 512 frames.
    EXPECT_EQ(gain->allocations, std::vector<std::uint32_t>{512});
}

TEST(AudioUnitBridge, ListingAsksAgainUntilTheCountFits) {
    std::vector<std::int32_t> capacities;
    const auto listed =
        detail::list_components_through([&](au_component_info* records, std::int32_t capacity) {
            capacities.push_back(capacity);
            // Follows the shim's contract: fill no more than the capacity but return the full
            // count, which tells the caller that its array was too small.
            for (std::int32_t i = 0; i < std::min(capacity, 600); ++i) {
                records[i] = au_component_info{};
                records[i].type = static_cast<std::uint32_t>(i);
                // Any nonzero value has to read as true, not just 1.
                records[i].is_v3 = 7;
            }
            return 600;
        });
    // The first call offers 512 records and hears 600, so the second asks for 600 + 32 = 632. The
    // count then fits and the loop ends.
    EXPECT_EQ(capacities, (std::vector<std::int32_t>{512, 632}));
    ASSERT_EQ(listed.size(), 600u);
    EXPECT_EQ(listed[599].triple.type, 599u);
    EXPECT_TRUE(listed[599].is_v3);

    // Through the shim over the registry.
    platform::clear_components();
    // Again 600, to exceed the first capacity of 512 and force the second call. The subtypes run
    // from 0 to 599, so the last one shows that nothing was cut off.
    for (int i = 0; i < 600; ++i)
        testing::register_unit(ComponentTriple{0x61756678, static_cast<std::uint32_t>(i), 0x74657374},
                               [] { return std::make_unique<ScriptedUnit>(); });
    auto all = list_components();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 600u);
    EXPECT_EQ(all->back().triple.subtype, 599u);
    // Keeps these 600 entries out of the tests that follow.
    platform::clear_components();
}

// Instantiation completes on another thread: the wait is a deadline, and a completion after it
// leaves no instance behind.
TEST(AudioUnitBridge, InstantiationTimeOuts) {
    const ComponentTriple never = triple("aufx", "abcd", "wxyz");
    platform::Completion kept;
    // The completion is kept but never called, so the instantiation stays pending and only the
    // deadline can end the wait.
    register_instantiation(never,
                           [&kept](std::uint32_t, platform::Completion done) { kept = std::move(done); });
    EXPECT_EQ(create_error(config_for(never, 2, std::chrono::nanoseconds(0))),
              "'aufx' 'abcd' 'wxyz': timed out waiting for the unit to instantiate");

    const ComponentTriple late = triple("aufx", "late", "test");
    bool destroyed = false;
    std::thread finisher;
    // The unit arrives after about 100 ms while the caller waits 10 ms, so the completion finds
    // that creation has already failed. The flag is attached before the hand-over, so it catches
    // the destruction wherever that happens.
    register_instantiation(late, [&](std::uint32_t, platform::Completion done) {
        finisher = std::thread([&destroyed, done = std::move(done)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto unit = std::make_unique<ScriptedUnit>();
            unit->destroyed = &destroyed;
            done(std::move(unit), std::nullopt);
        });
    });
    EXPECT_EQ(create_error(config_for(late, 2, std::chrono::milliseconds(10))),
              "'aufx' 'late' 'test': timed out waiting for the unit to instantiate");
    // Joining first makes sure the late completion has run, and orders its write to the flag
    // before the read below.
    finisher.join();
    EXPECT_TRUE(destroyed);

    // A completion that already came counts even with no time to wait; one without a unit says why.
    register_scripted(triple("aufx", "fast", "test"), nullptr);
    EXPECT_EQ(create_error(config_for(triple("aufx", "fast", "test"), 2, std::chrono::nanoseconds(0))),
              "created");
    const ComponentTriple empty = triple("aufx", "empt", "test");
    // Neither a unit nor an error text is supplied, so the bridge has to provide its own message.
    register_instantiation(empty,
                           [](std::uint32_t, platform::Completion done) { done(nullptr, std::nullopt); });
    EXPECT_EQ(create_error(config_for(empty)), "'aufx' 'empt' 'test': instantiation returned no unit");
}

TEST(AudioUnitBridge, RenderChecksComeBeforeTheUnit) {
    ScriptedUnit* unit = nullptr;
    register_scripted(triple("aufx", "chk1", "test"), nullptr, &unit);
    auto made = host::Instance::create(config_for(triple("aufx", "chk1", "test")));
    ASSERT_TRUE(made);
    host::Instance& instance = **made;
    // A sentinel: the unit overwrites this field on every render, so finding -1 after the loop
    // proves that the refused calls never reached it.
    unit->last_time.sample_time = -1.0;

    // 64 samples are too few for the 128-frame block, while the 17 planes of 256 are long enough
    // and fail on their number alone.
    std::vector<float> short_plane(64);
    std::vector<std::vector<float>> planes(17, std::vector<float>(256));
    const std::span<float> one_short[] = {short_plane};
    std::vector<std::span<float>> seventeen(planes.begin(), planes.end());
    struct Case {
        std::span<const std::span<float>> outputs;
        std::string error;
    };
    const std::vector<Case> cases = {
        {one_short, "a render plane is shorter than the 128-frame block"},
        {seventeen, "more than 16 channels on a main bus"},
    };
    for (const Case& c : cases) {
        auto rendered = instance.render({}, c.outputs, 128, PluginTransport{});
        ASSERT_FALSE(rendered);
        EXPECT_EQ(rendered.error().display(), c.error);
    }
    EXPECT_EQ(unit->last_time.sample_time, -1.0);

    // A failed activation leaves the instance inactive until one succeeds.
    EXPECT_EQ(instance.activate(2, 0, 48000.0).error().display(), "maximumFramesToRender must be positive");
    EXPECT_FALSE(instance.is_active());
    // Raw pointers carry no length, so the plane check cannot apply here. The plane holds exactly
    // 256 samples, which makes 256 frames the largest block it can take.
    float* out[] = {planes[0].data()};
    EXPECT_EQ(instance.render({}, out, 128, PluginTransport{}).error().display(),
              "render on an inactive instance");
    EXPECT_EQ(instance.render_events(128, PluginTransport{}).error().display(),
              "render on an inactive instance");
    // The frame limit falls from 512 to 256 with this activation, so 257 frames are refused and
    // 256 pass.
    ASSERT_TRUE(instance.activate(2, 256, 48000.0));
    EXPECT_EQ(instance.render({}, out, 257, PluginTransport{}).error().display(),
              "block size exceeds maximumFramesToRender");
    EXPECT_TRUE(instance.render({}, out, 256, PluginTransport{.position = 4096}));
    // The transport position becomes the sample time the unit sees.
    EXPECT_EQ(unit->last_time.sample_time, 4096.0);
}

// Every shim failure reaches the caller as the shim's text.
TEST(AudioUnitBridge, ShimFailuresCarryTheirText) {
    // The stray byte is not valid UTF-8, so it must come back as the replacement character in the
    // reported text.
    register_scripted(triple("aufx", "errs", "test"),
                      [](ScriptedUnit& unit) { unit.refuse_state = "bad \xff blob"; });
    auto made = host::Instance::create(config_for(triple("aufx", "errs", "test")));
    ASSERT_TRUE(made);
    host::Instance& instance = **made;
    const std::uint8_t note[] = {0x90, 60, 100};
    const std::uint8_t blob[] = {1};
    // The calls run in order while the list is built, and the texts are compared only afterwards,
    // so each error has to keep its own text past the next failure. The empty message is reported
    // as such even though this unit takes no MIDI at all, so that check comes first.
    const std::vector<std::pair<std::expected<void, AudioUnitError>, std::string>> cases = {
        {instance.schedule_midi(0, note), "unit accepts no MIDI events"},
        {instance.schedule_midi(0, {}), "empty MIDI message"},
        {instance.schedule_param(3, 0, 1.0f), "unit has no parameter tree"},
        {instance.set_state(blob), "state blob is not a property-list dictionary: bad \uFFFD blob"},
    };
    for (const auto& [result, text] : cases) {
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().display(), text);
    }
    // This unit refuses every state it is given, so success here means the empty blob was never
    // put to it.
    EXPECT_TRUE(instance.set_state({}));
    EXPECT_FALSE(instance.query_param_string(3, 0.0f));
    EXPECT_TRUE(instance.params().empty());
    EXPECT_FALSE(instance.accepts_midi());
}

TEST(AudioUnitBridge, CapturedMidiOutput) {
    // Captured by reference, so the test can change what the unit emits between renders without
    // registering it again.
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> emitted;
    register_scripted(triple("aumi", "emit", "test"), [&emitted](ScriptedUnit& unit) {
        // Event-only rendering requires a unit with no audio output bus.
        unit.input_buses = 0;
        unit.output_buses = 0;
        unit.on_render = [&emitted](ScriptedUnit& self, std::uint32_t, platform::AudioBufferList&,
                                    const platform::PullInput*) {
            for (const auto& [time, bytes] : emitted)
                self.midi_output_block(time, 0, static_cast<std::int64_t>(bytes.size()), bytes.data());
            return 0;
        };
    });
    auto made = host::Instance::create(config_for(triple("aumi", "emit", "test")));
    ASSERT_TRUE(made) << made.error().display();
    host::Instance& instance = **made;
    // A 64-frame block at position 1000 covers samples 1000 to 1063, so time 1010 becomes offset
    // 10, time 400 clamps to 0 and time 5000 clamps to 63.
    const PluginTransport at_1000{.sample_rate = 48000.0, .position = 1000};
    emitted = {
        {1010, {0x90, 60, 100}},                            // in the block
        {400, {0x80, 60, 0}},                               // before it: offset 0
        {5000, {0xB0, 7, 1}},                               // after it: the last frame
        {platform::kEventSampleTimeImmediate + 5, {0xF8}},  // relative to now
        {1020, std::vector<std::uint8_t>(20, 0xF0)},        // too long: dropped
    };
    // The 20-byte message exceeds the 16 data bytes of an event record. It is counted as dropped,
    // and the render still succeeds.
    ASSERT_TRUE(instance.render_events(64, at_1000));
    EXPECT_EQ(instance.midi_output_count(), 4u);
    EXPECT_EQ(instance.midi_output_dropped(), 1u);
    // Events keep the order of emission and are not sorted by offset, hence 10, 0, 63, 5.
    const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> expected = {
        {10, {0x90, 60, 100}}, {0, {0x80, 60, 0}}, {63, {0xB0, 7, 1}}, {5, {0xF8}}};
    for (std::uint32_t i = 0; i < expected.size(); ++i) {
        auto event = instance.query_midi_output(i);
        ASSERT_TRUE(event) << i;
        EXPECT_EQ(event->offset, expected[i].first) << i;
        EXPECT_EQ(std::vector<std::uint8_t>(event->bytes().begin(), event->bytes().end()),
                  expected[i].second);
    }
    EXPECT_FALSE(instance.query_midi_output(4));
    // The shim takes a signed 32-bit index, in which this value would turn negative; it must be
    // refused like any index past the end.
    EXPECT_FALSE(instance.query_midi_output(0x80000000u));

    // Too many events fail the whole render, unlike a single overlong one, which is only dropped.
    emitted.assign(4097, {1000, {0xF8}});
    EXPECT_EQ(instance.render_events(64, at_1000).error().display(),
              "MIDI output exceeded the fixed render buffer");

    // A unit with an audio output has no capture.
    register_scripted(triple("aufx", "outb", "test"), nullptr);
    auto effect = host::Instance::create(config_for(triple("aufx", "outb", "test")));
    ASSERT_TRUE(effect);
    EXPECT_EQ((*effect)->render_events(64, at_1000).error().display(),
              "event-only render requires a unit with no audio output bus");
}

TEST(AudioUnitBridge, FourCharacterCodes) {
    struct Case {
        std::string text;
        std::uint32_t code;  // 0: refused
        std::string error;
    };
    // Characters are counted, not UTF-8 bytes: the accented row is eight bytes long but four
    // characters, each giving one byte of the code. The euro sign lies above 0xFF and fits no
    // byte, so that row fails despite having four characters. Quotes and newlines are escaped in
    // the message.
    const std::vector<Case> cases = {
        {"aufx", 0x61756678, ""},
        {"\u00e0\u00e9\u00ee\u00f5", 0xE0E9EEF5, ""},
        {"abc", 0, R"("abc" is not a four-character OSType code)"},
        {"abcde", 0, R"("abcde" is not a four-character OSType code)"},
        {"ab\u20acd", 0, "\"ab\u20acd\" is not a four-character OSType code"},
        {"a\"\n", 0, R"("a\"\n" is not a four-character OSType code)"},
        {"", 0, R"("" is not a four-character OSType code)"},
    };
    for (const Case& c : cases) {
        auto code = parse_four_cc(c.text);
        if (c.code != 0) {
            ASSERT_TRUE(code) << c.text;
            EXPECT_EQ(*code, c.code) << c.text;
            // The code must also turn back into the same text, so the accented row checks both
            // directions.
            EXPECT_EQ(four_cc_text(*code), c.text);
        } else {
            ASSERT_FALSE(code) << c.text;
            EXPECT_EQ(code.error().display(), c.error);
        }
    }
}

TEST(AudioUnitBridge, TriplesParseInOrderAndDisplayQuoted) {
    EXPECT_EQ(triple("aufx", "abcd", "wxyz").display(), "'aufx' 'abcd' 'wxyz'");
    EXPECT_EQ(triple("aufx", "abcd", "wxyz").type, 0x61756678u);
    // The message names the field at fault, since the code alone would not tell which of the three
    // was wrong.
    EXPECT_EQ(ComponentTriple::parse("aufx", "ab", "wxyz").error().display(),
              R"(component_subtype: "ab" is not a four-character OSType code)");
    // All three codes are malformed here, and only the first is reported.
    EXPECT_EQ(ComponentTriple::parse("toolong", "ab", "x").error().display(),
              R"(component_type: "toolong" is not a four-character OSType code)");
    EXPECT_EQ(ComponentTriple::parse("aufx", "abcd", "acm").error().display(),
              R"(manufacturer: "acm" is not a four-character OSType code)");
}

TEST(AudioUnitBridge, LoadModes) {
    const std::vector<std::pair<std::string, LoadMode>> accepted = {
        {"", LoadMode::Default},
        {"in_process", LoadMode::InProcess},
        {"out_of_process", LoadMode::OutOfProcess}};
    for (const auto& [text, mode] : accepted) {
        auto parsed = LoadMode::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, mode);
        // The accepted spellings survive a round trip, the empty one for the default included.
        EXPECT_EQ(parsed->text(), text);
    }
    // Must agree with the shim's load mode numbers, where 2 means out of process.
    EXPECT_EQ(LoadMode(LoadMode::OutOfProcess).shim_value(), 2u);
    EXPECT_EQ(LoadMode::parse("in-process").error().display(),
              R"("in-process" is not a load mode: expected "", "in_process", or "out_of_process")");
}

TEST(AudioUnitBridge, FixedTextFields) {
    // The first array has a byte after its NUL that must be ignored. The second has no NUL, so
    // reading has to stop at the array's end. The third holds a byte that is not UTF-8 and is
    // replaced, with the text after it kept.
    const char nul_inside[] = {'a', 'b', '\0', 'c'};
    const char no_nul[] = {'a', 'b', 'c'};
    const char invalid[] = {'a', '\xff', 'b', '\0'};
    EXPECT_EQ(fixed_str(nul_inside), "ab");
    EXPECT_EQ(fixed_str(no_nul), "abc");
    EXPECT_EQ(fixed_str(invalid), "a\uFFFDb");
}

}  // namespace
}  // namespace kestrel::audio_unit
