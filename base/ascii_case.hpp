// Comparing texts with ASCII letters folded to one case (file names, tool keywords); every other
// byte compares as it is.
//
//   text::equal_ignoring_ascii_case(a, b)  "CON" equals "con"; "É" never equals "é".
#pragma once

#include <string_view>

namespace velmora::text {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

}  // namespace velmora::text
