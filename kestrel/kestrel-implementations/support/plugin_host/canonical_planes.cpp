// Plane windows, scratch planes and the publishing of a plug-in's output planes.

#include "kestrel/kestrel-implementations/support/plugin_host/canonical_planes.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <fmt/core.h>

#include "kestrel/kestrel-implementations/support/audio/host_audio_buffer.hpp"

namespace kestrel::canonical_planes {
namespace {

constexpr std::string_view kPublishFunction =
    "kestrel_implementations::support::plugin_host::canonical_planes::publish_plugin_output";
constexpr std::size_t kSampleBytes = sizeof(float);

// The bounds test comes first, so an index past the last slot counts as not live instead of being
// read.
bool is_live(const ChannelPositions& live, std::size_t index) {
    return index < live.slot_count() && live.slots()[index].has_value();
}

}  // namespace

// The window is in ascending order and can be shorter than `plugin_channels`: with planes 1, 4 and
// 6 live, two channels give {1, 4}; with only plane 3 live they give {3}.
Window plugin_window(const IHostAudioBuffer& input, std::size_t plugin_channels) {
    const std::size_t planes = input.get_planes_count();
    const ChannelPositions live = input.query_live_positions();
    Window window;
    const std::size_t searched = std::min(planes, live.slot_count());
    for (std::size_t i = 0; i < searched && window.size() < plugin_channels; ++i)
        if (is_live(live, i)) window.push_back(i);
    if (!window.empty()) return window;
    // Reached when no live plane was found: 8 planes and two channels give {0, 1}, a mono buffer
    // gives {0}.
    const std::size_t identity = std::min(planes, plugin_channels);
    for (std::size_t i = 0; i < identity; ++i) window.push_back(i);
    return window;
}

void fill_silent_planes(ScratchPlanes& planes, std::size_t plane_count, std::size_t frames) {
    planes.resize(plane_count);
    // assign sets the length and overwrites every sample, so nothing of the previous block
    // remains.
    for (auto& plane : planes) plane.assign(frames, 0.0f);
}

void gather_window_planes(const IHostAudioBuffer& input, std::span<const std::size_t> window,
                          ScratchPlanes& planes, std::size_t plane_count, std::size_t frames) {
    // Zeroing comes before the copies because the loop below may skip a plane or fill only its
    // start: 400 source samples in a 512-frame block leave the last 112 silent.
    fill_silent_planes(planes, plane_count, frames);
    const std::size_t buffer_planes = input.get_planes_count();
    const std::size_t used = std::min(window.size(), plane_count);
    for (std::size_t i = 0; i < used; ++i) {
        const std::size_t p = window[i];
        if (p >= buffer_planes) continue;
        const HostAudioPlane source = input.realize_for_read(p);
        const std::size_t samples = std::min(frames, source.data.size() / kSampleBytes);
        if (samples > 0) std::memcpy(planes[i].data(), source.data.data(), samples * kSampleBytes);
    }
}

KestrelResult<std::shared_ptr<IHostAudioBuffer>> publish_plugin_output(
    const HostAudioBufferDescriptor& output, const ScratchPlanes& plugin_planes, std::size_t output_count,
    const IHostAudioBuffer* input, std::span<const std::size_t> window) {
    const std::size_t n = output.channels;

    std::vector<std::uint64_t> kept;
    for (std::size_t i = 0; i < window.size() && kept.size() < output_count; ++i) {
        // Stops rather than skips, so that kept[i] stays paired with the plug-in's plane i. With 4
        // output channels, window {2, 5} keeps {2}.
        if (window[i] >= n) break;
        kept.push_back(window[i]);
    }
    const std::size_t kept_count = kept.size();

    // `live` collects every plane that needs storage in the new buffer: the kept ones first, then
    // those passed through.
    std::vector<std::uint64_t> live = kept;
    std::vector<std::uint64_t> pass_through;
    if (input != nullptr) {
        const ChannelPositions positions = input->query_live_positions();
        const std::size_t searched = std::min(n, positions.slot_count());
        for (std::size_t i = 0; i < searched; ++i) {
            if (!is_live(positions, i)) continue;
            // A kept plane carries the plug-in's result, so the input must not be copied over it.
            // A window plane beyond `output_count` is not kept and passes through: window {0, 1}
            // with one output keeps 0 and, if live, passes 1.
            if (std::find(kept.begin(), kept.end(), i) != kept.end()) continue;
            pass_through.push_back(i);
            live.push_back(i);
        }
    }

    auto allocated = allocate_sparse_planar_buffer(output, live);
    if (!allocated) return std::unexpected(std::move(allocated.error()));
    std::shared_ptr<IHostAudioBuffer> buffer = std::move(*allocated);

    const std::size_t published = std::min(kept_count, output_count);
    for (std::size_t i = 0; i < published; ++i) {
        auto target = buffer->query_plane_with_data_mut(kept[i]);
        if (!target) {
            return std::unexpected(
                make_error(ErrorType::InternalError,
                           fmt::format("publish_plugin_output: output buffer missing plane {}", kept[i]),
                           kPublishFunction));
        }
        // A plane the plug-in was not given (a mono instrument published as a pair) stays silent.
        if (i >= plugin_planes.size()) continue;
        const std::vector<float>& source = plugin_planes[i];
        // Bounded by both sides: a shorter plug-in plane fills only the start of the target, a
        // longer one is cut at the target's end.
        const std::size_t samples = std::min(source.size(), target->data.size() / kSampleBytes);
        if (samples > 0) std::memcpy(target->data.data(), source.data(), samples * kSampleBytes);
    }

    // `input` is not null inside this loop, since pass_through gets entries only when there is an
    // input.
    for (std::uint64_t p : pass_through) {
        auto source = input->query_plane_with_data(p);
        auto target = buffer->query_plane_with_data_mut(p);
        if (!source || !target) continue;
        // Copied as raw bytes, up to the shorter of the two planes.
        const std::size_t bytes = std::min(source->data.size(), target->data.size());
        if (bytes > 0) std::memcpy(target->data.data(), source->data.data(), bytes);
    }
    return buffer;
}

}  // namespace kestrel::canonical_planes
