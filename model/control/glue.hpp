// How control-surface input becomes target levels: the settle operations of a
// glue, controller-value decoding, the coding guess, and controller layers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "model/control/project_binding.hpp"
#include "model/events/scalars.hpp"

namespace velmora::control {

// Kept per element and surface by the control-surface state.
struct TakeoverState {
    std::optional<Level> last;  // the previous absolute value, after reversal
    std::optional<Level> echo;  // the value last displayed, expected back once
    bool caught = false;        // pickup has caught the target

    friend bool operator==(const TakeoverState&, const TakeoverState&) = default;
};

// The decoded value of one input: a position, a step count, or a button edge.
struct SurfaceValue {
    enum class Kind : std::uint8_t { Absolute = 0, Delta = 1, Press = 2 };
    using enum Kind;

    Kind kind = Kind::Absolute;
    Level level;             // Absolute
    std::int32_t delta = 0;  // Delta
    bool pressed = false;    // Press

    static constexpr SurfaceValue absolute(Level l) noexcept { return {Kind::Absolute, l, 0, false}; }
    static constexpr SurfaceValue of_delta(std::int32_t d) noexcept { return {Kind::Delta, {}, d, false}; }
    static constexpr SurfaceValue press(bool p) noexcept { return {Kind::Press, {}, 0, p}; }

    friend constexpr bool operator==(const SurfaceValue& a, const SurfaceValue& b) noexcept {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
            case Kind::Absolute: return a.level == b.level;
            case Kind::Delta: return a.delta == b.delta;
            case Kind::Press: return a.pressed == b.pressed;
        }
        return false;
    }
};

// The level v snapped to the nearest of n + 1 evenly spaced positions (n >= 1);
// v unchanged when n is 0.
Level snap_to_steps(Level v, std::uint32_t steps) noexcept;

// An absolute value through `glue` onto a target at `current`; updates `state`.
std::optional<Level> settle(const Glue& glue, Level incoming, Level current, std::int32_t steps,
                            TakeoverState& state);
// A relative step count through `glue`.
std::optional<Level> settle_delta(const Glue& glue, std::int32_t delta, Level current, std::int32_t steps);
// A button edge through `glue`.
std::optional<Level> settle_press(const Glue& glue, bool pressed, Level current, std::int32_t steps);
// The next sensitivity of the ladder 0.005, 0.01, 0.02, 0.05 for a relative
// glue; any other glue unchanged.
Glue cycled_sensitivity(const Glue& glue);
// "absolute · pickup", "relative ×0.02 · reversed", "toggle" and the like.
std::string summary(const Glue& glue);

namespace encoding {
// A raw controller byte read in coding `e`: Absolute or Delta, never Press.
// Runs on the MIDI input thread: no allocation, lock or log.
SurfaceValue decode(Encoding e, std::uint8_t raw) noexcept;
}  // namespace encoding

// A guess at the coding of an element from 7-bit values heard in order:
// (settled, coding).
std::pair<bool, encoding::Encoding> propose_encoding(std::span<const std::uint8_t> values);

// What the coding guess needs of a stream of 7-bit values, in fixed space: the
// guess over it equals the guess over the whole stream however long it grows.
class HeardValues {
public:
    // A 7-bit value; a larger one is taken as 127.
    void add(std::uint8_t value) noexcept;
    std::uint64_t count() const noexcept { return count_; }
    bool seen(std::uint8_t value) const noexcept { return value < 128 && seen_[value]; }

private:
    friend std::pair<bool, encoding::Encoding> propose_encoding(const HeardValues& heard);
    std::uint64_t count_ = 0;
    std::array<bool, 128> seen_{};
    // Direction changes between successive values other than 64, counted up to
    // 2: only "more than one" matters.
    std::uint8_t reversals_ = 0;
    std::optional<bool> previous_up_;
};

std::pair<bool, encoding::Encoding> propose_encoding(const HeardValues& heard);

// What a default binding drives: a command, or the focused track's volume or pan.
struct LayerTarget {
    enum class Kind : std::uint8_t { Command = 0, SelectedTrackVolume = 1, SelectedTrackPan = 2 };
    using enum Kind;

    Kind kind = Kind::Command;
    SurfaceCommand command;  // Command only

    friend bool operator==(const LayerTarget& a, const LayerTarget& b) {
        return a.kind == b.kind && (a.kind != Kind::Command || a.command == b.command);
    }
};

// A default binding of the controller layer; its element is read as Absolute.
struct ControllerBinding {
    std::string element;
    LayerTarget target;
    Glue glue;

    friend bool operator==(const ControllerBinding&, const ControllerBinding&) = default;
};

// Default bindings by element id, in byte-wise element order.
struct ControllerLayer {
    std::map<std::string, ControllerBinding, std::less<>> bindings;

    // `top`'s bindings replace this layer's for the same elements.
    ControllerLayer overlaid_by(ControllerLayer top) &&;

    friend bool operator==(const ControllerLayer&, const ControllerLayer&) = default;
};

}  // namespace velmora::control
