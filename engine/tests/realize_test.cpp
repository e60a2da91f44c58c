// Translated snapshots realized and played offline through the engine, over media files written
// at test time: the rendered sound against the files' samples times the written gains and cells,
// a mix written in place against a fresh realization of the mixed snapshot, waveform tiles, and a
// delivery of a session with a synthesizer against the files and the synthesizer's reference.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "engine/mix/mix.hpp"
#include "engine/offline_render.hpp"
#include "engine/testing/built_session.hpp"
#include "engine/tests/held_lock.hpp"
#include "engine/tests/snapshot_builders.hpp"
#include "engine/translate/translate.hpp"
#include "engine/waveform/waveform_tiles.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/synth_reference.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/test_media_writer.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "kestrel/kestrel-playback/player.hpp"
#include "kestrel/kestrel-timeline/timeline.hpp"
#include "model/scores/midi_file.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::engine {
namespace {

using namespace test;
namespace media = kestrel::testing;

// 0.2 s at 48 kHz: the length of every file the fixture writes. The reference buffers are sized by
// it too, so a clip in a snapshot must end at or before this frame.
constexpr std::size_t kFrames = 9600;

// Every rendered block, as interleaved floats.
class CollectingTap final : public kestrel::OutputTap {
public:
    void on_session_open(const kestrel::TapSession&) override {}
    void on_frame_presented(const kestrel::PresentedFrame&) override {}
    void on_audio_delivered(const kestrel::DeliveredAudio&) override {}
    // The block arrives as bytes, so the floats are copied out with memcpy rather than read
    // through a cast pointer. Each block is appended, which makes the samples one continuous run
    // from the start of the pass.
    void on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t) override {
        const std::size_t at = samples.size();
        samples.resize(at + block.size() / sizeof(float));
        std::memcpy(samples.data() + at, block.data(), (block.size() / sizeof(float)) * sizeof(float));
    }
    std::vector<float> samples;
};

// Frames of `width` channels whose values are exact in 16 bits: a different slow wave on each.
std::vector<float> frames(int seed, std::size_t width) {
    std::vector<float> out(width * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        for (std::size_t c = 0; c < width; ++c) {
            const double amplitude = c == 0 ? 0.6 : c == 1 ? 0.4 : 0.3;
            // Seed and channel both enter the frequency, so a mixed-up file or channel changes the
            // sound: seed 1 gives 250 Hz and 350 Hz on the first two channels, seed 2 gives 280 Hz
            // and 370 Hz.
            const double hz = c == 0   ? 220 + 30 * seed
                              : c == 1 ? 330 + 20 * seed
                                       : 400 + 50 * static_cast<double>(c) + 10 * seed;
            // Rounding to 16-bit steps here lets the PCM and FLAC files hold these very values, so
            // the same vector serves both as what is written and as what playback is compared
            // with.
            out[width * i + c] =
                media::quantize_s16(static_cast<float>(amplitude * std::sin(2 * M_PI * hz * t)));
        }
    }
    return out;
}

// One frame of the channels a clip takes, on the two sides: one channel at the centre, placed by
// the pan; two or more as L, R, C, LFE, LS, RS, the first two balanced by the pan, the centre placed
// by it, LFE left out and the surrounds at half on their side, as the stereo delivery folds them.
std::pair<float, float> sides(const float* frame, const std::vector<std::uint16_t>& taken, float pan) {
    const auto [centre_left, centre_right] = placement_cells(pan);
    // The entries of taken index into the frame, and their order decides the side: {1, 0} puts the
    // file's second channel on the left. The list must hold at least one entry.
    if (taken.size() == 1) return {centre_left * frame[taken[0]], centre_right * frame[taken[0]]};
    // Two or more channels use the balance cells for the first pair, while the placement cells
    // computed above still serve the centre channel.
    const auto [left_cell, right_cell] = balance_cells(pan);
    float left = left_cell * frame[taken[0]];
    float right = right_cell * frame[taken[1]];
    if (taken.size() > 2) {
        left += centre_left * frame[taken[2]];
        right += centre_right * frame[taken[2]];
    }
    // The two surrounds are tested separately, so a selection of five channels adds the left one
    // alone. Index 3, the LFE, is never read.
    if (taken.size() > 4) left += 0.5f * frame[taken[4]];
    if (taken.size() > 5) right += 0.5f * frame[taken[5]];
    return {left, right};
}

// Writes the test files anew for each test and keeps their samples in memory, so that a test can
// build a snapshot over the files and compute the expected mix without reading them back.
class Offline : public ::testing::Test {
protected:
    Offline() {
        // The process id keeps test processes running side by side out of each other's files,
        // which matters because the destructor removes the whole directory.
        dir_ = std::filesystem::temp_directory_path() / ("velmora-offline-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // Asset ids 1 to 3 are stereo in three encodings; the other two have one and six channels.
        // The id also serves as the seed of the file's waves.
        const std::pair<AssetId, media::TestAudioFormat> files[] = {
            {1, {"wav", media::TestAudioCodec::PcmS16, 48000, 2}},
            {2, {"wav", media::TestAudioCodec::PcmF32, 48000, 2}},
            {3, {"flac", media::TestAudioCodec::Flac, 48000, 2}},
            {kMono, {"wav", media::TestAudioCodec::PcmS16, 48000, 1}},
            {kSix, {"flac", media::TestAudioCodec::Flac, 48000, 6}},
        };
        for (const auto& [asset, format] : files) {
            widths_[asset] = format.channels;
            samples_[asset] = frames(static_cast<int>(asset), format.channels);
            const auto path = dir_ / ("take" + std::to_string(asset) + "." + format.container);
            // A non-fatal check, because googletest's ASSERT macros return from the function and
            // can't be used in a constructor.
            EXPECT_TRUE(media::write_test_audio(path, format, samples_[asset]));
            assets_[asset] = AssetRecord{path.string(), AssetState::Online};
        }
    }
    ~Offline() override { std::filesystem::remove_all(dir_); }

    static constexpr AssetId kMono = 4;
    static constexpr AssetId kSix = 5;
    // The files of the three tracks: stereo files only, and each width a file starts from.
    static constexpr std::pair<const char*, std::array<AssetId, 3>> kFileSets[] = {
        {"three stereo files", {1, 2, 3}},
        {"a mono, a six-channel and a stereo file", {kMono, kSix, 3}},
    };

    // Three overlapping tracks that all end at kFrames, starting at 0, 2400 and 4800. Their gains
    // and pans differ, so values written to the wrong track change the sum. The assets cover all
    // five files, whichever three are used.
    playback::PlaybackSnapshot three_tracks(std::array<AssetId, 3> files = {1, 2, 3}) const {
        playback::PlaybackTrack a = track(1, {media_clip(10, files[0], 0, kFrames)});
        a.volume_db = -6.0f;
        // The fold's volume is the one reference() reads; the track's own volume_db doesn't enter
        // the expected sound.
        a.fold.volume_db = -6.0f;
        playback::PlaybackTrack b = track(2, {media_clip(20, files[1], 2400, kFrames - 2400)});
        b.pan = -0.5f;
        playback::PlaybackTrack c = track(3, {media_clip(30, files[2], 4800, kFrames - 4800)});
        c.pan = 0.75f;
        c.fold.volume_db = -3.0f;
        auto s = snapshot_of({a, b, c});
        s.assets = assets_;
        s.master_volume = -1.0f;
        s.length = kFrames;
        return s;
    }

    // What the snapshot sounds like: each clip's file frames, as `sides` lays them out, times its
    // track gain.
    std::vector<float> reference(const playback::PlaybackSnapshot& s) const {
        // The sum is built from clip position, source segment, channels, pan and gains alone;
        // anything else a snapshot holds has no effect on it. Every clip must have a media source,
        // as std::get throws on another kind.
        std::vector<float> out(2 * kFrames, 0.0f);
        for (const auto& t : s.tracks) {
            // Decibels add up before the conversion: a master at -1 dB and a fold at -6 dB give -7
            // dB, a factor of about 0.447.
            const float gain = std::pow(10.0f, (s.master_volume + t.fold.volume_db) / 20.0f);
            for (const auto& c : t.clips) {
                const auto& m = std::get<playback::PlaybackSource::Media>(c.source.value);
                const auto& file = samples_.at(m.asset);
                const std::size_t width = widths_.at(m.asset);
                std::vector<std::uint16_t> taken = m.channels.indices;
                if (m.channels.kind == ChannelSelection::All) {
                    // A selection of all channels carries no list to rely on, so it is spelled out
                    // as 0, 1, 2 and so on up to the file's width.
                    taken.resize(width);
                    std::iota(taken.begin(), taken.end(), std::uint16_t{0});
                }
                for (std::uint64_t i = 0; i < c.length; ++i) {
                    // The file is read from the segment's offset while the output is written from
                    // the clip's start, so the two positions move independently.
                    const auto [left, right] = sides(&file[width * (m.segment.offset + i)], taken, t.pan);
                    out[2 * (c.start + i)] += gain * left;
                    out[2 * (c.start + i) + 1] += gain * right;
                }
            }
        }
        return out;
    }

    // The tolerance of 1e-5 is below one 16-bit step, about 3.1e-5, so an error of a single step
    // is caught. At most five differing samples are reported. Output may run on past the expected
    // end, but only as exact zeros. A failed size check leaves this helper, not the calling test.
    static void expect_close(const std::vector<float>& got, const std::vector<float>& want) {
        ASSERT_GE(got.size(), want.size());
        std::size_t bad = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (std::fabs(got[i] - want[i]) > 1e-5f && bad++ < 5)
                ADD_FAILURE() << "sample " << i << ": " << got[i] << " vs " << want[i];
        for (std::size_t i = want.size(); i < got.size(); ++i)
            EXPECT_EQ(got[i], 0.0f) << "after the end, sample " << i;
    }

    std::filesystem::path dir_;
    std::map<AssetId, std::size_t> widths_;
    // The interleaved samples as written, by asset id; widths_ gives the stride needed to index
    // them.
    std::map<AssetId, std::vector<float>> samples_;
    std::map<AssetId, AssetRecord> assets_;
};

TEST_F(Offline, APassSoundsLikeTheFilesTimesTheWrittenGainsAndCells) {
    for (const auto& [what, files] : kFileSets) {
        SCOPED_TRACE(what);
        const auto s = three_tracks(files);
        auto tap = std::make_shared<CollectingTap>();
        // Realizes the snapshot and plays it to its end into the tap, so the samples are complete
        // once the call returns.
        auto warnings = offline_pass(s, tap);
        ASSERT_TRUE(warnings) << warnings.error();
        EXPECT_TRUE((*warnings)->empty());
        expect_close(tap->samples, reference(s));
    }
}

// Clips of one file in step on two tracks read it through one shared source: each still lays the
// file's channels out as its own source would.
TEST_F(Offline, ClipsOfOneFileInStepOnTwoTracksEachSoundLikeTheFile) {
    for (const AssetId file : {AssetId{1}, kMono, kSix}) {
        SCOPED_TRACE(widths_.at(file));
        playback::PlaybackTrack whole = track(1, {media_clip(10, file, 0, kFrames)});
        whole.pan = 0.5f;
        playback::PlaybackClip stretch = media_clip(20, file, 2400, 4800);
        // The offset equals the clip's start, so timeline frame 2400 plays file frame 2400, just
        // as on the first track. That is what puts the two clips in step.
        std::get<playback::PlaybackSource::Media>(stretch.source.value).segment.offset = 2400;
        playback::PlaybackTrack in_step = track(2, {stretch});
        // One track is panned and the other turned down, so a pan or gain that leaked from one to
        // the other through the shared source would show in the sum.
        in_step.fold.volume_db = -6.0f;
        auto s = snapshot_of({whole, in_step});
        s.assets = assets_;
        s.length = kFrames;
        auto tap = std::make_shared<CollectingTap>();
        ASSERT_TRUE(offline_pass(s, tap));
        expect_close(tap->samples, reference(s));
    }
}

TEST_F(Offline, ChosenChannelsSoundWhereTheyArePlaced) {
    // A single chosen channel of a stereo file is treated as mono: the pan places it on both sides
    // instead of leaving it on the right.
    playback::PlaybackTrack mono = track(1, {taking(media_clip(10, 1, 0, kFrames), {1})});
    mono.pan = 0.5f;
    // Naming the channels as 1, 0 swaps the sides, and the pan then balances the swapped pair.
    playback::PlaybackTrack swapped = track(2, {taking(media_clip(20, 2, 2400, kFrames - 2400), {1, 0})});
    swapped.pan = -0.25f;
    playback::PlaybackTrack centred = track(3, {taking(media_clip(30, 3, 4800, kFrames - 4800), {0})});
    auto s = snapshot_of({mono, swapped, centred});
    s.assets = assets_;
    s.length = kFrames;
    auto tap = std::make_shared<CollectingTap>();
    auto warnings = offline_pass(s, tap);
    ASSERT_TRUE(warnings) << warnings.error();
    EXPECT_TRUE((*warnings)->empty());
    expect_close(tap->samples, reference(s));
}

TEST_F(Offline, RefusalsAndWarnings) {
    // A snapshot without tracks is an error, not a silent pass.
    auto refused = offline_pass(snapshot_of({}), std::make_shared<CollectingTap>());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the playback snapshot has no supported audio arrangement clips");

    auto s = three_tracks();
    // One default send is enough for the warning. The snapshot is still realized, so a send is
    // reported and not refused.
    s.tracks[0].sends.resize(1);
    auto realized = realize_with_display(s, false);
    ASSERT_TRUE(realized) << realized.error().display();
    EXPECT_EQ(*realized->warnings,
              (std::vector<std::string>{"track 1: sends are stored and shown but are not in the "
                                        "sound — route the track's output instead"}));
    // The timeline's id follows from the session's id, and the three tracks share a single graph.
    EXPECT_EQ(realized->timeline->read_inner()->id(), timeline_uuid(kSession));
    EXPECT_EQ(realized->timeline->read_inner()->graphs().size(), 1u);
}

TEST_F(Offline, AMixWrittenInPlaceSoundsLikeTheMixedSnapshot) {
    for (const auto& [what, files] : kFileSets) {
        SCOPED_TRACE(what);
        const auto s = three_tracks(files);
        auto realized = realize_with_display(s, false);
        ASSERT_TRUE(realized) << realized.error().display();
        playback::MixSnapshot mix;
        mix.session = kSession;
        mix.master_volume = -2.0f;
        for (const auto& t : s.tracks) {
            playback::MixTrack values;
            values.id = t.id;
            // Ids 1 to 3 give -1, -2 and -3 dB here and pans of 0.25, 0 and -0.25 below, all
            // different from the snapshot's own pans, so a value that wasn't written is heard.
            values.volume_db = -static_cast<float>(t.id);
            values.fold.volume_db = values.volume_db;
            values.pan = 0.5f - 0.25f * static_cast<float>(t.id);
            mix.tracks.push_back(values);
        }
        // The mix goes into the timeline that the player below plays, so it must be applied before
        // playback starts. The null pointer says that no earlier mix was written.
        ASSERT_EQ(apply_mix(*realized->timeline, s, mix, nullptr), MixOutcome(MixApplied{}));
        auto in_place = std::make_shared<CollectingTap>();
        ASSERT_TRUE(realized->player->play_with_output_tap(in_place));

        const auto mixed = snapshot_with_mix(s, mix);
        auto fresh = std::make_shared<CollectingTap>();
        ASSERT_TRUE(offline_pass(mixed, fresh));
        // Two comparisons with different reach: the fresh pass shows that writing in place equals
        // realizing anew, and the reference shows that the two aren't wrong in the same way.
        expect_close(in_place->samples, fresh->samples);
        expect_close(in_place->samples, reference(mixed));
    }
}

TEST_F(Offline, MixesWrittenInTurnSoundLikeTheLastOne) {
    const auto s = three_tracks();
    auto realized = realize_with_display(s, false);
    ASSERT_TRUE(realized) << realized.error().display();
    // Only track 2 varies; the master and the other tracks repeat the snapshot's values, so
    // whatever changes between two mixes comes from the two arguments.
    const auto mix_of = [&](float volume_db, float pan) {
        playback::MixSnapshot mix;
        mix.session = kSession;
        mix.master_volume = s.master_volume;
        for (const auto& t : s.tracks) {
            playback::MixTrack values;
            values.id = t.id;
            values.volume_db = t.id == 2 ? volume_db : t.volume_db;
            values.fold.volume_db = t.id == 2 ? volume_db : t.fold.volume_db;
            values.pan = t.id == 2 ? pan : t.pan;
            mix.tracks.push_back(values);
        }
        return mix;
    };
    // The second mix moves the fader only; the third puts the first pan back.
    const playback::MixSnapshot mixes[] = {mix_of(-4.0f, 0.75f), mix_of(-9.0f, 0.75f), mix_of(-9.0f, -0.5f)};
    const playback::MixSnapshot* previous = nullptr;
    for (const auto& mix : mixes) {
        // The snapshot stays the one the timeline was realized from, while previous names the mix
        // written last. The pointer stays valid because the array outlives the loop.
        ASSERT_EQ(apply_mix(*realized->timeline, s, mix, previous), MixOutcome(MixApplied{}));
        previous = &mix;
    }
    auto in_place = std::make_shared<CollectingTap>();
    ASSERT_TRUE(realized->player->play_with_output_tap(in_place));
    // Track 2 ends at -1 - 9 = -10 dB, a factor of about 0.316, with its first pan.
    expect_close(in_place->samples, reference(snapshot_with_mix(s, mixes[2])));
}

TEST_F(Offline, MixRefusals) {
    const auto s = three_tracks();
    auto realized = realize_with_display(s, false);
    ASSERT_TRUE(realized) << realized.error().display();
    playback::MixSnapshot mix;
    mix.session = kSession;
    {
        // Even a reader elsewhere makes the mix answer busy instead of waiting. The braces release
        // the lock at the end of the block.
        test::HeldElsewhere reading(*realized->timeline, test::HeldElsewhere::Mode::Read);
        EXPECT_EQ(apply_mix(*realized->timeline, s, mix, nullptr), MixOutcome(MixBusy{}));
    }
    auto stranger = mix;
    stranger.session = kSession + 1;
    {
        // With the write lock held elsewhere, a session check made after locking would answer
        // busy; getting the message instead proves the order.
        test::HeldElsewhere writing(*realized->timeline, test::HeldElsewhere::Mode::Write);
        EXPECT_EQ(apply_mix(*realized->timeline, s, stranger, nullptr),
                  MixOutcome(std::string("the mix names a different session")))
            << "refused before any lock is taken";
    }
    // With both locks released the same mix goes through, and a mix that names no tracks still
    // counts as applied.
    EXPECT_EQ(apply_mix(*realized->timeline, s, mix, nullptr), MixOutcome(MixApplied{}));
}

TEST_F(Offline, TilesThroughTheEngineEqualAPlainReduction) {
    auto s = snapshot_of({track(1, {media_clip(10, 1, 0, kFrames)})});
    s.assets = assets_;
    // The callback collects every tile it is given, including those of levels below and above the
    // requested one, and each is checked against the file.
    std::vector<std::shared_ptr<const waveform::WaveformTile>> tiles;
    ASSERT_TRUE(
        render_clip_tiles_with(s, 1, 10, 3, 0, 2, 3, {}, [&tiles](auto tile) { tiles.push_back(tile); }));
    std::map<int, int> per_level;
    const auto& file = samples_.at(1);
    for (const auto& tile : tiles) {
        const int level = tile->level().value;
        ++per_level[level];
        // A bin at level n covers 2^n samples: at level 3, bin 5 of a tile starts 40 samples after
        // the tile's start.
        const std::uint64_t size = std::uint64_t{1} << level;
        for (std::size_t b = 0; b < waveform::WaveformTile::kBins; ++b) {
            const std::uint64_t begin = tile->start() + b * size;
            // The last bin with sound may be cut short by the clip's end. For bins wholly beyond
            // it, end falls below begin, the loop doesn't run, and minimum, maximum and RMS are
            // expected to be 0.
            const std::uint64_t end = std::min<std::uint64_t>(begin + size, kFrames);
            float lo = 0.0f;
            float hi = 0.0f;
            double squares = 0.0;
            for (std::uint64_t i = begin; i < end; ++i) {
                const float l = file[2 * i];
                const float r = file[2 * i + 1];
                // Both channels reduce to one value, the sample of larger magnitude with its sign
                // kept; the left one wins a tie.
                const float v = std::fabs(r) > std::fabs(l) ? r : l;
                // The first sample seeds the range. Starting from 0 would pull the minimum of an
                // all-positive bin down to 0.
                lo = i == begin ? v : std::min(lo, v);
                hi = i == begin ? v : std::max(hi, v);
                squares += static_cast<double>(v) * v;
            }
            const float rms = end > begin
                                  ? static_cast<float>(std::sqrt(squares / static_cast<double>(end - begin)))
                                  : 0.0f;
            // Minimum and maximum are picked from the samples and must match exactly; the RMS is
            // computed, so it gets a tolerance.
            ASSERT_EQ(tile->bins()[b].min, lo) << "level " << level << " bin " << b;
            ASSERT_EQ(tile->bins()[b].max, hi) << "level " << level << " bin " << b;
            ASSERT_NEAR(tile->bins()[b].rms, rms, 1e-6f) << "level " << level << " bin " << b;
        }
    }
    // 9,600 samples: whole tiles of levels 0 to 2 on the way, the last of every level at the end.
    EXPECT_EQ(per_level, (std::map<int, int>{{0, 10}, {1, 5}, {2, 3}, {3, 2}, {4, 1}}));
}

TEST_F(Offline, AZeroLengthClipBesideAMediaClip) {
    auto s = snapshot_of({track(1, {media_clip(9, 1, 0, 0), media_clip(10, 1, 0, kFrames)})});
    s.assets = assets_;
    auto tap = std::make_shared<CollectingTap>();
    ASSERT_TRUE(offline_pass(s, tap));
    // With default gains and pan the expected sound is the file itself, so the empty clip must
    // neither add anything nor stop its neighbour.
    std::vector<float> want = samples_.at(1);
    expect_close(tap->samples, want);
    // Clip 9 has no frames, so even its first tile lies outside it and is refused.
    const auto tiles = render_clip_tiles_with(s, 1, 9, 0, 0, 1, 0, {}, {});
    EXPECT_EQ(tiles, TileResult(std::unexpected(std::string("waveform tile lies outside its clip"))));
}

// Writes every delivered block into a 32-bit float stereo WAV.
class WavSink final : public delivery::RenderSink {
public:
    explicit WavSink(const std::filesystem::path& path) {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        // A float format keeps the delivered samples free of integer rounding, so the file can be
        // compared within the usual tolerance.
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    }
    ~WavSink() override { close(); }
    bool open() const { return file_ != nullptr; }
    // Closing completes the file, so it must happen before the file is read back. Clearing the
    // handle lets the destructor call this again without a second close.
    void close() {
        if (file_) sf_close(file_);
        file_ = nullptr;
    }
    bool accept(std::span<const float> block, std::size_t frames) override {
        // libsndfile counts frames here, not samples. A short write returns false, which refuses
        // the block.
        return sf_writef_float(file_, block.data(), static_cast<sf_count_t>(frames)) ==
               static_cast<sf_count_t>(frames);
    }

private:
    SNDFILE* file_ = nullptr;
};

std::vector<float> read_float_wav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // An unreadable file yields an empty vector, which the callers' size check turns into a
    // failure.
    if (!file) return {};
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.channels, 2);
    std::vector<float> out(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_float(file, out.data(), info.frames);
    sf_close(file);
    return out;
}

TEST_F(Offline, ADeliveryOfABuiltSessionHoldsTheMixOfItsFiles) {
    // One lane panned, one at -6 dB through a bus, a send that adds nothing, master at -3 dB.
    Session session = velmora::testing::SessionBuilder()
                          .bus(5, "BUS")
                          .lane(1, "PANNED")
                          .lane(2, "QUIET")
                          .output(2, 5)
                          .send(1, 5)
                          .clip(1, velmora::testing::audio_clip(10, 0, kFrames, 1))
                          .clip(2, velmora::testing::audio_clip(20, 2400, kFrames - 2400, 3))
                          .edit(1, [](Track& t) { t.pan = 0.5f; })
                          .edit(2, [](Track& t) { t.volume_db = -6.0f; })
                          .with([&](Session& s) {
                              // The master, the length and the assets belong to the session as a
                              // whole, so they are set on it directly; the assets point at the
                              // fixture's files.
                              s.master_db = -3.0f;
                              s.length = Samples{kFrames};
                              s.assets = assets_;
                          })
                          .build();
    auto snapshot = std::make_shared<const playback::PlaybackSnapshot>(session.playback_snapshot());

    const auto path = dir_ / "delivery.wav";
    WavSink sink(path);
    ASSERT_TRUE(sink.open());
    // The range of 7200 frames starts inside the first clip, and with the tail it ends at frame
    // 9000, before the files do. The tail therefore holds sound and not padding.
    const delivery::RenderSpan span{Samples(1200), Samples(8400),
                                    delivery::Tail{.kind = delivery::Tail::Fixed, .length = Samples(600)}};
    // Built without a pass of its own, so the snapshot is played through the engine.
    KestrelOfflineRender render;
    auto report = render.render(snapshot, span, sink, delivery::CancelFlag{});
    sink.close();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->range_frames, 7200u);
    EXPECT_EQ(report->tail_frames, 600u);
    std::vector<std::string> notes;
    for (const auto& n : report->notes) notes.push_back(*n);
    EXPECT_EQ(notes, (std::vector<std::string>{"track 1: sends are stored and shown but are not in the "
                                               "sound — route the track's output instead"}));

    // The mix from the files: the panned lane at master gain with its balance cells, the quiet
    // one at master, its own and the bus's gain.
    std::vector<float> mix(2 * kFrames, 0.0f);
    const float panned_gain = std::pow(10.0f, -3.0f / 20.0f);
    // Master at -3 dB plus the lane at -6 dB; the bus adds 0 dB. That is a factor of about 0.355.
    const float quiet_gain = std::pow(10.0f, -9.0f / 20.0f);
    const auto [left, right] = balance_cells(0.5f);
    for (std::size_t i = 0; i < kFrames; ++i) {
        mix[2 * i] += panned_gain * left * samples_.at(1)[2 * i];
        mix[2 * i + 1] += panned_gain * right * samples_.at(1)[2 * i + 1];
    }
    for (std::size_t i = 0; i < kFrames - 2400; ++i) {
        // The clip starts at timeline frame 2400 but at the beginning of its file, hence the shift
        // on the output side alone.
        mix[2 * (2400 + i)] += quiet_gain * samples_.at(3)[2 * i];
        mix[2 * (2400 + i) + 1] += quiet_gain * samples_.at(3)[2 * i + 1];
    }
    // The factor of 2 turns frames into interleaved samples: 9000 - 1200 = 7800 frames, the range
    // and its tail.
    const std::vector<float> want(mix.begin() + 2 * 1200, mix.begin() + 2 * 9000);
    const std::vector<float> got = read_float_wav(path);
    // The delivery must have the exact length; expect_close alone would accept trailing zeros.
    ASSERT_EQ(got.size(), want.size());
    expect_close(got, want);
}

// A delivery of the built session through a sink: the two files' lanes through their gains, the
// bus and master, and the synthesizer's note as its own reference renders it, at the centre and at
// master gain; the send to the bus adds nothing.
TEST_F(Offline, ADeliveryOfASessionWithASynthesizerHoldsItsFilesAndTheSynthesizersReference) {
    const BuiltSession built;
    const auto snapshot = built.snapshot();
    // From half a second before the synthesizer's note to a second into it, and a fixed tail.
    constexpr std::uint64_t kFrom = kSynthFrom - 24000;
    constexpr std::uint64_t kTo = kSynthFrom + 48000;
    constexpr std::uint64_t kTail = 600;
    const auto path = dir_ / "session.wav";
    WavSink sink(path);
    ASSERT_TRUE(sink.open());
    const delivery::RenderSpan span{Samples(kFrom), Samples(kTo),
                                    delivery::Tail{.kind = delivery::Tail::Fixed, .length = Samples(kTail)}};
    KestrelOfflineRender render;
    auto report = render.render(snapshot, span, sink, delivery::CancelFlag{});
    sink.close();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->range_frames, kTo - kFrom);
    EXPECT_EQ(report->tail_frames, kTail);
    std::vector<std::string> notes;
    for (const auto& n : report->notes) notes.push_back(*n);
    EXPECT_EQ(notes, std::vector<std::string>{kSendsText});

    // The synthesizer's note as its reference renders it from the clip's start, with the settings
    // of the track's synthesizer; the send to the bus adds nothing.
    const auto found = std::ranges::find(snapshot->tracks, TrackId{3}, &playback::PlaybackTrack::id);
    ASSERT_NE(found, snapshot->tracks.end());
    const auto& keys = *found;
    ASSERT_EQ(keys.devices.size(), 1u);
    const auto& synth = std::get<playback::SynthSettings>(keys.devices[0].kind.value);
    // The settings are read from the snapshot and not repeated here, so the reference follows the
    // session if its synthesizer changes.
    const kestrel::MidiSynthConfig config{synth.envelope[0], synth.envelope[1], synth.envelope[2],
                                          synth.voices, synth.waveform};
    const auto& events = std::get<playback::PlaybackSource::Events>(keys.clips.at(0).source.value);
    const kestrel::Timebase rate{1, 48000};
    std::vector<kestrel::MidiNote> held;
    // Key and velocity are reduced to what the reference's notes take, the nearest key and a
    // narrowed velocity. Times stay in frames, as the timebase is 1/48000.
    for (const ResolvedNote& n : *events.notes)
        held.push_back(
            *kestrel::MidiNote::create(kestrel::Timestamp{static_cast<double>(n.start.value), rate},
                                       kestrel::Timestamp{static_cast<double>(n.length.value), rate},
                                       n.pitch.nearest_key(), narrow_velocity(n.velocity)));
    ASSERT_EQ(held.size(), 1u);
    // The reference starts at the clip's start, so tone[0] belongs to timeline frame kSynthFrom.
    // Its 48600 frames reach the end of the tail, which is the last index the loop below needs.
    const std::vector<float> tone =
        kestrel::testing::ref::sequence(held, config, 48000, kestrel::Timestamp{0, rate},
                                        kestrel::Timestamp{0, rate}, kTo + kTail - kSynthFrom);

    // The 440 Hz lane at master gain with its balance cells, the 660 Hz one at master, its own and
    // the bus's gain, the synthesizer centred at master gain.
    const float master = std::pow(10.0f, -3.0f / 20.0f);
    const float quiet = std::pow(10.0f, -9.0f / 20.0f);
    const auto [left, right] = balance_cells(0.5f);
    const auto [synth_left, synth_right] = balance_cells(0.0f);
    std::vector<float> want;
    for (std::uint64_t i = kFrom; i < kTo + kTail; ++i) {
        // Before the note the unsigned difference would wrap round, so those frames take silence
        // without touching the tone.
        const float note = i >= kSynthFrom ? tone[i - kSynthFrom] : 0.0f;
        // The index i is a timeline frame, used directly for the lanes' files, while the output
        // starts at kFrom. The loop yields 72600 frames, the range of 72000 and the tail of 600.
        want.push_back(master * left * built.frames(1)[2 * i] + quiet * built.frames(2)[2 * i] +
                       master * synth_left * note);
        want.push_back(master * right * built.frames(1)[2 * i + 1] + quiet * built.frames(2)[2 * i + 1] +
                       master * synth_right * note);
    }
    // Makes sure the reference is audible; against a silent tone, a delivery without the
    // synthesizer would match as well.
    ASSERT_TRUE(std::any_of(tone.begin(), tone.end(), [](float x) { return std::fabs(x) > 0.1f; }));
    const std::vector<float> got = read_float_wav(path);
    ASSERT_EQ(got.size(), want.size());
    expect_close(got, want);
}

}  // namespace
}  // namespace velmora::engine
