/*
 * Reports a broken internal rule on standard error and ends the process, flushing first because
 * abort need not.
 */
#include "base/error.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora {

void invariant_broken(std::string_view name, std::source_location where) {
    std::fprintf(stderr, "invariant broken: %.*s (%s:%u)\n", static_cast<int>(name.size()), name.data(),
                 where.file_name(), static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

}  // namespace velmora
