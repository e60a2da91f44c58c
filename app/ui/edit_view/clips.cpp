/*
 * Builds what a track's lane shows in the edit view: the clip blocks, and the bands that sum up a
 * collapsed folder. For each clip in view, add_clip_blocks finds the extent and the look, then
 * reuses a kept block whose key still matches or has clip_block build one. Either way the block is
 * wrapped with a freshly computed place, so it can move without being rebuilt.
 * begin_row_parts_build and end_row_parts_build bracket such a build. Clicks leave as dispatched
 * actions, and a trim in progress is read from the view's gesture rather than from the session.
 */
#include "app/ui/edit_view/clips.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/context_menu/clip_menu.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/gesture_state.hpp"
#include "app/ui/edit_view/kept_element.hpp"
#include "app/ui/edit_view/retained_waveform.hpp"
#include "app/ui/edit_view/row_context.hpp"
#include "app/ui/edit_view/tracks.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "base/numbers.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace {

using help::HelpSubject;
using View = gui::WeakEntity<EditView>;

using gui::px;

// Folds the track's index into 0 to 7: 10 gives 2.
std::uint32_t colour_of(const Track& t) { return static_cast<std::uint32_t>(t.color_ix % 8); }

// A tone of a track colour's hue: lightness l and chroma min(C × share, cap).
gui::Rgba tone(std::uint32_t colour, const Theme& theme, double l, double share, double cap) {
    // Only hue and chroma come from the track colour; its own lightness is replaced by l. A chroma
    // of 0.2 with share 0.46 and cap 0.10 gives 0.092, while share 1.0 would stop at the cap.
    const Oklch c = theme::oklch(theme.track(colour));
    return theme::rgba_from_oklch(l, std::min(c.c * share, cap), c.h);
}

gui::Div absolute() {
    gui::Div d;
    d.style.position = gui::Position::Absolute;
    return d;
}

// An element's stretch of the timeline, full height.
gui::Div timeline_stretch(std::uint64_t start, std::uint64_t length, const editor::Viewport& viewport) {
    gui::Div d = absolute();
    d.style.inset.top = px(0);
    d.style.inset.bottom = px(0);
    // Left and width are fractions of the lane, so the stretch follows a change of lane width by
    // layout alone.
    d.style.inset.left = gui::Length::fraction(lane_fraction(start, viewport));
    d.style.size.width = gui::Length::fraction(
        static_cast<float>(drag::span_fraction(static_cast<double>(length), viewport.span)));
    return d;
}

// The stretch of timeline a block shows: the clip's own, or the trim in progress on it.
struct Extent {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    // Saturates, so an extent near the top of the range does not wrap to an end before its start.
    std::uint64_t end() const { return num::saturating_add(start, length); }
};

Extent extent_of(const Clip& clip, TrackId track, const std::optional<Gesture>& gesture) {
    // Only a trim of this very clip on this very track replaces the extent; during other gestures
    // the block keeps the clip's own timeline.
    if (gesture) {
        if (const auto* trim = std::get_if<Gesture::Trim>(&gesture->kind);
            trim != nullptr && trim->track == track && trim->clip == clip.id)
            return {trim->extent.start.value, trim->extent.duration.value};
    }
    return {clip.timeline.start.value, clip.timeline.duration.value};
}

// The bottom edge line's tone.
gui::Rgba clip_edge_shade(std::uint32_t colour_index, bool audible, const Theme& theme) {
    // A track that is not heard loses chroma in both themes, and its lightness moves outward:
    // darker on dark (0.17 against 0.20), lighter on light (0.76 against 0.58).
    return theme.is_dark() ? (audible ? tone(colour_index, theme, 0.20, 0.38, 0.085)
                                      : tone(colour_index, theme, 0.17, 0.15, 0.035))
                           : (audible ? tone(colour_index, theme, 0.58, 0.46, 0.10)
                                      : tone(colour_index, theme, 0.76, 0.20, 0.045));
}

// One look serves a whole lane: the tones and tool flags are set once, while selected and focused
// are rewritten for each clip before its block is looked up or built.
struct BlockLook {
    std::uint32_t colour = 0;
    bool audible = false;
    // The tones of `colour` as heard or not, worked out once for a lane's blocks.
    gui::Rgba fill;
    gui::Rgba border;
    gui::Rgba highlight;
    gui::Rgba shade;
    gui::Rgba note_bar;
    bool selected = false;
    bool focused = false;
    bool blade = false;
    bool handles = false;  // neither the blade nor the range tool
};

// A block's edge lines and note previews, painted by one canvas instead of a box each (an
// event clip shows up to hundreds of notes), on the block's padding box (padding_box_canvas):
// each mark lands exactly where an absolutely placed child box of the block would be laid out.
struct BlockMarks {
    // Used for the block's style, the canvas and the offsets in paint; the marks line up only
    // while all three agree.
    static constexpr float kBorder = 1;  // the block's border width

    struct Mark {
        float left = 0;  // of the padding box's width
        float width = 0;
        float top = 0;  // of its height
    };
    // Unset when a separate canvas has already drawn the lines beneath a waveform.
    std::optional<std::pair<gui::Rgba, gui::Rgba>> edges;  // the top and bottom lines' tones
    std::vector<Mark> notes;
    gui::Rgba note_colour;

    bool empty() const { return !edges && notes.empty(); }

    // Callable on an rvalue only, because the marks are moved into the paint function. The canvas
    // then owns what it paints and may outlive the builder's local.
    gui::Canvas canvas() && {
        gui::Canvas c = padding_box_canvas(kBorder, kBorder);
        c.paint = [marks = std::move(*this)](gui::Bounds b, gui::Frame& frame) { marks.paint(b, frame); };
        return c;
    }

private:
    // The arithmetic of the layout's absolute placement against the padding box `b.size`.
    void paint(gui::Bounds b, gui::Frame& frame) const {
        // The size is the padding box's while the origin is the block's outer corner, so positions
        // below add kBorder and sizes do not.
        const float inner_w = b.size.width;
        const float inner_h = b.size.height;
        if (edges) {
            // 1 in from either side, 1 high, at the top and the bottom of the padding box.
            const float w = std::max(0.0f, inner_w - 1.0f - 1.0f);
            // One for the border and one for the inset. The width is floored at 0, as a block less
            // than 2 wide inside has no room for a line.
            const float x = b.origin.x + (kBorder + 1.0f);
            frame.paint_quad(gui::Quad{{{x, b.origin.y + kBorder}, {w, 1.0f}}, edges->first, {}, {}, {}});
            // The line's top is kBorder + inner_h - 1, which is inner_h for a border of 1. With an
            // inner height of 40 it fills 40 to 41, the last row of a padding box that runs from 1
            // to 41.
            frame.paint_quad(gui::Quad{{{x, b.origin.y + inner_h}, {w, 1.0f}}, edges->second, {}, {}, {}});
        }
        for (const Mark& n : notes) {
            // A mark at left 0.25 in an inner width of 200 starts 51 from the block's corner, the
            // border included.
            const gui::Point at{b.origin.x + (kBorder + inner_w * n.left),
                                b.origin.y + (kBorder + inner_h * n.top)};
            frame.paint_quad(gui::Quad{{at, {std::max(inner_w * n.width, 0.0f), 4.0f}},
                                       note_colour,
                                       {},
                                       {},
                                       gui::Corners<float>::all(1)});
        }
    }
};

void add_note_previews(BlockMarks& marks, const Clip& clip, const editor::VisibleSpan& visible,
                       const ClockBasis& timing, const BlockLook& look, const Theme& theme) {
    // The limit bounds the work for a clip dense with notes.
    const std::vector<ResolvedNote> notes = clip.resolved_notes_limited(timing, 512);
    if (notes.empty()) return;
    marks.note_colour = look.selected ? theme.ink() : look.note_bar;
    const std::uint64_t from = visible.start.value;
    const std::uint64_t to = num::saturating_add(from, visible.length);
    const double length = static_cast<double>(visible.length);
    marks.notes.reserve(notes.size());
    for (const ResolvedNote& note : notes) {
        // Counted from the clip's own start, not from a trim's, so notes stay where they are on
        // the timeline while a dragged edge uncovers or hides them.
        const std::uint64_t s = num::saturating_add(clip.timeline.start.value, note.start.value);
        const std::uint64_t e = num::saturating_add(s, note.length.value);
        // Both stretches are half open: a note that merely touches either end of the visible
        // stretch is left out.
        if (s >= to || e <= from) continue;
        const std::uint64_t a = std::max(s, from);
        const std::uint64_t b = std::min(e, to);
        // Cut to the visible stretch and given as fractions of it. With 4000 visible from 1000, a
        // note from 2000 to 3000 gets left 0.25 and width 0.25. The floor of 0.01 keeps very short
        // notes in sight, so such a mark is wider than its note.
        marks.notes.push_back({static_cast<float>(static_cast<double>(a - from) / length),
                               static_cast<float>(std::max(static_cast<double>(b - a) / length, 0.01)),
                               note_top_fraction(note.pitch.semitone)});
    }
}

gui::Div name_label(const Clip& clip, bool audible, const Theme& theme) {
    gui::Div name = absolute();
    name.style.inset.left = px(5);
    // Pinned on both sides, the label has a definite width for a long name to be truncated
    // against.
    name.style.inset.right = px(5);
    name.style.inset.top = px(2);
    name.style.overflow_x = gui::Overflow::Hidden;
    name.style.text.wrap = false;
    name.style.text.truncate = gui::Truncate::End;
    name.style.text.family = std::string(theme.mono_font());
    name.style.text.size = gui::FontSize::px(theme.text_size(1));
    name.style.text.color = audible ? theme.ink() : theme.ink_faint();
    name.child(gui::text(clip.name));
    return name;
}

gui::Div trim_handle(TrackId track, ClipId clip, std::uint8_t edge, float width, const EditView& view,
                     const Theme& theme, gui::App& app) {
    gui::Div h = absolute();
    // The id carries the edge as well as the clip, so the two handles of one block stay distinct.
    // Edge 0 is the start and any other value the end.
    h.id = gui::ElementId(edge == 0 ? "clip-trim-start" : "clip-trim-end", clip);
    h.style.inset.top = px(0);
    h.style.inset.bottom = px(0);
    if (edge == 0)
        h.style.inset.left = px(0);
    else
        h.style.inset.right = px(0);
    h.style.size.width = px(width);
    h.style.cursor = gui::Cursor::ResizeColumn;
    gui::Rgba hover = theme.ink();
    hover.a *= 0.18f;
    h.style.hover = background_look(hover);
    // The view draws the trim itself, so the drag's own preview is empty.
    gui::listeners(h).on_drag<TrimDrag>(
        TrimDrag{track, clip, edge},
        [](const TrimDrag&, gui::Point) -> gui::AnyElement { return gui::Div{}; });
    return help::helpable(std::move(h), view.help, HelpSubject::clip_edge(track, clip, edge != 0), theme,
                          app);
}

// The handlers capture ids and a weak view, never the Clip itself: a kept block outlives the frame
// it was built in, and a reference to the clip could dangle by then.
void block_listeners(gui::Div& block, const View& self, TrackId track, ClipId clip) {
    gui::listeners(block).on_click([self, track, clip](const gui::ClickEvent& e, gui::EventContext& ec) {
        // Keeps the click from also reaching handlers of the elements around the block.
        ec.stop_propagation();
        const auto v = self.upgrade();
        if (!v) return;
        const auto at = v->read(ec.app()).press_time(e.position.x, ec.app());
        // Without a time for the pressed position no action is sent, as the click has to carry
        // one.
        if (!at) return;
        actions::ClickClip click;
        click.track = track;
        click.clip = clip;
        click.time = *at;
        // A click from the keyboard carries no modifiers.
        click.modifier = e.modifiers.shift || e.modifiers.platform;
        ec.dispatch_action(gui::boxed(click));
    });
    gui::listeners(block).on_mouse_down(
        gui::MouseButton::Right, [self, track, clip](const gui::MouseDownEvent& e, gui::EventContext& ec) {
            // Stopped before the view is looked up, so a right press on a block goes no further
            // even when the view is gone.
            ec.stop_propagation();
            if (const auto v = self.upgrade())
                open_clip_menu(v->read(ec.app()), track, clip, e.position, ec.window());
        });
}

// A block's place in its lane: its stretch of the timeline, 6 in from the lane's top and bottom.
gui::Style block_place(const editor::VisibleSpan& visible, const editor::Viewport& viewport) {
    // Only the style of the stretch is wanted: it goes to the wrapper around the block, and its
    // zero top and bottom insets are replaced here.
    gui::Style place = timeline_stretch(visible.start.value, visible.length, viewport).style;
    place.inset.top = px(6);
    place.inset.bottom = px(6);
    return place;
}

// A clip block, which fills the box its place gives it (see KeptElement).
gui::Div clip_block(const EditView& view, const View& self, TrackId track, const Clip& clip,
                    const editor::VisibleSpan& visible, const Extent& extent, const BlockLook& look,
                    const RowContext& context, const ClockBasis& timing, const Theme& theme,
                    gui::Window& window) {
    gui::App& app = window.app();
    const editor::Viewport& vp = context.viewport;
    gui::Div block;
    block.id = gui::ElementId("clip", clip.id);
    block.style.radii = gui::Corners<float>::all(2);
    block.style.overflow_x = gui::Overflow::Hidden;
    block.style.overflow_y = gui::Overflow::Hidden;
    block.style.background = look.fill;
    block.style.border_widths = gui::Edges<float>::all(BlockMarks::kBorder);
    // Selection wins over focus, and focus over the track's own border.
    block.style.border_color = look.selected ? theme.ink() : look.focused ? theme.focus_ring() : look.border;
    // A selected block gets no hover border, which would otherwise replace the one that marks the
    // selection.
    if (!look.selected) {
        gui::StyleRefinement hover;
        hover.border_color = theme.ink_muted();
        block.style.hover = hover;
    }
    block.style.cursor = look.blade ? gui::Cursor::Crosshair : gui::Cursor::PointingHand;
    block_listeners(block, self, track, clip.id);

    BlockMarks marks;
    marks.edges = std::pair{look.highlight, look.shade};
    // Only media has a waveform to draw: other clips have no view.
    if (shows_waveform(clip, view.session.read(app))) {
        // The waveform is a view of its own, held in waveform_views under the clip's id and only
        // embedded in the block.
        const gui::Entity<RetainedWaveform>& wave = view.waveform_views->take(clip.id, track, [&] {
            return app.make<RetainedWaveform>([&](RetainedWaveform::Cx& wcx) {
                return RetainedWaveform::create(clip.id, view.session, view.editor, view.waveforms, wcx);
            });
        });
        // The edges lie under the waveform and the notes over it.
        block.child(std::move(marks).canvas());
        // Needed because a moved-from optional still counts as set: without the reset the second
        // canvas would draw the edge lines again, over the waveform.
        marks = BlockMarks{};
        // Placed by its own style: the view fills the block's padding box.
        gui::Style fill;
        fill.position = gui::Position::Absolute;
        fill.inset.top = px(0);
        fill.inset.bottom = px(0);
        fill.inset.left = px(0);
        fill.size.width = gui::Length::full();
        block.child(gui::embed(window, wave, std::move(fill)));
    }
    // Without a waveform the marks still hold the edges here, so one canvas draws both the lines
    // and the notes.
    add_note_previews(marks, clip, visible, timing, look, theme);
    if (!marks.empty()) block.child(std::move(marks).canvas());
    block.child(name_label(clip, look.audible, theme));

    const float w = trim_handle_width(extent.length, vp, std::max(view.timeline_probe->b, 1.0f));
    // Handles thinner than 4 are left out. In a lane 800 wide showing 96000 samples, an extent of
    // 1800 is 15 wide and gets handles of 5, while one of 1000 is about 8 wide and gets none.
    if (look.handles && w >= 4.0f) {
        // A handle appears only where the extent's real edge is in view. A clip cut off by the
        // viewport's left side starts later on screen than its extent does, so it has no start
        // handle.
        const std::uint64_t visible_end = num::saturating_add(visible.start.value, visible.length);
        if (visible.start.value == extent.start)
            block.child(trim_handle(track, clip.id, 0, w, view, theme, app));
        if (visible_end == extent.end()) block.child(trim_handle(track, clip.id, 1, w, view, theme, app));
    }

    block = help::helpable(std::move(block), view.help,
                           HelpSubject::of_clip(HelpSubject::Clip, track, clip.id), theme, app);
    // With the blade or the range tool the block is not a drag source, so a drag over it does not
    // pick up the clip.
    if (!look.handles) return block;
    return drag::drag_source(std::move(block), drag::SessionDrag{drag::SessionDrag::Clip{track, clip.id}},
                             view.drag_state, window);
}

}  // namespace

std::shared_ptr<KeptRowParts> make_kept_row_parts() { return std::make_shared<KeptRowParts>(); }

void forget_kept_row_parts(KeptRowParts& kept) { kept.clear(); }

// Runs before the rows ask for kept blocks. Theme colours are baked into a block but are not part
// of its key, so a change of theme has to be dealt with here.
void begin_row_parts_build(KeptRowParts& kept, const Theme& theme) { kept.follow_theme(theme); }

// Belongs after the last row of the build, once the blocks and headers in use have been asked for.
void end_row_parts_build(KeptRowParts& kept) {
    kept.blocks.sweep();
    kept.headers.sweep();
}

gui::Rgba note_bar_colour(std::uint32_t colour_index, const Theme& theme) {
    // Takes the track's full chroma up to the cap, with light bars in a dark theme and dark bars
    // in a light one.
    return theme.is_dark() ? tone(colour_index, theme, 0.76, 1.0, 0.12)
                           : tone(colour_index, theme, 0.42, 1.0, 0.13);
}

float note_top_fraction(double semitone) {
    // Higher notes sit higher: semitone 0 is at 0.82, 63.5 at 0.5 and 127 at 0.18. The min holds
    // larger values at 0.18.
    const double pitch = std::min(semitone / 127.0, 1.0);
    return static_cast<float>((1.0 - pitch) * 0.64 + 0.18);
}

float trim_handle_width(std::uint64_t extent_length, const editor::Viewport& viewport, float lane_width) {
    if (viewport.span == 0) return 0.0f;
    // A handle takes at most a third of the block, so two of them leave the middle third free to
    // click or drag. An extent 30 wide on screen gets 10; one 60 wide would get 20 and is held to
    // 14.
    const double on_screen = static_cast<double>(extent_length) / static_cast<double>(viewport.span) *
                             static_cast<double>(lane_width);
    return static_cast<float>(std::min(on_screen / 3.0, 14.0));
}

gui::Div folder_band(const FolderLane& row, std::uint32_t colour_index, std::size_t index,
                     const editor::Viewport& viewport, bool audible, const Theme& theme, float band_height) {
    gui::Div band = absolute();
    band.style.inset.left = px(0);
    band.style.inset.right = px(0);
    // Bands are stacked from 4 below the top, each 1 shorter than its share to leave a gap. With a
    // band height of 25, index 2 starts at 54 and is 24 high.
    band.style.inset.top = px(band_height * static_cast<float>(index) + 4.0f);
    band.style.size.height = px(std::max(band_height - 1.0f, 1.0f));
    gui::Rgba fill = theme.clip_fill(colour_index, audible);
    // Halves the fill alone; the border keeps the theme's own alpha.
    fill.a *= 0.5f;
    // The band is as wide as the lane, so its spans use the same fractions as clip blocks and line
    // up with them in time.
    for (const auto& [start, length] : row.spans) {
        gui::Div span = timeline_stretch(start.value, length.value, viewport);
        span.style.radii = gui::Corners<float>::all(1);
        span.style.background = fill;
        span.style.border_widths = gui::Edges<float>::all(1);
        span.style.border_color = theme.clip_border(colour_index, audible);
        band.child(std::move(span));
    }
    return band;
}

void add_clip_blocks(gui::Div& lane, const EditView& view, const Track& track, bool audible,
                     const RowContext& context, const Theme& theme, gui::Window& window,
                     gui::Context<EditView>& cx) {
    gui::App& app = window.app();
    const View self = cx.weak_entity();
    const editing::Editor& editor = view.editor.read(app);
    const ClockBasis timing = session::basis_of(view.session.read(app));
    const editor::Viewport& vp = context.viewport;
    // Saturates, as a wrapped end would lie before the viewport's start and end the loop at the
    // first clip.
    const std::uint64_t view_end = num::saturating_add(vp.start.value, vp.span);
    BlockLook look;
    look.colour = colour_of(track);
    look.audible = audible;
    look.fill = theme.clip_fill(look.colour, audible);
    look.border = theme.clip_border(look.colour, audible);
    look.highlight = theme.clip_highlight(look.colour, audible);
    look.shade = clip_edge_shade(look.colour, audible, theme);
    look.note_bar = note_bar_colour(look.colour, theme);
    look.blade = editor.tool == editing::Tool::Blade;
    look.handles = !look.blade && editor.tool != editing::Tool::Range;
    // Help mode hangs what it shows on the blocks: they are built afresh while it is on.
    KeptRowParts& kept = *view.kept_parts;
    const bool keep = !view.help.read(app).on;
    const float lane_width = std::max(view.timeline_probe->b, 1.0f);
    for (const Clip& clip : track.clips) {
        // Stopping here relies on the track's clips being in order of start: once one begins at or
        // past the view's end, so do the rest.
        if (clip.timeline.start.value >= view_end) break;
        // Skips rather than stops, because later clips can still reach into view. A clip that ends
        // exactly at the viewport's start is not shown.
        if (clip.timeline.end().value <= vp.start.value) continue;
        const Extent extent = extent_of(clip, track.id, view.gesture);
        // A trim can carry the extent wholly out of view: the block sits out this frame.
        const auto visible = vp.visible_span(Samples{extent.start}, extent.length);
        if (!visible) continue;
        look.selected = editor.selection.contains(track.id, clip.id);
        look.focused = context.focused && context.keyboard_focus == KeyboardFocus::on_clip(track.id, clip.id);
        // Holds what the block's drawing takes from the view, the tool and the zoom; a new input
        // of that sort to clip_block belongs here too, or a kept block would go on showing the old
        // value. The viewport's start is left out on purpose: scrolling with a clip wholly in view
        // leaves its key equal, and only its place changes.
        const KeptRowParts::BlockKey key{
            track.id,     visible->start.value, visible->length,
            extent.start, extent.length,        look.colour,
            look.audible, look.selected,        look.focused,
            look.blade,   look.handles,         trim_handle_width(extent.length, vp, lane_width)};
        std::shared_ptr<gui::AnyElement> block = keep ? kept.blocks.take(clip.id, key) : nullptr;
        if (block) {
            // clip_block, which otherwise takes the waveform view, does not run for a kept block,
            // so the view is claimed here for the embedded waveform.
            view.waveform_views->keep(clip.id);
        } else {
            block = std::make_shared<gui::AnyElement>(clip_block(view, self, track.id, clip, *visible, extent,
                                                                 look, context, timing, theme, window));
            if (keep) kept.blocks.keep(clip.id, key, block);
        }
        // The place is worked out on each build, for kept and new blocks alike, since it depends
        // on the viewport as the block does not.
        lane.child(std::unique_ptr<gui::CustomElement>(
            std::make_unique<KeptElement>(block_place(*visible, vp), std::move(block))));
    }
}

void add_folder_bands(gui::Div& lane, const Session& session, const editing::Editor& editor,
                      const Track& folder, std::uint8_t height_step, bool audible, const Theme& theme) {
    // An open folder, or one without children, gets no bands, and the overview is not computed for
    // it.
    if (!editor.folder_collapsed(folder.id) || session.children(folder.id).empty()) return;
    const editor::Viewport& vp = editor.viewport;
    const auto rows = session.folder_overview(
        folder.id, vp.start, Samples{num::saturating_add(vp.start.value, vp.span)}, height_step);
    // The lane's room for bands by height step, with steps past 4 using the last entry. It is
    // split evenly: step 1 with 4 rows gives 16 each. The divisor is at least 1, so an empty
    // overview does not divide by zero.
    constexpr float room[] = {16, 64, 100, 152, 232};
    const float x = room[std::min<std::uint8_t>(height_step, 4)] /
                    static_cast<float>(std::max<std::size_t>(rows.size(), 1));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The lookup can come back null; the row then takes the folder's colour.
        const Track* t = session.track(rows[i].track);
        const std::uint32_t colour = t != nullptr ? colour_of(*t) : colour_of(folder);
        lane.child(folder_band(rows[i], colour, i, vp, audible, theme, x));
    }
}

void open_clip_menu(const EditView& view, TrackId track, ClipId clip, gui::Point position,
                    gui::Window& window) {
    gui::App& app = window.app();
    actions::SelectClip select;
    select.track = track;
    select.clip = clip;
    // Sent before the menu opens, so the press also selects the clip under it. The menu items are
    // built from the ids and do not depend on the selection having changed yet.
    window.dispatch_action(gui::boxed(select));
    view.open_menu(context_menu::clip_menu_items(view.session.read(app), track, clip), position, app);
}

}  // namespace velmora::ui
