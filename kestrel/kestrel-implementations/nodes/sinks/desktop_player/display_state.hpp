// The output side's audio without a device (offline renders): chunks received from the pipeline
// wait in start-sample order and go to the output tap from the audio cursor on, each with the
// sample position of its first frame played.
//
//   - A chunk ending at or before the cursor is late: dropped, its frames given back.
//   - A chunk starting after the cursor waits for it.
//   - A chunk straddling the cursor is played from the cursor; the frames cut are given back.
//   - A chunk replacing one of the same start gives the old one's frames back.
//   - After a seek (envelope pending) the first chunk played fades in over its first three frames.
// Every give-back lowers the shared buffered-samples counter (never below 0) and wakes the
// pipeline.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-interfaces/playback.hpp"

namespace kestrel {
class OutputTap;
class Semaphore;
}  // namespace kestrel

namespace kestrel::desktop_player {

// One collected audio chunk: interleaved bytes in the rendered layout and the session's format.
struct ReadyAudio {
    std::int64_t start = 0;
    std::uint64_t frames = 0;
    std::vector<std::uint8_t> bytes;
};

// A live run's display copy of one image plane: 32-bit words, row by row, each made of the source
// pixel's bytes 3, 2 and 1 and then a zero byte (ZRGB in, 0x00RRGGBB words out on a little-endian
// host); rows shorter than the width are padded with zero pixels. Only 4-byte packed planes whose
// line size holds the width are copied: any other plane gives nothing (the frame goes without a
// copy).
struct DisplayPlane {
    std::span<const std::uint8_t> data;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t line_size = 0;
    std::uint64_t bytes_per_pixel = 4;
};
std::optional<std::vector<std::uint32_t>> make_display_copy(const DisplayPlane& plane);

// Interleaves planar samples: rendered channel k of `out` (frames × sources.size() samples of
// `width` bytes, zero-filled by the caller) takes its samples from sources[k]; an empty source
// leaves its channel silent, a short one fills what it has.
void interleave_planes(std::span<const std::span<const std::uint8_t>> sources, std::uint64_t frames,
                       std::uint64_t width, std::span<std::uint8_t> out);

struct DevicelessAudioDrain {
    std::map<std::int64_t, ReadyAudio> pending;
    std::int64_t cursor = 0;
    std::uint64_t consumed_chunks = 0;
    AudioSampleFormat format = AudioSampleFormat::F32;
    std::uint64_t channels = 2;
    bool envelope_pending = false;
    std::shared_ptr<std::atomic<std::uint64_t>> buffered;
    std::shared_ptr<Semaphore> pipeline_wake;
    std::shared_ptr<OutputTap> tap;
    std::vector<PlayedFrame> played;

    void receive(ReadyAudio chunk);
    // Whether anything was taken from the pending chunks.
    bool drain();

private:
    void give_back(std::uint64_t frames);
};

}  // namespace kestrel::desktop_player
