// The GTK backend where no display can be opened: the error names the display.
#include "gui/gtk/gtk_backend.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "gui/core/app.hpp"

namespace velmora::gui::gtk {
namespace {

TEST(GtkBackend, ADisplayThatCannotOpenIsAnErrorNamingIt) {
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", ":65000", 1);
    setenv("GDK_BACKEND", "x11", 1);
    App app;
    const auto backend = GtkBackend::create(app);
    ASSERT_FALSE(backend.has_value());
    EXPECT_EQ(backend.error().display(), "cannot open the display :65000");
}

}  // namespace
}  // namespace velmora::gui::gtk
