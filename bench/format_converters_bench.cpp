// The format converters' passes against the plain library loops they wrap, in the same run.
//
// Resampling: 10 s of stereo F32 at 44.1 kHz to 48 kHz in 480-frame requests through
// resample_window (a fresh context per window with 256 frames of history and look-ahead), against
// one continuous libswresample stream and one speexdsp resampler (quality 4) over the same audio.
// Scaling: scale_to_image of a 1080p YUV420P frame onto a 1280 by 720 ZRGB canvas (Fit, the canvas
// minted and cleared per frame as the node's reserve does), against a plain sws_scale loop with the
// same flags into one preallocated frame.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "kestrel/kestrel-implementations/domains/domains_registration.hpp"
#include "kestrel/kestrel-implementations/images/image_creation.hpp"
#include "kestrel/kestrel-implementations/images/images_registration.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/audio_format_converter/resample_window.hpp"
#include "kestrel/kestrel-implementations/nodes/filters/ffmpeg_video_scaler/video_scaling_pass.hpp"
#include "kestrel/kestrel-implementations/nodes/testing/engine_registries.hpp"
#include "kestrel/kestrel-implementations/support/support_registration.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"

namespace {

using namespace kestrel;

// Rates are in frames per second and stand at 147 to 160, so 441 input frames make exactly 480
// output frames. The chunk sizes of the two library loops rest on this: after a change to either
// rate or to kRequestFrames, both kChunk values must be worked out again.
constexpr std::uint64_t kInputRate = 44100;
constexpr std::uint64_t kOutputRate = 48000;
constexpr std::uint64_t kSeconds = 10;
constexpr std::uint64_t kRequestFrames = 480;
constexpr std::uint64_t kChannels = 2;

void register_once() { kestrel::testing::register_engine_once(); }

// 10 s of interleaved stereo: two sines, a little apart.
const std::vector<float>& input_audio() {
    // Filled on the first call, which each caller makes before its timed loop, so generation stays
    // out of the measurements. The buffer holds 44100 × 10 × 2 = 882000 floats.
    static const std::vector<float> samples = [] {
        std::vector<float> out(kInputRate * kSeconds * kChannels);
        for (std::size_t t = 0; t < kInputRate * kSeconds; ++t) {
            // The phase is worked out from t each time instead of being summed, so rounding errors
            // do not build up over the 441000 frames.
            const double x = static_cast<double>(t) / static_cast<double>(kInputRate);
            out[t * 2] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * x));
            out[t * 2 + 1] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 660.0 * x));
        }
        return out;
    }();
    return samples;
}

// 48000 × 10 = 480000 frames, or 1000 requests of 480. The three resampling benchmarks all report
// this figure per iteration, so their items_per_second compare directly. It is signed to match the
// window positions.
constexpr std::int64_t kOutputFramesTotal = static_cast<std::int64_t>(kOutputRate * kSeconds);

void BM_ResampleWindowRequests(benchmark::State& state) {
    const std::vector<float>& audio = input_audio();
    const std::int64_t available = static_cast<std::int64_t>(kInputRate * kSeconds);
    for (auto _ : state) {
        for (std::int64_t start = 0; start < kOutputFramesTotal;
             start += static_cast<std::int64_t>(kRequestFrames)) {
            // Planning, allocating the window and copying into it are all timed, because each
            // request pays for them.
            const ResampleWindowPlan plan =
                plan_resample_window(start, kRequestFrames, kInputRate, kOutputRate);
            // The window's input, zero past the end of the audio.
            std::vector<std::uint8_t> window(plan.input_frames * kChannels * sizeof(float));
            // Limits the copy to audio that exists. With 441000 frames available, a window of 700
            // frames starting at 440800 copies 200, and the other 500 keep the zeros the vector
            // was created with. A window starting at or past the end copies nothing.
            const std::int64_t have =
                std::max<std::int64_t>(0, std::min<std::int64_t>(static_cast<std::int64_t>(plan.input_frames),
                                                                 available - plan.window_start));
            std::memcpy(window.data(), audio.data() + static_cast<std::size_t>(plan.window_start) * kChannels,
                        static_cast<std::size_t>(have) * kChannels * sizeof(float));
            // The sample format is F32 on both sides, so only the rate changes. The skip and
            // output counts must come from the same plan as the window, since they were worked out
            // for its start and length.
            ResampleSpec spec{plan.input_frames,
                              static_cast<std::uint32_t>(kInputRate),
                              static_cast<std::uint32_t>(kOutputRate),
                              kChannels,
                              AudioSampleFormat::F32,
                              false,
                              AudioSampleFormat::F32,
                              false,
                              plan.skip_frames,
                              plan.output_frames};
            auto out = resample_window({std::move(window)}, spec);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kOutputFramesTotal);
}
BENCHMARK(BM_ResampleWindowRequests)->Unit(benchmark::kMillisecond);

void BM_SwresampleContinuous(benchmark::State& state) {
    const std::vector<float>& audio = input_audio();
    // Room for 1920 frames, four times what a chunk yields on average, so a call that releases
    // held-back frames still fits. Each call overwrites the output of the one before.
    std::vector<float> out(kRequestFrames * 4 * kChannels);
    for (auto _ : state) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, static_cast<int>(kChannels));
        // A new context per iteration starts the filter without history, so the iterations do
        // equal work. Its setup is timed too, spread over 1000 chunks.
        SwrContext* context = nullptr;
        // This call takes the output settings before the input settings.
        swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(kOutputRate), &layout,
                            AV_SAMPLE_FMT_FLT, static_cast<int>(kInputRate), 0, nullptr);
        swr_init(context);
        constexpr std::size_t kChunk = 441;  // the input of one 480-frame request
        // 441000 frames divide into exactly 1000 chunks, so the last read ends where the audio
        // ends.
        for (std::size_t t = 0; t < kInputRate * kSeconds; t += kChunk) {
            const auto* in = reinterpret_cast<const std::uint8_t*>(audio.data() + t * kChannels);
            auto* o = reinterpret_cast<std::uint8_t*>(out.data());
            // Both counts are frames per channel, not floats. The context keeps filter history
            // between calls, so the first calls can return fewer than 480 frames.
            benchmark::DoNotOptimize(swr_convert(context, &o, static_cast<int>(kRequestFrames * 4), &in,
                                                 static_cast<int>(kChunk)));
        }
        swr_free(&context);
    }
    state.SetItemsProcessed(state.iterations() * kOutputFramesTotal);
}
BENCHMARK(BM_SwresampleContinuous)->Unit(benchmark::kMillisecond);

void BM_SpeexdspQuality4(benchmark::State& state) {
    const std::vector<float>& audio = input_audio();
    std::vector<float> out(kRequestFrames * 4 * kChannels);
    for (auto _ : state) {
        int error = 0;
        SpeexResamplerState* resampler =
            speex_resampler_init(static_cast<spx_uint32_t>(kChannels), static_cast<spx_uint32_t>(kInputRate),
                                 static_cast<spx_uint32_t>(kOutputRate), 4, &error);
        constexpr spx_uint32_t kChunk = 441;
        for (std::size_t t = 0; t < kInputRate * kSeconds; t += kChunk) {
            // Both lengths are in-out and per channel: the call replaces them with the frames
            // consumed and produced. They are set again for each chunk, or one call's output count
            // would become the next call's limit.
            spx_uint32_t in_len = kChunk;
            spx_uint32_t out_len = static_cast<spx_uint32_t>(kRequestFrames * 4);
            speex_resampler_process_interleaved_float(resampler, audio.data() + t * kChannels, &in_len,
                                                      out.data(), &out_len);
            benchmark::DoNotOptimize(out_len);
        }
        speex_resampler_destroy(resampler);
    }
    state.SetItemsProcessed(state.iterations() * kOutputFramesTotal);
}
BENCHMARK(BM_SpeexdspQuality4)->Unit(benchmark::kMillisecond);

FfmpegFrameHandle source_frame() {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 1920;
    frame->height = 1080;
    // Format, width and height must be set before this, as the plane sizes are worked out from
    // them.
    av_frame_get_buffer(frame, 32);
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? 1080 : 540;
        // Each row gets one value over its full stride, padding included. Luma row 100 holds 300 &
        // 0xFF = 44, and row 10 of plane 1 holds 30 + 50 = 80.
        for (int y = 0; y < rows; ++y)
            std::memset(frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p],
                        (y * 3 + p * 50) & 0xFF, static_cast<std::size_t>(frame->linesize[p]));
    }
    return FfmpegFrameHandle(frame, [](AVFrame* f) { av_frame_free(&f); });
}

void BM_ScaleToImageFit(benchmark::State& state) {
    register_once();
    FfmpegFrameHandle frame = source_frame();
    auto image = create_ffmpeg_image(frame, Timebase{1, 30});
    // Kept across iterations so that a context made for one frame can serve the next; the counter
    // below gives the total made over the whole run, not per iteration.
    ScalerCache cache;
    std::shared_ptr<IFfmpegHostDomain> domain = get_ffmpeg_host_domain();
    for (auto _ : state) {
        auto canvas = domain->allocate_frame(1280, 720, NamedPixelFormat::ZRGB);
        (*canvas)->clear();
        std::shared_ptr<IUnknown> reservation = (*canvas)->reservation();
        // Source and canvas are both 16:9, so Fit scales by 2/3 each way and the picture covers
        // the canvas.
        auto scaled = scale_to_image(
            *image, 1920, 1080, ScalerCanvas{AvFramePtr((*canvas)->release_frame()), std::move(reservation)},
            ScalingMode::Fit, cache);
        benchmark::DoNotOptimize(scaled);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["contexts_created"] = static_cast<double>(cache.contexts_created());
}
BENCHMARK(BM_ScaleToImageFit)->Unit(benchmark::kMillisecond);

// The share of the canvas in the pass: minting and clearing one 1280 by 720 ZRGB frame.
void BM_CanvasMintAndClear(benchmark::State& state) {
    register_once();
    std::shared_ptr<IFfmpegHostDomain> domain = get_ffmpeg_host_domain();
    for (auto _ : state) {
        // The canvas goes out of scope at the end of each iteration, so letting it go is timed
        // along with making it.
        auto canvas = domain->allocate_frame(1280, 720, NamedPixelFormat::ZRGB);
        (*canvas)->clear();
        benchmark::DoNotOptimize(canvas);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanvasMintAndClear)->Unit(benchmark::kMillisecond);

void BM_SwsScaleLoop(benchmark::State& state) {
    FfmpegFrameHandle frame = source_frame();
    SwsContext* context = sws_getContext(1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_0RGB,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVFrame* out = av_frame_alloc();
    out->format = AV_PIX_FMT_0RGB;
    out->width = 1280;
    out->height = 720;
    av_frame_get_buffer(out, 32);
    for (auto _ : state) {
        // Rows 0 to 1080 are the whole source in one slice. The context and the output frame
        // already exist, so only the scaling is timed, over the same pixels each time.
        benchmark::DoNotOptimize(
            sws_scale(context, frame->data, frame->linesize, 0, 1080, out->data, out->linesize));
    }
    av_frame_free(&out);
    sws_freeContext(context);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwsScaleLoop)->Unit(benchmark::kMillisecond);

}  // namespace
