/*
 * Builds devices from the catalogue and checks the result: ports, parameter names, kinds,
 * categories, and the value, display text and step count of built-in parameters. Small helpers
 * turn a device or a static table into plain vectors, so that one equality compares a whole list.
 * Later tests write parameters as normalized numbers from 0 to 1 through a kind or a chain, then
 * read them back as fields and text. Inside a test the order of steps counts, because a setter
 * returns the value that the step before it left behind.
 */
#include "model/devices/catalog.hpp"

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "model/devices/device.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::devices {
namespace {

// Keeps the order of the device's list, so a comparison also fails when parameters are merely
// declared in a different order.
std::vector<std::string> param_names(const Device& d) {
    std::vector<std::string> out;
    for (const auto& p : d.params) out.push_back(p.name);
    return out;
}

// The specs hold views of their names, while a built device holds Port values, so the expected
// side is converted before the two lists can be compared.
std::vector<Port> ports(std::span<const PortSpec> specs) {
    std::vector<Port> out;
    for (const PortSpec& p : specs) out.push_back(Port{std::string(p.name), p.domain});
    return out;
}

std::vector<std::string> names(std::span<const std::string_view> list) {
    std::vector<std::string> out;
    for (std::string_view name : list) out.emplace_back(name);
    return out;
}

// Row i describes catalogue entry i, so a new or moved entry means changing both. The names
// compared here are the short list in Device::params; the synth has four there, while its native
// table has a fifth row, voices.
TEST(DevicesCatalog, SevenEntriesBuildWithPortsParamsKindsAndCategories) {
    // The constexpr case table below holds spans into these arrays. They need static storage,
    // since the address of an automatic array is not a constant expression.
    static constexpr PortSpec events_in[] = {{"in", Domain::Events}};
    static constexpr PortSpec audio_in[] = {{"in", Domain::Audio}};
    static constexpr PortSpec events_out[] = {{"out", Domain::Events}};
    static constexpr PortSpec audio_out[] = {{"out", Domain::Audio}};
    static constexpr PortSpec rack_out[] = {{"out", Domain::Audio}, {"pad", Domain::Audio}};
    static constexpr std::string_view arpeggiator_params[] = {"rate", "octaves", "gate", "pattern"};
    static constexpr std::string_view quantize_params[] = {"grid", "strength", "swing"};
    static constexpr std::string_view transpose_params[] = {"semitones", "scale"};
    static constexpr std::string_view sampler_params[] = {"start", "loop", "filter", "amp env"};
    static constexpr std::string_view synth_params[] = {"osc", "cutoff", "resonance", "amp env"};
    static constexpr std::string_view macro_params[] = {"macro 1", "macro 2", "macro 3", "macro 4"};
    struct Case {
        const char* name;
        std::span<const PortSpec> inputs;
        std::span<const PortSpec> outputs;
        std::span<const std::string_view> params;
        // Position of the active alternative in the kind variant: 1 for the sampler, 2 for the
        // synth, 3 for event processors and 5 for containers. Reordering the alternatives changes
        // these numbers without a compile error here.
        std::size_t kind_index;
        DeviceCategory category;
        const char* label;
    };
    static constexpr Case cases[] = {
        {"arpeggiator", events_in, events_out, arpeggiator_params, 3, DeviceCategory::EventProcessor,
         "event processor"},
        {"quantize", events_in, events_out, quantize_params, 3, DeviceCategory::EventProcessor,
         "event processor"},
        {"transpose", events_in, events_out, transpose_params, 3, DeviceCategory::EventProcessor,
         "event processor"},
        {"sampler", events_in, audio_out, sampler_params, 1, DeviceCategory::Instrument, "instrument"},
        {"synth", events_in, audio_out, synth_params, 2, DeviceCategory::Instrument, "instrument"},
        {"audio rack", audio_in, audio_out, macro_params, 5, DeviceCategory::Container, "container"},
        {"instrument rack", events_in, rack_out, macro_params, 5, DeviceCategory::Container, "container"},
    };
    // Must stop the test on a mismatch: the loop runs to the catalogue's size, and a longer
    // catalogue would read past the seven rows.
    ASSERT_EQ(CATALOG.size(), 7u);
    for (std::size_t i = 0; i < CATALOG.size(); ++i) {
        const auto& c = cases[i];
        // A different id for each entry, 40 to 46, shows that the id comes from the argument and
        // not from the entry.
        const Device d = CATALOG[i].build(40 + i);
        EXPECT_EQ(d.id, 40 + i);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.inputs, ports(c.inputs)) << c.name;
        EXPECT_EQ(d.outputs, ports(c.outputs)) << c.name;
        EXPECT_EQ(param_names(d), names(c.params)) << c.name;
        EXPECT_EQ(d.kind.index(), c.kind_index) << c.name;
        EXPECT_FALSE(d.bypassed);
        EXPECT_EQ(CATALOG[i].category(), c.category) << c.name;
        EXPECT_EQ(label(CATALOG[i].category()), c.label);
    }
    // The lookup is bounded by the catalogue's size: 7 is one past the last entry and gives null.
    // A valid index gives the address of the entry itself, not of a copy.
    EXPECT_EQ(catalog_entry(7), nullptr);
    EXPECT_EQ(catalog_entry(6), &CATALOG[6]);
    EXPECT_EQ(label(DeviceCategory::AudioEffect), "audio effect");
    EXPECT_EQ(label(DeviceCategory::Modulator), "modulator");
    EXPECT_EQ(label(DeviceCategory::Unknown), "unknown");

    // An instrument rack starts with one slot holding an empty chain, without zones or fade, so
    // devices can be put into slot 0 straight away. Other tests rely on this when they push into
    // slots[0].
    const Device rack = CATALOG[6].build(1);
    ASSERT_EQ(rack.container()->slots.size(), 1u);
    const ChainSlot& slot = rack.container()->slots[0];
    EXPECT_EQ(slot.name, "chain 1");
    EXPECT_EQ(slot.chain, Chain{});
    EXPECT_FALSE(slot.key || slot.vel || slot.sel);
    EXPECT_EQ(slot.fade, (ZoneFade{0, 0}));

    // The catalogue adds nothing to a default-constructed kind, so changing a default in the type
    // changes the factory device too.
    EXPECT_EQ(std::get<NativeSynth>(CATALOG[4].build(1).kind), NativeSynth{});
    const auto sampler = std::get<NativeSampler>(CATALOG[3].build(1).kind);
    // The initializer is positional: no source, start 0.0, loop 0.5, filter 1.0, amp env 0.35, low
    // key 0, high key 127, root 60, 8 voices. A field added in the middle would shift these
    // values.
    EXPECT_EQ(sampler, (NativeSampler{std::nullopt, 0.0, 0.5, 1.0, 0.35, 0, 127, 60, 8}));
    const auto arp =
        std::get<effects::Arpeggiator>(std::get<NativeEventProcessor>(CATALOG[0].build(1).kind).value);
    // The gate is kept as a fraction of 65535: 72% of 65535 is 47185.2, stored as 47185.
    EXPECT_EQ(arp.gate, 47185);
    EXPECT_EQ(arp.octaves, 1);
}

// The domains of the ports decide. Events in with audio out is an instrument, audio in with audio
// out is an effect, and no input with a control output is a modulator. Audio on one side is not
// enough: an audio input with a picture, events or no output is Unknown, and so is an audio output
// without an input.
TEST(DevicesCatalog, CategoryByPorts) {
    static constexpr PortSpec kIn[] = {{"in", Domain::Events}};
    static constexpr PortSpec kAudio[] = {{"in", Domain::Audio}};
    static constexpr PortSpec kControl[] = {{"out", Domain::Control}};
    static constexpr PortSpec kPicture[] = {{"out", Domain::Picture}};
    static constexpr PortSpec kOutAudio[] = {{"out", Domain::Audio}};
    static constexpr PortSpec kOutEvents[] = {{"out", Domain::Events}};
    struct Case {
        DeviceSpec spec;
        DeviceCategory expected;
    };
    const Case cases[] = {
        {{"Synth", kIn, kOutAudio, {}, false},
         DeviceCategory::Instrument},  // builds Native, category by ports
        {{"fx", kAudio, kOutAudio, {}, false}, DeviceCategory::AudioEffect},
        {{"lfo", {}, kControl, {}, false}, DeviceCategory::Modulator},
        {{"cam", kAudio, kPicture, {}, false}, DeviceCategory::Unknown},
        {{"gen", {}, kOutAudio, {}, false}, DeviceCategory::Unknown},
        {{"to events", kAudio, kOutEvents, {}, false}, DeviceCategory::Unknown},
        {{"sink", kAudio, {}, {}, false}, DeviceCategory::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(c.spec.category(), c.expected) << c.spec.name;
    // The name does not select a built-in kind: a spec written by hand and called Synth still
    // builds a NativeKind.
    EXPECT_TRUE(std::holds_alternative<NativeKind>(cases[0].spec.build(1).kind));
}

// A whole-number setting is normalized as (setting - lowest) / (highest - lowest): 16 voices in 1
// to 32 is 15/31, 8 voices is 7/31, and root key 60 in 0 to 127 is 60/127. The doubles are
// compared exactly, so the code must arrive at the very same quotient.
TEST(DevicesCatalog, FreshParameterTables) {
    struct Row {
        const char* name;
        double value;
        const char* display;
        // Number of intervals, one less than the number of settings: 3 for four waveforms, 31 for
        // 32 voices, 127 for 128 keys. Zero marks a continuous parameter.
        std::uint32_t steps;
    };
    const Row synth[] = {
        {"osc", 0.0, "sine", 3},   {"cutoff", 1.0, "100%", 0},        {"resonance", 0.0, "0%", 0},
        {"amp env", 0.0, "0%", 0}, {"voices", 15.0 / 31.0, "16", 31},
    };
    const Row sampler[] = {
        {"start", 0.0, "0%", 0},           {"loop", 0.5, "50%", 0},         {"filter", 1.0, "100%", 0},
        {"amp env", 0.35, "35%", 0},       {"low", 0.0, "C-1", 127},        {"high", 1.0, "G9", 127},
        {"root", 60.0 / 127.0, "C4", 127}, {"voices", 7.0 / 31.0, "8", 31},
    };
    // ASSERT_EQ returns from this lambda only, so a wrong size in the synth table does not keep
    // the sampler table from being checked. It also stops the loop from indexing past params.
    const auto check = [](const std::vector<NativeParam>& params, std::span<const Row> rows,
                          const char* what) {
        ASSERT_EQ(params.size(), rows.size()) << what;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Index has to equal position, because the tests below use a parameter id as a
            // subscript into params().
            EXPECT_EQ(params[i].index, i) << what;
            EXPECT_EQ(params[i].id, rows[i].name) << what;
            EXPECT_EQ(params[i].value, rows[i].value) << what << " " << rows[i].name;
            EXPECT_EQ(params[i].display, rows[i].display) << what << " " << rows[i].name;
            EXPECT_EQ(params[i].steps, rows[i].steps) << what << " " << rows[i].name;
            // Only row 0 of the synth, the waveform, carries a list of choices; it is left out
            // here and compared in the synth test.
            if (i > 0 || std::string_view(what) == "sampler") {
                EXPECT_TRUE(params[i].choices.empty()) << what;
            }
        }
    };
    check(NativeSynth{}.params(), synth, "synth");
    check(NativeSampler{}.params(), sampler, "sampler");
    // Device::native_param reads the same tables and nothing past them.
    const Device s = CATALOG[3].build(1);
    EXPECT_EQ(s.native_param(7)->display, "8");
    EXPECT_FALSE(s.native_param(8));
    // A container has no built-in parameters, so even index 0 gives nothing.
    EXPECT_FALSE(CATALOG[5].build(1).native_param(0));
    // Every pitch class, with the sharp sign U+266F.
    const char* classes[] = {"C",       "C\u266F", "D",       "D\u266F", "E",       "F",
                             "F\u266F", "G",       "G\u266F", "A",       "A\u266F", "B"};
    // Keys 60 to 71 span one octave, so the number stays 4 while the name runs from C to B. The
    // octave is key / 12 - 1, which gives 4 for key 60 and -1 for key 0.
    for (std::uint8_t k = 0; k < 12; ++k) {
        NativeSampler x;
        x.root = static_cast<std::uint8_t>(60 + k);
        EXPECT_EQ(x.params()[6].display, std::string(classes[k]) + "4");
    }
}

TEST(DevicesCatalog, SynthParamsAndSetters) {
    NativeSynth s;
    // There are four waveforms, so 7 is out of range. Reading treats it as the last one, which
    // gives square and the value 1.0.
    s.osc = 7;
    auto osc = Device{1, "synth", s, {}, {}, {}, false}.native_param(0);
    ASSERT_TRUE(osc);
    EXPECT_EQ(osc->display, "square");
    EXPECT_EQ(osc->value, 1.0);
    EXPECT_EQ(osc->choices, (std::vector<std::string>{"sine", "triangle", "saw", "square"}));
    EXPECT_EQ(osc->steps, 3u);

    struct Case {
        std::uint64_t id;
        std::optional<double> value;
        const char* display;
    };
    // Inputs are clamped to 0 to 1, then scaled and rounded to the nearest setting. On the
    // waveform 0.16 * 3 = 0.48 gives 0 and 0.17 * 3 = 0.51 gives 1, while 0.5 * 3 = 1.5 goes up to
    // 2, saw. For voices, 1 + 0.5 * 31 = 16.5 becomes 17. An empty value resets to the factory
    // setting.
    const Case cases[] = {
        {0, 0.5, "saw"},
        {0, 0.16, "sine"},
        {0, 0.17, "triangle"},
        {4, 1.0, "32"},
        {4, 0.0, "1"},
        {4, 0.5, "17"},
        {1, 1.7, "100%"},
        {1, -2.0, "0%"},
        {1, std::nullopt, "100%"},
        {3, 0.426, "43%"},
        {3, std::numeric_limits<double>::quiet_NaN(), "0%"},  // NaN resets
        {1, std::numeric_limits<double>::infinity(), "100%"},
    };
    for (const auto& c : cases) {
        NativeSynth x;
        // Neither start value is the factory one (1.0 and 0.0), so a reset that did nothing would
        // show up.
        x.cutoff = 0.5;
        x.amp_env = 0.9;
        ASSERT_TRUE(x.set_param(c.id, c.value));
        const auto p = x.params()[c.id];
        EXPECT_EQ(p.display, c.display) << c.id << " " << c.value.value_or(-1);
        EXPECT_TRUE(std::isfinite(x.cutoff) && std::isfinite(x.amp_env));
    }
    NativeSynth x;
    x.cutoff = 0.3;
    // The setter returns the value held before the call, here 0.3, and stores the clamped 1.0. The
    // reset after it therefore returns 1.0. An id past the last row returns nothing.
    EXPECT_EQ(x.set_param(1, 1.7), 0.3);
    EXPECT_EQ(x.cutoff, 1.0);
    EXPECT_EQ(x.set_param(1, std::nullopt), 1.0);
    EXPECT_FALSE(x.set_param(5, 0.5));
    // Fields written directly skip the setter, so reading has to clamp the count to 1 to 32 by
    // itself.
    x.voices = 0;
    EXPECT_EQ(x.params()[4].display, "1");
    x.voices = 200;
    EXPECT_EQ(x.params()[4].display, "32");
    // Infinity stored directly reads as 0.0, whereas infinity passed to set_param is clamped to
    // 1.0.
    x.cutoff = std::numeric_limits<double>::infinity();
    EXPECT_EQ(x.params()[1].value, 0.0);
}

TEST(DevicesCatalog, SamplerParamsAndSetters) {
    NativeSampler s;
    // The two key limits may meet but not cross. Asking for low key 127 while the high key is 40
    // stops at 40, and asking for high key 0 while the low key is 100 stops at 100.
    s.key_high = 40;
    ASSERT_TRUE(s.set_param(4, 1.0));
    EXPECT_EQ(s.key_low, 40);
    s = NativeSampler{};
    s.key_low = 100;
    s.set_param(5, 0.0);
    EXPECT_EQ(s.key_high, 100);

    struct Case {
        double value;
        const char* name;
    };
    // Setting k / 127 has to land on key k again after scaling and rounding: 70 / 127 gives key
    // 70, which is 10 semitones above C4 and so A♯4.
    for (const auto& c : {Case{60.0 / 127.0, "C4"}, Case{1.0, "G9"}, Case{0.0, "C-1"},
                          Case{61.0 / 127.0, "C\u266F4"}, Case{70.0 / 127.0, "A\u266F4"}}) {
        NativeSampler x;
        x.set_param(6, c.value);
        EXPECT_EQ(x.params()[6].display, c.name);
    }
    NativeSampler v;
    // Unlike the synth, the sampler displays the stored count as it is, even 0 or 200. The setter
    // still keeps to the range, so 0.0 stores one voice.
    v.voices = 0;
    EXPECT_EQ(v.params()[7].display, "0");
    EXPECT_EQ(v.params()[7].value, 0.0);
    v.set_param(7, 0.0);
    EXPECT_EQ(v.voices, 1);
    v.voices = 200;
    EXPECT_EQ(v.params()[7].display, "200");
    // Continuous values are kept as stored; only the display is clamped.
    NativeSampler raw;
    raw.start = 1.5;
    EXPECT_EQ(raw.params()[0].value, 1.5);
    EXPECT_EQ(raw.params()[0].display, "100%");
    EXPECT_EQ(raw.params()[3].display, "35%");
    EXPECT_EQ(raw.params().size(), 8u);
    // A value that is not a number resets to the factory value.
    raw.set_param(1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(raw.loop_point, 0.5);
    raw.set_param(6, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(raw.root, 60);
}

TEST(DevicesCatalog, HostedParamValues) {
    HostedPlugin h;
    // Entries are kept in ascending id order when the list starts that way: 5 is inserted between
    // 3 and 9. The call returns nothing because there was no earlier value.
    h.params = {{3, 0.1}, {9, 0.9}};
    EXPECT_FALSE(h.set_param(5, 0.25));
    EXPECT_EQ(h.params, (std::vector<ParamValue>{{3, 0.1}, {5, 0.25}, {9, 0.9}}));
    EXPECT_EQ(h.set_param(9, 0.8), 0.9);
    // For a hosted plugin an empty value deletes the entry and returns what it held, since there
    // is no factory value to go back to. Deleting an absent id returns nothing.
    EXPECT_EQ(h.set_param(3, std::nullopt), 0.1);
    EXPECT_FALSE(h.set_param(4, std::nullopt));
    EXPECT_EQ(h.params, (std::vector<ParamValue>{{5, 0.25}, {9, 0.8}}));
    EXPECT_EQ(h.set_param(5, 7.0), 0.25);  // hosted values are not clamped
    EXPECT_EQ(h.stored(5)->normalized, 7.0);
    // Values that are not finite are never stored: they remove the entry.
    EXPECT_EQ(h.set_param(5, std::numeric_limits<double>::quiet_NaN()), 7.0);
    EXPECT_EQ(h.set_param(9, std::numeric_limits<double>::infinity()), 0.8);
    EXPECT_FALSE(h.set_param(2, -std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(h.params.empty());

    // A list read from a document out of order: entries are still found, and a
    // set never adds a second entry for an id.
    HostedPlugin unsorted;
    unsorted.params = {{9, 0.9}, {3, 0.3}};
    EXPECT_EQ(unsorted.stored(3)->normalized, 0.3);
    EXPECT_EQ(unsorted.set_param(3, 0.4), 0.3);
    EXPECT_EQ(unsorted.params, (std::vector<ParamValue>{{9, 0.9}, {3, 0.4}}));
    // A new id in an unordered list is still added. Only the size is checked, not the place;
    // removing it again leaves the other two in their first order.
    EXPECT_FALSE(unsorted.set_param(5, 0.5));
    EXPECT_EQ(unsorted.params.size(), 3u);
    EXPECT_EQ(unsorted.set_param(5, std::nullopt), 0.5);
    EXPECT_EQ(unsorted.params, (std::vector<ParamValue>{{9, 0.9}, {3, 0.4}}));
}

// The spine is synth 1, rack 2 with sampler 3 in its slot, hosted plugin 4 and transpose 5. Values
// set early in this test are the "before" values of the NaN table at its end.
TEST(DevicesCatalog, ChainSettersAndPreview) {
    Device rack = CATALOG[5].build(2);
    rack.container_mut()->slots[0].chain.spine.push_back(CATALOG[3].build(3));
    plugins::StoredPluginId id = plugins::StoredPluginId::foreign("clap", "x");
    Device hosted{4, "fx", HostedPlugin{id, {}, {}, {}, {}, {}}, {}, {}, {}, false};
    // The chain gets copies, so the local rack and hosted plugin are not touched by later edits to
    // the chain.
    Chain c({CATALOG[4].build(1), rack, hosted, CATALOG[2].build(5)}, {});

    EXPECT_FALSE(c.set_native_param(4, 0, 0.5));
    // Parameter 4 is the low key: 0.5 * 127 = 63.5 rounds to 64. The pair is the old and the new
    // normalized value, and the new one is what was stored, 64/127, not the 0.5 asked for.
    auto key = c.set_native_param(3, 4, 0.5);  // the sampler inside the rack
    ASSERT_TRUE(key);
    EXPECT_EQ(key->first, 0.0);
    EXPECT_EQ(key->second, 64.0 / 127.0);
    auto semis = c.set_native_param(5, 0, 1.0);
    ASSERT_TRUE(semis);
    EXPECT_EQ(semis->first, 0.5);
    EXPECT_EQ(c.device(5)->native_param(0)->display, "+24 st");
    EXPECT_FALSE(c.set_native_param(1, 9, 0.5));
    EXPECT_FALSE(c.set_native_param(2, 0, 0.5));  // a rack has no native parameters

    EXPECT_FALSE(c.set_sampler_source(1, AssetId{7}));  // a synth: nothing, and no further search
    // Two optionals are nested. The outer one says whether a sampler with that id was found, the
    // inner one is its previous source, so "found, but had no source" differs from "not found".
    auto prev = c.set_sampler_source(3, AssetId{7});
    ASSERT_TRUE(prev);
    EXPECT_FALSE(*prev);
    EXPECT_EQ(c.set_sampler_source(3, std::nullopt), std::optional<std::optional<AssetId>>(AssetId{7}));
    EXPECT_FALSE(c.set_sampler_source(99, std::nullopt));

    // The search stops at the first device with the id, even when it is no sampler.
    Chain same_id({CATALOG[4].build(8), CATALOG[3].build(8)}, {});
    EXPECT_FALSE(same_id.set_sampler_source(8, AssetId{1}));
    EXPECT_FALSE(std::get<NativeSampler>(same_id.spine[1].kind).source);

    const Device& synth = c.spine[0];
    // A preview gives the parameter as it would read after the change and leaves the device alone:
    // cutoff is still 1.0 afterwards.
    auto preview = synth.preview_native_param(1, 0.426);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->display, "43%");
    EXPECT_EQ(std::get<NativeSynth>(synth.kind).cutoff, 1.0);
    EXPECT_FALSE(synth.preview_native_param(7, 0.5));
    EXPECT_FALSE(hosted.preview_native_param(0, 0.5));
    // 1.0 selects the last scale in the list.
    EXPECT_EQ(c.spine[3].preview_native_param(1, 1.0)->display, "C pentatonic");

    // A value that is not a number acts as a reset to the factory value, through
    // every path that sets or previews a built-in parameter.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct NanCase {
        DeviceId device;
        std::uint64_t param;
        double before;
        double after;
        const char* display;
    };
    // The rows depend on the calls above: the low key starts at 64/127 and the semitones at +24.
    // Moving those calls breaks the "before" column.
    const NanCase nan_cases[] = {
        {1, 0, 0.0, 0.0, "sine"},                  // synth osc
        {1, 1, 1.0, 1.0, "100%"},                  // synth cutoff
        {1, 4, 15.0 / 31.0, 15.0 / 31.0, "16"},    // synth voices
        {3, 6, 60.0 / 127.0, 60.0 / 127.0, "C4"},  // sampler root, inside the rack
        {3, 4, 64.0 / 127.0, 0.0, "C-1"},          // sampler low key, set to 64 above
        {5, 0, 1.0, 0.5, "+0 st"},                 // transpose semitones, set to +24 above
    };
    for (const auto& n : nan_cases) {
        // A copy, not a reference, so it can prove that the preview changed nothing in the chain
        // before the real set is made.
        const Device before = *c.device(n.device);
        auto shown = before.preview_native_param(n.param, nan);
        ASSERT_TRUE(shown) << n.device << "/" << n.param;
        EXPECT_EQ(shown->display, n.display) << n.device << "/" << n.param;
        EXPECT_EQ(*c.device(n.device), before);
        auto set = c.set_native_param(n.device, n.param, nan);
        ASSERT_TRUE(set) << n.device << "/" << n.param;
        EXPECT_EQ(set->first, n.before) << n.device << "/" << n.param;
        EXPECT_EQ(set->second, n.after) << n.device << "/" << n.param;
        EXPECT_EQ(c.device(n.device)->native_param(n.param)->display, n.display);
    }
}

TEST(DevicesCatalog, NoteEffectParams) {
    const auto arp = NativeEventProcessor::arpeggiator().params();
    ASSERT_EQ(arp.size(), 4u);
    EXPECT_EQ(arp[0].display, "1/8");
    EXPECT_EQ(arp[1].display, "1");
    EXPECT_EQ(arp[2].display, "72%");
    EXPECT_EQ(arp[3].display, "up");
    const auto q = NativeEventProcessor::quantizer().params();
    EXPECT_EQ(q[0].display, "1/16");
    EXPECT_EQ(q[1].display, "100%");
    EXPECT_EQ(q[2].display, "+0%");
    auto t = NativeEventProcessor::transposer();
    // Semitones run from -24 to 24, so 0.5 stands for 0, 1.0 for +24 and 0.0 for -24.
    EXPECT_EQ(t.set_param(0, 1.0), 0.5);
    EXPECT_EQ(std::get<effects::Transposer>(t.value).semitones, 24);
    t.set_param(0, 0.0);
    EXPECT_EQ(std::get<effects::Transposer>(t.value).semitones, -24);
    auto qz = NativeEventProcessor{effects::Quantizer{effects::NoteRate::Quarter, 100, -25}};
    EXPECT_EQ(qz.params()[2].display, "-25%");
    // Swing -25 reads as 0.25, which fits a range of -50 to 50: (-25 + 50) / 100. The reset
    // returns that old value and stores 0.
    EXPECT_EQ(qz.set_param(2, std::nullopt), 0.25);
    EXPECT_EQ(std::get<effects::Quantizer>(qz.value).swing, 0);
    EXPECT_FALSE(qz.set_param(3, 0.5));
    // A value that is not a number resets the field to its factory value.
    auto arp_nan = NativeEventProcessor{
        effects::Arpeggiator{effects::NoteRate::Quarter, 3, 100, effects::ArpPattern::Down}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // All four fields start away from their factory values, so the equality below holds only if
    // each id resets its own field.
    for (std::uint64_t id = 0; id < 4; ++id) EXPECT_TRUE(arp_nan.set_param(id, nan));
    EXPECT_EQ(arp_nan, NativeEventProcessor::arpeggiator());
    // Semitones beyond the range are displayed as stored, but the normalized value is capped at
    // 1.0.
    auto big = NativeEventProcessor{effects::Transposer{100, effects::Scale::Chromatic}};
    EXPECT_EQ(big.params()[0].display, "+100 st");
    EXPECT_EQ(big.params()[0].value, 1.0);
}

}  // namespace
}  // namespace velmora::devices
