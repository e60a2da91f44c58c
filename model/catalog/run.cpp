#include "model/catalog/run.hpp"

#include <fmt/format.h>

namespace velmora::catalog {

Outcome run(Command command, const Args&, const gui::Entity<Session>&,
            const gui::Entity<transport::Transport>&, gui::App&) {
    return Outcome::refused(fmt::format("`{}` cannot run yet", name(command)));
}

}  // namespace velmora::catalog
