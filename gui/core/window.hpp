// Windows, views and input: the window list, each window's frames, and how pointer, key
// and text input reach the element listeners of the last frame.
//
// Pointer events (mouse down, up, move, scroll, pinch) go to the hitboxes under the pointer:
// every element of the last frame with listeners, an id, a cursor or a pointer flag, whose
// bounds (cut to its clip) hold the pointer. Elements with `no_pointer` are skipped; a
// `block_mouse` element hides every hitbox painted before it (what lies beneath, its
// ancestors included) from the pointer, hover included. Overlays and later siblings are
// painted later, so they are hit first.
// 1. Capture: the capture listeners in paint order, root to front-most.
// 2. Bubble: the bubble listeners from the front-most hitbox to the root.
// A listener that calls `stop_propagation` ends the event; a stop in capture cancels bubble.
// Down-outside and up-outside listeners run after the event, on every element whose hitbox
// does not hold the pointer (a lost grab counts as a release outside every element; a
// release whose press the window did not see reaches no listener).
//
// A click is a press and a release on one element: the element must have had the press in
// bubble (a capture stop prevents the click) and hold the pointer at the release. The
// window's `activate_focused` clicks the focused element without a pointer: no modifiers,
// click count 0, at the element's bottom-left corner.
//
// Drags: a left press on an element with a drag source starts a drag once the pointer has
// moved more than conventions::kDragThreshold; the payload is cloned, the source's start runs,
// and the preview, made with the grab offset (pointer minus element origin), is drawn under
// the pointer. While a drag lasts, every move first goes to the drag-move listeners of the payload's type on
// every element of the frame (with their own bounds), then to the elements under the
// pointer. On release the drop listeners under the pointer run with the release position
// (front-most first; a stop ends them), the actions they dispatch are handled, and only then the mouse-up listeners
// run. A lost grab ends the drag without a drop. System file drags carry ExternalPaths.
//
// Keys: a key-down goes
// 1. to the raw key-down listeners of the focus path: capture root to focused, then bubble
//    focused to root; a stop ends the key;
// 2. when the focused InputHandler asks for printable keys first, or the input method is
//    composing (a preedit is shown), to the input method (a printable key is typed and
//    ends there);
// 3. to the key bindings (a matched binding uses the key up even when no handler takes
//    its action);
// 4. to the focused InputHandler as text, through the desktop's input method when it
//    takes the key (PlatformWindow::offer_key_to_input_method).
// Key-ups go to the raw key-up listeners only.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gui/core/app.hpp"
#include "gui/core/dispatch.hpp"
#include "gui/core/element.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/keystroke.hpp"
#include "gui/core/platform.hpp"

namespace velmora::gui {

class Window;
class Windows;

enum class MouseButton { Left, Right };
enum class Phase { Capture, Bubble };

struct MouseDownEvent {
    Point position;
    MouseButton button = MouseButton::Left;
    Modifiers modifiers;
    int click_count = 1;
};
struct MouseUpEvent {
    Point position;
    MouseButton button = MouseButton::Left;
    Modifiers modifiers;
    int click_count = 1;
};
struct MouseMoveEvent {
    Point position;
    std::optional<MouseButton> pressed;
    Modifiers modifiers;
};

// A scroll amount in lines or in points, in the window's sign convention (see
// conventions.hpp): +y towards the user, +x to the right.
struct ScrollDelta {
    enum class Unit { Lines, Points };
    Unit unit = Unit::Lines;
    Point delta;
    // In points, counting `line_height` points a line.
    Point points(float line_height) const {
        return unit == Unit::Points ? delta : Point{delta.x * line_height, delta.y * line_height};
    }
};
struct ScrollWheelEvent {
    Point position;
    ScrollDelta delta;
    Modifiers modifiers;
};
struct PinchEvent {
    Point position;
    float scale_delta = 0;
    Modifiers modifiers;
};
struct ClickEvent {
    Point position;
    Modifiers modifiers;
    int click_count = 1;
};
struct KeyDownEvent {
    Keystroke keystroke;
    bool repeat = false;
    std::string text;  // what the key types ("A" for shift-a); empty for none
};
struct KeyUpEvent {
    Keystroke keystroke;
};

// The paths of a file drag from another program.
struct ExternalPaths {
    std::vector<std::string> paths;
};

struct DragMoveEvent {
    Point position;
    Bounds bounds;  // the listening element's own
    MouseButton button = MouseButton::Left;
    Modifiers modifiers;  // held as the pointer moved
    const std::any* payload = nullptr;
    template <class T>
    const T* get() const {
        return std::any_cast<T>(payload);
    }
};

// What a listener gets beside the event.
class EventContext {
public:
    EventContext(Window& window, Phase phase, Bounds bounds, bool hovered)
        : window_(window), phase_(phase), bounds_(bounds), hovered_(hovered) {}
    Window& window() const { return window_; }
    App& app() const;
    Phase phase() const { return phase_; }
    // The listening element's bounds in the last frame.
    Bounds bounds() const { return bounds_; }
    bool is_hovered() const { return hovered_; }
    void stop_propagation() { stopped_ = true; }
    bool stopped() const { return stopped_; }
    // Dispatches along the window's focus path (queued until the listener returns).
    void dispatch_action(BoxedAction action) const;

private:
    Window& window_;
    Phase phase_;
    Bounds bounds_;
    bool hovered_;
    bool stopped_ = false;
};

template <class E>
using Handler = std::function<void(const E&, EventContext&)>;

template <class E>
struct PhasedHandler {
    Phase phase = Phase::Bubble;
    std::optional<MouseButton> button;  // mouse events: none for every button
    Handler<E> fn;
};

// A focusable place. Copies name the same place; a window focuses at most one.
class FocusHandle {
public:
    FocusHandle();
    bool is_focused(const Window& window) const;
    // Focused, or an ancestor of the focused element in the last frame.
    bool contains_focused(const Window& window) const;
    bool operator==(const FocusHandle&) const = default;

private:
    friend class Window;
    std::shared_ptr<char> token_;
};

// A half-open range of UTF-16 code units in a field's text.
struct Utf16Range {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Utf16Range&) const = default;
};

// The byte range of `text` a UTF-16 range covers (ranges past the end are cut to it).
Utf16Range utf16_to_bytes(std::string_view text, Utf16Range range);
std::size_t utf16_length(std::string_view text);

// A text field's face to the input method and to typed text, in UTF-16 ranges.
class InputHandler {
public:
    virtual ~InputHandler() = default;
    virtual std::optional<Utf16Range> selected_text_range() = 0;
    virtual std::string text_for_range(Utf16Range range) = 0;
    // Replaces `range` (none: the selection) with `text`; the caret follows it.
    virtual void replace_text_in_range(std::optional<Utf16Range> range, const std::string& text) = 0;
    // The window rectangle a range is drawn in (the input method places its window there).
    virtual std::optional<Bounds> bounds_for_range(Utf16Range range, Bounds element) = 0;
    // True: printable keys go to the input method before the key bindings.
    virtual bool prefer_printable_keys_first() const { return false; }
};

// What a drag draws under the pointer on each frame, from its payload and grab offset.
using DragPreviewFn = std::function<AnyElement(const std::any& payload, Point grab_offset)>;

// A drag source: the payload's type, a clone of it for each drag, and the preview; or, with
// `start`, what runs once as the drag becomes active (before its first move reaches any
// listener) and gives the preview for the rest of that drag.
struct DragSource {
    std::type_index type = typeid(void);
    std::function<std::any()> payload;
    DragPreviewFn preview;
    std::function<DragPreviewFn(const std::any& payload, Point grab_offset, EventContext&)> start;
};

struct DragMoveListener {
    std::type_index type = typeid(void);
    Handler<DragMoveEvent> fn;
};
// f(cx) when a drag of that payload type ends without a drop: it left the window, or the
// pointer grab was lost.
struct DragCancelListener {
    std::type_index type = typeid(void);
    std::function<void(EventContext&)> fn;
};
// `position`: where the payload was released, in window points.
struct DropListener {
    std::type_index type = typeid(void);
    std::function<void(const std::any&, Point position, EventContext&)> fn;
};

// Event handlers of a box (Div::listeners).
struct Listeners {
    std::vector<PhasedHandler<MouseDownEvent>> mouse_down;
    std::vector<PhasedHandler<MouseUpEvent>> mouse_up;
    std::vector<PhasedHandler<MouseMoveEvent>> mouse_move;
    std::vector<PhasedHandler<ScrollWheelEvent>> scroll_wheel;
    std::vector<PhasedHandler<PinchEvent>> pinch;
    std::vector<PhasedHandler<MouseDownEvent>> mouse_down_out;
    std::vector<PhasedHandler<MouseUpEvent>> mouse_up_out;
    std::vector<Handler<ClickEvent>> click;
    std::vector<std::function<void(bool hovered, EventContext&)>> hover;
    std::vector<PhasedHandler<KeyDownEvent>> key_down;
    std::vector<PhasedHandler<KeyUpEvent>> key_up;
    std::optional<DragSource> drag;
    std::vector<DragMoveListener> drag_move;
    std::vector<DragCancelListener> drag_cancel;
    std::vector<DropListener> drop;
    std::optional<FocusHandle> focus;  // tracked: this element is that handle's place
    std::shared_ptr<InputHandler> input;
    DispatchNode actions;  // key contexts and action listeners on the focus path

    Listeners& on_mouse_down(MouseButton b, Handler<MouseDownEvent> f, Phase p = Phase::Bubble);
    Listeners& on_mouse_up(MouseButton b, Handler<MouseUpEvent> f, Phase p = Phase::Bubble);
    Listeners& on_mouse_move(Handler<MouseMoveEvent> f, Phase p = Phase::Bubble);
    Listeners& on_click(Handler<ClickEvent> f);
    template <class T>
    Listeners& on_drag(T payload, std::function<AnyElement(const T&, Point)> preview) {
        drag = DragSource{typeid(T), [payload] { return std::any(payload); },
                          [preview = std::move(preview)](const std::any& p, Point offset) {
                              return preview(*std::any_cast<T>(&p), offset);
                          },
                          nullptr};
        return *this;
    }
    // start(payload, grab offset, cx) runs as the drag becomes active, at the pointer that made
    // it so, and gives the preview of that drag.
    template <class T>
    Listeners& on_drag_start(T payload, std::function<DragPreviewFn(const T&, Point, EventContext&)> start) {
        drag = DragSource{typeid(T), [payload] { return std::any(payload); }, nullptr,
                          [start = std::move(start)](const std::any& p, Point offset, EventContext& cx) {
                              return start(*std::any_cast<T>(&p), offset, cx);
                          }};
        return *this;
    }
    template <class T>
    Listeners& on_drag_move(Handler<DragMoveEvent> f) {
        return add_drag_move(typeid(T), std::move(f));
    }
    // Runs on every element that has it, wherever the pointer is.
    template <class T>
    Listeners& on_drag_cancel(std::function<void(EventContext&)> f) {
        return add_drag_cancel(typeid(T), std::move(f));
    }
    // f(const T&, EventContext&) or f(const T&, Point position, EventContext&).
    template <class T, class F>
    Listeners& on_drop(F f) {
        return add_drop(typeid(T), [f = std::move(f)](const std::any& p, Point at, EventContext& cx) mutable {
            if constexpr (std::is_invocable_v<F&, const T&, Point, EventContext&>)
                f(*std::any_cast<T>(&p), at, cx);
            else
                f(*std::any_cast<T>(&p), cx);
        });
    }

private:
    // The templates' shared tails, compiled once rather than in every file that includes this.
    Listeners& add_drag_move(std::type_index type, Handler<DragMoveEvent> f);
    Listeners& add_drag_cancel(std::type_index type, std::function<void(EventContext&)> f);
    Listeners& add_drop(std::type_index type, std::function<void(const std::any&, Point, EventContext&)> f);
};

// The listeners of a box, made on first use.
Listeners& listeners(Div& div);

// A view: an entity whose value renders an element tree, `AnyElement render(Window&,
// Context<V>&)`. A window's root is one; notifying it asks the window for a frame.
class AnyView {
public:
    AnyView() = default;
    template <class V>
    AnyView(Entity<V> entity)  // NOLINT: views convert implicitly
        : id_(entity.entity_id()),
          type_(typeid(V)),
          entity_(std::make_shared<Entity<V>>(entity)),
          render_([entity](Window& window, App& app) {
              return entity.update(app, [&](V& v, Context<V>& cx) { return v.render(window, cx); });
          }),
          observe_([entity](App& app, std::function<void()> f) {
              return app.observe(entity, [f = std::move(f)](const Entity<V>&, App&) { f(); });
          }) {}
    EntityId entity_id() const { return id_; }
    std::type_index type() const { return type_; }
    template <class V>
    std::optional<Entity<V>> downcast() const {
        if (type_ != typeid(V)) return std::nullopt;
        return *static_cast<const Entity<V>*>(entity_.get());
    }
    AnyElement render(Window& window, App& app) const { return render_(window, app); }
    Subscription observe(App& app, std::function<void()> f) const { return observe_(app, std::move(f)); }

private:
    EntityId id_{};
    std::type_index type_ = typeid(void);
    std::shared_ptr<void> entity_;
    std::function<AnyElement(Window&, App&)> render_;
    std::function<Subscription(App&, std::function<void()>)> observe_;
};

// A scroll container's offset, read and set from code; it persists across frames.
class ScrollHandle {
public:
    explicit ScrollHandle(GlobalElementId id);
    const GlobalElementId& id() const { return id_; }
    Point offset(const Window& window) const;
    void set_offset(Window& window, Point offset) const;
    // The largest offset in the last frame; none when the container was not in it.
    std::optional<Point> max_offset(const Window& window) const;

private:
    GlobalElementId id_;
};

enum class WindowId : std::uint64_t {};

struct WindowOptions {
    std::string title;
    Size size{1280, 800};
    bool centered = true;
    std::function<AnyView(Window&, App&)> root;
};

struct WindowError {
    std::string message;
    std::string display() const { return message; }
};

// A window as code holds it: does nothing once the window is closed.
class WindowHandle {
public:
    WindowHandle() = default;
    WindowId id() const { return id_; }
    bool is_open() const;
    // f(Window&) when the window is open; false when it is gone.
    bool update(const std::function<void(Window&)>& f) const;
    // Dispatches on the window's focus path; false when the window is gone.
    bool dispatch_action(BoxedAction action) const;

private:
    friend class Windows;
    WindowHandle(WindowId id, std::weak_ptr<Window> window) : id_(id), window_(std::move(window)) {}
    WindowId id_{};
    std::weak_ptr<Window> window_;
};

class Window {
public:
    Window(Windows& owner, WindowId id, std::unique_ptr<PlatformWindow> native);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowId id() const { return id_; }
    App& app() const;
    Windows& windows() const { return owner_; }
    const AnyView& root() const { return root_; }
    PlatformWindow& native() const { return *native_; }
    Size viewport() const { return native_->viewport(); }
    // Where the pointer is: the last pointer event's position while the pointer is in the
    // window, else what the desktop says (none when the pointer is outside).
    std::optional<Point> pointer_position() const;
    // The keys held at the last pointer event (a drag's start reads those of the move that
    // began it).
    Modifiers pointer_modifiers() const { return pointer_modifiers_; }
    // Closed windows stay alive until the event that closed them has ended; they take
    // nothing more through handles.
    bool is_closed() const { return closed_; }
    // Asked before the user's close or quit takes the window: calls `answer(true)` when the
    // window may go, at once or later (after a question), or `answer(false)` to keep it.
    using CloseGuard = std::function<void(Window&, std::function<void(bool)> answer)>;
    void set_close_guard(CloseGuard guard) { close_guard_ = std::move(guard); }

    // ---- frames
    // Asks for a frame that renders every view again; the platform calls draw.
    void request_frame();
    // Renders a view for the element tree of another (see `embed`): counted, and observed so
    // that its notifications ask for a frame that renders it (and what it embeds) again
    // while the views around it keep their last output.
    AnyElement render_view(const AnyView& view);
    // Whether the frame being drawn renders an embedded view again: it notified since the last
    // frame, or it was not in the last frame (so nothing followed it since).
    bool view_dirty(EntityId view) const;
    // Notes an embedded view as part of the frame being drawn: after the frame the window stops
    // following the views that were not.
    void note_view_drawn(EntityId view);
    bool needs_frame() const { return dirty_; }
    // Renders the root view, lays out, prepaints, paints and presents. The last frame's
    // listeners and handlers are replaced.
    void draw();
    const Frame& frame() const { return *frame_; }
    int render_count(EntityId view) const;
    // How many times a view drawn in this window (the root or an embedded one) notified.
    int notify_count(EntityId view) const;

    // ---- focus
    void focus(const FocusHandle& handle);
    void blur();
    std::optional<FocusHandle> focused() const;
    const std::shared_ptr<DispatchPath>& dispatch_path() const { return path_; }
    Dispatched dispatch_action(BoxedAction action);
    // f(action) for every action dispatched on this window (by listeners, bindings or code),
    // before it is routed.
    void on_dispatch(std::function<void(const Action&)> f);
    // Clicks the focused element (keyboard activation); false when it has no click listener.
    bool activate_focused();

    // ---- scroll state: how far each scroll container's content is moved (positive: up
    // and left), kept by element id across frames. A scroll-wheel event no listener stopped
    // moves the front-most scroll container under the pointer that can move that way.
    Point scroll_offset(const ElementId& id) const;
    Point scroll_offset(const GlobalElementId& id) const;
    void set_scroll_offset(const GlobalElementId& id, Point offset);

    // ---- input from the platform
    void mouse_down(const MouseDownEvent& event);
    void mouse_up(const MouseUpEvent& event);
    void mouse_move(const MouseMoveEvent& event);
    void scroll_wheel(const ScrollWheelEvent& event);
    void pinch(const PinchEvent& event);
    // The pointer left the window: nothing is hovered any more.
    void pointer_left();
    // The pointer grab is lost (focus went elsewhere mid-press): drags end without a drop.
    void grab_lost();
    void key_down(const KeyDownEvent& event);
    void key_up(const KeyUpEvent& event);
    // The input method commits text into the focused InputHandler.
    void ime_commit(const std::string& text);
    // The input method's uncommitted text; drawn by the window, never stored in the field.
    void ime_preedit(const std::string& text);
    const std::string& preedit() const { return preedit_; }
    // The focused element's InputHandler and bounds in the last frame; none without one.
    std::optional<std::pair<std::shared_ptr<InputHandler>, Bounds>> focused_input() const;
    // A file drag from another program moved; `modifiers`: the keys held, as the platform
    // reports them.
    void file_drag_move(Point position, const std::vector<std::string>& paths, Modifiers modifiers = {});
    void file_drop(Point position, const std::vector<std::string>& paths);
    // The files dragged in from another program left the window without a drop: that drag
    // ends and its cancel listeners run. Nothing when no such drag is in progress (a drop
    // has already ended it).
    void file_drag_leave();
    bool is_dragging() const;

private:
    friend class Windows;
    friend class FocusHandle;
    struct ActiveDrag;
    // The pressed drag source as the press found it: a frame drawn before the drag starts
    // may hold other elements at the same places.
    struct PendingDrag;
    // The state only window.cpp reads, held apart so that its containers are not compiled
    // in every file that includes this header. The members below name its parts.
    struct Internals;
    std::vector<std::uint32_t> hit_test(Point p) const;
    bool is_hovered_record(std::uint32_t record) const;
    template <class E>
    bool run_phases(const std::vector<std::uint32_t>& hits, std::vector<PhasedHandler<E>> Listeners::*member,
                    const E& event, std::optional<MouseButton> button, std::vector<std::uint32_t>* bubbled);
    template <class E>
    void run_outside(const std::vector<std::uint32_t>& hits, std::vector<PhasedHandler<E>> Listeners::*member,
                     const E& event, std::optional<MouseButton> button);
    void update_hover(std::optional<Point> p);
    // Before the paint of the frame being drawn: the hover the pointer gives its records, with
    // the boxes whose hover changed given their new look at once (a scroll moving boxes under
    // a still pointer then needs no second frame for it).
    void settle_hover_look();
    void drag_move_to(Point p, MouseButton button, Modifiers modifiers);
    bool drop_at(Point p);
    // Ends the drag in progress without a drop and runs its type's cancel listeners.
    void cancel_drag();
    std::vector<std::uint32_t> focus_chain() const;
    // Offers a key event along the focus chain: capture handlers from the outermost element in,
    // then bubble handlers from the focused one out. True when a handler stopped it.
    template <class E>
    bool offer_key(const E& event, std::vector<PhasedHandler<E>> Listeners::*member);
    void rebuild_path();
    void finish_frame();
    std::optional<std::uint32_t> focused_record() const;

    Windows& owner_;
    WindowId id_;
    std::unique_ptr<PlatformWindow> native_;
    std::unique_ptr<Internals> internals_;
    AnyView root_;
    Subscription root_observer_;
    std::unique_ptr<Frame> frame_;
    // What settle_hover_look found for the frame being drawn: its records' hits at the pointer,
    // and the hovered ids its boxes are drawn with when they are not `interaction_.hovered`.
    std::optional<std::vector<std::uint32_t>>& frame_hits_;
    std::optional<std::unordered_set<GlobalElementId>>& drawn_hover_;
    InteractionState interaction_;
    std::shared_ptr<DispatchPath> path_;  // never null
    std::optional<FocusHandle> focus_;
    std::optional<Point> pointer_;
    Modifiers pointer_modifiers_;
    std::optional<MouseButton> pressed_button_;
    std::vector<GlobalElementId>& click_candidates_;
    std::optional<PendingDrag>& pending_drag_;
    std::optional<ActiveDrag>& drag_;
    std::string preedit_;
    std::function<void(const Action&)> dispatch_observer_;
    CloseGuard close_guard_;
    bool dirty_ = true;
    bool drawing_ = false;
    bool closed_ = false;
    // Keyed by view: a page embeds thousands of small views.
    std::unordered_map<EntityId, int>& render_counts_;
    std::unordered_map<EntityId, int>& notify_counts_;
    void count_notify(EntityId view);
    bool full_render_ = true;
    std::unordered_set<EntityId>& dirty_views_;      // notified since the last frame
    std::unordered_set<EntityId>& rendering_dirty_;  // those the frame being drawn renders again
    // Each followed view with the last frame (by draws_) that embedded it.
    std::unordered_map<EntityId, std::pair<Subscription, std::uint64_t>>& view_observers_;
    std::uint64_t draws_ = 0;
    // The embedded views of the frame being drawn that were not followed when it met them.
    std::vector<EntityId>& drawn_unfollowed_;
    void release_undrawn_views();
};

// A child view in a parent's element tree, in a box of `style`. When only the child
// notifies, the next frame renders the child alone and reuses the parent's last output.
AnyElement embed(Window& window, AnyView view, Style style);

// The program's windows, on one App and one Platform.
class Windows {
public:
    Windows(App& app, Platform& platform, const TextSystem& text);
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    App& app() const { return app_; }
    Platform& platform() const { return platform_; }
    const TextSystem& text_system() const { return text_; }

    // Opens a window and builds its root view; the window becomes the active one.
    std::expected<WindowHandle, WindowError> open_window(WindowOptions options);
    std::vector<WindowHandle> windows() const;
    // The first window whose root view is a V.
    template <class V>
    std::optional<WindowHandle> find() const {
        for (const auto& w : windows_)
            if (w->root().type() == typeid(V)) return handle(*w);
        return std::nullopt;
    }
    std::optional<WindowHandle> active() const;
    // Makes the window the active one and brings the program and the window to the front.
    void activate(WindowId id);
    // Closes a window; the window-closed hooks run after it left the list.
    void close(WindowId id);
    // f(WindowId, Windows&) after each window closed by the user or by code (not by quit).
    void on_window_closed(std::function<void(WindowId, Windows&)> f);
    // Closes every window without the window-closed hooks, then quits the App.
    void quit();
    // The user's close: the window's close guard decides first, when it has one.
    void request_close(WindowId id);
    // The user's quit: asks the close guard of each window in turn, and quits once every one
    // let its window go; one that keeps its window ends the quit, and nothing closes.
    void request_quit();
    // Dispatches to the active window's focus path; Untaken when there is none.
    Dispatched dispatch_to_active(BoxedAction action);
    // Asks every window for a frame (after a change of settings they all read).
    void refresh_windows();
    Appearance appearance() const { return platform_.appearance(); }
    // The desktop's appearance changed: observers run, every window redraws.
    void appearance_changed();
    void on_appearance_changed(std::function<void(Appearance)> f);

    Window* get(WindowId id) const;

    WindowHandle handle(const Window& w) const;

private:
    void release(std::shared_ptr<Window> window);
    // The quit after `left`'s windows let themselves go, asking the first of them now.
    void quit_after(std::vector<WindowId> left);
    App& app_;
    Platform& platform_;
    const TextSystem& text_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::optional<WindowId> active_;
    std::uint64_t next_id_ = 1;
    // Held apart as the window's own state is (see Window::Internals).
    struct Hooks;
    std::unique_ptr<Hooks> hooks_;
    std::vector<std::function<void(WindowId, Windows&)>>& closed_hooks_;
    std::vector<std::function<void(Appearance)>>& appearance_hooks_;
};

// A menu item running `action`, showing its first binding in `keymap`.
MenuItem menu_action(std::string name, BoxedAction action, const Keymap& keymap,
                     EditRole role = EditRole::None);

}  // namespace velmora::gui
