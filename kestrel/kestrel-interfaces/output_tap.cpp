#include "kestrel/kestrel-interfaces/output_tap.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numbers.hpp"
#include "kestrel/kestrel-core/core_support.hpp"

namespace kestrel {

KeyEdges compute_key_edges(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current) {
    auto held = [](std::span<const std::uint8_t> keys, std::uint8_t key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    KeyEdges edges;
    for (std::uint8_t key : current) {
        if (!held(previous, key)) edges.pressed.push_back(key);
    }
    for (std::uint8_t key : previous) {
        if (!held(current, key)) edges.released.push_back(key);
    }
    return edges;
}

KestrelResult<void> generate_audio(IHostAudioBuffer& buffer, std::uint64_t sample_offset,
                                   std::uint64_t sample_count) {
    constexpr std::string_view function = "kestrel_core::audio::generate_audio";
    const HostAudioBufferDescriptor descriptor = buffer.get_host_audio_buffer_descriptor();
    auto end = velmora::num::checked_add(sample_offset, sample_count);
    if (!end) {
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       fmt::format("generate_audio: sample_offset {} + sample_count {} overflows",
                                   sample_offset, sample_count),
                       function));
    }
    if (*end > descriptor.sample_count) {
        return std::unexpected(
            make_error(ErrorType::InvalidArgument,
                       fmt::format("generate_audio: range [{}, {}) exceeds buffer sample_count {}",
                                   sample_offset, *end, descriptor.sample_count),
                       function));
    }
    if (sample_count == 0) return {};
    const std::uint8_t fill = descriptor.sample_format == AudioSampleFormat::U8 ? 0x80 : 0x00;
    for (HostAudioPlaneMut& plane : buffer.get_planes_with_data_mut()) {
        if (plane.data.empty()) break;  // no sample storage from here on
        const std::uint64_t frame_bytes =
            velmora::num::saturating_mul(plane.channels, plane.bytes_per_sample);
        auto from = velmora::num::checked_mul(sample_offset, frame_bytes);
        auto to = velmora::num::checked_mul(*end, frame_bytes);
        if (!from || !to || *to > plane.data.size()) {
            velmora::invariant_broken("a host audio buffer's plane holds every sample frame of the buffer");
        }
        std::memset(plane.data.data() + *from, fill, static_cast<std::size_t>(*to - *from));
    }
    return {};
}

}  // namespace kestrel
