/*
 * Runs a window from input to picture. A platform event is hit-tested against the element records
 * of the last frame, its listeners run, and what they change asks for another frame. draw either
 * redraws from the views' kept output or renders the root again; finish_frame then rebuilds the
 * action path, settles hover and presents. Record indices hold until the next draw, so whatever
 * must outlast a frame is kept as element ids or shared listeners. The windows share one list that
 * owns them, while handles hold weak references, and a closed window is marked and taken off the
 * list before it is destroyed.
 */
#include "gui/core/window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/error.hpp"
#include "gui/core/conventions.hpp"
#include "gui/core/keymap.hpp"

namespace velmora::gui {

// ---------------------------------------------------------------- helpers

std::size_t utf16_length(std::string_view text) {
    // The lead byte alone gives a character's length, and a four-byte character counts as two
    // units because UTF-16 writes it as a surrogate pair. "a€😀" is 1 + 3 + 4 bytes and gives 1 + 1
    // + 2 = 4 units.
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        n += len == 4 ? 2 : 1;
        i += len;
    }
    return n;
}

// Both ends are found in one walk that counts units beside bytes. In "a😀b" the range 1 to 3
// becomes bytes 1 to 5. An offset inside a surrogate pair moves on to the next character: unit 2
// there also gives byte 5. Offsets past the text give its size in bytes.
Utf16Range utf16_to_bytes(std::string_view text, Utf16Range range) {
    Utf16Range out{text.size(), text.size()};
    std::size_t units = 0;
    std::size_t i = 0;
    bool start_set = false;
    // Runs once more at the end of the text, so that an offset equal to the length, or any offset
    // into an empty text, is still compared.
    while (i <= text.size()) {
        if (!start_set && units >= range.start) {
            out.start = i;
            start_set = true;
        }
        if (units >= range.end) {
            out.end = i;
            break;
        }
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        units += len == 4 ? 2 : 1;
        // A last character cut short would step past the end; the limit makes the walk land on
        // text.size(), where it stops.
        i = std::min(text.size(), i + len);
    }
    if (out.end < out.start) out.end = out.start;
    return out;
}

// Handlers are kept in the order they were added, which is also the order run_phases calls them in
// within one phase.
Listeners& Listeners::on_mouse_down(MouseButton b, Handler<MouseDownEvent> f, Phase p) {
    mouse_down.push_back({p, b, std::move(f)});
    return *this;
}

Listeners& Listeners::on_mouse_up(MouseButton b, Handler<MouseUpEvent> f, Phase p) {
    mouse_up.push_back({p, b, std::move(f)});
    return *this;
}

Listeners& Listeners::on_mouse_move(Handler<MouseMoveEvent> f, Phase p) {
    // Without a button the handler matches whichever button the event carries.
    mouse_move.push_back({p, std::nullopt, std::move(f)});
    return *this;
}

Listeners& Listeners::on_click(Handler<ClickEvent> f) {
    click.push_back(std::move(f));
    return *this;
}

// The type is that of the drag's payload: while something is dragged, just the handlers whose type
// equals the active drag's are called.
Listeners& Listeners::add_drag_move(std::type_index type, Handler<DragMoveEvent> f) {
    drag_move.push_back({type, std::move(f)});
    return *this;
}

Listeners& Listeners::add_drag_cancel(std::type_index type, std::function<void(EventContext&)> f) {
    drag_cancel.push_back({type, std::move(f)});
    return *this;
}

Listeners& Listeners::add_drop(std::type_index type,
                               std::function<void(const std::any&, Point, EventContext&)> f) {
    drop.push_back({type, std::move(f)});
    return *this;
}

// The listeners are made on first use, so a div that handles nothing keeps a null pointer and the
// event passes skip it. They are shared so that an event can hold them while its handlers run.
Listeners& listeners(Div& div) {
    if (!div.listeners) div.listeners = std::make_shared<Listeners>();
    return *div.listeners;
}

App& EventContext::app() const { return window_.app(); }

void EventContext::dispatch_action(BoxedAction action) const { window_.dispatch_action(std::move(action)); }

// The address of the allocation is the handle's identity: copies share it and compare equal, while
// two handles made separately differ. The char itself is not read.
FocusHandle::FocusHandle() : token_(std::make_shared<char>()) {}

bool FocusHandle::is_focused(const Window& window) const {
    return window.focus_ && window.focus_->token_ == token_;
}

// True for the focused element's own handle and for that of any element around it, as the chain
// runs from the focused record up to the root. When the focus is not in the last frame the chain
// is the root alone.
bool FocusHandle::contains_focused(const Window& window) const {
    const auto& records = window.frame_->elements();
    for (std::uint32_t r : window.focus_chain()) {
        const auto& l = records[r].listeners;
        if (l && l->focus && l->focus->token_ == token_) return true;
    }
    return false;
}

bool WindowHandle::is_open() const {
    // The locked pointer keeps the window alive until the call returns, even if f closes it.
    auto w = window_.lock();
    return w && !w->is_closed();
}

bool WindowHandle::update(const std::function<void(Window&)>& f) const {
    auto w = window_.lock();
    if (!w || w->is_closed()) return false;
    f(*w);
    return true;
}

// True says that the window was open to receive the action, not that a handler took it; the result
// of the dispatch is dropped.
bool WindowHandle::dispatch_action(BoxedAction action) const {
    auto w = window_.lock();
    if (!w || w->is_closed()) return false;
    w->dispatch_action(std::move(action));
    return true;
}

MenuItem MenuItem::separator() {
    MenuItem item;
    item.kind = Kind::Separator;
    return item;
}

MenuItem menu_action(std::string name, BoxedAction action, const Keymap& keymap, EditRole role) {
    MenuItem item;
    item.kind = MenuItem::Kind::Action;
    item.name = std::move(name);
    item.role = role;
    // The bindings are looked up before the action is moved into the item below. The first one
    // supplies the shortcut text, and an action without a binding leaves it unset.
    const auto bindings = keymap.bindings_for(*action);
    if (!bindings.empty()) item.keystroke = bindings.front()->keystroke().text();
    item.action = std::make_shared<const BoxedAction>(std::move(action));
    return item;
}

// ---------------------------------------------------------------- Window

struct Window::ActiveDrag {
    // Compared with the type each drag listener was added for, to choose which of them hear of
    // this drag.
    std::type_index type = typeid(void);
    std::any payload;
    // From the source's top left corner to the pointer at the press. draw subtracts it from the
    // pointer, so the preview stays held at the point where it was taken.
    Point grab_offset;
    DragPreviewFn preview;
    // Set for files dragged in from outside the window. mouse_up does not drop such a drag:
    // file_drop ends it, and file_drag_leave cancels it.
    bool external = false;
};

// A left press on a drag source that has not yet moved far enough to be a drag. It holds the
// source's listeners itself, because frames may be drawn between the press and the move that
// starts the drag.
struct Window::PendingDrag {
    std::shared_ptr<Listeners> listeners;
    Bounds bounds;  // the source's, at the press
    Point start;
};

// The storage behind the window's reference members. Held in one allocation, it can be dropped as
// a whole at the start of the destructor.
struct Window::Internals {
    // What lies under the pointer in the frame being drawn, left by settle_hover_look for
    // update_hover. Empty means not tested, which differs from tested with no hits.
    std::optional<std::vector<std::uint32_t>> frame_hits;
    // The hover set the frame was already restyled for before its paint, so that update_hover need
    // not ask for another frame to show it.
    std::optional<std::unordered_set<GlobalElementId>> drawn_hover;
    // Ids rather than record indices, as the press asks for a frame and the release may find the
    // records renumbered.
    std::vector<GlobalElementId> click_candidates;
    std::optional<PendingDrag> pending_drag;
    std::optional<ActiveDrag> drag;
    std::unordered_map<EntityId, int> render_counts;
    std::unordered_map<EntityId, int> notify_counts;
    // Views notified since the last draw began. draw moves them to rendering_dirty, so that a
    // notification arriving during the draw counts for the next frame.
    std::unordered_set<EntityId> dirty_views;
    std::unordered_set<EntityId> rendering_dirty;
    // Each followed view's subscription, with the number of the last draw that embedded it.
    std::unordered_map<EntityId, std::pair<Subscription, std::uint64_t>> view_observers;
    // Views that were embedded in this draw before they had an observer to stamp.
    std::vector<EntityId> drawn_unfollowed;
};

// The reference members bind into internals_, and frame_ reads the viewport of native_, so those
// two must be built first. Members are built in the order the class declares them, not in the
// order of this list: moving a declaration can break this.
Window::Window(Windows& owner, WindowId id, std::unique_ptr<PlatformWindow> native)
    : owner_(owner),
      id_(id),
      native_(std::move(native)),
      internals_(std::make_unique<Internals>()),
      frame_(std::make_unique<Frame>(owner.text_system(), native_->viewport())),
      frame_hits_(internals_->frame_hits),
      drawn_hover_(internals_->drawn_hover),
      path_(std::make_shared<DispatchPath>()),
      click_candidates_(internals_->click_candidates),
      pending_drag_(internals_->pending_drag),
      drag_(internals_->drag),
      render_counts_(internals_->render_counts),
      notify_counts_(internals_->notify_counts),
      dirty_views_(internals_->dirty_views),
      rendering_dirty_(internals_->rendering_dirty),
      view_observers_(internals_->view_observers),
      drawn_unfollowed_(internals_->drawn_unfollowed) {
    frame_->set_interaction(&interaction_);
    // Runs between the placing of the elements and their painting, when hover can still be
    // corrected in the same frame.
    frame_->on_prepainted([this] { settle_hover_look(); });
}

bool Window::is_dragging() const { return drag_.has_value(); }

Window::~Window() {
    // The bookkeeping, view observers and drag first, before the frame and the root view.
    internals_.reset();
}

App& Window::app() const { return owner_.app(); }

void Window::request_frame() {
    // Set before the early return, so that a frame already asked for by a scroll, a hover or a
    // single view is raised to one that renders the root again. The native window is asked once;
    // dirty_ then holds off further requests until draw clears it.
    full_render_ = true;
    if (dirty_) return;
    dirty_ = true;
    native_->request_frame();
}

// A view that is not followed may have changed unnoticed, so it counts as dirty. The root is
// excepted: its observer is made in open_window and asks for a full render.
bool Window::view_dirty(EntityId view) const {
    return rendering_dirty_.contains(view) || (view != root_.entity_id() && !view_observers_.contains(view));
}

// Stamps the view with the number of the current draw. A view about to be rendered for the first
// time has no observer yet, so it is put aside for release_undrawn_views to stamp.
void Window::note_view_drawn(EntityId view) {
    if (const auto it = view_observers_.find(view); it != view_observers_.end())
        it->second.second = draws_;
    else
        drawn_unfollowed_.push_back(view);
}

// A view out of the frame is followed no more: its notifications would only mark it dirty, and
// a page scrolled along leaves hundreds of such views behind. Should it come back, it is not
// followed, so it is rendered afresh (view_dirty) and followed again.
void Window::release_undrawn_views() {
    // These views got their observers later in this same draw, marked 0. Without the stamp, the
    // sweep below would drop the observers just made.
    for (const EntityId view : drawn_unfollowed_)
        if (const auto it = view_observers_.find(view); it != view_observers_.end())
            it->second.second = draws_;
    drawn_unfollowed_.clear();
    // In draw 7, an entry still marked 6 belongs to a view this frame did not embed. Erasing it
    // drops its subscription as well.
    std::erase_if(view_observers_, [&](const auto& entry) { return entry.second.second != draws_; });
}

AnyElement Window::render_view(const AnyView& view) {
    const EntityId id = view.entity_id();
    ++render_counts_[id];
    if (id != root_.entity_id() && !view_observers_.contains(id)) {
        // The observer goes through a handle that holds the window weakly, so a subscription does
        // not keep a closed window alive, and a late notification does nothing.
        WindowHandle self = owner_.handle(*this);
        // Marked as embedded by no frame yet: note_view_drawn tells which frames embed it.
        view_observers_.emplace(id, std::pair{view.observe(app(),
                                                           [self, id] {
                                                               self.update([id](Window& w) {
                                                                   w.count_notify(id);
                                                                   w.dirty_views_.insert(id);
                                                                   // Asks for a frame without setting full_render_,
                                                                   // unlike request_frame: the root's output can stay,
                                                                   // and just the dirty views are rendered again.
                                                                   if (!w.dirty_) {
                                                                       w.dirty_ = true;
                                                                       w.native_->request_frame();
                                                                   }
                                                               });
                                                           }),
                                              std::uint64_t{0}});
    }
    return view.render(*this, app());
}

namespace {

// Puts a view into the element tree and keeps its rendered output from frame to frame, so that a
// view that has not changed is laid out and painted again without being rendered.
class ViewElement final : public CustomElement {
public:
    ViewElement(Window& window, AnyView view, Style style)
        : window_(window), view_(std::move(view)), style_(std::move(style)) {}
    Style request_layout(Frame&) override {
        window_.note_view_drawn(view_.entity_id());
        // Renders the view the first time and whenever it is dirty; otherwise the child of an
        // earlier frame serves again.
        if (!child_ || window_.view_dirty(view_.entity_id())) child_.emplace(window_.render_view(view_));
        return style_;
    }
    void prepaint(Frame& frame, Bounds bounds) override {
        // The child is laid out on its own in the size this element was given. The layout around
        // it sees the style alone, so the view's content does not stretch the element.
        frame.layout_as_root(*child_, bounds.size);
        frame.prepaint_at(*child_, bounds.origin);
    }
    void paint(Frame& frame, Bounds) override { frame.paint(*child_); }
    bool reset_for_reuse() override {
        // A child that request_layout will replace needs no reset. Otherwise the kept child
        // decides whether this element can be reused.
        if (!child_ || window_.view_dirty(view_.entity_id())) return true;  // rendered afresh
        return Frame::reset_element(*child_);
    }

private:
    Window& window_;
    AnyView view_;
    Style style_;
    std::optional<AnyElement> child_;
};

}  // namespace

// The element owns the view handle but refers to the window, which must outlive it.
AnyElement embed(Window& window, AnyView view, Style style) {
    return AnyElement(std::make_unique<ViewElement>(window, std::move(view), std::move(style)));
}

int Window::render_count(EntityId view) const {
    const auto it = render_counts_.find(view);
    return it == render_counts_.end() ? 0 : it->second;
}

int Window::notify_count(EntityId view) const {
    const auto it = notify_counts_.find(view);
    return it == notify_counts_.end() ? 0 : it->second;
}

void Window::count_notify(EntityId view) { ++notify_counts_[view]; }

// Draws one frame, either by redrawing the existing tree or by rendering the root view and
// building a new one. Both ways end in finish_frame, which clears drawing_; a return without it
// would make the next draw fail its invariant.
void Window::draw() {
    invariant(!drawing_, "a window draws one frame at a time");
    drawing_ = true;
    ++draws_;
    // Cleared before any view runs, so that a change made while rendering can ask for the next
    // frame instead of being lost in this one.
    dirty_ = false;
    const bool full = full_render_;
    full_render_ = false;
    rendering_dirty_ = std::move(dirty_views_);
    // A moved-from set is valid but may hold anything, so it is emptied before new notifications
    // gather in it.
    dirty_views_.clear();
    frame_->set_viewport(native_->viewport());
    // A frame asked for by a view, a scroll or a hover first tries to keep the tree. When redraw
    // returns false, the code goes on to a full render.
    if (!full && frame_->redraw()) {
        finish_frame();
        return;
    }
    AnyElement tree = render_view(root_);
    std::vector<Deferred> overlays;
    // Without a known pointer position there is no place to put the preview, so it is left out.
    if (drag_ && drag_->preview && pointer_) {
        // The preview follows the pointer above everything else.
        Div preview;
        preview.style.no_pointer = true;
        preview.child(drag_->preview(drag_->payload, drag_->grab_offset));
        // With the pointer at (200, 120) and a grab offset of (15, 5), the preview's corner goes
        // to (185, 115). The uncommitted text below uses a number one less, so the preview stays
        // above it.
        overlays.push_back(Deferred{std::move(preview), *pointer_ - drag_->grab_offset, 1 << 20, 0});
    }
    if (!preedit_.empty()) {
        // The input method's uncommitted text, underlined, where the field's selection is.
        const auto at = focused_record();
        // These are still the records of the previous frame, as the new tree has not been laid
        // out.
        const auto& records = frame_->elements();
        if (at && records[*at].listeners && records[*at].listeners->input) {
            InputHandler& input = *records[*at].listeners->input;
            const Utf16Range sel = input.selected_text_range().value_or(Utf16Range{});
            // A field that reports no selection is asked about the empty range at 0, and one that
            // cannot place the range gets the text at its own corner.
            const Bounds place =
                input.bounds_for_range(sel, records[*at].bounds).value_or(records[*at].bounds);
            Div marked;
            marked.id = ElementId("preedit");
            marked.style.no_pointer = true;
            marked.style.border_widths.bottom = 1;
            marked.style.border_color = frame_->text_style().color;
            marked.child(text(preedit_));
            overlays.push_back(Deferred{std::move(marked), place.origin, (1 << 20) - 1, 0});
        }
    }
    // The overlays need a common parent with the root's tree. The tree goes into a growing column
    // inside a full-size one, so it still fills the window, and the overlays follow it as
    // siblings.
    if (!overlays.empty()) {
        Div wrap;
        wrap.style.size = {Length::full(), Length::full()};
        wrap.style.direction = FlexDirection::Column;
        Div inner;
        inner.style.grow = 1;
        inner.style.direction = FlexDirection::Column;
        inner.child(std::move(tree));
        wrap.child(std::move(inner));
        for (Deferred& d : overlays) wrap.child(std::move(d));
        tree = std::move(wrap);
    }
    frame_->draw(std::move(tree));
    finish_frame();
}

// The order matters. The path and the hover are read from the new records, and drawing_ must be
// off before update_hover, which asks for no frame while it is set.
void Window::finish_frame() {
    rendering_dirty_.clear();
    release_undrawn_views();
    drawing_ = false;
    rebuild_path();
    if (pointer_) update_hover(*pointer_);
    // update_hover uses these up when there is a pointer. Without one they are dropped here, since
    // the indices are valid for this frame alone.
    frame_hits_.reset();
    drawn_hover_.reset();
    native_->present(frame_->display_list());
    // Something in the frame wants to be drawn again. By now dirty_ is clear, so the request
    // reaches the native window unless update_hover has already asked.
    if (frame_->redraw_requested()) request_frame();
}

// ---- focus

void Window::on_dispatch(std::function<void(const Action&)> f) { dispatch_observer_ = std::move(f); }

// The path is rebuilt at once rather than with the next frame, so that an action or key arriving
// in between already follows the new focus.
void Window::focus(const FocusHandle& handle) {
    focus_ = handle;
    rebuild_path();
    request_frame();
}

void Window::blur() {
    focus_.reset();
    rebuild_path();
    request_frame();
}

std::optional<FocusHandle> Window::focused() const { return focus_; }

// Looks for the record whose handle shares the focused token, the first one if several do. It is
// empty without a focus and also when the focused element is not in the last frame.
std::optional<std::uint32_t> Window::focused_record() const {
    if (!focus_) return std::nullopt;
    const auto& records = frame_->elements();
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        const auto& l = records[i].listeners;
        if (l && l->focus && l->focus->token_ == focus_->token_) return i;
    }
    return std::nullopt;
}

// The records from the focused one up to the root, focused first. A focus missing from the
// last frame leaves the path at the root.
std::vector<std::uint32_t> Window::focus_chain() const {
    std::vector<std::uint32_t> chain;
    const auto& records = frame_->elements();
    if (records.empty()) return chain;
    // Without a focused record the search starts at record 0 and climbs to its root, so that keys
    // and actions still have somewhere to go.
    std::uint32_t at = focused_record().value_or(0);
    if (!focused_record()) {
        while (records[at].parent != ElementRecord::kNoParent) at = records[at].parent;
    }
    for (std::uint32_t r = at; r != ElementRecord::kNoParent; r = records[r].parent) chain.push_back(r);
    return chain;
}

// Turns the chain round, so the nodes run from the root to the focused element; records without
// listeners add none. The nodes are replaced inside the same shared path object, which
// dispatch_action passes on.
void Window::rebuild_path() {
    std::vector<DispatchNode> nodes;
    const auto& records = frame_->elements();
    auto chain = focus_chain();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const auto& l = records[*it].listeners;
        if (l) nodes.push_back(l->actions);
    }
    path_->set_nodes(std::move(nodes));
}

// The observer hears of the action before it is dispatched, whether or not anyone takes it. It is
// called before the move below, which empties the action.
Dispatched Window::dispatch_action(BoxedAction action) {
    if (dispatch_observer_ && action) dispatch_observer_(*action);
    return gui::dispatch_action(app(), path_, std::move(action));
}

// Clicks the focused element without a pointer: the event sits at its bottom left corner with a
// click count of 0. Ancestors are not clicked. The result is true whenever the element has a click
// listener, even if it does nothing.
bool Window::activate_focused() {
    const auto at = focused_record();
    if (!at) return false;
    const ElementRecord& r = frame_->elements()[*at];
    if (!r.listeners || r.listeners->click.empty()) return false;
    const ClickEvent event{{r.bounds.left(), r.bounds.bottom()}, Modifiers{}, 0};
    // Held so that the list being walked stays alive whatever the listeners do.
    const auto keep = r.listeners;
    ListenerScope scope(app());
    EventContext cx(*this, Phase::Bubble, r.bounds, is_hovered_record(*at));
    for (const auto& f : keep->click) {
        f(event, cx);
        if (cx.stopped()) break;
    }
    return true;
}

// ---- scroll state

Point Window::scroll_offset(const ElementId& id) const {
    // Compares the last part of the id alone, so of several areas that end in the same id, the
    // first one met answers. The overload with the whole path tells them apart.
    for (const auto& [gid, offset] : interaction_.scroll_offsets)
        if (gid.last() == id) return offset;
    return {};
}

Point Window::scroll_offset(const GlobalElementId& id) const {
    auto it = interaction_.scroll_offsets.find(id);
    return it == interaction_.scroll_offsets.end() ? Point{} : it->second;
}

ScrollHandle::ScrollHandle(GlobalElementId id) : id_(std::move(id)) {}

Point ScrollHandle::offset(const Window& window) const { return window.scroll_offset(id_); }

void ScrollHandle::set_offset(Window& window, Point offset) const { window.set_scroll_offset(id_, offset); }

// Read from the last frame; empty when the area is not in it.
std::optional<Point> ScrollHandle::max_offset(const Window& window) const {
    for (const ScrollArea& a : window.frame().scroll_areas())
        if (a.id == id_) return a.max_offset;
    return std::nullopt;
}

void Window::set_scroll_offset(const GlobalElementId& id, Point offset) {
    // Stored as given, with no clamping here; scroll_wheel limits the offset before it calls this.
    interaction_.scroll_offsets[id] = offset;
    // Offsets are applied as the tree is placed: a frame that keeps the views' last output.
    if (dirty_) return;
    dirty_ = true;
    native_->request_frame();
}

// ---- pointer

std::vector<std::uint32_t> Window::hit_test(Point p) const {
    // The hits come out in record order, which is paint order, so the frontmost is last. Callers
    // rely on this for the capture and bubble directions.
    std::vector<std::uint32_t> hits;
    const auto& records = frame_->elements();
    const auto& runs = frame_->hit_runs();
    const auto count = static_cast<std::uint32_t>(records.size());
    // Runs whose box misses the point hold no record it hits: they are passed over whole.
    for (std::size_t run = 0; run < runs.size(); ++run) {
        if (!runs[run].holds(p)) continue;
        // Run n starts at record n × kHitRun and the last run may be short. If runs held 4
        // records, run 2 of a frame with 10 would cover records 8 and 9.
        const auto first = static_cast<std::uint32_t>(run * Frame::kHitRun);
        const std::uint32_t end = std::min(count, first + static_cast<std::uint32_t>(Frame::kHitRun));
        for (std::uint32_t i = first; i < end; ++i) {
            const ElementRecord& r = records[i];
            // Such a record is neither hit nor able to hide what lies behind it, which is how the
            // drag preview lets the pointer through.
            if (r.no_pointer) continue;
            // Whether the part of its bounds inside its mask contains the point: the left and
            // top tested first, as most records lie beside the point.
            const float l = std::max(r.bounds.left(), r.mask.left());
            const float t = std::max(r.bounds.top(), r.mask.top());
            if (!(p.x >= l && p.y >= t)) continue;
            if (!r.bounds.intersect(r.mask).contains(p)) continue;
            // With hits 0, 3 and 5 so far, a blocking record 7 leaves 7 alone; records painted
            // later are then added after it.
            if (r.block_mouse) hits.clear();  // hides everything painted before it
            hits.push_back(i);
        }
    }
    return hits;
}

// Answers from the hover set update_hover last stored, not from the pointer's position now.
bool Window::is_hovered_record(std::uint32_t record) const {
    const ElementRecord& r = frame_->elements()[record];
    return interaction_.hovered.contains(r.id);
}

// Calls the capture handlers from the back record to the front one, then the bubble handlers from
// the front to the back. True means a handler stopped the event. `bubbled` receives the records
// the bubble phase reached, with or without listeners; a stop during capture leaves it untouched.
template <class E>
bool Window::run_phases(const std::vector<std::uint32_t>& hits,
                        std::vector<PhasedHandler<E>> Listeners::*member, const E& event,
                        std::optional<MouseButton> button, std::vector<std::uint32_t>* bubbled) {
    const auto& records = frame_->elements();
    // Listeners are held for the event: a listener may ask for a frame, never draw one.
    std::vector<std::shared_ptr<Listeners>> held;
    for (std::uint32_t i : hits) held.push_back(records[i].listeners);
    ListenerScope scope(app());
    const auto matches = [&](const PhasedHandler<E>& h, Phase phase) {
        // A handler without a button takes every event, and an event without a button, such as a
        // move or a scroll, reaches every handler of the phase.
        return h.phase == phase && (!h.button || !button || *h.button == *button);
    };
    for (std::size_t k = 0; k < hits.size(); ++k) {
        if (!held[k]) continue;
        EventContext cx(*this, Phase::Capture, records[hits[k]].bounds, true);
        for (const auto& h : (*held[k]).*member) {
            if (!matches(h, Phase::Capture)) continue;
            h.fn(event, cx);
            // A stop takes effect at once: later handlers of the same record are skipped as well.
            if (cx.stopped()) return true;
        }
    }
    for (std::size_t k = hits.size(); k-- > 0;) {
        // Noted before its handlers run, so the record that stops the event is in the list too.
        if (bubbled) bubbled->push_back(hits[k]);
        if (!held[k]) continue;
        EventContext cx(*this, Phase::Bubble, records[hits[k]].bounds, true);
        for (const auto& h : (*held[k]).*member) {
            if (!matches(h, Phase::Bubble)) continue;
            h.fn(event, cx);
            if (cx.stopped()) return true;
        }
    }
    return false;
}

// Tells the elements that were not hit. Neither the handler's phase nor a stop is looked at here,
// so every outside handler whose button fits is called.
template <class E>
void Window::run_outside(const std::vector<std::uint32_t>& hits,
                         std::vector<PhasedHandler<E>> Listeners::*member, const E& event,
                         std::optional<MouseButton> button) {
    const auto& records = frame_->elements();
    // Gathered before the first call, so that the listeners and bounds are held apart from the
    // records while handlers run.
    std::vector<std::pair<std::shared_ptr<Listeners>, Bounds>> outside;
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        if (!records[i].listeners || ((*records[i].listeners).*member).empty()) continue;
        if (std::find(hits.begin(), hits.end(), i) != hits.end()) continue;
        outside.emplace_back(records[i].listeners, records[i].bounds);
    }
    ListenerScope scope(app());
    for (const auto& [l, bounds] : outside) {
        EventContext cx(*this, Phase::Bubble, bounds, false);
        for (const auto& h : (*l).*member) {
            if (h.button && button && *h.button != *button) continue;
            h.fn(event, cx);
        }
    }
}

namespace {

// An id hovered before or now but not both, with its digest.
struct HoverFlip {
    // Points into one of the two sets compared, so a flip can be used just as long as both sets
    // stay as they are.
    const GlobalElementId* id = nullptr;
    std::uint32_t digest = 0;
};

// The ids hovered before or now but not both (a few).
std::vector<HoverFlip> hover_flips(const std::unordered_set<GlobalElementId>& was,
                                   const std::unordered_set<GlobalElementId>& now) {
    // With a and b hovered before, and b and c now, the result is a and c; b has not changed and
    // is left out.
    std::vector<HoverFlip> flipped;
    for (const GlobalElementId& id : was)
        if (!now.contains(id)) flipped.push_back({&id, id_digest(id)});
    for (const GlobalElementId& id : now)
        if (!was.contains(id)) flipped.push_back({&id, id_digest(id)});
    return flipped;
}

// One bit per flipped id's digest (its low six bits): most digests of other ids miss them all.
std::uint64_t flip_bits(const std::vector<HoverFlip>& flipped) {
    // Digest 70 sets bit 70 & 63 = 6, the same bit as digest 6. A clear bit therefore rules a
    // digest out, while a set bit only says that it may be among them.
    std::uint64_t bits = 0;
    for (const HoverFlip& f : flipped) bits |= std::uint64_t{1} << (f.digest & 63u);
    return bits;
}

// Whether a record's id digest is one of the flipped ids': read from the frame's list of them,
// so that the records of other ids are not read at all.
[[gnu::always_inline]] inline bool digest_among_flips(const std::vector<HoverFlip>& flipped,
                                                      std::uint64_t bits, std::uint32_t digest) {
    // The single bit test settles most records; the list is compared only after a match.
    if (((bits >> (digest & 63u)) & 1u) == 0) return false;
    bool among = false;
    for (const HoverFlip& f : flipped) among |= f.digest == digest;
    return among;
}

// Whether the record's id, whose digest is a flipped id's, is one of the flipped ids: its path
// is matched against the id's from its end.
[[gnu::always_inline]] inline bool among_flips(const std::vector<HoverFlip>& flipped,
                                               const ElementRecord& r) {
    for (const HoverFlip& f : flipped) {
        // Two ids can share a digest, so equal digests are confirmed by the whole path. Elements
        // under the same parents share the start of their paths, so a difference tends to show
        // sooner from the end.
        if (f.digest != r.id_digest || f.id->path.size() != r.id.path.size()) continue;
        if (std::equal(f.id->path.rbegin(), f.id->path.rend(), r.id.path.rbegin())) return true;
    }
    return false;
}

}  // namespace

// Corrects the hover look of the frame being drawn, once its boxes are placed and before they are
// painted, so that content moving under a still pointer needs no second frame. It neither stores
// the new hover nor calls listeners; update_hover does both afterwards.
void Window::settle_hover_look() {
    if (!pointer_) return;
    const auto& records = frame_->elements();
    frame_hits_ = hit_test(*pointer_);
    std::unordered_set<GlobalElementId> now;
    for (std::uint32_t i : *frame_hits_) now.insert(records[i].id);
    if (now == interaction_.hovered) return;
    const auto flipped = hover_flips(interaction_.hovered, now);
    std::vector<std::pair<std::uint32_t, bool>> changes;
    const std::vector<std::uint32_t>& digests = frame_->record_digests();
    const std::uint64_t bits = flip_bits(flipped);
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        if (!digest_among_flips(flipped, bits, digests[i])) continue;
        const ElementRecord& r = records[i];
        if (!r.hover_look || !among_flips(flipped, r)) continue;
        // The record, and whether it is to look hovered from now on.
        changes.emplace_back(i, now.contains(r.id));
    }
    // Remembered only when the frame took the restyle. Otherwise update_hover sees no drawn hover
    // and asks for a frame.
    if (!changes.empty() && frame_->restyle_hover(changes)) drawn_hover_ = std::move(now);
}

void Window::update_hover(std::optional<Point> p) {
    const auto& records = frame_->elements();
    std::unordered_set<GlobalElementId> now;
    // The frame just drawn was hit-tested at the pointer before its paint.
    const auto hits = frame_hits_ && p == pointer_ ? std::move(*frame_hits_)
                      : p                          ? hit_test(*p)
                                                   : std::vector<std::uint32_t>{};
    // The indices serve once. Moving the vector out leaves the optional set, so it has to be reset
    // as well.
    frame_hits_.reset();
    const auto drawn = std::exchange(drawn_hover_, std::nullopt);
    for (std::uint32_t i : hits) now.insert(records[i].id);
    std::optional<Cursor> cursor;
    // The frontmost record that names a cursor wins. This comes before the early return below, as
    // a cursor can change while the hovered ids stay the same.
    for (auto it = hits.rbegin(); it != hits.rend() && !cursor; ++it) cursor = records[*it].cursor;
    native_->set_cursor(cursor.value_or(Cursor::Default));
    if (now == interaction_.hovered) return;
    std::vector<std::pair<std::shared_ptr<Listeners>, std::pair<Bounds, bool>>> changed;
    bool restyle = false;
    const auto flipped = hover_flips(interaction_.hovered, now);
    const std::vector<std::uint32_t>& digests = frame_->record_digests();
    const std::uint64_t bits = flip_bits(flipped);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!digest_among_flips(flipped, bits, digests[i])) continue;
        const ElementRecord& r = records[i];
        if (!among_flips(flipped, r)) continue;
        const bool is = now.contains(r.id);
        // Only a box with a hover style looks otherwise: a note or row passing under a still
        // pointer as its view scrolls needs no frame of its own.
        if (r.hover_look) restyle = true;
        // A hover listener hears of changes alone: entering gives true, leaving gives false, and a
        // move within the element gives nothing.
        if (r.listeners && !r.listeners->hover.empty()) changed.push_back({r.listeners, {r.bounds, is}});
    }
    // The boxes were drawn with this hover already.
    if (drawn == now) restyle = false;
    // Stored before the listeners run, so that a query from one of them sees the new hover. The
    // flips point into the old set and the moved one, and must not be used after this.
    interaction_.hovered = std::move(now);
    ListenerScope scope(app());
    for (const auto& [l, state] : changed) {
        EventContext cx(*this, Phase::Bubble, state.first, state.second);
        for (const auto& f : l->hover) f(state.second, cx);
    }
    // Hover styles are applied as the tree is laid out: the views' last output stays.
    if (restyle && !drawing_ && !dirty_) {
        dirty_ = true;
        native_->request_frame();
    }
}

void Window::mouse_down(const MouseDownEvent& event) {
    pointer_ = event.position;
    pointer_modifiers_ = event.modifiers;
    pressed_button_ = event.button;
    const auto hits = hit_test(event.position);
    std::vector<std::uint32_t> bubbled;
    run_phases(hits, &Listeners::mouse_down, event, event.button, &bubbled);
    run_outside(hits, &Listeners::mouse_down_out, event, event.button);
    const auto& records = frame_->elements();
    // Whatever an earlier press left behind is dropped, so that a click or drag starts from this
    // press alone.
    click_candidates_.clear();
    pending_drag_.reset();
    // Only the left button clicks; the right one opens context menus.
    const bool left = event.button == MouseButton::Left;
    for (std::uint32_t i : bubbled) {
        const ElementRecord& r = records[i];
        // Just the records the press bubbled to can click. For a button inside a row both qualify,
        // but if the button's mouse_down handler stops the press, the row gets no click at the
        // release.
        if (left && r.listeners && !r.listeners->click.empty()) click_candidates_.push_back(r.id);
        // The bubble order puts the frontmost first, so the innermost drag source is the one
        // taken.
        if (event.button == MouseButton::Left && !pending_drag_ && r.listeners && r.listeners->drag)
            pending_drag_ = PendingDrag{r.listeners, r.bounds, event.position};
    }
    // Every hit counts as pressed, with any button, even where a handler stopped the event.
    for (std::uint32_t i : hits) interaction_.pressed.insert(records[i].id);
    request_frame();
}

// Needs an active drag. Each element listening for its type is told of the move, wherever the
// pointer is; the event carries the element's bounds, and the context says whether they contain
// the pointer.
void Window::drag_move_to(Point p, MouseButton button, Modifiers modifiers) {
    const auto& records = frame_->elements();
    // An element is listed once however many of its handlers match, because the loop below calls
    // all of its matching handlers.
    std::vector<std::pair<std::shared_ptr<Listeners>, Bounds>> targets;
    for (const ElementRecord& r : records) {
        if (!r.listeners) continue;
        for (const auto& l : r.listeners->drag_move)
            if (l.type == drag_->type) {
                targets.emplace_back(r.listeners, r.bounds);
                break;
            }
    }
    ListenerScope scope(app());
    for (const auto& [l, bounds] : targets) {
        const DragMoveEvent event{p, bounds, button, modifiers, &drag_->payload};
        EventContext cx(*this, Phase::Bubble, bounds, bounds.contains(p));
        for (const auto& h : l->drag_move)
            if (h.type == drag_->type) h.fn(event, cx);
    }
}

// Offers the drag to the elements under p, from the front to the back. One that takes the drop
// does not keep it from those behind unless it also stops the event. True means that at least one
// handler ran. Needs an active drag.
bool Window::drop_at(Point p) {
    const auto& records = frame_->elements();
    const auto hits = hit_test(p);
    std::vector<std::pair<std::shared_ptr<Listeners>, Bounds>> targets;
    for (auto it = hits.rbegin(); it != hits.rend(); ++it)
        if (records[*it].listeners) targets.emplace_back(records[*it].listeners, records[*it].bounds);
    // The drag is taken out of the window first, so that a drop handler already finds it no longer
    // dragging, while the payload lives on here.
    ActiveDrag drag = std::move(*drag_);
    drag_.reset();
    bool dropped = false;
    {
        // The actions a drop dispatches are handled when this scope ends.
        ListenerScope scope(app());
        for (const auto& [l, bounds] : targets) {
            EventContext cx(*this, Phase::Bubble, bounds, true);
            for (const auto& h : l->drop) {
                if (h.type != drag.type) continue;
                h.fn(drag.payload, p, cx);
                dropped = true;
            }
            if (cx.stopped()) break;
        }
    }
    request_frame();
    return dropped;
}

void Window::cancel_drag() {
    // Copied, because the next line ends the drag and the handlers are still chosen by its type.
    const std::type_index type = drag_->type;
    drag_.reset();
    std::vector<std::pair<std::shared_ptr<Listeners>, Bounds>> targets;
    for (const ElementRecord& r : frame_->elements()) {
        if (!r.listeners) continue;
        for (const auto& l : r.listeners->drag_cancel)
            if (l.type == type) {
                targets.emplace_back(r.listeners, r.bounds);
                break;
            }
    }
    {
        ListenerScope scope(app());
        for (const auto& [l, bounds] : targets) {
            EventContext cx(*this, Phase::Bubble, bounds, false);
            for (const auto& h : l->drag_cancel)
                if (h.type == type) h.fn(cx);
        }
    }
    request_frame();
}

void Window::mouse_move(const MouseMoveEvent& event) {
    pointer_ = event.position;
    pointer_modifiers_ = event.modifiers;
    if (pending_drag_ && !drag_ && event.pressed == MouseButton::Left) {
        const Point d = event.position - pending_drag_->start;
        // The distance is a straight line from the press: a move by 3 and 4 counts as 5. It must
        // exceed the threshold, so landing exactly on it starts nothing yet.
        if (std::hypot(d.x, d.y) > conventions::kDragThreshold) {
            // Keeps the listeners alive beyond the reset of pending_drag_ below, since `source`
            // refers into them.
            const std::shared_ptr<Listeners> source_listeners = pending_drag_->listeners;
            const Bounds source_bounds = pending_drag_->bounds;
            const DragSource& source = *source_listeners->drag;
            // The payload is made here, not at the press. A press at (110, 60) on a source whose
            // corner is (100, 50) gives a grab offset of (10, 10).
            drag_ = ActiveDrag{source.type, source.payload(), pending_drag_->start - source_bounds.origin,
                               source.preview, false};
            pending_drag_.reset();
            // A press that became a drag no longer clicks when it is released.
            click_candidates_.clear();
            if (source.start) {
                // The drag begins here, before its first move reaches the drop targets.
                ListenerScope scope(app());
                EventContext cx(*this, Phase::Bubble, source_bounds, true);
                // What the start handler returns replaces the source's preview.
                drag_->preview = source.start(drag_->payload, drag_->grab_offset, cx);
            }
        }
    }
    if (drag_) {
        drag_move_to(event.position, event.pressed.value_or(MouseButton::Left), event.modifiers);
        request_frame();
    }
    // Hover comes before the move handlers, so they already see which elements the pointer is
    // over.
    update_hover(event.position);
    run_phases(hit_test(event.position), &Listeners::mouse_move, event, std::nullopt, nullptr);
}

// Ends the press in a fixed order: the drop, the mouse_up handlers, those outside, and the clicks
// last. A finished drag has no click candidates, so its release just drops.
void Window::mouse_up(const MouseUpEvent& event) {
    pointer_ = event.position;
    // A release whose press this window never saw (pressed elsewhere, or the grab was lost
    // and its release already delivered) reaches nobody.
    if (!pressed_button_) return;
    pressed_button_.reset();
    pending_drag_.reset();
    if (drag_ && !drag_->external && event.button == MouseButton::Left) drop_at(event.position);
    const auto hits = hit_test(event.position);
    run_phases(hits, &Listeners::mouse_up, event, event.button, nullptr);
    run_outside(hits, &Listeners::mouse_up_out, event, event.button);
    // Clicks: the elements that had the left press and hold the pointer at its release.
    const auto& records = frame_->elements();
    std::vector<std::pair<std::shared_ptr<Listeners>, Bounds>> clicked;
    for (auto it = hits.rbegin(); event.button == MouseButton::Left && it != hits.rend(); ++it) {
        const ElementRecord& r = records[*it];
        if (!r.listeners || r.listeners->click.empty()) continue;
        // Found by id, as the records may have changed since the press. Pressing one element and
        // releasing over another clicks neither, though an ancestor that held both can click.
        if (std::find(click_candidates_.begin(), click_candidates_.end(), r.id) == click_candidates_.end())
            continue;
        clicked.emplace_back(r.listeners, r.bounds);
    }
    click_candidates_.clear();
    interaction_.pressed.clear();
    {
        ListenerScope scope(app());
        const ClickEvent click{event.position, event.modifiers, event.click_count};
        for (const auto& [l, bounds] : clicked) {
            EventContext cx(*this, Phase::Bubble, bounds, true);
            // All click handlers of one element run; a stop is looked at afterwards and keeps the
            // click from the elements behind it.
            for (const auto& f : l->click) f(click, cx);
            if (cx.stopped()) break;
        }
    }
    request_frame();
}

// Ends a press whose release may never arrive. Nothing is clicked or dropped: a drag is cancelled,
// and with no hits given every mouse_up_out listener for the button counts as outside. Should the
// release still come, mouse_up finds no pressed button and ignores it.
void Window::grab_lost() {
    // Read before the state below is cleared, as the release event at the end needs both.
    const bool pressed = pressed_button_.has_value();
    const MouseButton button = pressed_button_.value_or(MouseButton::Left);
    pressed_button_.reset();
    pending_drag_.reset();
    click_candidates_.clear();
    interaction_.pressed.clear();
    if (drag_) cancel_drag();
    if (pressed)
        run_outside({}, &Listeners::mouse_up_out, MouseUpEvent{pointer_.value_or(Point{}), button, {}, 1},
                    button);
}

void Window::scroll_wheel(const ScrollWheelEvent& event) {
    pointer_ = event.position;
    const auto hits = hit_test(event.position);
    // A handler that stops the event replaces the built-in scrolling.
    if (run_phases(hits, &Listeners::scroll_wheel, event, std::nullopt, nullptr)) return;
    const Point d = event.delta.points(conventions::kScrollLinePoints);
    const auto& records = frame_->elements();
    const auto& areas = frame_->scroll_areas();
    // Later areas are tried first, so an inner one recorded after the area around it scrolls
    // before it does.
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
        const bool hit =
            std::any_of(hits.begin(), hits.end(), [&](std::uint32_t r) { return records[r].id == it->id; });
        if (!hit) continue;
        const Point moved{std::clamp(it->offset.x + d.x, 0.0f, it->max_offset.x),
                          std::clamp(it->offset.y + d.y, 0.0f, it->max_offset.y)};
        // With offset 90, limit 100 and a delta of 30 the area moves to 100. The next such delta
        // changes nothing, so it passes on to the next area under the pointer.
        if (moved == it->offset) continue;
        set_scroll_offset(it->id, moved);
        return;
    }
}

std::optional<Point> Window::pointer_position() const {
    // Before the first pointer event, or after the pointer has left, the platform is asked
    // instead.
    if (pointer_) return pointer_;
    return native_->pointer_position();
}

void Window::pointer_left() {
    // Cleared first, so that update_hover finds nothing under the pointer and every hovered
    // element is told that it left.
    pointer_.reset();
    update_hover(std::nullopt);
}

void Window::pinch(const PinchEvent& event) {
    pointer_ = event.position;
    run_phases(hit_test(event.position), &Listeners::pinch, event, std::nullopt, nullptr);
}

// Files from outside become an ordinary active drag with ExternalPaths as payload, so elements
// take them through the same drag_move and drop listeners. The drag is made anew on each move and
// has no preview.
void Window::file_drag_move(Point position, const std::vector<std::string>& paths, Modifiers modifiers) {
    pointer_ = position;
    drag_ = ActiveDrag{typeid(ExternalPaths), std::any(ExternalPaths{paths}), {}, nullptr, true};
    drag_move_to(position, MouseButton::Left, modifiers);
}

void Window::file_drag_leave() {
    // A drag that began inside the window is left alone.
    if (drag_ && drag_->external) cancel_drag();
}

void Window::file_drop(Point position, const std::vector<std::string>& paths) {
    pointer_ = position;
    // Set here again, so the drop works from its own paths and does not depend on an earlier move.
    drag_ = ActiveDrag{typeid(ExternalPaths), std::any(ExternalPaths{paths}), {}, nullptr, true};
    drop_at(position);
}

// ---- keys

namespace {

// What a key types without the input method: its text when no command chord is held.
std::optional<std::string> typed_text(const KeyDownEvent& event) {
    const Modifiers& m = event.keystroke.modifiers;
    // Shift is not among these, so capitals and shifted signs still count as typed text.
    if (m.platform || m.control || m.alt || m.function) return std::nullopt;
    if (!event.text.empty()) return event.text;
    if (event.keystroke.key == "space") return std::string(" ");
    // One byte long, so "a" is typed while a named key such as "enter" gives nothing. A character
    // of several bytes has to come through event.text.
    if (event.keystroke.key.size() == 1) return event.keystroke.key;
    return std::nullopt;
}

}  // namespace

// Works like run_phases, but along the focus instead of the pointer: capture from the root down to
// the focused element, then bubble back up. True means that a handler stopped the key.
template <class E>
bool Window::offer_key(const E& event, std::vector<PhasedHandler<E>> Listeners::*member) {
    const auto& records = frame_->elements();
    std::vector<std::pair<std::shared_ptr<Listeners>, Bounds>> held;  // focused first
    for (std::uint32_t r : focus_chain()) held.emplace_back(records[r].listeners, records[r].bounds);
    ListenerScope scope(app());
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (!it->first) continue;
        EventContext cx(*this, Phase::Capture, it->second, false);
        for (const auto& h : (*it->first).*member) {
            if (h.phase != Phase::Capture) continue;
            h.fn(event, cx);
            if (cx.stopped()) return true;
        }
    }
    for (const auto& [l, bounds] : held) {
        if (!l) continue;
        EventContext cx(*this, Phase::Bubble, bounds, false);
        for (const auto& h : (*l).*member) {
            if (h.phase != Phase::Bubble) continue;
            h.fn(event, cx);
            if (cx.stopped()) return true;
        }
    }
    return false;
}

// A key is offered in turn to the key listeners, to the focused field if it wants printable keys
// first, to the keymap, and at last to the field in general. The first that uses it ends the
// search.
void Window::key_down(const KeyDownEvent& event) {
    if (offer_key(event, &Listeners::key_down)) return;
    const auto& records = frame_->elements();
    std::shared_ptr<InputHandler> input;
    if (const auto at = focused_record(); at && records[*at].listeners) input = records[*at].listeners->input;
    const auto text = typed_text(event);
    // Types the key into the field: through the input method when it takes the key.
    const auto type = [&] {
        // If the input method takes the key, nothing is inserted here; its text comes through
        // ime_preedit and ime_commit.
        if (native_->offer_key_to_input_method()) {
            request_frame();
            return true;
        }
        // A key that types nothing is reported as unused, so that the arrows or a shortcut can
        // still reach the keymap.
        if (!text) return false;
        // Needs a field: both calls of this lambda test `input` first.
        input->replace_text_in_range(std::nullopt, *text);
        request_frame();
        return true;
    };
    // A plain "j" that is also bound to an action is typed here when the field prefers printable
    // keys, and runs the action when it does not. While text is being composed, keys go to the
    // input method before the bindings.
    if (input && ((text && input->prefer_printable_keys_first()) || !preedit_.empty()) && type()) return;
    // A matched binding uses the key up, whether or not a handler takes its action.
    if (const KeyBinding* binding = app().keymap().match(event.keystroke, path_->key_contexts())) {
        // The binding keeps its own action for the next press, so a copy is sent.
        dispatch_action(binding->action().clone());
        return;
    }
    if (input) type();
}

std::optional<std::pair<std::shared_ptr<InputHandler>, Bounds>> Window::focused_input() const {
    const auto at = focused_record();
    if (!at) return std::nullopt;
    const ElementRecord& r = frame_->elements()[*at];
    if (!r.listeners || !r.listeners->input) return std::nullopt;
    return std::pair{r.listeners->input, r.bounds};
}

void Window::key_up(const KeyUpEvent& event) { offer_key(event, &Listeners::key_up); }

void Window::ime_commit(const std::string& text) {
    // The uncommitted text is over even when no field is there to receive the committed one.
    preedit_.clear();
    const auto at = focused_record();
    if (!at) return;
    const auto& l = frame_->elements()[*at].listeners;
    if (!l || !l->input) return;
    const auto keep = l->input;
    keep->replace_text_in_range(std::nullopt, text);
    request_frame();
}

void Window::ime_preedit(const std::string& text) {
    // Kept in the window, not in the field: draw shows it over the field until it is committed or
    // replaced. An empty text removes it.
    preedit_ = text;
    request_frame();
}

// ---------------------------------------------------------------- Windows

struct Windows::Hooks {
    std::vector<std::function<void(WindowId, Windows&)>> closed;
    std::vector<std::function<void(Appearance)>> appearance;
};

Windows::Windows(App& app, Platform& platform, const TextSystem& text)
    : app_(app),
      platform_(platform),
      text_(text),
      hooks_(std::make_unique<Hooks>()),
      closed_hooks_(hooks_->closed),
      appearance_hooks_(hooks_->appearance) {}

Windows::~Windows() = default;

// Finds the shared pointer that owns the window. A window not in the list, such as a closed one,
// gives an empty handle, through which calls do nothing.
WindowHandle Windows::handle(const Window& w) const {
    for (const auto& p : windows_)
        if (p.get() == &w) return WindowHandle(w.id(), p);
    return {};
}

Window* Windows::get(WindowId id) const {
    for (const auto& w : windows_)
        if (w->id() == id) return w.get();
    return nullptr;
}

std::expected<WindowHandle, WindowError> Windows::open_window(WindowOptions options) {
    if (!options.root) return std::unexpected(WindowError{"a window needs a root view"});
    // Written as a negation so that a size that is not a number is refused too.
    if (!(options.size.width > 0) || !(options.size.height > 0))
        return std::unexpected(WindowError{"a window needs a positive size"});
    auto native = platform_.open_window({options.title, options.size, options.centered});
    if (!native) return std::unexpected(WindowError{"the desktop refused to open a window"});
    const WindowId id{next_id_++};
    auto window = std::make_shared<Window>(*this, id, std::move(native));
    // The root is made before the window joins the list, so handle() and get() do not find the
    // window yet while this callback runs.
    window->root_ = options.root(*window, app_);
    // The observer is stored in the window itself, so a shared pointer in it would keep the window
    // alive for good.
    std::weak_ptr<Window> weak = window;
    window->root_observer_ = window->root_.observe(app_, [weak] {
        if (auto w = weak.lock()) {
            w->count_notify(w->root_.entity_id());
            w->request_frame();
        }
    });
    windows_.push_back(window);
    active_ = id;
    window->native().request_frame();
    return WindowHandle(id, window);
}

std::vector<WindowHandle> Windows::windows() const {
    std::vector<WindowHandle> out;
    for (const auto& w : windows_) out.push_back(WindowHandle(w->id(), w));
    return out;
}

std::optional<WindowHandle> Windows::active() const {
    if (!active_) return std::nullopt;
    // The remembered id is looked up again, so an id without an open window gives no handle.
    if (Window* w = get(*active_)) return handle(*w);
    return std::nullopt;
}

void Windows::activate(WindowId id) {
    if (Window* w = get(id)) {
        active_ = id;
        platform_.activate();
        w->native().activate();
    }
}

void Windows::close(WindowId id) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->id() == id; });
    if (it == windows_.end()) return;
    // Holds the window past the erase below, which drops the list's own reference.
    std::shared_ptr<Window> window = *it;
    windows_.erase(it);
    // If the active window goes, the last one in the list takes its place: closing 3 of 1, 2 and 3
    // makes 2 active. Closing any other window leaves the active one as it is.
    if (active_ == id) active_ = windows_.empty() ? std::nullopt : std::optional(windows_.back()->id());
    // From here on every handle reports the window as closed, even while release still keeps the
    // object.
    window->closed_ = true;
    window->native().close();
    release(std::move(window));
    // The hooks run last, so they see the list and the active window as they are after the close.
    for (auto& hook : closed_hooks_) hook(id, *this);
}

void Windows::request_close(WindowId id) {
    Window* w = get(id);
    if (w == nullptr) return;
    if (!w->close_guard_) {
        close(id);
        return;
    }
    // The guard may answer later, so the answer carries the id and not a pointer. If the window
    // has gone by then, close finds nothing and returns.
    w->close_guard_(*w, [this, id](bool go) {
        if (go) close(id);
    });
}

void Windows::request_quit() {
    std::vector<WindowId> left;
    for (const auto& w : windows_) left.push_back(w->id());
    quit_after(std::move(left));
}

// Asks the guarded windows one after another. With 1, 2 and 3 open and a guard on 2 alone, 1 is
// passed over, 2 is asked, and a yes goes on with 3 and then quits. No window is closed until all
// have agreed.
void Windows::quit_after(std::vector<WindowId> left) {
    while (!left.empty()) {
        Window* w = get(left.front());
        if (w != nullptr && w->close_guard_) break;
        left.erase(left.begin());
    }
    if (left.empty()) {
        quit();
        return;
    }
    const WindowId id = left.front();
    // Taken off before the rest moves into the callback, so that a yes does not ask the same
    // window again.
    left.erase(left.begin());
    // The window the question is about comes to the front.
    activate(id);
    Window& w = *get(id);
    w.close_guard_(w, [this, left = std::move(left)](bool go) mutable {
        // A no simply drops the remaining list, and all the windows stay open.
        if (go) quit_after(std::move(left));
    });
}

// A window may be closed from one of its own listeners: it is dropped later, outside them.
void Windows::release(std::shared_ptr<Window> window) {
    // The task does nothing; its capture is what matters, as it holds the window until the app has
    // run and dropped the task.
    app_.spawn([keep = std::move(window)](App&) {}).detach();
}

void Windows::on_window_closed(std::function<void(WindowId, Windows&)> f) {
    closed_hooks_.push_back(std::move(f));
}

void Windows::quit() {
    // Taken out of the member first, so that whatever runs during the closing finds no window and
    // no active one. Guards are not asked here, as request_quit does that beforehand, and the
    // closed hooks are not called.
    auto closing = std::move(windows_);
    windows_.clear();
    active_.reset();
    for (auto& w : closing) {
        w->closed_ = true;
        w->native().close();
        release(std::move(w));
    }
    app_.quit();
    platform_.quit();
}

Dispatched Windows::dispatch_to_active(BoxedAction action) {
    if (auto h = active()) {
        if (Window* w = get(h->id())) return w->dispatch_action(std::move(action));
    }
    // Also the answer when there is no active window.
    return Dispatched::Untaken;
}

void Windows::refresh_windows() {
    // Each window renders its root again, so a change that no view announces is shown as well.
    for (auto& w : windows_) w->request_frame();
}

void Windows::appearance_changed() {
    const Appearance a = platform_.appearance();
    // The hooks run before the frames are asked for, so that what they change is in place when the
    // windows are drawn.
    for (auto& f : appearance_hooks_) f(a);
    refresh_windows();
}

void Windows::on_appearance_changed(std::function<void(Appearance)> f) {
    appearance_hooks_.push_back(std::move(f));
}

}  // namespace velmora::gui
