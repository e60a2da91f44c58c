// The VST3 and Audio Unit effect hosts through the real executor: a mock upstream serves a test
// signal and a test consumer pulls the host's output; the VST3 host loads the in-tree test bundle
// linked into a home folder of the test's own, the Audio Unit host in-process test units that
// record every call they receive.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/filters/audio_unit_host/audio_unit_host.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/vst3_host/vst3_host.hpp"
#include "kestrel/kestrel-implementations/nodes/plugin_formats/plugin_controls.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_plugins.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/mixer_rig.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/source_rig.hpp"
#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

namespace pc = plugin_controls;
using testing::fresh_test_subtype;
using testing::register_test_audio_unit;
using testing::test_component;
using testing::TestPluginSpec;

// The sample for a channel at an absolute frame number, so a block that is shifted, repeated or
// rendered from the wrong position no longer matches. Channel 0 at frame 33 gives 99 % 97 = 2, so
// 2 / 128 - 0.25 = -0.234375. Values are multiples of 1/128, which a float holds exactly, also
// after the small gains used here, and that is what lets the tests compare with plain equality.
float input_sample(std::uint64_t channel, std::int64_t frame) {
    return static_cast<float>((frame * static_cast<std::int64_t>(channel + 3)) % 97) / 128.0f - 0.25f +
           0.0625f * static_cast<float>(channel);
}

// A control set with a single point at time 0, which is how the rig writes a value that does not
// change over time.
ControlSet constant(ControlValue value) {
    ControlSet set;
    EXPECT_TRUE(set.set(ControlPoint{std::move(value), 0}));
    return set;
}

// A host from the class registry between a mock upstream and a test consumer, both at 48 kHz F32.
struct HostRig {
    // Everything the rig configures goes through this pointer; the tests cast it to the concrete
    // host when they need has_instance() or do_execute().
    std::shared_ptr<INode> node;
    std::optional<test::MockUpstream> upstream;
    std::unique_ptr<testing::TestConsumer> consumer;
    std::shared_ptr<IHostAudioBuffer> last_input;  // what the upstream produced last
    // The root uuid under which the host's controls are addressed; every set_text and set_flag
    // call combines it with a control uuid.
    Uuid root;
    std::uint64_t channels = 2;

    // `preload`: a VST3 bundle path set before the graph is walked to Prepared.
    HostRig(const InterfaceId& class_id, std::uint64_t channel_count, bool planar,
            const std::string& preload = "")
        : channels(channel_count) {
        node = construct_from<INode>(class_id);
        EXPECT_TRUE(node);
        // The root has to be chosen before the preload below, because load_vst3 addresses its
        // controls through it.
        root = class_id == IID_IVst3Host ? pc::kVst3Root : pc::kAudioUnitRoot;
        // Setting the path this early means the configuration is already there when
        // TestConsumer::connect prepares the graph. Tests that call load_vst3 or load_audio_unit
        // after construction change the plug-in on a graph that is already prepared.
        if (!preload.empty()) load_vst3(preload);
        PropertiesMap properties;
        properties.insert(Property::of<PropertyId::AudioSampleRate>(48000));
        properties.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
        properties.insert(Property::of<PropertyId::AudioChannels>(channels));
        upstream.emplace(std::move(properties));
        // The handler is installed before the pins are joined, so the upstream can answer as soon
        // as the graph is connected.
        serve(planar);
        auto pin = node->get_input_pins().front();
        // The link is made from both ends: the output pin learns its input pin here, and the input
        // pin its output pin on the next line.
        EXPECT_TRUE(upstream->output->connect_to_input_pin(pin));
        EXPECT_TRUE(pin->connect_to_output_pin(upstream->output));
        // The host's own output format is set to the same rate, channel count, sample format and
        // packing that the consumer asks for below. The rate is required: a host without it fails
        // the request when it executes.
        auto base = query_interface_from_shared<IBaseOutputPin>(node->get_output_pins().front());
        PropertiesMap out;
        out.insert(Property::of<PropertyId::AudioChannels>(channels));
        out.insert(Property::of<PropertyId::AudioSampleRate>(48000));
        out.insert(Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32));
        out.insert(Property::of<PropertyId::AudioChannelPacking>(planar ? AudioChannelPacking::Planar
                                                                        : AudioChannelPacking::Interleaved));
        base->set_properties(std::move(out));
        auto made = testing::TestConsumer::connect(
            node, node->get_output_pins().front(),
            {Property::of<PropertyId::AudioSampleRate>(48000),
             Property::of<PropertyId::AudioChannels>(channels),
             Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32),
             Property::of<PropertyId::AudioChannelPacking>(planar ? AudioChannelPacking::Planar
                                                                  : AudioChannelPacking::Interleaved)});
        // The message picks the error text only when the connection failed, since an expected that
        // holds a value has no error to read.
        EXPECT_TRUE(made) << (made ? "" : made.error().display());
        if (made) consumer = std::move(*made);
    }

    // The upstream produces input_sample on every channel, planar (a plane per channel) or
    // interleaved, with the request's own start time.
    void serve(bool planar) {
        // The channel count and packing are copied into the handler, while `this` is captured as a
        // pointer for last_input, so the rig has to stay at the same address for as long as the
        // upstream may be asked for data.
        const std::uint64_t count = channels;
        EXPECT_TRUE(upstream->mock->set_execute_handler(
            [this, count, planar](const std::shared_ptr<IRequestListExecutor>&,
                                  const std::shared_ptr<IHostHeapAllocatorDomain>& heap,
                                  LocalRequest& request) -> KestrelResult<void> {
                const std::uint64_t frames = request.read_request()->duration();
                // The request's start is turned into a frame number at 48 kHz. The signal
                // therefore follows the timeline rather than the number of calls, and asking for
                // the same range twice gives the same samples.
                const std::int64_t first =
                    request.local_timestamp.convert_to_timebase(Timebase{1, 48000}).whole_samples();
                HostAudioBufferDescriptor descriptor;
                descriptor.presentation_time = request.local_timestamp;
                descriptor.sample_count = frames;
                descriptor.channels = count;
                descriptor.sample_rate = 48000;
                descriptor.sample_format = AudioSampleFormat::F32;
                descriptor.channel_packing =
                    planar ? AudioChannelPacking::Planar : AudioChannelPacking::Interleaved;
                std::shared_ptr<IHostAudioBuffer> buffer;
                if (planar) {
                    // Every channel is listed as live, so each one gets a plane of its own in the
                    // sparse buffer and the loop below can write to all of them.
                    std::vector<std::uint64_t> live;
                    for (std::uint64_t c = 0; c < count; ++c) live.push_back(c);
                    auto made = allocate_sparse_planar_buffer(descriptor, live);
                    if (!made) return std::unexpected(made.error());
                    buffer = *made;
                    for (std::uint64_t c = 0; c < count; ++c) {
                        auto* out =
                            reinterpret_cast<float*>(buffer->query_plane_with_data_mut(c)->data.data());
                        for (std::uint64_t t = 0; t < frames; ++t)
                            out[t] = input_sample(c, first + static_cast<std::int64_t>(t));
                    }
                } else {
                    // Interleaved audio sits in one plane of frames * count floats. With two
                    // channels, frame 3 of channel 1 is at index 3 * 2 + 1 = 7.
                    buffer = construct_from<IHostAudioBuffer>(IID_IHostAudioBuffer);
                    buffer->initialize_host_audio_buffer(
                        descriptor, HostAudioStorage::heap_allocated(
                                        heap->allocate_memory(frames * count * sizeof(float))));
                    auto* out = reinterpret_cast<float*>(buffer->query_plane_with_data_mut(0)->data.data());
                    for (std::uint64_t t = 0; t < frames; ++t)
                        for (std::uint64_t c = 0; c < count; ++c)
                            out[t * count + c] = input_sample(c, first + static_cast<std::int64_t>(t));
                }
                // Holding the buffer here keeps it alive until the next request. Tests that
                // compare addresses can therefore take equal pointers to mean the very same
                // buffer, not a new one at a reused address.
                last_input = buffer;
                request.push_produced_resource(query_interface_from_shared<IResourceReservation>(buffer));
                return {};
            }));
    }

    IControllable& controls() { return *query_interface_from_shared<IControllable>(node); }
    // The assertion sits in a void helper, so a refused control ends only this function; the
    // calling test records the failure and carries on.
    void set_text(const Uuid& control, std::string text) {
        ASSERT_TRUE(
            controls().set_control_set(pc::address(root, control), constant(ControlValue::of_text(text))));
    }
    void set_flag(const Uuid& control, bool value) {
        ASSERT_TRUE(
            controls().set_control_set(pc::address(root, control), constant(ControlValue::of_bool(value))));
    }
    // The bundle at `path`, class `uid`, with parameter overrides `params` (by default the gain
    // effect at twice its input).
    void load_vst3(const std::string& path, const char* uid = test::kGainUid,
                   const std::string& params = "0=1") {
        // The path is written last, so by the time a bundle is named its class and parameter
        // overrides are already in place. Parameter 0 sets the gain to twice its value: 1 doubles
        // the input, 0.75 gives 1.5.
        set_text(pc::kVst3Params, params);
        set_text(pc::kVst3Uid, uid);
        set_text(pc::kVst3Path, path);
    }
    // The three codes are written one at a time, so the identity is complete only after the last
    // call. The type and manufacturer are fixed to the values the test units are registered under,
    // which leaves the subtype to tell units apart.
    void load_audio_unit(std::string_view subtype) {
        set_text(pc::kAudioUnitType, "aufx");
        set_text(pc::kAudioUnitSubtype, std::string(subtype));
        set_text(pc::kAudioUnitManufacturer, "test");
    }
    // The two hosts expose the error through separate interfaces, so the node is first asked for
    // the VST3 one and otherwise treated as an Audio Unit host. An empty optional means no failure
    // is being kept.
    std::optional<std::string> plugin_error() const {
        if (auto vst3 = query_interface_from_shared<IVst3Host>(node)) return vst3->query_plugin_error();
        return query_interface_from_shared<IAudioUnitHost>(node)->query_plugin_error();
    }

    // Gives null when the pull failed or did not yield exactly one resource. A failed pull is also
    // recorded as a test failure here, so a test that expects an error has to call the consumer
    // directly.
    std::shared_ptr<IHostAudioBuffer> pull(const Timestamp& start, std::uint64_t frames) {
        auto produced = consumer->pull(start, frames);
        EXPECT_TRUE(produced) << (produced ? "" : produced.error().display());
        if (!produced || produced->size() != 1) return nullptr;
        return test::as_audio((*produced)[0]);
    }
    // Takes the start as a frame number at 48 kHz, the same unit input_sample and expect_gains
    // use.
    std::shared_ptr<IHostAudioBuffer> pull(std::int64_t first, std::uint64_t frames) {
        return pull(test::at48(static_cast<double>(first)), frames);
    }
};

// Channel c of the output is the input times `gains[c]`, frame for frame from `first`.
void expect_gains(const IHostAudioBuffer& out, const std::vector<float>& gains, std::int64_t first,
                  std::uint64_t frames) {
    EXPECT_EQ(out.get_host_audio_buffer_descriptor().sample_count, frames);
    // Only as many channels as there are gains are compared, so a buffer may have further planes
    // without failing. The window test needs this for a mono input that comes out of a stereo
    // plug-in with two planes.
    for (std::uint64_t c = 0; c < gains.size(); ++c) {
        const std::vector<float> got = test::channel_floats(out, c);
        ASSERT_EQ(got.size(), frames) << "channel " << c;
        for (std::uint64_t t = 0; t < frames; ++t) {
            // The comparison is exact, not within a tolerance, and stops at the first differing
            // sample so that one bad block does not print thousands of failures.
            ASSERT_EQ(got[t], input_sample(c, first + static_cast<std::int64_t>(t)) * gains[c])
                << "channel " << c << " frame " << t;
        }
    }
}

// Both classes are built through the registry and inspected without a graph, so what is checked
// here is the state a host has straight after construction.
TEST(PluginEffectHost, RegistryBuildsBothHostsWithSeededControls) {
    for (const InterfaceId* id : {&IID_IVst3Host, &IID_IAudioUnitHost}) {
        auto node = construct_from<INode>(*id);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->get_node_type(), NodeType::Filter);
        EXPECT_EQ(node->get_input_pins().size(), 1u);
        EXPECT_EQ(node->get_output_pins().size(), 1u);
        EXPECT_EQ(node->get_supported_interface_ids().size(), 6u);
        EXPECT_EQ(node->get_version(), (decltype(node->get_version()){1, 0, 0}));
        auto controls = query_interface_from_shared<IControllable>(node);
        const Uuid root = *id == IID_IVst3Host ? pc::kVst3Root : pc::kAudioUnitRoot;
        const Uuid bypass = *id == IID_IVst3Host ? pc::kVst3Bypass : pc::kAudioUnitBypass;
        const Uuid instrument = *id == IID_IVst3Host ? pc::kVst3Instrument : pc::kAudioUnitInstrument;
        // A fresh effect host already holds a control set for bypass but none for instrument, even
        // though the schemas of both formats include an instrument control.
        EXPECT_TRUE(controls->query_control_set(pc::address(root, bypass)));
        EXPECT_FALSE(controls->query_control_set(pc::address(root, instrument)));
    }
}

TEST(PluginEffectHost, LoadsThePluginWhenTheGraphIsPrepared) {
    test::Vst3Home home;
    HostRig rig(IID_IVst3Host, 2, true, home.bundle("preload"));
    // The instance exists before the first pull, so preparing the graph loaded it rather than the
    // first request.
    EXPECT_TRUE(dynamic_cast<Vst3Host&>(*rig.node).has_instance());
    // Activation uses a maximum block of 8192 frames and the committed rate of 48000. The second
    // number follows the output pin's sample rate, the first is the limit long requests are split
    // by.
    EXPECT_EQ(home.take_calls("activate"), std::vector<std::string>{"activate 8192 48000"});
    // The first block is processed (an inactive instance refuses to process) at the gain the
    // parameters set before preparing.
    auto out = rig.pull(0, 64);
    ASSERT_TRUE(out);
    expect_gains(*out, {2.0f, 2.0f}, 0, 64);
    EXPECT_EQ(home.take_calls("process"), std::vector<std::string>{"process 64 at 0"});
    EXPECT_FALSE(rig.plugin_error());
}

// Calls do_execute directly on a host that has no upstream. The result has two layers: the outer
// check says that the call did not fail, the inner value is true because the request is still
// waiting for its input.
TEST(PluginEffectHost, ExecuteWithoutAnInputBufferIsPending) {
    auto node = construct_from<INode>(IID_IVst3Host);
    auto& host = dynamic_cast<Vst3Host&>(*node);
    test::RigRequest request(test::at48(0), 64);
    const NodeCoreHandles handles = host.get_node_core_handles();
    ScaffoldContext context{handles, request.local};
    auto pending = host.do_execute(context);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(*pending);
}

TEST(PluginEffectHost, ProcessesBlocksAndRestartsOnlyAfterAJump) {
    test::Vst3Home home;
    HostRig rig(IID_IVst3Host, 2, true);
    // Unlike the Audio Unit tests, no polling is needed after this: the very first block pulled is
    // already expected at the plug-in's gain.
    rig.load_vst3(home.bundle("gain"));
    // Contiguous blocks, then a jump: every block through the plug-in, frame for frame.
    for (const auto& [first, frames] : std::vector<std::pair<std::int64_t, std::uint64_t>>{
             {480, 256}, {736, 256}, {2000, 128}, {2128, 64}}) {
        // Each start is the previous start plus its length, except one: 480 + 256 = 736 continues,
        // 736 + 256 = 992 is not 2000 and so is a jump, and 2000 + 128 = 2128 continues again.
        SCOPED_TRACE(first);
        auto out = rig.pull(first, frames);
        ASSERT_TRUE(out);
        expect_gains(*out, {2.0f, 2.0f}, first, frames);
    }
    EXPECT_FALSE(rig.plugin_error());
    std::vector<std::string> calls = home.take_calls();
    // Parameter lines are dropped because this test is about the order of activation and
    // processing; what remains must match the list below completely.
    std::erase_if(calls,
                  [](const std::string& l) { return l.starts_with("points") || l.starts_with("param"); });
    // The deactivate and activate pair stands between the blocks at 736 and 2000 and nowhere else.
    // Starting at 480 instead of 0 is not a jump, as there is no earlier block to continue from.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"instantiate Velmora Gain", "activate 8192 48000",
                                        "process 256 at 480", "process 256 at 736", "deactivate",
                                        "activate 8192 48000", "process 128 at 2000", "process 64 at 2128"}));
}

TEST(PluginEffectHost, SoftBypassForwardsTheInputBufferItself) {
    test::Vst3Home home;
    const std::string path = home.bundle("bypass");
    // One reason for passing the input through per case, with the other conditions left in order,
    // so a failing case points at one cause.
    struct Case {
        std::string name;
        bool planar;
        bool bypass;
        std::string path;
    };
    // The plug-in handles planar audio, so interleaved input is forwarded as it is and counts as
    // neither a failure nor an error. In the last case the class uid is still set and only the
    // path is empty, which is enough to mean that no plug-in is configured.
    const std::vector<Case> cases = {
        {"bypass on", true, true, path},
        {"interleaved input", false, false, path},
        {"no plug-in configured", true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRig rig(IID_IVst3Host, 2, c.planar);
        rig.load_vst3(c.path);
        rig.set_flag(pc::kVst3Bypass, c.bypass);
        auto out = rig.pull(0, 128);
        ASSERT_TRUE(out);
        // Equal addresses show that the input buffer itself went downstream. Comparing samples
        // would also accept a copy.
        EXPECT_EQ(out.get(), rig.last_input.get());
        EXPECT_FALSE(rig.plugin_error());
    }
}

// The plug-in works on the first channels of the input, as many as it takes, and the remaining
// channels must come out unchanged.
TEST(PluginEffectHost, PluginWindowOverWiderInputs) {
    test::Vst3Home home;
    const std::string path = home.bundle("window");
    struct Case {
        const char* uid;
        std::uint64_t channels;
        std::vector<float> gains;
        std::uint64_t planes;  // the larger of the plug-in's outputs and the input's planes
    };
    // The override 0=0.75 gives a gain of 1.5 inside the window, and 1.0 marks channels beyond it.
    // The mono effect changes one channel of two, the stereo effect two of six. With a single
    // input channel the stereo effect still puts out two planes, of which only the first is
    // compared.
    const std::vector<Case> cases = {
        {test::kMonoGainUid, 2, {1.5f, 1.0f}, 2},
        {test::kGainUid, 6, {1.5f, 1.5f, 1.0f, 1.0f, 1.0f, 1.0f}, 6},
        {test::kGainUid, 1, {1.5f}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} over {} channels", c.uid, c.channels));
        HostRig rig(IID_IVst3Host, c.channels, true);
        rig.load_vst3(path, c.uid, "0=0.75");
        auto out = rig.pull(100, 64);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->get_planes_count(), c.planes);
        expect_gains(*out, c.gains, 100, 64);
    }
}

TEST(PluginEffectHost, RenderFailurePassesDryUntilAnotherPluginIsNamed) {
    test::Vst3Home home;
    HostRig rig(IID_IVst3Host, 2, true);
    rig.load_vst3(home.bundle("broken"), test::kFailingUid);
    const std::string failed = "process failed: the plug-in's process call failed (result 1)";
    // Two consecutive blocks are pulled because the failure has to stick: the second must be dry
    // and report the same message, not a fresh or cleared one.
    for (std::int64_t first : {0, 128}) {
        auto out = rig.pull(first, 128);
        ASSERT_TRUE(out);
        expect_gains(*out, {1.0f, 1.0f}, first, 128);
        EXPECT_EQ(rig.plugin_error(), failed);
    }
    // New parameters alone do not give the failed plug-in another chance, so the same error is
    // still reported after the next block.
    rig.set_text(pc::kVst3Params, "0=0.75");
    ASSERT_TRUE(rig.pull(256, 128));
    EXPECT_EQ(rig.plugin_error(), failed);
    // The parameters set meanwhile reach the next plug-in.
    rig.set_text(pc::kVst3Uid, test::kGainUid);
    // Class and path are both changed before the next pull, so the next block runs with the
    // complete new identity. The expected gain of 1.5 comes from the 0=0.75 written while the
    // failed plug-in was still configured.
    rig.set_text(pc::kVst3Path, home.bundle("good"));
    auto out = rig.pull(384, 128);
    ASSERT_TRUE(out);
    expect_gains(*out, {1.5f, 1.5f}, 384, 128);
    EXPECT_FALSE(rig.plugin_error());
}

// The bridge refuses blocks longer than the activated maximum (8192 frames), so longer requests
// only come out whole when they are split.
TEST(PluginEffectHost, LongRequestsRenderInSubBlocks) {
    test::Vst3Home home;
    HostRig rig(IID_IVst3Host, 2, true);
    rig.load_vst3(home.bundle("long"));
    // The lengths sit around the limit: 8192 is exactly one block, 8193 leaves a last block of one
    // frame, 9600 leaves 1408, and 20000 takes two full blocks and one of 3616.
    for (std::uint64_t frames : {8192u, 8193u, 9600u, 20000u}) {
        SCOPED_TRACE(frames);
        // Every request starts at the same frame, so all but the first jump backwards. Only the
        // process calls are compared below, which leaves any restarts out of the picture.
        auto out = rig.pull(100000, frames);
        ASSERT_TRUE(out);
        expect_gains(*out, {2.0f, 2.0f}, 100000, frames);
        EXPECT_FALSE(rig.plugin_error());
        std::vector<std::string> expected;
        // Each sub-block starts where the one before ended: for 20000 frames the positions are
        // 100000, 108192 and 116384.
        for (std::uint64_t done = 0; done < frames; done += 8192)
            expected.push_back(
                fmt::format("process {} at {}", std::min<std::uint64_t>(frames - done, 8192), 100000 + done));
        // This must return only the calls of the current request, so it relies on the lines taken
        // in earlier rounds being gone from the log.
        EXPECT_EQ(home.take_calls("process"), expected);
    }
}

TEST(PluginEffectHost, BlockPositionsStayExactPastTwoToTheTwentyFour) {
    test::Vst3Home home;
    HostRig rig(IID_IVst3Host, 2, true);
    rig.load_vst3(home.bundle("far"));
    // One frame at 48 kHz is 70,560,000 / 48,000 = 1470 ticks of this timebase, so every frame
    // position is a whole number of ticks.
    constexpr Timebase kCanonical{1, 70'560'000u};
    // Beyond 2^24 = 16,777,216 a 32-bit float can no longer hold odd integers, and this value
    // would turn into 20,000,000. An even start could hide such a rounding step.
    const std::int64_t first = 20'000'001;  // past 2^24, odd
    for (std::int64_t block = 0; block < 3; ++block) {
        const std::int64_t at = first + block * 480;
        // The tick count is about 2.9e10, far below 2^53, so the double in the timestamp holds it
        // exactly and any deviation arises further on.
        auto out = rig.pull(Timestamp{static_cast<double>(at * 1470), kCanonical}, 480);
        ASSERT_TRUE(out);
        expect_gains(*out, {2.0f, 2.0f}, at, 480);
    }
    EXPECT_FALSE(rig.plugin_error());
    // Each block at its exact position, and no restart between them.
    std::vector<std::string> calls = home.take_calls();
    // Deactivate lines are kept next to the process lines because a restart between blocks would
    // show up as one of them.
    std::erase_if(calls, [](const std::string& l) {
        return !l.starts_with("process") && !l.starts_with("deactivate");
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"process 480 at 20000001", "process 480 at 20000481",
                                               "process 480 at 20000961"}));
}

TEST(PluginEffectHost, ExecuteWithoutACommittedRateFailsTheRequest) {
    test::Vst3Home home;
    HostRig rig(IID_IVst3Host, 2, true);
    rig.load_vst3(home.bundle("norate"));
    auto base = query_interface_from_shared<IBaseOutputPin>(rig.node->get_output_pins().front());
    // The new property map holds only a channel count, so the sample rate set when the rig was
    // built is no longer there when the host executes.
    PropertiesMap out;
    out.insert(Property::of<PropertyId::AudioChannels>(2));
    base->set_properties(std::move(out));
    // The consumer is called directly because the rig's own pull would record the expected error
    // as a test failure.
    auto produced = rig.consumer->pull(test::at48(0), 64);
    ASSERT_FALSE(produced);
    // The check looks for the sentence inside the text, so whatever the executor puts around the
    // host's message does not matter.
    EXPECT_NE(produced.error().display().find("Vst3Host executed before a sample rate was committed"),
              std::string::npos)
        << produced.error().display();
}

// Pulls blocks until `done` holds (the loader thread works meanwhile); the blocks pulled.
std::vector<std::shared_ptr<IHostAudioBuffer>> pull_until(HostRig& rig, const std::function<bool()>& done) {
    std::vector<std::shared_ptr<IHostAudioBuffer>> blocks;
    // The condition is tested before each pull, so nothing is pulled if it already holds. The
    // limit of 2000 rounds, each with a sleep of at least 1 ms, makes a load that never finishes
    // end the wait instead of hanging the test.
    for (int i = 0; i < 2000 && !done(); ++i) {
        // The start comes from the number of blocks so far, which keeps them contiguous: the
        // fourth block starts at 3 * 64 = 192.
        blocks.push_back(rig.pull(static_cast<std::int64_t>(blocks.size()) * 64, 64));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return blocks;
}

// Pulls 64-frame blocks from `at` on until one is not the input passed dry (the loader thread
// works meanwhile); that block, with `at` left at its first frame, or null when none came.
std::shared_ptr<IHostAudioBuffer> pull_until_processed(HostRig& rig, std::int64_t& at) {
    // The position moves on only after a dry block, since the return below skips the increment.
    // The caller can therefore compare the returned block against the signal at `at`.
    for (int i = 0; i < 2000; ++i, at += 64) {
        auto out = rig.pull(at, 64);
        if (!out) return nullptr;
        // While no unit is loaded the host forwards the input buffer itself, so a different
        // address is the sign that the block went through the plug-in.
        if (out.get() != rig.last_input.get()) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

TEST(PluginEffectHost, AudioUnitsLoadOnTheLoaderThreadAndPassDryMeanwhile) {
    const std::string subtype = fresh_test_subtype('g');
    // The unit has to be registered before its subtype is written to the controls, because a
    // lookup that finds nothing leaves the host with an error.
    auto log = register_test_audio_unit(test_component("aufx", subtype), TestPluginSpec::gain_effect(2.0f));
    HostRig rig(IID_IAudioUnitHost, 2, true);
    rig.load_audio_unit(subtype);
    std::int64_t at = 0;
    auto processed = pull_until_processed(rig, at);
    ASSERT_TRUE(processed);
    expect_gains(*processed, {2.0f, 2.0f}, at, 64);
    // Exactly one activation, however many dry blocks went by first: the blocks passed while
    // loading do not count as a stream that the new unit would have to be restarted for.
    EXPECT_EQ(log->count("activate 8192 48000 ch2"), 1u);
    EXPECT_FALSE(rig.plugin_error());
}

// A host made again for the same unit (a rebuilt graph) takes the instance the first host let go
// of back from the pool: re-activated, not created anew, and processing as before.
TEST(PluginEffectHost, ARebuiltHostReusesThePooledAudioUnit) {
    const std::string subtype = fresh_test_subtype('p');
    auto log = register_test_audio_unit(test_component("aufx", subtype), TestPluginSpec::gain_effect(3.0f));
    for (int built = 0; built < 2; ++built) {
        SCOPED_TRACE(built);
        // The rig lives inside the loop body, so the first host is destroyed, and lets go of its
        // instance, before the second one is built.
        HostRig rig(IID_IAudioUnitHost, 2, true);
        rig.load_audio_unit(subtype);
        std::int64_t at = 0;
        auto processed = pull_until_processed(rig, at);
        ASSERT_TRUE(processed);
        expect_gains(*processed, {3.0f, 3.0f}, at, 64);
        EXPECT_FALSE(rig.plugin_error());
    }
    // One creation against two activations is the evidence for reuse; a second instance would have
    // raised the first count to 2.
    EXPECT_EQ(log->count("create"), 1u);
    EXPECT_EQ(log->count("activate 8192 48000 ch2"), 2u);
}

// Units the node cannot host leave no instance: the failure is kept, and blocks pass dry.
TEST(PluginEffectHost, AudioUnitsThatCannotBeHostedPassDryAndSaySo) {
    TestPluginSpec no_output = TestPluginSpec::gain_effect();
    no_output.outputs = 0;
    register_test_audio_unit(test_component("aufx", "nobs"), no_output);
    // The first subtype is never registered, so the lookup fails. The second is found but was
    // registered above with zero outputs, so it is refused for its shape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nope", "'aufx' 'nope' 'test': no Audio Unit is registered for that component triple"},
        {"nobs",
         "'aufx' 'nobs' 'test' has no audio output bus, so it is an event processor rather than something "
         "this "
         "chain can host"},
    };
    for (const auto& [subtype, error] : cases) {
        SCOPED_TRACE(subtype);
        HostRig rig(IID_IAudioUnitHost, 2, true);
        rig.load_audio_unit(subtype);
        // Loading happens on another thread, so blocks are pulled until the error shows up;
        // checking at once could run before the load was tried.
        pull_until(rig, [&] { return rig.plugin_error().has_value(); });
        EXPECT_EQ(rig.plugin_error(), error);
        EXPECT_FALSE(dynamic_cast<AudioUnitHost&>(*rig.node).has_instance());
        // This block is pulled after the failure is known, and shows that the host goes on
        // forwarding its input rather than failing requests.
        auto out = rig.pull(64000, 64);
        ASSERT_TRUE(out);
        EXPECT_EQ(out.get(), rig.last_input.get());
    }
}

// Control edits from another thread while blocks are processed, across Audio Unit loads handed over
// by the loader thread: every block is whole, dry or through one unit's gain, never a blend; the
// last unit named processes once loaded; the run is clean under ThreadSanitizer.
TEST(PluginEffectHost, ControlEditsAndLoadsRaceProcessing) {
    // The gains differ from each other and from 1, so each block can be assigned to the first
    // unit, the second unit or the dry path.
    const std::vector<std::pair<std::string, float>> units{{"rce1", 2.0f}, {"rce2", 3.0f}};
    for (const auto& [subtype, gain] : units)
        register_test_audio_unit(test_component("aufx", subtype), TestPluginSpec::gain_effect(gain));
    HostRig rig(IID_IAudioUnitHost, 2, true);
    rig.load_audio_unit(units[0].first);
    auto& host = dynamic_cast<AudioUnitHost&>(*rig.node);
    std::thread editor([&] {
        for (std::size_t k = 0; k < 60; ++k) {
            // The edits cycle parameter 1 through 0, 0.25, 0.5 and 0.75. The blocks are still
            // expected at a unit's full gain, so these edits must not affect the level.
            rig.set_text(pc::kAudioUnitParams, fmt::format("1={}", 0.25 * static_cast<double>(k % 4)));
            rig.set_flag(pc::kAudioUnitBypass, k % 7 == 3);
            // The unit changes at k = 19, 39 and 59, to index 1, 0 and 1 in turn, so the second
            // unit is the last one named. The two queries that follow add concurrent reads to the
            // concurrent writes.
            if (k % 20 == 19) rig.set_text(pc::kAudioUnitSubtype, units[(k / 20 + 1) % 2].first);
            (void)rig.plugin_error();
            (void)host.has_instance();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // In the last round k = 59 and 59 % 7 is 3, which leaves bypass on. Without this line the
        // final blocks would stay dry and the wait for gain 3 would run out.
        rig.set_flag(pc::kAudioUnitBypass, false);
    });
    // The gain the whole block went through, or 0 when it matches none.
    auto gain_of = [](const IHostAudioBuffer& out, std::int64_t first) {
        // A block has to match one gain in every sample of both channels. One that changed gain
        // partway, or has other than 64 frames per channel, fits none and gives 0.
        for (float gain : {1.0f, 2.0f, 3.0f}) {
            bool same = true;
            for (std::uint64_t c = 0; c < 2 && same; ++c) {
                const std::vector<float> got = test::channel_floats(out, c);
                same = got.size() == 64;
                for (std::size_t t = 0; same && t < got.size(); ++t)
                    same = got[t] == input_sample(c, first + static_cast<std::int64_t>(t)) * gain;
            }
            if (same) return gain;
        }
        return 0.0f;
    };
    std::int64_t at = 0;
    for (int i = 0; i < 300; ++i, at += 64) {
        auto out = rig.pull(at, 64);
        ASSERT_TRUE(out);
        EXPECT_NE(gain_of(*out, at), 0.0f) << "block " << i;
    }
    // Joining first makes sure that no further edit can arrive while the final state is being
    // awaited.
    editor.join();
    // The last edits: the second unit, bypass off.
    float last = 0.0f;
    // The second unit may still be loading when the edits end, so dry blocks or blocks from the
    // first unit are accepted for a while, up to the same 2000 rounds as in the other waits.
    for (int i = 0; i < 2000 && last != 3.0f; ++i, at += 64) {
        auto out = rig.pull(at, 64);
        ASSERT_TRUE(out);
        last = gain_of(*out, at);
        if (last != 3.0f) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(last, 3.0f);
    EXPECT_FALSE(rig.plugin_error());
}

}  // namespace
}  // namespace kestrel
