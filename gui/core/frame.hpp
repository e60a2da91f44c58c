// One frame of a window: lays an element tree out in the viewport, prepaints and paints it
// into a display list, then the deferred overlays. The window layer supplies hover,
// pressed and scroll state per element id and reads back every identified element's
// bounds for hit testing.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gui/core/display_list.hpp"
#include "gui/core/element.hpp"
#include "gui/core/element_id.hpp"
#include "gui/core/geometry.hpp"
#include "gui/core/layout.hpp"
#include "gui/core/style.hpp"
#include "gui/core/text_system.hpp"

namespace velmora::gui {

// What the window knows between frames, keyed by element id path.
struct InteractionState {
    std::unordered_set<GlobalElementId> hovered;
    std::unordered_set<GlobalElementId> pressed;
    // How far each scroll container's content is scrolled (positive: moved up and left).
    std::unordered_map<GlobalElementId, Point> scroll_offsets;
};

// An element the pointer may meet: every box, canvas, icon or custom element that has an
// id, listeners, a cursor or a pointer flag. In paint order, overlays last.
struct ElementRecord {
    GlobalElementId id;  // the innermost identified element (its own id when it has one)
    bool own_id = false;
    Bounds bounds;
    Bounds mask;  // the clip in force
    std::optional<Cursor> cursor;
    bool block_mouse = false;
    bool no_pointer = false;
    // Whether the style had a hover refinement, kept apart from `style`: between draws the
    // pointer's moves read this, and the element that owns the style may be gone by then
    // (an element tree kept by a view for its next build is readied again in any window's draw).
    bool hover_look = false;
    std::shared_ptr<Listeners> listeners;
    // The record of the nearest recorded ancestor in the element tree (an overlay's is the
    // record it was placed from); kNoParent for none.
    std::uint32_t parent = kNoParent;
    // id_digest(id), kept with the record: a scan for a few ids passes over the records of
    // other ids without reading their paths.
    std::uint32_t id_digest = 0;
    // The style the element was drawn with (a box's with its hover or pressed refinement);
    // it lives in the element's tree, which may be readied for another draw before this
    // window's next one: read it only while drawing, or in tests right after a draw.
    const Style* style = nullptr;
    static constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;
};

// A digest of an id path: equal paths have equal digests.
std::uint32_t id_digest(const GlobalElementId& id) noexcept;

// A scroll container of the frame: the offset it was drawn at (clamped) and the largest.
struct ScrollArea {
    GlobalElementId id;
    Bounds bounds;
    Size content;
    Point offset;
    Point max_offset;
};

class Frame {
public:
    Frame(const TextSystem& text, Size viewport);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    void set_viewport(Size viewport) { viewport_ = viewport; }
    void set_rem_size(float px) { rem_size_ = px; }
    // The window root's text style (family, size and colour), inherited by every element.
    void set_text_style(TextStyle style);
    void set_interaction(const InteractionState* state) { interaction_ = state; }
    // Called once every element (overlays included) is prepainted and before anything is
    // painted: the frame's records are complete, and the hover look can still change.
    void on_prepainted(std::function<void()> f) { on_prepainted_ = std::move(f); }
    // Before the paint (see on_prepainted): draws each recorded box of `changes` (record, hovered)
    // with or without its hover look, as a frame drawn with that hover would, its pressed look
    // kept. False, changing nothing, when one of them is not a box with a hover look, or its hover
    // look sets a text colour (which the boxes inside it took in their layout).
    bool restyle_hover(const std::vector<std::pair<std::uint32_t, bool>>& changes);

    // Lays out, prepaints and paints `root` and then the overlays. The tree is kept until
    // the next draw.
    void draw(AnyElement root);
    // Draws the last tree again (views that did not change keep their last output). False,
    // drawing nothing, when there is no tree or an element in it cannot be drawn again.
    bool redraw();
    // Readies an element drawn in the last frame for another one; false when it cannot be.
    static bool reset_element(AnyElement& element);

    const DisplayList& display_list() const { return list_; }
    const std::vector<ElementRecord>& elements() const { return records_; }
    // The records in runs of kHitRun from the first, each run with the box around the points
    // any of its records can be pointed at (within its clipped bounds; none for a record
    // passed over by the pointer): a hit test looks only into the runs whose box holds its point.
    struct HitRun {
        float left = std::numeric_limits<float>::infinity();
        float top = std::numeric_limits<float>::infinity();
        float right = -std::numeric_limits<float>::infinity();
        float bottom = -std::numeric_limits<float>::infinity();
        bool holds(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    };
    static constexpr std::size_t kHitRun = 32;
    // Widened as each record is added, while it is at hand.
    const std::vector<HitRun>& hit_runs() const { return hit_runs_; }
    // Each record's id_digest, in record order: a scan for a few ids reads these alone.
    const std::vector<std::uint32_t>& record_digests() const { return record_digests_; }
    const std::vector<ScrollArea>& scroll_areas() const { return scroll_areas_; }
    // Bounds of the first element (in paint order) whose own id is `id`, or whose id path is.
    std::optional<Bounds> bounds_of(const ElementId& id) const;
    std::optional<Bounds> bounds_of(const GlobalElementId& id) const;
    bool redraw_requested() const { return redraw_; }

    // ------------------------------------------------- for custom elements
    const TextSystem& text_system() const { return text_; }
    Size viewport() const { return viewport_; }
    float rem_size() const { return rem_size_; }
    // The text style in force at the element being handled, and its line height.
    const TextStyle& text_style() const;
    float line_height() const;
    float font_size() const;
    // The clip rectangle in force.
    Bounds content_mask() const { return mask_; }
    GlobalElementId current_id() const { return global_id(id_index_); }
    bool is_hovered(const GlobalElementId& id) const;
    bool is_pressed(const GlobalElementId& id) const;
    // Asks for another frame after this one.
    void request_redraw() { redraw_ = true; }

    // Records a hit-testable region drawn by a custom element (during its prepaint), as an
    // element of its own: `id` under the id path of the element being handled, or under the
    // region `within` recorded before in this frame; the clip in force is its mask. `style`
    // gives its cursor and pointer flags and must stay valid until the next draw. Gives the
    // record's index.
    std::uint32_t record_region(ElementId id, Bounds bounds, const Style& style,
                                std::shared_ptr<Listeners> listeners,
                                std::uint32_t within = ElementRecord::kNoParent);

    // The frame's number: one more with each draw.
    std::uint64_t serial() const { return serial_; }
    // For a custom element prepainted again at the same place, under the same id path and
    // clip as in the last frame (frame serial() - 1): moves the `count` regions it recorded
    // there from index `first` on into this frame, as record_region would record them again.
    // Gives the first one's new index.
    std::uint32_t keep_regions(std::uint32_t first, std::uint32_t count);

    // For a custom element prepainted under the same id path as in the last frame (frame
    // serial() - 1), in its place or moved: records the region it recorded there at index
    // `previous` again, as record_region would with `id`, keeping its id path. When that record
    // is not one of `id` (or was taken already), records the region anew.
    std::uint32_t record_region_again(std::uint32_t previous, const ElementId& id, Bounds bounds,
                                      const Style& style, const std::shared_ptr<Listeners>& listeners,
                                      std::uint32_t within = ElementRecord::kNoParent);
    // One of the regions a custom element records in one call (record_regions).
    struct Region {
        static constexpr std::uint32_t kAnew = 0xFFFFFFFFu;
        Bounds bounds;
        const Style* style = nullptr;  // must stay valid until the next draw
        // Its listeners, or null for none.
        const std::shared_ptr<Listeners>* listeners = nullptr;
        std::uint64_t number = 0;  // its id's number
        // The record of this frame object's last frame to take over without comparing ids, for
        // an element that knows it to be this region's; kAnew, or a record out of range or taken
        // already, records it anew.
        std::uint32_t previous = kAnew;
        // Recorded within the region before it in the call, else under the element's id path.
        bool inner = false;
        // For an element that knows the record at `previous` to hold this region's listeners
        // already: taken over, it keeps them, and `listeners` is read only if it is recorded anew.
        bool listeners_kept = false;
    };
    // Records `regions` in their order with the id `name` (or `inner_name` for an inner one) and
    // each one's number, taking its `previous` record over where it can, as record_region would
    // record it otherwise. Gives the first one's index; the others follow it one by one.
    std::uint32_t record_regions(std::span<const Region> regions, const std::string& name,
                                 const std::string& inner_name);

    // Lays `element` out as a root of its own at a definite size (during prepaint). An element
    // drawn again whose layout inputs are those of its last layout (the same styles and texts,
    // look aside, at the same size) keeps that layout instead of computing it again.
    void layout_as_root(AnyElement& element, Size available);
    // Prepaints an element laid out as a root with its top-left corner at `origin`.
    void prepaint_at(AnyElement& element, Point origin);
    // Paints an element that was prepainted this frame (during paint).
    void paint(AnyElement& element);

    void paint_quad(const Quad& quad);
    // An opacity layer around what is painted until the matching pop.
    void push_opacity(float opacity);
    void pop_opacity();
    void paint_path(Path path, std::variant<Fill, Stroke> paint, Rgba color);
    void paint_text(std::shared_ptr<const ShapedLine> line, Point origin, float line_height, Rgba color);
    void paint_icon(std::string asset, Bounds bounds, Rgba tint, float rotation);

private:
    struct Pending;
    struct LayoutInputs;
    // The ids met this frame as a tree: each entry is an identified element with the entry
    // of its nearest identified ancestor (0: none).
    struct IdEntry {
        std::uint32_t parent = 0;
        const ElementId* id = nullptr;
        detail::ElementState* element = nullptr;  // the element it is the id of
    };
    GlobalElementId global_id(std::uint32_t index) const;
    // The id path of the id entry `index` for the display list, the last frame's list's taken
    // over when its element had one there under the same path.
    GlobalElementId list_element_id(std::uint32_t index);
    // Whether `id` is the id path of the id entry `index`.
    bool is_path_of(const GlobalElementId& id, std::uint32_t index) const;
    NodeId request_layout(detail::ElementState& e);
    // Notes what a node added for the root being laid out depends on (see layout_as_root).
    void note_layout_input(const void* style, const void* content, bool kept);
    void prepaint(detail::ElementState& e, Point parent_origin);
    void paint_element(detail::ElementState& e);
    void push_op(DisplayOp op);
    // The display list's index of the element the ops being painted belong to.
    std::uint32_t op_element();
    // Asks the processor to fetch the last frame's record at `previous`, so that regions taken
    // over by the thousand in their order can ask a few records ahead; nothing for an index out
    // of range.
    void prefetch_region(std::uint32_t previous) const;
    // Whether the last frame's record at `previous` is there to be taken over.
    bool can_take(std::uint32_t previous) const;
    // Moves the last frame's record at `previous` into this frame with the region's bounds, style,
    // listeners and parent.
    std::uint32_t move_region(std::uint32_t previous, Bounds bounds, const Style& style,
                              const std::shared_ptr<Listeners>& listeners, std::uint32_t within);
    // Records a hit-testable element; true when it did.
    bool record(detail::ElementState& e, const Style& style, const std::shared_ptr<Listeners>& listeners);
    // Notes the record just added (the last one): its digest, and its hit run widened by the
    // points it can be pointed at (a record every kHitRun starts a run).
    void note_record(const ElementRecord& r);
    // A recorded box with a hover look, by record index (in record order).
    struct HoverBox {
        std::uint32_t record = 0;
        detail::ElementState* element = nullptr;
    };

    const TextSystem& text_;
    Size viewport_;
    float rem_size_;
    std::shared_ptr<const TextStyle> root_style_;
    const InteractionState* interaction_ = nullptr;

    std::unique_ptr<AnyElement> root_;
    LayoutEngine engine_;
    DisplayList list_;
    std::vector<ElementRecord> records_;
    // The runs' boxes, over every record added so far, and the records' digests.
    std::vector<HitRun> hit_runs_;
    std::vector<std::uint32_t> record_digests_;
    // The last frame's records while this one is drawn, for keep_regions.
    std::vector<ElementRecord> previous_records_;
    std::uint64_t serial_ = 0;
    std::vector<ScrollArea> scroll_areas_;
    std::vector<Pending> deferred_;
    bool redraw_ = false;
    std::vector<HoverBox> hover_boxes_;
    std::function<void()> on_prepainted_;

    LayoutInputs* layout_inputs_ = nullptr;  // of the root layout_as_root lays out
    // The nodes of the children of the boxes being laid out, innermost box's last.
    std::vector<NodeId> layout_children_;
    // Lists of layout inputs no root holds, kept for the next roots laid out.
    std::vector<std::vector<const void*>> spare_inputs_;

    std::vector<IdEntry> ids_;
    std::vector<std::uint32_t> list_index_;  // per id entry, its index in the display list
    // The last frame's display list's element ids while this one is drawn.
    std::vector<GlobalElementId> previous_list_elements_;

    // The context of the element being handled.
    std::uint32_t id_index_ = 0;
    std::shared_ptr<const TextStyle> style_;
    Bounds mask_;
    std::uint32_t element_index_ = DisplayList::kNoElement;
    bool element_index_valid_ = false;
    std::uint32_t record_parent_ = ElementRecord::kNoParent;
    // The id path regions are recorded under, for the id entry `region_base_index_`.
    GlobalElementId region_base_;
    std::uint32_t region_base_index_ = 0;
    bool region_base_valid_ = false;
};

}  // namespace velmora::gui
