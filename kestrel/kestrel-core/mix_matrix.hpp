// Mix matrices onto the bed of speaker positions, and the soundstage downmixes with their fixed
// fold-down matrices.
//
// Column k of a coefficient row stands for the output position with code k + 1. Rows hold at
// most 32 coefficients and are stored without trailing zeros, so equal mixes have equal forms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/error.hpp"

namespace kestrel {

class KEHasher;

// The bed width.
inline constexpr std::size_t kBedWidth = 32;
// The canonical bus: the ten named positions L ... RTM.
inline constexpr std::size_t kCanonicalBusWidth = 10;

// One row per input lane.
class LaneMixMatrix {
public:
    LaneMixMatrix() = default;
    static KestrelResult<LaneMixMatrix> create(std::vector<std::vector<float>> rows);
    // Each live lane at position p to its own column p - 1 with gain 1; dead lanes feed nothing.
    static KestrelResult<LaneMixMatrix> identity_from_positions(const ChannelPositions& lanes);

    const std::vector<std::vector<float>>& rows() const noexcept { return rows_; }
    // The rows themselves, leaving this matrix without any.
    std::vector<std::vector<float>> take_rows() && noexcept { return std::move(rows_); }

    // "[[1.0], [0.0, 1.0]]"
    std::string debug() const;
    // For each row: its length, then each coefficient as a canonical float.
    void hash(KEHasher& hasher) const;

    // Same rows of the same lengths with equal coefficients; NaN equals NaN.
    friend bool operator==(const LaneMixMatrix& a, const LaneMixMatrix& b) noexcept;

private:
    std::vector<std::vector<float>> rows_;
};

// Input speaker position -> row of output coefficients, ordered by input code.
class ChannelMixMatrix {
public:
    using Row = std::pair<ChannelPosition, std::vector<float>>;

    ChannelMixMatrix() = default;
    static KestrelResult<ChannelMixMatrix> create(std::vector<Row> rows);

    const std::map<ChannelPosition, std::vector<float>>& rows() const noexcept { return rows_; }

    // 0 when the input has no row, the output code is 0 or lies beyond the row.
    float get(ChannelPosition input, ChannelPosition output) const noexcept;
    // Every output position (codes 1 to 32) some row feeds with a non-zero coefficient, ascending.
    std::vector<ChannelPosition> get_output_positions() const;

    std::string debug() const;

    // Same inputs in the same order with equal rows; NaN equals NaN.
    friend bool operator==(const ChannelMixMatrix& a, const ChannelMixMatrix& b) noexcept;

private:
    std::map<ChannelPosition, std::vector<float>> rows_;
};

// A timeline's speaker layout: six named layouts or a custom matrix.
class SoundstageDownmix {
public:
    enum class Kind : std::uint8_t {
        Mono,
        Stereo,
        Quad,
        Surround5_1,
        Surround7_1,
        Surround7_1_2,
        Custom,
    };

    // A named layout; Kind::Custom gives a custom layout with an empty matrix.
    SoundstageDownmix(Kind named) noexcept : kind_(named) {}  // NOLINT: implicit by design
    static SoundstageDownmix custom(ChannelMixMatrix matrix);

    Kind kind() const noexcept { return kind_; }
    // The custom matrix; nothing for a named layout.
    const ChannelMixMatrix* custom_matrix() const noexcept {
        return kind_ == Kind::Custom ? &matrix_ : nullptr;
    }
    // "mono", "stereo", "quad", "surround5_1", "surround7_1", "surround7_1_2", "custom".
    std::string_view raw_name() const noexcept;

    // The live delivery positions, ascending.
    std::vector<ChannelPosition> delivery_live_positions() const;
    // Their position-indexed layout: "[_, _, C]" for mono.
    ChannelPositions get_delivery_positions() const;
    // Without a downmix: the default layout for the channel count (which may fail).
    static KestrelResult<ChannelPositions> get_delivery_positions_or_default(
        const std::optional<SoundstageDownmix>& downmix, std::uint64_t channel_count);
    // The first named layout (mono, stereo, quad, 5.1, 7.1, 7.1.2) whose delivery positions equal
    // the layout slot for slot; a custom layout is never inferred.
    static std::optional<SoundstageDownmix> from_delivery_positions(const ChannelPositions& layout);
    // The matrix that folds the ten-position soundstage into this layout; a custom layout's own.
    ChannelMixMatrix fold_matrix() const;

    // "Mono" ... "Surround7_1_2", or "Custom(<matrix>)".
    std::string debug() const;

    friend bool operator==(const SoundstageDownmix&, const SoundstageDownmix&) = default;

private:
    SoundstageDownmix() = default;
    Kind kind_ = Kind::Mono;
    ChannelMixMatrix matrix_;  // used by Custom only
};

}  // namespace kestrel
