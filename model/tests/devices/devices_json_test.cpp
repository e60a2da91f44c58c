/*
 * Pins down the JSON form of chains, devices, device kinds and their small records. Values go out
 * through json::to_string or json::to_string_pretty and come back through json::from_str, and the
 * tests compare the exact text, the value read or the exact error message. One test also covers
 * the step that turns a bare Native kind into a concrete one while a device is read. The tests
 * share no mutable state, but many take devices from CATALOG by index, so reordering that table
 * changes what they check.
 */
#include "model/devices/devices_json.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/devices/catalog.hpp"
#include "model/devices/scanning.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::devices {
namespace {

// A chain holding every kind of device, a nested rack with zones, a hosted
// plug-in with state and values, and edges.
Chain rich_chain() {
    // Device ids run from 1 to 7 across the outer spine and the two nested chains without a
    // repeat. Keep them distinct when adding a device, because the edges below carry these ids
    // too.
    Chain c;
    c.spine.push_back(CATALOG[2].build(1));
    c.spine.push_back(CATALOG[0].build(2));
    Device rack = CATALOG[6].build(3);
    // This is a reference into the rack's slot list, so CATALOG[6] must build a container that
    // already has a slot. The push_back of the second slot may move the elements, so s must not be
    // used after it.
    ChainSlot& s = rack.container_mut()->slots[0];
    s.key = Range{0, 59};
    // Unequal numbers make a swap of the two fade fields visible in the comparison.
    s.fade = ZoneFade{3, 4};
    s.chain.spine.push_back(CATALOG[3].build(4));
    ChainSlot second;
    second.name = "chain 2";
    second.vel = Range{64, 127};
    // A range of 0 to 0 is a real value and has to stay distinct from an absent range, which is
    // written as null. The first slot sets key and this one sets vel and sel, so the optional
    // ranges occur both filled and absent.
    second.sel = Range{0, 0};
    second.chain.spine.push_back(CATALOG[4].build(5));
    second.chain.push_edge({5, 0, false, "out"});
    rack.container_mut()->slots.push_back(second);
    c.spine.push_back(rack);
    plugins::ScannedPlugin p;
    // The quotes inside the name have to be escaped by the writer and restored by the reader.
    p.name = "Verb \"Deluxe\"";
    p.vendor = "Acme";
    p.kind = plugins::PluginKind::Effect;
    p.path = "/Library/Audio/Plug-Ins/VST3/Verb.vst3";
    // The parse result is dereferenced unchecked, which holds because the text is well formed: the
    // vst3 prefix followed by 32 hex digits.
    p.id = *plugins::PluginId::parse("vst3:000102030405060708090A0B0C0D0E0F");
    Device hosted = p.build_device(6);
    hosted.bypassed = true;
    // This points into hosted itself, so the state and values have to be set before hosted is
    // pushed onto the spine. There is no null check because build_device gives a HostedPlugin
    // kind.
    auto* h = std::get_if<HostedPlugin>(&hosted.kind);
    h->state = plugins::PluginState{plugins::Vst3State{{1, 2, 3}, {}}};
    // The ids are set out of numeric order, 7 before 2, so whatever order the plug-in keeps has to
    // survive the trip. 0.1 has no exact binary form, which means the writer must emit enough
    // digits to get the same double back.
    h->set_param(7, 0.1);
    h->set_param(2, 1.0);
    c.spine.push_back(hosted);
    // A hand-built device brings in the Picture and Control domains. Together with the Events and
    // Audio ports of the synth, the four domain names pass through both writer and reader.
    Device odd;
    odd.id = 7;
    odd.name = "odd";
    odd.inputs = {{"in", Domain::Picture}};
    odd.outputs = {{"out", Domain::Control}};
    odd.params = {{"x"}};
    c.spine.push_back(odd);
    c.push_edge({3, 1, false, "pad bus"});
    c.push_edge({6, 0, true, ""});
    return c;
}

TEST(DevicesJson, ChainDocumentsRoundTripByteExactly) {
    const Chain c = rich_chain();
    for (bool pretty : {true, false}) {
        const std::string text = pretty ? json::to_string_pretty(c) : json::to_string(c);
        auto back = json::from_str<Chain>(text);
        // ASSERT rather than EXPECT, because the lines below dereference the result and that is
        // valid only after a successful read.
        ASSERT_TRUE(back) << back.error().display();
        EXPECT_EQ(*back, c);
        // Comparing the rewritten text as well catches differences that value equality could hide,
        // such as a changed key order or number format.
        EXPECT_EQ(pretty ? json::to_string_pretty(*back) : json::to_string(*back), text);
    }
}

TEST(DevicesJson, DeviceWrittenForm) {
    Device synth = CATALOG[4].build(9);
    // Keys come out in a fixed order. Doubles keep a fraction even when whole, so cutoff is 1.0
    // while the integers osc and voices are 0 and 16. The setting key is amp_env with an
    // underscore, but the parameter name is "amp env" with a space, and the signature rules
    // further down depend on that spelling.
    EXPECT_EQ(
        json::to_string(synth),
        R"({"id":9,"name":"synth","kind":{"NativeSynth":{"osc":0,"cutoff":1.0,"resonance":0.0,"amp_env":0.0,)"
        R"("voices":16}},"inputs":[{"name":"in","domain":"Events"}],"outputs":[{"name":"out","domain":"Audio"}],)"
        R"("params":[{"name":"osc"},{"name":"cutoff"},{"name":"resonance"},{"name":"amp env"}],"bypassed":false})");
    // A sampler without a source writes null instead of dropping the key. Hosted plug-ins behave
    // differently and leave absent fields out.
    EXPECT_EQ(json::to_string(CATALOG[3].build(1).kind),
              R"({"NativeSampler":{"source":null,"start":0.0,"loop_point":0.5,"filter":1.0,"amp_env":0.35,)"
              R"("key_low":0,"key_high":127,"root":60,"voices":8}})");
    // Event processors nest two tags: the kind, then the effect in lower case. Their choices are
    // written as lower-case words and their amounts as integers, unlike the fractional settings of
    // the synth.
    EXPECT_EQ(
        json::to_string(CATALOG[0].build(1).kind),
        R"({"NativeEventProcessor":{"arpeggiator":{"rate":"eighth","octaves":1,"gate":47185,"pattern":"up"}}})");
    EXPECT_EQ(json::to_string(CATALOG[1].build(1).kind),
              R"({"NativeEventProcessor":{"quantize":{"grid":"sixteenth","strength":65535,"swing":0}}})");
    EXPECT_EQ(json::to_string(CATALOG[2].build(1).kind),
              R"({"NativeEventProcessor":{"transpose":{"semitones":0,"scale":"chromatic"}}})");
    // The container's payload is the slot array itself, with no wrapping record. Unset ranges are
    // written as null, while fade is a plain record that is present even at zero.
    EXPECT_EQ(
        json::to_string(CATALOG[5].build(1).kind),
        R"({"Container":[{"name":"chain 1","chain":{"spine":[],"edges":[]},"key":null,"vel":null,"sel":null,)"
        R"("fade":{"lo":0,"hi":0}}]})");
    // A kind with no data is a bare string, not an object with an empty payload.
    EXPECT_EQ(json::to_string(DeviceKind(NativeKind{})), R"("Native")");
}

// Builds a device document from raw JSON fragments and reads it. The name is placed between quotes
// without escaping, so it must not contain quotes or backslashes. The id 1 and bypassed true are
// fixed here so that callers can check that both survive.
Device read_device(const std::string& kind, const std::string& inputs, const std::string& outputs,
                   const std::string& params, const std::string& name = "dev") {
    const std::string text = R"({"id":1,"name":")" + name + R"(","kind":)" + kind + R"(,"inputs":)" + inputs +
                             R"(,"outputs":)" + outputs + R"(,"params":)" + params + R"(,"bypassed":true})";
    auto r = json::from_str<Device>(text);
    // EXPECT is needed here, since ASSERT contains a bare return and would not compile in a
    // function that returns a value. A refused read is recorded as a test failure and yields a
    // default Device, which lets the remaining table rows still run.
    EXPECT_TRUE(r) << text << ": " << r.error().display();
    return r ? *r : Device{};
}

// A device read with kind Native is matched first by its exact, case-sensitive name, whatever its
// ports, and otherwise by its signature: input domains, output domains and the full list of
// parameter names. If neither matches, the kind stays Native. For example, an Events input, an
// Audio output and the four synth parameters give a NativeSynth, but a fifth parameter named
// voices breaks the match.
TEST(DevicesJson, NativeKindRepairTable) {
    const std::string ev = R"([{"name":"in","domain":"Events"}])";
    const std::string ev_out = R"([{"name":"out","domain":"Events"}])";
    const std::string au_out = R"([{"name":"out","domain":"Audio"}])";
    const std::string synth_params =
        R"([{"name":"osc"},{"name":"cutoff"},{"name":"resonance"},{"name":"amp env"}])";
    const std::string sampler_params =
        R"([{"name":"start"},{"name":"loop"},{"name":"filter"},{"name":"amp env"}])";
    struct Case {
        const char* what;
        Device device;
        DeviceKind expected;
    };
    // The devices are read while this table is being built, so a read failure shows up before the
    // loop starts. Rows that don't pass a name get "dev", which matches no name rule and leaves
    // the decision to the signature. The last row has a matching name but a concrete kind, so its
    // osc of 2 is kept and the other settings take their defaults.
    const Case cases[] = {
        {"arpeggiator by name", read_device(R"("Native")", "[]", "[]", "[]", "arpeggiator"),
         NativeEventProcessor::arpeggiator()},
        {"capitalised name not matched", read_device(R"("Native")", "[]", "[]", "[]", "Arpeggiator"),
         NativeKind{}},
        {"quantize by name whatever the ports",
         read_device(R"({"Native":null})", "[]", au_out, "[]", "quantize"),
         NativeEventProcessor::quantizer()},
        {"transpose by name", read_device(R"("Native")", ev, ev_out, "[]", "transpose"),
         NativeEventProcessor::transposer()},
        {"transposer by signature",
         read_device(R"("Native")", ev, ev_out, R"([{"name":"semitones"},{"name":"scale"}])"),
         NativeEventProcessor::transposer()},
        {"quantizer by signature",
         read_device(R"("Native")", ev, ev_out, R"([{"name":"grid"},{"name":"strength"},{"name":"swing"}])"),
         NativeEventProcessor::quantizer()},
        {"arpeggiator by signature",
         read_device(R"("Native")", ev, ev_out,
                     R"([{"name":"rate"},{"name":"octaves"},{"name":"gate"},{"name":"pattern"}])"),
         NativeEventProcessor::arpeggiator()},
        {"synth by signature", read_device(R"("Native")", ev, au_out, synth_params), NativeSynth{}},
        {"synth with a fifth parameter stays",
         read_device(
             R"("Native")", ev, au_out,
             R"([{"name":"osc"},{"name":"cutoff"},{"name":"resonance"},{"name":"amp env"},{"name":"voices"}])"),
         NativeKind{}},
        {"sampler by signature", read_device(R"("Native")", ev, au_out, sampler_params), NativeSampler{}},
        {"sampler params on an events output stay", read_device(R"("Native")", ev, ev_out, sampler_params),
         NativeKind{}},
        {"no inputs stays", read_device(R"("Native")", "[]", au_out, synth_params), NativeKind{}},
        {"other kinds untouched",
         read_device(R"({"NativeSynth":{"osc":2}})", "[]", "[]", "[]", "arpeggiator"),
         NativeSynth{2, 1.0, 0.0, 0.0, 16}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.device.kind, c.expected) << c.what;
        EXPECT_EQ(c.device.id, 1u) << c.what;
        EXPECT_TRUE(c.device.bypassed) << c.what;
    }
    // The repaired device keeps its own name, ports and parameters.
    const Device synth = read_device(R"("Native")", ev, au_out, synth_params);
    EXPECT_EQ(synth.name, "dev");
    EXPECT_EQ(synth.params.size(), 4u);
    EXPECT_EQ(synth.outputs[0].domain, Domain::Audio);

    // A written Native device that matches a rule comes back repaired; one that
    // matches none comes back equal.
    Device native = CATALOG[2].build(4);
    // Only the kind is erased. The name, ports and parameters from the catalog remain, and they
    // are what the reader uses to find the transposer again.
    native.kind = NativeKind{};
    auto repaired = json::from_str<Device>(json::to_string(native));
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->kind, DeviceKind(NativeEventProcessor::transposer()));
    // Name and parameters both have to change, because either one can trigger the repair by
    // itself.
    native.name = "shift";
    native.params = {{"amount"}};
    // An expected compares equal to a plain value only when it holds one, so a refused read fails
    // here without being dereferenced.
    EXPECT_EQ(json::from_str<Device>(json::to_string(native)), native);
}

// Settings records are lenient where a device record is strict: missing settings take the struct's
// defaults and unknown keys such as "extra" are skipped.
TEST(DevicesJson, SettingsDefaultsOnRead) {
    auto synth = json::from_str<DeviceKind>(R"({"NativeSynth":{}})");
    ASSERT_TRUE(synth);
    EXPECT_EQ(std::get<NativeSynth>(*synth), NativeSynth{});
    auto sampler = json::from_str<DeviceKind>(R"({"NativeSampler":{"root":48,"extra":true}})");
    ASSERT_TRUE(sampler);
    NativeSampler expected;
    expected.root = 48;
    EXPECT_EQ(std::get<NativeSampler>(*sampler), expected);
    // The array form fills settings by position and a short one is completed with defaults: 3 goes
    // to osc, 0.5 to cutoff, and the rest become 0.0, 0.0 and 16. A short array for a whole device
    // is refused instead.
    auto arr = json::from_str<NativeSynth>(R"([3,0.5])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(*arr, (NativeSynth{3, 0.5, 0.0, 0.0, 16}));
    // An asset id is read from a bare integer, without a record around it.
    auto src = json::from_str<NativeSampler>(R"({"source":12})");
    ASSERT_TRUE(src);
    EXPECT_EQ(src->source, AssetId{12});
}

// The messages are compared word for word, so renaming a variant, a record or the order of
// variants in the reader breaks these rows.
TEST(DevicesJson, RefusalTable) {
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // the error's message, without its position
    };
    // A valid tail for rows whose fault lies earlier in the document. It leaves out the closing
    // brace, which each row using it has to append.
    const std::string ok_ports = R"("inputs":[],"outputs":[],"params":[],"bypassed":false)";
    // Missing keys are reported in declaration order, so a document holding only bypassed names
    // id. A repeated key is reported ahead of the missing ones. Number limits are tested one step
    // outside the range, with 256 for an eight-bit field and -1 for an unsigned one. In the state
    // row the id x:y is accepted, so the message concerns the state.
    const Case cases[] = {
        {"lower-case domain",
         R"({"id":1,"name":"d","kind":"Native","inputs":[{"name":"in","domain":"audio"}],"outputs":[],"params":[],"bypassed":false})",
         "unknown variant `audio`, expected one of `Events`, `Audio`, `Control`, `Picture`"},
        {"missing key", R"({"id":1,"name":"d","kind":"Native","inputs":[],"outputs":[],"params":[]})",
         "missing field `bypassed`"},
        {"first missing key", R"({"bypassed":true})", "missing field `id`"},
        {"repeated key", R"({"id":1,"id":2})", "duplicate field `id`"},
        {"short array", R"([1,"d","Native"])",
         "invalid length 3, expected struct DeviceWire with 7 elements"},
        {"not a record", R"(true)", "invalid type: boolean `true`, expected struct DeviceWire"},
        {"negative id", R"({"id":-1,"name":"d","kind":"Native",)" + ok_ports + "}",
         "invalid value: integer `-1`, expected u64"},
        {"bare kind with data", R"({"id":1,"name":"d","kind":"NativeSynth",)" + ok_ports + "}",
         "invalid type: unit variant, expected newtype variant"},
        {"unknown kind", R"({"id":1,"name":"d","kind":"Synth",)" + ok_ports + "}",
         "unknown variant `Synth`, expected one of `Native`, `NativeSampler`, `NativeSynth`, "
         "`NativeEventProcessor`, "
         "`Hosted`, `Container`"},
        {"voices above 255", R"({"id":1,"name":"d","kind":{"NativeSynth":{"voices":256}},)" + ok_ports + "}",
         "invalid value: integer `256`, expected u8"},
        {"synth not a record", R"({"id":1,"name":"d","kind":{"NativeSynth":5},)" + ok_ports + "}",
         "invalid type: integer `5`, expected struct NativeSynth"},
        {"sampler not a record", R"({"id":1,"name":"d","kind":{"NativeSampler":"x"},)" + ok_ports + "}",
         "invalid type: string \"x\", expected struct NativeSampler"},
        {"hosted not a record", R"({"id":1,"name":"d","kind":{"Hosted":1},)" + ok_ports + "}",
         "invalid type: integer `1`, expected struct HostedPlugin"},
        {"malformed vst3 id", R"({"id":1,"name":"d","kind":{"Hosted":{"id":"vst3:XYZ"}},)" + ok_ports + "}",
         "a vst3 plugin id is malformed: vst3:XYZ"},
        {"legacy id too short", R"({"id":1,"name":"d","kind":{"Hosted":{"id":"0A0B"}},)" + ok_ports + "}",
         "a plugin uid is 32 hex chars"},
        {"bad state",
         R"({"id":1,"name":"d","kind":{"Hosted":{"id":"x:y","state":{"au":{"full_state":"A"}}}},)" +
             ok_ports + "}",
         "data did not match any variant of untagged enum PluginStateWire"},
        {"unknown effect",
         R"({"id":1,"name":"d","kind":{"NativeEventProcessor":{"chorus":{}}},)" + ok_ports + "}",
         "unknown variant `chorus`, expected one of `arpeggiator`, `quantize`, `transpose`"},
        {"effect payload key missing",
         R"({"id":1,"name":"d","kind":{"NativeEventProcessor":{"transpose":{"semitones":1}}},)" + ok_ports +
             "}",
         "missing field `scale`"},
        {"effect enum value",
         R"({"id":1,"name":"d","kind":{"NativeEventProcessor":{"transpose":{"semitones":1,"scale":"Major"}}},)" +
             ok_ports + "}",
         "unknown variant `Major`, expected one of `chromatic`, `major`, `minor`, `pentatonic`"},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<Device>(c.text);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message, c.message) << c.what << ": " << r.error().display();
        // An error has to say where it occurred. The bare kind that lacks its data is exempt and
        // may come with or without a position.
        EXPECT_TRUE(r.error().position.has_value() || c.message.starts_with("invalid type: unit")) << c.what;
    }
}

// Records can be read as an object or as an array of their fields in order. In object form a slot
// may omit key, vel and sel, but fade is required.
TEST(DevicesJson, ChainRecordForms) {
    struct Case {
        const char* text;
        std::string message;  // empty: reads
    };
    // Faults inside a slot are reported in terms of the inner record: the edge [1,2,true] gives
    // length 3 against the 4 elements of Edge, not an error about the slot.
    const Case slots[] = {
        {R"({"name":"chain 1","chain":{"spine":[],"edges":[]},"fade":{"lo":0,"hi":0}})", ""},
        {R"({"name":"chain 1","chain":{"spine":[],"edges":[]},"key":null,"vel":{"lo":1,"hi":2},"fade":[0,0]})",
         ""},
        {R"(["chain 1",[[],[]],null,null,null,{"lo":0,"hi":0}])", ""},
        {R"({"name":"chain 1","chain":{"spine":[],"edges":[]}})", "missing field `fade`"},
        {R"({"name":"chain 1","chain":{"spine":[]},"fade":[0,0]})", "missing field `edges`"},
        {R"(["chain 1"])", "invalid length 1, expected struct ChainSlot with 6 elements"},
        // The slot's ranges have no default: the array form holds them, the length given is the
        // number of values found.
        {R"(["a",[[],[]]])", "invalid length 2, expected struct ChainSlot with 6 elements"},
        {R"(["a",[[],[]],null,null])", "invalid length 4, expected struct ChainSlot with 6 elements"},
        {R"({"name":"c","chain":[[]],"fade":[0,0]})",
         "invalid length 1, expected struct Chain with 2 elements"},
        {R"({"name":"c","chain":{"spine":[],"edges":[[1,2,true]]},"fade":[0,0]})",
         "invalid length 3, expected struct Edge with 4 elements"},
        {R"({"name":"c","chain":{"spine":[],"edges":[]},"key":{"lo":256,"hi":1},"fade":[0,0]})",
         "invalid value: integer `256`, expected u8"},
        {R"({"name":"c","chain":{"spine":[],"edges":[]},"key":[1],"fade":[0,0]})",
         "invalid length 1, expected struct Range with 2 elements"},
        {R"({"name":"c","chain":{"spine":[],"edges":[]},"fade":[0]})",
         "invalid length 1, expected struct ZoneFade with 2 elements"},
        {R"({"name":"c","chain":5,"fade":[0,0]})", "invalid type: integer `5`, expected struct Chain"},
        {R"(7)", "invalid type: integer `7`, expected struct ChainSlot"},
        {R"({"name":"c","name":"d"})", "duplicate field `name`"},
    };
    for (const auto& c : slots) {
        auto r = json::from_str<ChainSlot>(c.text);
        if (c.message.empty()) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().display();
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message, c.message) << c.text;
        }
    }
    // Reuses the first row, which omits the three ranges, so that row must stay first. The loop
    // above has already asserted that it reads, which makes the dereference valid.
    auto bare = json::from_str<ChainSlot>(slots[0].text);
    EXPECT_FALSE(bare->key || bare->vel || bare->sel);
    // Ranges that were missing on input are written back as explicit null, so the output isn't the
    // same text as the input.
    EXPECT_EQ(
        json::to_string(*bare),
        R"({"name":"chain 1","chain":{"spine":[],"edges":[]},"key":null,"vel":null,"sel":null,"fade":{"lo":0,"hi":0}})");

    // A variant without data may also be given as an object whose value is null.
    EXPECT_EQ(json::from_str<Domain>(R"({"Audio":null})"), Domain::Audio);
    EXPECT_EQ(json::from_str<Port>(R"(["in","Picture"])"), (Port{"in", Domain::Picture}));
    auto pv = json::from_str<ParamValue>(R"([3,0.25])");
    ASSERT_TRUE(pv);
    EXPECT_EQ(*pv, (ParamValue{3, 0.25}));
    // Calling error() directly requires the read to fail. These short arrays and the bare number
    // must therefore stay invalid.
    EXPECT_EQ(json::from_str<ParamValue>(R"([3])").error().message,
              "invalid length 1, expected struct ParamValue with 2 elements");
    EXPECT_EQ(json::from_str<Param>(R"([])").error().message,
              "invalid length 0, expected struct Param with 1 element");
    EXPECT_EQ(json::from_str<Port>(R"([])").error().message,
              "invalid length 0, expected struct Port with 2 elements");
    EXPECT_EQ(json::from_str<Port>(R"(1)").error().message,
              "invalid type: integer `1`, expected struct Port");
}

// An old record stores the id under uid as bare hex digits. Reading converts it to the prefixed,
// upper-case form under id, and fields that were never set are left out when it is written.
TEST(DevicesJson, HostedDeviceRoundTripsAndLegacyIds) {
    const std::string legacy =
        R"({"id":5,"name":"Verb","kind":{"Hosted":{"uid":"000102030405060708090a0b0c0d0e0f"}},)"
        R"("inputs":[],"outputs":[],"params":[],"bypassed":false})";
    auto d = json::from_str<Device>(legacy);
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(json::to_string(d->kind), R"({"Hosted":{"id":"vst3:000102030405060708090A0B0C0D0E0F"}})");
    // An id with a format prefix outside the known ones is kept as it stands, so a document using
    // it is written back unchanged.
    const std::string foreign = R"({"Hosted":{"id":"clap:org.example.synth","name":"S"}})";
    auto k = json::from_str<DeviceKind>(foreign);
    ASSERT_TRUE(k);
    EXPECT_EQ(json::to_string(*k), foreign);
}

}  // namespace
}  // namespace velmora::devices
