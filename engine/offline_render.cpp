/*
 * Renders a snapshot in two stages. The pass first plays into an ExportTap, which counts frames
 * from the start of the render and gathers the wanted ones in memory; render then pads a short
 * range, feeds the samples to the sink in blocks and reports the counts. The sink therefore sees
 * nothing until the pass has succeeded and the cancel flag has been checked.
 */
#include "engine/offline_render.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/kestrel_engine.hpp"
#include "engine/translate/translate.hpp"

namespace velmora::engine {

namespace {

// Must stay even, so that no block splits a left and right pair.
constexpr std::size_t kBlockSamples = 8192;  // 4096 stereo frames

}  // namespace

ExportTap::ExportTap(const delivery::RenderSpan& span, delivery::CancelFlag cancel)
    : watch_(delivery::TailWatch::of(span.tail)), span_(span), cancel_(std::move(cancel)) {}

// With a range of 100 to 200 and a fixed tail of 10, frames 0 to 99 are skipped, 100 to 199 are
// range, 200 to 209 are tail, and frame 210 returns false. The end is thus noticed on the first
// frame too many, not on the last one kept.
bool ExportTap::take_frame(float left, float right) {
    const std::uint64_t n = frames_seen_++;
    if (n < span_.start.value) return true;
    if (n < span_.end.value) {
        ++range_frames_;
        samples_.push_back(left);
        samples_.push_back(right);
        return true;
    }
    std::uint64_t limit = 0;
    if (span_.tail.kind == delivery::Tail::Fixed) limit = span_.tail.length.value;
    if (span_.tail.kind == delivery::Tail::UntilQuiet) limit = span_.tail.cap.value;
    if (span_.tail.kind == delivery::Tail::None || tail_frames_ >= limit) return false;
    ++tail_frames_;
    samples_.push_back(left);
    samples_.push_back(right);
    if (watch_) {
        const float frame[2] = {left, right};
        // The frame on which the watch ends the tail has already been stored and counted.
        if (!watch_->observe(frame, 1)) return false;
    }
    return true;
}

void ExportTap::on_audio_rendered(std::span<const std::uint8_t> block, std::int64_t /*position*/) {
    if (done_) return;
    if (cancel_.cancelled()) {
        done_ = true;
        // Frees the memory at once; render returns the cancelled error before it would use the
        // samples.
        samples_ = {};
        return;
    }
    // A frame is 8 bytes; bytes left over at the end of a block are dropped.
    const std::size_t frames = block.size() / (2 * sizeof(float));
    std::size_t f = 0;
    // Frames before the start are skipped and the range's frames copied as one run; only the tail
    // is taken frame by frame.
    if (frames_seen_ < span_.start.value) {
        const std::uint64_t skipped = std::min<std::uint64_t>(frames, span_.start.value - frames_seen_);
        f += skipped;
        frames_seen_ += skipped;
    }
    if (f < frames && frames_seen_ < span_.end.value) {
        const std::uint64_t kept = std::min<std::uint64_t>(frames - f, span_.end.value - frames_seen_);
        // Reserves the whole range on the first kept frame, so later blocks do not reallocate
        // until the tail begins.
        if (samples_.empty()) samples_.reserve(2 * span_.length());
        const std::size_t at = samples_.size();
        samples_.resize(at + 2 * kept);
        std::memcpy(samples_.data() + at, block.data() + f * 2 * sizeof(float), kept * 2 * sizeof(float));
        f += kept;
        frames_seen_ += kept;
        range_frames_ += kept;
    }
    for (; f < frames; ++f) {
        float frame[2];
        // Copied rather than cast, because a byte block need not be aligned for floats.
        std::memcpy(frame, block.data() + f * sizeof(frame), sizeof(frame));
        if (!take_frame(frame[0], frame[1])) {
            done_ = true;
            return;
        }
    }
}

std::vector<float> ExportTap::take_samples() { return std::exchange(samples_, {}); }

// Registers the engine's classes before any pass can run; the constructor below only stores the
// pass it is given.
KestrelOfflineRender::KestrelOfflineRender() : pass_(offline_pass) { register_engine_classes(); }

KestrelOfflineRender::KestrelOfflineRender(OfflinePass pass) : pass_(std::move(pass)) {}

std::expected<delivery::RenderReport, delivery::RenderError> KestrelOfflineRender::render(
    std::shared_ptr<const playback::PlaybackSnapshot> snapshot, const delivery::RenderSpan& span,
    delivery::RenderSink& sink, const delivery::CancelFlag& cancel) {
    using delivery::RenderError;
    const std::uint64_t length = span.length();
    // An empty range is still valid when the tail can add frames.
    if (length == 0 && !span.tail_adds_frames())
        return std::unexpected(RenderError{RenderError::Other{"the range holds no time"}});

    auto tap = std::make_shared<ExportTap>(span, cancel);
    auto notes = pass_(*snapshot, tap);
    if (!notes) return std::unexpected(RenderError{RenderError::Other{std::move(notes.error())}});
    if (cancel.cancelled()) return std::unexpected(RenderError{RenderError::Cancelled{}});

    std::vector<float> samples = tap->take_samples();
    std::uint64_t range_frames = tap->range_frames();
    const std::uint64_t tail_frames = tap->tail_frames();
    // If 600 of 1000 frames arrived, 800 zero samples are added and the range counts as full.
    // Silence after tail frames would land in the wrong place, hence the second condition.
    if (range_frames < length && tail_frames == 0) {
        samples.resize(samples.size() + 2 * (length - range_frames), 0.0f);
        range_frames = length;
    }

    for (std::size_t at = 0; at < samples.size(); at += kBlockSamples) {
        const std::size_t n = std::min(kBlockSamples, samples.size() - at);
        // A sink that refuses a block ends delivery, but the report still gives the full counts.
        // The last block may be short: 10000 samples go out as 8192 and 1808.
        if (!sink.accept(std::span<const float>(samples.data() + at, n), n / 2)) break;
    }

    delivery::RenderReport report;
    // The pass may succeed with a null list, which means no notes.
    if (*notes)
        for (const std::string& note : **notes)
            report.notes.push_back(std::make_shared<const std::string>(note));
    report.range_frames = range_frames;
    report.tail_frames = tail_frames;
    return report;
}

delivery::RateSupport KestrelOfflineRender::rates() const { return {delivery::RateSupport::SessionOnly{}}; }

std::vector<routing::ChannelLayout> KestrelOfflineRender::layouts() const {
    return {routing::ChannelLayout::stereo()};
}

}  // namespace velmora::engine
