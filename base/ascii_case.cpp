/*
 * Sizes are compared first, then bytes pairwise through a fold touching just A to Z, so no locale
 * is consulted.
 */
#include "base/ascii_case.hpp"

namespace velmora::text {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace velmora::text
