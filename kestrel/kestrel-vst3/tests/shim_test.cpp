/*
 * Drives the shim's C functions against test bundles on disk: open a module, create an instance by
 * class uid, activate it, process blocks, release. Failures come back as a null pointer or -1.
 * Opening and creating put their text in a buffer the caller passes, while later calls leave it on
 * the instance, to be read with vst3_instance_error. The raw handles are held in unique_ptrs, and
 * the fixture opens the module again for each of its tests, so a test may release it without
 * disturbing the next.
 */
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "kestrel/kestrel-vst3/shim/vst3_shim.h"
#include "kestrel/kestrel-vst3/tests/test_bundles.hpp"

namespace kestrel::vst3::testing {
namespace shim_test {
namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed open or create leads to no
// release call.
struct ModuleDeleter {
    void operator()(vst3_module* m) const { vst3_module_release(m); }
};
struct InstanceDeleter {
    void operator()(vst3_instance* i) const { vst3_instance_release(i); }
};
using ModulePtr = std::unique_ptr<vst3_module, ModuleDeleter>;
using InstancePtr = std::unique_ptr<vst3_instance, InstanceDeleter>;

constexpr vst3_transport kTransport{48000.0, 0, 120.0, 4, 4, 1};

class Shim : public ::testing::Test {
protected:
    void SetUp() override {
        std::array<char, 512> error{};
        // The path returned by test_bundle is a temporary that lives to the end of this statement,
        // which keeps c_str() valid during the call.
        module_.reset(vst3_module_open(test_bundle("velmora_test").c_str(), error.data(), error.size()));
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use module_
        // without checking it.
        ASSERT_NE(module_, nullptr) << error.data();
    }

    // The uid is copied into a std::string because a string_view need not end in a NUL. The check
    // is an EXPECT since ASSERT macros need a function returning void; on failure the caller
    // therefore receives a null pointer.
    InstancePtr create(std::string_view uid, int32_t channels = 2) {
        std::array<char, 512> error{};
        InstancePtr instance(vst3_instance_create(module_.get(), std::string(uid).c_str(), channels,
                                                  error.data(), error.size()));
        EXPECT_NE(instance, nullptr) << error.data();
        return instance;
    }

    // Takes a raw pointer so that the uid reaches the shim as given. An instance created against
    // expectation is still owned here and released, and the text is copied into the returned
    // string before the local buffer goes.
    std::string create_error(const char* uid, int32_t channels = 2) {
        std::array<char, 512> error{};
        InstancePtr instance(vst3_instance_create(module_.get(), uid, channels, error.data(), error.size()));
        EXPECT_EQ(instance, nullptr);
        return error.data();
    }

    // Instances are locals of the test bodies, so they normally go before this member does; the
    // activation test reverses that order on purpose.
    ModulePtr module_;
};

TEST_F(Shim, CreationFailuresNameTheirCause) {
    struct Case {
        std::string uid;
        std::string error;
    };
    // A uid is 32 characters long: 31 and 33 are malformed, while a string of the right length
    // gets as far as the class lookup. The controller's uid is well formed but does not name an
    // audio effect.
    const std::vector<Case> cases = {
        {std::string(kGainUid).substr(0, 31), "malformed class uid"},
        {std::string(kGainUid) + "0", "malformed class uid"},
        {std::string(kControllerUid), "no audio-effect class with that uid in module"},
        // Pairs that are not hexadecimal read as 0 (or as far as they go) and match no class.
        {"ZZ454C4D4741494E4546464500000001", "no audio-effect class with that uid in module"},
        {std::string(32, 'g'), "no audio-effect class with that uid in module"},
    };
    for (const Case& c : cases) EXPECT_EQ(create_error(c.uid.c_str()), c.error) << c.uid;
    std::array<char, 512> error{};
    // These two calls bypass create_error, which always passes the fixture's module and a real
    // buffer.
    EXPECT_EQ(vst3_instance_create(nullptr, std::string(kGainUid).c_str(), 2, error.data(), error.size()),
              nullptr);
    EXPECT_STREQ(error.data(), "null module or class uid");
    EXPECT_EQ(vst3_instance_create(module_.get(), nullptr, 2, nullptr, 0),
              nullptr);  // no buffer: nothing written

    // The error buffer takes capacity - 1 bytes and a NUL.
    std::array<char, 8> small{};
    // The fill removes any NUL the buffer had, so the terminator must come from the call: 7
    // letters of "malformed class uid" at indexes 0 to 6 and the NUL at index 7.
    small.fill('x');
    EXPECT_EQ(vst3_instance_create(module_.get(), "short", 2, small.data(), small.size()), nullptr);
    EXPECT_STREQ(small.data(), "malform");
}

TEST_F(Shim, ChannelsChooseTheMainBusArrangement) {
    struct Case {
        std::string_view uid;
        int32_t channels;
        int32_t in;
        int32_t out;
    };
    // Requests of 1 and 2 are taken as they are, while 0 and 7 end up as 2. A class with a fixed
    // arrangement overrides the request: kMonoUid asked for 2 still reports 1 in and 1 out.
    // Instruments report 0 inputs.
    const std::vector<Case> cases = {
        {kGainUid, 1, 1, 1},       {kGainUid, 2, 2, 2},       {kGainUid, 0, 2, 2},
        {kGainUid, 7, 2, 2},       {kMonoUid, 2, 1, 1},  // keeps its own arrangement
        {kInstrumentUid, 2, 0, 2}, {kInstrumentUid, 1, 0, 1}, {kMonoInstrumentUid, 2, 0, 1},
    };
    for (const Case& c : cases) {
        InstancePtr instance = create(c.uid, c.channels);
        ASSERT_NE(instance, nullptr);
        // The second argument picks the direction: 1 for input, 0 for output.
        EXPECT_EQ(vst3_instance_bus_channels(instance.get(), 1), c.in) << c.uid << " " << c.channels;
        EXPECT_EQ(vst3_instance_bus_channels(instance.get(), 0), c.out) << c.uid << " " << c.channels;
    }
    EXPECT_EQ(vst3_instance_bus_channels(nullptr, 1), 0);
}

TEST_F(Shim, ClassRecordsAreFixedFieldsInFactoryOrder) {
    // Valid indexes are therefore 0 to 6, and the refusals below try the neighbours on both sides,
    // -1 and 7.
    ASSERT_EQ(vst3_module_class_count(module_.get()), 7);
    std::array<char, VST3_SHIM_CLASS_RECORD_SIZE> record{};
    ASSERT_EQ(vst3_module_class_info(module_.get(), 0, record.data()), 0);
    // The fields lie at fixed offsets and are padded to a fixed width, NUL included: the uid takes
    // 33 bytes (32 + 1), the name 128 (33 to 161), the next 128 (to 289), then 64 (to 353), 64 (to
    // 417) and 128 (to 545). Changing one width moves all the offsets after it.
    EXPECT_STREQ(record.data(), std::string(kGainUid).c_str());
    EXPECT_STREQ(record.data() + 33, "Velmora Gain");
    EXPECT_STREQ(record.data() + 161, "Velmora Tests");
    EXPECT_STREQ(record.data() + 289, "1.0.0");
    EXPECT_STREQ(record.data() + 353, "Audio Module Class");
    EXPECT_STREQ(record.data() + 417, "Fx");
    EXPECT_STREQ(record.data() + 545, "VST 3.7.2");

    // The long name is cut to 127 bytes, inside its 43rd euro sign.
    ASSERT_EQ(vst3_module_class_info(module_.get(), 5, record.data()), 0);
    // A euro sign is 3 bytes in UTF-8, so 42 of them fill 126 bytes and the 127th byte starts a
    // character that is never completed. Readers of a record must expect a name that ends in
    // broken UTF-8.
    EXPECT_EQ(std::strlen(record.data() + 33), 127u);

    record.fill('x');
    for (int32_t index : {-1, 7}) EXPECT_EQ(vst3_module_class_info(module_.get(), index, record.data()), -1);
    EXPECT_EQ(vst3_module_class_info(module_.get(), 0, nullptr), -1);
    EXPECT_EQ(vst3_module_class_info(nullptr, 0, record.data()), -1);
    EXPECT_EQ(record[0], 'x');  // left untouched
    EXPECT_EQ(vst3_module_class_count(nullptr), 0);
}

TEST_F(Shim, ProcessGuardsItsPlanesAndBlock) {
    InstancePtr gain = create(kGainUid);
    ASSERT_NE(gain, nullptr);
    std::vector<float> left(64, 1.0f);
    std::vector<float> right(64, 0.5f);
    // Preset to 9 so that a later 0 proves the plane was written, not merely left alone.
    std::vector<float> out_left(64, 9.0f);
    // Entries without an initializer are null, so only the first two planes are supplied.
    const float* inputs[VST3_SHIM_MAX_PLANES] = {left.data(), right.data()};
    float* outputs[VST3_SHIM_MAX_PLANES] = {out_left.data(), nullptr};

    // Before activation: -1 and the error text left as it was.
    EXPECT_EQ(vst3_process(gain.get(), inputs, outputs, 16, &kTransport, nullptr, 0, nullptr, 0), -1);
    EXPECT_STREQ(vst3_instance_error(gain.get()), "");

    ASSERT_EQ(vst3_instance_activate(gain.get(), 64, 48000.0), 0);
    // One frame more than the 64 just activated; 64 itself is accepted further down.
    EXPECT_EQ(vst3_process(gain.get(), inputs, outputs, 65, &kTransport, nullptr, 0, nullptr, 0), -1);
    EXPECT_STREQ(vst3_instance_error(gain.get()), "block size exceeds the activated maximum");
    EXPECT_EQ(vst3_process(gain.get(), inputs, outputs, -1, &kTransport, nullptr, 0, nullptr, 0), -1);
    // A null array of output planes is refused, unlike a null entry inside the array, which is
    // accepted below.
    EXPECT_EQ(vst3_process(gain.get(), inputs, nullptr, 16, &kTransport, nullptr, 0, nullptr, 0), -1);
    EXPECT_STREQ(vst3_instance_error(gain.get()), "null transport or output planes");
    EXPECT_EQ(vst3_process(gain.get(), inputs, outputs, 16, nullptr, nullptr, 0, nullptr, 0), -1);
    EXPECT_STREQ(vst3_instance_error(gain.get()), "null transport or output planes");

    // A null output plane is a scratch plane the caller never sees; a null input plane reads
    // silence.
    const float* one_input[VST3_SHIM_MAX_PLANES] = {nullptr, right.data()};
    float* both[VST3_SHIM_MAX_PLANES] = {out_left.data(), nullptr};
    ASSERT_EQ(vst3_process(gain.get(), one_input, both, 64, &kTransport, nullptr, 0, nullptr, 0), 0);
    // The right input still carries 0.5, so zeros here also show that it does not leak into the
    // left output.
    EXPECT_EQ(out_left, std::vector<float>(64, 0.0f));

    // No input array at all: the main input reads its silent scratch planes.
    std::vector<float> out_right(64, 9.0f);
    float* outs[VST3_SHIM_MAX_PLANES] = {out_left.data(), out_right.data()};
    ASSERT_EQ(vst3_process(gain.get(), nullptr, outs, 64, &kTransport, nullptr, 0, nullptr, 0), 0);
    // Only the right plane is compared, since out_left already held zeros from the call before.
    EXPECT_EQ(out_right, std::vector<float>(64, 0.0f));
}

TEST_F(Shim, PointsAndEventsReachThePlugIn) {
    InstancePtr gain = create(kGainUid);
    ASSERT_EQ(vst3_instance_activate(gain.get(), 32, 48000.0), 0);
    std::vector<float> in(32, 1.0f);
    std::vector<float> out(32, 0.0f);
    const float* inputs[VST3_SHIM_MAX_PLANES] = {in.data(), in.data()};
    float* outputs[VST3_SHIM_MAX_PLANES] = {out.data(), out.data()};
    // Two points of one parameter share a queue; Gain applies the last one: factor 2 × 0.75.
    const vst3_param_point points[] = {{0, 0.25, 0}, {0, 0.75, 8}};
    ASSERT_EQ(vst3_process(gain.get(), inputs, outputs, 32, &kTransport, points, 2, nullptr, 0), 0);
    // The input is 1.0, so the last frame is 1.0 × 2 × 0.75 = 1.5; had the first point won, it
    // would be 0.5.
    EXPECT_FLOAT_EQ(out[31], 1.5f);

    InstancePtr synth = create(kInstrumentUid);
    ASSERT_EQ(vst3_instance_activate(synth.get(), 64, 48000.0), 0);
    std::vector<vst3_note_event> notes;
    // The second field is the sample offset, so the notes fall on frames 0 to 50, one per frame,
    // each answered by an impulse of 0.5 in the left plane.
    for (int16_t i = 0; i < 51; ++i) notes.push_back(vst3_note_event{0, i, 60, 0, 0.5f});
    // The 52nd record, also beyond what the list holds.
    notes.push_back(vst3_note_event{1, 60, 60, 0, 0.0f});
    std::vector<float> left(64, 0.0f);
    std::vector<float> right(64, 0.0f);
    float* synth_out[VST3_SHIM_MAX_PLANES] = {left.data(), right.data()};
    ASSERT_EQ(vst3_process(synth.get(), nullptr, synth_out, 64, &kTransport, nullptr, 0, notes.data(),
                           static_cast<int32_t>(notes.size())),
              0);
    int impulses = 0;
    // Exact comparison works because 0.5 has an exact float representation.
    for (float v : left) impulses += v == 0.5f ? 1 : 0;
    EXPECT_EQ(impulses, 50);  // the 51st event does not fit the list
    // The list holds 50 events, offsets 0 to 49, so frame 50 stays silent while the call still
    // returns 0.
    EXPECT_EQ(left[50], 0.0f);
    // The right plane carries the pitch instead: 60 / 128 = 0.46875.
    EXPECT_FLOAT_EQ(right[0], 60.0f / 128.0f);
}

TEST_F(Shim, FailuresStoreTextsOfTheirOwn) {
    InstancePtr failing = create(kFailingUid);
    // Activation succeeds for this class; it is the parameter and process calls that fail.
    ASSERT_EQ(vst3_instance_activate(failing.get(), 16, 48000.0), 0);
    std::vector<float> plane(16, 0.0f);
    float* outputs[VST3_SHIM_MAX_PLANES] = {plane.data(), plane.data()};
    EXPECT_EQ(vst3_instance_param_set(failing.get(), 99, 0.5), -1);
    EXPECT_STREQ(vst3_instance_error(failing.get()), "the plug-in refused parameter 99");
    EXPECT_EQ(vst3_process(failing.get(), nullptr, outputs, 16, &kTransport, nullptr, 0, nullptr, 0), -1);
    // The plug-in's own result appears only in the text, while the shim returns -1. The new text
    // replaces the one about parameter 99.
    EXPECT_STREQ(vst3_instance_error(failing.get()), "the plug-in's process call failed (result 1)");
    EXPECT_STREQ(vst3_instance_error(nullptr), "null instance");
}

TEST_F(Shim, ParametersTextsAndState) {
    InstancePtr gain = create(kGainUid);
    ASSERT_EQ(vst3_instance_param_count(gain.get()), 4);
    vst3_param_info info{};
    // This call takes a position, whereas the string and set calls take a parameter id. Here both
    // are 2. With 4 parameters, position 4 is the first one out of range.
    ASSERT_EQ(vst3_instance_param_info(gain.get(), 2, &info), 0);
    EXPECT_EQ(info.id, kBypassParam);
    EXPECT_STREQ(info.title, "Bypass");
    EXPECT_EQ(info.step_count, 1);
    EXPECT_EQ(info.is_bypass, 1);
    EXPECT_EQ(info.can_automate, 1);
    EXPECT_EQ(vst3_instance_param_info(gain.get(), 4, &info), -1);
    EXPECT_STREQ(vst3_instance_error(gain.get()), "getParameterInfo failed");
    EXPECT_EQ(vst3_instance_param_info(gain.get(), 0, nullptr), -1);

    std::array<char, 16> text{};
    text.fill('x');
    // Capacity 0 succeeds and writes nothing, capacity 1 leaves room for the NUL alone, and 16
    // holds the whole text. The value 0.5 reads "1.00", in line with a factor of 2 × 0.5.
    EXPECT_EQ(vst3_instance_param_string(gain.get(), kGainParam, 0.5, text.data(), 0), 0);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(vst3_instance_param_string(gain.get(), kGainParam, 0.5, text.data(), 1), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(vst3_instance_param_string(gain.get(), kGainParam, 0.5, text.data(), text.size()), 0);
    EXPECT_STREQ(text.data(), "1.00");
    EXPECT_EQ(vst3_instance_param_string(gain.get(), 77, 0.5, text.data(), text.size()), -1);

    // State: absent blobs change nothing; a refused component state leaves the controller alone.
    EXPECT_EQ(vst3_instance_set_state(gain.get(), nullptr, 0, nullptr, 0), 0);
    const uint8_t short_state[3] = {1, 2, 3};
    EXPECT_EQ(vst3_instance_set_state(gain.get(), short_state, 3, nullptr, 0), -1);
    EXPECT_STREQ(vst3_instance_error(gain.get()), "component setState failed");
    EXPECT_EQ(vst3_instance_param_string(gain.get(), kGainParam, 0.5, text.data(), text.size()), 0);

    InstancePtr synth = create(kMonoInstrumentUid);
    EXPECT_EQ(vst3_instance_param_count(synth.get()), 0);  // no controller
    EXPECT_EQ(vst3_instance_param_set(synth.get(), 0, 0.5), -1);
}

TEST_F(Shim, ActivationRepeatsAndTheModuleOutlivesItsRelease) {
    InstancePtr gain = create(kGainUid);
    ASSERT_EQ(vst3_instance_activate(gain.get(), 16, 48000.0), 0);
    // Activating again needs no deactivate in between. The 256-frame block below exceeds the first
    // maximum of 16, so it passes only if the second activation took effect.
    ASSERT_EQ(vst3_instance_activate(gain.get(), 256, 96000.0), 0);
    std::vector<float> plane(256, 1.0f);
    const float* inputs[VST3_SHIM_MAX_PLANES] = {plane.data(), plane.data()};
    // Inputs and outputs are the same plane, so the block is processed in place.
    float* outputs[VST3_SHIM_MAX_PLANES] = {plane.data(), plane.data()};
    EXPECT_EQ(vst3_process(gain.get(), inputs, outputs, 256, &kTransport, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(vst3_instance_deactivate(gain.get()), 0);
    // Deactivating an instance that is already inactive succeeds too; only the null instance is an
    // error.
    EXPECT_EQ(vst3_instance_deactivate(gain.get()), 0);
    EXPECT_EQ(vst3_instance_deactivate(nullptr), -1);

    // The module goes first; the instance keeps the library loaded until it goes too.
    const std::string library =
        (test_bundle("velmora_test") / "Contents" / "x86_64-linux" / "velmora_test.so").string();
    module_.reset();
    // RTLD_NOLOAD returns a handle only if the library is already loaded and never loads it. A
    // returned handle adds a reference, so it must be closed, or the last check would still find
    // the library.
    void* still = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still != nullptr) ::dlclose(still);
    ASSERT_EQ(vst3_instance_activate(gain.get(), 16, 48000.0), 0);
    EXPECT_EQ(vst3_process(gain.get(), inputs, outputs, 16, &kTransport, nullptr, 0, nullptr, 0), 0);
    gain.reset();
    // Null requires that no holder in the process is left, so a handle leaked by an earlier test
    // would also fail here.
    EXPECT_EQ(::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Needs no fixture, because the modules it opens are meant to fail.
TEST(ShimModule, OpenFailuresGoToTheBuffer) {
    struct Case {
        std::string bundle;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"velmora_test_refuse", "ModuleEntry failed"},
        {"velmora_test_no_factory", "the module exports no GetPluginFactory"},
    };
    for (const Case& c : cases) {
        std::array<char, 512> error{};
        EXPECT_EQ(vst3_module_open(test_bundle(c.bundle).c_str(), error.data(), error.size()), nullptr);
        EXPECT_STREQ(error.data(), c.error.c_str());
    }
    std::array<char, 512> error{};
    EXPECT_EQ(vst3_module_open(nullptr, error.data(), error.size()), nullptr);
    // This text comes from the dynamic loader, so only a stable part of it is matched.
    EXPECT_NE(std::string(error.data()).find("cannot open shared object file"), std::string::npos)
        << error.data();
}

}  // namespace
}  // namespace shim_test
}  // namespace kestrel::vst3::testing
