// Thread names. Linux keeps 15 bytes of a thread's name, so names are cut to
// 15 bytes, never inside a UTF-8 character, before they are set.
//
//   thread_name_for(name)        the name as it will be set (at most 15 bytes).
//   set_current_thread_name(n)   names the calling thread; false when the system
//                                refused it.
//   current_thread_name()        the calling thread's name as the system keeps it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t k_thread_name_max_bytes = 15;

std::string thread_name_for(std::string_view name);
bool set_current_thread_name(std::string_view name);
std::string current_thread_name();

}  // namespace velmora
