// The workstation: logging from VELMORA_LOG, the engine's audio presets, the action types,
// then the App with the program's icons on the GTK backend, handed to the start-up routine.
// Exits 0 once the App has quit; 1, with the backend's message, when there is no display.
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "app/shell/actions/register.hpp"
#include "app/shell/assets.hpp"
#include "app/startup/startup.hpp"
#include "base/log.hpp"
#include "engine/audio_defaults.hpp"
#include "gui/core/app.hpp"
#include "gui/core/clock.hpp"
#include "gui/core/window.hpp"
#include "gui/gtk/gtk_backend.hpp"
#include "gui/render/pango_text_system.hpp"

int main() {
    using namespace velmora;
    log::init_from_env();
    engine::apply_audio_defaults();
    actions::register_all();

    gui::App app(std::make_shared<gui::RealClock>(), std::make_shared<const Assets>());
    auto backend = gui::gtk::GtkBackend::create(app);
    if (!backend) {
        fmt::print(stderr, "velmora: {}\n", backend.error().display());
        return 1;
    }
    gui::Windows windows(app, **backend, (*backend)->text_system());
    (*backend)->attach(windows);
    (*backend)->run([&windows] { startup::run(windows); });
    return 0;
}
