// The preview window's kit on GTK 4: a window holding a picture of the presented pixels, with key,
// pointer, button and close-request tracking.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

#include "kestrel/kestrel-implementations/support/video/window_kit.hpp"

namespace kestrel::support::video {
namespace {

// Handlers connected in the constructor record keys, pointer, buttons and close requests in plain
// members, and the getters return those members as last recorded. The handlers run while
// pump_events drains the main loop, so a getter is only as fresh as the last pump, and pumping and
// reading belong on one thread.
class GtkKitWindow final : public KitWindow {
public:
    GtkKitWindow(std::string_view title, std::uint32_t width, std::uint32_t height) {
        window_ = gtk_window_new();
        // GTK wants a zero-terminated title, which a string_view does not promise, hence the copy.
        const std::string text(title);
        gtk_window_set_title(GTK_WINDOW(window_), text.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(width), static_cast<int>(height));
        gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        picture_ = gtk_picture_new();
        // With shrinking allowed, a frame larger than the window is scaled down instead of forcing
        // the window to grow; the size request below keeps the picture from collapsing before it
        // has a frame.
        gtk_picture_set_can_shrink(GTK_PICTURE(picture_), TRUE);
        gtk_widget_set_size_request(picture_, static_cast<int>(width), static_cast<int>(height));
        gtk_window_set_child(GTK_WINDOW(window_), picture_);

        // Each controller is owned by the window once added, so none is freed here. The handlers
        // get a raw `this`, which is why the object must keep its address and copying is deleted.
        GtkEventController* keys = gtk_event_controller_key_new();
        g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), this);
        g_signal_connect(keys, "key-released", G_CALLBACK(on_key_released), this);
        gtk_widget_add_controller(window_, keys);
        GtkEventController* motion = gtk_event_controller_motion_new();
        g_signal_connect(motion, "motion", G_CALLBACK(on_motion), this);
        g_signal_connect(motion, "leave", G_CALLBACK(on_leave), this);
        gtk_widget_add_controller(window_, motion);
        GtkEventController* legacy = gtk_event_controller_legacy_new();
        g_signal_connect(legacy, "event", G_CALLBACK(on_event), this);
        gtk_widget_add_controller(window_, legacy);
        g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);

        gtk_window_present(GTK_WINDOW(window_));
        pump_events();
    }
    // The pump lets GTK finish the teardown it has queued. Handlers that fire during it still find
    // live members, because members are destroyed only after this body ends.
    ~GtkKitWindow() override {
        gtk_window_destroy(GTK_WINDOW(window_));
        pump_events();
    }
    GtkKitWindow(const GtkKitWindow&) = delete;
    GtkKitWindow& operator=(const GtkKitWindow&) = delete;

    // Converts the frame into a new texture and swaps it into the picture; drawing happens later,
    // when the loop runs. Every row must span the full stride, the last one included: width 2,
    // height 2, stride 3 needs 6 pixels, and 5 are refused before anything is allocated.
    bool present(std::span<const std::uint32_t> pixels, std::uint32_t width, std::uint32_t height,
                 std::uint32_t stride) override {
        const std::size_t needed = static_cast<std::size_t>(stride) * height;
        if (width == 0 || height == 0 || stride < width || pixels.size() < needed) return false;
        // Opaque B, G, R, A bytes of each 0x00RRGGBB pixel.
        auto* bytes = static_cast<guint8*>(g_malloc(needed * 4));
        // Padding pixels are converted too, so the texture keeps the source's stride. 0x00112233
        // becomes the bytes 33 22 11 ff; the top byte of the source is ignored.
        for (std::size_t i = 0; i < needed; ++i) {
            const std::uint32_t p = pixels[i];
            bytes[i * 4 + 0] = static_cast<guint8>(p & 0xff);
            bytes[i * 4 + 1] = static_cast<guint8>((p >> 8) & 0xff);
            bytes[i * 4 + 2] = static_cast<guint8>((p >> 16) & 0xff);
            bytes[i * 4 + 3] = 0xff;
        }
        // The GBytes takes over the buffer and releases it with g_free, so it has to come from
        // g_malloc. The texture then holds the bytes and the picture holds the texture, which is
        // why both local references are dropped.
        GBytes* data = g_bytes_new_take(bytes, needed * 4);
        GdkTexture* texture =
            gdk_memory_texture_new(static_cast<int>(width), static_cast<int>(height), GDK_MEMORY_B8G8R8A8,
                                   data, static_cast<gsize>(stride) * 4);
        g_bytes_unref(data);
        gtk_picture_set_paintable(GTK_PICTURE(picture_), GDK_PAINTABLE(texture));
        g_object_unref(texture);
        return true;
    }

    // Runs the default main context without blocking until nothing is ready, which serves every
    // window on that context, not just this one.
    void pump_events() override {
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
    // Adds no delay of its own: it gives due events and redraws a chance to run, and the pace
    // stays with the caller.
    void step_limiter() override { pump_events(); }
    std::vector<std::uint32_t> held_keys() override {
        std::vector<std::uint32_t> keys;
        for (const auto& [code, value] : held_) keys.push_back(value);
        return keys;
    }
    std::optional<std::pair<float, float>> pointer() override { return pointer_; }
    std::array<bool, 3> buttons() override { return buttons_; }
    bool close_requested() override { return close_requested_; }

private:
    // The key's symbol without modifiers, so Shift changes no key.
    static guint plain_keyval(GtkEventControllerKey* controller, guint keyval, guint keycode) {
        GdkDisplay* display =
            gtk_widget_get_display(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
        guint plain = 0;
        if (gdk_display_translate_key(display, keycode, static_cast<GdkModifierType>(0), 0, &plain, nullptr,
                                      nullptr, nullptr))
            return plain;
        return keyval;
    }
    static gboolean on_key_pressed(GtkEventControllerKey* c, guint keyval, guint keycode, GdkModifierType,
                                   gpointer self) {
        auto* w = static_cast<GtkKitWindow*>(self);
        // Auto-repeat sends further presses for a key that is already down; checking the keycode
        // keeps one entry per key and its original place in the order.
        if (std::none_of(w->held_.begin(), w->held_.end(), [&](const auto& k) { return k.first == keycode; }))
            w->held_.emplace_back(keycode, plain_keyval(c, keyval, keycode));
        return TRUE;
    }
    static void on_key_released(GtkEventControllerKey*, guint, guint keycode, GdkModifierType,
                                gpointer self) {
        auto* w = static_cast<GtkKitWindow*>(self);
        // Matched by keycode, since the symbol on release can differ from the one on press if a
        // modifier changed in between. A key already cleared by a focus loss simply matches
        // nothing.
        std::erase_if(w->held_, [&](const auto& k) { return k.first == keycode; });
    }
    static void on_motion(GtkEventControllerMotion*, double x, double y, gpointer self) {
        static_cast<GtkKitWindow*>(self)->pointer_ = std::pair{static_cast<float>(x), static_cast<float>(y)};
    }
    static void on_leave(GtkEventControllerMotion*, gpointer self) {
        static_cast<GtkKitWindow*>(self)->pointer_.reset();
    }
    static gboolean on_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer self) {
        auto* w = static_cast<GtkKitWindow*>(self);
        const GdkEventType type = gdk_event_get_event_type(event);
        if (type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) {
            const guint button = gdk_button_event_get_button(event);
            // GTK numbers left, middle and right as 1, 2 and 3, stored at 0, 1 and 2. Higher
            // numbers, such as side buttons, would fall outside the array and are skipped.
            if (button >= 1 && button <= 3)
                w->buttons_[button == 1 ? 0 : button == 2 ? 1 : 2] = type == GDK_BUTTON_PRESS;
        } else if (type == GDK_FOCUS_CHANGE && !gdk_focus_event_get_in(event)) {
            // Once focus is gone, the releases may go to another window, so held keys are dropped
            // here or they would stay held forever.
            w->held_.clear();
        }
        // FALSE passes the event on, so this observer does not take input away from the other
        // controllers.
        return FALSE;
    }
    static gboolean on_close_request(GtkWindow*, gpointer self) {
        // Stays set once raised. Returning TRUE below stops GTK's default handler from destroying
        // the window, so window_ remains valid until the destructor.
        static_cast<GtkKitWindow*>(self)->close_requested_ = true;
        return TRUE;  // the run decides what a close request ends
    }

    GtkWidget* window_ = nullptr;
    GtkWidget* picture_ = nullptr;
    // Pairs of hardware keycode and unmodified symbol, in press order; the first identifies the
    // key, the second is what held_keys reports.
    std::vector<std::pair<guint, guint>> held_;
    std::optional<std::pair<float, float>> pointer_;
    std::array<bool, 3> buttons_{};
    bool close_requested_ = false;
};

class GtkWindowKit final : public WindowKit {
public:
    std::expected<std::unique_ptr<KitWindow>, std::string> open(std::string_view title, std::uint32_t width,
                                                                std::uint32_t height) override {
        // Unlike gtk_init, this reports a missing display instead of ending the process. The error
        // names DISPLAY if it is non-empty, else WAYLAND_DISPLAY, else "(none set)".
        if (!gtk_init_check()) {
            const char* display = std::getenv("DISPLAY");
            const char* wayland = std::getenv("WAYLAND_DISPLAY");
            return std::unexpected(std::string("cannot open display ") + (display && *display ? display
                                                                          : wayland && *wayland
                                                                              ? wayland
                                                                              : "(none set)"));
        }
        return std::unique_ptr<KitWindow>(std::make_unique<GtkKitWindow>(title, width, height));
    }
};

}  // namespace

std::unique_ptr<WindowKit> make_gtk_window_kit() { return std::make_unique<GtkWindowKit>(); }

}  // namespace kestrel::support::video
