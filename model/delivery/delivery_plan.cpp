#include "model/delivery/delivery_plan.hpp"

#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace velmora::delivery {

std::size_t DeliveryPlan::file_count() const {
    std::size_t count = 0;
    for (const PlannedRender& render : renders)
        if (render.enabled) ++count;
    return count;
}

std::optional<std::uint64_t> DeliveryPlan::bytes() const {
    std::uint64_t total = 0;
    for (const PlannedRender& render : renders) {
        if (!render.enabled) continue;
        if (!render.estimated_bytes) return std::nullopt;
        total = num::saturating_add(total, *render.estimated_bytes);
    }
    return total;
}

std::string RevisionId::label() const { return fmt::format("v{}", value); }

std::string rate_token(std::uint32_t hz) {
    const std::uint32_t k = hz / 1000, r = hz % 1000;
    if (r == 0) return fmt::format("{}k", k);
    return fmt::format("{}k{}", k, r / 100);
}

std::uint64_t tail_allowance(const Tail& tail) {
    switch (tail.kind) {
        case Tail::None: return 0;
        case Tail::Fixed: return tail.length.value;
        case Tail::UntilQuiet: return tail.cap.value;
    }
    return 0;
}

std::optional<std::uint64_t> estimated_bytes(const ExportFormat& format, std::uint64_t frames,
                                             std::uint16_t channels) {
    std::uint64_t per_sample = 0;
    switch (format.encoding.kind) {
        case Encoding::PcmInt: per_sample = format.encoding.depth == BitDepth::Sixteen ? 2 : 3; break;
        case Encoding::PcmFloat32: per_sample = 4; break;
        case Encoding::Flac: return std::nullopt;
    }
    std::uint64_t header = 0;
    switch (format.container) {
        case Container::Wav: header = 44; break;
        case Container::Aiff: header = 54; break;
        case Container::Caf: header = 68; break;
        case Container::Flac: return std::nullopt;
    }
    const std::uint64_t samples = num::saturating_mul(frames, std::uint64_t{channels});
    return num::saturating_add(num::saturating_mul(samples, per_sample), header);
}

namespace {

// "mix.final.wav" -> "mix.final" and ".wav"; "readme" -> "readme" and "".
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

void settle_collisions(std::vector<PlannedRender>& renders, const std::vector<bool>& suffix) {
    // Views of the renders' final names: each render is settled once, and the
    // list does not grow, so a name's text stays where it is.
    std::unordered_set<std::string_view> taken;
    taken.reserve(renders.size());
    const auto settle = [&](std::size_t i) {
        PlannedRender& render = renders[i];
        if (taken.insert(render.file_name).second) return;
        if (i >= suffix.size() || !suffix[i]) {
            render.collides = true;
            return;
        }
        const auto [stem, extension] = split_extension(render.file_name);
        for (std::uint64_t n = 2;; ++n) {
            std::string candidate = fmt::format("{}-{}{}", stem, n, extension);
            if (taken.contains(candidate)) continue;
            render.file_name = std::move(candidate);
            taken.insert(render.file_name);
            return;
        }
    };
    for (std::size_t i = 0; i < renders.size(); ++i)
        if (renders[i].enabled) settle(i);
    for (std::size_t i = 0; i < renders.size(); ++i)
        if (!renders[i].enabled) settle(i);
}

}  // namespace velmora::delivery
