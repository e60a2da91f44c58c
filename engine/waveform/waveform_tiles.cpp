#include "engine/waveform/waveform_tiles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "engine/lowering/lowering.hpp"

namespace velmora::engine {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint8_t kTopLevel = 54;

float louder(float left, float right) { return std::fabs(right) > std::fabs(left) ? right : left; }

// A non-finite value counts as 0 (x - x is NaN exactly for NaN and the infinities).
float finite_or_zero(float x) { return x - x == 0.0f ? x : 0.0f; }

bool should_stop(const TileStop& stop) { return stop && stop(); }

}  // namespace

std::uint64_t tile_bin_size(std::uint8_t level) { return level >= 64 ? kMax : std::uint64_t{1} << level; }

std::uint64_t tile_length(std::uint8_t level) {
    return level >= kTopLevel ? kMax : std::uint64_t{waveform::WaveformTile::kBins} << level;
}

BinSums BinSums::reduce(std::span<const float> samples) {
    BinSums out;
    out.count = samples.size();
    if (samples.empty()) return out;
    constexpr std::size_t kLanes = 8;
    std::array<double, kLanes> squares{};
    std::array<float, kLanes> lows;
    std::array<float, kLanes> highs;
    lows.fill(std::numeric_limits<float>::infinity());
    highs.fill(-std::numeric_limits<float>::infinity());
    std::size_t i = 0;
    for (; i + kLanes <= samples.size(); i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            const float x = finite_or_zero(samples[i + k]);
            squares[k] += static_cast<double>(x) * static_cast<double>(x);
            lows[k] = x < lows[k] ? x : lows[k];
            highs[k] = x > highs[k] ? x : highs[k];
        }
    }
    double sum = 0.0;
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < kLanes; ++k) {
        sum += squares[k];
        low = std::min(low, lows[k]);
        high = std::max(high, highs[k]);
    }
    for (; i < samples.size(); ++i) {
        const float x = finite_or_zero(samples[i]);
        sum += static_cast<double>(x) * static_cast<double>(x);
        low = std::min(low, x);
        high = std::max(high, x);
    }
    out.sum_squares = sum;
    out.min = low;
    out.max = high;
    return out;
}

void BinSums::merge(const BinSums& other) {
    min = std::min(min, other.min);
    max = std::max(max, other.max);
    sum_squares += other.sum_squares;
    count = num::saturating_add(count, other.count);
}

std::shared_ptr<const waveform::WaveformTile> LevelCut::cut() {
    std::vector<waveform::WaveformBin> taken = std::move(bins);
    bins.clear();
    taken.resize(waveform::WaveformTile::kBins, waveform::WaveformBin{});
    auto tile = waveform::WaveformTile::create(waveform::WaveformLod{level}, tile_start, std::move(taken));
    if (!tile) invariant_broken("fixed-size waveform tile");
    return tile;
}

void reduce_to_mono(std::span<const std::uint8_t> block, std::vector<float>& out) {
    const std::size_t frames = block.size() / 8;
    out.resize(frames);
    const bool aligned = reinterpret_cast<std::uintptr_t>(block.data()) % alignof(float) == 0;
    if (aligned && block.size() % 8 == 0) {
        const auto* floats = reinterpret_cast<const float*>(block.data());
        for (std::size_t f = 0; f < frames; ++f) out[f] = louder(floats[2 * f], floats[2 * f + 1]);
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
    for (unsigned l = level; l < kTopLevel; ++l) {
        if (tile_length(static_cast<std::uint8_t>(l)) >= clip_length) {
            top = static_cast<std::uint8_t>(l);
            break;
        }
    }
    const unsigned lowest = level > finer_levels ? level - finer_levels : 0u;
    for (unsigned l = lowest; l <= top; ++l) {
        const auto lv = static_cast<std::uint8_t>(l);
        if (start % tile_bin_size(lv) != 0) break;
        LevelCut cut;
        cut.level = lv;
        cut.origin = lv <= level ? start % tile_length(lv) : 0;
        levels_.push_back(std::move(cut));
    }
}

bool TileCollector::wants_more() {
    if (stopped_) return false;
    return !should_stop(stop_);
}

void TileCollector::on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t /*position*/) {
    if (stopped_) return;
    if (should_stop(stop_)) {
        stopped_ = true;
        return;
    }
    reduce_to_mono(block, scratch_);
    const std::uint64_t room = end_ > position_ ? end_ - position_ : 0;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(scratch_.size(), room));
    consumed_ = num::saturating_add(consumed_, std::uint64_t{take});
    feed(std::span<const float>(scratch_.data(), take));
}

void TileCollector::feed(std::span<const float> samples) {
    if (levels_.empty()) {
        position_ = num::saturating_add(position_, std::uint64_t{samples.size()});
        return;
    }
    while (!samples.empty()) {
        const LevelCut& finest = levels_.front();
        const std::uint64_t held = finest.open ? finest.bin.count : 0;
        const std::uint64_t want = std::max<std::uint64_t>(tile_bin_size(finest.level) - held, 1);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(want, samples.size()));
        const BinSums sums = BinSums::reduce(samples.first(piece));
        position_ = num::saturating_add(position_, std::uint64_t{piece});
        pass_up(0, sums);
        samples = samples.subspan(piece);
    }
}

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
        sums = cut.bin;
        close_bin(i);
    }
}

void TileCollector::close_bin(std::size_t index) {
    LevelCut& cut = levels_[index];
    const BinSums sums = cut.bin;
    cut.open = false;
    cut.bin = BinSums{};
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

void TileCollector::emit(std::size_t index) {
    LevelCut& cut = levels_[index];
    auto tile = cut.cut();
    if (cut.level == level_) ++emitted_;
    if (sink_) sink_(std::move(tile));
}

TileResult TileCollector::finish() {
    if (stopped_ || should_stop(stop_)) return {};
    if (consumed_ == 0) return std::unexpected(std::string("Kestrel graph produced no audio samples"));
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
        carried = cut.bin;
        close_bin(i);
    }
    if (position_ < clip_length_) {
        for (std::size_t i = 0; i < levels_.size(); ++i)
            if (levels_[i].level == level_ && !levels_[i].bins.empty() && emitted_ < tile_count_) emit(i);
    } else {
        for (std::size_t i = 0; i < levels_.size(); ++i)
            if (!levels_[i].bins.empty()) emit(i);
    }
    if (emitted_ == 0) return std::unexpected(std::string("waveform run produced no tile"));
    return {};
}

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
    for (playback::PlaybackClip& c : only.clips) c.start = 0;

    playback::PlaybackSnapshot out;
    out.session = snapshot.session;
    out.revision = snapshot.revision;
    out.sample_rate = snapshot.sample_rate;
    out.master_volume = snapshot.master_volume;
    out.assets = snapshot.assets;
    out.length = only.clips.front().length;
    out.tracks.push_back(std::move(only));
    return out;
}

std::expected<std::pair<playback::PlaybackSnapshot, std::uint64_t>, std::string> isolated_tile_snapshot(
    const playback::PlaybackSnapshot& snapshot, TrackId track, ClipId clip, std::uint8_t level,
    std::uint64_t start, std::uint32_t tile_count) {
    auto isolated = isolated_clip_snapshot(snapshot, track, clip);
    if (!isolated) return std::unexpected(std::move(isolated.error()));
    playback::PlaybackSnapshot out = std::move(*isolated);
    const std::uint64_t full = out.tracks.front().clips.front().length;
    const std::uint64_t remaining = full > start ? full - start : 0;
    const auto wanted = num::checked_mul(std::uint64_t{tile_count}, tile_length(level));
    const std::uint64_t window = wanted ? std::min(*wanted, remaining) : remaining;
    if (window == 0) return std::unexpected(std::string("waveform tile lies outside its clip"));
    for (playback::PlaybackClip& c : out.tracks.front().clips) {
        if (auto* media = std::get_if<playback::PlaybackSource::Media>(&c.source.value)) {
            media->segment.offset = num::saturating_add(media->segment.offset, start);
            media->segment.duration = window;
            media->segment.unconverted_rate.reset();
        }
        for (playback::PlaybackAutomation& lane : c.automation) {
            if (!lane.points) continue;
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
    const std::uint32_t count = std::max<std::uint32_t>(tile_count, 1);
    auto isolated = isolated_tile_snapshot(snapshot, track, clip, level, start, count);
    if (!isolated) return std::unexpected(std::move(isolated.error()));
    auto collector = std::make_shared<TileCollector>(level, start, count, finer_levels, isolated->second,
                                                     std::move(stop), std::move(sink));
    if (auto rendered = render(isolated->first, collector); !rendered)
        return std::unexpected(std::move(rendered.error()));
    return collector->finish();
}

}  // namespace velmora::engine
