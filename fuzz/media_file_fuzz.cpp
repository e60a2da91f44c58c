// Arbitrary bytes as a media file: the media-file source opens them from a memory file, then every
// stream opens its own demuxer, reads to the end (bounded), and seeks and asks for key frames at
// times taken from the input; then every stream runs its decode work unit (the audio unit or the
// video decode step, called directly) for a bounded number of iterations towards a pending target
// taken from the input. Nothing may crash, hang, leak or raise a sanitizer report. Seeds come
// from the test media writer (media_file_seeds):
//   cmake --build build-fuzz --target media_file_fuzz media_file_seeds
//   build-fuzz/fuzz/media_file_seeds /tmp/media-seeds
//   nice -n 15 build-fuzz/fuzz/media_file_fuzz -timeout=20 -max_len=65536 -max_total_time=600 /tmp/media-corpus /tmp/media-seeds
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/engine_fuzz_support.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/ffmpeg_source.hpp"
#include "kestrel/kestrel-implementations/nodes/sources/ffmpeg_source/source_environment.hpp"

namespace {

constexpr int kMaxPackets = 4096;
constexpr int kMaxWorkUnits = 96;

// A time in the stream's ticks from eight input bytes (zero past the end).
std::int64_t ticks_at(const std::uint8_t* data, std::size_t size, std::size_t offset) {
    std::int64_t value = 0;
    if (offset < size) std::memcpy(&value, data + offset, std::min<std::size_t>(8, size - offset));
    return value % 10'000'000;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::set_up_engine("64");
    // Single-threaded decoders, so every input runs the same way on every machine.
    kestrel::set_logical_processor_count(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::MemoryFile file("media", data, size);
    if (!file.ok()) return 0;
    const std::string path = file.path();
    auto node = kestrel::make_ffmpeg_source(nullptr);
    if (node->open_path(path)) {
        std::vector<std::uint32_t> indices;
        for (const auto& [index, stream] : node->get_detail()->get().streams) indices.push_back(index);
        std::size_t cursor = 0;
        for (std::uint32_t index : indices) {
            auto demuxer = kestrel::FfmpegDemuxer::open(path, index);
            if (!demuxer) continue;
            kestrel::FfmpegDemuxer& d = **demuxer;
            for (int i = 0; i < kMaxPackets; ++i) {
                const kestrel::DemuxOutcome outcome = d.demux_one();
                if (outcome.kind == kestrel::DemuxOutcome::Kind::EndOfInput) break;
                (void)d.take_packet();
            }
            const kestrel::Timebase timebase = d.stream_timebase();
            if (!timebase.is_valid()) continue;
            for (int probe = 0; probe < 3; ++probe, cursor += 8) {
                const kestrel::Timestamp at{static_cast<double>(ticks_at(data, size, cursor)), timebase};
                (void)d.query_keyframe_at_or_before(at);
                (void)d.keyframe_and_gop_at_or_before(at);
                if (auto landed = d.seek_to_pts(at); landed && *landed) {
                    for (int i = 0; i < 64 && d.demux_one().kind != kestrel::DemuxOutcome::Kind::EndOfInput;
                         ++i)
                        (void)d.take_packet();
                }
            }
        }
        for (std::uint32_t index : indices) {
            std::shared_ptr<kestrel::FfmpegStream> stream = node->query_stream(index);
            if (!stream) continue;
            auto demuxer = kestrel::FfmpegDemuxer::open(path, index);
            if (!demuxer) continue;
            {
                std::lock_guard lock(stream->demuxer_mutex);
                stream->demuxer = std::move(*demuxer);
            }
            const std::int64_t wanted = ticks_at(data, size, cursor);
            cursor += 8;
            kestrel::Timestamp target;
            if (stream->is_audio()) {
                std::lock_guard lock(stream->audio_mutex);
                target = kestrel::Timestamp{static_cast<double>(wanted), stream->audio->sample_timebase()};
                stream->audio->buffer_budget_bytes = 1u << 20;
            } else {
                target = kestrel::Timestamp{static_cast<double>(wanted), stream->video->timebase};
                std::lock_guard lock(stream->video->ring_mutex);
                stream->video->ring.resize(3);
            }
            {
                std::lock_guard lock(node->pending_mutex);
                node->pending_requests.insert_or_assign(kestrel::RequestId::new_v4(),
                                                        kestrel::PendingRequest{target, index});
            }
            for (int unit = 0; unit < kMaxWorkUnits; ++unit) {
                kestrel::KestrelResult<bool> step = false;
                try {
                    step = stream->is_audio() ? node->process_one_audio_work_unit(index, *stream, 0)
                                              : node->process_one_video_work_unit(index, *stream, target, 0);
                } catch (const std::logic_error&) {
                    break;  // a frame the decoder gave without data: the task fails the stream
                }
                if (!step || *step) break;
            }
        }
    }
    return 0;
}
