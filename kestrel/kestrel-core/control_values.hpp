// Control values over time: ControlValue (a value with its interpolation), EvaluatedValue (a
// value at one instant), ControlSet (time-keyed points of one value variant) with its queries,
// the conformed points of a set in another timebase, and the exact blending arithmetic.
//
// Positions are whole samples of a set's timebase (signed 64-bit). Instants given as Timestamps
// are converted to the set's timebase (rounding down) and truncated toward zero. Blending between
// points is exact where it can be: integers and ratios in 128-bit arithmetic with overflow checks,
// then a double-precision fallback. A blend whose fraction has a zero denominator (possible only
// with a timebase that has a zero field) answers the earlier point's value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/time.hpp"

namespace kestrel {

class KEHasher;

enum class Interpolation : std::uint8_t { Hold, Linear };

// "Hold", "Linear".
std::string_view debug(Interpolation v) noexcept;

// The index of a value's variant in both ControlValue and EvaluatedValue.
enum class ControlVariant : std::uint8_t { Float, Integer, Rational, Bool, Text, Enumerable };

// A value at one instant.
struct EvaluatedValue {
    std::variant<float, std::int32_t, Ratio, bool, std::string, std::uint32_t> value;

    ControlVariant variant() const noexcept { return static_cast<ControlVariant>(value.index()); }
    const float* as_float() const noexcept { return std::get_if<float>(&value); }
    // "Float(0.5)", "Integer(3)", "Rational(Ratio(1, 2))", "Bool(true)", "Text(\"x\")", "Enumerable(4)"
    std::string debug() const;

    friend bool operator==(const EvaluatedValue&, const EvaluatedValue&) = default;
};

class ControlValue {
public:
    struct Float {
        float value = 0.0f;
        Interpolation interpolation = Interpolation::Hold;
    };
    struct Integer {
        std::int32_t value = 0;
        Interpolation interpolation = Interpolation::Hold;
    };
    struct Rational {
        Ratio value;
        Interpolation interpolation = Interpolation::Hold;
    };
    struct Bool {
        bool value = false;
    };
    struct Text {
        std::string value;
    };
    struct Enumerable {
        std::uint32_t value = 0;
    };
    using Payload = std::variant<Float, Integer, Rational, Bool, Text, Enumerable>;

    ControlValue() = default;
    ControlValue(Payload payload);  // NOLINT: implicit by design
    // Defined in the source file: copying, moving and destroying the payload visit all of its
    // alternatives, and are compiled there once instead of in every file that holds a value.
    ControlValue(const ControlValue& other);
    ControlValue(ControlValue&& other) noexcept;
    ControlValue& operator=(const ControlValue& other);
    ControlValue& operator=(ControlValue&& other) noexcept;
    ~ControlValue();

    static ControlValue of_float(float v, Interpolation i = Interpolation::Hold);
    static ControlValue of_integer(std::int32_t v, Interpolation i = Interpolation::Hold);
    static ControlValue of_rational(Ratio v, Interpolation i = Interpolation::Hold);
    static ControlValue of_bool(bool v);
    static ControlValue of_text(std::string v);
    static ControlValue of_enumerable(std::uint32_t v);

    const Payload& payload() const noexcept { return payload_; }
    ControlVariant variant() const noexcept { return static_cast<ControlVariant>(payload_.index()); }
    // Hold for the variants that never interpolate.
    Interpolation interpolation() const noexcept;
    bool is_numeric() const noexcept { return payload_.index() <= 2; }

    EvaluatedValue to_evaluated() const;

    // "Float(1.0, Hold)", "Integer(3, Linear)", "Rational(Ratio(1, 2), Hold)", "Bool(false)",
    // "Text(\"a\")" (escaped), "Enumerable(4)".
    std::string debug() const;
    // The variant index (8 bytes), then: Float the canonical float and the interpolation (8 bytes);
    // Integer the 32-bit value and the interpolation; Rational its two 64-bit fields and the
    // interpolation; Bool one byte; Text the text; Enumerable the 32-bit value.
    void hash(KEHasher& hasher) const;

    // Same variant and equal payload; two NaN floats are equal, -0.0 equals +0.0; the
    // interpolation takes part for the numeric variants.
    friend bool operator==(const ControlValue& a, const ControlValue& b) noexcept;

private:
    Payload payload_ = Float{};
};

struct ControlPoint {
    ControlValue value;
    std::int64_t time = 0;  // a position in the timebase of the set it goes into
};

// The standard timebase of sets made by control nests: 70,560,000 samples per second.
inline constexpr Timebase kControlSetTimebase{1, 70'560'000u};

// A set's points in another timebase, one list for the set's variant, ascending by position.
struct ConformedControlPoints {
    template <class T>
    struct Point {
        std::int64_t position = 0;
        T value{};
        Interpolation interpolation = Interpolation::Hold;
        friend bool operator==(const Point&, const Point&) = default;
    };
    struct ConformedText {
        std::int64_t position = 0;
        std::string value;
        friend bool operator==(const ConformedText&, const ConformedText&) = default;
    };
    using Points =
        std::variant<std::vector<Point<float>>, std::vector<Point<std::int32_t>>, std::vector<Point<Ratio>>,
                     std::vector<Point<bool>>, std::vector<ConformedText>, std::vector<Point<std::uint32_t>>>;
    Points points;

    ControlVariant variant() const noexcept { return static_cast<ControlVariant>(points.index()); }

    struct FloatSegment {
        std::int64_t remaining = 0;  // samples until the next point; the largest value when none follows
        float value = 0.0f;
        float slope = 0.0f;  // change per sample, 0 when holding
        friend bool operator==(const FloatSegment&, const FloatSegment&) = default;
    };
    // The state of a float control at a position; nothing for other variants or no points.
    std::optional<FloatSegment> query_float_segment_at(std::int64_t position) const;

    friend bool operator==(const ConformedControlPoints&, const ConformedControlPoints&) = default;
};

// A whole range answered by one value, or the set's points because the value moves in it.
struct ControlOverRange {
    std::variant<EvaluatedValue, ConformedControlPoints> value;
    bool is_constant() const noexcept { return value.index() == 0; }
    const EvaluatedValue* constant() const noexcept { return std::get_if<EvaluatedValue>(&value); }
    const ConformedControlPoints* varying() const noexcept {
        return std::get_if<ConformedControlPoints>(&value);
    }
};

class ControlSet {
public:
    explicit ControlSet(Timebase timebase = kControlSetTimebase) : timebase_(timebase) {}

    const Timebase& timebase() const noexcept { return timebase_; }
    const std::map<std::int64_t, ControlValue>& points() const noexcept { return points_; }
    bool empty() const noexcept { return points_.empty(); }

    // Inserts or replaces the point; a value of another variant than the set's first point is
    // InvalidArgument "ControlSet is homogeneous: cannot insert {} into a set of {}".
    KestrelResult<void> set(ControlPoint point);

    // The value at an instant: the first value before the first point, the blend between a Linear
    // numeric point and its successor, else the last point's value.
    std::optional<EvaluatedValue> query_value_at(const Timestamp& t) const;
    // `count` values from `start`, each instant the previous plus `step`; empty for an empty set.
    std::vector<EvaluatedValue> fill_over_range(const Timestamp& start, const Timestamp& step,
                                                std::uint64_t count) const;
    std::optional<ControlOverRange> query_over_range(const Timestamp& start, const Timestamp& step,
                                                     std::uint64_t count) const;
    std::optional<ConformedControlPoints> conform_to_rate(const Timebase& target) const;
    // Removes the points whose position lies in the range; the number removed.
    std::uint64_t remove_range(const TimeRange& range);

    // An instant as a position of this set (converted, then truncated toward zero).
    std::int64_t position_of(const Timestamp& t) const noexcept;

    friend bool operator==(const ControlSet&, const ControlSet&) = default;

private:
    EvaluatedValue evaluate(const Timestamp& t,
                            std::map<std::int64_t, ControlValue>::const_iterator after) const;

    Timebase timebase_;
    std::map<std::int64_t, ControlValue> points_;
};

__extension__ using ControlI128 = __int128;
__extension__ using ControlU128 = unsigned __int128;

// prev + (next - prev) * num / den by the previous value's variant; non-numeric values and
// mismatched variants answer prev; a zero denominator answers prev.
EvaluatedValue blend_linear(const ControlValue& prev, const ControlValue& next, ControlI128 num,
                            ControlU128 den);
// a/b + (c/d - a/b) * e/g exactly when 128 bits allow, else through doubles at 1e-9 resolution.
Ratio blend_ratio(const Ratio& prev, const Ratio& next, ControlI128 num, ControlI128 den);

}  // namespace kestrel
