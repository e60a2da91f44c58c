// Media pulled through the real executor from a generated file: a clip's effect chain (a plug-in
// host over the in-process gain effect, then a mixer filter) scales the file's samples.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_streams.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_plugins.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/vst3_home.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "kestrel/kestrel-timeline/graph_mutations/delivery_formats.hpp"
#include "kestrel/kestrel-timeline/realize_graph/filter_chain.hpp"
#include "kestrel/kestrel-timeline/tests/graph_rig.hpp"
#include "kestrel/kestrel-timeline/tests/timeline_fixtures.hpp"

namespace kestrel::test {
namespace {

constexpr std::size_t kFrames = 9600;
constexpr int kChannels = 4;

std::filesystem::path media_path() {
    return std::filesystem::temp_directory_path() / "velmora_trunk_pulls.mkv";
}

class TrunkPulls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(write_ramp_media(media_path(), {kChannels}, kFrames)); }
    static void TearDownTestSuite() { std::filesystem::remove(media_path()); }

    static float file_sample(std::int64_t frame, int channel) {
        static const std::vector<float> ramp = testing::test_ramp(kFrames, kChannels);
        return ramp.at(static_cast<std::size_t>(frame) * kChannels + static_cast<std::size_t>(channel));
    }
};

// `length` frames from `first` through the consumer, as F32 planes by position.
std::shared_ptr<IHostAudioBuffer> pull(testing::TestConsumer& consumer, std::int64_t first,
                                       std::uint64_t length) {
    auto request = consumer.add_requests({Timestamp{static_cast<double>(first), kTicks}}, length).front();
    EXPECT_TRUE(consumer.prepare());
    EXPECT_TRUE(consumer.reserve());
    std::vector<std::shared_ptr<IResourceReservation>> produced;
    for (int attempt = 0; attempt < 1000 && produced.empty(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto executed = consumer.execute();
        EXPECT_TRUE(executed) << executed.error().message();
        if (!executed) break;
        produced = consumer.produced(request);
    }
    EXPECT_TRUE(consumer.complete());
    consumer.retire({request});
    if (produced.size() != 1) return nullptr;
    return std::dynamic_pointer_cast<IHostAudioBuffer>(produced.front());
}

std::vector<float> plane_of(const IHostAudioBuffer& buffer, ChannelPosition position) {
    const HostAudioPlane plane = buffer.realize_for_read(code_of(position) - 1u);
    std::vector<float> samples;
    if (plane.bytes_per_sample == sizeof(std::int16_t)) {  // 16-bit as decoded: back to the file's floats
        std::vector<std::int16_t> words(plane.data.size() / sizeof(std::int16_t));
        std::memcpy(words.data(), plane.data.data(), words.size() * sizeof(std::int16_t));
        for (std::int16_t w : words) samples.push_back(static_cast<float>(w) / 32768.0f);
        return samples;
    }
    samples.resize(plane.data.size() / sizeof(float));
    std::memcpy(samples.data(), plane.data.data(), samples.size() * sizeof(float));
    return samples;
}

TEST_F(TrunkPulls, AnEffectChainAfterAFileSourceAppliesItsGains) {
    Vst3Home home;  // the test bundle's gain effect, at twice its input
    auto file = construct_from<IFileSystemSource>(IID_IFfmpegSource);
    ASSERT_TRUE(file->open_path(media_path().string()));
    const std::shared_ptr<INode> source = node_of(file->shared_self());
    auto stream = resolve_selected_stream_pin(source, MediaType::Audio, 0, "t.mkv");
    ASSERT_TRUE(stream);

    CanonicalAudio canonical;
    canonical.sample_rate = 48000;
    canonical.channel_count = 2;
    const authoring::Filter host{
        {},
        "vst3",
        {ControlWrite{*ControlAddress::from_str("vst3.uid"),
                      AuthoredValue::constant(ControlValue::of_text(kGainUid))},
         ControlWrite{*ControlAddress::from_str("vst3.params"),
                      AuthoredValue::constant(ControlValue::of_text("0=1"))},
         ControlWrite{*ControlAddress::from_str("vst3.path"),
                      AuthoredValue::constant(ControlValue::of_text(home.bundle()))}}};
    const authoring::Filter mixer{{},
                                  "audio_mixer",
                                  {ControlWrite{*ControlAddress::from_str("audio_mixer.input[0].master"),
                                                AuthoredValue::constant(ControlValue::of_float(0.25f))}}};
    auto hosted = realize_graph::build_filter_node(canonical, *stream, host, kTicks, "t.mkv filter[0] vst3");
    ASSERT_TRUE(hosted) << hosted.error().message();
    auto mixed = realize_graph::build_filter_node(canonical, hosted->output, mixer, kTicks,
                                                  "t.mkv filter[1] audio_mixer");
    ASSERT_TRUE(mixed) << mixed.error().message();
    EXPECT_TRUE(mixed->converters.empty());  // the host already delivers the canonical bus

    auto consumer = testing::TestConsumer::connect(mixed->node, mixed->output, {});
    ASSERT_TRUE(consumer) << consumer.error().message();
    auto buffer = pull(**consumer, 960, 480);
    ASSERT_TRUE(buffer);
    for (const auto& [channel, position] :
         {std::pair{0, ChannelPosition::L}, std::pair{1, ChannelPosition::R}}) {
        const std::vector<float> samples = plane_of(*buffer, position);
        ASSERT_EQ(samples.size(), 480u);
        for (std::int64_t t = 0; t < 480; ++t)
            ASSERT_NEAR(samples[static_cast<std::size_t>(t)], 2.0f * 0.25f * file_sample(960 + t, channel),
                        1e-6)
                << "channel " << channel << " frame " << t;
    }
}

}  // namespace
}  // namespace kestrel::test
