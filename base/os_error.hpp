// The system's error texts as users and peers see them: the C library's description of the
// error number followed by " (os error N)", e.g. "Permission denied (os error 13)".
//
//   os_error_text(n)      for an errno value; an unknown number reads "Unknown error N".
//   os_error_text(code)   for a std::error_code of the system or generic category; any
//                         other category gives its own message alone.
//   last_os_error_text()  os_error_text(errno), read at the call.
#pragma once

#include <string>
#include <system_error>

namespace velmora {

std::string os_error_text(int error_number);
std::string os_error_text(std::error_code code);
std::string last_os_error_text();

}  // namespace velmora
