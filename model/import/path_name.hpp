// The names a path text gives: its last component and that component's stem.
#pragma once

#include <string_view>

namespace velmora::import {

// The last component of a path, trailing "/" and "." components dropped; empty for "", "/",
// "." and "..". A bare name is its own last component.
std::string_view last_component(std::string_view path);
// The last component without its final extension: "take.01.wav" gives "take.01"; a component
// that starts with a dot and has no other dot (".hidden") stays whole. The whole path when it
// has no last component.
std::string_view file_stem(std::string_view path);

}  // namespace velmora::import
