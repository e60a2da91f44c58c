/*
 * Draws small trees through a Frame and checks what comes out: element bounds and records, the
 * display list, hit-test data and text. An element is laid out, then prepainted, then painted, and
 * the custom elements here rely on that order. Many tests draw a second frame that reuses records
 * or layout from the last one and compare it with a fresh Scene given the same inputs, so reuse
 * may not change a result. The later tests cover overlays, clips, refinements, paths, colours and
 * ids.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "gui/core/conventions.hpp"
#include "gui/core/tests/layout_helpers.hpp"
#include "gui/core/window.hpp"

namespace velmora::gui {
namespace {

using testing::box;
using testing::rect;
using testing::Scene;
using testing::sized;
using testing::style;

// A stand-in for the arrangement's row stack: as tall as its content, building only the
// rows of the visible band, each laid out as a root of its own.
class RowStack final : public CustomElement {
public:
    // The y is measured from the stack's own top, not the window's; the height is given by the
    // supplier and not taken from the element's layout.
    struct Row {
        float y;
        float height;
        AnyElement element;
    };
    using Supplier = std::function<std::vector<Row>(float top, float bottom)>;

    RowStack(Supplier supplier, float content_height)
        : supplier_(std::move(supplier)), content_height_(content_height) {}

    std::optional<ElementId> id() const override { return ElementId("stack"); }
    // Asks for the height of the whole content although few rows are built, so that the scrolling
    // box around it knows how far it can scroll.
    Style request_layout(Frame&) override {
        Style s;
        s.size = {Length::full(), px(content_height_)};
        return s;
    }
    void prepaint(Frame& frame, Bounds bounds) override {
        // The mask and the bounds are both in window coordinates, so their difference is a
        // position in the stack. Scrolled by 300 in a clip at 100, the stack's top is at -200: the
        // band starts at 100 + 200 = 300 and ends at 300 + 200 = 500.
        const Bounds mask = frame.content_mask();
        float top = mask.top() - bounds.top();
        // Written as a negated comparison so that a NaN becomes 0 as well as a negative value,
        // which occurs when the stack starts below the clip's top.
        if (!(top > 0)) top = 0;
        // The end is held to the content height and then to no less than the start, so a stack
        // wholly outside the clip gets an empty band, never a reversed one.
        const float bottom = std::max(top, std::min(mask.bottom() - bounds.top(), content_height_));
        band_ = {top, bottom};
        for (Row& row : supplier_(top, bottom)) {
            // A row must be laid out before it is prepainted, and is moved into the member only
            // afterwards, where paint finds it later in the frame.
            frame.layout_as_root(row.element, {bounds.size.width, row.height});
            frame.prepaint_at(row.element, {bounds.left(), bounds.top() + row.y});
            rows_.push_back(std::move(row.element));
        }
    }
    void paint(Frame& frame, Bounds) override {
        for (AnyElement& row : rows_) frame.paint(row);
    }

    // Static because the element is handed over to the scene, where the test can't reach it. It
    // holds the band of whichever stack was prepainted last, so it must be read before another is
    // drawn.
    inline static std::pair<float, float> band_;

private:
    Supplier supplier_;
    float content_height_;
    std::vector<AnyElement> rows_;
};

TEST(CustomElements, RowStackSeesTheVisibleBandAndPlacesRows) {
    struct Case {
        float scrolled;  // how far the clip has scrolled the stack up
        std::pair<float, float> band;
    };
    const Case cases[] = {
        {300, {300, 500}},   // stack top 300 above the clip's top, clip 200 tall
        {0, {0, 200}},       // top at the clip's top
        {800, {800, 1000}},  // the rest is shorter than the clip: ends at the content height
    };
    for (const Case& c : cases) {
        Scene scene;
        InteractionState state;
        // The outer box has no id and adds nothing to the path, so the clip's path is just its own
        // id. The offset must be in place before the draw.
        state.scroll_offsets[GlobalElementId{{"clip"}}] = {0, c.scrolled};
        scene.frame.set_interaction(&state);
        int calls = 0;
        auto stack = std::make_unique<RowStack>(
            [&](float, float) {
                ++calls;
                return std::vector<RowStack::Row>{};
            },
            1000);
        scene.draw(box(std::nullopt, style([](Style& s) { s.padding.top = 100; }),
                       box("clip", style([](Style& s) {
                               s.size = {px(400), px(200)};
                               s.direction = FlexDirection::Column;
                               s.overflow_y = Overflow::Scroll;
                           }),
                           AnyElement(std::move(stack)))));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(RowStack::band_, c.band) << c.scrolled;
        // The farthest scroll is 1000 - 200 = 800. The stack's recorded bounds keep their full
        // height of 1000; only the band is cut to what can be seen.
        EXPECT_EQ(scene.at("stack"), rect(0, 100 - std::min(c.scrolled, 800.0f), 400, 1000));
    }

    // A row at y 40, 20 high, in a stack at (10, 100): laid out at the stack's width.
    Scene scene;
    auto stack = std::make_unique<RowStack>(
        [](float, float) {
            std::vector<RowStack::Row> rows;
            rows.push_back({40, 20, box("row", Style{}, sized("cell", 30, 5))});
            return rows;
        },
        1000);
    scene.draw(box(
        std::nullopt, style([](Style& s) {
            s.padding = {100, 0, 0, 10};
        }),
        box(std::nullopt, style([](Style& s) { s.size.width = px(300); }), AnyElement(std::move(stack)))));
    // 100 of padding plus the row's own 40 gives y 140, and the left padding gives x 10. The width
    // 300 comes from the stack, not from the 30 px cell.
    EXPECT_EQ(scene.at("row"), rect(10, 140, 300, 20));
    EXPECT_EQ(scene.frame.bounds_of(GlobalElementId{{"stack", "row", "cell"}}), rect(10, 140, 30, 5));
}

// Records a region and a handle region in it, or moves them over from the last frame when it is
// drawn again at the same place.
class KeptRegions final : public CustomElement {
public:
    Style request_layout(Frame&) override {
        Style s;
        s.size = {px(100), px(20)};
        return s;
    }
    void prepaint(Frame& frame, Bounds bounds) override {
        // Records can be moved over only from the frame just before, hence the check that the
        // serial is exactly one higher. Bounds that have changed would leave the old records
        // wrong, so they also lead to recording anew.
        if (recorded_ && frame.serial() == serial_ + 1 && bounds == bounds_) {
            // Moves two records, the bar and its handle, starting at the bar's old index. The
            // index they get in this frame may differ, so it is stored for the next one.
            first_ = frame.keep_regions(first_, 2);
            ++kept;
        } else {
            // The returned index is passed as the parent of the handle's region, which is how the
            // handle's path and nesting come to lie under the bar.
            first_ = frame.record_region(ElementId("bar", 7), bounds, style_, nullptr);
            (void)frame.record_region(ElementId("handle", 7), {bounds.origin, {5, 20}}, style_, nullptr,
                                      first_);
            recorded_ = true;
            bounds_ = bounds;
        }
        // Updated on both branches: a run of kept frames would otherwise break after the first.
        serial_ = frame.serial();
    }
    void paint(Frame&, Bounds) override {}
    bool reset_for_reuse() override { return true; }
    int kept = 0;

private:
    Style style_;
    bool recorded_ = false;
    std::uint64_t serial_ = 0;
    Bounds bounds_;
    std::uint32_t first_ = 0;
};

TEST(CustomElements, RegionsKeptFromTheLastFrameKeepTheirIdsAndNesting) {
    Scene scene;
    auto element = std::make_unique<KeptRegions>();
    // Taken before the element is moved into the tree; it stays valid while the scene holds that
    // tree.
    KeptRegions* regions = element.get();
    // A recorded box before the element, so that the regions' parent is not the first record.
    scene.draw(box("outer", style([](Style& s) { s.padding.left = 10; }), sized("before", 5, 5),
                   AnyElement(std::move(element))));
    // A copy, since redraw fills the frame's own records again; a reference would compare the new
    // records with themselves.
    const std::vector<ElementRecord> first = scene.frame.elements();
    ASSERT_EQ(first.size(), 4u);
    ASSERT_TRUE(scene.frame.redraw());
    // Shows that the second frame went through keep_regions, so the comparison below isn't between
    // two plain recordings.
    EXPECT_EQ(regions->kept, 1);
    const std::vector<ElementRecord>& again = scene.frame.elements();
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(again[i].id, first[i].id) << i;
        EXPECT_EQ(again[i].bounds, first[i].bounds) << i;
        EXPECT_EQ(again[i].parent, first[i].parent) << i;
    }
    EXPECT_EQ(again[3].id, (GlobalElementId{{"outer", ElementId("bar", 7), ElementId("handle", 7)}}));
    // The records are outer 0, before 1, bar 2 and handle 3. The handle's parent is the bar, and
    // the bar's is outer, which skips the sibling at 1.
    EXPECT_EQ(again[3].parent, 2u);
    EXPECT_EQ(again[2].parent, 0u);
    // The outer padding of 10 plus the 5 px box before it.
    EXPECT_EQ(scene.at(ElementId("bar", 7)), rect(15, 0, 100, 20));
}

// A bar region and its end handle's inside it for each bar, 20 apart from `dx` on; a bar with
// a hint takes over the last frame's record there (and its handle's at the hint + 1), through
// record_region_again or all of them in one record_regions.
class MovedRegions final : public CustomElement {
public:
    enum class Mode { compared, batched };
    struct Bar {
        std::uint64_t id = 0;
        // An index into the last frame's records, empty for a bar to be recorded anew. It is only
        // a suggestion: it may name another bar's record, one already taken or one past the end.
        std::optional<std::uint32_t> hint;
        std::shared_ptr<Listeners> listeners;
        // In one call: the hinted record holds the bar's listeners already.
        bool kept = false;
    };
    MovedRegions(std::vector<Bar> bars, float dx, Mode mode = Mode::compared)
        : bars_(std::move(bars)), dx_(dx), mode_(mode) {
        // The handles get a cursor and block the mouse while the bars don't, so a record taken
        // over with the wrong style shows up in the comparison.
        handle_style_.cursor = Cursor::ResizeColumn;
        handle_style_.block_mouse = true;
    }
    Style request_layout(Frame&) override {
        Style s;
        s.size = {px(100), px(20)};
        return s;
    }
    void prepaint(Frame& frame, Bounds bounds) override {
        std::vector<Frame::Region> regions;
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            const Bar& bar = bars_[i];
            // With dx 0 the bars start at 0, 20, 40 and so on from the element's left, each 10
            // wide. The handle covers the left 5 of its bar.
            const Bounds b{{bounds.origin.x + dx_ + 20 * static_cast<float>(i), bounds.origin.y}, {10, 20}};
            const Bounds h{b.origin, {5, 20}};
            if (mode_ == Mode::batched) {
                // A region holds pointers to the style and the listeners, so these must outlive
                // the call after the loop; they point into members, not locals.
                regions.push_back({b, &style_, &bar.listeners, bar.id,
                                   bar.hint.value_or(Frame::Region::kAnew), false, bar.kept});
                // The handle directly follows its bar in the list, and the flag set to true marks
                // it as one. It has no listeners of its own.
                regions.push_back({h, &handle_style_, nullptr, bar.id,
                                   bar.hint ? *bar.hint + 1 : Frame::Region::kAnew, true});
                continue;
            }
            const ElementId id("bar", bar.id), handle("handle", bar.id);
            // The bar's index in this frame, which can differ from the hint. The handle needs this
            // one as its parent, since the hint counts in the last frame's records.
            const std::uint32_t at = bar.hint
                                         ? frame.record_region_again(*bar.hint, id, b, style_, bar.listeners)
                                         : frame.record_region(id, b, style_, bar.listeners);
            (void)(bar.hint ? frame.record_region_again(*bar.hint + 1, handle, h, handle_style_, nullptr, at)
                            : frame.record_region(handle, h, handle_style_, nullptr, at));
        }
        // All regions go in together once the list is complete; the two names are combined with
        // each region's number to form its id.
        if (mode_ == Mode::batched) first_ = frame.record_regions(regions, "bar", "handle");
    }
    void paint(Frame&, Bounds) override {}
    // The first region's index, as record_regions gave it.
    std::uint32_t first() const { return first_; }

private:
    std::vector<Bar> bars_;
    float dx_;
    Mode mode_;
    Style style_;
    Style handle_style_;
    std::uint32_t first_ = 0;
};

TEST(CustomElements, RegionsTakenOverFromTheLastFrameEqualRegionsRecordedAnew) {
    using Mode = MovedRegions::Mode;
    // Points at the element of the newest tree and is set again by each call of the lambda, so it
    // must be read before the next tree is built.
    MovedRegions* drawn = nullptr;
    const auto tree = [&drawn](std::vector<MovedRegions::Bar> bars, float dx, Mode mode) {
        auto element = std::make_unique<MovedRegions>(std::move(bars), dx, mode);
        drawn = element.get();
        return box("outer", style([](Style& s) { s.padding.left = 10; }), sized("before", 5, 5),
                   AnyElement(std::move(element)));
    };
    // Two separate objects, because the listeners are compared by pointer: taking over the wrong
    // ones would otherwise pass unnoticed.
    const auto listeners = std::make_shared<Listeners>();
    const auto other = std::make_shared<Listeners>();
    struct Case {
        const char* name;
        Mode mode;
        std::vector<MovedRegions::Bar> moved;
    };
    // Records: outer, before, bar 7 and its handle (2, 3), bar 8 and its handle (4, 5). Moved: 8
    // takes its own records over with other listeners; 7 is pointed at 8's, taken by then, and
    // is recorded anew. Compared, the new 9 pointed at 7's (another id) is recorded anew too.
    // In one call, 8 keeps its
    // listeners, 7 takes its own records over with other listeners, the new 10 is pointed at
    // 8's, taken by then, and 9 past the records.
    for (const Case& c :
         {Case{"compared", Mode::compared, {{8, 4, other}, {7, 4, nullptr}, {9, 2, listeners}}},
          Case{"in one call",
               Mode::batched,
               {{8, 4, listeners}, {7, 2, other}, {10, 4, nullptr}, {9, 40, {}}}}}) {
        SCOPED_TRACE(c.name);
        Scene scene;
        // The first frame has no hints and no shift; it only lays down the six records that the
        // second frame's hints refer to.
        scene.draw(tree({{7, {}, listeners}, {8, {}, listeners}}, 0, c.mode));
        ASSERT_EQ(scene.frame.elements().size(), 6u);
        scene.draw(tree(c.moved, 5, c.mode));
        // The index is returned by record_regions alone, so it is checked only in this mode. Outer
        // and before come first, which makes it 2.
        if (c.mode == Mode::batched) {
            EXPECT_EQ(drawn->first(), 2u);
        }
        // Against the same regions recorded anew one by one.
        std::vector<MovedRegions::Bar> anew = c.moved;
        // Without hints nothing can be taken over, so this tree shows what the records should be
        // however they came about.
        for (MovedRegions::Bar& bar : anew) bar.hint.reset();
        Scene fresh;
        fresh.draw(tree(anew, 5, Mode::compared));
        const std::vector<ElementRecord>& got = scene.frame.elements();
        const std::vector<ElementRecord>& want = fresh.frame.elements();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].id, want[i].id) << i;
            EXPECT_EQ(got[i].id_digest, want[i].id_digest) << i;
            EXPECT_EQ(got[i].own_id, want[i].own_id) << i;
            EXPECT_EQ(got[i].bounds, want[i].bounds) << i;
            EXPECT_EQ(got[i].mask, want[i].mask) << i;
            EXPECT_EQ(got[i].cursor, want[i].cursor) << i;
            EXPECT_EQ(got[i].block_mouse, want[i].block_mouse) << i;
            EXPECT_EQ(got[i].no_pointer, want[i].no_pointer) << i;
            EXPECT_EQ(got[i].parent, want[i].parent) << i;
            EXPECT_EQ(got[i].listeners, want[i].listeners) << i;
        }
        // Bar 8 comes first in the second frame, so its records are now 2 and 3, where bar 7's
        // were before.
        EXPECT_EQ(got[3].id, (GlobalElementId{{"outer", ElementId("bar", 8), ElementId("handle", 8)}}));
        EXPECT_EQ(got[3].cursor, Cursor::ResizeColumn);
        // 10 of padding, 5 for the box before and 5 of shift.
        EXPECT_EQ(scene.at(ElementId("bar", 8)), rect(20, 0, 10, 20));
    }
}

// The hit runs and digests of a frame's records worked out from the records alone: per kHitRun
// of them, the box around their bounds within their masks, passing over the records the pointer
// passes over; and each record's digest.
void expect_runs_and_digests_follow_the_records(const Frame& frame) {
    const std::vector<ElementRecord>& records = frame.elements();
    // The digests are kept in a list of their own beside the records, and the two must agree in
    // length and order.
    ASSERT_EQ(frame.record_digests().size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(frame.record_digests()[i], records[i].id_digest) << i;
    const std::vector<Frame::HitRun>& runs = frame.hit_runs();
    // Rounds up: a last run that isn't full still gets a box, and no records at all give no runs.
    ASSERT_EQ(runs.size(), (records.size() + Frame::kHitRun - 1) / Frame::kHitRun);
    for (std::size_t run = 0; run < runs.size(); ++run) {
        // Starts as the default run, which the minimums and maximums below widen. A run whose
        // records are all passed over must therefore still equal that default.
        Frame::HitRun want;
        for (std::size_t i = run * Frame::kHitRun; i < std::min(records.size(), (run + 1) * Frame::kHitRun);
             ++i) {
            if (records[i].no_pointer) continue;
            // Only the part within the clip can be hit, so a cell cut off at the bottom may not
            // stretch the box past the clip's edge.
            const Bounds b = records[i].bounds.intersect(records[i].mask);
            want.left = std::min(want.left, b.left());
            want.top = std::min(want.top, b.top());
            want.right = std::max(want.right, b.right());
            want.bottom = std::max(want.bottom, b.bottom());
        }
        EXPECT_EQ(runs[run].left, want.left) << run;
        EXPECT_EQ(runs[run].top, want.top) << run;
        EXPECT_EQ(runs[run].right, want.right) << run;
        EXPECT_EQ(runs[run].bottom, want.bottom) << run;
    }
}

TEST(CustomElements, HitRunsAndDigestsFollowTheRecordsHoweverTheyWereRecorded) {
    using Mode = MovedRegions::Mode;
    // Boxes in a clip that cuts the last ones, every third passed over by the pointer, before
    // the regions of a custom element: many runs, some cut, some with records passed over.
    const auto tree = [](AnyElement regions) {
        // Eight 60 px cells fit in a 500 px row, so 62 of them take eight rows, 320 px in a clip
        // 300 high: the last row is cut in half.
        Div clip = box("clip", style([](Style& s) {
                           s.size = {px(500), px(300)};
                           s.wrap = FlexWrap::Wrap;
                           s.overflow_x = Overflow::Hidden;
                           s.overflow_y = Overflow::Hidden;
                       }));
        for (std::uint64_t i = 0; i < 62; ++i) {
            Div cell = sized(ElementId("cell", i), 60, 40);
            cell.style.no_pointer = i % 3 == 0;
            clip.children.emplace_back(std::move(cell));
        }
        clip.children.emplace_back(std::move(regions));
        return box("outer", Style{}, std::move(clip));
    };
    // Outer, the clip and 62 cells are 64 records, so bar i stood at 64 + 2i. With 30 bars the
    // last frame ended at index 123; hinted bar 30 points at 124, past the end, and is the one
    // recorded anew.
    const auto bars = [](std::size_t count, bool hinted, bool kept = false) {
        std::vector<MovedRegions::Bar> out;
        // Each bar's records (bar and handle) follow the 64 of the boxes, two by two: the
        // custom elements' records start a run.
        for (std::uint32_t i = 0; i < count; ++i)
            out.push_back(
                {i, hinted ? std::optional<std::uint32_t>(64 + 2 * i) : std::nullopt, nullptr, kept});
        return out;
    };
    for (const Mode mode : {Mode::compared, Mode::batched}) {
        SCOPED_TRACE(mode == Mode::batched ? "in one call" : "one by one");
        Scene scene;
        scene.draw(tree(AnyElement(std::make_unique<MovedRegions>(bars(30, false), 0, mode))));
        // There are 64 + 60 = 124 records. The check makes sure that several runs exist, as one or
        // two would hardly test the boundaries between them.
        ASSERT_GT(scene.frame.elements().size(), 3 * Frame::kHitRun);
        expect_runs_and_digests_follow_the_records(scene.frame);
        // Taken over from the last frame, moved along, with one bar more recorded anew.
        scene.draw(tree(AnyElement(std::make_unique<MovedRegions>(bars(31, true), 7, mode))));
        expect_runs_and_digests_follow_the_records(scene.frame);
    }
    {
        SCOPED_TRACE("taken over with their listeners kept");
        Scene scene;
        scene.draw(tree(AnyElement(std::make_unique<MovedRegions>(bars(30, false), 0, Mode::batched))));
        // The hinted bars claim that their records hold their listeners already. They point at the
        // same null as in the first frame, so the claim is true here.
        scene.draw(tree(AnyElement(std::make_unique<MovedRegions>(bars(31, true, true), 7, Mode::batched))));
        expect_runs_and_digests_follow_the_records(scene.frame);
    }
    // Kept from the last frame as they were.
    Scene scene;
    // Here the records are moved over as a block by keep_regions during the redraw, the third way
    // of filling the lists.
    scene.draw(tree(AnyElement(std::make_unique<KeptRegions>())));
    ASSERT_TRUE(scene.frame.redraw());
    expect_runs_and_digests_follow_the_records(scene.frame);
}

// Lays a subtree out as a root of its own in its bounds and draws it there.
class Holder : public CustomElement {
public:
    // The class has no layout request of its own; its subclasses say how large the box is, and the
    // child is then fitted into it.
    explicit Holder(AnyElement child) : child_(std::move(child)) {}
    void prepaint(Frame& frame, Bounds bounds) override {
        // The child is laid out at the size of the box and then placed at its origin, both in
        // prepaint, because the bounds aren't known earlier.
        frame.layout_as_root(child_, bounds.size);
        frame.prepaint_at(child_, bounds.origin);
    }
    void paint(Frame& frame, Bounds) override { frame.paint(child_); }
    // The holder can be drawn again just when its child can, so the question is passed on to the
    // child.
    bool reset_for_reuse() override { return Frame::reset_element(child_); }

private:
    AnyElement child_;
};
// Holds a subtree drawn again from frame to frame under the id it is pointed at.
class RenamedHolder final : public Holder {
public:
    // Keeps a pointer and not a copy: the test changes the id between frames without building the
    // tree again. What it points at must outlive the element.
    RenamedHolder(const ElementId* name, AnyElement child) : Holder(std::move(child)), name_(name) {}
    std::optional<ElementId> id() const override { return *name_; }
    Style request_layout(Frame&) override {
        Style s;
        s.size = {px(200), px(60)};
        return s;
    }

private:
    const ElementId* name_;
};

// Elements drawn again take their records' and display list entries' paths over from the last
// frame only while those are the paths they stand under: renamed around them, they are recorded
// and their ops attributed as a fresh frame does.
TEST(CustomElements, ElementsDrawnAgainAreRecordedUnderTheirPathsOfThisFrame) {
    const auto tree = [](const ElementId* name) {
        const auto leaf = [](std::uint64_t n) {
            Div d = sized(ElementId("leaf", n), 10, 10);
            // The background gives each leaf an op in the display list, so that ops can be checked
            // for their paths as well as records.
            d.style.background = rgb(0x336699);
            return d;
        };
        Div inner = box("inner", Style{}, leaf(1), leaf(2));
        // No id of its own: recorded under the path of the box around it, for its cursor.
        Div pointer;
        pointer.style.size = {px(10), px(10)};
        pointer.style.cursor = Cursor::PointingHand;
        pointer.style.background = rgb(0x996633);
        inner.children.emplace_back(std::move(pointer));
        return box("top", Style{}, sized("before", 5, 5),
                   AnyElement(std::make_unique<RenamedHolder>(name, std::move(inner))));
    };
    // The order matters: the first two redraws keep the name, the next two change the name and
    // then the number, the fifth goes back, and the last one stays. Paths are thus taken over,
    // dropped and taken over again after a change.
    const ElementId names[] = {ElementId("a"),    ElementId("a"), ElementId("b"),
                               ElementId("a", 3), ElementId("a"), ElementId("a")};
    // Declared before the scene so that it is destroyed after it, since the tree inside holds its
    // address.
    ElementId name = names[0];
    Scene scene;
    scene.draw(tree(&name));
    for (const ElementId& next : names) {
        name = next;
        ASSERT_TRUE(scene.frame.redraw());
        Scene fresh;
        fresh.draw(tree(&name));
        const auto& records = scene.frame.elements();
        const auto& want = fresh.frame.elements();
        ASSERT_EQ(records.size(), want.size()) << name.display();
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].id, want[i].id) << name.display() << ", " << i;
            EXPECT_EQ(records[i].id_digest, want[i].id_digest) << name.display() << ", " << i;
            EXPECT_EQ(records[i].own_id, want[i].own_id) << name.display() << ", " << i;
        }
        expect_runs_and_digests_follow_the_records(scene.frame);
        const DisplayList& list = scene.frame.display_list();
        const DisplayList& want_list = fresh.frame.display_list();
        ASSERT_EQ(list.size(), want_list.size()) << name.display();
        // Two leaves and the box with the cursor paint at least one op each; this keeps the loop
        // below from passing on an empty list.
        ASSERT_GE(list.size(), 3u);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const GlobalElementId* of = list.element_of(list.items()[i]);
            const GlobalElementId* want_of = want_list.element_of(want_list.items()[i]);
            // An op may belong to no element, but then it must in both lists; this is settled
            // before either pointer is followed.
            ASSERT_EQ(of == nullptr, want_of == nullptr) << name.display() << ", " << i;
            if (of != nullptr) {
                EXPECT_EQ(*of, *want_of) << name.display() << ", " << i;
            }
        }
    }
}

// A region whose element says its hinted record holds its listeners already keeps that record's
// listeners, whatever it points at; one that cannot take the record over is given those it points at.
TEST(CustomElements, RegionsWithListenersKeptTakeTheRecordsListenersOver) {
    const auto listeners = std::make_shared<Listeners>();
    const auto other = std::make_shared<Listeners>();
    const auto tree = [](std::vector<MovedRegions::Bar> bars) {
        // There is no box before the bars here, so bar 7 starts at record 1 and bar 8 at 3.
        return box(
            "outer", style([](Style&) {}),
            AnyElement(std::make_unique<MovedRegions>(std::move(bars), 0, MovedRegions::Mode::batched)));
    };
    Scene scene;
    // Records: outer, bar 7 and its handle (1, 2), bar 8 and its handle (3, 4).
    scene.draw(tree({{7, {}, listeners}, {8, {}, listeners}}));
    ASSERT_EQ(scene.frame.elements().size(), 5u);
    // 7 takes its own record over; 8 is pointed past the records and is recorded anew.
    scene.draw(tree({{7, 1, other, true}, {8, 40, other, true}}));
    const std::vector<ElementRecord>& got = scene.frame.elements();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1].id, (GlobalElementId{{"outer", ElementId("bar", 7)}}));
    // The bar points at the other listeners now, but its claim that they are kept wins once the
    // record is taken over.
    EXPECT_EQ(got[1].listeners, listeners);
    EXPECT_EQ(got[3].id, (GlobalElementId{{"outer", ElementId("bar", 8)}}));
    // A hint of 40 lies past the five records, so there is nothing to keep and the listeners it
    // points at are used despite the claim.
    EXPECT_EQ(got[3].listeners, other);
}

// A custom element whose style a test changes between frames: a box `*width` wide.
class WidthKnob final : public CustomElement {
public:
    explicit WidthKnob(const float* width) : width_(width) {}
    std::optional<ElementId> id() const override { return ElementId("knob"); }
    Style request_layout(Frame&) override {
        Style s;
        // The width is read again at each layout, so a new value behind the pointer takes effect
        // on the next redraw.
        s.size = {px(*width_), px(10)};
        return s;
    }
    void prepaint(Frame&, Bounds) override {}
    void paint(Frame&, Bounds) override {}
    bool reset_for_reuse() override { return true; }

private:
    const float* width_;
};

// Lays its child out as a root of its own in its box, as an embedded view is; drawn again,
// it keeps the child.
class RootHolder final : public Holder {
public:
    using Holder::Holder;
    Style request_layout(Frame&) override {
        Style s;
        // The width follows the parent, so a change of viewport reaches the child's root as a new
        // size; the height is fixed.
        s.size = {Length::full(), px(60)};
        return s;
    }
};

TEST(CustomElements, ARootDrawnAgainIsLaidOutAsAFreshOneWhateverChanged) {
    struct Knobs {
        float knob = 40;
        float rem = 16;
        float font = 16;
        float viewport = 1440;
        bool hovered = false;
    };
    // The row twice: in a root of its own, and in the window's root (itself laid out as a root).
    const auto tree = [](const float* knob) {
        const auto row = [knob](const char* id) {
            Div label = box("label", style([](Style& s) {
                                // Changes the background and the text colour alone. Neither
                                // affects size, so hovering must change the paint without moving
                                // anything.
                                s.hover = StyleRefinement{};
                                s.hover->background = rgb(0x202020);
                                s.hover->text_color = rgb(0xffffff);
                            }),
                            text("twelve chars"));
            Div small =
                box("small", style([](Style& s) { s.text.size = FontSize::rem(0.75f); }), text("rem"));
            return box(id, style([](Style& s) { s.gap_x = 4; }), std::move(label), std::move(small),
                       AnyElement(std::make_unique<WidthKnob>(knob)), sized("end", 8, 8));
        };
        return box("top", style([](Style& s) { s.direction = FlexDirection::Column; }),
                   AnyElement(std::make_unique<RootHolder>(row("row"))), row("outer"));
    };
    // Names the label in the embedded row only; the one in the outer row has another path and
    // stays as it was.
    const GlobalElementId label_path{{"top", "row", "label"}};
    // Puts all the inputs except the knob into the scene. It must run before the draw or redraw
    // that should see them, and it clears the hover first so that nothing is left from an earlier
    // call.
    const auto apply = [&](Scene& scene, InteractionState& state, const Knobs& k) {
        scene.frame.set_rem_size(k.rem);
        TextStyle root = TextStyle::window_default();
        root.size = FontSize::px(k.font);
        scene.frame.set_text_style(root);
        scene.frame.set_viewport({k.viewport, 900});
        state.hovered.clear();
        if (k.hovered) state.hovered.insert(label_path);
    };
    struct Step {
        const char* what;
        void (*change)(Knobs&);
    };
    // Each step changes one input only, so a failure names the one whose change was missed. The
    // first step changes none and checks plain reuse.
    const Step steps[] = {
        {"nothing", [](Knobs&) {}},
        {"a custom element's style", [](Knobs& k) { k.knob = 90; }},
        {"the rem size", [](Knobs& k) { k.rem = 20; }},
        {"the inherited text style", [](Knobs& k) { k.font = 24; }},
        {"the size the root is laid out at", [](Knobs& k) { k.viewport = 30; }},
        {"the hover (look only)", [](Knobs& k) { k.hovered = true; }},
    };
    // The first frame of `scene` with the inputs `k`; the tree reads its knob from `knob`.
    const auto first_draw = [&](Scene& scene, InteractionState& state, float& knob, const Knobs& k) {
        scene.frame.set_interaction(&state);
        apply(scene, state, k);
        knob = k.knob;
        scene.draw(tree(&knob));
    };
    for (const Step& step : steps) {
        Knobs k;
        Scene scene;
        InteractionState state;
        float knob = 0;
        first_draw(scene, state, knob, k);
        // Gives the scene a frame drawn with unchanged inputs before the change, so that there is
        // a settled layout to be wrongly reused.
        ASSERT_TRUE(scene.frame.redraw());  // laid out by the same inputs twice
        step.change(k);
        knob = k.knob;
        apply(scene, state, k);
        // Changed, and then kept for a frame, the layout is the one a fresh frame gives.
        for (int frame = 0; frame < 2; ++frame) {
            ASSERT_TRUE(scene.frame.redraw());
            Scene fresh;
            InteractionState fresh_state;
            float fresh_knob = 0;
            // A new scene for each round, so the frame compared against has never had an earlier
            // layout to start from.
            first_draw(fresh, fresh_state, fresh_knob, k);
            for (const char* id : {"row", "label", "small", "knob", "end"})
                EXPECT_EQ(scene.at(ElementId(id)), fresh.at(ElementId(id))) << step.what << ", " << id;
            // Looking up an id finds just the first element with it, the one in the embedded row;
            // going through all the records checks the outer row too.
            const auto& records = scene.frame.elements();
            const auto& fresh_records = fresh.frame.elements();
            ASSERT_EQ(records.size(), fresh_records.size()) << step.what;
            for (std::size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(records[i].id, fresh_records[i].id) << step.what << ", " << i;
                EXPECT_EQ(records[i].bounds, fresh_records[i].bounds)
                    << step.what << ", " << records[i].id.display();
            }
            const auto texts = scene.texts();
            const auto fresh_texts = fresh.texts();
            ASSERT_GE(fresh_texts.size(), 4u);  // both rows' labels and small texts
            ASSERT_EQ(texts.size(), fresh_texts.size()) << step.what;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                EXPECT_EQ(texts[i]->origin, fresh_texts[i]->origin) << step.what << ", " << i;
                EXPECT_EQ(texts[i]->line->width, fresh_texts[i]->line->width) << step.what << ", " << i;
                // The colour is compared as well as the position, because hovering the label
                // changes nothing else about its text.
                EXPECT_EQ(texts[i]->color, fresh_texts[i]->color) << step.what << ", " << i;
            }
            EXPECT_EQ(scene.frame.display_list().items().size(), fresh.frame.display_list().items().size())
                << step.what;
        }
    }
}

class TwicePrepainted final : public CustomElement {
public:
    Style request_layout(Frame&) override { return Style{}; }
    void prepaint(Frame& frame, Bounds bounds) override {
        // The child is made and laid out correctly first, so the second prepaint is the only thing
        // that can stop the process.
        child_ = box("child", Style{});
        frame.layout_as_root(*child_, bounds.size);
        frame.prepaint_at(*child_, bounds.origin);
        frame.prepaint_at(*child_, bounds.origin);
    }
    void paint(Frame&, Bounds) override {}

private:
    std::optional<AnyElement> child_;
};

TEST(CustomElementsDeathTest, SecondPrepaintStops) {
    EXPECT_DEATH(
        {
            Scene scene;
            scene.draw(AnyElement(std::make_unique<TwicePrepainted>()));
        },
        "prepaint happens once");
}

// Records what the frame offers a custom element.
class Probe final : public CustomElement {
public:
    explicit Probe(std::function<void(Frame&, Bounds)> at_prepaint) : at_prepaint_(std::move(at_prepaint)) {}
    std::optional<ElementId> id() const override { return ElementId("probe"); }
    Style request_layout(Frame& frame) override {
        Style s;
        // As tall as one line of the text style in force where it stands, so the size set by the
        // box around it must already apply during layout.
        s.size = {Length::full(), px(frame.line_height())};
        return s;
    }
    void prepaint(Frame& frame, Bounds bounds) override { at_prepaint_(frame, bounds); }
    // Paints something so that the display list has an op whose element can be checked.
    void paint(Frame& frame, Bounds bounds) override { frame.paint_quad(Quad{bounds, kWhite, {}, {}, {}}); }

private:
    std::function<void(Frame&, Bounds)> at_prepaint_;
};

TEST(CustomElements, SeeTheTextStyleMaskAndAskForFrames) {
    Scene scene;
    Bounds seen{};
    Bounds mask{};
    float font = 0;
    // 0.8125 of a 16 px rem is 13 px, and the default line height of 1.25 makes 16.25, left
    // unrounded.
    scene.draw(box("outer", style([](Style& s) {
                       s.size = {px(200), px(100)};
                       s.direction = FlexDirection::Column;
                       s.overflow_x = s.overflow_y = Overflow::Hidden;
                       s.text.size = FontSize::rem(0.8125f);  // 13 px
                   }),
                   AnyElement(std::make_unique<Probe>([&](Frame& frame, Bounds bounds) {
                       seen = bounds;
                       mask = frame.content_mask();
                       font = frame.font_size();
                       EXPECT_EQ(frame.current_id().display(), "outer/probe");
                       frame.request_redraw();
                   }))));
    EXPECT_EQ(font, 13);
    EXPECT_EQ(seen, rect(0, 0, 200, 16.25f));  // the text field's "exactly the line height"
    EXPECT_EQ(mask, rect(0, 0, 200, 100));
    EXPECT_TRUE(scene.frame.redraw_requested());
    const auto& items = scene.frame.display_list().items();
    ASSERT_FALSE(items.empty());
    // Entry 0 is the clip that outer pushes for its hidden overflow; the probe's quad comes next.
    EXPECT_EQ(scene.frame.display_list().element_of(items[1])->display(), "outer/probe");
}

TEST(DisplayList, EveryOpKindCarriesItsElement) {
    Scene scene;
    Div root = box("root", style([](Style& s) {
                       s.background = rgb(0x101010);
                       s.opacity = 0.5f;
                       s.padding = Edges<float>::all(10);
                       s.direction = FlexDirection::Column;
                   }));
    root.child(box("clipper", style([](Style& s) {
                       s.size = {px(100), px(40)};
                       s.overflow_x = s.overflow_y = Overflow::Hidden;
                       // The order is top, right, bottom, left, so the sides are 1.5 wide. The
                       // different values show which edge each one is applied to.
                       s.border_widths = {1, 1.5f, 1, 1.5f};
                       s.border_color = rgb(0xff0000);
                       s.radii = {0, 0, 2, 2};
                   }),
                   box(std::nullopt, style([](Style& s) { s.opacity = 0.25f; }), text("label"))));
    root.child(Canvas{
        style([](Style& s) {
            s.size = {px(360), px(20)};
        }),
        [](Bounds b, Frame& frame) {
            // The canvas starts at 10 of padding plus 40 for the clipper, y 50, so the line lies
            // at 60.5.
            auto path = PathBuilder().move_to({14, b.top() + 10.5f}).line_to({346, b.top() + 10.5f}).build();
            ASSERT_TRUE(path.has_value());
            frame.paint_path(std::move(*path), Stroke{1, {10, 3, 2, 3}}, kWhite);
        }});
    root.child(Icon{"icons/knob-pointer.svg", rgb(0x00d3b8), 0.75f, style([](Style& s) {
                        s.size = {px(16), px(16)};
                    })});
    scene.draw(std::move(root));

    const DisplayList& list = scene.frame.display_list();
    std::vector<std::string> seen;
    for (const auto& item : list.items()) {
        const GlobalElementId* id = list.element_of(item);
        // Indexed by the position of the op's type in the variant, so these names must stay in the
        // order of its alternatives.
        const char* kind[] = {"quad", "text", "path", "icon", "clip", "/clip", "opacity", "/opacity"};
        seen.push_back(std::string(kind[item.op.index()]) + "@" + (id ? id->display() : "-"));
    }
    const std::vector<std::string> expected = {"opacity@root",
                                               "quad@root",
                                               "quad@root/clipper",
                                               "clip@root/clipper",
                                               "opacity@root/clipper",
                                               "text@root/clipper",
                                               "/opacity@root/clipper",
                                               "/clip@root/clipper",
                                               "path@root",
                                               "icon@root",
                                               "/opacity@root"};
    EXPECT_EQ(seen, expected);

    const auto& border = std::get<Quad>(list.items()[2].op);
    EXPECT_EQ(border.bounds, rect(10, 10, 100, 40));
    EXPECT_EQ(border.border, (Edges<float>{1, 1.5f, 1, 1.5f}));
    EXPECT_EQ(border.radii, (Corners<float>{0, 0, 2, 2}));
    // The clipper has a border but no background; it still gets a quad, with nothing to fill.
    EXPECT_EQ(border.fill, kTransparent);
    // The clip lies inside the border: 10 + 1.5 and 10 + 1 for the corner, 100 - 3 and 40 - 2 for
    // the size.
    EXPECT_EQ(std::get<PushClip>(list.items()[3].op).bounds, rect(11.5f, 11, 97, 38));
    EXPECT_EQ(std::get<PushOpacity>(list.items()[0].op).opacity, 0.5f);

    const auto& dash = std::get<PathOp>(list.items()[8].op);
    ASSERT_EQ(dash.path.subpaths.size(), 1u);
    EXPECT_EQ(dash.path.subpaths[0].points.back(), (Point{346, 60.5f}));
    EXPECT_EQ(std::get<Stroke>(dash.paint).dash, (std::vector<float>{10, 3, 2, 3}));

    const auto& icon = std::get<IconOp>(list.items()[9].op);
    EXPECT_EQ(icon.asset, "icons/knob-pointer.svg");
    // Below the padding, the clipper and the canvas: 10 + 40 + 20 = 70.
    EXPECT_EQ(icon.bounds, rect(10, 70, 16, 16));
    EXPECT_EQ(icon.rotation, 0.75f);
}

TEST(DisplayList, OverlaysComeLastInPriorityOrder) {
    Scene scene;
    // Each overlay paints a single background quad, so it gives one entry in the order read below.
    const auto overlay = [](const char* id, int priority) {
        return Deferred{box(id, style([](Style& s) {
                                s.size = {px(10), px(10)};
                                s.background = kWhite;
                            })),
                        {50, 50},
                        priority,
                        0};
    };
    scene.draw(
        box("root", Style{},
            box("a", style([](Style& s) { s.background = kBlack; }), overlay("late", 2), overlay("menu", 1)),
            box("b", style([](Style& s) {
                    s.background = kBlack;
                    s.size = {px(5), px(5)};
                }),
                overlay("tooltip", 1))));
    std::vector<std::string> order;
    for (const auto& item : scene.frame.display_list().items()) {
        order.push_back(scene.frame.display_list().element_of(item)->last().name);
    }
    // The overlay with priority 2 comes last although it is met first in the tree. Menu and
    // tooltip share priority 1 and keep their tree order, even though they have different parents.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "menu", "tooltip", "late"}));
    // Overlays are met last by the pointer too; their ids keep their parents.
    EXPECT_EQ(scene.frame.elements().back().id.display(), "root/a/late");
    EXPECT_EQ(scene.at("menu"), rect(50, 50, 10, 10));
}

TEST(Styles, HoverAndPressedRefinementsFollowTheIdPath) {
    const Rgba base = rgb(0x111111), hover = rgb(0x222222), pressed = rgb(0x333333);
    const auto row = [&](const char* parent) {
        return box(parent, Style{}, box("item", style([&](Style& s) {
                                            s.size = {px(10), px(10)};
                                            s.background = base;
                                            s.border_widths = Edges<float>::all(1);
                                            s.hover = StyleRefinement{hover, kWhite, {}, {}};
                                            // Sets a fill and an opacity but leaves the text
                                            // colour unset; only what a refinement sets replaces
                                            // the base style.
                                            s.pressed = StyleRefinement{pressed, {}, {}, 0.5f};
                                            s.cursor = Cursor::PointingHand;
                                        })));
    };
    InteractionState state;
    // The whole path is the key. The item under middle has the same own id but isn't in the set,
    // so it keeps the base fill.
    state.hovered.insert(GlobalElementId{{"left", "item"}});
    state.hovered.insert(GlobalElementId{{"right", "item"}});
    // The right item is both hovered and pressed; the expected fill shows that the pressed
    // refinement is applied over the hover.
    state.pressed.insert(GlobalElementId{{"right", "item"}});
    Scene scene;
    scene.frame.set_interaction(&state);
    scene.draw(box(std::nullopt, Style{}, row("left"), row("middle"), row("right")));
    std::vector<Rgba> fills;
    std::vector<float> layers;
    for (const auto& item : scene.frame.display_list().items()) {
        if (auto* q = std::get_if<Quad>(&item.op)) fills.push_back(q->fill);
        if (auto* o = std::get_if<PushOpacity>(&item.op)) layers.push_back(o->opacity);
    }
    EXPECT_EQ(fills, (std::vector<Rgba>{hover, base, pressed}));
    // Only the pressed item has an opacity below full, so only it opens a layer.
    EXPECT_EQ(layers, std::vector<float>{0.5f});
    // Every identified element is recorded with its pointer shape.
    ASSERT_EQ(scene.frame.elements().size(), 6u);
    // The six records are three parents, each followed by its item, so index 1 is the item under
    // left.
    EXPECT_EQ(scene.frame.elements()[1].cursor, Cursor::PointingHand);
}

TEST(Paths, BuilderRefusesCoordinatesThatAreNotFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(PathBuilder().move_to({0, 0}).line_to({nan, 3}).build().has_value());
    // The bad coordinate is in the second sub-path, so a check of the first alone would let it
    // through.
    EXPECT_FALSE(
        PathBuilder().move_to({0, 0}).close().move_to({1, 1}).line_to({2, -inf}).build().has_value());
    EXPECT_EQ(PathBuilder().move_to({0, 0}).line_to({nan, 0}).build().error().display(),
              "the path has a coordinate that is not finite");

    // Several sub-paths, closed or open; a line without a start begins one.
    auto path = PathBuilder()
                    .line_to({1, 1})
                    .line_to({2, 2})
                    .close()
                    .move_to({5, 5})
                    .line_to({6, 5})
                    .line_to({6, 6})
                    .close()
                    .move_to({9, 9})
                    .line_to({10, 9})
                    .build();
    ASSERT_TRUE(path.has_value());
    ASSERT_EQ(path->subpaths.size(), 3u);
    EXPECT_TRUE(path->subpaths[0].closed);
    // Closing sets a flag and adds no point: the second sub-path has the three it was given.
    EXPECT_EQ(path->subpaths[1].points.size(), 3u);
    EXPECT_FALSE(path->subpaths[2].closed);
}

TEST(Conventions, LineHeightRemAndDefaultTextStyle) {
    const TextStyle d = TextStyle::window_default();
    EXPECT_EQ(d.family, "Helvetica Neue");
    EXPECT_EQ(d.font_px(conventions::kRemSize), 16);
    EXPECT_EQ(d.color, kBlack);
    EXPECT_TRUE(d.wrap);
    EXPECT_EQ(d.truncate, Truncate::None);
    EXPECT_EQ(d.line_px(16), 20);
    TextStyle menu = d;
    menu.size = FontSize::px(13);
    EXPECT_EQ(menu.line_px(16), 16.25f);  // unrounded, and inside the 21 px menu row
    EXPECT_LE(menu.line_px(16), 21);
    // The product is 21.06, just over the height of the row, so a factor this large would no
    // longer fit.
    EXPECT_GT(1.62f * 13, 21.0f);  // the factor's upper limit
    menu.line_height = LineHeight::times(1.5f);
    EXPECT_EQ(menu.line_px(16), 19.5f);
    // Twice the rem size of 16.
    EXPECT_EQ(FontSize::rem(2).pixels(conventions::kRemSize), 32);

    // The frame applies them where the window root sets nothing.
    Scene scene;
    scene.draw(box("root", Style{}, text("x")));
    ASSERT_EQ(scene.texts().size(), 1u);
    EXPECT_EQ(scene.texts()[0]->line->font_size, 16);
    EXPECT_EQ(scene.texts()[0]->line_height, 20);
    EXPECT_EQ(scene.texts()[0]->color, kBlack);
}

TEST(Colors, HslaConvertsTheStandardWay) {
    struct Case {
        std::uint32_t hex;
        Hsla hsla;
    };
    // For f0eee9 the channels are 240, 238 and 233. The spread is 7 and the sum of the largest and
    // smallest 473, giving lightness 473 / 510, saturation 7 / (510 - 473) and hue (238 - 233) / 7
    // / 6 = 5 / 42. Greys have no spread, so hue and saturation are 0.
    const Case cases[] = {
        {0xff0000, {0, 1, 0.5f, 1}},         {0x00ff00, {1.0f / 3, 1, 0.5f, 1}},
        {0x808080, {0, 0, 128.0f / 255, 1}}, {0xf0eee9, {5.0f / 42, 7.0f / 37, 473.0f / 510, 1}},
        {0x171717, {0, 0, 23.0f / 255, 1}},
    };
    for (const Case& c : cases) {
        const Hsla h = to_hsla(rgb(c.hex));
        EXPECT_NEAR(h.h, c.hsla.h, 1e-6) << std::hex << c.hex;
        EXPECT_NEAR(h.s, c.hsla.s, 1e-6) << std::hex << c.hex;
        EXPECT_NEAR(h.l, c.hsla.l, 1e-6) << std::hex << c.hex;
        // Converted back, the colour must match the start within the tolerance, so neither
        // direction can hide an error that the other cancels in these cases.
        const Rgba back = to_rgba(h);
        const Rgba want = rgb(c.hex);
        EXPECT_NEAR(back.r, want.r, 1e-6);
        EXPECT_NEAR(back.g, want.g, 1e-6);
        EXPECT_NEAR(back.b, want.b, 1e-6);
        EXPECT_EQ(back.a, 1);
    }
    // The last byte is alpha: 0x66 is 102, and 102 / 255 is 0.4.
    EXPECT_EQ(to_hsla(rgba(0x00000066)).a, 0.4f);
    EXPECT_EQ(rgba(0x00d3b8ff), rgb(0x00d3b8));
}

}  // namespace
}  // namespace velmora::gui

namespace velmora::gui {
namespace {

TEST(DisplayList, NestedClipsIntersect) {
    Scene scene;
    scene.draw(box(std::nullopt, Style{},
                   box("outer", style([](Style& s) {
                           s.size = {px(100), px(100)};
                           s.overflow_x = s.overflow_y = Overflow::Hidden;
                       }),
                       box("inner", style([](Style& s) {
                               // Keeps the inner box at its full 300 width; otherwise it would
                               // shrink to fit the 100 px parent and the clips would have nothing
                               // to cut.
                               s.flex_none();
                               s.size = {px(300), px(50)};
                               s.margin = {20, 0, 0, 30};
                               s.overflow_x = Overflow::Hidden;
                               s.background = kWhite;
                           })))));
    std::vector<Bounds> clips;
    // Counts the clips open at each point. It has to return to 0, as a push without its pop would
    // clip whatever is painted afterwards.
    int depth = 0, deepest = 0;
    for (const auto& item : scene.frame.display_list().items()) {
        if (auto* c = std::get_if<PushClip>(&item.op)) {
            clips.push_back(c->bounds);
            deepest = std::max(deepest, ++depth);
        }
        if (std::holds_alternative<PopClip>(item.op)) --depth;
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(deepest, 2);
    // The inner clip is horizontal only: inside the outer one it keeps the outer's height.
    EXPECT_EQ(clips, (std::vector<Bounds>{rect(0, 0, 100, 100), rect(30, 0, 70, 100)}));
    // The bounds stay whole; clipping is recorded apart from them.
    EXPECT_EQ(scene.at("inner"), rect(30, 20, 300, 50));
    // Elements record the clip in force for hit testing.
    EXPECT_EQ(scene.frame.elements()[1].mask, rect(0, 0, 100, 100));
}

TEST(Styles, PointerFlagsAreRecorded) {
    Scene scene;
    scene.draw(box(std::nullopt, Style{}, box(std::nullopt, style([](Style& s) {
                                                  s.size = {px(4), px(10)};
                                                  s.block_mouse = true;
                                                  s.cursor = Cursor::ResizeLeftRight;
                                              })),
                   box(std::nullopt, style([](Style& s) {
                           s.size = {px(4), px(10)};
                           s.no_pointer = true;
                       })),
                   box(std::nullopt, style([](Style& s) {
                           s.size = {px(4), px(10)};
                       }))));
    const auto& records = scene.frame.elements();
    // The first box is kept for its cursor and mouse blocking, the second for being passed over by
    // the pointer. The third has the same size but neither an id nor a flag.
    ASSERT_EQ(records.size(), 2u);  // an anonymous plain box is not recorded
    EXPECT_TRUE(records[0].block_mouse);
    EXPECT_EQ(records[0].cursor, Cursor::ResizeLeftRight);
    // It was recorded without an id of its own, which this flag tells apart from an element that
    // has one.
    EXPECT_FALSE(records[0].own_id);
    EXPECT_TRUE(records[1].no_pointer);
    EXPECT_EQ(records[1].bounds, rect(4, 0, 4, 10));
}

}  // namespace
}  // namespace velmora::gui

namespace velmora::gui {
namespace {

TEST(ElementIds, NumbersOverTheFullRangeAndPathsKeepParentsApart) {
    // The largest value of an unsigned 64-bit number, which would come out negative if it passed
    // through a signed type.
    const ElementId top("lane", 18446744073709551615ull);
    EXPECT_EQ(top.display(), "lane:18446744073709551615");
    EXPECT_NE(top, ElementId("lane", 0));
    // An id without a number differs from one numbered 0, so a missing number isn't stored as
    // zero.
    EXPECT_NE(ElementId("lane"), ElementId("lane", 0));
    EXPECT_EQ(ElementId(fmt::format("curve-point-{}-{}", 2, 7)), ElementId("curve-point-2-7"));
    const GlobalElementId a{{"left", "item"}}, b{{"right", "item"}};
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<GlobalElementId>{}(a), std::hash<GlobalElementId>{}(b));
    EXPECT_EQ(a.display(), "left/item");

    Scene scene;
    // The same id is used under two parents, with different sizes so that each lookup shows which
    // one it found. The right box starts at 5, where the left one ends.
    scene.draw(box(std::nullopt, Style{}, box("left", Style{}, sized(top, 5, 5)),
                   box("right", Style{}, sized(top, 7, 7))));
    EXPECT_EQ(scene.frame.bounds_of(GlobalElementId{{"left", top}}), rect(0, 0, 5, 5));
    EXPECT_EQ(scene.frame.bounds_of(GlobalElementId{{"right", top}}), rect(5, 0, 7, 7));
    EXPECT_EQ(scene.at(top), rect(0, 0, 5, 5));  // the first in paint order
}

}  // namespace
}  // namespace velmora::gui
