// GtkBackend: the framework's Platform on GTK 4. A non-unique GtkApplication whose main
// context runs the App (its wakeups post idle sources, one timeout follows its next timer);
// a GtkApplicationWindow per window with one drawing area that shows the display lists
// through CairoPainter and DamageTracker; pointer, scroll, zoom and key input with an input
// method per window; the clipboard, file drops, file pickers, the menu bar and the desktop
// portal's colour scheme. GTK's own headers stay in the .cpp files.
//
// Use: create the backend on the App's thread, make `Windows` on it with its text system,
// `attach` them, open windows, then `run` (or drive `iterate` from a test).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/platform.hpp"
#include "gui/core/window.hpp"
#include "gui/render/png.hpp"

namespace velmora::gui::render {
class PangoTextSystem;
}

namespace velmora::gui::gtk {

struct GtkError {
    std::string message;
    std::string display() const { return message; }
};

// The private clipboard type that carries an item's metadata beside its plain text.
inline constexpr std::string_view kClipboardItemMime = "application/x-velmora-item+json";
inline constexpr std::string_view kClipboardTextMime = "text/plain;charset=utf-8";
// Other programs' clipboard content larger than this counts as absent (never cut).
inline constexpr std::size_t kClipboardReadLimit = 4u << 20;
// A read of other programs' content that has not ended by then counts as absent.
inline constexpr unsigned kClipboardReadTimeoutMs = 5000;

class GtkBackend final : public Platform {
public:
    // Opens the display; an error names the display that could not be opened.
    static std::expected<std::unique_ptr<GtkBackend>, GtkError> create(
        App& app, std::string application_id = "org.velmora.Velmora");
    ~GtkBackend() override;
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    // The text system windows measure and paint with.
    const render::PangoTextSystem& text_system() const;
    // The windows that input goes to, and menu actions with them; before the first window.
    void attach(Windows& windows);

    // Runs the main loop until the App has quit; `started` runs once the application is up.
    int run(std::function<void()> started);
    // One pass of the main context; true when it dispatched something.
    bool iterate(bool may_block);

    // ---- Platform
    std::unique_ptr<PlatformWindow> open_window(const WindowParams& params) override;
    void write_clipboard(ClipboardItem item) override;
    std::optional<ClipboardItem> read_clipboard() const override;
    void prompt_for_paths(PathPromptOptions options, PathsAnswer answer) override;
    void prompt_for_new_path(NewPathOptions options, PathAnswer answer) override;
    void ask(PlatformWindow& over, Question question, QuestionAnswer answer) override;
    // Installs the menu bar (again: replaces it).
    void set_menus(std::vector<Menu> menus) override;
    void activate() override;
    Appearance appearance() const override;
    void quit() override;

    // ---- for tests
    // What the window's drawing area shows, rendered by GTK's own renderer.
    std::expected<render::Image, GtkError> snapshot(WindowId window);
    // The labels and accelerator texts of the installed menu bar, one "Menu/Item\taccel" a
    // line; separators as "Menu/-".
    std::vector<std::string> menu_bar_lines() const;
    // Whether the desktop portal answered the colour-scheme read (false: light by default).
    bool portal_answered() const;
    // Asks the portal again; `done` runs when it answered or failed.
    void read_portal(std::function<void()> done);

    struct Impl;

private:
    explicit GtkBackend(App& app);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::gui::gtk
