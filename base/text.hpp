// Text helpers: Unicode white space, UTF-8 cutting, fixed-decimal numbers and
// the debug forms that messages and logs show.
//
// namespace velmora::text
//
// White space (Unicode White_Space: U+0009-000D, 0020, 0085, 00A0, 1680,
// 2000-200A, 2028, 2029, 202F, 205F, 3000) on UTF-8 text. Bytes that are not
// valid UTF-8 are never white space.
//   is_white_space(c), trim(s), trim_start(s), trim_end(s)
//
// UTF-8
//   cut_utf8(s, max_bytes)  the longest prefix of at most max_bytes bytes that
//                           does not split a character.
//   utf16_offset(s, byte)   the number of UTF-16 code units before byte offset `byte`
//                           (clamped to the text; an offset inside a character counts
//                           that character's units). Invalid bytes count one unit each.
//   utf8_offset(s, units)   the byte offset of the character that starts at UTF-16 offset
//                           `units`; an offset inside a surrogate pair gives its start,
//                           one past the end gives the text's length.
//   is_valid_utf8(s)        whether s is well-formed UTF-8 (no overlong forms,
//                           surrogates or code points beyond U+10FFFF).
//   from_utf8_lossy(s)      s with every maximal invalid subsequence (the longest
//                           start of a valid sequence, or one byte) replaced by
//                           U+FFFD.
//
// Case (full Unicode mappings of the root locale, ICU; ß -> "SS", "ﬁ" -> "FI")
//   to_upper(s), to_lower(s)  invalid bytes become U+FFFD.
//
// Fixed decimals (the "{:.N}" and "{:+.N}" texts)
//   fixed(x, n)         n decimals, rounded on the exact binary value with ties to
//                       even (0.125 -> "0.12", 2.5 -> "2" at n = 0); -0.0 keeps its
//                       sign ("-0.0"); NaN is "NaN", infinities "inf" and "-inf".
//   fixed_signed(x, n)  the same with a sign always shown: "+1.5", "-0.0",
//                       "+0.0", "+inf", "-inf"; NaN is "NaN".
//
// Debug forms (as messages quote them)
//   debug(std::string_view)  the text in double quotes with escapes:
//       \" \\ \n \r \t \0 as such; every other character that is a control
//       character, a format character, a separator other than U+0020 (so the
//       other white space too), a private-use character, a noncharacter, or a
//       combining (grapheme-extending) mark is written \u{hex} with lower-case
//       hex and no leading zeros. The combining marks covered are the main
//       blocks: U+0300-036F, 0483-0489, 0591-05BD, 05BF, 05C1-05C2, 05C4-05C5,
//       05C7, 0610-061A, 064B-065F, 0670, 06D6-06DC, 06DF-06E4, 06E7-06E8,
//       06EA-06ED, 0E31, 0E34-0E3A, 0E47-0E4E, 1AB0-1AFF, 1DC0-1DFF, 200C,
//       20D0-20F0, 302A-302F, 3099-309A, FE00-FE0F, FE20-FE2F, FF9E-FF9F,
//       E0100-E01EF. Code points outside these lists and outside the format,
//       private-use and noncharacter ranges are written as they are (unassigned
//       code points included). Bytes that are not valid UTF-8 are written as
//       U+FFFD.
//   debug(integer)           decimal.
//   debug(bool)              "true" / "false".
//   debug(double|float)      the project's debug float form ("1.0", "NaN", "1e-5").
//   debug(std::optional<T>)  "Some(" + debug(value) + ")" or "None".
//   debug(sequence)          "[" + debug of each element joined by ", " + "]".
//   debug(x) for a type with a member x.debug() returning a string uses it.
#pragma once

#include <concepts>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora::text {

// ------------------------------------------------------------ white space

constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;
std::string_view trim(std::string_view s) noexcept;

// ------------------------------------------------------------------ UTF-8

std::string_view cut_utf8(std::string_view s, std::size_t max_bytes) noexcept;
std::size_t utf16_offset(std::string_view s, std::size_t byte_offset) noexcept;
std::size_t utf8_offset(std::string_view s, std::size_t utf16_offset) noexcept;

bool is_valid_utf8(std::string_view s) noexcept;
std::string from_utf8_lossy(std::string_view s);

// ------------------------------------------------------------------- case

std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

// ---------------------------------------------------------- fixed decimals

std::string fixed(double x, int decimals);
std::string fixed_signed(double x, int decimals);

// ------------------------------------------------------------ debug forms

std::string debug(std::string_view s);
inline std::string debug(const char* s) { return debug(std::string_view(s)); }
inline std::string debug(const std::string& s) { return debug(std::string_view(s)); }
std::string debug(bool b);
std::string debug(double x);
std::string debug(float x);
std::string debug_signed(std::int64_t v);
std::string debug_unsigned(std::uint64_t v);

template <class T>
requires std::integral<T> &&(!std::same_as<T, bool>)&&(!std::same_as<T, char>)std::string debug(T v) {
    if constexpr (std::is_signed_v<T>) {
        return debug_signed(static_cast<std::int64_t>(v));
    } else {
        return debug_unsigned(static_cast<std::uint64_t>(v));
    }
}

template <class T>
requires requires(const T& t) {
    { t.debug() } -> std::convertible_to<std::string>;
}
std::string debug(const T& value) { return value.debug(); }

template <class T>
std::string debug(const std::optional<T>& value);

template <class R>
concept DebugSequence = requires(const R& r) {
    std::begin(r);
    std::end(r);
}
&&!std::convertible_to<const R&, std::string_view>;

template <DebugSequence R>
std::string debug(const R& items);

template <class T>
std::string debug(const std::optional<T>& value) {
    if (!value) return "None";
    return "Some(" + debug(*value) + ")";
}

template <DebugSequence R>
std::string debug(const R& items) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        out += debug(item);
    }
    out += "]";
    return out;
}

}  // namespace velmora::text
