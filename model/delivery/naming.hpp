// Delivery file names: the token texts of one planned render, and the cleaning
// of a stem for the file systems that deliveries land on.
//
// NameTemplate::resolve(context)   (declared with NameTemplate) replaces every
//     "{project}", "{artifact}", "{track}", "{date}", "{revision}", "{tc_in}",
//     "{tc_out}", "{rate}", "{depth}", "{layout}" and last "{n}" in the pattern,
//     one token after the other, each pass over the result of the one before;
//     appends "_" and the track when there is one and the pattern names neither
//     "{track}" nor "{n}"; cleans the result with `sanitize`, falling back to the
//     cleaned artifact text and then to "untitled"; adds "." and the extension.
//     Any other text in braces, or a token in another case, stays as it is.
// sanitize(text)   `"` `*` `/` `:` `<` `>` `?` `\` `|` and controls below U+0020
//     become "-"; Unicode white space is trimmed from both ends, then trailing
//     full stops removed, then white space trimmed again; a whole stem equal to
//     CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 in any ASCII case gains "-".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::delivery {

struct NamingContext {
    std::string project;
    std::string artifact;  // also the fallback stem
    std::string track;     // empty for a render that is not one track's file
    std::string date;
    std::string revision;
    std::string tc_in;
    std::string tc_out;
    std::string rate;
    std::string depth;
    std::string layout;
    std::string extension;  // without the dot
    std::uint64_t n = 1;

    friend bool operator==(const NamingContext&, const NamingContext&) = default;
};

std::string sanitize(std::string_view text);

}  // namespace velmora::delivery
