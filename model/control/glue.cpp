// Settle operations, controller-value decoding, the coding guess and layers.
#include "model/control/glue.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "base/float_text.hpp"
#include "base/numbers.hpp"

namespace velmora::control {

namespace {

constexpr std::int64_t kFull = Level::full;

// Takes 64 bits so that callers can add a step to a level before clamping: 65000 + 1966 ends at
// 65535 instead of wrapping to 1430.
Level clamped_level(std::int64_t v) noexcept {
    return Level{static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, kFull))};
}

// Zero or negative steps mean a continuous target. Negative counts must be caught here, as the
// cast would turn them into huge ones.
Level snapped(Level v, std::int32_t steps) noexcept {
    return steps >= 1 ? snap_to_steps(v, static_cast<std::uint32_t>(steps)) : v;
}

}  // namespace

Level snap_to_steps(Level v, std::uint32_t steps) noexcept {
    if (steps == 0) return v;
    const std::uint64_t n = steps;
    // k is the nearest position, counted from 0 to n. With n = 4 and v = 20000, k = (80000 +
    // 32767) / 65535 = 1, and the level is (65535 + 2) / 4 = 16384. The products need 64 bits.
    const std::uint64_t k = (n * v.value + 32767u) / 65535u;
    return Level{static_cast<std::uint16_t>((65535u * k + n / 2u) / n)};
}

// Returns the level to set, or nothing when the target must stay as it is. Only Absolute glues
// respond, and state is left untouched for the others.
std::optional<Level> settle(const Glue& glue, Level incoming, Level current, std::int32_t steps,
                            TakeoverState& state) {
    if (glue.mode.kind != GlueMode::Absolute) return std::nullopt;
    const Level v = glue.reverse ? Level{static_cast<std::uint16_t>(Level::full - incoming.value)} : incoming;
    // A control that is moved to a displayed value reports it back; that report must not count as
    // a user's move. It is swallowed once, yet remembered as the position from which the next move
    // is measured. The comparison uses the value after reversal, so echo must be stored that way
    // too.
    if (state.echo == v) {
        state.echo.reset();
        state.last = v;
        return std::nullopt;
    }
    Level target = v;
    switch (glue.mode.takeover) {
        case Takeover::Jump: break;
        case Takeover::Pickup: {
            const std::optional<Level> p = state.last;
            state.last = v;
            if (!state.caught) {
                bool catches = v == current;
                // Caught when the move from the previous value to this one passes or touches the
                // target, in either direction: from 20000 to 30000 catches a target at 25000. The
                // first value has no predecessor and catches only by equality.
                if (p)
                    catches = catches || (*p <= current && current <= v) || (v <= current && current <= *p);
                if (!catches) return std::nullopt;
                state.caught = true;
            }
            break;
        }
        case Takeover::Scaled: {
            const std::optional<Level> p = state.last;
            state.last = v;
            // The first value only sets the reference point, since there is no distance to apply
            // yet.
            if (!p) return std::nullopt;
            // Moves the target by the control's own travel: from 10000 to 12000 takes a target at
            // 40000 to 42000.
            target =
                clamped_level(std::int64_t{current.value} + (std::int64_t{v.value} - std::int64_t{p->value}));
            break;
        }
    }
    return snapped(target, steps);
}

std::optional<Level> settle_delta(const Glue& glue, std::int32_t delta, Level current, std::int32_t steps) {
    if (delta == 0 || glue.mode.kind != GlueMode::Relative) return std::nullopt;
    // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
    // bits.
    const std::int64_t d = glue.reverse ? -std::int64_t{delta} : std::int64_t{delta};
    // Sensitivity 0.01 and 3 steps give 0.03 of the range, a change of 1966 levels.
    const float product = (glue.mode.sensitivity * static_cast<float>(d)) * 65535.0f;
    const std::int32_t step = num::round_to<std::int32_t>(product);
    return snapped(clamped_level(std::int64_t{current.value} + step), steps);
}

std::optional<Level> settle_press(const Glue& glue, bool pressed, Level current, std::int32_t steps) {
    // Only the press acts; the release of the same button changes nothing.
    if (!pressed) return std::nullopt;
    switch (glue.mode.kind) {
        case GlueMode::Absolute:
        case GlueMode::Relative: return std::nullopt;
        case GlueMode::Toggle:
            return Level{static_cast<std::uint16_t>(current.value >= 32768 ? 0 : Level::full)};
        case GlueMode::Increment: {
            // One position per press on a stepped target, about one percent of the range
            // otherwise. With 4 steps the division gives 16383, and snapping corrects the result
            // to 16384.
            std::int64_t step = steps >= 1 ? kFull / steps : 655;
            if (glue.reverse) step = -step;
            return snapped(clamped_level(std::int64_t{current.value} + step), steps);
        }
    }
    return std::nullopt;
}

Glue cycled_sensitivity(const Glue& glue) {
    if (glue.mode.kind != GlueMode::Relative) return glue;
    static constexpr std::array<float, 4> kLadder{0.005f, 0.01f, 0.02f, 0.05f};
    // A sensitivity that is not on the ladder starts over at its first rung, and the modulo below
    // takes 0.05 there too.
    float next = kLadder[0];
    for (std::size_t i = 0; i < kLadder.size(); ++i) {
        if (std::fabs(kLadder[i] - glue.mode.sensitivity) < 1.1920929e-7f) {
            next = kLadder[(i + 1) % kLadder.size()];
            break;
        }
    }
    return Glue{GlueMode::relative(next), glue.reverse};
}

std::string summary(const Glue& glue) {
    std::string out;
    switch (glue.mode.kind) {
        case GlueMode::Absolute:
            switch (glue.mode.takeover) {
                case Takeover::Jump: out = "absolute · jump"; break;
                case Takeover::Pickup: out = "absolute · pickup"; break;
                case Takeover::Scaled: out = "absolute · scaled"; break;
            }
            break;
        case GlueMode::Relative: out = "relative ×" + float_text::display(glue.mode.sensitivity); break;
        case GlueMode::Toggle: out = "toggle"; break;
        case GlueMode::Increment: out = "increment"; break;
    }
    if (glue.reverse) out += " · reversed";
    return out;
}

namespace encoding {

SurfaceValue decode(Encoding e, std::uint8_t raw) noexcept {
    // Values above 127 count as 127, which keeps the results below in range.
    const std::int32_t r = std::min<std::int32_t>(raw, 127);
    switch (e) {
        case Encoding::Absolute:
            // Maps 0 to 0 and 127 to 65535 exactly; 64 becomes 33025.
            return SurfaceValue::absolute(Level{static_cast<std::uint16_t>(r * 65535 / 127)});
        // 1 is one step up, 127 one step down and 64 the largest step down, -64.
        case Encoding::RelativeTwosComplement: return SurfaceValue::of_delta(raw < 64 ? r : r - 128);
        // 64 means no movement, 65 one step up and 63 one step down.
        case Encoding::RelativeBinaryOffset: return SurfaceValue::of_delta(r - 64);
        // From 64 on, the excess over 64 is the size of a downward step: 65 gives -1.
        case Encoding::RelativeSignMagnitude: return SurfaceValue::of_delta(raw < 64 ? r : -(r - 64));
    }
    return SurfaceValue::absolute(Level{});
}

}  // namespace encoding

std::pair<bool, encoding::Encoding> propose_encoding(std::span<const std::uint8_t> values) {
    using encoding::Encoding;
    constexpr std::pair<bool, Encoding> kUnsettled{false, Encoding::Absolute};
    if (values.size() < 3) return kUnsettled;
    const auto in = [](std::uint8_t v, int lo, int hi) { return v >= lo && v <= hi; };
    const auto all = [&](auto pred) { return std::ranges::all_of(values, pred); };
    const auto any = [&](auto pred) { return std::ranges::any_of(values, pred); };
    const auto small_up = [&](std::uint8_t v) { return in(v, 1, 8); };

    // The relative patterns are tested before the spread, because 1, 127, 1 spans 126 and would
    // otherwise pass for Absolute. Both directions must have been heard.
    if (all([&](std::uint8_t v) { return small_up(v) || in(v, 120, 127); })) {
        if (any(small_up) && any([&](std::uint8_t v) { return in(v, 120, 127); }))
            return {true, Encoding::RelativeTwosComplement};
        return kUnsettled;
    }
    if (all([&](std::uint8_t v) { return small_up(v) || in(v, 65, 72); })) {
        if (any(small_up) && any([&](std::uint8_t v) { return in(v, 65, 72); }))
            return {true, Encoding::RelativeSignMagnitude};
        return kUnsettled;
    }
    if (all([&](std::uint8_t v) { return in(v, 56, 72); })) {
        std::optional<bool> previous_up;
        std::size_t reversals = 0;
        for (const std::uint8_t v : values) {
            if (v == 64) continue;
            const bool up = v > 64;
            if (previous_up && *previous_up != up) ++reversals;
            previous_up = up;
        }
        // A position sweeping through the centre changes sides once, so two changes are required:
        // 63, 65, 63 settles, while 60, 65, 70 does not. Returning here also keeps the full range
        // 56 to 72, a spread of 16, from being taken as Absolute.
        return reversals > 1 ? std::pair{true, Encoding::RelativeBinaryOffset} : kUnsettled;
    }
    const auto [lo, hi] = std::ranges::minmax(values);
    std::array<bool, 256> seen{};
    std::size_t distinct = 0;
    for (const std::uint8_t v : values) {
        if (!seen[v]) {
            seen[v] = true;
            ++distinct;
        }
    }
    // Either test is enough: 0 to 15 without gaps has 16 distinct values but a spread of only 15.
    if (distinct > 15 || hi - lo > 15) return {true, Encoding::Absolute};
    return kUnsettled;
}

void HeardValues::add(std::uint8_t value) noexcept {
    // Keeps the index inside the 128 entries of seen_.
    const std::uint8_t v = std::min<std::uint8_t>(value, 127);
    if (count_ < UINT64_MAX) ++count_;
    seen_[v] = true;
    // 64 has no direction and leaves previous_up_ alone, so 63, 64, 65 still counts as one change.
    if (v == 64) return;
    const bool up = v > 64;
    if (previous_up_ && *previous_up_ != up && reversals_ < 2) ++reversals_;
    previous_up_ = up;
}

// Follows the same tests, order and limits as the overload over a span; change both together or
// their guesses drift apart. The set of values seen is enough for all but the direction changes,
// which depend on order and are counted in add().
std::pair<bool, encoding::Encoding> propose_encoding(const HeardValues& heard) {
    using encoding::Encoding;
    constexpr std::pair<bool, Encoding> kUnsettled{false, Encoding::Absolute};
    if (heard.count_ < 3) return kUnsettled;
    const auto any_in = [&](int lo, int hi) {
        for (int v = lo; v <= hi; ++v)
            if (heard.seen_[static_cast<std::size_t>(v)]) return true;
        return false;
    };
    // Every value heard lies in the given ranges.
    const auto only_in = [&](std::initializer_list<std::pair<int, int>> ranges) {
        for (int v = 0; v < 128; ++v) {
            if (!heard.seen_[static_cast<std::size_t>(v)]) continue;
            bool inside = false;
            for (const auto& [lo, hi] : ranges) inside = inside || (v >= lo && v <= hi);
            if (!inside) return false;
        }
        return true;
    };
    if (only_in({{1, 8}, {120, 127}})) {
        if (any_in(1, 8) && any_in(120, 127)) return {true, Encoding::RelativeTwosComplement};
        return kUnsettled;
    }
    if (only_in({{1, 8}, {65, 72}})) {
        if (any_in(1, 8) && any_in(65, 72)) return {true, Encoding::RelativeSignMagnitude};
        return kUnsettled;
    }
    if (only_in({{56, 72}}))
        return heard.reversals_ > 1 ? std::pair{true, Encoding::RelativeBinaryOffset} : kUnsettled;
    // At least one value has been heard by now, so the loop replaces both starting bounds.
    int lo = 128;
    int hi = -1;
    std::size_t distinct = 0;
    for (int v = 0; v < 128; ++v) {
        if (!heard.seen_[static_cast<std::size_t>(v)]) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        ++distinct;
    }
    if (distinct > 15 || hi - lo > 15) return {true, Encoding::Absolute};
    return kUnsettled;
}

// Consumes this layer, hence the rvalue qualifier. Elements bound in only one layer are kept: a
// and b overlaid by b and c give a, top's b, and c.
ControllerLayer ControllerLayer::overlaid_by(ControllerLayer top) && {
    ControllerLayer out = std::move(*this);
    for (auto& [element, binding] : top.bindings) out.bindings.insert_or_assign(element, std::move(binding));
    return out;
}

}  // namespace velmora::control
