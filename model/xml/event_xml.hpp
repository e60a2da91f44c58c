// The text form in which agents read and replace the content of an event clip:
// a small XML document of the sequence's window, notes and controller lanes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "model/events/sequence.hpp"

namespace velmora::event_xml {

// What one document may hold: as many notes as one resolution of a clip plays,
// as many control points as it makes, and as many lanes as notes.
inline constexpr std::size_t kMaxNotes = 200000;
inline constexpr std::size_t kMaxLanes = 200000;
inline constexpr std::size_t kMaxPoints = 200000;

namespace detail {
constexpr std::size_t text_length(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}
// The longest texts of the values the writer puts in its attributes.
inline constexpr std::size_t kU64Digits = 20;    // 18446744073709551615
inline constexpr std::size_t kU32Digits = 10;    // 4294967295
inline constexpr std::size_t kLevelChars = 8;    // 0.999985
inline constexpr std::size_t kCentsChars = 6;    // -32768
inline constexpr std::size_t kU8Digits = 3;      // 255
inline constexpr std::size_t kTargetChars = 25;  // note:18446744073709551615
inline constexpr std::size_t kShapeChars = 9;    // bend:-128
}  // namespace detail

// The longest document the writer makes for a sequence within the limits
// above: every value at its longest text.
inline constexpr std::size_t kMaxDocumentBytes =
    detail::text_length("<sequence ppq=\"\" looping=\"false\">\n") + detail::kU32Digits +
    detail::text_length("  <window offset=\"\" length=\"\"/>\n") + 2 * detail::kU64Digits +
    kMaxNotes *
        (detail::text_length("  <note id=\"\" start=\"\" length=\"\" key=\"\" cents=\"\" velocity=\"\" "
                             "release=\"\" voice=\"\"/>\n") +
         3 * detail::kU64Digits + 2 * detail::kU8Digits + detail::kCentsChars + 2 * detail::kLevelChars) +
    kMaxLanes * (detail::text_length("  <lane target=\"\" voice=\"\">\n  </lane>\n") + detail::kTargetChars +
                 detail::kU8Digits) +
    kMaxPoints * (detail::text_length("    <point at=\"\" value=\"\" shape=\"\"/>\n") + detail::kU64Digits +
                  detail::kLevelChars + detail::kShapeChars) +
    detail::text_length("</sequence>\n");
// (about 62 MB). Longer documents are refused before they are parsed, which
// bounds the reader's memory: its peak is about 3.3 bytes per document byte
// (the parsed tree and the new sequence).
// Elements nested deeper than this are refused (an event sequence needs three levels).
inline constexpr std::size_t kMaxDepth = 64;

// The reader's refusal: one line, "position: message".
struct XmlError {
    std::string text;

    static XmlError at(std::string_view position, std::string_view message);
    const std::string& display() const { return text; }

    friend bool operator==(const XmlError&, const XmlError&) = default;
};

// The document text of a sequence; never fails.
std::string to_xml(const EventSequence& sequence);
// A new sequence from a document, or the first problem met.
std::expected<EventSequence, XmlError> from_xml(std::string_view text);

// A level as a fraction of full scale with at most six decimals ("0.8", "1", "0").
std::string level_text(Level level);
// 1st, 2nd, 3rd, then 4th, 11th, 21th, …
std::string ordinal(std::uint64_t n);

}  // namespace velmora::event_xml
