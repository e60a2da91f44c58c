/*
 * Pins down what playback code and its callers agree on: the words for phases and commands,
 * default states and snapshots, debug texts, and the limits on device settings. Published states
 * pass through the fake backend's one queue, while its latest state can be read without taking
 * anything from that queue. A revision hold decides which snapshots and mixes are new enough to
 * count. The last tests cover an output ring that keeps the newest samples and hands them out
 * oldest first, also while another thread writes.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/playback/asset_record.hpp"
#include "model/playback/playback.hpp"
#include "model/playback/snapshot.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"

namespace velmora {
namespace {

using playback::EnginePhase;
using playback::PlaybackCommand;

TEST(PlaybackContractTest, PhaseWords) {
    const std::pair<EnginePhase, const char*> table[] = {
        {EnginePhase::Offline, "OFFLINE"}, {EnginePhase::Building, "BUILDING"},
        {EnginePhase::Ready, "READY"},     {EnginePhase::Playing, "PLAYING"},
        {EnginePhase::Paused, "PAUSED"},   {EnginePhase::Stopped, "STOPPED"},
        {EnginePhase::Failed, "FAILED"},
    };
    for (const auto& [phase, word] : table) EXPECT_EQ(playback::phase_word(phase), word);
}

TEST(PlaybackContractTest, CommandsInDeclarationOrder) {
    const std::vector<PlaybackCommand> commands = {
        {PlaybackCommand::TogglePlay{}}, {PlaybackCommand::Play{}},       {PlaybackCommand::Pause{}},
        {PlaybackCommand::Stop{}},       {PlaybackCommand::Locate{7}},    {PlaybackCommand::Snapshot{}},
        {PlaybackCommand::Mix{}},        {PlaybackCommand::Monitoring{}}, {PlaybackCommand::Live{}},
        {PlaybackCommand::Shutdown{}},
    };
    const char* names[] = {"TogglePlay", "Play", "Pause",      "Stop", "Locate",
                           "Snapshot",   "Mix",  "Monitoring", "Live", "Shutdown"};
    // The variant index must match the position in this list, so adding, removing or moving an
    // alternative means changing both lists above.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].value.index(), i);
        EXPECT_EQ(commands[i].name(), names[i]);
    }
}

TEST(PlaybackContractTest, LatestBeforeAnyStateIsTheDefault) {
    playback::testing::FakePlaybackBackend backend;
    const auto state = backend.latest();
    EXPECT_EQ(state.phase, EnginePhase::Offline);
    EXPECT_EQ(state.position, 0u);
    EXPECT_EQ(state.revision, 0u);
    EXPECT_EQ(state.error, std::nullopt);
    // The diagnostics pointer is set even before any state was published, so readers can use the
    // list without a null check.
    ASSERT_NE(state.diagnostics, nullptr);
    EXPECT_TRUE(state.diagnostics->empty());
}

TEST(PlaybackContractTest, SubscribersShareOneQueue) {
    playback::testing::FakePlaybackBackend backend;
    auto first = backend.subscribe();
    auto second = backend.subscribe();
    playback::PlaybackState s;
    s.position = 5;
    backend.publish(s);
    EXPECT_EQ(backend.latest().position, 5u);
    // The first receiver takes the only queued state, which leaves nothing for the second. The
    // latest state was readable before that and does not depend on who receives.
    EXPECT_TRUE(first.try_recv().has_value());
    EXPECT_FALSE(second.try_recv().has_value()) << "each state is taken by one receiver";
}

TEST(PlaybackContractTest, SendAfterShutdownFailsWithAText) {
    playback::testing::FakePlaybackBackend backend;
    // The shutdown command itself is accepted; only what follows it fails.
    ASSERT_TRUE(backend.send({PlaybackCommand::Shutdown{}}).has_value());
    const auto sent = backend.send({PlaybackCommand::Play{}});
    ASSERT_FALSE(sent.has_value());
    EXPECT_FALSE(sent.error().empty());
}

TEST(PlaybackContractTest, TheEngineKeepsOnlyNewerSnapshotsAndMixes) {
    playback::RevisionHold hold;
    EXPECT_TRUE(hold.offer_mix(3));
    EXPECT_FALSE(hold.offer_mix(3)) << "an equal mix has no effect";
    EXPECT_FALSE(hold.offer_mix(2)) << "an older mix has no effect";
    // Mix 4 is now waiting, so snapshot 5 is newer and clears it.
    EXPECT_TRUE(hold.offer_mix(4));
    EXPECT_TRUE(hold.offer_snapshot(5));
    EXPECT_EQ(hold.mix(), std::nullopt) << "a snapshot discards a waiting mix it covers";
    EXPECT_FALSE(hold.offer_snapshot(5));
    EXPECT_FALSE(hold.offer_snapshot(1));
    // Snapshot 6 has the same revision as this mix, which shows that covering includes equality
    // and not just older mixes.
    EXPECT_TRUE(hold.offer_mix(6));
    EXPECT_TRUE(hold.offer_snapshot(6));
    EXPECT_EQ(hold.mix(), std::nullopt);
    EXPECT_TRUE(hold.offer_mix(8));
    // Snapshot 7 is accepted because it is newer than snapshot 6, though mix 8 is ahead of it.
    // Snapshots are compared with snapshots, and a waiting mix only decides whether it is itself
    // discarded.
    EXPECT_TRUE(hold.offer_snapshot(7));
    EXPECT_EQ(hold.mix(), 8u) << "a newer mix survives an older snapshot";
}

TEST(PlaybackContractTest, AssetStateDebugText) {
    EXPECT_EQ(debug(AssetState::Online), "Online");
    EXPECT_EQ(debug(AssetState::Offline), "Offline");
    EXPECT_EQ(debug(AssetState::NeedsRelink), "NeedsRelink");
}

TEST(PlaybackSnapshotTest, NewSnapshotDefaults) {
    playback::PlaybackSnapshot s;
    EXPECT_EQ(s.sample_rate, 48000u);
    EXPECT_EQ(s.length, 8640000u);
    EXPECT_EQ(s.master_volume, 0.0f);
}

TEST(PlaybackSnapshotTest, SourceDebugText) {
    using S = playback::PlaybackSource;
    EXPECT_EQ((S{S::Live{}}).debug(), "Live");
    EXPECT_EQ((S{S::Generated{devices::Domain::Picture, 2}}).debug(),
              "Generated { domain: Picture, kind: 2 }");
    // The channel selection and the trailing flag don't appear in the text, so two media sources
    // differing only there could read the same.
    EXPECT_EQ(
        (S{S::Media{4, SourceSegment{10, 20, std::nullopt}, 1, ChannelSelection::all(), false}}).debug(),
        "Media { asset: 4, segment: SourceSegment { offset: 10, duration: 20, unconverted_rate: None }, "
        "stream: 1 }");
    EXPECT_EQ((S{S::Events{}}).debug(), "Events { notes: [], controls: [], program: None }");
}

TEST(PlaybackSnapshotTest, BuiltInDeviceSettings) {
    const auto sampler =
        playback::SamplerSettings::from_values({0.25, 2.0, -1.0, 0.5, 0.5, 1.0, 3.0, 1.0}, 9);
    // The first four inputs are held within 0 to 1: 2.0 becomes 1 and -1.0 becomes 0. The next
    // three are scaled by 127, so 0.5 gives 63.5 and 3.0 gives 381 before rounding and limiting.
    EXPECT_EQ(sampler.values, (std::array<float, 4>{0.25f, 1.0f, 0.0f, 0.5f}));
    EXPECT_EQ(sampler.midi,
              (std::array<std::uint8_t, 3>{64, 127, 255}));  // 63.5 rounds away; 381 held at 255
    EXPECT_EQ(sampler.voices, 32u);
    EXPECT_EQ(sampler.sample, AssetId{9});

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every argument but the last is out of range: waveform 7 is held at 3, zero voices become 1,
    // NaN becomes 0 and 2.0 becomes 1. NaN needs its own care, since comparisons with it are false
    // and a plain clamp would let it through.
    const auto synth = playback::SynthSettings::make(7, 0, {nan, 2.0, 0.3});
    EXPECT_EQ(synth.waveform, 3u);
    EXPECT_EQ(synth.voices, 1u);
    EXPECT_EQ(synth.envelope, (std::array<float, 3>{0.0f, 1.0f, 0.3f}));
    EXPECT_EQ(playback::SynthSettings::make(1, 200, {0, 0, 0}).voices, 32u);
}

}  // namespace
}  // namespace velmora

#include <thread>

#include "model/playback/output_ring.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

TEST(OutputRingTest, DrainsOldestFirstAndSkipsWhatItNoLongerKeeps) {
    // The ring keeps four samples, and the output below has room for eight, so both limits can be
    // reached.
    playback::OutputRing ring(4);
    EXPECT_EQ(ring.sample_rate(), std::nullopt);
    std::vector<float> out(8, -1.0f);
    EXPECT_EQ(ring.drain(out), 0u);

    ring.write(std::vector<float>{1, 2, 3});
    EXPECT_EQ(ring.drain(std::span(out).first(2)), 2u) << "never more than the buffer holds";
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(ring.drain(out), 1u) << "each call consumes what it returns";
    EXPECT_EQ(out[0], 3.0f);

    // Six samples go into four places, so 4 and 5 are lost and 6 to 9 remain.
    ring.write(std::vector<float>{4, 5, 6, 7, 8, 9});
    EXPECT_EQ(ring.drain(out), 4u) << "never more than the monitor keeps";
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{6, 7, 8, 9}));
    EXPECT_EQ(ring.drain(out), 0u);

    ring.set_sample_rate(48000.0f);
    EXPECT_EQ(ring.sample_rate(), 48000.0f);
}

// The writer sends 1, 2, 3 and so on up to 320000, all exact in a float. The reader may miss
// samples when it falls behind, so it checks for rising values and not for consecutive ones.
TEST(OutputRingTest, AReaderRacingTheWriterSeesAscendingSamplesOnly) {
    playback::OutputRing ring(64);
    constexpr int kBlocks = 20000;
    std::thread writer([&] {
        std::vector<float> block(16);
        float next = 1.0f;
        for (int b = 0; b < kBlocks; ++b) {
            for (auto& s : block) s = next++;
            ring.write(block);
        }
    });
    std::vector<float> out(48);
    float last = 0.0f;
    std::size_t seen = 0;
    bool ordered = true;
    // This ends because the final block stays in the ring after the writer stops, so the reader
    // reaches 320000 however much it skipped.
    while (last < static_cast<float>(kBlocks * 16)) {
        const auto n = ring.drain(out);
        for (std::size_t i = 0; i < n; ++i) {
            // The result is gathered instead of asserted here: a fatal assertion would return
            // while the thread is still joinable, and destroying such a thread ends the program.
            ordered = ordered && out[i] > last;
            last = out[i];
        }
        seen += n;
    }
    writer.join();
    EXPECT_TRUE(ordered) << "a torn or repeated sample was drained";
    EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace velmora
