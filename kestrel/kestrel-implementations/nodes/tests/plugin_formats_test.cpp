// The plug-in formats over the VST3 test bundle (linked into a home folder of the test's own) and
// the in-process test Audio Units: parameter overrides, saved states, MIDI bytes, authored Audio
// Unit identities, creation failures, the module cache, the load check, and the four control
// schemas with their defaults.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "kestrel/kestrel-core/control_ids.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/audio_unit.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/vst3.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_plugins.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/vst3_home.hpp"
#include "kestrel/kestrel-vst3/scan.hpp"

namespace kestrel {
namespace {

using testing::register_test_audio_unit;
using testing::register_test_vst3;
using testing::test_component;
using testing::TestPluginSpec;

// Turns a registered component triple into the identity the plug-in is created from, with the
// default load mode.
AudioUnitIdentity au_identity(const audio_unit::ComponentTriple& triple) {
    return AudioUnitIdentity{LoadMode::Default, triple.type, triple.subtype, triple.manufacturer};
}

// The points a plug-in took from its overrides, as "param {id} {value}".
std::vector<std::string> point_texts(const Vst3Plugin& plugin) {
    // Reads the queue without rendering, so a test can see which overrides were accepted before
    // any audio has passed.
    std::vector<std::string> texts;
    for (const vst3::ParamPoint& point : plugin.pending_points())
        texts.push_back(fmt::format("param {} {}", point.id, point.value));
    return texts;
}

// Renders four frames of 1.0 through a stereo plug-in; the left output.
std::vector<float> render_ones(Vst3Plugin& plugin) {
    // The same two vectors serve as input and output, so the plug-in renders in place. They are
    // filled anew on each call, so repeated calls show the current gain and do not build on one
    // another.
    std::vector<float> left(4, 1.0f), right(4, 1.0f);
    const float* ins[] = {left.data(), right.data()};
    float* outs[] = {left.data(), right.data()};
    EXPECT_TRUE(plugin.render(ins, outs, 4, PluginTransport{}, {}));
    return left;
}

// The gain effect's parameters are 0 to 3; it refuses others.
TEST(PluginFormats, OverrideTextsForBothFormats) {
    test::Vst3Home home;
    const std::string path = home.bundle();
    // One override text goes to both formats, and the expected lists differ where the formats
    // treat ids and values differently.
    struct Case {
        std::string text;
        std::vector<std::string> vst3;        // parameters set and queued as points
        std::vector<std::string> audio_unit;  // schedule_param calls
    };
    // Entries without a usable id and number are skipped, and the rest of the text still counts.
    // VST3 values are clamped to 0 to 1, so 1=440 becomes 1 and 2=-0.5 becomes 0, while Audio
    // Units get them as written. The id 4294967296 is 2^32, too large for VST3 but accepted for
    // Audio Units; 2^64 is too large for both. Non-finite and hexadecimal values are refused by
    // both.
    const std::vector<Case> cases = {
        {"3=0.5;;1=2;x=1;9", {"param 3 0.5", "param 1 1"}, {"param 3 0.5", "param 1 2"}},
        {" +2 = 0.25", {"param 2 0.25"}, {"param 2 0.25"}},
        {"-4=1", {}, {}},
        {"4294967296=0.1", {}, {"param 4294967296 0.1"}},
        {"18446744073709551616=0.1", {}, {}},
        {"1=440", {"param 1 1"}, {"param 1 440"}},
        {"3=NaN;0=inf;1=-inf;2=-0.5", {"param 2 0"}, {"param 2 -0.5"}},
        {"1=0x10;2=+.5;=3;+=1", {"param 2 0.5"}, {"param 2 0.5"}},
        {"9=0.5;0=1", {"param 0 1"}, {"param 9 0.5", "param 0 1"}},
        {"", {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new plug-in for each case, so points queued by one text cannot appear in the
        // expectations of the next.
        auto plugin = Vst3Plugin::create(Vst3Identity{path, test::kGainUid}, 8192, 48000.0);
        ASSERT_TRUE(plugin) << plugin.error();
        (*plugin)->apply_param_overrides(c.text);
        EXPECT_EQ(point_texts(**plugin), c.vst3);

        // The case number makes the subtype unique and exactly four characters long, such as ov03,
        // so each case reads the log of a unit of its own.
        const auto triple = test_component("aufx", fmt::format("ov{:02}", n));
        auto au_log = register_test_audio_unit(triple, TestPluginSpec::gain_effect());
        auto unit = AudioUnitPlugin::create(au_identity(triple), 8192, 48000.0);
        ASSERT_TRUE(unit) << unit.error();
        (*unit)->apply_param_overrides(c.text);
        EXPECT_EQ(au_log->lines_starting("param "), c.audio_unit);
        ++n;
    }
}

TEST(PluginFormats, Vst3PointsReachTheNextRenderOnceAndRefusedParametersAreSkipped) {
    test::Vst3Home home;
    const std::string path = home.bundle();
    auto made = Vst3Plugin::create(Vst3Identity{path, test::kGainUid}, 8192, 48000.0);
    ASSERT_TRUE(made) << made.error();
    Vst3Plugin* plugin = made->get();
    // The gain effect has no parameter 9, so that override is left out without holding back the
    // valid one in front of it.
    plugin->apply_param_overrides("0=1;9=0.5");
    EXPECT_EQ(point_texts(*plugin), std::vector<std::string>{"param 0 1"});
    // The first render delivers the gain; the points are spent, and the gain holds.
    EXPECT_EQ(render_ones(*plugin), std::vector<float>(4, 2.0f));
    // An empty queue together with the unchanged result of the next render shows that the plug-in
    // itself holds the gain; it is not sent again with every block.
    EXPECT_TRUE(plugin->pending_points().empty());
    EXPECT_EQ(render_ones(*plugin), std::vector<float>(4, 2.0f));
    // Only refused parameters: nothing queued, the gain unchanged.
    plugin->apply_param_overrides("9=0.1;12=0.1");
    EXPECT_TRUE(plugin->pending_points().empty());
    EXPECT_EQ(render_ones(*plugin), std::vector<float>(4, 2.0f));
}

// The gain effect's state: its gain as a 64-bit float, then its mode as a 32-bit integer.
std::string gain_state(double gain) {
    // Twelve bytes are 8 for the gain and 4 for the mode, which stays zero. The gain is copied in
    // the machine's own byte order.
    std::vector<std::uint8_t> bytes(12, 0);
    std::memcpy(bytes.data(), &gain, sizeof gain);
    return velmora::base64_encode(bytes);
}

TEST(PluginFormats, SavedStates) {
    test::Vst3Home home;
    auto plugin = Vst3Plugin::create(Vst3Identity{home.bundle(), test::kGainUid}, 8192, 48000.0);
    ASSERT_TRUE(plugin) << plugin.error();
    // An empty state is accepted and changes nothing, so the first render shows the default gain
    // of 1.
    EXPECT_TRUE((*plugin)->apply_state(""));
    EXPECT_EQ(render_ones(**plugin), std::vector<float>(4, 1.0f));
    // Whitespace around the blob is tolerated here, although the decoder on its own refuses a
    // space inside the text. The gain of 0.75 in the state comes out as 1.5, the same doubling as
    // for the parameter.
    EXPECT_TRUE((*plugin)->apply_state(" \n" + gain_state(0.75) + " "));
    EXPECT_EQ(render_ones(**plugin), std::vector<float>(4, 1.5f));
    auto bad = (*plugin)->apply_state("!!!");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "plugin state blob is not valid base64: invalid character '!' at offset 0");
    // Each half would be valid by itself, but padding is only allowed at the very end, so the
    // first equals sign, at offset 3, is the one reported.
    EXPECT_EQ((*plugin)->apply_state("AQI=AQI=").error(),
              "plugin state blob is not valid base64: invalid padding at offset 3");
    // Three bytes are too short for the gain effect's state: refused, the state kept.
    const std::string blob = velmora::base64_encode(std::vector<std::uint8_t>{1, 2, 3});
    // This blob is valid base64, so it gets past the decoder and it is the plug-in that refuses
    // it. The render below still gives 1.5, so the refused state has not replaced the earlier one.
    EXPECT_EQ((*plugin)->apply_state(blob).error(),
              "plugin refused its saved state: component setState failed");
    EXPECT_EQ(render_ones(**plugin), std::vector<float>(4, 1.5f));

    // For the Audio Unit the refusal is scripted through the spec, which makes the unit's own
    // reason appear at the end of the host's message.
    TestPluginSpec refusing;
    refusing.state_error = "version mismatch";
    const auto triple = test_component("aufx", "stat");
    auto au_log = register_test_audio_unit(triple, refusing);
    auto unit = AudioUnitPlugin::create(au_identity(triple), 8192, 48000.0);
    ASSERT_TRUE(unit);
    EXPECT_EQ(
        (*unit)->apply_state(blob).error(),
        "plugin refused its saved state: state blob is not a property-list dictionary: version mismatch");
    // The unit saw the three decoded bytes exactly once, so the error comes from the unit and not
    // from the decoding step.
    EXPECT_EQ(au_log->count("state 3 bytes"), 1u);
}

TEST(PluginFormats, Base64RefusalsNameTheFault) {
    // A bad character is reported ahead of a bad length: the first two texts have five characters,
    // yet the character is named. In "Zh==" the letter h stands for 33, binary 100001, and only
    // its top two bits belong to the single decoded byte, so the trailing 1 is refused instead of
    // dropped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Zm9v!", "invalid character '!' at offset 4"},
        {"Zm 9v", "invalid character byte 0x20 at offset 2"},
        {"Zm9", "invalid length 3 (not a multiple of 4)"},
        {"Zh==", "unused bits set at offset 1"},
        {"====", "invalid padding at offset 0"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(velmora::base64_decode(text).error(), message) << text;
}

TEST(PluginFormats, AudioUnitMidiBytes) {
    struct Case {
        PluginNoteEvent event;
        std::array<std::uint8_t, 3> bytes;
    };
    // The status byte is 0x90 for note on or 0x80 for note off plus the channel, which wraps at
    // 16, so 17 becomes 1. Keys above 127 are capped. Velocity is clamped to 0 to 1, scaled by 127
    // and rounded: 0.5 gives 63.5 and so 64, and 1/254 gives 0.5 and so 1. A note off carries
    // velocity 0 whatever the event says.
    const std::vector<Case> cases = {
        {{0, 0.5f, 60, 3, false}, {0x93, 60, 64}},    {{0, 0.5f, 60, 3, true}, {0x83, 60, 0}},
        {{0, 1.0f, 200, 0, false}, {0x90, 127, 127}}, {{0, 2.0f, 10, 17, false}, {0x91, 10, 127}},
        {{0, -1.0f, 10, 0, false}, {0x90, 10, 0}},    {{0, 1.0f / 254.0f, 10, 0, false}, {0x90, 10, 1}},
    };
    // The key is cast to int so that a failure prints it as a number and not as a character.
    for (const Case& c : cases) EXPECT_EQ(midi_message_of(c.event), c.bytes) << int(c.event.key);

    const auto triple = test_component("aumu", "midi");
    auto log = register_test_audio_unit(triple, TestPluginSpec::instrument());
    auto unit = AudioUnitPlugin::create(au_identity(triple), 8192, 48000.0);
    ASSERT_TRUE(unit);
    std::vector<float> left(8), right(8);
    float* outs[] = {left.data(), right.data()};
    // The first field is the frame within the block at which the event takes effect, and it has to
    // reach the unit unchanged, as the @2 and @5 in the log show.
    const std::vector<PluginNoteEvent> events = {{2, 0.5f, 60, 0, false}, {5, 0.0f, 60, 0, true}};
    // An instrument has no audio input, so the list of input channels is empty.
    ASSERT_TRUE((*unit)->render({}, outs, 8, PluginTransport{}, events));
    EXPECT_EQ(log->lines_starting("midi"),
              (std::vector<std::string>{"midi @2 90 3c 40", "midi @5 80 3c 00"}));
}

TEST(PluginFormats, QueryAuthoredIdentities) {
    {
        // Three empty codes are an unconfigured unit, not a fault: nothing is logged, whatever the load text.
        velmora::log::Capture capture("trace");
        EXPECT_FALSE(query_authored("", "", "", "in_process"));
        EXPECT_FALSE(query_authored("", "", "", "sideways"));
        EXPECT_EQ(capture.messages(), std::vector<std::string>{});
    }
    // Once at least one code is given, all three must be complete: missing codes and a
    // manufacturer of seven characters both yield no identity.
    EXPECT_FALSE(query_authored("aufx", "", "", ""));
    EXPECT_FALSE(query_authored("aufx", "dely", "toolong", ""));
    // An unknown load text does not spoil an otherwise valid identity; it falls back to the
    // default mode.
    auto automatic = query_authored("aufx", "dely", "appl", "sideways");
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->load_mode, LoadMode::Default);
    // The four characters are packed with the first in the highest byte: 61, 75, 66 and 78 are the
    // ASCII codes of a, u, f and x.
    EXPECT_EQ(automatic->component_type, 0x61756678u);  // 'aufx'
    auto out = query_authored("aufx", "dely", "appl", "out_of_process");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->load_mode, LoadMode::OutOfProcess);
}

TEST(PluginFormats, CreationFailures) {
    test::Vst3Home home;
    const std::string path = home.bundle();
    EXPECT_EQ(
        Vst3Plugin::create(Vst3Identity{path, "00000000000000000000000000000000"}, 8192, 48000.0).error(),
        "could not instantiate class 00000000000000000000000000000000: no audio-effect class with that uid "
        "in module");
    // The path is refused before the class uid matters, so the placeholder uid does not show up in
    // the message.
    EXPECT_EQ(Vst3Plugin::create(Vst3Identity{"/nowhere.vst3", "u"}, 8192, 48000.0).error(),
              "could not load '/nowhere.vst3': /nowhere.vst3 is not an installed VST3 bundle — only bundles "
              "in the VST3 plug-in folders are loaded");
    // The same bundle and class load at 48000 elsewhere, so the rate is what is refused here, and
    // creation returns that as an error instead of an instance.
    EXPECT_EQ(Vst3Plugin::create(Vst3Identity{path, test::kGainUid}, 8192, 768000.0).error(),
              "setupProcessing failed");

    // A unit without outputs is found by its triple but cannot take part in an audio chain, so its
    // message differs from that of the unregistered triple below.
    TestPluginSpec no_output = TestPluginSpec::gain_effect();
    no_output.outputs = 0;
    const auto midi_fx = test_component("aumi", "arpg");
    register_test_audio_unit(midi_fx, no_output);
    EXPECT_EQ(AudioUnitPlugin::create(au_identity(midi_fx), 8192, 48000.0).error(),
              "'aumi' 'arpg' 'test' has no audio output bus, so it is an event processor rather than "
              "something this "
              "chain can host");
    EXPECT_EQ(AudioUnitPlugin::create(au_identity(test_component("aufx", "none")), 8192, 48000.0).error(),
              "'aufx' 'none' 'test': no Audio Unit is registered for that component triple");
}

// A failed open is not kept: the bundle opens once it is installed, and from then on every slot
// shares the one module.
TEST(PluginFormats, ModuleCacheOpensOncePerBundleAndRetriesFailures) {
    test::Vst3Home home;
    const std::string path = home.bundle("cache");
    // Removes the bundle from the home folder while keeping its path, so the first open fails for
    // a path that becomes valid later. On a symbolic link, remove_all deletes the link and not
    // what it points to.
    std::filesystem::remove_all(path);
    EXPECT_EQ(cached_module(path).error(),
              "could not load '" + path + "': " + path +
                  " is not an installed VST3 bundle — only bundles in the VST3 plug-in folders are loaded");
    // Puts a bundle back under exactly the path that failed before. If the failure had been
    // cached, both opens below would return it again.
    home.link("velmora_test", "cache");
    auto first = cached_module(path);
    auto second = cached_module(path);
    ASSERT_TRUE(first && second) << (first ? "" : first.error());
    // Equal addresses show that the second call got the module already open and did not load the
    // bundle again.
    EXPECT_EQ(first->get(), second->get());
}

TEST(PluginFormats, AHangingBundleDoesNotBlockOtherBundles) {
    TestPluginSpec held = TestPluginSpec::gain_effect();
    // Makes opening this bundle block until release() is called on its log, which stands in for a
    // bundle that hangs while loading.
    held.hold_open = true;
    auto held_log = register_test_vst3("/hanging.vst3", held);
    register_test_vst3("/quick.vst3", TestPluginSpec::gain_effect());
    auto hanging = std::async(std::launch::async, [] { return cached_module("/hanging.vst3").has_value(); });
    while (held_log->count("open") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Starts only after the log shows that the first open has begun, so the held bundle is
    // certainly in the middle of loading while this one is opened.
    auto quick = std::async(std::launch::async, [] { return cached_module("/quick.vst3").has_value(); });
    // This is an expectation and not an assertion so that the test always gets to release().
    // Returning early would destroy the future of the held open, and that destructor waits for its
    // thread.
    EXPECT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(quick.get());
    // A second request for the held bundle, made while the first may still be opening it. The
    // final count of one open shows that both requests were served by a single load.
    auto waiting = std::async(std::launch::async, [] { return cached_module("/hanging.vst3").has_value(); });
    held_log->release();
    EXPECT_TRUE(hanging.get());
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(held_log->count("open"), 1u);
}

namespace real_bundles {

namespace fs = std::filesystem;

fs::path test_bundle(const char* name) { return test::vst3_test_bundle(name); }

bool library_loaded(const char* name) {
    const fs::path library = test_bundle(name) / "Contents" / "x86_64-linux" / (std::string(name) + ".so");
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the process.
    // A handle obtained this way adds a reference, so it is closed again to leave the count as it
    // was.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
}

TEST(PluginFormats, RealBundlesOpenOnlyWhenInstalledAndNotBlocked) {
    test::Vst3Home home;
    // Outside the plug-in folders: refused before anything of the bundle is loaded.
    const std::string outside = test_bundle("velmora_test_many").string();
    EXPECT_EQ(cached_module(outside).error(),
              "could not load '" + outside + "': " + outside +
                  " is not an installed VST3 bundle — only bundles in the VST3 plug-in folders are loaded");
    // The query covers the whole process, so it holds only as long as no other test in the same
    // binary loads this bundle.
    EXPECT_FALSE(library_loaded("velmora_test_many"));

    // Blocked by its last scan while unchanged.
    const fs::path chatty = home.link("velmora_test_chatty");
    // The scan record below carries the bundle's current modification time and size, because a
    // block applies only while the bundle is unchanged since its scan.
    const auto identity = vst3::scan::identity(chatty);
    ASSERT_TRUE(identity.has_value());
    vst3::scan::ScanCache cache;
    cache.put(vst3::scan::ScanRecord{chatty.string(), identity->mtime_secs, identity->file_size,
                                     vst3::scan::ScanOutcome::crashed("signal: 11 (SIGSEGV)")});
    // The record has to be on disk at the default path before the bundle is opened, since the
    // cache object here is local and is not passed to cached_module.
    ASSERT_TRUE(cache.save(vst3::scan::default_cache_path()).has_value());
    EXPECT_EQ(cached_module(chatty.string()).error(),
              "could not load '" + chatty.string() + "': " + chatty.string() +
                  " is blocked by its last scan: crashed during scan (signal: 11 (SIGSEGV))");
    // The refusal comes from the saved record alone, with no library code of the bundle having
    // been loaded.
    EXPECT_FALSE(library_loaded("velmora_test_chatty"));

    // Linked in and never scanned: the gain effect loads and renders through the real bridge.
    const fs::path gain = home.link("velmora_test");
    auto plugin = Vst3Plugin::create(Vst3Identity{gain.string(), test::kGainUid}, 64, 48000.0);
    ASSERT_TRUE(plugin.has_value()) << plugin.error();
    EXPECT_EQ((*plugin)->input_channels(), 2u);
    std::vector<float> left(64, 0.5f);
    std::vector<float> right(64, 0.25f);
    // Input and output pointers name the same buffers, so the results below replace the input
    // values: 0.5 becomes 1.0 and 0.25 becomes 0.5 at twice the gain. Different values per side
    // would reveal swapped channels.
    const float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {left.data(), right.data()};
    (*plugin)->apply_param_overrides("0=1");
    ASSERT_TRUE((*plugin)->render(inputs, outputs, 64, PluginTransport{}, {}).has_value());
    EXPECT_EQ(left, std::vector<float>(64, 1.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.5f));
}

}  // namespace real_bundles

TEST(PluginFormats, SchemasAreRegisteredWithTheirDefaults) {
    // The lookups by root and control name below depend on the schemas having been registered.
    plugin_controls::register_plugin_controls();
    struct Case {
        // A root name with its control tokens and the default expected for each.
        std::string_view root;
        std::vector<std::pair<std::string_view, ControlValue>> controls;
    };
    const ControlValue text = ControlValue::of_text("");
    const ControlValue off = ControlValue::of_bool(false);
    const std::vector<Case> cases = {
        {"vst3",
         {{"path", text},
          {"uid", text},
          {"state", text},
          {"params", text},
          {"bypass", off},
          {"instrument", off}}},
        {"audio_unit",
         {{"component_type", text},
          {"component_subtype", text},
          {"manufacturer", text},
          {"state", text},
          {"params", text},
          {"bypass", off},
          {"load", text},
          {"instrument", off}}},
        {"native_synth",
         {{"instrument", off},
          {"osc", ControlValue::of_integer(0)},
          {"cutoff", ControlValue::of_float(1.0f)},
          {"resonance", ControlValue::of_float(0.0f)},
          {"amp_env", ControlValue::of_float(0.0f)},
          {"voices", ControlValue::of_integer(16)}}},
        {"native_sampler",
         {{"path", text},
          {"instrument", off},
          {"start", ControlValue::of_float(0.0f)},
          {"loop", ControlValue::of_float(0.5f)},
          {"filter", ControlValue::of_float(1.0f)},
          {"amp_env", ControlValue::of_float(0.35f)},
          {"key_low", ControlValue::of_integer(0)},
          {"key_high", ControlValue::of_integer(127)},
          {"root", ControlValue::of_integer(60)},
          {"voices", ControlValue::of_integer(8)}}},
    };
    for (const Case& c : cases) {
        auto root = query_root_uuid(c.root);
        ASSERT_TRUE(root) << c.root;
        for (const auto& [token, value] : c.controls) {
            auto id = query_control_uuid(*root, token);
            ASSERT_TRUE(id) << c.root << " " << token;
            // A control id is built from the uuid found for the token, with index 0, and the
            // default is then read from the id and not from any node.
            const ControlId control{{id->first, 0}};
            EXPECT_EQ(control.query_default_value(), value) << c.root << " " << token;
            // Every control listed here has to stay non-keyframeable, so adding one that can be
            // keyframed means giving the table a field for it.
            EXPECT_FALSE(control.is_keyframeable()) << c.root << " " << token;
        }
    }
}

}  // namespace
}  // namespace kestrel
