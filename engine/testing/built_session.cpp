// The built session's tone files and its session, through the test session builder.
#include "engine/testing/built_session.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::engine::test {

// Writes each tone to a file and keeps the same samples in frames_, so a test can compare what it
// hears with what was written. The samples are rounded to 16 bits first, and both file formats are
// lossless.
BuiltSession::BuiltSession() {
    const std::pair<AssetId, double> tones[] = {{1, 440.0}, {2, 660.0}};
    for (const auto& [asset, hz] : tones) {
        std::vector<float> frames(2 * kSessionFrames);
        // Frame i fills the slots 2i and 2i + 1 with one value, so left and right are equal. At
        // 440 Hz the 12 seconds hold 5,280 whole cycles.
        for (std::uint64_t i = 0; i < kSessionFrames; ++i)
            frames[2 * i] = frames[2 * i + 1] = kestrel::testing::quantize_s16(static_cast<float>(
                0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000)));
        const auto path = dir_.path() / ("tone" + std::to_string(asset) + (asset == 1 ? ".wav" : ".flac"));
        const kestrel::testing::TestAudioFormat format{
            asset == 1 ? "wav" : "flac",
            asset == 1 ? kestrel::testing::TestAudioCodec::PcmS16 : kestrel::testing::TestAudioCodec::Flac,
            48000, 2};
        // ASSERT_ macros return from the function and cannot be used in a constructor, so a failed
        // write is recorded and the loop goes on.
        EXPECT_TRUE(kestrel::testing::write_test_audio(path, format, frames));
        assets_[asset] = AssetRecord{path.string(), AssetState::Online};
        frames_[asset] = std::move(frames);
    }
}

std::shared_ptr<const playback::PlaybackSnapshot> BuiltSession::snapshot() const {
    Note held;
    held.id = NoteId{1};
    held.length = Ticks{3840};
    // Key 84 lies 15 semitones above the 440 Hz of key 69, and 440 × 2^(15/12) gives the 1046.502
    // Hz of kSynthHz.
    held.pitch = Pitch{kSynthKey, 0};
    held.velocity = Level::from_midi(100);
    // The audio clips on lanes 1 and 2 span the whole session and name the assets 1 and 2. The
    // event clip starts at frame 288,000 and lasts 576,000 − 288,000 = 288,000 frames, so it ends
    // with them.
    Session session =
        velmora::testing::SessionBuilder()
            .bus(5, "BUS")
            .lane(1, "PANNED")
            .lane(2, "QUIET")
            .output(2, 5)
            .lane(3, "KEYS", devices::Domain::Events)
            .catalog_device(3, 4, 30)
            .send(3, 5)
            .clip(1, velmora::testing::audio_clip(10, 0, kSessionFrames, 1))
            .clip(2, velmora::testing::audio_clip(20, 0, kSessionFrames, 2))
            .clip(3, velmora::testing::event_clip(30, kSynthFrom, kSessionFrames - kSynthFrom, {held}))
            .edit(1, [](Track& t) { t.pan = 0.5f; })
            .edit(2, [](Track& t) { t.volume_db = -6.0f; })
            .with([&](Session& s) {
                s.master_db = -3.0f;
                s.length = Samples{kSessionFrames};
                // Gives the session the records of the written files, under the asset numbers the
                // clips use.
                s.assets = assets_;
            })
            .build();
    auto snapshot = std::make_shared<playback::PlaybackSnapshot>(session.playback_snapshot());
    // Every call builds a separate snapshot object, but all of them carry revision 1.
    snapshot->revision = 1;
    return snapshot;
}

}  // namespace velmora::engine::test
