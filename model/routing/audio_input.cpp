/*
 * Implements channel selections, their labels, device lookup and the step from a captured file to
 * a take. Indices are held from 0 and shown from 1, so labels and messages add one.
 */
#include "model/routing/audio_input.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace velmora::routing {

std::expected<InputChannels, std::string> InputChannels::from_list(std::vector<std::uint16_t> indices) {
    if (indices.empty()) return std::unexpected(std::string("an input takes at least one channel"));
    std::set<std::uint16_t> seen;
    for (auto index : indices) {
        // insert reports false for an index already seen, so the error names the first repeat: {0,
        // 2, 0} reports channel 1.
        if (!seen.insert(index).second) {
            return std::unexpected(fmt::format("input channel {} is named twice", index + 1u));
        }
    }
    return InputChannels(std::move(indices));
}

InputChannels InputChannels::pair(std::uint16_t first) {
    // Leaves room for a + 1 in 16 bits: 65535 becomes the pair 65534 and 65535 instead of wrapping
    // to 0.
    const std::uint16_t a = std::min<std::uint16_t>(first, 65534);
    return InputChannels(std::vector<std::uint16_t>{a, static_cast<std::uint16_t>(a + 1)});
}

std::span<const std::uint16_t> InputChannels::indices() const { return indices_; }

std::size_t InputChannels::width() const {
    // Guards the dereference below, since max_element on an empty list returns end().
    if (indices_.empty()) return 1;
    return static_cast<std::size_t>(*std::max_element(indices_.begin(), indices_.end())) + 1;
}

std::string InputChannels::label() const {
    if (indices_.size() == 1) return fmt::format("{}", indices_[0] + 1u);
    // Only an ascending neighbour pair gets the dash: {0, 1} is "1-2", but {1, 0} is "2, 1", which
    // keeps the recording order visible.
    if (indices_.size() == 2 && indices_[1] == indices_[0] + 1u) {
        return fmt::format("{}-{}", indices_[0] + 1u, indices_[1] + 1u);
    }
    std::string text;
    for (std::size_t i = 0; i < indices_.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("{}", indices_[i] + 1u);
    }
    return text;
}

std::string InputDeviceRef::label() const { return kind == Default ? "Default input" : name; }

std::string InputEndpoint::label() const { return device.label() + " \u00B7 " + channels.label(); }

std::string InputEndpoint::short_label() const {
    if (device.kind == InputDeviceRef::Default) return "in " + channels.label();
    return label();
}

std::optional<AudioInputDevice> AudioInputCatalog::resolve(const InputDeviceRef& device) const {
    if (device.kind == InputDeviceRef::Default) {
        for (const auto& d : devices) {
            if (d.is_default) return d;
        }
        if (devices.empty()) return std::nullopt;
        return devices.front();
    }
    // A named device that is absent gives nothing; there is no fallback to the default device.
    for (const auto& d : devices) {
        if (d.name == device.name) return d;
    }
    return std::nullopt;
}

AudioTake AudioTake::from_captured(const CapturedAudio& c, TrackId track, std::uint64_t start) {
    // Values are matched to AudioTake's fields by position. Several share a type, so reordering
    // those fields could swap values such as take and frames without a compile error.
    return AudioTake{c.layout, c.name, c.path, c.take, c.frames, c.sample_rate, c.bit_depth, track, start};
}

}  // namespace velmora::routing
