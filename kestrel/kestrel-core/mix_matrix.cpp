/*
 * Checks, normalises and compares the coefficient rows that say how much of each input reaches
 * each output, and supplies the fixed tables that fold the ten-position soundstage into smaller
 * layouts. Both matrix types take rows through a create step that refuses bad input before storing
 * anything, and the other methods lean on the trimmed, finite rows it leaves. A downmix carries a
 * kind and, for a custom one, its own matrix; fold tables for named kinds go through the same
 * create step. The gain tables and the delivery position lists describe the same layouts, so they
 * have to change together.
 */
#include "kestrel/kestrel-core/mix_matrix.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/core_support.hpp"
#include "kestrel/kestrel-core/hasher.hpp"

namespace kestrel {

namespace {

using P = ChannelPosition;

// Only the tail may go, because a coefficient's index is its output column: {0, 1, 0, 0} becomes
// {0, 1}. A row of nothing but zeros becomes empty.
void drop_trailing_zeros(std::vector<float>& row) {
    while (!row.empty() && row.back() == 0.0f) row.pop_back();  // -0.0 counts as zero
}

// Lengths are compared first, so {1} and {1, 0} would differ; callers rely on rows having been
// trimmed. The NaN test has to precede the != test, which is true for two NaNs.
bool same_coefficients(const std::vector<float>& a, const std::vector<float>& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (a[i] != b[i]) return false;
    }
    return true;
}

std::string debug_row(const std::vector<float>& row) {
    std::string out = "[";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ", ";
        out += detail::debug_f32(row[i]);
    }
    out += "]";
    return out;
}

// A row with one coefficient per (output, gain), each at index output code - 1.
std::vector<float> row_of(std::initializer_list<std::pair<P, float>> gains) {
    std::vector<float> row;
    for (auto [output, gain] : gains) {
        // C has code 3, so {C, 0.5} yields {0, 0, 0.5}. Outputs need a code of at least 1, since 0
        // would wrap to a huge index.
        std::size_t index = code_of(output) - 1u;
        // Grows only when needed, so outputs may come in any order without a lower code cutting
        // off a higher one.
        if (row.size() <= index) row.resize(index + 1, 0.0f);
        row[index] = gain;
    }
    return row;
}

// Sending C to both L and R at this gain keeps its total power: 0.5 + 0.5 = 1.
constexpr float kG = 0.70710677f;  // 1/sqrt(2)
constexpr float kH = 0.35355338f;  // 1/(2 sqrt(2))

// Each entry is an input position with the outputs it feeds. Every kind lists all ten inputs once,
// an empty row meaning that the input is dropped, as LFE is in mono, stereo and quad. A repeated
// input here would make create refuse the table and fold_matrix stop on a broken invariant.
std::vector<ChannelMixMatrix::Row> fold_rows(SoundstageDownmix::Kind kind) {
    using K = SoundstageDownmix::Kind;
    switch (kind) {
        // Surround and top inputs sit a factor of 1/sqrt(2) below the fronts: 0.5 x 0.7071 =
        // 0.3536. Gains are not normalised to a sum of 1; nine inputs all at 1.0 add up to 3 x 0.5
        // + 6 x 0.3536, about 3.62.
        case K::Mono:
            return {{P::L, row_of({{P::C, 0.5f}})}, {P::R, row_of({{P::C, 0.5f}})},
                    {P::C, row_of({{P::C, 0.5f}})}, {P::LFE, {}},
                    {P::LS, row_of({{P::C, kH}})},  {P::RS, row_of({{P::C, kH}})},
                    {P::LRS, row_of({{P::C, kH}})}, {P::RRS, row_of({{P::C, kH}})},
                    {P::LTM, row_of({{P::C, kH}})}, {P::RTM, row_of({{P::C, kH}})}};
        case K::Stereo:
            return {{P::L, row_of({{P::L, 1.0f}})},           {P::R, row_of({{P::R, 1.0f}})},
                    {P::C, row_of({{P::L, kG}, {P::R, kG}})}, {P::LFE, {}},
                    {P::LS, row_of({{P::L, 0.5f}})},          {P::RS, row_of({{P::R, 0.5f}})},
                    {P::LRS, row_of({{P::L, 0.5f}})},         {P::RRS, row_of({{P::R, 0.5f}})},
                    {P::LTM, row_of({{P::L, 0.5f}})},         {P::RTM, row_of({{P::R, 0.5f}})}};
        // There is no centre output, so C is still split over L and R, while the rear and top
        // inputs join the surround on their own side.
        case K::Quad:
            return {{P::L, row_of({{P::L, 1.0f}})},           {P::R, row_of({{P::R, 1.0f}})},
                    {P::C, row_of({{P::L, kG}, {P::R, kG}})}, {P::LFE, {}},
                    {P::LS, row_of({{P::LS, 1.0f}})},         {P::RS, row_of({{P::RS, 1.0f}})},
                    {P::LRS, row_of({{P::LS, kG}})},          {P::RRS, row_of({{P::RS, kG}})},
                    {P::LTM, row_of({{P::LS, kG}})},          {P::RTM, row_of({{P::RS, kG}})}};
        case K::Surround5_1:
            return {{P::L, row_of({{P::L, 1.0f}})},   {P::R, row_of({{P::R, 1.0f}})},
                    {P::C, row_of({{P::C, 1.0f}})},   {P::LFE, row_of({{P::LFE, 1.0f}})},
                    {P::LS, row_of({{P::LS, 1.0f}})}, {P::RS, row_of({{P::RS, 1.0f}})},
                    {P::LRS, row_of({{P::LS, kG}})},  {P::RRS, row_of({{P::RS, kG}})},
                    {P::LTM, row_of({{P::LS, kG}})},  {P::RTM, row_of({{P::RS, kG}})}};
        // Only the two top inputs lack an output of their own here; they go to LS and RS, not to
        // LRS and RRS.
        case K::Surround7_1:
            return {{P::L, row_of({{P::L, 1.0f}})},     {P::R, row_of({{P::R, 1.0f}})},
                    {P::C, row_of({{P::C, 1.0f}})},     {P::LFE, row_of({{P::LFE, 1.0f}})},
                    {P::LS, row_of({{P::LS, 1.0f}})},   {P::RS, row_of({{P::RS, 1.0f}})},
                    {P::LRS, row_of({{P::LRS, 1.0f}})}, {P::RRS, row_of({{P::RRS, 1.0f}})},
                    {P::LTM, row_of({{P::LS, kG}})},    {P::RTM, row_of({{P::RS, kG}})}};
        // The full layout keeps all ten positions, so it takes the identity table below. Custom is
        // listed to complete the switch; fold_matrix returns before asking for its rows.
        case K::Surround7_1_2:
        case K::Custom: break;
    }
    return {{P::L, row_of({{P::L, 1.0f}})},     {P::R, row_of({{P::R, 1.0f}})},
            {P::C, row_of({{P::C, 1.0f}})},     {P::LFE, row_of({{P::LFE, 1.0f}})},
            {P::LS, row_of({{P::LS, 1.0f}})},   {P::RS, row_of({{P::RS, 1.0f}})},
            {P::LRS, row_of({{P::LRS, 1.0f}})}, {P::RRS, row_of({{P::RRS, 1.0f}})},
            {P::LTM, row_of({{P::LTM, 1.0f}})}, {P::RTM, row_of({{P::RTM, 1.0f}})}};
}

// This is the order in which from_delivery_positions tries the layouts. A named kind left out of
// the list is never recognised from its positions.
constexpr SoundstageDownmix::Kind kNamedKinds[] = {
    SoundstageDownmix::Kind::Mono,        SoundstageDownmix::Kind::Stereo,
    SoundstageDownmix::Kind::Quad,        SoundstageDownmix::Kind::Surround5_1,
    SoundstageDownmix::Kind::Surround7_1, SoundstageDownmix::Kind::Surround7_1_2,
};

}  // namespace

// -------------------------------------------------------------- LaneMixMatrix

KestrelResult<LaneMixMatrix> LaneMixMatrix::create(std::vector<std::vector<float>> rows) {
    for (std::size_t lane = 0; lane < rows.size(); ++lane) {
        std::vector<float>& row = rows[lane];
        // The width is tested before trimming, so a row of 33 coefficients is refused even if the
        // last one is zero.
        if (row.size() > kBedWidth) {
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, "kestrel_core::types::mix_matrix::LaneMixMatrix::new",
                fmt::format("lane {}'s mix row has {} coefficients, exceeding the fixed bed width {}", lane,
                            row.size(), kBedWidth)));
        }
        for (std::size_t column = 0; column < row.size(); ++column) {
            if (!std::isfinite(row[column])) {
                return std::unexpected(
                    KESTREL_ERROR(InvalidArgument, "kestrel_core::types::mix_matrix::LaneMixMatrix::new",
                                  fmt::format("lane {}'s mix coefficient to column {} is not finite ({})",
                                              lane, column, detail::display_f32(row[column]))));
            }
        }
        // Trimming turns an all-zero row into an empty one, which lets the loop after this one
        // drop silent lanes at the end. Empty rows in the middle stay, since a row's index is its
        // lane: [[1], [0], [0, 1], [0]] becomes [[1], [], [0, 1]].
        drop_trailing_zeros(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    LaneMixMatrix m;
    m.rows_ = std::move(rows);
    return m;
}

KestrelResult<LaneMixMatrix> LaneMixMatrix::identity_from_positions(const ChannelPositions& lanes) {
    std::vector<std::vector<float>> rows;
    rows.reserve(lanes.slot_count());
    for (std::size_t lane = 0; lane < lanes.slot_count(); ++lane) {
        const auto& slot = lanes.slots()[lane];
        if (!slot) {
            // A dead lane still takes up a row, otherwise the rows after it would shift to the
            // wrong lanes.
            rows.emplace_back();
            continue;
        }
        std::uint8_t code = code_of(*slot);
        // The limit is the ten-position bus, not the 32-wide bed: code 10 passes and code 11 is
        // refused.
        if (code == 0 || code > kCanonicalBusWidth) {
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, "kestrel_core::types::mix_matrix::LaneMixMatrix::identity_from_positions",
                fmt::format("lane {} at position {} overflows the canonical bus ({}); supply an "
                            "explicit down-map AudioMixMatrix",
                            lane, kestrel::debug(*slot), kCanonicalBusWidth)));
        }
        // The row is exactly as long as the code, so the gain lands in its last column: code 3
        // gives {0, 0, 1}.
        std::vector<float> row(code, 0.0f);
        row[code - 1] = 1.0f;
        rows.push_back(std::move(row));
    }
    // The rows already satisfy create's checks; it is used here to drop trailing dead lanes.
    return create(std::move(rows));
}

std::string LaneMixMatrix::debug() const {
    std::string out = "[";
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_row(rows_[i]);
    }
    out += "]";
    return out;
}

void LaneMixMatrix::hash(KEHasher& hasher) const {
    for (const auto& row : rows_) {
        // The length marks where each row ends. Without it [[1], [2]] and [[1, 2]] would write the
        // same sequence.
        hasher.write_usize(row.size());
        for (float c : row) hasher.write_f32(c);
    }
}

bool operator==(const LaneMixMatrix& a, const LaneMixMatrix& b) noexcept {
    if (a.rows_.size() != b.rows_.size()) return false;
    for (std::size_t i = 0; i < a.rows_.size(); ++i) {
        if (!same_coefficients(a.rows_[i], b.rows_[i])) return false;
    }
    return true;
}

// ------------------------------------------------------------ ChannelMixMatrix

KestrelResult<ChannelMixMatrix> ChannelMixMatrix::create(std::vector<Row> rows) {
    ChannelMixMatrix m;
    for (auto& [input, coefficients] : rows) {
        // Tested explicitly because emplace on a map keeps the existing entry and would silently
        // discard the second row. Even an identical repeat is refused.
        if (m.rows_.contains(input)) {
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, "kestrel_core::types::mix_matrix::ChannelMixMatrix::new",
                fmt::format("channel mix matrix declares input {} more than once", kestrel::debug(input))));
        }
        if (coefficients.size() > kBedWidth) {
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, "kestrel_core::types::mix_matrix::ChannelMixMatrix::new",
                fmt::format("channel mix row for input {} has {} coefficients, exceeding the fixed "
                            "bed width {}",
                            kestrel::debug(input), coefficients.size(), kBedWidth)));
        }
        for (std::size_t index = 0; index < coefficients.size(); ++index) {
            if (!std::isfinite(coefficients[index])) {
                return std::unexpected(KESTREL_ERROR(
                    InvalidArgument, "kestrel_core::types::mix_matrix::ChannelMixMatrix::new",
                    fmt::format("channel mix coefficient from input {} to output index {} is not "
                                "finite ({})",
                                kestrel::debug(input), index, detail::display_f32(coefficients[index]))));
            }
        }
        drop_trailing_zeros(coefficients);
        // Unlike a trailing silent lane, an all-zero row is kept as an empty entry, so its input
        // still shows in rows(), debug() and comparisons.
        m.rows_.emplace(input, std::move(coefficients));
    }
    return m;
}

float ChannelMixMatrix::get(ChannelPosition input, ChannelPosition output) const noexcept {
    auto it = rows_.find(input);
    if (it == rows_.end()) return 0.0f;
    std::size_t code = code_of(output);
    // Columns lost to trimming read as zero: with {0, 0, 0.5}, code 3 gives 0.5 and code 4 gives
    // 0. Ruling out code 0 first keeps code - 1 from wrapping.
    if (code == 0 || code > it->second.size()) return 0.0f;
    return it->second[code - 1];
}

std::vector<ChannelPosition> ChannelMixMatrix::get_output_positions() const {
    // Collecting flags per column first merges the rows, so an output fed by several inputs is
    // listed once and the result comes out in code order.
    bool fed[kBedWidth] = {};
    for (const auto& [input, row] : rows_) {
        for (std::size_t k = 0; k < row.size() && k < kBedWidth; ++k) {
            if (row[k] != 0.0f) fed[k] = true;
        }
    }
    std::vector<ChannelPosition> out;
    for (std::size_t k = 0; k < kBedWidth; ++k) {
        if (fed[k]) out.push_back(position_from_code(static_cast<std::uint8_t>(k + 1)));
    }
    return out;
}

std::string ChannelMixMatrix::debug() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [input, row] : rows_) {
        if (!first) out += ", ";
        first = false;
        out += kestrel::debug(input);
        out += ": ";
        out += debug_row(row);
    }
    out += "}";
    return out;
}

bool operator==(const ChannelMixMatrix& a, const ChannelMixMatrix& b) noexcept {
    if (a.rows_.size() != b.rows_.size()) return false;
    auto ia = a.rows_.begin();
    auto ib = b.rows_.begin();
    // Both maps iterate in key order, so equal matrices line up entry by entry. The size check
    // above keeps ib from running past its end.
    for (; ia != a.rows_.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !same_coefficients(ia->second, ib->second)) return false;
    }
    return true;
}

// ----------------------------------------------------------- SoundstageDownmix

SoundstageDownmix SoundstageDownmix::custom(ChannelMixMatrix matrix) {
    // The private default constructor starts as Mono with an empty matrix, so both the kind and
    // the matrix must be set here.
    SoundstageDownmix d;
    d.kind_ = Kind::Custom;
    d.matrix_ = std::move(matrix);
    return d;
}

// The views point at string literals and stay valid after the downmix is gone.
std::string_view SoundstageDownmix::raw_name() const noexcept {
    switch (kind_) {
        case Kind::Mono: return "mono";
        case Kind::Stereo: return "stereo";
        case Kind::Quad: return "quad";
        case Kind::Surround5_1: return "surround5_1";
        case Kind::Surround7_1: return "surround7_1";
        case Kind::Surround7_1_2: return "surround7_1_2";
        case Kind::Custom: break;
    }
    return "custom";
}

// For a named kind these are exactly the outputs its fold table feeds; a position missing here
// would leave folded signal without a delivery slot.
std::vector<ChannelPosition> SoundstageDownmix::delivery_live_positions() const {
    switch (kind_) {
        case Kind::Mono: return {P::C};
        case Kind::Stereo: return {P::L, P::R};
        case Kind::Quad: return {P::L, P::R, P::LS, P::RS};
        case Kind::Surround5_1: return {P::L, P::R, P::C, P::LFE, P::LS, P::RS};
        case Kind::Surround7_1: return {P::L, P::R, P::C, P::LFE, P::LS, P::RS, P::LRS, P::RRS};
        case Kind::Surround7_1_2:
            return {P::L, P::R, P::C, P::LFE, P::LS, P::RS, P::LRS, P::RRS, P::LTM, P::RTM};
        case Kind::Custom: break;
    }
    return matrix_.get_output_positions();
}

ChannelPositions SoundstageDownmix::get_delivery_positions() const {
    return ChannelPositions::position_indexed(delivery_live_positions());
}

KestrelResult<ChannelPositions> SoundstageDownmix::get_delivery_positions_or_default(
    const std::optional<SoundstageDownmix>& downmix, std::uint64_t channel_count) {
    // A given downmix decides the layout alone, and channel_count is then ignored.
    if (downmix) return downmix->get_delivery_positions();
    return ChannelPositions::default_for_count(channel_count);
}

std::optional<SoundstageDownmix> SoundstageDownmix::from_delivery_positions(const ChannelPositions& layout) {
    for (Kind kind : kNamedKinds) {
        SoundstageDownmix candidate(kind);
        // Slots count as well as positions: mono is C in the third slot, so a layout with C in its
        // first slot does not match.
        if (candidate.get_delivery_positions() == layout) return candidate;
    }
    return std::nullopt;
}

ChannelMixMatrix SoundstageDownmix::fold_matrix() const {
    // Custom must leave here, because fold_rows would answer it with the identity table.
    if (kind_ == Kind::Custom) return matrix_;
    auto matrix = ChannelMixMatrix::create(fold_rows(kind_));
    // The tables are constants, so a refusal can only mean that a table was edited wrongly; it is
    // treated as a broken invariant and not passed to the caller.
    if (!matrix) velmora::invariant_broken("the fixed soundstage fold matrices pass their own checks");
    return std::move(*matrix);
}

std::string SoundstageDownmix::debug() const {
    switch (kind_) {
        case Kind::Mono: return "Mono";
        case Kind::Stereo: return "Stereo";
        case Kind::Quad: return "Quad";
        case Kind::Surround5_1: return "Surround5_1";
        case Kind::Surround7_1: return "Surround7_1";
        case Kind::Surround7_1_2: return "Surround7_1_2";
        case Kind::Custom: break;
    }
    return "Custom(" + matrix_.debug() + ")";
}

}  // namespace kestrel
