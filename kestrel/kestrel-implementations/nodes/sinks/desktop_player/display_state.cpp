#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/display_state.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "kestrel/kestrel-core/semaphore.hpp"
#include "kestrel/kestrel-implementations/nodes/sinks/desktop_player/playback_context.hpp"
#include "kestrel/kestrel-interfaces/output_tap.hpp"

namespace kestrel::desktop_player {

std::optional<std::vector<std::uint32_t>> make_display_copy(const DisplayPlane& plane) {
    if (plane.bytes_per_pixel != 4 || plane.line_size < plane.width * 4 ||
        plane.data.size() < plane.line_size * plane.height)
        return std::nullopt;
    std::vector<std::uint32_t> words(plane.width * plane.height, 0);
    for (std::uint64_t row = 0; row < plane.height; ++row) {
        const std::uint8_t* line = plane.data.data() + row * plane.line_size;
        std::uint32_t* out = words.data() + row * plane.width;
        for (std::uint64_t x = 0; x < plane.width; ++x) {
            const std::uint8_t* pixel = line + x * 4;
            const std::uint8_t bytes[4] = {pixel[3], pixel[2], pixel[1], 0};
            std::memcpy(out + x, bytes, 4);
        }
    }
    return words;
}

namespace {

template <std::size_t Width>
void interleave_fixed(std::span<const std::span<const std::uint8_t>> sources, std::uint64_t frames,
                      std::span<std::uint8_t> out) {
    const std::size_t channels = sources.size();
    for (std::size_t k = 0; k < channels; ++k) {
        const std::span<const std::uint8_t> plane = sources[k];
        const std::uint64_t available = std::min<std::uint64_t>(frames, plane.size() / Width);
        std::uint8_t* to = out.data() + k * Width;
        const std::uint8_t* from = plane.data();
        for (std::uint64_t f = 0; f < available; ++f)
            std::memcpy(to + f * channels * Width, from + f * Width, Width);
    }
}

}  // namespace

void interleave_planes(std::span<const std::span<const std::uint8_t>> sources, std::uint64_t frames,
                       std::uint64_t width, std::span<std::uint8_t> out) {
    if (out.size() < frames * sources.size() * width) return;
    switch (width) {
        case 1: interleave_fixed<1>(sources, frames, out); break;
        case 2: interleave_fixed<2>(sources, frames, out); break;
        case 4: interleave_fixed<4>(sources, frames, out); break;
        default: break;
    }
}

void DevicelessAudioDrain::give_back(std::uint64_t frames) {
    if (buffered) release_buffered(*buffered, frames);
    if (pipeline_wake) (void)pipeline_wake->signal();
}

void DevicelessAudioDrain::receive(ReadyAudio chunk) {
    if (auto found = pending.find(chunk.start); found != pending.end()) {
        give_back(found->second.frames);
        found->second = std::move(chunk);
        return;
    }
    const std::int64_t start = chunk.start;
    pending.emplace(start, std::move(chunk));
}

bool DevicelessAudioDrain::drain() {
    const std::uint64_t frame_bytes = bytes_per_sample(format) * channels;
    bool any = false;
    while (!pending.empty()) {
        auto first = pending.begin();
        const std::int64_t s = first->first;
        const auto f = static_cast<std::int64_t>(first->second.frames);
        if (cursor >= s + f) {
            give_back(static_cast<std::uint64_t>(f));
            pending.erase(first);
            any = true;
            continue;
        }
        if (cursor < s) break;
        ReadyAudio chunk = std::move(first->second);
        pending.erase(first);
        any = true;
        const auto offset = static_cast<std::uint64_t>(cursor - s);
        const std::uint64_t trim = std::min<std::uint64_t>(offset * frame_bytes, chunk.bytes.size());
        ++consumed_chunks;
        cursor = s + f;
        if (offset > 0) give_back(offset);
        std::span<std::uint8_t> bytes(chunk.bytes.data() + trim, chunk.bytes.size() - trim);
        if (envelope_pending && frame_bytes != 0) {
            envelope_pending = false;
            apply_seek_envelope(bytes, format, channels);
        }
        const std::int64_t position = s + static_cast<std::int64_t>(offset);
        played.push_back(PlayedFrame{position, static_cast<std::uint64_t>(f) - offset, true, Timestamp{}});
        if (!bytes.empty() && tap) tap->on_audio_rendered(bytes, position);
    }
    return any;
}

}  // namespace kestrel::desktop_player
