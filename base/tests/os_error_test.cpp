/*
 * Checks that an error number, a std::error_code and the current errno each become the system's
 * description followed by the number, as Linux assigns it.
 */
#include "base/os_error.hpp"

#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(OsError, TextIsTheLibraryDescriptionWithTheNumber) {
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(ECONNREFUSED), "Connection refused (os error 111)");
    EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())),
              "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::is_a_directory)), "Is a directory (os error 21)");
    EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
    // Set directly before the call, since other library calls may overwrite errno.
    errno = ENOTSOCK;
    EXPECT_EQ(last_os_error_text(), "Socket operation on non-socket (os error 88)");
}

}  // namespace
}  // namespace velmora
