// Instrument recognition and the built-in instruments' settings read from a filter's writes: the
// defaults, each refusal with its message, the voice clamp and its warning.
#include "kestrel/kestrel-timeline/realize_graph/instrument_config.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {
namespace {

using realize_graph::InstrumentFormat;

// The address must parse, since the result is dereferenced without a check; use this for values
// that are not constants, such as keyframes.
ControlWrite write(std::string_view address, AuthoredValue value) {
    return ControlWrite{*ControlAddress::from_str(address), std::move(value)};
}
// Wraps the value as a constant, the form in which the readers under test accept a setting.
ControlWrite set(std::string_view address, ControlValue value) {
    return write(address, AuthoredValue::constant(std::move(value)));
}

// Keeps the writes in the given order, which the cases about the first write and about read order
// depend on.
authoring::Filter filter(std::string root, std::vector<ControlWrite> writes) {
    return authoring::Filter{{}, std::move(root), std::move(writes)};
}

// The root is a parameter of its own, so a mark can be put on a filter with a different root.
ControlWrite instrument(std::string_view root, bool on = true) {
    return set(fmt::format("{}.instrument", root), ControlValue::of_bool(on));
}

TEST(InstrumentFormat, OnlyAnUnnestedInstrumentTrueMakesTheFilterTheVoice) {
    // Takes a valid mark and gives it the nesting of a mixer input address, so that nesting is the
    // one thing that sets it apart from the accepted synth case.
    ControlWrite nested = instrument("native_synth");
    nested.address.nests = ControlAddress::from_str("audio_mixer.input[0].master")->nests;
    struct Case {
        const char* name;
        authoring::Filter filter;
        // Empty means that the filter is not taken as the clip's instrument, which is an ordinary
        // answer and not an error.
        std::optional<InstrumentFormat> expected;
    };
    // The mark counts when its root matches the filter, it is not nested and it is a constant
    // true. It need not be the first write in the list, as the synth case shows, but among several
    // marks the first one wins: false followed by true gives no instrument.
    const std::vector<Case> cases{
        {"vst3", filter("vst3", {instrument("vst3")}), InstrumentFormat::Vst3},
        {"audio unit", filter("audio_unit", {instrument("audio_unit")}), InstrumentFormat::AudioUnit},
        {"sampler", filter("native_sampler", {instrument("native_sampler")}),
         InstrumentFormat::NativeSampler},
        {"synth",
         filter("native_synth",
                {set("native_synth.osc", ControlValue::of_integer(1)), instrument("native_synth")}),
         InstrumentFormat::NativeSynth},
        {"no mark", filter("native_synth", {}), std::nullopt},
        {"false", filter("vst3", {instrument("vst3", false)}), std::nullopt},
        {"first write decides", filter("vst3", {instrument("vst3", false), instrument("vst3")}),
         std::nullopt},
        {"nested", filter("native_synth", {nested}), std::nullopt},
        {"keyframed", filter("vst3", {write("vst3.instrument", AuthoredValue::keyframes({}))}), std::nullopt},
        {"other root", filter("audio_mixer", {instrument("vst3")}), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(realize_graph::query_instrument_format(c.filter), c.expected) << c.name;
}

TEST(SynthSourceConfig, OnlyTheMarkGivesTheDefaultVoice) {
    // The mark is itself one of the filter's writes, so the settings reader has to pass over it
    // without refusing it.
    const auto config =
        realize_graph::synth_source_config(filter("native_synth", {instrument("native_synth")}), "X");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(*config,
              (MidiSynthConfig{.cutoff = 1.0f, .resonance = 0.0f, .amp_env = 0.0f, .voices = 16, .osc = 0}));
    EXPECT_EQ(*config, realize_graph::default_synth_config());
    // A value-initialized config is not the default voice, so code that needs the defaults has to
    // start from default_synth_config().
    EXPECT_NE(realize_graph::default_synth_config(), MidiSynthConfig{});
}

TEST(SynthSourceConfig, WrittenSettingsAreReadAndClamped) {
    // A cutoff of 1.5 is pulled down to 1.0 and the call still succeeds, whereas a wrong type or a
    // value that is not finite is refused. Waveform 3 is accepted here, and the refusal cases show
    // 4 turned down.
    const auto config = realize_graph::synth_source_config(
        filter("native_synth", {set("native_synth.osc", ControlValue::of_integer(3)),
                                set("native_synth.cutoff", ControlValue::of_float(1.5f)),
                                set("native_synth.resonance", ControlValue::of_float(0.25f)),
                                set("native_synth.amp_env", ControlValue::of_float(0.5f)),
                                set("native_synth.voices", ControlValue::of_integer(4))}),
        "X");
    ASSERT_TRUE(config);
    EXPECT_EQ(*config,
              (MidiSynthConfig{.cutoff = 1.0f, .resonance = 0.25f, .amp_env = 0.5f, .voices = 4, .osc = 3}));
}

TEST(SynthSourceConfig, VoicesOutsideTheRangeAreClampedWithAWarning) {
    struct Case {
        // Wider than the stored voice count, so a case can hold numbers that the result type could
        // not.
        std::int32_t given;
        std::uint8_t voices;
        std::vector<std::string> warnings;
    };
    // The range is 1 to 32 with both ends included: 64 becomes 32, 0 becomes 1, and 1 itself
    // passes without a warning.
    const std::vector<Case> cases{
        {64, 32, {"Clip X: native_synth 'voices' 64 is outside 1..=32 — clamped to 32"}},
        {1, 1, {}},
        {0, 1, {"Clip X: native_synth 'voices' 0 is outside 1..=32 — clamped to 1"}},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so warnings from an earlier case do not count in this one.
        velmora::log::Capture capture("warn");
        const auto config = realize_graph::synth_source_config(
            filter("native_synth", {set("native_synth.voices", ControlValue::of_integer(c.given))}), "X");
        ASSERT_TRUE(config);
        EXPECT_EQ(config->voices, c.voices) << c.given;
        // Compares the whole list, so a second warning, or one for a value within range, fails the
        // case. The given number is streamed because the cases carry no name.
        EXPECT_EQ(capture.messages(), c.warnings) << c.given;
    }
}

TEST(SynthSourceConfig, RefusalsNameTheFirstBadSetting) {
    // Has the right type but is not finite, so it gets past a type check and has to be caught by a
    // check of the value.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<ControlWrite> writes;
        const char* message;
    };
    // No conversion takes place between number types: 4.0 is refused for voices and integer 0 for
    // amp_env. A keyframed cutoff is refused even though its single key holds a valid float. An
    // unknown waveform is an error and not clamped as voices are, because a neighbouring number
    // would be a different sound.
    const std::vector<Case> cases{
        {{set("native_synth.osc", ControlValue::of_integer(4))},
         "Clip X: native_synth 'osc' names waveform 4, which this build has no oscillator for"},
        {{set("native_synth.osc", ControlValue::of_integer(-1))},
         "Clip X: native_synth 'osc' names waveform -1, which this build has no oscillator for"},
        {{set("native_synth.osc", ControlValue::of_float(1.0f))},
         "Clip X: native_synth 'osc' must be an integer constant"},
        {{set("native_synth.voices", ControlValue::of_float(4.0f))},
         "Clip X: native_synth 'voices' must be an integer constant"},
        {{write("native_synth.cutoff",
                AuthoredValue::keyframes({{ControlValue::of_float(0.5f), Timestamp{0.0, kTicks}}}))},
         "Clip X: native_synth 'cutoff' must be a finite float constant"},
        {{set("native_synth.resonance", ControlValue::of_float(nan))},
         "Clip X: native_synth 'resonance' must be a finite float constant"},
        {{set("native_synth.amp_env", ControlValue::of_integer(0))},
         "Clip X: native_synth 'amp_env' must be a finite float constant"},
        // "osc" is read before "cutoff", whatever the write order.
        {{set("native_synth.cutoff", ControlValue::of_float(nan)),
          set("native_synth.osc", ControlValue::of_integer(9))},
         "Clip X: native_synth 'osc' names waveform 9, which this build has no oscillator for"},
    };
    for (const Case& c : cases) {
        // The label passed here is what follows "Clip" in the expected messages.
        const auto config = realize_graph::synth_source_config(filter("native_synth", c.writes), "X");
        ASSERT_FALSE(config) << c.message;
        EXPECT_EQ(config.error().error_type(), ErrorType::InvalidArgument);
        EXPECT_EQ(config.error().message(), c.message);
    }
}

TEST(SamplerSourceConfig, DefaultsAndAPathGiveTheLoadRequest) {
    // Sets a path, a root and a voice count above the limit; the remaining fields of the request
    // must come from the defaults.
    const auto config = realize_graph::sampler_source_config(
        filter("native_sampler", {set("native_sampler.path", ControlValue::of_text("/tmp/a.wav")),
                                  set("native_sampler.root", ControlValue::of_integer(48)),
                                  set("native_sampler.voices", ControlValue::of_integer(40))}),
        "X");
    ASSERT_TRUE(config) << config.error().message();
    // The result has two levels: the outer one tells whether the settings were accepted, the inner
    // one whether there is anything to load. Both have to be checked before the double dereference
    // below.
    ASSERT_TRUE(*config);
    const SamplerLoadRequest& request = **config;
    EXPECT_EQ(request.path, "/tmp/a.wav");
    EXPECT_EQ(request.start, 0.0);
    EXPECT_EQ(request.loop_point, 0.5);
    EXPECT_EQ(request.filter, 1.0f);
    EXPECT_EQ(request.amp_env, 0.35f);
    // Without key writes the sampler answers to the whole MIDI range, 0 to 127 with both ends
    // included.
    EXPECT_EQ(request.key_low, 0);
    EXPECT_EQ(request.key_high, 127);
    EXPECT_EQ(request.root, 48);
    // The written 40 is clamped to 32, the same upper limit that the synth has.
    EXPECT_EQ(request.voices, 32);
}

TEST(SamplerSourceConfig, WithoutAPathTheSettingsAreOnlyChecked) {
    const auto config =
        realize_graph::sampler_source_config(filter("native_sampler", {instrument("native_sampler")}), "X");
    ASSERT_TRUE(config);
    // A filter with no path write is accepted and asks for no load. This differs from a path
    // written as empty text, which is refused.
    EXPECT_EQ(*config, std::nullopt);
}

TEST(SamplerSourceConfig, RefusalsNameTheFirstBadSetting) {
    struct Case {
        std::vector<ControlWrite> writes;
        const char* message;
    };
    // A key's own range is checked before the order of the pair: key_high -1 lies below the
    // default key_low 0, yet the message is about the MIDI range. The text "8" is not parsed as a
    // number. Where two settings are bad, the reading order picks the message, so reordering the
    // reads would change what the user is told.
    const std::vector<Case> cases{
        {{set("native_sampler.key_low", ControlValue::of_integer(72)),
          set("native_sampler.key_high", ControlValue::of_integer(60))},
         "Clip X: native_sampler 'key_low' 72 is above 'key_high' 60"},
        {{set("native_sampler.root", ControlValue::of_integer(128))},
         "Clip X: native_sampler 'root' must be a MIDI value between 0 and 127, got 128"},
        {{set("native_sampler.key_high", ControlValue::of_integer(-1))},
         "Clip X: native_sampler 'key_high' must be a MIDI value between 0 and 127, got -1"},
        {{set("native_sampler.key_low", ControlValue::of_float(1.0f))},
         "Clip X: native_sampler 'key_low' must be an integer constant"},
        {{set("native_sampler.voices", ControlValue::of_text("8"))},
         "Clip X: native_sampler 'voices' must be an integer constant"},
        {{set("native_sampler.loop", ControlValue::of_float(std::numeric_limits<float>::infinity()))},
         "Clip X: native_sampler 'loop' must be a finite float constant"},
        {{set("native_sampler.path", ControlValue::of_text(""))},
         "Clip X: native_sampler 'path' must be a non-empty text constant"},
        {{set("native_sampler.path", ControlValue::of_integer(1))},
         "Clip X: native_sampler 'path' must be a non-empty text constant"},
        // The floats are read before the keys, the key range before the path.
        {{set("native_sampler.root", ControlValue::of_integer(200)),
          set("native_sampler.start", ControlValue::of_integer(0))},
         "Clip X: native_sampler 'start' must be a finite float constant"},
        {{set("native_sampler.path", ControlValue::of_text("")),
          set("native_sampler.key_low", ControlValue::of_integer(100)),
          set("native_sampler.key_high", ControlValue::of_integer(10))},
         "Clip X: native_sampler 'key_low' 100 is above 'key_high' 10"},
    };
    for (const Case& c : cases) {
        const auto config = realize_graph::sampler_source_config(filter("native_sampler", c.writes), "X");
        ASSERT_FALSE(config) << c.message;
        EXPECT_EQ(config.error().error_type(), ErrorType::InvalidArgument);
        // Matches the full text, so the setting's name, the offending number and the wording are
        // all part of what is checked.
        EXPECT_EQ(config.error().message(), c.message);
    }
}

TEST(SamplerSourceConfig, VoicesAreClampedWithAWarning) {
    // Has to exist before the call, since the warning is logged while the settings are being read.
    velmora::log::Capture capture("warn");
    const auto config = realize_graph::sampler_source_config(
        filter("native_sampler", {set("native_sampler.voices", ControlValue::of_integer(0))}), "X");
    ASSERT_TRUE(config);
    // The warning is expected although no path is set, so the settings are read and checked even
    // when nothing will be loaded.
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"Clip X: native_sampler 'voices' 0 is outside 1..=32 — clamped to 1"});
}

}  // namespace
}  // namespace kestrel::test
