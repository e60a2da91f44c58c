/*
 * Builds the file name of one render from a pattern and its NamingContext. resolve fills in the
 * tokens, adds the track where the pattern would not tell files apart, passes the text through
 * sanitize and appends the extension last, so the extension itself is not cleaned. sanitize can
 * return an empty string, which is why resolve goes on to its fallbacks.
 */
#include "model/delivery/naming.hpp"

#include <array>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "model/delivery/export_artifact.hpp"

namespace velmora::delivery {

namespace {

// Each search resumes behind the match in the untouched input, so a value that contains its own
// token is not expanded again and the loop ends.
void replace_all(std::string& text, std::string_view token, std::string_view value) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, from)) {
        out.append(text, from, at - from);
        out.append(value);
        from = at + token.size();
    }
    // Given a non-empty token, `from` is still 0 only when nothing matched, and the text needs no
    // rewrite.
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

bool is_device_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 4> kPlain{"con", "prn", "aux", "nul"};
    for (const std::string_view name : kPlain)
        if (text::equal_ignoring_ascii_case(stem, name)) return true;
    // The length test must come first because it guards stem[3]; "COM0" and "com10" are not device
    // names here.
    if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
    return text::equal_ignoring_ascii_case(stem.substr(0, 3), "com") ||
           text::equal_ignoring_ascii_case(stem.substr(0, 3), "lpt");
}

}  // namespace

std::string sanitize(std::string_view input) {
    std::string replaced(input);
    for (char& c : replaced) {
        // Where char is signed, UTF-8 bytes from 0x80 up would compare as negative and turn into
        // dashes without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::string_view(R"("*/:<>?\|)").find(c) != std::string_view::npos) c = '-';
    }
    std::string_view stem = text::trim(replaced);
    while (!stem.empty() && stem.back() == '.') stem.remove_suffix(1);
    std::string out(text::trim(stem));
    if (is_device_name(out)) out.push_back('-');
    return out;
}

std::string NameTemplate::resolve(const NamingContext& context) const {
    std::string result = pattern;
    // The order matters when a value holds a token: a project called "{date}" receives the date
    // two passes later, while a date text of "{project}" stays as it is.
    replace_all(result, "{project}", context.project);
    replace_all(result, "{artifact}", context.artifact);
    replace_all(result, "{track}", context.track);
    replace_all(result, "{date}", context.date);
    replace_all(result, "{revision}", context.revision);
    replace_all(result, "{tc_in}", context.tc_in);
    replace_all(result, "{tc_out}", context.tc_out);
    replace_all(result, "{rate}", context.rate);
    replace_all(result, "{depth}", context.depth);
    replace_all(result, "{layout}", context.layout);
    replace_all(result, "{n}", std::to_string(context.n));
    // This looks at the pattern, not the result, so a "{track}" brought in by another value does
    // not suppress the suffix.
    if (!context.track.empty() && pattern.find("{track}") == std::string::npos &&
        pattern.find("{n}") == std::string::npos) {
        result += '_';
        result += context.track;
    }
    std::string stem = sanitize(result);
    if (stem.empty()) stem = sanitize(context.artifact);
    if (stem.empty()) stem = "untitled";
    return stem + "." + context.extension;
}

}  // namespace velmora::delivery
