/*
 * Drives the C++ bridge against real test bundles on disk, from opening a module through
 * instantiating, activating and processing to the plug-in's release. Most tests go through two
 * helpers, which open the main test bundle and make one instance, and feed blocks from sample
 * planes that own their memory and expose it as spans. Audio results are compared exactly, which
 * works because the gains and samples are powers of two or zero. The remaining tests cover
 * refusals with their exact texts, the text helpers for class data, and the JSON form of a class
 * record.
 */
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/read.hpp"
#include "base/testing/temp_folder.hpp"
#include "kestrel/kestrel-vst3/class_info_json.hpp"
#include "kestrel/kestrel-vst3/tests/test_bundles.hpp"
#include "kestrel/kestrel-vst3/vst3_bridge.hpp"

namespace kestrel::vst3::testing {
namespace {

// Used where the transport does not matter to the result; successive blocks all pass position 0,
// so these tests say nothing about a moving position.
const PluginTransport kTransport{48000.0, 0, 120.0, 4, 4, true};

// Reports a failure with EXPECT because ASSERT can only return from a void function; the test then
// gets null. The error text is read only when the open failed.
std::shared_ptr<Module> open_test_bundle() {
    auto module = Module::open(test_bundle("velmora_test").string());
    EXPECT_TRUE(module.has_value()) << (module ? "" : module.error().text);
    return module ? *module : nullptr;
}

// As with the module, a failure is recorded here and gives null. The default of 2 channels is a
// request, and the mono test below shows that an instance can end up with fewer.
std::unique_ptr<Instance> make(Module& module, std::string_view uid, std::int32_t channels = 2) {
    auto instance = module.instantiate(uid, channels);
    EXPECT_TRUE(instance.has_value()) << (instance ? "" : instance.error().text);
    return instance ? std::move(*instance) : nullptr;
}

// Planes of one block, `frames` samples each, filled with `value`.
struct Planes {
    // Owns the samples that both span lists point into. Resizing a vector here, or copying a
    // Planes object, would leave spans on the wrong memory. As in and out view the same samples,
    // passing both from one object makes the block run in place.
    std::vector<std::vector<float>> data;
    std::vector<std::span<const float>> in;
    std::vector<std::span<float>> out;

    Planes(std::size_t count, std::size_t frames, float value)
        : data(count, std::vector<float>(frames, value)) {
        // Runs after data has its final size, since the spans keep raw pointers into each vector.
        // The loop needs a non-const reference so that the same plane can also serve as a writable
        // output.
        for (auto& plane : data) {
            in.emplace_back(plane);
            out.emplace_back(plane);
        }
    }
};

// One pass over the whole normal path: class list, an effect driven first by a parameter point and
// then by restored state, and an instrument driven by notes.
TEST(Vst3Bridge, TheTestBundleOpensListsInstantiatesAndProcesses) {
    std::shared_ptr<Module> module = open_test_bundle();
    ASSERT_NE(module, nullptr);
    const std::vector<ClassInfo> classes = module->classes();
    // A fatal check, because the fixed indexes 0, 3 and 5 below need the full list.
    ASSERT_EQ(classes.size(), 7u);
    EXPECT_EQ(classes[0], (ClassInfo{std::string(kGainUid), "Velmora Gain", "Velmora Tests", "1.0.0",
                                     "Audio Module Class", "Fx", "VST 3.7.2"}));
    EXPECT_TRUE(classes[3].is_instrument());
    // The long name, cut to 127 bytes inside a character, ends in a replacement character.
    std::string euros;
    // Each euro sign takes 3 bytes in UTF-8, so 42 of them fill 126 bytes and leave room for one
    // byte of the next character. That single stray byte is what turns into the replacement
    // character.
    for (int i = 0; i < 42; ++i) euros += "\u20AC";
    EXPECT_EQ(classes[5].name, euros + "\uFFFD");

    std::unique_ptr<Instance> gain = make(*module, kGainUid);
    ASSERT_NE(gain, nullptr);
    EXPECT_FALSE(gain->is_active());
    ASSERT_TRUE(gain->activate(128, 48000.0).has_value());
    EXPECT_TRUE(gain->is_active());
    Planes in(2, 128, 0.25f);
    Planes out(2, 128, 0.0f);
    // Offset 0 makes the new gain hold for the whole block, so every sample goes from 0.25 to 0.25
    // × 2 × 1.0 = 0.5.
    const ParamPoint points[] = {{kGainParam, 1.0, 0}};
    ASSERT_TRUE(gain->process(in.in, out.out, 128, kTransport, points, {}).has_value());
    EXPECT_EQ(out.data[0], std::vector<float>(128, 0.5f));  // × 2 × 1.0
    EXPECT_EQ(out.data[1], std::vector<float>(128, 0.5f));

    // State: the gain as a double, then the mode; the controller hears of it too.
    const double saved_gain = 0.25;
    const std::int32_t saved_mode = 2;
    // Eight bytes for the double and four for the integer, copied in the machine's own byte order.
    std::vector<std::uint8_t> state(12);
    std::memcpy(state.data(), &saved_gain, 8);
    std::memcpy(state.data() + 8, &saved_mode, 4);
    ASSERT_TRUE(gain->set_state(state, {}).has_value());
    // No points this time, so the changed output can only come from the state just set: 0.25 × 2 ×
    // 0.25 = 0.125. The instance was active throughout, so this also shows state being taken
    // between blocks.
    ASSERT_TRUE(gain->process(in.in, out.out, 128, kTransport, {}, {}).has_value());
    EXPECT_EQ(out.data[0], std::vector<float>(128, 0.125f));  // × 2 × 0.25

    // Impulses at the events' offsets.
    std::unique_ptr<Instance> synth = make(*module, kInstrumentUid);
    ASSERT_TRUE(synth->activate(64, 48000.0).has_value());
    EXPECT_EQ(synth->input_channels(), 0u);
    EXPECT_EQ(synth->output_channels(), 2u);
    // Filled with 7 so that a sample the instrument fails to write shows up as a mismatch instead
    // of passing as silence.
    Planes voices(2, 64, 7.0f);
    const NoteEventRecord notes[] = {
        {false, 3, 64, 0, 0.5f}, {false, 40, 32, 0, 1.0f}, {true, 50, 64, 0, 0.0f}};
    ASSERT_TRUE(synth->process({}, voices.out, 64, kTransport, {}, notes).has_value());
    // The left channel carries the velocity and the right one fits pitch / 128: pitch 64 gives 0.5
    // and pitch 32 gives 0.25. The note-off at offset 50 must leave silence there.
    for (std::size_t i = 0; i < 64; ++i) {
        const float left = i == 3 ? 0.5f : i == 40 ? 1.0f : 0.0f;
        const float right = i == 3 ? 0.5f : i == 40 ? 0.25f : 0.0f;
        EXPECT_EQ(voices.data[0][i], left) << i;
        EXPECT_EQ(voices.data[1][i], right) << i;
    }
}

// Checks how the controller's parameters are listed and turned into text, including plug-ins with
// a single parameter or none.
TEST(Vst3Bridge, ParametersAndValueTexts) {
    std::shared_ptr<Module> module = open_test_bundle();
    std::unique_ptr<Instance> gain = make(*module, kGainUid);
    const std::vector<ParamInfo> params = gain->params();
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0], (ParamInfo{kGainParam, "Gain", "x", 0.5, 0, true, false, false}));
    // A step count of 3 means four values, at 0, 1/3, 2/3 and 1. The text query below for 1/3
    // therefore asks for the second one.
    EXPECT_EQ(params[1], (ParamInfo{kModeParam, "Mode", "", 0.0, 3, true, false, false}));
    EXPECT_EQ(params[2], (ParamInfo{kBypassParam, "Bypass", "", 0.0, 1, true, true, false}));
    EXPECT_EQ(params[3], (ParamInfo{kMeterParam, "Meter", "dB", 0.0, 0, false, false, true}));
    // The text shows the plain gain, not the normalized value: 0.75 × 2 = 1.50.
    EXPECT_EQ(gain->param_string(kGainParam, 0.75), "1.50");
    EXPECT_EQ(gain->param_string(kModeParam, 1.0 / 3.0), "Warm");
    // An id outside the four listed gives no text at all, which differs from an empty text.
    EXPECT_EQ(gain->param_string(99, 0.5), std::nullopt);
    EXPECT_TRUE(gain->set_param(kModeParam, 1.0).has_value());

    std::unique_ptr<Instance> synth = make(*module, kInstrumentUid);
    ASSERT_EQ(synth->params().size(), 1u);
    EXPECT_EQ(synth->params()[0].title, "Level");
    EXPECT_TRUE(make(*module, kMonoInstrumentUid)->params().empty());  // no controller

    // Asks for 2 channels from a mono plug-in. Creation still succeeds, and the counts report the
    // plug-in's own single channel, so a caller has to read them back and not rely on its request.
    std::unique_ptr<Instance> mono = make(*module, kMonoUid, 2);
    EXPECT_EQ(mono->input_channels(), 1u);
    EXPECT_EQ(mono->output_channels(), 1u);
    ASSERT_EQ(mono->params().size(), 1u);
    EXPECT_EQ(mono->params()[0].title, "Level");
}

// Failures before any instance exists, where the text has to come back with the result itself.
TEST(Vst3Bridge, OpenAndInstantiateFailures) {
    // The explicit length of 9 keeps the embedded NUL and what follows; built from the bare
    // literal, the view would end after two characters.
    auto nul = Module::open(std::string_view("/a\0b.vst3", 9));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().text, "path contains NUL");

    // The loader's text is cut to the 511 bytes the bridge reads.
    const std::string long_path = "/" + std::string(600, 'p') + ".vst3";
    // The path alone has 606 bytes, so any message that starts with it must be cut.
    auto missing = Module::open(long_path);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text.size(), 511u);
    EXPECT_TRUE(missing.error().text.starts_with("/ppp")) << missing.error().text;

    // Invalid UTF-8 is opened under its text with replacement characters.
    auto invalid = Module::open("/tmp/caf\xE9.vst3");
    ASSERT_FALSE(invalid.has_value());
    EXPECT_NE(invalid.error().text.find("/tmp/caf\uFFFD.vst3"), std::string::npos) << invalid.error().text;

    std::shared_ptr<Module> module = open_test_bundle();
    // Eight characters and the NUL make 9. The check for NUL answers before any lookup of the uid,
    // as its own text shows.
    auto uid_nul = module->instantiate(std::string_view("56454C4D\0", 9), 2);
    ASSERT_FALSE(uid_nul.has_value());
    EXPECT_EQ(uid_nul.error().text, "uid contains NUL");
    // The uid belongs to a controller class, which cannot be instantiated as a processor, so it is
    // refused like an unknown uid.
    auto controller = module->instantiate(kControllerUid, 2);
    ASSERT_FALSE(controller.has_value());
    EXPECT_EQ(controller.error().text, "no audio-effect class with that uid in module");
}

// Several cases break two rules at once, so the expected text also fixes which check runs first.
TEST(Vst3Bridge, ProcessChecksComeInOrderAndBadPlanesNeverReachThePlugIn) {
    std::shared_ptr<Module> module = open_test_bundle();
    std::unique_ptr<Instance> gain = make(*module, kGainUid);
    Planes seventeen(17, 64, 1.0f);
    Planes sixteen(16, 64, 1.0f);
    Planes two(2, 64, 1.0f);
    Planes short_planes(2, 63, 1.0f);
    const std::span<const std::span<const float>> none_in;

    // Folds success and failure into one string so that the table can compare both alike.
    auto error_of = [&](auto&& result) { return result ? std::string("ok") : result.error().text; };
    // Seventeen planes would be refused on an active instance as well; the inactive state is
    // reported first.
    EXPECT_EQ(error_of(gain->process(seventeen.in, seventeen.out, 64, kTransport, {}, {})),
              "process on an inactive instance");
    ASSERT_TRUE(gain->activate(64, 48000.0).has_value());

    // Holds views only: the spans refer to the Planes objects above, which have to outlive the
    // table.
    struct Case {
        const char* name;
        std::span<const std::span<const float>> in;
        std::span<const std::span<float>> out;
        std::uint32_t frames;
        std::string expected;
    };
    // The limit of 16 is inclusive. In the case of 65 frames the planes hold only 64 samples, so
    // the block size is checked before the plane lengths. Plane length is measured against the
    // frames of this block and not the activated maximum: 63 samples fail for 64 frames but pass
    // for 63. Fewer planes than the bus has channels, even none, are accepted.
    const std::vector<Case> cases = {
        {"16 in and out", sixteen.in, sixteen.out, 64, "ok"},
        {"17 in", seventeen.in, two.out, 64, "more than 16 channels on a main bus"},
        {"17 out", two.in, seventeen.out, 64, "more than 16 channels on a main bus"},
        {"past the maximum", two.in, two.out, 65, "block size exceeds the activated maximum"},
        {"short input", short_planes.in, two.out, 64, "a process plane is shorter than the 64-frame block"},
        {"short output", two.in, short_planes.out, 64, "a process plane is shorter than the 64-frame block"},
        {"short planes, shorter block", short_planes.in, short_planes.out, 63, "ok"},
        {"no inputs", none_in, two.out, 64, "ok"},
        {"one plane of a stereo bus", std::span(two.in).first(1), std::span(two.out).first(1), 64, "ok"},
        {"no planes at all", none_in, {}, 64, "ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(gain->process(c.in, c.out, c.frames, kTransport, {}, {})), c.expected) << c.name;

    // Deactivating must bring back the first refusal, with planes that were accepted a moment ago.
    gain->deactivate();
    EXPECT_FALSE(gain->is_active());
    EXPECT_EQ(error_of(gain->process(two.in, two.out, 64, kTransport, {}, {})),
              "process on an inactive instance");
}

TEST(Vst3Bridge, MissingPlanesReadSilenceAndOneStereoPlaneKeepsItsSamples) {
    std::shared_ptr<Module> module = open_test_bundle();
    std::unique_ptr<Instance> gain = make(*module, kGainUid);
    ASSERT_TRUE(gain->activate(32, 48000.0).has_value());
    // One plane for the stereo input: the missing channel reads silence.
    Planes in(1, 32, 0.5f);
    // The 9 marks samples that were not written, so the zeros expected in the second channel must
    // come from the plug-in's output.
    Planes out(2, 32, 9.0f);
    // A normalized 0.5 is a gain of 1, as 0.5 × 2 = 1, so the channel that is present must come
    // out unchanged.
    const ParamPoint unity[] = {{kGainParam, 0.5, 0}};
    ASSERT_TRUE(gain->process(in.in, out.out, 32, kTransport, unity, {}).has_value());
    EXPECT_EQ(out.data[0], std::vector<float>(32, 0.5f));
    EXPECT_EQ(out.data[1], std::vector<float>(32, 0.0f));

    Planes silent(2, 32, 9.0f);
    // With no input planes at all, both channels read silence and overwrite the marker.
    ASSERT_TRUE(gain->process({}, silent.out, 32, kTransport, {}, {}).has_value());
    EXPECT_EQ(silent.data[0], std::vector<float>(32, 0.0f));
    EXPECT_EQ(silent.data[1], std::vector<float>(32, 0.0f));
}

// Provokes three different failures on one instance, so a text left over from an earlier call
// would be noticed.
TEST(Vst3Bridge, RefusalsCarryTheirOwnTextsNeverAnEarlierOne) {
    std::shared_ptr<Module> module = open_test_bundle();
    std::unique_ptr<Instance> failing = make(*module, kFailingUid);
    auto refused_state = failing->set_state(std::vector<std::uint8_t>{1, 2}, {});
    ASSERT_FALSE(refused_state.has_value());
    EXPECT_EQ(refused_state.error().text, "component setState failed");
    auto refused_param = failing->set_param(42, 0.5);
    ASSERT_FALSE(refused_param.has_value());
    EXPECT_EQ(refused_param.error().text, "the plug-in refused parameter 42");
    ASSERT_TRUE(failing->activate(16, 48000.0).has_value());
    Planes planes(2, 16, 0.0f);
    auto block = failing->process(planes.in, planes.out, 16, kTransport, {}, {});
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(block.error().text, "the plug-in's process call failed (result 1)");
    // The instance keeps the latest failure readable after the call, with the same text as the
    // returned error.
    EXPECT_EQ(failing->err().text, "the plug-in's process call failed (result 1)");
}

TEST(Vst3Bridge, InstrumentTestAndFixedTexts) {
    struct Case {
        const char* subcategories;
        bool instrument;
    };
    // The match is case-sensitive and needs no separators: InstrumentSynth counts, while a
    // lower-case instrument does not.
    const std::vector<Case> cases = {
        {"Fx|Instrument|Synth", true}, {"Instrument", true},     {"InstrumentSynth", true},
        {"Fx|Synth", false},           {"fx|instrument", false}, {"", false},
    };
    for (const Case& c : cases) {
        ClassInfo info;
        info.subcategories = c.subcategories;
        EXPECT_EQ(info.is_instrument(), c.instrument) << c.subcategories;
    }
    // A field filled to its end has no NUL, so reading must stop at the array's size. With a NUL,
    // the bytes after it are ignored.
    const char no_nul[3] = {'a', 'b', 'c'};
    EXPECT_EQ(fixed_str(no_nul), "abc");
    const char with_nul[5] = {'a', '\0', 'b', 'c', 'd'};
    EXPECT_EQ(fixed_str(with_nul), "a");
    // The first two bytes of a three-byte character; together they become one replacement
    // character, not two.
    const char split[3] = {'x', '\xE2', '\x82'};
    EXPECT_EQ(fixed_str(split), "x\uFFFD");
}

// What reaches the plug-in, read from the test bundle's call log: the activation's exact
// arguments, the block's transport position (past 32 bits), its points, and its notes in the
// order given, a note-off before a note-on at the same offset.
TEST(Vst3Bridge, ThePlugInReceivesExactlyWhatTheHostPasses) {
    velmora::testing::TempFolder folder("velmora-calls");
    // The variable has to be set before the instance is made, because the instantiation is the
    // first line expected in the log.
    const std::string log = (folder.path() / "calls.log").string();
    ::setenv("VELMORA_TEST_BUNDLE_LOG", log.c_str(), 1);
    std::shared_ptr<Module> module = open_test_bundle();
    std::unique_ptr<Instance> synth = make(*module, kInstrumentUid);
    ASSERT_TRUE(synth->activate(333, 44100.0).has_value());
    Planes voices(2, 333, 0.0f);
    // The position exceeds 4294967296, so passing it through 32 bits would change the logged
    // number.
    const PluginTransport transport{44100.0, 123'456'789'012, 98.5, 7, 8, true};
    const ParamPoint points[] = {{0, 0.25, 7}};
    // The last two notes have offsets 5 and then 3, so any sorting by offset on the way would
    // change the log.
    const NoteEventRecord notes[] = {
        {true, 0, 60, 0, 0.0f}, {false, 0, 60, 0, 0.75f}, {false, 5, 62, 1, 1.0f}, {true, 3, 62, 1, 0.0f}};
    ASSERT_TRUE(synth->process({}, voices.out, 333, transport, points, notes).has_value());
    // Releasing the active instance is what produces the final deactivate line, as the test makes
    // no such call itself. It must therefore happen before the log is read.
    synth.reset();
    ::unsetenv("VELMORA_TEST_BUNDLE_LOG");
    std::vector<std::string> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    EXPECT_EQ(calls, (std::vector<std::string>{"instantiate Velmora Impulses", "activate 333 44100",
                                               "process 333 at 123456789012", "points 0=0.25",
                                               "note-off 60 ch0 @0", "note-on 60 ch0 v0.75 @0",
                                               "note-on 62 ch1 v1 @5", "note-off 62 ch1 @3", "deactivate"}));
}

// Reading accepts an object or a plain array in field order, and skips unknown keys such as path.
// A missing field is an error that names it. Writing gives the object form, compact and in the
// order of the fields.
TEST(Vst3Bridge, ClassInfoJson) {
    const std::string object =
        R"({"uid":"A","name":"B","vendor":"C","version":"D","category":"E","subcategories":"F","sdk_version":"G"})";
    const ClassInfo expected{"A", "B", "C", "D", "E", "F", "G"};
    EXPECT_EQ(velmora::json::from_str<ClassInfo>(object), expected);
    velmora::json::Writer w;
    w.item(expected);
    EXPECT_EQ(w.str(), object);
    EXPECT_EQ(velmora::json::from_str<ClassInfo>(R"(["A","B","C","D","E","F","G"])"), expected);
    const std::string with_path =
        R"({"path":"/x","uid":"A","name":"B","vendor":"C","version":"D","category":"E","subcategories":"F","sdk_version":"G"})";
    EXPECT_EQ(velmora::json::from_str<ClassInfo>(with_path), expected);
    auto missing = velmora::json::from_str<ClassInfo>(
        R"({"uid":"A","name":"B","vendor":"C","version":"D","category":"E","subcategories":"F"})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().display().starts_with("missing field `sdk_version`"))
        << missing.error().display();
}

}  // namespace
}  // namespace kestrel::vst3::testing
