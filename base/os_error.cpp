/*
 * Formats errno values and error codes as text, with both other entry points passing through the
 * integer overload.
 */
#include "base/os_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velmora {

std::string os_error_text(int error_number) {
    // The GNU C library returns this description untranslated, so the text does not vary with the
    // locale.
    const char* description = ::strerrordesc_np(error_number);
    if (description == nullptr)
        return fmt::format("Unknown error {} (os error {})", error_number, error_number);
    return fmt::format("{} (os error {})", description, error_number);
}

std::string os_error_text(std::error_code code) {
    if (code.category() == std::system_category() || code.category() == std::generic_category()) {
        return os_error_text(code.value());
    }
    return code.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace velmora
