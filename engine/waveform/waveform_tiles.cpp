/*
 * Turns the rendered stereo audio of one clip into waveform tiles at several zoom levels in a
 * single pass. The snapshot is first cut down to the clip and the wanted window, then rendered
 * into a collector. The collector reduces each block to mono, splits it at the bin edges of its
 * finest level and passes every filled bin up to the next coarser level, whose bins are twice as
 * long. A full row of bins becomes a tile and goes to the sink. Blocks must arrive in order and
 * without gaps, because positions are counted from the samples taken, and finish() must follow the
 * last block to close partial bins and tiles.
 */
#include "engine/waveform/waveform_tiles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "engine/lowering/lowering.hpp"

namespace velmora::engine {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// From this level on tile_length gives kMax instead of shifting, and the collector looks for no
// coarser level.
constexpr std::uint8_t kTopLevel = 54;

// Keeps the sign of the chosen sample: -0.5 and 0.3 give -0.5. A tie keeps the left, and so does a
// NaN on either side, since the comparison is then false.
float louder(float left, float right) { return std::fabs(right) > std::fabs(left) ? right : left; }

// A non-finite value counts as 0 (x - x is NaN exactly for NaN and the infinities).
float finite_or_zero(float x) { return x - x == 0.0f ? x : 0.0f; }

bool should_stop(const TileStop& stop) { return stop && stop(); }

#if defined(__x86_64__)
// The wide forms of the two kernels, for processors with AVX2 and FMA (checked once at run
// time). Each runs over whole steps and leaves the rest to the portable loop; the results
// equal the portable ones (the squares of floats are exact in double, so a fused multiply-add
// rounds as a multiply then add does; only the order of the partial sums differs).
bool wide_kernels() {
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return wide;
}

// Sixteen samples a step into four sums of four doubles; returns the samples taken.
__attribute__((target("avx2,fma"))) std::size_t reduce_wide(const float* x, std::size_t n, double& sum,
                                                            float& low, float& high) {
    std::size_t i = 0;
    const __m256 zero = _mm256_setzero_ps();
    // Every lane starts from the caller's low and high, so the folding below carries them on.
    __m256 lows[2] = {_mm256_set1_ps(low), _mm256_set1_ps(low)};
    __m256 highs[2] = {_mm256_set1_ps(high), _mm256_set1_ps(high)};
    __m256d sums[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    // Leaves at most 15 samples, which the caller's narrower loops take from the returned index.
    for (; i + 16 <= n; i += 16) {
        for (int half = 0; half < 2; ++half) {
            __m256 v = _mm256_loadu_ps(x + i + 8 * half);
            // The comparison yields all ones for a finite lane and zeros otherwise, so the AND
            // keeps or clears the whole value. It must come before the minimum, maximum and
            // squares, which a single NaN or infinity would spoil.
            v = _mm256_and_ps(v, _mm256_cmp_ps(_mm256_sub_ps(v, v), zero, _CMP_EQ_OQ));  // non-finite to 0
            lows[half] = _mm256_min_ps(lows[half], v);
            highs[half] = _mm256_max_ps(highs[half], v);
            const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
            const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
            sums[2 * half] = _mm256_fmadd_pd(lo, lo, sums[2 * half]);
            sums[2 * half + 1] = _mm256_fmadd_pd(hi, hi, sums[2 * half + 1]);
        }
    }
    alignas(32) float lane_lows[8];
    alignas(32) float lane_highs[8];
    _mm256_store_ps(lane_lows, _mm256_min_ps(lows[0], lows[1]));
    _mm256_store_ps(lane_highs, _mm256_max_ps(highs[0], highs[1]));
    for (int k = 0; k < 8; ++k) {
        low = std::min(low, lane_lows[k]);
        high = std::max(high, lane_highs[k]);
    }
    alignas(32) double partial[4];
    _mm256_store_pd(partial, _mm256_add_pd(_mm256_add_pd(sums[0], sums[1]), _mm256_add_pd(sums[2], sums[3])));
    sum += (partial[0] + partial[1]) + (partial[2] + partial[3]);
    return i;
}

// Sixteen frames a step, eight at a time: the larger magnitude of each pair, the left on a
// tie; returns the frames taken.
__attribute__((target("avx2,fma"))) std::size_t mono_wide(const float* floats, std::size_t frames,
                                                          float* out) {
    std::size_t f = 0;
    // Clears the sign bit, which gives the absolute value without a branch.
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    for (; f + 16 <= frames; f += 16) {
        for (std::size_t q = 0; q < 16; q += 8) {
            const __m256 a = _mm256_loadu_ps(floats + 2 * (f + q));
            const __m256 b = _mm256_loadu_ps(floats + 2 * (f + q) + 8);
            // Within each half: frames 0,1,4,5 of the eight, then 2,3,6,7; the permute puts them
            // in order.
            const __m256 left_mixed = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m256 right_mixed = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            // The permute swaps the two middle pairs: 0,1,4,5,2,3,6,7 becomes 0 to 7.
            const __m256 left = _mm256_castpd_ps(
                _mm256_permute4x64_pd(_mm256_castps_pd(left_mixed), _MM_SHUFFLE(3, 1, 2, 0)));
            const __m256 right = _mm256_castpd_ps(
                _mm256_permute4x64_pd(_mm256_castps_pd(right_mixed), _MM_SHUFFLE(3, 1, 2, 0)));
            // An ordered comparison is false for NaN, so the left sample stays, as in louder().
            const __m256 take_right =
                _mm256_cmp_ps(_mm256_and_ps(right, magnitude), _mm256_and_ps(left, magnitude), _CMP_GT_OQ);
            _mm256_storeu_ps(out + f + q, _mm256_blendv_ps(left, right, take_right));
        }
    }
    return f;
}
#endif

}  // namespace

// Samples per bin: level 3 gives 8. A shift by 64 or more is undefined for this type, hence the
// limit.
std::uint64_t tile_bin_size(std::uint8_t level) { return level >= 64 ? kMax : std::uint64_t{1} << level; }

// Samples per tile, kBins bins of the level's size. The result is never zero, so it can serve as a
// divisor.
std::uint64_t tile_length(std::uint8_t level) {
    return level >= kTopLevel ? kMax : std::uint64_t{waveform::WaveformTile::kBins} << level;
}

// Up to three loops share i, sum, low and high, each going on where the one before stopped. With
// all of them in use, 45 samples are taken as 32, then 8, then 5.
BinSums BinSums::reduce(std::span<const float> samples) {
    BinSums out;
    out.count = samples.size();
    // An empty span keeps the default sums, so the infinities below do not get into a bin.
    if (samples.empty()) return out;
    const float* x = samples.data();
    const std::size_t n = samples.size();
    std::size_t i = 0;
    double sum = 0.0;
    // Neutral start values: non-finite samples count as 0, so the first sample replaces both.
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
#if defined(__x86_64__)
    if (wide_kernels()) i = reduce_wide(x, n, sum, low, high);
#endif
#if defined(__SSE2__)
    // Eight samples a step: two lanes of four floats, four independent pairs of double sums.
    const __m128 zero = _mm_setzero_ps();
    __m128 lows[2] = {_mm_set1_ps(low), _mm_set1_ps(low)};
    __m128 highs[2] = {_mm_set1_ps(high), _mm_set1_ps(high)};
    __m128d sums[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    for (; i + 8 <= n; i += 8) {
        for (int half = 0; half < 2; ++half) {
            __m128 v = _mm_loadu_ps(x + i + 4 * half);
            v = _mm_and_ps(v, _mm_cmpeq_ps(_mm_sub_ps(v, v), zero));  // non-finite to 0
            lows[half] = _mm_min_ps(lows[half], v);
            highs[half] = _mm_max_ps(highs[half], v);
            const __m128d lo = _mm_cvtps_pd(v);
            // The conversion reads only the lower two floats, so the upper two are moved down
            // first.
            const __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
            sums[2 * half] = _mm_add_pd(sums[2 * half], _mm_mul_pd(lo, lo));
            sums[2 * half + 1] = _mm_add_pd(sums[2 * half + 1], _mm_mul_pd(hi, hi));
        }
    }
    alignas(16) float lane_lows[4];
    alignas(16) float lane_highs[4];
    _mm_store_ps(lane_lows, _mm_min_ps(lows[0], lows[1]));
    _mm_store_ps(lane_highs, _mm_max_ps(highs[0], highs[1]));
    for (int k = 0; k < 4; ++k) {
        low = std::min(low, lane_lows[k]);
        high = std::max(high, lane_highs[k]);
    }
    alignas(16) double partial[2];
    // Adds the remaining lanes to what the wide form may already have put into sum.
    for (const __m128d& s : sums) {
        _mm_store_pd(partial, s);
        sum += partial[0] + partial[1];
    }
#endif
    for (; i < n; ++i) {
        const float v = finite_or_zero(x[i]);
        sum += static_cast<double>(v) * static_cast<double>(v);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    out.sum_squares = sum;
    out.min = low;
    out.max = high;
    return out;
}

// Adding squares and counts, not averaging RMS values, keeps the RMS of a merged bin exact in its
// weighting when the parts have different lengths.
void BinSums::merge(const BinSums& other) {
    min = std::min(min, other.min);
    max = std::max(max, other.max);
    sum_squares += other.sum_squares;
    count = num::saturating_add(count, other.count);
}

// Hands over the collected bins as one tile and leaves the level empty, which close_bin takes as
// the sign that the next bin starts a new tile. Missing bins are filled with default ones, so the
// size is fixed and a refusal by create can only be a broken invariant.
std::shared_ptr<const waveform::WaveformTile> LevelCut::cut() {
    std::vector<waveform::WaveformBin> taken = std::move(bins);
    bins.clear();
    taken.resize(waveform::WaveformTile::kBins, waveform::WaveformBin{});
    auto tile = waveform::WaveformTile::create(waveform::WaveformLod{level}, tile_start, std::move(taken));
    if (!tile) invariant_broken("fixed-size waveform tile");
    return tile;
}

// A frame is 8 bytes, a left and a right 32-bit float. Bytes after the last whole frame are
// ignored: a block of 20 bytes gives 2 frames.
void reduce_to_mono(std::span<const std::uint8_t> block, std::vector<float>& out) {
    const std::size_t frames = block.size() / 8;
    out.resize(frames);
    // Floats are read in place only from an aligned block of whole frames; other blocks go through
    // the memcpy loop at the end, which has no alignment needs.
    const bool aligned = reinterpret_cast<std::uintptr_t>(block.data()) % alignof(float) == 0;
    if (aligned && block.size() % 8 == 0) {
        const auto* floats = reinterpret_cast<const float*>(block.data());
        std::size_t f = 0;
#if defined(__x86_64__)
        if (wide_kernels()) f = mono_wide(floats, frames, out.data());
#endif
#if defined(__SSE2__)
        // Sixteen frames a step, four at a time: the larger magnitude of each pair, the left on a tie.
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        // After the wide form fewer than 16 frames are left, so this loop works only on processors
        // without it.
        for (; f + 16 <= frames; f += 16) {
            for (std::size_t q = 0; q < 16; q += 4) {
                const __m128 a = _mm_loadu_ps(floats + 2 * (f + q));
                const __m128 b = _mm_loadu_ps(floats + 2 * (f + q) + 4);
                const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
                const __m128 take_right =
                    _mm_cmpgt_ps(_mm_and_ps(right, magnitude), _mm_and_ps(left, magnitude));
                // Selects by mask with AND and ANDNOT, because SSE2 has no blend instruction.
                _mm_storeu_ps(out.data() + f + q,
                              _mm_or_ps(_mm_and_ps(take_right, right), _mm_andnot_ps(take_right, left)));
            }
        }
#endif
        for (; f < frames; ++f) out[f] = louder(floats[2 * f], floats[2 * f + 1]);
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        float left = 0.0f;
        float right = 0.0f;
        std::memcpy(&left, block.data() + 8 * f, 4);
        std::memcpy(&right, block.data() + 8 * f + 4, 4);
        out[f] = louder(left, right);
    }
}

// Chooses the levels to fill, as one run of consecutive levels from fine to coarse; pass_up relies
// on that order. The sums saturate, so a huge level or tile count means an end at the largest
// position instead of wrapping round.
TileCollector::TileCollector(std::uint8_t level, std::uint64_t start, std::uint32_t tile_count,
                             std::uint8_t finer_levels, std::uint64_t clip_length, TileStop stop,
                             TileSink sink)
    : position_(start),
      end_(num::saturating_add(start, num::saturating_mul(std::uint64_t{tile_count}, tile_length(level)))),
      clip_length_(clip_length),
      tile_count_(tile_count),
      level_(level),
      stop_(std::move(stop)),
      sink_(std::move(sink)) {
    std::uint8_t top = kTopLevel;
    // The coarsest level is the first, from the requested one up, at which one tile covers the
    // whole clip.
    for (unsigned l = level; l < kTopLevel; ++l) {
        if (tile_length(static_cast<std::uint8_t>(l)) >= clip_length) {
            top = static_cast<std::uint8_t>(l);
            break;
        }
    }
    // Stops at 0 instead of wrapping: level 2 with 5 finer levels starts at 0.
    const unsigned lowest = level > finer_levels ? level - finer_levels : 0u;
    for (unsigned l = lowest; l <= top; ++l) {
        const auto lv = static_cast<std::uint8_t>(l);
        // A level is usable only if start lies on one of its bin edges, and if one fails, all
        // coarser ones do too. With start 12, levels 0 to 2 pass and level 3 ends the loop, since
        // 12 % 8 is 4. If the finest fails, no level is kept.
        if (start % tile_bin_size(lv) != 0) break;
        LevelCut cut;
        cut.level = lv;
        // Up to the requested level, tiles are counted from start itself, so the first bin opens a
        // tile at once. Coarser tiles keep to the grid counted from 0.
        cut.origin = lv <= level ? start % tile_length(lv) : 0;
        levels_.push_back(std::move(cut));
    }
}

// Asks the stop function without recording the answer; on_audio_rendered sets stopped_ when it
// sees a stop itself.
bool TileCollector::wants_more() {
    if (stopped_) return false;
    return !should_stop(stop_);
}

void TileCollector::on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t /*position*/) {
    if (stopped_) return;
    if (should_stop(stop_)) {
        // Remembered, so later blocks are ignored and finish() returns without an error even if
        // the stop function changes its answer.
        stopped_ = true;
        return;
    }
    reduce_to_mono(block, scratch_);
    // Samples beyond the requested range are dropped; once the end is reached the room is 0 and
    // whole blocks fall away.
    const std::uint64_t room = end_ > position_ ? end_ - position_ : 0;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(scratch_.size(), room));
    consumed_ = num::saturating_add(consumed_, std::uint64_t{take});
    feed(std::span<const float>(scratch_.data(), take));
}

// Splits the samples so that no piece crosses a bin edge of the finest level. Coarser edges are
// also edges of that level, so they need no splitting of their own.
void TileCollector::feed(std::span<const float> samples) {
    if (levels_.empty()) {
        // The position still advances without levels, since it tells how far the run has come.
        position_ = num::saturating_add(position_, std::uint64_t{samples.size()});
        return;
    }
    while (!samples.empty()) {
        const LevelCut& finest = levels_.front();
        const std::uint64_t held = finest.open ? finest.bin.count : 0;
        // What the open bin still lacks: at level 3 with 5 samples held it is 3. The minimum of 1
        // ensures that the loop advances.
        const std::uint64_t want = std::max<std::uint64_t>(tile_bin_size(finest.level) - held, 1);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(want, samples.size()));
        const BinSums sums = BinSums::reduce(samples.first(piece));
        // Must come before pass_up, because close_bin finds the start of a bin by subtracting its
        // count from the position.
        position_ = num::saturating_add(position_, std::uint64_t{piece});
        pass_up(0, sums);
        samples = samples.subspan(piece);
    }
}

// Adds the sums to a level and goes on to the next only when that fills the bin. With levels 3 to
// 5, the second run of 8 samples closes a bin at level 3, which completes 16 at level 4; level 5
// then holds 16 of 32 and the loop returns.
void TileCollector::pass_up(std::size_t from, BinSums sums) {
    for (std::size_t i = from; i < levels_.size(); ++i) {
        LevelCut& cut = levels_[i];
        if (cut.open) {
            cut.bin.merge(sums);
        } else {
            cut.bin = sums;
            cut.open = true;
        }
        if (cut.bin.count < tile_bin_size(cut.level)) return;
        // Copied first, because close_bin clears the bin that the next level needs.
        sums = cut.bin;
        close_bin(i);
    }
}

void TileCollector::close_bin(std::size_t index) {
    LevelCut& cut = levels_[index];
    const BinSums sums = cut.bin;
    // Reset before the alignment test, so a dropped bin also leaves the level ready for the next
    // one.
    cut.open = false;
    cut.bin = BinSums{};
    // Only the first bin of a tile is tested, as the following ones adjoin it. A coarse level that
    // begins inside a grid tile drops its bins until the next tile edge; their sums still count
    // towards the coarser levels.
    if (cut.bins.empty()) {
        const std::uint64_t bin_start = num::saturating_sub(position_, sums.count);
        const std::uint64_t from_origin = num::saturating_sub(bin_start, cut.origin);
        if (from_origin % tile_length(cut.level) != 0) return;
        cut.tile_start = bin_start;
    }
    const float rms = sums.count == 0
                          ? 0.0f
                          : static_cast<float>(std::sqrt(sums.sum_squares / static_cast<double>(sums.count)));
    cut.bins.push_back(waveform::WaveformBin::of(sums.min, sums.max, rms));
    if (cut.bins.size() == waveform::WaveformTile::kBins) emit(index);
}

// Only tiles of the requested level are counted, since finish() judges success by them. They count
// even when no sink is set.
void TileCollector::emit(std::size_t index) {
    LevelCut& cut = levels_[index];
    auto tile = cut.cut();
    if (cut.level == level_) ++emitted_;
    if (sink_) sink_(std::move(tile));
}

// Closes what the last block left open. A stopped run ends without an error and emits nothing
// more, whereas a run that took no samples is an error.
TileResult TileCollector::finish() {
    if (stopped_ || should_stop(stop_)) return {};
    if (consumed_ == 0) return std::unexpected(std::string("Kestrel graph produced no audio samples"));
    // Samples in an open bin have not yet reached the coarser levels, so the rest is carried
    // upwards. After 20 samples at levels 3 to 5, level 3 holds 4; level 4 has no open bin and
    // receives those 4; level 5 holds 16 and becomes 20. A rest is shorter than a bin of its
    // level, so it cannot overfill the next.
    std::optional<BinSums> carried;
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        LevelCut& cut = levels_[i];
        if (carried) {
            if (cut.open) {
                cut.bin.merge(*carried);
            } else {
                cut.bin = *carried;
                cut.open = true;
            }
        }
        if (!cut.open) {
            carried.reset();
            continue;
        }
        // Taken after merging and before close_bin clears the bin, so the next level gets the rest
        // of all finer ones.
        carried = cut.bin;
        close_bin(i);
    }
    // If the clip goes on beyond the position, an unfinished tile of another level lacks samples
    // that exist, so only the requested level is padded and emitted, up to the tile count. At the
    // clip's end nothing more can follow, and the unfinished tiles of all levels go out.
    if (position_ < clip_length_) {
        for (std::size_t i = 0; i < levels_.size(); ++i)
            if (levels_[i].level == level_ && !levels_[i].bins.empty() && emitted_ < tile_count_) emit(i);
    } else {
        for (std::size_t i = 0; i < levels_.size(); ++i)
            if (!levels_[i].bins.empty()) emit(i);
    }
    // Reached, for example, when start was off the finest bin grid and no level was kept.
    if (emitted_ == 0) return std::unexpected(std::string("waveform run produced no tile"));
    return {};
}

// Builds a snapshot with one track that holds only the requested clip, moved to position 0. The
// track's other fields come along from the copy, apart from its automation and the mute and solo
// flags; the source snapshot is not changed.
std::expected<playback::PlaybackSnapshot, std::string> isolated_clip_snapshot(
    const playback::PlaybackSnapshot& snapshot, TrackId track, ClipId clip) {
    const auto found = std::find_if(snapshot.tracks.begin(), snapshot.tracks.end(),
                                    [&](const playback::PlaybackTrack& t) { return t.id == track; });
    if (found == snapshot.tracks.end())
        return std::unexpected(std::string("waveform clip's track no longer exists"));
    playback::PlaybackTrack only = *found;
    only.clips.clear();
    for (const playback::PlaybackClip& c : found->clips)
        if (c.clip == clip) only.clips.push_back(c);
    if (only.clips.empty()) return std::unexpected(std::string("waveform clip no longer exists"));
    only.automation.clear();
    // A fader muted or soloed further down the chain would silence the clip's own sound as well.
    only.muted = false;
    only.solo = false;
    only.fold.muted = false;
    only.fold.soloed = false;
    // Puts the clip's first sample at the first sample of the render, whatever its place on the
    // timeline.
    for (playback::PlaybackClip& c : only.clips) c.start = 0;

    playback::PlaybackSnapshot out;
    out.session = snapshot.session;
    out.revision = snapshot.revision;
    out.sample_rate = snapshot.sample_rate;
    out.master_volume = snapshot.master_volume;
    out.assets = snapshot.assets;
    // Read before the track is moved into the result below, which leaves its clip list
    // unspecified.
    out.length = only.clips.front().length;
    out.tracks.push_back(std::move(only));
    return out;
}

// Narrows the isolated clip to the wanted tiles and returns with it the clip's full length, which
// the collector needs to tell the end of the window from the end of the clip.
std::expected<std::pair<playback::PlaybackSnapshot, std::uint64_t>, std::string> isolated_tile_snapshot(
    const playback::PlaybackSnapshot& snapshot, TrackId track, ClipId clip, std::uint8_t level,
    std::uint64_t start, std::uint32_t tile_count) {
    auto isolated = isolated_clip_snapshot(snapshot, track, clip);
    if (!isolated) return std::unexpected(std::move(isolated.error()));
    playback::PlaybackSnapshot out = std::move(*isolated);
    // Read before the loop below overwrites the length with the window.
    const std::uint64_t full = out.tracks.front().clips.front().length;
    const std::uint64_t remaining = full > start ? full - start : 0;
    const auto wanted = num::checked_mul(std::uint64_t{tile_count}, tile_length(level));
    // The window ends with the clip: with length 10000, start 8192 and 4096 samples wanted, it is
    // 1808. If the product overflows, the rest of the clip is taken.
    const std::uint64_t window = wanted ? std::min(*wanted, remaining) : remaining;
    // A start at or beyond the clip's end leaves nothing to render.
    if (window == 0) return std::unexpected(std::string("waveform tile lies outside its clip"));
    for (playback::PlaybackClip& c : out.tracks.front().clips) {
        if (auto* media = std::get_if<playback::PlaybackSource::Media>(&c.source.value)) {
            // The clip will start at 0 again, so its source has to begin later by the same amount
            // to play the wanted part.
            media->segment.offset = num::saturating_add(media->segment.offset, start);
            media->segment.duration = window;
            media->segment.unconverted_rate.reset();
        }
        for (playback::PlaybackAutomation& lane : c.automation) {
            if (!lane.points) continue;
            // The points are shared and constant, so the lane gets a new list; changing them in
            // place would reach the caller's snapshot.
            lane.points = std::make_shared<const std::vector<playback::PlaybackPoint>>(
                clip_curve_window(*lane.points, start, window));
        }
        c.start = 0;
        c.length = window;
    }
    return std::pair{std::move(out), full};
}

TileResult render_clip_tiles_through(const OfflineRenderer& render,
                                     const playback::PlaybackSnapshot& snapshot, TrackId track, ClipId clip,
                                     std::uint8_t level, std::uint64_t start, std::uint32_t tile_count,
                                     std::uint8_t finer_levels, TileStop stop, TileSink sink) {
    // A request for no tiles is treated as one tile.
    const std::uint32_t count = std::max<std::uint32_t>(tile_count, 1);
    auto isolated = isolated_tile_snapshot(snapshot, track, clip, level, start, count);
    if (!isolated) return std::unexpected(std::move(isolated.error()));
    // Receives the full clip length, not the window, because it counts positions from start within
    // the whole clip. The local pointer keeps the collector alive for finish() after the renderer
    // returns.
    auto collector = std::make_shared<TileCollector>(level, start, count, finer_levels, isolated->second,
                                                     std::move(stop), std::move(sink));
    // A render error is returned at once, without finish(), so partial tiles of a failed run are
    // not emitted.
    if (auto rendered = render(isolated->first, collector); !rendered)
        return std::unexpected(std::move(rendered.error()));
    return collector->finish();
}

}  // namespace velmora::engine
