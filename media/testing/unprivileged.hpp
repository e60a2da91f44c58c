// Runs a check as an unprivileged user, so permission bits bind even when the
// tests run as the superuser (as CI does).
#pragma once

#include <functional>

namespace velmora::testing {

// Runs `check` in a child dropped to user and group 65534 when this process is
// the superuser, else in place; answers what `check` answered (0 for success),
// 100 when the child could not drop its rights, 101 when it did not exit.
int as_unprivileged(const std::function<int()>& check);

}  // namespace velmora::testing
