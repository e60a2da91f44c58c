/*
 * Runs the framework on GTK 4: widget signals and GLib sources are translated into framework
 * events and followed by pump(), which runs the App until it is idle and arms one timer for its
 * next deadline. Drawing goes the other way: a request adds a tick callback, the tick lets the
 * Window draw, present() paints into the damage tracker's surface, and GTK copies that surface to
 * the screen. Callbacks that can outlive the backend reach it through the shared WakeState, whose
 * pointer the destructor clears. attach() must follow create(), or no native window finds its
 * Window.
 */
#include "gui/gtk/gtk_backend.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtk/gtk.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/numbers.hpp"
#include "gui/core/app.hpp"
#include "gui/core/dispatch.hpp"
#include "gui/gtk/frame_capture.hpp"
#include "gui/gtk/translate.hpp"
#include "gui/render/cairo_painter.hpp"
#include "gui/render/damage_tracker.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/svg_icons.hpp"

namespace velmora::gui::gtk {

namespace {

class NativeWindow;

// What other threads' wakeups reach: the backend while it lives.
struct WakeState {
    // True from the moment an idle call is queued until on_wake starts, so a burst of wakeups from
    // several threads queues one idle call, not one each.
    std::atomic<bool> posted{false};
    // Set by create() once the application is registered and cleared first in the destructor; a
    // callback that loads null leaves the backend alone.
    std::atomic<GtkBackend::Impl*> impl{nullptr};
};

// A byte count as the int GTK takes, clamped (texts this long are not offered anyway).
int int_size(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, G_MAXINT)); }

// Used for the error text when GTK cannot open a display. Wayland is looked at first, and a
// variable set to the empty string counts as unset.
std::string display_name() {
    if (const char* w = g_getenv("WAYLAND_DISPLAY"); w != nullptr && *w != '\0') return w;
    if (const char* x = g_getenv("DISPLAY"); x != nullptr && *x != '\0') return x;
    return "(none: DISPLAY and WAYLAND_DISPLAY are unset)";
}

// A read of another program's clipboard content, at most kClipboardReadLimit bytes.
struct StreamRead {
    // Owned by the read, like the cancellable reference; on_read_bytes releases both, and the read
    // itself, when the read ends in whichever way.
    GInputStream* stream = nullptr;
    GCancellable* cancel = nullptr;  // a reference held by the read
    std::string data;
    // Also set when a read fails, so that one flag stands for giving back nothing.
    bool too_large = false;
    std::function<void(std::optional<std::string>)> done;
};

void read_more(StreamRead* read);

// One step of the loop with read_more(): a chunk with bytes in it is appended and the next one
// requested, while an empty chunk means the end of the stream. End, failure and excess all fall
// through to the same release and a single call of done.
void on_read_bytes(GObject* source, GAsyncResult* result, gpointer data) {
    auto* read = static_cast<StreamRead*>(data);
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
    const gsize size = bytes != nullptr ? g_bytes_get_size(bytes) : 0;
    // A failed or cancelled read gives nothing rather than what came before the failure.
    if (bytes == nullptr) read->too_large = true;
    if (size > 0) {
        read->data.append(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), size);
        g_bytes_unref(bytes);
        // The limit is tested after appending, so the data can pass it by up to one chunk before
        // the read stops. Content of exactly kClipboardReadLimit bytes is still accepted.
        if (read->data.size() > kClipboardReadLimit) {
            read->too_large = true;
        } else {
            read_more(read);
            return;
        }
    } else if (bytes != nullptr) {
        g_bytes_unref(bytes);
    }
    g_object_unref(read->stream);
    g_object_unref(read->cancel);
    if (read->too_large)
        read->done(std::nullopt);
    else
        read->done(std::move(read->data));
    delete read;
}

// Asks for the next chunk of at most 64 KiB; on_read_bytes gets it and calls back here while there
// is more. One request is in flight at a time, so the chunks are appended in stream order.
void read_more(StreamRead* read) {
    g_input_stream_read_bytes_async(read->stream, 64 * 1024, G_PRIORITY_DEFAULT, read->cancel, on_read_bytes,
                                    read);
}

}  // namespace

// ---------------------------------------------------------------- backend state

struct GtkBackend::Impl {
    explicit Impl(App& a) : app(a) {}
    App& app;
    GtkApplication* application = nullptr;
    std::unique_ptr<render::PangoTextSystem> text;
    std::unique_ptr<render::SvgIcons> icons;
    // Built on text and icons, so it is declared after them and destroyed before them.
    std::unique_ptr<render::CairoPainter> painter;
    // Not owned, and null until attach(); code that uses it checks for that.
    Windows* windows = nullptr;
    std::shared_ptr<WakeState> wake = std::make_shared<WakeState>();
    // The GLib source for the App's nearest deadline, 0 when none is armed.
    guint timer = 0;
    bool pumping = false;
    // True while the hold taken in run() is outstanding. pump() and quit() both clear it, so the
    // hold is released once.
    bool held = false;

    // clipboard
    GdkClipboard* clipboard = nullptr;
    // What this program last wrote. It stays here after another program takes the clipboard, but
    // read_clipboard() then answers from foreign.
    std::optional<ClipboardItem> own;
    // Content of another program, fetched ahead of time; absent while the fetch runs, after its
    // text read failed, and when no text is offered.
    std::optional<ClipboardItem> foreign;
    // Grows with each clipboard change, so a read that ends late can tell that its content is no
    // longer the current one.
    std::uint64_t clipboard_generation = 0;
    GCancellable* clipboard_reads = nullptr;  // the reads of the current prefetch
    guint clipboard_timeout = 0;

    // menus
    std::vector<std::string> action_names;
    std::vector<std::string> menu_lines;

    // appearance
    Appearance appearance = Appearance::Light;
    // Set by the first usable answer, even one equal to the current appearance; a failed portal
    // call leaves it false.
    bool portal_answered = false;
    GDBusConnection* bus = nullptr;
    guint portal_signal = 0;

    Window* window_of(const NativeWindow* native) const;
    void pump();
    void arm_timer();
    void prefetch_clipboard();
    void set_appearance(Appearance a);
};

namespace {

// Runs on the main loop. The flag is cleared before pump(), not after it: a wakeup raised while
// the App runs then queues a new idle call instead of being lost.
gboolean on_wake(gpointer data) {
    auto* state = static_cast<std::shared_ptr<WakeState>*>(data);
    (*state)->posted = false;
    if (GtkBackend::Impl* impl = (*state)->impl.load()) impl->pump();
    // This is the heap copy of the shared_ptr made for this idle call; the state itself lives on
    // while others hold it.
    delete state;
    return G_SOURCE_REMOVE;
}

gboolean on_timer(gpointer data) {
    auto* impl = static_cast<GtkBackend::Impl*>(data);
    // Cleared first because pump() arms the next timer: arm_timer() would otherwise take this
    // firing source for a pending one and remove it. The return value ends this source alone, not
    // the new one.
    impl->timer = 0;
    impl->pump();
    return G_SOURCE_REMOVE;
}

}  // namespace

// Runs the App's queued work, then sets the timer for what is due later. GTK callbacks that run
// inside run_until_idle(), such as signals a widget call emits at once, can land here again and
// return at the guard; the outer call does the timer and quit steps for them.
void GtkBackend::Impl::pump() {
    if (pumping) return;
    pumping = true;
    app.run_until_idle();
    pumping = false;
    arm_timer();
    // Checked after the work has run, so a task that makes the App quit ends the main loop in the
    // same pump.
    if (app.has_quit() && application != nullptr) {
        if (held) {
            held = false;
            g_application_release(G_APPLICATION(application));
        }
        g_application_quit(G_APPLICATION(application));
    }
}

// Replaces the pending timer with one for the App's nearest deadline, or with none. It runs at the
// end of a pump because the work just done may have added, moved or cancelled timers.
void GtkBackend::Impl::arm_timer() {
    if (timer != 0) {
        g_source_remove(timer);
        timer = 0;
    }
    const auto deadline = app.next_timer_deadline();
    if (!deadline) return;
    // Rounded up, since a timer that fires before its deadline would find nothing due and have to
    // be armed again: 1.2 ms becomes 2 ms. A deadline already past gives a negative wait, which
    // the clamp turns into 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - app.now());
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, G_MAXINT);
    timer = g_timeout_add(static_cast<guint>(ms), on_timer, this);
}

// ---------------------------------------------------------------- windows

namespace {

// The button held during a move, if any.
std::optional<MouseButton> pressed_button(GdkModifierType state) {
    // Left wins when both are down, and a held middle button counts as none.
    if ((state & GDK_BUTTON1_MASK) != 0) return MouseButton::Left;
    if ((state & GDK_BUTTON3_MASK) != 0) return MouseButton::Right;
    return std::nullopt;
}

// One top-level window with a drawing area as its content. Signals reach the static handlers with
// this object as their data; input handlers look up the matching Window through target(), drop the
// event when there is none, and pump after delivering it. The object can outlive its GTK window:
// once destroyed_ is set, by close() or by GTK, target() gives null and no further frame is
// requested or presented.
class NativeWindow final : public PlatformWindow {
public:
    NativeWindow(GtkBackend::Impl& backend, const WindowParams& params);
    ~NativeWindow() override;

    // In logical units, not device pixels: the size asked for at first, then that of the last
    // resize.
    Size viewport() const override { return size_; }
    float scale() const override { return scale_; }
    std::optional<Point> pointer_position() const override;
    void request_frame() override;
    void present(const DisplayList& list) override;
    void set_cursor(Cursor cursor) override;
    void set_title(const std::string& title) override { gtk_window_set_title(window_, title.c_str()); }
    void activate() override { gtk_window_present(window_); }
    void close() override;
    // Works only inside key_down(), while on_key_pressed has current_key_ set; at other times it
    // answers false. True means the input method consumed the key.
    bool offer_key_to_input_method() override {
        return current_key_ != nullptr && gtk_im_context_filter_keypress(im_, current_key_) != 0;
    }

    GtkWindow* gtk_window() const { return window_; }
    GtkWidget* area() const { return area_; }
    bool destroyed() const { return destroyed_; }

private:
    // Null once destroyed, and also while the window list does not hold this window, as before
    // attach(). The handlers take both as having nobody to deliver to.
    Window* target() const { return destroyed_ ? nullptr : backend_.window_of(this); }
    void after_event() { backend_.pump(); }
    void resized(int width, int height);
    // Cuts every signal of the window, its drawing area and their controllers from this
    // object: GTK can still report through them (a focus leaving, say) once it is gone.
    void detach();
    // With frame capture on, the frame just presented as the next PNG file of this window.
    void capture_frame();

    static void draw(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data);
    static gboolean tick(GtkWidget* widget, GdkFrameClock* clock, gpointer data);
    static void on_resize(GtkDrawingArea* area, int width, int height, gpointer data);
    static void on_scale(GObject* object, GParamSpec* spec, gpointer data);
    static gboolean on_close_request(GtkWindow* window, gpointer data);
    static void on_destroy(GtkWidget* widget, gpointer data);
    static void on_pressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer data);
    static gboolean on_legacy(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer data);
    static void on_cancel(GtkGesture* gesture, GdkEventSequence* sequence, gpointer data);
    static void on_motion(GtkEventControllerMotion* controller, double x, double y, gpointer data);
    static void on_leave(GtkEventControllerMotion* controller, gpointer data);
    static gboolean on_scroll(GtkEventControllerScroll* controller, double dx, double dy, gpointer data);
    static void on_zoom_begin(GtkGesture* gesture, GdkEventSequence* sequence, gpointer data);
    static void on_zoom(GtkGestureZoom* gesture, double scale, gpointer data);
    static gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                   GdkModifierType state, gpointer data);
    static void on_key_released(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                GdkModifierType state, gpointer data);
    static void on_focus_in(GtkEventControllerFocus* controller, gpointer data);
    static void on_focus_out(GtkEventControllerFocus* controller, gpointer data);
    static void on_commit(GtkIMContext* im, const char* text, gpointer data);
    static void on_preedit(GtkIMContext* im, gpointer data);
    static gboolean on_retrieve_surrounding(GtkIMContext* im, gpointer data);
    static gboolean on_delete_surrounding(GtkIMContext* im, int offset, int n_chars, gpointer data);
    static GdkDragAction on_drop_motion(GtkDropTarget* target, double x, double y, gpointer data);
    static gboolean on_drop(GtkDropTarget* target, const GValue* value, double x, double y, gpointer data);
    static void on_drop_leave(GtkDropTarget* target, gpointer data);

    GtkBackend::Impl& backend_;
    GtkWindow* window_ = nullptr;
    GtkWidget* area_ = nullptr;
    GtkIMContext* im_ = nullptr;
    // Plain pointers without references, so detach() can use the list only before the window is
    // destroyed.
    std::vector<gpointer> connected_;  // the window, the area and their controllers
    Size size_;
    float scale_ = 1;
    guint tick_ = 0;
    bool destroyed_ = false;
    std::unique_ptr<render::DamageTracker> tracker_;
    // The size and scale the tracker was made for. They can lag behind size_ and scale_ between a
    // resize and the next present(), and draw() needs the old scale to show the old pixels at the
    // right size.
    Size tracker_size_;
    float tracker_scale_ = 0;
    Cursor cursor_ = Cursor::Default;
    // Borrowed from GTK for the duration of key_down(). The input method handlers also read it, to
    // tell whether a key handler above them will pump.
    GdkEvent* current_key_ = nullptr;
    KeyRepeats repeats_;
    // The gesture's total scale at the last report, set back to 1 when a new pinch begins.
    double zoom_previous_ = 1;
    // The last position from a press, release or move, in the drawing area's coordinates. It
    // places scroll events, which come without one.
    std::optional<Point> pointer_;
    std::uint64_t frames_presented_ = 0;
};

// Paths from a dropped file list; a null value or one of another type gives an empty result. Files
// without a local path are left out, so the result can be shorter than the list.
std::vector<std::string> local_paths(const GValue* value) {
    std::vector<std::string> paths;
    if (value == nullptr || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    if (list == nullptr) return paths;
    GSList* files = gdk_file_list_get_files(list);
    for (GSList* f = files; f != nullptr; f = f->next) {
        char* path = g_file_get_path(G_FILE(f->data));
        if (path == nullptr) continue;  // not a local file
        paths.emplace_back(path);
        g_free(path);
    }
    // Frees the links alone: the files still belong to the GdkFileList.
    g_slist_free(files);
    return paths;
}

// Builds the window, its area and the controllers, then shows it. The handlers get this as their
// data, so the object must stay at its address, and whatever is connected here has to be in
// connected_ for detach() to cut it. The input method is kept apart, since it stays until the
// destructor.
NativeWindow::NativeWindow(GtkBackend::Impl& backend, const WindowParams& params)
    : backend_(backend), size_(params.size) {
    window_ = GTK_WINDOW(gtk_application_window_new(backend.application));
    // GTK keeps its own reference to a top-level window until the window is destroyed. This second
    // one keeps window_ a valid object after gtk_window_destroy(), down to the unref in the
    // destructor.
    g_object_ref_sink(window_);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    gtk_window_set_title(window_, params.title.c_str());
    gtk_window_set_default_size(window_, num::round_to<int>(params.size.width),
                                num::round_to<int>(params.size.height));
    // "Centred" is the window manager's: GTK 4 places no window.
    area_ = gtk_drawing_area_new();
    gtk_widget_set_hexpand(area_, TRUE);
    gtk_widget_set_vexpand(area_, TRUE);
    gtk_widget_set_focusable(area_, TRUE);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area_), draw, this, nullptr);
    gtk_window_set_child(window_, area_);
    g_signal_connect(area_, "resize", G_CALLBACK(on_resize), this);
    g_signal_connect(area_, "notify::scale-factor", G_CALLBACK(on_scale), this);
    g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    GtkGesture* click = gtk_gesture_click_new();
    // Button 0 means any button; the gesture would otherwise report the left one alone.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    g_signal_connect(click, "pressed", G_CALLBACK(on_pressed), this);
    g_signal_connect(click, "cancel", G_CALLBACK(on_cancel), this);
    gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(click));
    // Releases come from the raw events: the click gesture stops reporting them once the
    // pointer has moved, which every drag does.
    GtkEventController* legacy = gtk_event_controller_legacy_new();
    g_signal_connect(legacy, "event", G_CALLBACK(on_legacy), this);
    gtk_widget_add_controller(area_, legacy);

    GtkEventController* motion = gtk_event_controller_motion_new();
    // Entering carries a position too, so the pointer is known before its first move inside the
    // area.
    g_signal_connect(motion, "enter", G_CALLBACK(on_motion), this);
    g_signal_connect(motion, "motion", G_CALLBACK(on_motion), this);
    g_signal_connect(motion, "leave", G_CALLBACK(on_leave), this);
    gtk_widget_add_controller(area_, motion);

    GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    g_signal_connect(scroll, "scroll", G_CALLBACK(on_scroll), this);
    gtk_widget_add_controller(area_, scroll);

    GtkGesture* zoom = gtk_gesture_zoom_new();
    g_signal_connect(zoom, "begin", G_CALLBACK(on_zoom_begin), this);
    g_signal_connect(zoom, "scale-changed", G_CALLBACK(on_zoom), this);
    gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(zoom));

    // Keys reach the framework before GTK's own bindings (focus moves, F10, the inspector).
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), this);
    g_signal_connect(keys, "key-released", G_CALLBACK(on_key_released), this);
    gtk_widget_add_controller(GTK_WIDGET(window_), keys);

    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "enter", G_CALLBACK(on_focus_in), this);
    g_signal_connect(focus, "leave", G_CALLBACK(on_focus_out), this);
    gtk_widget_add_controller(GTK_WIDGET(window_), focus);

    im_ = gtk_im_multicontext_new();
    // Ties the input method to the drawing area, so the rectangle that present() gives it is in
    // the area's coordinates.
    gtk_im_context_set_client_widget(im_, area_);
    g_signal_connect(im_, "commit", G_CALLBACK(on_commit), this);
    g_signal_connect(im_, "preedit-changed", G_CALLBACK(on_preedit), this);
    g_signal_connect(im_, "retrieve-surrounding", G_CALLBACK(on_retrieve_surrounding), this);
    g_signal_connect(im_, "delete-surrounding", G_CALLBACK(on_delete_surrounding), this);

    GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    // Preloading makes the file list available during the drag, where on_drop_motion reads it,
    // instead of at the drop alone.
    gtk_drop_target_set_preload(drop, TRUE);
    g_signal_connect(drop, "enter", G_CALLBACK(on_drop_motion), this);
    g_signal_connect(drop, "motion", G_CALLBACK(on_drop_motion), this);
    g_signal_connect(drop, "drop", G_CALLBACK(on_drop), this);
    g_signal_connect(drop, "leave", G_CALLBACK(on_drop_leave), this);
    gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(drop));
    connected_ = {window_, area_, click, legacy, motion, scroll, zoom, keys, focus, drop};

    gtk_window_present(window_);
    gtk_widget_grab_focus(area_);
}

NativeWindow::~NativeWindow() {
    // The window goes first, cut from this object, while the input method it moves the
    // focus out of is still there.
    if (!destroyed_) {
        destroyed_ = true;
        detach();
        gtk_window_destroy(window_);
    }
    if (im_ != nullptr) {
        // The input method is not in connected_, so its signals are cut here. Between close() and
        // this point it can still send some; target() is null by then and no text is delivered.
        g_signal_handlers_disconnect_by_data(im_, this);
        gtk_im_context_set_client_widget(im_, nullptr);
        g_object_unref(im_);
    }
    g_object_unref(window_);
}

// Asks the display where the pointer is now instead of using pointer_. The position on the
// surface, less the surface transform, is one in the window widget, which is then mapped into the
// drawing area. A missing piece on the way, or a pointer outside the area, gives nothing.
std::optional<Point> NativeWindow::pointer_position() const {
    if (destroyed_) return std::nullopt;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (surface == nullptr || pointer == nullptr) return std::nullopt;
    double x = 0, y = 0;
    if (!gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr)) return std::nullopt;
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window_), &sx, &sy);
    // The transform is the widget's offset on its surface, for instance the width of a client-side
    // shadow: a surface x of 50 with an offset of 14 is x = 36 in the window.
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x - sx), static_cast<float>(y - sy));
    graphene_point_t out;
    if (!gtk_widget_compute_point(GTK_WIDGET(window_), area_, &in, &out)) return std::nullopt;
    // The far edges count as outside: in an area 800 wide, 799.5 is in and 800 is not.
    if (out.x < 0 || out.y < 0 || out.x >= size_.width || out.y >= size_.height) return std::nullopt;
    return Point{out.x, out.y};
}

// At most one tick callback is pending, so several requests before the next frame lead to one
// draw. The frame clock calls it, which keeps drawing in step with the display.
void NativeWindow::request_frame() {
    if (destroyed_ || tick_ != 0) return;
    tick_ = gtk_widget_add_tick_callback(area_, tick, this, nullptr);
}

gboolean NativeWindow::tick(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    // Cleared before draw(), so that a request made while drawing adds a callback for the frame
    // after; the return value removes this one.
    self->tick_ = 0;
    if (Window* w = self->target(); w != nullptr && w->needs_frame()) w->draw();
    self->after_event();
    return G_SOURCE_REMOVE;
}

// Paints the list into the tracker's surface and marks the area for redraw; GTK calls draw()
// later, which copies the surface. The surface keeps the last frame, so a redraw without new
// content is served from it as well.
void NativeWindow::present(const DisplayList& list) {
    if (destroyed_) return;
    // The surface fits one size and one scale, so a change of either needs a new tracker.
    if (!tracker_ || tracker_size_ != size_ || tracker_scale_ != scale_) {
        tracker_ = std::make_unique<render::DamageTracker>(*backend_.painter, size_, scale_);
        tracker_size_ = size_;
        tracker_scale_ = scale_;
    }
    tracker_->paint(list);
    gtk_widget_queue_draw(area_);
    capture_frame();
    // The input method places its window at the focused field's selection.
    if (Window* w = target()) {
        if (auto input = w->focused_input()) {
            // A field that reports no selection is asked for the range 0 to 0, and one that gives
            // no bounds falls back on those that came with the focused input, so the input method
            // still gets a place.
            const auto sel = input->first->selected_text_range().value_or(Utf16Range{});
            const Bounds b = input->first->bounds_for_range(sel, input->second).value_or(input->second);
            const GdkRectangle r{num::saturating_cast<int>(std::floor(b.left())),
                                 num::saturating_cast<int>(std::floor(b.top())),
                                 num::saturating_cast<int>(std::ceil(b.size.width)),
                                 num::saturating_cast<int>(std::ceil(b.size.height))};
            gtk_im_context_set_cursor_location(im_, &r);
        }
    }
}

void NativeWindow::capture_frame() {
    const auto& dir = frame_capture_dir();
    Window* w = target();
    if (!dir || w == nullptr) return;
    // Counted while capture is on, and before the name is made, so a window's first file is frame
    // 1. A failed write still uses up its number.
    ++frames_presented_;
    const auto path = *dir / frame_png_name(static_cast<std::uint64_t>(w->id()), frames_presented_);
    if (auto written = write_frame_png(tracker_->surface(), path); !written)
        VELMORA_WARN("gui::gtk", "frame capture: {}", written.error());
}

void NativeWindow::draw(GtkDrawingArea*, cairo_t* cr, int, int, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    // GTK can ask for a drawing before the first present(); there is no surface yet and nothing is
    // painted.
    if (!self->tracker_) return;
    cairo_save(cr);
    // The surface is in device pixels and the context in logical units: at scale 2 one surface
    // pixel is drawn half a unit wide.
    const double inverse = 1.0 / static_cast<double>(self->tracker_scale_);
    cairo_scale(cr, inverse, inverse);
    cairo_set_source_surface(cr, self->tracker_->surface(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Serves both the resize and the scale signal. The frame is asked of the Window, since tick()
// draws only if the Window says that it needs one; present() then sees the new size or scale and
// makes a new tracker.
void NativeWindow::resized(int width, int height) {
    size_ = {static_cast<float>(width), static_cast<float>(height)};
    scale_ = static_cast<float>(std::max(1, gtk_widget_get_scale_factor(area_)));
    if (Window* w = target()) w->request_frame();
}

void NativeWindow::on_resize(GtkDrawingArea*, int width, int height, gpointer data) {
    static_cast<NativeWindow*>(data)->resized(width, height);
}

// A scale change need not bring a resize with it, so the current size is passed again to go with
// the new factor.
void NativeWindow::on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    self->resized(gtk_widget_get_width(self->area_), gtk_widget_get_height(self->area_));
}

void NativeWindow::set_cursor(Cursor cursor) {
    // cursor_ starts as Default, so a first request for Default does nothing and the area keeps
    // the cursor GTK gives it.
    if (destroyed_ || cursor == cursor_) return;
    cursor_ = cursor;
    gtk_widget_set_cursor_from_name(area_, std::string(cursor_name(cursor)).c_str());
}

// Can be called again: later calls return at the flag. The object stays, with its reference to
// window_, until its owner deletes it.
void NativeWindow::close() {
    if (destroyed_) return;
    destroyed_ = true;
    detach();
    gtk_window_destroy(window_);
}

// Has to run before gtk_window_destroy(), which can free the area and the controllers that
// connected_ points to. A pending tick is removed as well, since its data is this object.
void NativeWindow::detach() {
    for (gpointer instance : connected_) g_signal_handlers_disconnect_by_data(instance, this);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area_), nullptr, nullptr, nullptr);
    if (tick_ != 0) gtk_widget_remove_tick_callback(area_, tick_);
    tick_ = 0;
}

gboolean NativeWindow::on_close_request(GtkWindow*, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    Window* w = self->target();
    // With no Window to ask, FALSE lets GTK close the window by itself, and on_destroy then
    // records it.
    if (w == nullptr || self->backend_.windows == nullptr) return FALSE;
    // Closing through the window list asks the window's close guard, runs the window-closed
    // hooks and destroys the window.
    self->backend_.windows->request_close(w->id());
    self->after_event();
    return TRUE;
}

// The path on which GTK ends the window by itself. The flag keeps close() and the destructor from
// destroying it a second time.
void NativeWindow::on_destroy(GtkWidget*, gpointer data) {
    static_cast<NativeWindow*>(data)->destroyed_ = true;
}

// Presses come from the gesture because it counts clicks: n_press is 2 for the second press of a
// double click. Buttons that mouse_button() does not map are ignored.
void NativeWindow::on_pressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    const auto button = mouse_button(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
    Window* w = self->target();
    if (!button || w == nullptr) return;
    gtk_widget_grab_focus(self->area_);
    const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
    self->pointer_ = Point{static_cast<float>(x), static_cast<float>(y)};
    w->mouse_down({*self->pointer_, *button, pointer_modifiers(state), click_count(n_press)});
    self->after_event();
}

// Sees the area's raw events and acts on button releases alone. It returns FALSE on every path, so
// the other controllers, the click gesture among them, still get the event.
gboolean NativeWindow::on_legacy(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    if (gdk_event_get_event_type(event) != GDK_BUTTON_RELEASE) return FALSE;
    const auto button = mouse_button(gdk_button_event_get_button(event));
    Window* w = self->target();
    if (!button || w == nullptr) return FALSE;
    double x = 0, y = 0;
    if (!gdk_event_get_position(event, &x, &y)) return FALSE;
    // Event positions are the surface's; the area may sit below a menu bar.
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(self->window_), &sx, &sy);
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x - sx), static_cast<float>(y - sy));
    graphene_point_t out = in;
    // If the mapping fails, the window's own coordinates stand in, so that the press still gets
    // its release.
    if (!gtk_widget_compute_point(GTK_WIDGET(self->window_), self->area_, &in, &out)) out = in;
    (void)controller;
    self->pointer_ = Point{out.x, out.y};
    w->mouse_up({*self->pointer_, *button, pointer_modifiers(gdk_event_get_modifier_state(event)), 1});
    self->after_event();
    return FALSE;
}

// The Window hears of a press that GTK cancels as a lost grab, the same as when the window loses
// the focus.
void NativeWindow::on_cancel(GtkGesture*, GdkEventSequence*, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    if (Window* w = self->target()) w->grab_lost();
    self->after_event();
}

// Serves both enter and motion. The held button is read from the event's state, not remembered
// from the press, so one released elsewhere is not reported as still down.
void NativeWindow::on_motion(GtkEventControllerMotion* controller, double x, double y, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    Window* w = self->target();
    if (w == nullptr) return;
    const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
    const std::optional<MouseButton> pressed = pressed_button(state);
    self->pointer_ = Point{static_cast<float>(x), static_cast<float>(y)};
    w->mouse_move({*self->pointer_, pressed, pointer_modifiers(state)});
    self->after_event();
}

void NativeWindow::on_leave(GtkEventControllerMotion* controller, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    Window* w = self->target();
    if (w == nullptr) return;
    // While a button is held the implicit grab keeps the moves coming.
    const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
    if ((state & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK)) != 0) return;
    // Forgotten so that a later scroll falls back on the Window's own position instead of a stale
    // one.
    self->pointer_.reset();
    w->pointer_left();
    self->after_event();
}

gboolean NativeWindow::on_scroll(GtkEventControllerScroll* controller, double dx, double dy, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    Window* w = self->target();
    if (w == nullptr) return FALSE;
    // The unit goes along with the deltas because the same number means wheel steps in one case
    // and surface pixels in the other.
    const auto unit = gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_WHEEL
                          ? ScrollUnit::Wheel
                          : ScrollUnit::Surface;
    const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
    // The signal has no position: the last one seen is used, then the Window's, then the origin.
    w->scroll_wheel({self->pointer_.value_or(w->pointer_position().value_or(Point{})),
                     scroll_delta(unit, dx, dy), pointer_modifiers(state)});
    self->after_event();
    return TRUE;
}

void NativeWindow::on_zoom_begin(GtkGesture*, GdkEventSequence*, gpointer data) {
    static_cast<NativeWindow*>(data)->zoom_previous_ = 1;
}

void NativeWindow::on_zoom(GtkGestureZoom* gesture, double scale, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    Window* w = self->target();
    // GTK reports the scale since the gesture began, while the Window gets steps, so the previous
    // total goes along: reports of 1.2 and then 1.5 give zoom_delta(1.2, 1) and zoom_delta(1.5,
    // 1.2).
    const float delta = zoom_delta(scale, self->zoom_previous_);
    // Stored even when no Window takes the event, so that a later step does not contain the missed
    // one.
    self->zoom_previous_ = scale;
    if (w == nullptr) return;
    double x = 0, y = 0;
    gtk_gesture_get_bounding_box_center(GTK_GESTURE(gesture), &x, &y);
    const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
    w->pinch({{static_cast<float>(x), static_cast<float>(y)}, delta, pointer_modifiers(state)});
    self->after_event();
}

// Translates the key and gives it to the Window, whose side can pass it to the input method
// through offer_key_to_input_method() while current_key_ is set. A key that translates is reported
// as handled whatever the Window did with it, so GTK does not act on it as well.
gboolean NativeWindow::on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                      GdkModifierType state, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    Window* w = self->target();
    if (w == nullptr) return FALSE;
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    // The key's unshifted value on the layout in use.
    guint base = 0;
    if (event != nullptr) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(self->window_));
        // Shift is masked out and the other modifiers stay: on a US layout Shift+1 arrives as '!'
        // and gives the base '1'. A failed lookup leaves 0.
        if (!gdk_display_translate_key(
                display, keycode, static_cast<GdkModifierType>(state & ~GDK_SHIFT_MASK),
                static_cast<int>(gdk_key_event_get_layout(event)), &base, nullptr, nullptr, nullptr))
            base = 0;
    }
    const auto input = translate_key(keyval, base, state);
    if (!input) {
        // Dead keys and compose sequences have no name: the input method takes them for a field.
        if (event != nullptr && w->focused_input() && gtk_im_context_filter_keypress(self->im_, event)) {
            self->after_event();
            return TRUE;
        }
        return FALSE;
    }
    // Keyed by the hardware keycode, which stays the same when Shift goes down or up during the
    // hold; the keyval does not.
    const bool repeat = self->repeats_.press(keycode);
    self->current_key_ = event;
    w->key_down({input->keystroke, repeat, input->text});
    // Cleared before the pump, because the event is GTK's and because text the input method
    // commits from then on has to pump for itself.
    self->current_key_ = nullptr;
    self->after_event();
    return TRUE;
}

void NativeWindow::on_key_released(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                   GdkModifierType state, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    // Recorded before the early return below, or the key's next press would count as a repeat.
    self->repeats_.release(keycode);
    Window* w = self->target();
    if (w == nullptr) return;
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    // Input methods follow releases too. The answer is ignored, so a release the input method
    // consumes can still become a key_up().
    if (event != nullptr && w->focused_input()) gtk_im_context_filter_keypress(self->im_, event);
    guint base = 0;
    if (event != nullptr) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(self->window_));
        if (!gdk_display_translate_key(
                display, keycode, static_cast<GdkModifierType>(state & ~GDK_SHIFT_MASK),
                static_cast<int>(gdk_key_event_get_layout(event)), &base, nullptr, nullptr, nullptr))
            base = 0;
    }
    if (const auto input = translate_key(keyval, base, state)) w->key_up({input->keystroke});
    self->after_event();
}

void NativeWindow::on_focus_in(GtkEventControllerFocus*, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    if (!self->destroyed_) gtk_im_context_focus_in(self->im_);
}

void NativeWindow::on_focus_out(GtkEventControllerFocus*, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    if (self->destroyed_) return;
    gtk_im_context_focus_out(self->im_);
    // The releases of keys held now will not come here; a press in progress lost its grab.
    self->repeats_.clear();
    if (Window* w = self->target()) w->grab_lost();
    self->after_event();
}

void NativeWindow::on_commit(GtkIMContext*, const char* text, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    if (Window* w = self->target()) w->ime_commit(text);
    // Called from inside a key handler as often as not; that one pumps.
    if (self->current_key_ == nullptr) self->after_event();
}

void NativeWindow::on_preedit(GtkIMContext* im, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    char* text = nullptr;
    // The string is allocated for the caller, hence the g_free below. An empty one is passed on as
    // well, since that is how a composition that ended shows.
    gtk_im_context_get_preedit_string(im, &text, nullptr, nullptr);
    if (Window* w = self->target()) w->ime_preedit(text != nullptr ? text : "");
    g_free(text);
    if (self->current_key_ == nullptr) self->after_event();
}

namespace {

// The UTF-16 length of the first `chars` code points of `text`, and their bytes.
std::size_t utf16_of_chars(std::string_view text, long chars) {
    const char* p = text.data();
    const char* end = p + text.size();
    std::size_t units = 0;
    // The end of the text stops the loop too, so a count past it gives the length of the whole
    // text; a count of 0 or less gives 0.
    for (long i = 0; i < chars && p < end; ++i) {
        const gunichar c = g_utf8_get_char(p);
        // Code points from U+10000 up take a surrogate pair: for the letter a followed by an
        // emoji, two characters give 1 + 2 = 3 units.
        units += c >= 0x10000 ? 2 : 1;
        p += g_utf8_skip[static_cast<unsigned char>(*p)];  // g_utf8_next_char, keeping the pointer const
    }
    return units;
}

}  // namespace

// Gives the input method the text around the caret. The field counts in UTF-16 units and GTK in
// UTF-8 bytes, so the text is fetched in three pieces and their byte lengths become the offsets:
// with "né" before the selection and "ab" selected, the anchor is 3 and the caret 5.
gboolean NativeWindow::on_retrieve_surrounding(GtkIMContext* im, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    Window* w = self->target();
    const auto input = w != nullptr ? w->focused_input() : std::nullopt;
    if (!input) return FALSE;
    InputHandler& field = *input->first;
    const Utf16Range sel = field.selected_text_range().value_or(Utf16Range{});
    const std::string before = field.text_for_range({0, sel.start});
    const std::string selected = field.text_for_range(sel);
    // All the text before the selection is sent, but at most 1024 UTF-16 units after it.
    const std::string after = field.text_for_range({sel.end, sel.end + 1024});
    const std::string all = before + selected + after;
    gtk_im_context_set_surrounding_with_selection(im, all.c_str(), int_size(all.size()),
                                                  int_size(before.size() + selected.size()),
                                                  int_size(before.size()));
    return TRUE;
}

// Turns a range that GTK counts in characters from the caret into the field's UTF-16 range. With
// the caret after 5 characters, an offset of -2 and a count of 2 cover characters 3 to 5, and
// utf16_of_chars() converts both ends.
gboolean NativeWindow::on_delete_surrounding(GtkIMContext*, int offset, int n_chars, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    Window* w = self->target();
    const auto input = w != nullptr ? w->focused_input() : std::nullopt;
    if (!input || n_chars <= 0) return FALSE;
    InputHandler& field = *input->first;
    const Utf16Range sel = field.selected_text_range().value_or(Utf16Range{});
    // Offsets count characters from the caret (the selection's end).
    const std::string before = field.text_for_range({0, sel.end});
    const long before_chars = g_utf8_strlen(before.c_str(), static_cast<gssize>(before.size()));
    const long start_chars = std::max(0L, before_chars + offset);
    // Read from the start of the field, because both ends are counted from there, and up to 1024
    // units past the caret; a range that reaches further ends where this text does.
    const std::string whole = field.text_for_range({0, sel.end + 1024});
    const std::size_t start = utf16_of_chars(whole, start_chars);
    const std::size_t end = utf16_of_chars(whole, start_chars + n_chars);
    // The edit goes straight to the field and not through a Window event, so the frame is asked
    // for here.
    field.replace_text_in_range(Utf16Range{start, end}, "");
    w->request_frame();
    return TRUE;
}

// The keys held over a drop: the drop's device and the keyboard of its seat (a pointer
// device reports none of its own on some backends).
Modifiers drop_modifiers(GdkDrop* drop) {
    GdkDevice* device = drop != nullptr ? gdk_drop_get_device(drop) : nullptr;
    if (device == nullptr) return {};
    auto state = static_cast<unsigned>(gdk_device_get_modifier_state(device));
    GdkSeat* seat = gdk_device_get_seat(device);
    GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr;
    // The two states are joined, so a modifier counts if either device reports it.
    if (keyboard != nullptr) state |= static_cast<unsigned>(gdk_device_get_modifier_state(keyboard));
    return pointer_modifiers(state);
}

// Serves both enter and motion. Action 0 refuses the drop, and copy accepts it, also while the
// files are still loading, so that a quick drop is not turned away.
GdkDragAction NativeWindow::on_drop_motion(GtkDropTarget* target, double x, double y, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    Window* w = self->target();
    if (w == nullptr) return static_cast<GdkDragAction>(0);
    // The files are preloaded; a move before they arrived carries none and is not reported.
    const GValue* value = gtk_drop_target_get_value(target);
    if (value != nullptr) {
        w->file_drag_move({static_cast<float>(x), static_cast<float>(y)}, local_paths(value),
                          drop_modifiers(gtk_drop_target_get_current_drop(target)));
        self->after_event();
    }
    return GDK_ACTION_COPY;
}

// With no local path among the files, file_drop() still runs and gets an empty list.
gboolean NativeWindow::on_drop(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    Window* w = self->target();
    if (w == nullptr) return FALSE;
    w->file_drop({static_cast<float>(x), static_cast<float>(y)}, local_paths(value));
    self->after_event();
    return TRUE;
}

void NativeWindow::on_drop_leave(GtkDropTarget*, gpointer data) {
    auto* self = static_cast<NativeWindow*>(data);
    // The files left without a drop: the drag ends. After a drop GTK reports the leave as
    // well; the drop has ended the drag by then, so that leave changes nothing.
    if (Window* w = self->target()) w->file_drag_leave();
    self->after_event();
}

}  // namespace

// Walks the window list and compares the address of each Window's native side. Nothing is cached,
// so a Window taken off the list gets no more events through target().
Window* GtkBackend::Impl::window_of(const NativeWindow* native) const {
    if (windows == nullptr) return nullptr;
    for (const WindowHandle& h : windows->windows()) {
        Window* w = windows->get(h.id());
        if (w != nullptr && &w->native() == native) return w;
    }
    return nullptr;
}

// ---------------------------------------------------------------- clipboard

namespace {

void on_clipboard_changed(GdkClipboard*, gpointer data) {
    static_cast<GtkBackend::Impl*>(data)->prefetch_clipboard();
}

struct ClipboardRead {
    GtkBackend::Impl* impl;
    std::uint64_t generation;
    std::string mime;
};

// Collects the reads of one clipboard change. Their callbacks share it, and it goes with the last
// of them.
struct ForeignItem {
    std::optional<std::string> text;
    std::optional<std::string> metadata;
    // Reads still running; the one that brings this to 0 publishes the result.
    int pending = 0;
};

}  // namespace

// Runs at the start and on each clipboard change. GTK reads other programs' content
// asynchronously, so fetching it ahead is what lets read_clipboard() answer without waiting. The
// previous fetch is ended first, then one for the new content starts.
void GtkBackend::Impl::prefetch_clipboard() {
    ++clipboard_generation;
    foreign.reset();
    // The reads of older content stop; a read that stalls ends after kClipboardReadTimeout.
    if (clipboard_reads != nullptr) {
        g_cancellable_cancel(clipboard_reads);
        g_object_unref(clipboard_reads);
        clipboard_reads = nullptr;
    }
    if (clipboard_timeout != 0) {
        g_source_remove(clipboard_timeout);
        clipboard_timeout = 0;
    }
    // Our own content needs no fetch. The change signal that write_clipboard() causes ends here
    // too.
    if (clipboard == nullptr || gdk_clipboard_is_local(clipboard)) return;
    GdkContentFormats* formats = gdk_clipboard_get_formats(clipboard);
    // Text may be offered as a string type or under the MIME type; either will do. Metadata
    // without text is not fetched, since finish publishes nothing without text.
    const bool has_text = gdk_content_formats_contain_gtype(formats, G_TYPE_STRING) ||
                          gdk_content_formats_contain_mime_type(formats, kClipboardTextMime.data());
    const bool has_item = gdk_content_formats_contain_mime_type(formats, kClipboardItemMime.data());
    if (!has_text) return;
    auto item = std::make_shared<ForeignItem>();
    // Set in full before the first read starts, so that neither read can publish without the
    // other.
    item->pending = has_item ? 2 : 1;
    clipboard_reads = g_cancellable_new();
    // Cancels both reads together. A cancelled read ends without content but still counts down, so
    // text that arrived in time is published even when the metadata stalled.
    clipboard_timeout = g_timeout_add(
        kClipboardReadTimeoutMs,
        [](gpointer data) -> gboolean {
            auto* impl = static_cast<GtkBackend::Impl*>(data);
            // This source ends with the call; with a stale id the next prefetch would try to
            // remove it again.
            impl->clipboard_timeout = 0;
            if (impl->clipboard_reads != nullptr) g_cancellable_cancel(impl->clipboard_reads);
            return G_SOURCE_REMOVE;
        },
        this);
    const std::uint64_t generation = clipboard_generation;
    // Reads may end after the backend is gone: they reach it through the wake state.
    auto finish = [wake_state = wake, generation, item] {
        // Runs once per read: with text and metadata, pending goes from 2 to 1 to 0 and the second
        // call publishes.
        if (--item->pending > 0) return;
        Impl* impl = wake_state->impl.load();
        // A newer change has raised the generation by then, and this late result must not take the
        // place of its content.
        if (impl == nullptr || generation != impl->clipboard_generation) return;
        if (item->text) impl->foreign = ClipboardItem{*item->text, item->metadata};
    };
    const auto read = [&](std::string mime, std::function<void(std::optional<std::string>)> done) {
        struct Pending {
            std::function<void(std::optional<std::string>)> done;
            GCancellable* cancel;
        };
        // Each read holds its own reference to the cancellable, because the next prefetch drops
        // the backend's while this read may still be ending.
        auto* pending = new Pending{std::move(done), G_CANCELLABLE(g_object_ref(clipboard_reads))};
        const char* mimes[] = {mime.c_str(), nullptr};
        gdk_clipboard_read_async(
            clipboard, mimes, G_PRIORITY_DEFAULT, pending->cancel,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                GInputStream* stream =
                    gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, nullptr);
                // Without a stream the read ends here and drops its reference; with one, the
                // reference passes on to the StreamRead.
                if (stream == nullptr) {
                    g_object_unref(p->cancel);
                    p->done(std::nullopt);
                } else {
                    read_more(new StreamRead{stream, p->cancel, {}, false, std::move(p->done)});
                }
                delete p;
            },
            pending);
    };
    read(std::string(kClipboardTextMime), [item, finish](std::optional<std::string> plain) {
        item->text = std::move(plain);
        finish();
    });
    if (has_item)
        read(std::string(kClipboardItemMime), [item, finish](std::optional<std::string> meta) {
            item->metadata = std::move(meta);
            finish();
        });
}

// Offers the item in two forms at once: plain text for any program, and the metadata, if there is
// some, under the MIME type that prefetch_clipboard() looks for.
void GtkBackend::write_clipboard(ClipboardItem item) {
    Impl& b = *impl_;
    if (b.clipboard == nullptr) return;
    std::vector<GdkContentProvider*> providers;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, item.text.c_str());
    providers.push_back(gdk_content_provider_new_for_value(&value));
    g_value_unset(&value);
    if (item.metadata) {
        GBytes* bytes = g_bytes_new(item.metadata->data(), item.metadata->size());
        providers.push_back(gdk_content_provider_new_for_bytes(kClipboardItemMime.data(), bytes));
        g_bytes_unref(bytes);
    }
    // The union takes over the references in providers, so they are not released here.
    GdkContentProvider* provider = gdk_content_provider_new_union(providers.data(), providers.size());
    // Moved after the providers have copied from it, and before the content is set: GTK reports
    // the change from inside that call, and a read made then finds the new item.
    b.own = std::move(item);
    gdk_clipboard_set_content(b.clipboard, provider);
    g_object_unref(provider);
}

// Does not wait: between another program's copy and the end of the fetch the answer is nothing,
// not the older content.
std::optional<ClipboardItem> GtkBackend::read_clipboard() const {
    const Impl& b = *impl_;
    if (b.clipboard == nullptr) return std::nullopt;
    // Our own content is read at once; other programs' from what was fetched when it changed.
    if (gdk_clipboard_is_local(b.clipboard)) return b.own;
    return b.foreign;
}

// ---------------------------------------------------------------- pickers

namespace {

// Serves both prompts: each sets one of the callbacks and leaves the other empty. The response
// handler deletes it.
struct Picker {
    PathsAnswer paths;
    PathAnswer path;
};

void on_picker_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* picker = static_cast<Picker*>(data);
    std::optional<std::vector<std::string>> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        chosen.emplace();
        GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        const guint n = g_list_model_get_n_items(files);
        for (guint i = 0; i < n; ++i) {
            auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
            if (char* p = g_file_get_path(file)) {
                chosen->emplace_back(p);
                g_free(p);
            }
            g_object_unref(file);
        }
        g_object_unref(files);
        // If none of the chosen files has a local path, the answer is the same as for a cancel. It
        // also means that front() below has an element to take.
        if (chosen->empty()) chosen.reset();
    }
    gtk_native_dialog_destroy(dialog);
    // Drops the creator's reference from gtk_file_chooser_native_new(), which the prompt functions
    // leave to this handler.
    g_object_unref(dialog);
    if (picker->paths) picker->paths(std::move(chosen));
    if (picker->path) {
        if (chosen)
            picker->path(chosen->front());
        else
            picker->path(std::nullopt);
    }
    delete picker;
}

}  // namespace

void GtkBackend::prompt_for_paths(PathPromptOptions options, PathsAnswer answer) {
    // The folder dialog is used only when files are not wanted; asking for both gives the file
    // dialog.
    const bool folder = options.directories && !options.files;
    const std::string title = !options.title.empty() ? options.title : folder ? "Choose a Folder" : "Open";
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), gtk_application_get_active_window(impl_->application),
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        options.label.empty() ? nullptr : options.label.c_str(), nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple ? TRUE : FALSE);
    auto* picker = new Picker{std::move(answer), nullptr};
    g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), picker);
    // Returns at once; the answer comes later through on_picker_response.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkBackend::prompt_for_new_path(NewPathOptions options, PathAnswer answer) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Save", gtk_application_get_active_window(impl_->application),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    if (!options.directory.empty()) {
        GFile* dir = g_file_new_for_path(options.directory.c_str());
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir, nullptr);
        g_object_unref(dir);
    }
    if (!options.suggested_name.empty())
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), options.suggested_name.c_str());
    auto* picker = new Picker{nullptr, std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), picker);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---------------------------------------------------------------- questions

namespace {

// Owned by the signal closure and not by the handler: free_asked deletes it when the dialog goes,
// also without a response, as when the parent window takes the dialog with it.
struct Asked {
    QuestionAnswer answer;
    // The index to answer with when the question is closed without a button.
    std::size_t dismissed = 0;
};

void on_question_response(GtkDialog* dialog, int response, gpointer data) {
    auto* asked = static_cast<Asked*>(data);
    // Escape and the close button answer with negative responses; the buttons with their index.
    const std::size_t chosen = response >= 0 ? static_cast<std::size_t>(response) : asked->dismissed;
    // Taken out, like the index, before the destroy, which can free asked. The dialog is closed by
    // the time the answer runs.
    QuestionAnswer answer = std::move(asked->answer);
    gtk_window_destroy(GTK_WINDOW(dialog));
    if (answer) answer(chosen);
}

void free_asked(gpointer data, GClosure*) { delete static_cast<Asked*>(data); }

}  // namespace

// Shows the question and returns at once. The answers' indexes are the response ids, so with the
// answers Save and Discard a click on Discard answers 1.
void GtkBackend::ask(PlatformWindow& over, Question question, QuestionAnswer answer) {
    GtkWidget* dialog =
        gtk_message_dialog_new(static_cast<NativeWindow&>(over).gtk_window(),
                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", question.title.c_str());
    // The title names the question to window lists and screen readers too.
    gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
    // Passed as an argument of "%s", like the title, because GTK takes a printf format here: a
    // percent sign in the text would otherwise be read as a directive.
    if (!question.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
    for (std::size_t i = 0; i < question.answers.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), question.answers[i].c_str(), static_cast<int>(i));
    // The first answer is the default, so the caller's order decides what Enter does.
    if (!question.answers.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    auto* asked = new Asked{std::move(answer), question.dismissed};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_question_response), asked, free_asked,
                          static_cast<GConnectFlags>(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

// ---------------------------------------------------------------- menus

namespace {

// What one menu entry needs when chosen. The signal closure owns it, and free_menu_action deletes
// it when the action goes, as on the next set_menus().
struct MenuAction {
    GtkBackend::Impl* impl;
    std::shared_ptr<const BoxedAction> action;
};

// The action is cloned on each activation because the entry can be chosen again. An entry without
// an action does nothing.
void on_menu_action(GSimpleAction*, GVariant*, gpointer data) {
    auto* m = static_cast<MenuAction*>(data);
    if (!m->action || !*m->action) return;
    GtkBackend::Impl& b = *m->impl;
    // To the active window's focus path; with no window open, to the app-wide handlers.
    if (b.windows != nullptr && b.windows->active())
        b.windows->dispatch_to_active((*m->action)->clone());
    else
        dispatch_action(b.app, nullptr, (*m->action)->clone());
    b.pump();
}

void free_menu_action(gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }

}  // namespace

// Rebuilds the whole menu bar. An entry takes two parts: an action on the application, and a menu
// item that names it, as in "app.menu-0". The numbers start at 0 on each call, so the old actions
// are taken out first.
void GtkBackend::set_menus(std::vector<Menu> menus) {
    Impl& b = *impl_;
    for (const std::string& name : b.action_names)
        g_action_map_remove_action(G_ACTION_MAP(b.application), name.c_str());
    b.action_names.clear();
    b.menu_lines.clear();
    GMenu* bar = g_menu_new();
    int next = 0;
    // A std::function because it calls itself for submenus. The path grows with the depth: an
    // entry Clear in the submenu Recent of File is listed as "File/Recent/Clear".
    const std::function<void(GMenu*, const std::vector<MenuItem>&, const std::string&)> fill =
        [&](GMenu* into, const std::vector<MenuItem>& items, const std::string& path) {
            // Separators split a menu into sections.
            GMenu* section = g_menu_new();
            // Closes the current section and starts the next. An empty section is not added, so
            // leading, trailing or doubled separators leave no gap in the menu, though each still
            // gets its line in menu_lines.
            const auto flush = [&] {
                if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
                    g_menu_append_section(into, nullptr, G_MENU_MODEL(section));
                g_object_unref(section);
                section = g_menu_new();
            };
            for (std::size_t i = 0; i < items.size(); ++i) {
                const MenuItem& item = items[i];
                // The desktop's own menus (and the separator before one) have no place here.
                if (item.kind == MenuItem::Kind::System) continue;
                if (item.kind == MenuItem::Kind::Separator) {
                    if (i + 1 < items.size() && items[i + 1].kind == MenuItem::Kind::System) continue;
                    flush();
                    b.menu_lines.push_back(path + "/-");
                    continue;
                }
                if (item.kind == MenuItem::Kind::Submenu) {
                    GMenu* sub = g_menu_new();
                    fill(sub, item.items, path + "/" + item.name);
                    g_menu_append_submenu(section, item.name.c_str(), G_MENU_MODEL(sub));
                    // The menu keeps its own reference to the submenu, so the local one is
                    // dropped; the actions and entries below are handled the same way.
                    g_object_unref(sub);
                    continue;
                }
                // The counter is shared by the whole recursion, so a name is unique across the
                // bar.
                const std::string name = "menu-" + std::to_string(next++);
                GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
                g_signal_connect_data(action, "activate", G_CALLBACK(on_menu_action),
                                      new MenuAction{&b, item.action}, free_menu_action, GConnectFlags{});
                g_action_map_add_action(G_ACTION_MAP(b.application), G_ACTION(action));
                g_object_unref(action);
                b.action_names.push_back(name);
                GMenuItem* entry = g_menu_item_new(item.name.c_str(), ("app." + name).c_str());
                // Shown, never registered: the keymap alone handles keys.
                const std::string accel =
                    item.keystroke.empty() ? std::string() : accelerator(item.keystroke);
                if (!accel.empty()) g_menu_item_set_attribute(entry, "accel", "s", accel.c_str());
                g_menu_append_item(section, entry);
                g_object_unref(entry);
                // The tab is written without an accelerator too, so a line has the same two parts
                // either way.
                b.menu_lines.push_back(path + "/" + item.name + "\t" + accel);
            }
            // The last section has no separator to close it. flush() leaves a new empty section
            // behind, which is released next.
            flush();
            g_object_unref(section);
        };
    for (const Menu& menu : menus) {
        GMenu* sub = g_menu_new();
        fill(sub, menu.items, menu.name);
        g_menu_append_submenu(bar, menu.name.c_str(), G_MENU_MODEL(sub));
        g_object_unref(sub);
    }
    gtk_application_set_menubar(b.application, G_MENU_MODEL(bar));
    g_object_unref(bar);
}

std::vector<std::string> GtkBackend::menu_bar_lines() const { return impl_->menu_lines; }

// ---------------------------------------------------------------- appearance

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";

// The colour scheme in a portal value, however deeply it is wrapped in variants.
std::optional<std::uint32_t> color_scheme(GVariant* value) {
    // A turn of the loop references the inner value before it lets go of the outer one. A value
    // such as <<uint32 1>> takes two turns; anything but a uint32 inside gives nothing.
    GVariant* v = g_variant_ref(value);
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<std::uint32_t> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
    g_variant_unref(v);
    return out;
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // The strings are borrowed from parameters, while value comes with a reference that is dropped
    // at the end.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (std::strcmp(ns, "org.freedesktop.appearance") == 0 && std::strcmp(key, "color-scheme") == 0) {
        if (const auto scheme = color_scheme(value))
            static_cast<GtkBackend::Impl*>(data)->set_appearance(appearance_from_color_scheme(*scheme));
    }
    g_variant_unref(value);
}

// The answer may come after the backend is gone: it reaches it through the wake state.
struct PortalRead {
    std::shared_ptr<WakeState> wake;
    std::function<void()> done;
};

}  // namespace

// The first answer and later changes both come through here. A repeated value stops at the
// comparison, so the windows hear of real changes alone.
void GtkBackend::Impl::set_appearance(Appearance a) {
    portal_answered = true;
    if (a == appearance) return;
    appearance = a;
    if (windows != nullptr) windows->appearance_changed();
    pump();
}

// Asks the desktop portal for the colour scheme without blocking. If given, done runs at once when
// there is no session bus, and otherwise when a reply, an error or the 2000 ms timeout comes in,
// after a new appearance has been set.
void GtkBackend::read_portal(std::function<void()> done) {
    Impl& b = *impl_;
    if (b.bus == nullptr) {
        if (done) done();
        return;
    }
    g_dbus_connection_call(
        b.bus, kPortalName, kPortalPath, kPortalSettings, "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* read = static_cast<PortalRead*>(data);
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply != nullptr) {
                GVariant* value = g_variant_get_child_value(reply, 0);
                GtkBackend::Impl* impl = read->wake->impl.load();
                if (const auto scheme = color_scheme(value); scheme && impl != nullptr)
                    impl->set_appearance(appearance_from_color_scheme(*scheme));
                g_variant_unref(value);
                g_variant_unref(reply);
            }
            if (read->done) read->done();
            delete read;
        },
        new PortalRead{b.wake, std::move(done)});
}

bool GtkBackend::portal_answered() const { return impl_->portal_answered; }

Appearance GtkBackend::appearance() const { return impl_->appearance; }

// ---------------------------------------------------------------- the backend

GtkBackend::GtkBackend(App& app) : impl_(std::make_unique<Impl>(app)) {}

// The steps build on each other: text system, GTK, painter, application, then the parts that call
// back. A failure returns early and destroys the partly built backend, which is why the destructor
// checks for parts that were never made.
std::expected<std::unique_ptr<GtkBackend>, GtkError> GtkBackend::create(App& app,
                                                                        std::string application_id) {
    invariant(app.is_ui_thread(), "the GTK backend is made on the App's thread");
    std::unique_ptr<GtkBackend> backend(new GtkBackend(app));
    Impl& b = *backend->impl_;
    // The font aliases go in before GTK makes its first font map.
    b.text = std::make_unique<render::PangoTextSystem>();
    if (!gtk_init_check()) return std::unexpected(GtkError{"cannot open the display " + display_name()});
    b.icons = std::make_unique<render::SvgIcons>(app.assets());
    b.painter = std::make_unique<render::CairoPainter>(*b.text, b.icons.get());
    // Not unique: several workstations may run at once, each with its own agent socket.
    b.application = gtk_application_new(application_id.c_str(), G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    // Registering runs the application's startup now, so that windows and menus can be made before
    // run().
    if (!g_application_register(G_APPLICATION(b.application), nullptr, &error)) {
        std::string message = "cannot start the application: ";
        message += error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(GtkError{std::move(message)});
    }

    b.wake->impl = &b;
    // Can run on any thread: it touches the shared state and g_idle_add(), which GLib allows from
    // other threads. The first caller posts and the others find the flag set. The idle call gets
    // its own heap copy of the shared_ptr, which on_wake deletes.
    app.set_wakeup([wake = b.wake] {
        if (wake->posted.exchange(true)) return;
        g_idle_add(on_wake, new std::shared_ptr<WakeState>(wake));
    });

    b.clipboard = gdk_display_get_clipboard(gdk_display_get_default());
    g_signal_connect(b.clipboard, "changed", G_CALLBACK(on_clipboard_changed), &b);
    // Content that was there before the start sends no change signal, so the first fetch is made
    // by hand.
    b.prefetch_clipboard();

    b.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (b.bus != nullptr) {
        // Subscribed before the first read, so that a change falling between the two is not
        // missed. Without a session bus the appearance stays Light.
        b.portal_signal = g_dbus_connection_signal_subscribe(
            b.bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, &b, nullptr);
        backend->read_portal(nullptr);
    }
    return backend;
}

// The shared pointer is cleared first, so idle calls, clipboard reads and portal replies that end
// later find no backend. The timers, the clipboard handler and the bus subscription hold a plain
// pointer to the Impl instead and have to be removed one by one.
GtkBackend::~GtkBackend() {
    Impl& b = *impl_;
    b.wake->impl = nullptr;
    b.app.set_wakeup(nullptr);
    if (b.timer != 0) g_source_remove(b.timer);
    ++b.clipboard_generation;
    if (b.clipboard_timeout != 0) g_source_remove(b.clipboard_timeout);
    if (b.clipboard_reads != nullptr) {
        g_cancellable_cancel(b.clipboard_reads);
        g_object_unref(b.clipboard_reads);
    }
    if (b.clipboard != nullptr) g_signal_handlers_disconnect_by_data(b.clipboard, &b);
    if (b.bus != nullptr) {
        if (b.portal_signal != 0) g_dbus_connection_signal_unsubscribe(b.bus, b.portal_signal);
        g_object_unref(b.bus);
    }
    if (b.application != nullptr) g_object_unref(b.application);
}

const render::PangoTextSystem& GtkBackend::text_system() const { return *impl_->text; }

// Keeps a plain pointer, so the window list has to live for as long as the backend uses it.
void GtkBackend::attach(Windows& windows) { impl_->windows = &windows; }

// The constructor already shows the window; its events find no Window until the window list holds
// it.
std::unique_ptr<PlatformWindow> GtkBackend::open_window(const WindowParams& params) {
    return std::make_unique<NativeWindow>(*impl_, params);
}

// Runs the main loop until quit() or the App ends it, and gives back its exit status. The started
// callback runs when the application is activated.
int GtkBackend::run(std::function<void()> started) {
    Impl& b = *impl_;
    // Lives in this stack frame, so its handler is disconnected before the function returns.
    struct Started {
        std::function<void()> f;
    } on_start{std::move(started)};
    const gulong id =
        g_signal_connect(b.application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                             auto* s = static_cast<Started*>(data);
                             if (s->f) s->f();
                         }),
                         &on_start);
    // The App decides when the program ends, not the last window closing.
    g_application_hold(G_APPLICATION(b.application));
    b.held = true;
    // Runs what was queued before the loop and arms the first timer.
    b.pump();
    const int status = g_application_run(G_APPLICATION(b.application), 0, nullptr);
    g_signal_handler_disconnect(b.application, id);
    return status;
}

// One turn of the main loop, for a caller that drives it without run(). The pump follows even when
// nothing was dispatched, and the result speaks of GLib's sources, not of the App's work.
bool GtkBackend::iterate(bool may_block) {
    const bool dispatched = g_main_context_iteration(nullptr, may_block ? TRUE : FALSE) != 0;
    impl_->pump();
    return dispatched;
}

void GtkBackend::activate() {
    if (GtkWindow* w = gtk_application_get_active_window(impl_->application)) gtk_window_present(w);
}

// Ends the loop on a direct call; pump() takes the same steps when the App itself has quit.
// Whichever comes first clears held, so the other does not release the hold again.
void GtkBackend::quit() {
    Impl& b = *impl_;
    if (b.held) {
        b.held = false;
        g_application_release(G_APPLICATION(b.application));
    }
    g_application_quit(G_APPLICATION(b.application));
}

// Renders the area off screen through the window's own renderer, so the image comes from GTK's
// drawing of the widget and not from the tracker's surface. It has the area's logical size: at
// scale 2 an area of 800 by 600 still gives 800 by 600 pixels.
std::expected<render::Image, GtkError> GtkBackend::snapshot(WindowId id) {
    Impl& b = *impl_;
    Window* w = b.windows != nullptr ? b.windows->get(id) : nullptr;
    if (w == nullptr) return std::unexpected(GtkError{"no such window"});
    auto& native = static_cast<NativeWindow&>(w->native());
    GtkWidget* area = native.area();
    const int width = gtk_widget_get_width(area), height = gtk_widget_get_height(area);
    // Before its first layout the area has no size, and there is nothing to render.
    if (width <= 0 || height <= 0) return std::unexpected(GtkError{"the window is not shown yet"});
    GdkPaintable* paintable = gtk_widget_paintable_new(area);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (node == nullptr) return std::unexpected(GtkError{"the window drew nothing"});
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(native.gtk_window()));
    const graphene_rect_t viewport =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    render::Image image;
    image.width = gdk_texture_get_width(texture);
    image.height = gdk_texture_get_height(texture);
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    // Rows are packed without padding at 4 bytes a pixel: a width of 100 gives a stride of 400.
    gdk_texture_download(texture, reinterpret_cast<guchar*>(image.pixels.data()),
                         static_cast<gsize>(image.width) * 4);
    g_object_unref(texture);
    return image;
}

}  // namespace velmora::gui::gtk
