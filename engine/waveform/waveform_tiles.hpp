// Waveform tiles of one clip: the clip cut out of the playback snapshot, rendered offline, and
// reduced in the same pass to bins (minimum, maximum, RMS, clipped) at several levels of detail,
// each tile handed on as soon as its 1024 bins are complete.
//
//   render_clip_tiles_with(s, track, clip, level, start, count, finer, stop, sink)
//       tiles of `level` from `start` (clip-relative samples), `count` of them (0 counts as 1),
//       plus the `finer` levels below and every coarser level up to the one whose tile holds the
//       whole clip. Fails with "waveform clip's track no longer exists", "waveform clip no longer
//       exists", "waveform tile lies outside its clip" (a start at or past the end, or a clip of
//       no length), "Kestrel graph produced no audio samples", "waveform run produced no tile",
//       or the offline pass's text. A stop asked for is success with the tiles sent so far.
//
// At level L a bin covers 2^L samples and a tile 1024 bins; a rendered stereo frame becomes the
// sample of larger magnitude (the left on a tie); a non-finite sample counts as 0.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/kestrel-interfaces/output_tap.hpp"
#include "model/ids.hpp"
#include "model/playback/snapshot.hpp"
#include "model/waveform/waveform.hpp"

namespace velmora::engine {

// Whether the run should stop; callable from any thread.
using TileStop = std::function<bool()>;
using TileSink = std::function<void(std::shared_ptr<const waveform::WaveformTile>)>;
using TileResult = std::expected<void, std::string>;

std::uint64_t tile_bin_size(std::uint8_t level);
std::uint64_t tile_length(std::uint8_t level);

struct BinSums {
    double sum_squares = 0.0;
    std::uint64_t count = 0;
    float min = 0.0f;
    float max = 0.0f;

    static BinSums reduce(std::span<const float> samples);
    void merge(const BinSums& other);
};

struct LevelCut {
    bool open = false;
    BinSums bin;
    std::vector<waveform::WaveformBin> bins;
    std::uint64_t origin = 0;
    std::uint64_t tile_start = 0;
    std::uint8_t level = 0;

    // The bins so far padded with zero bins to 1024, as a tile at `tile_start`; the level empties.
    std::shared_ptr<const waveform::WaveformTile> cut();
};

class TileCollector final : public kestrel::OutputTap {
public:
    TileCollector(std::uint8_t level, std::uint64_t start, std::uint32_t tile_count,
                  std::uint8_t finer_levels, std::uint64_t clip_length, TileStop stop, TileSink sink);

    void on_session_open(const kestrel::TapSession&) override {}
    void on_frame_presented(const kestrel::PresentedFrame&) override {}
    void on_audio_delivered(const kestrel::DeliveredAudio&) override {}
    void on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t position = 0) override;
    bool wants_more() override;

    TileResult finish();

    const std::vector<LevelCut>& levels() const noexcept { return levels_; }
    std::uint64_t samples_consumed() const noexcept { return consumed_; }

private:
    void feed(std::span<const float> samples);
    void pass_up(std::size_t from, BinSums sums);
    void close_bin(std::size_t index);
    void emit(std::size_t index);

    std::vector<LevelCut> levels_;
    std::uint64_t position_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t clip_length_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint32_t emitted_ = 0;
    std::uint32_t tile_count_ = 1;
    std::uint8_t level_ = 0;
    bool stopped_ = false;
    TileStop stop_;
    TileSink sink_;
    std::vector<float> scratch_;
};

// Interleaved little-endian stereo floats to the louder side of each frame; trailing bytes of no
// whole frame are ignored. `out` is replaced.
void reduce_to_mono(std::span<const std::uint8_t> block, std::vector<float>& out);

// The snapshot of one track holding only that clip (no lanes, mute and solo off), the clip at 0
// and the snapshot as long as the clip.
std::expected<playback::PlaybackSnapshot, std::string> isolated_clip_snapshot(
    const playback::PlaybackSnapshot& snapshot, TrackId track, ClipId clip);
// That snapshot cut to the window the tiles need, and the clip's full length.
std::expected<std::pair<playback::PlaybackSnapshot, std::uint64_t>, std::string> isolated_tile_snapshot(
    const playback::PlaybackSnapshot& snapshot, TrackId track, ClipId clip, std::uint8_t level,
    std::uint64_t start, std::uint32_t tile_count);

TileResult render_clip_tiles_with(const playback::PlaybackSnapshot& snapshot, TrackId track, ClipId clip,
                                  std::uint8_t level, std::uint64_t start, std::uint32_t tile_count,
                                  std::uint8_t finer_levels, TileStop stop, TileSink sink);

// The same with the renderer given: it plays the snapshot into the tap and answers the offline
// pass's error text, if any.
using OfflineRenderer = std::function<std::expected<void, std::string>(const playback::PlaybackSnapshot&,
                                                                       std::shared_ptr<kestrel::OutputTap>)>;
TileResult render_clip_tiles_through(const OfflineRenderer& render,
                                     const playback::PlaybackSnapshot& snapshot, TrackId track, ClipId clip,
                                     std::uint8_t level, std::uint64_t start, std::uint32_t tile_count,
                                     std::uint8_t finer_levels, TileStop stop, TileSink sink);

}  // namespace velmora::engine
