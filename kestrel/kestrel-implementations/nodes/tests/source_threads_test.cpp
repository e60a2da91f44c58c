// Sources render on the pipeline thread while other threads configure them: live pushes, setters
// and sample loads race renders here, for the thread sanitizer to watch (VELMORA_TSAN builds).
#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_consumer.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "kestrel/kestrel-implementations/nodes/tests/source_rig.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

using test::at48;
using test::SourceRig;
using testing::TestConsumer;

std::vector<Property> f32_stereo() {
    return {Property::of<PropertyId::AudioSampleRate>(48000), Property::of<PropertyId::AudioChannels>(2),
            Property::of<PropertyId::AudioSampleFormat>(AudioSampleFormat::F32),
            Property::of<PropertyId::AudioChannelPacking>(AudioChannelPacking::Planar)};
}

MidiNote note(double start, std::uint8_t key) { return *MidiNote::create(at48(start), at48(4800), key, 100); }

// Pulls `blocks` blocks on this thread while `others` run on their own threads until it is done.
void render_while(TestConsumer& consumer, int blocks, const std::vector<std::function<void(int)>>& others) {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (const auto& other : others) {
        threads.emplace_back([&, other] {
            for (int i = 0; !done.load(); ++i) other(i);
        });
    }
    for (int b = 0; b < blocks; ++b) {
        auto produced = consumer.pull(at48(480.0 * b), 480);
        EXPECT_TRUE(produced) << (produced ? "" : produced.error().display());
    }
    done = true;
    for (auto& thread : threads) thread.join();
}

TEST(SourceThreads, LivePushesAndSettersRaceSynthesizerRenders) {
    SourceRig rig = SourceRig::synth();
    auto synth = query_interface_from_shared<IMidiSynthSource>(rig.node);
    auto source = query_interface_from_shared<ISource>(rig.node);
    synth->set_live_note_feed();
    auto consumer = TestConsumer::connect(rig.node, rig.audio, f32_stereo());
    ASSERT_TRUE(consumer);
    std::atomic<std::uint64_t> last_ticket{0};
    render_while(**consumer, 60,
                 {[&](int i) {
                      const auto id = static_cast<std::uint64_t>(i);
                      auto event = i % 3 == 2 ? LiveNoteEvent{LiveNoteEvent::NoteOff{id - 2}}
                                              : LiveNoteEvent{LiveNoteEvent::NoteOn{id, 60, 0, 0, 30000}};
                      if (auto ticket = synth->push_live_note(event)) last_ticket = *ticket;
                      (void)synth->live_note_consumed(last_ticket.load());
                  },
                  [&](int i) {
                      synth->set_config(MidiSynthConfig{0.1f * static_cast<float>(i % 10), 0.5f, 0.2f,
                                                        static_cast<std::uint8_t>(1 + i % 32),
                                                        static_cast<std::uint8_t>(i % 4)});
                      (void)source->set_start_offset(at48(i % 100));
                      if (i % 50 == 49) synth->set_live_note_feed();
                  }});
}

TEST(SourceThreads, SequenceChangesRaceSynthesizerRenders) {
    SourceRig rig = SourceRig::synth();
    auto synth = query_interface_from_shared<IMidiSynthSource>(rig.node);
    auto consumer = TestConsumer::connect(rig.node, rig.audio, f32_stereo());
    ASSERT_TRUE(consumer);
    render_while(**consumer, 40, {[&](int i) {
        synth->set_note_sequence(
            {note(0, 60), note(480.0 * (i % 20), static_cast<std::uint8_t>(50 + i % 30))});
    }});
}

TEST(SourceThreads, SampleLoadsAndSettersRaceSamplerRenders) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("velmora-threads-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    std::vector<float> pcm;
    for (int i = 0; i < 4800; ++i) pcm.push_back(testing::quantize_s16(static_cast<float>(i % 200) / 400.0f));
    ASSERT_TRUE(
        testing::write_test_audio(dir / "a.wav", {"wav", testing::TestAudioCodec::PcmS16, 44100, 1}, pcm));
    ASSERT_TRUE(
        testing::write_test_audio(dir / "b.mkv", {"matroska", testing::TestAudioCodec::Flac, 48000, 2}, pcm));

    SourceRig rig = SourceRig::sampler();
    auto sampler = query_interface_from_shared<ISamplerSource>(rig.node);
    sampler->set_note_sequence({note(0, 60), note(2400, 67)});
    auto consumer = TestConsumer::connect(rig.node, rig.audio, f32_stereo());
    ASSERT_TRUE(consumer);
    render_while(
        **consumer, 40,
        {[&](int i) {
             SamplerLoadRequest request;
             request.path = (dir / (i % 2 == 0 ? "a.wav" : "b.mkv")).string();
             request.loop_point = 0.5;
             request.voices = 4;
             EXPECT_TRUE(sampler->load_source(request));
         },
         [&](int i) {
             sampler->set_note_sequence({note(480.0 * (i % 10), static_cast<std::uint8_t>(48 + i % 24))});
             (void)query_interface_from_shared<ISource>(rig.node)->set_start_offset(at48(i % 7));
         }});
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrel
