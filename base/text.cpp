/*
 * Trims, cuts, measures, checks, repairs and quotes UTF-8 text, and writes numbers as text.
 * Trimming, offset conversion and quoting step through the text with decode_at, whose length 0
 * leaves each caller to choose how to treat a bad byte. Validation and lossy repair use lead_byte
 * instead, which narrows the first continuation byte and so shows exactly where a sequence goes
 * wrong. The trim and cut functions return views into the caller's text, which must outlive them.
 */
#include "base/text.hpp"

#include <cmath>

#include <fmt/core.h>

#include "base/float_text.hpp"

namespace velmora::text {

namespace {

struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;  // 0: not a valid sequence at this byte
};

// Decodes the UTF-8 character that starts at s[i]; length 0 when the bytes
// there are not valid UTF-8 (overlong forms, surrogates and values above
// U+10FFFF included).
Decoded decode_at(std::string_view s, std::size_t i) noexcept {
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and miss
    // the range tests.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len;
    char32_t code;
    char32_t min;
    // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up would pass U+10FFFF. They
    // fall to the last branch, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, code = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, code = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, code = b0 & 0x07, min = 0x10000;
    } else {
        return {};
    }
    // A sequence cut off by the end of the text is invalid, and the loop below must not read past
    // it.
    if (i + len > s.size()) return {};
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return {};
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        code = (code << 6) | (b & 0x3F);
    }
    // A code below min was written with too many bytes: E0 80 80 decodes to 0, under the 0x800
    // that three bytes require.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, len};
}

bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Both ends are inclusive.
struct Range {
    char32_t first;
    char32_t last;
};

// The early exit needs the table in ascending order without overlaps; a range added out of place
// could be missed.
bool in_ranges(char32_t c, const Range* ranges, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (c < ranges[i].first) return false;  // ranges are sorted
        if (c <= ranges[i].last) return true;
    }
    return false;
}

// Combining marks that extend a grapheme (the main blocks).
constexpr Range k_grapheme_extend[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7},   {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4},   {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200C, 0x200C},
    {0x20D0, 0x20F0}, {0x302A, 0x302F},   {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFF9E, 0xFF9F}, {0xE0100, 0xE01EF},
};

// Characters that are not printable: controls, format characters, separators
// other than U+0020, private use and noncharacters (the plane-end pairs are
// checked separately).
constexpr Range k_not_printable[] = {
    {0x0000, 0x001F},    {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},
    {0xD800, 0xF8FF},    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD},  {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
    {0xF0000, 0x10FFFF},
};

bool needs_unicode_escape(char32_t c) noexcept {
    // The mask drops the plane and the lowest bit, so 0x1FFFE and 0x1FFFF both reduce to 0xFFFE.
    if ((c & 0xFFFE) == 0xFFFE) return true;  // U+xFFFE and U+xFFFF of every plane
    return in_ranges(c, k_not_printable, std::size(k_not_printable)) ||
           in_ranges(c, k_grapheme_extend, std::size(k_grapheme_extend));
}

}  // namespace

// ------------------------------------------------------------ white space

std::string_view trim_start(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const Decoded d = decode_at(s, i);
        // An invalid byte ends the trim and stays in the text.
        if (d.length == 0 || !is_white_space(d.code)) break;
        i += d.length;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) noexcept {
    std::size_t end = s.size();
    while (end > 0) {
        // Step back over continuation bytes to the start of the last character.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
        const Decoded d = decode_at(s, start);
        // The character must reach exactly to end. For 20 80, start steps back to the space, but
        // it decodes to one byte where two were spanned, so the stray byte and the space both
        // stay.
        if (d.length != end - start || !is_white_space(d.code)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

// ------------------------------------------------------------------ UTF-8

std::string_view cut_utf8(std::string_view s, std::size_t max_bytes) noexcept {
    // This also guarantees that s[end] exists in the reads below.
    if (s.size() <= max_bytes) return s;
    std::size_t end = max_bytes;
    // A cut before a continuation byte would split a character: move back to
    // its lead byte (at most three steps for valid UTF-8).
    std::size_t steps = 0;
    // For 61 C3 A9 cut at 2, s[2] is a continuation byte, so end moves to 1 and only the "a"
    // remains.
    while (end > 0 && steps < 3 && is_continuation(static_cast<unsigned char>(s[end]))) {
        --end;
        ++steps;
    }
    // Still on a continuation byte after stepping back, so there is no lead byte to respect and
    // the plain byte limit applies.
    if (is_continuation(static_cast<unsigned char>(s[end]))) end = max_bytes;  // not UTF-8
    return s.substr(0, end);
}

std::size_t utf16_offset(std::string_view s, std::size_t byte_offset) noexcept {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < s.size() && i < byte_offset) {
        const Decoded d = decode_at(s, i);
        if (d.length == 0) {
            ++units;
            ++i;
        } else {
            // Codes from U+10000 up take a surrogate pair in UTF-16. For "a" followed by U+1F600,
            // byte offset 5 gives 1 + 2 = 3 units.
            units += d.code >= 0x10000 ? 2 : 1;
            i += d.length;
        }
    }
    return units;
}

std::size_t utf8_offset(std::string_view s, std::size_t utf16_offset) noexcept {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const Decoded d = decode_at(s, i);
        // An invalid byte is one unit wide here as in utf16_offset; the two must agree for offsets
        // to convert back.
        const std::size_t width = d.length != 0 && d.code >= 0x10000 ? 2 : 1;
        // Tested before adding, so an offset inside a pair yields the pair's start: for "a" then
        // U+1F600, unit 2 gives byte 1, because 1 + 2 > 2.
        if (units + width > utf16_offset) return i;
        units += width;
        i += d.length == 0 ? 1 : d.length;
    }
    return s.size();
}

namespace {

// What a UTF-8 lead byte asks of the bytes after it: how many continuation bytes (0: not a lead
// byte), and the range the first of them must lie in, narrower where that rules out overlong
// forms, surrogates and code points past U+10FFFF.
struct LeadByte {
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
};

LeadByte lead_byte(unsigned char c) noexcept {
    LeadByte lead;
    if (c >= 0xC2 && c <= 0xDF) {
        lead.need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        lead.need = 2;
        // E0 A0 80 is U+0800, the first code that needs three bytes.
        if (c == 0xE0) lead.lo = 0xA0;
        // ED 9F BF is U+D7FF, the last code before the surrogates.
        if (c == 0xED) lead.hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        lead.need = 3;
        // F0 90 80 80 is U+10000, the first code that needs four bytes.
        if (c == 0xF0) lead.lo = 0x90;
        // F4 8F BF BF is U+10FFFF, the last code point.
        if (c == 0xF4) lead.hi = 0x8F;
    }
    return lead;
}

}  // namespace

bool is_valid_utf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // ASCII must be handled first, because lead_byte answers need 0 for it just as for a bad
        // byte.
        if (c < 0x80) {
            ++i;
            continue;
        }
        const auto [need, lo, hi] = lead_byte(c);
        // i + need is the index of the sequence's last byte, so it has to lie below the size.
        if (need == 0 || i + need >= s.size()) return false;
        for (std::size_t j = 1; j <= need; ++j) {
            const auto b = static_cast<unsigned char>(s[i + j]);
            if (j == 1 ? (b < lo || b > hi) : !is_continuation(b)) return false;
        }
        i += need + 1;
    }
    return true;
}

std::string from_utf8_lossy(std::string_view s) {
    std::string out;
    // Only a first guess: one bad byte grows to three, so the result can be longer than the input.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(s[i++]);
            continue;
        }
        const auto [need, lo, hi] = lead_byte(c);
        // k counts the bytes accepted so far, lead byte included. On failure these become one
        // U+FFFD and the offending byte is looked at afresh: E2 82 41 stops with k = 2 and gives
        // U+FFFD, then "A".
        std::size_t k = 1;
        bool ok = need > 0;
        for (std::size_t j = 0; ok && j < need; ++j, ++k) {
            if (i + k >= s.size()) {
                ok = false;
                break;
            }
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (j == 0 ? (b < lo || b > hi) : !is_continuation(b)) ok = false;
            if (!ok) break;
        }
        if (ok) {
            out.append(s.substr(i, need + 1));
            i += need + 1;
        } else {
            out += "\xEF\xBF\xBD";
            i += k;
        }
    }
    return out;
}

// ---------------------------------------------------------- fixed decimals

namespace {

std::string non_finite(double x, bool with_plus) {
    // Must come first: NaN fails every ordered comparison and would otherwise be reported as an
    // infinity.
    if (std::isnan(x)) return "NaN";
    if (x < 0) return "-inf";
    return with_plus ? "+inf" : "inf";
}

}  // namespace

std::string fixed(double x, int decimals) {
    if (!std::isfinite(x)) return non_finite(x, false);
    // fmt rejects a negative precision, so it is raised to 0.
    return fmt::format("{:.{}f}", x, decimals < 0 ? 0 : decimals);
}

std::string fixed_signed(double x, int decimals) {
    if (!std::isfinite(x)) return non_finite(x, true);
    return fmt::format("{:+.{}f}", x, decimals < 0 ? 0 : decimals);
}

// ------------------------------------------------------------ debug forms

std::string debug(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        Decoded d = decode_at(s, i);
        // Moves on by one byte, so a truncated E2 82 shows two replacement characters here but one
        // in from_utf8_lossy.
        if (d.length == 0) d = {0xFFFD, 1};
        const std::size_t start = i;
        i += d.length;
        switch (d.code) {
            case U'"': out += "\\\""; continue;
            case U'\\': out += "\\\\"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\0': out += "\\0"; continue;
            default: break;
        }
        if (needs_unicode_escape(d.code)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.code));
        } else if (d.code == 0xFFFD && s.substr(start, 3) != "\xEF\xBF\xBD") {
            out += "\xEF\xBF\xBD";  // an invalid byte shows as the replacement character
        } else {
            out.append(s.substr(start, d.length));
        }
    }
    out.push_back('"');
    return out;
}

// A string literal would convert to bool ahead of std::string_view; the const char* overload in
// the header catches it.
std::string debug(bool b) { return b ? "true" : "false"; }

std::string debug(double x) { return float_text::debug(x); }

std::string debug(float x) { return float_text::debug(x); }

// The header's integer template widens signed types to this one before calling it.
std::string debug_signed(std::int64_t v) { return fmt::format("{}", v); }

std::string debug_unsigned(std::uint64_t v) { return fmt::format("{}", v); }

}  // namespace velmora::text
