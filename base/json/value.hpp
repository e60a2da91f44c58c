// JSON values, positions and errors.
//
// The reader and writer keep the texts that saved documents and peers rely
// on: fixed error texts, line/column positions and number classes, described
// with each function. A parsed document is a tree of `Value` nodes; every node knows the
// position just before it and the position of its last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::json {

class Value;
struct Member;
class Writer;

// Serialisation of one type; specialised for the standard types in read.hpp
// and by each module for its own records:
//   static std::expected<T, Error> read(const Value&);
//   static void write(Writer&, const T&);
template <class T>
struct Codec;

// A text position: `line` is 1-based, `column` is the
// number of bytes consumed on that line (so the column of the last consumed
// byte, 1-based; 0 right after a newline).
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
    std::string message;
    std::optional<Position> position;

    // message + " at line L column C" when the position is known.
    std::string display() const;

    // Builders with the reader's texts. None of them sets a position except
    // the ones taking a `Value`, which place it as described with each.
    static Error custom(std::string message);
    static Error missing_field(std::string_view field);
    static Error duplicate_field(std::string_view field);
    // "unknown variant `x`, expected one of `A`, `B`, `C`" / "expected `A` or
    // `B`" / "expected `A`" / "unknown variant `x`, there are no variants".
    static Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
    // Same forms with "field" / "there are no fields".
    static Error unknown_field(std::string_view field, std::span<const std::string_view> expected);
    // "invalid type: string \"x\", expected u8"; positioned at the end of a
    // scalar, or just before an array or object.
    static Error invalid_type(const Value& got, std::string_view expected);
    // "invalid type: {unexpected}, expected {expected}" without a position.
    static Error invalid_type(std::string_view unexpected, std::string_view expected);
    // "invalid value: {unexpected}, expected {expected}" without a position.
    static Error invalid_value(std::string_view unexpected, std::string_view expected);
    // invalid value of `got` (its Unexpected text), positioned at its end.
    static Error invalid_value(const Value& got, std::string_view expected);
    // "invalid length 3, expected struct Meter with 2 elements".
    static Error invalid_length(std::size_t length, std::string_view expected);

    // Returns the error with `pos` set (kept when already set).
    Error at(Position pos) &&;
    Error at(Position pos) const&;
};

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// How the reader classifies a number: a non-negative integer that fits u64,
// a negative integer that fits i64, a float (any fraction or exponent), or an
// integer literal outside those ranges (kept as its digits, readable as
// u128/i128; as any other type it counts as the nearest float).
enum class NumberClass : std::uint8_t { Unsigned, Negative, Float, Big };

class Value {
public:
    Value() noexcept : u_(0) {}
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() {
        if (kind_ >= Kind::String || num_ == NumberClass::Big) destroy();
    }

    // Builders (positions default to line 1 column 0).
    static Value null_value() { return Value(); }
    static Value boolean(bool b);
    static Value unsigned_number(std::uint64_t u);
    static Value negative_number(std::int64_t i);  // i < 0
    static Value float_number(double f);
    static Value big_number(std::string digits);  // optional '-' then digits
    static Value string(std::string s);
    static Value array(std::span<Value> items);      // moves the items
    static Value object(std::span<Member> members);  // moves the members

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_number() const { return kind_ == Kind::Number; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_object() const { return kind_ == Kind::Object; }
    bool is_scalar() const { return kind_ != Kind::Array && kind_ != Kind::Object; }

    // Only inside from_str, which reads a document up to its first syntax
    // error: a container the error cut short, or the value
    // (shown as null) where it struck. Reading either gives the syntax error.
    bool is_partial() const { return (flags_ & kPartial) != 0; }
    bool is_cut_short() const { return (flags_ & kCutShort) != 0; }
    bool is_broken() const { return (flags_ & kBroken) != 0; }
    // Only inside from_str: a value under an object key that the strict reader
    // stopped in but that a skipping reader passes over (a number out of
    // range, a lone surrogate, nesting past the limit): it holds what was read
    // up to the fault, and the document goes on after it. Skipping it is
    // fine; reading it gives its fault.
    bool is_faulty() const { return (flags_ & kFaulty) != 0; }
    // A whole container with a faulty value somewhere inside.
    bool has_fault() const { return (flags_ & kHasFault) != 0; }
    // Which fault of the document a broken value or a cut-short container
    // belongs to (see detail::fault_of).
    std::uint32_t fault_index() const {
        if (is_broken()) return static_cast<std::uint32_t>(u_);
        if (is_cut_short()) return arr_.fault;
        return 0;
    }

    // A broken value: the first byte of the text where it began (0 at the end
    // of the text).
    char broken_first() const { return is_broken() ? static_cast<char>(first_) : '\0'; }
    // A float or a broken number: how many digits its integer part has (the
    // text a 128-bit integer reader takes before it stops).
    std::uint32_t integer_digits() const { return int_digits_; }
    // A float or a broken number: where the magnitude of its integer part lies
    // among the 128-bit limits, decided from its digits (which the float
    // itself may have rounded across a limit).
    enum class Whole : std::uint8_t {
        UpToI128Max,       // at most 2^127 - 1
        I128MinMagnitude,  // 2^127
        UpToU128Max,       // at most 2^128 - 1
        Beyond,
    };
    Whole integer_whole() const { return static_cast<Whole>((flags_ & kWholeMask) >> kWholeShift); }

    // Each gives false / empty / 0 when the value is not of its kind.
    bool as_bool() const { return kind_ == Kind::Bool && b_; }
    std::string_view as_string() const {
        return kind_ == Kind::String ? std::string_view(s_) : std::string_view();
    }
    NumberClass number_class() const { return num_; }
    std::uint64_t as_u64() const { return has(NumberClass::Unsigned) ? u_ : 0; }
    std::int64_t as_i64() const { return has(NumberClass::Negative) ? i_ : 0; }
    double as_float() const { return has(NumberClass::Float) ? f_ : 0.0; }
    std::string_view big_digits() const {
        return has(NumberClass::Big) ? std::string_view(s_) : std::string_view();
    }
    // Any number as f64 (big integers rounded to the nearest f64).
    double as_f64() const;

    // Arrays: the items; anything else: empty.
    std::span<const Value> items() const;
    // Objects: the members in document order (repeated keys kept); else empty.
    std::span<const Member> members() const;
    std::size_t size() const { return is_array() || is_object() ? arr_.n : 0; }
    // The value of `key` (the last one when repeated, as a parsed value
    // keeps it), or nullptr when absent or not an object.
    const Value* find(std::string_view key) const;

    // Position before the value (after the whitespace that precedes it).
    Position before() const { return before_; }
    // Position of the value's last byte (closing brace/bracket of containers).
    Position end() const { return end_; }
    void set_positions(Position before, Position end) {
        before_ = before;
        end_ = end;
    }

    // The text naming what was found: `string "x"`, `integer `5``, `floating point
    // `1.5``, `boolean `true``, `null`, `sequence`, `map`.
    std::string unexpected() const;

private:
    friend class Parser;
    bool has(NumberClass c) const { return kind_ == Kind::Number && num_ == c; }
    void destroy() noexcept;
    void copy_from(const Value& other);
    void move_from(Value& other) noexcept;

    union {
        bool b_;
        std::uint64_t u_;
        std::int64_t i_;
        double f_;
        std::string s_;  // String, NumberClass::Big digits
        struct {
            void* ptr;  // Value* for arrays, Member* for objects
            std::uint32_t n;
            std::uint32_t fault;  // cut-short containers
        } arr_;
    };
    Position before_{};
    Position end_{};
    Kind kind_ = Kind::Null;
    NumberClass num_ = NumberClass::Unsigned;
    std::uint8_t flags_ = 0;
    std::uint8_t first_ = 0;        // broken values
    std::uint32_t int_digits_ = 0;  // floats and broken numbers
    static constexpr std::uint8_t kCutShort = 1;
    static constexpr std::uint8_t kBroken = 2;
    static constexpr std::uint8_t kFaulty = 4;
    static constexpr std::uint8_t kHasFault = 8;
    static constexpr std::uint8_t kPartial = kCutShort | kBroken | kFaulty | kHasFault;
    // Bits 4 and 5: the Whole of a float or a broken number.
    static constexpr std::uint8_t kWholeShift = 4;
    static constexpr std::uint8_t kWholeMask = 0x30;
    void set_integer_part(std::uint32_t digits, Whole whole) {
        int_digits_ = digits;
        flags_ = static_cast<std::uint8_t>((flags_ & ~kWholeMask) |
                                           (static_cast<std::uint8_t>(whole) << kWholeShift));
    }
};

struct Member {
    std::string key;
    Position key_end;  // position of the key's closing quote
    Value value;
    // Position after the white space that follows the value: where the reader
    // stands before the comma or closing brace that comes next.
    Position after_value;
};

inline std::span<const Value> Value::items() const {
    if (kind_ != Kind::Array) return {};
    return {static_cast<const Value*>(arr_.ptr), arr_.n};
}

inline std::span<const Member> Value::members() const {
    if (kind_ != Kind::Object) return {};
    return {static_cast<const Member*>(arr_.ptr), arr_.n};
}

// JSON string escaping of the writer: surrounding quotes, \" \\ and
// \n \r \t \b \f, other control characters as \u00XX, everything else
// (non-ASCII included) verbatim.
std::string quote(std::string_view s);
void append_quoted(std::string& out, std::string_view s);

}  // namespace velmora::json
