// Full Unicode case mappings through ICU (declared in base/text.hpp).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/text.hpp"

namespace velmora::text {

namespace {

// ICU strings hold at most 2^31 - 1 units; longer texts are cased up to there.
icu::UnicodeString from_utf8(std::string_view s) {
    const auto length =
        static_cast<std::int32_t>(std::min<std::size_t>(s.size(), std::numeric_limits<std::int32_t>::max()));
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), length));
}

std::string to_utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_upper(std::string_view s) {
    icu::UnicodeString u = from_utf8(s);
    u.toUpper(icu::Locale::getRoot());
    return to_utf8(u);
}

std::string to_lower(std::string_view s) {
    icu::UnicodeString u = from_utf8(s);
    u.toLower(icu::Locale::getRoot());
    return to_utf8(u);
}

}  // namespace velmora::text
