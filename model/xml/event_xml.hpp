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

// Documents longer than this are refused before they are parsed.
inline constexpr std::size_t kMaxDocumentBytes = 8u * 1024u * 1024u;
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
