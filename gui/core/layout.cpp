/*
 * Lays out a tree of flex boxes stored in flat arrays. Nodes are added first, then compute walks
 * down from a root. The same routine runs in two modes: measuring returns a size and caches it,
 * while performing also writes the node's layout and descends with final sizes. Inside a
 * container, control goes from item sizes to lines, flexible lengths, cross sizes and positions,
 * and each step relies on the one before. Locations are relative to the outer corner of the
 * parent's border.
 */
#include "gui/core/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/error.hpp"

namespace velmora::gui {

namespace {

// Stands for "no maximum", so limits can be clamped and reduced by padding without a separate
// case.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The minimum is applied last and wins a conflict: clamp_size(50, 80, 60) is 80. std::clamp would
// be undefined there.
float clamp_size(float v, float min, float max) { return std::max(std::min(v, max), min); }

std::optional<float> minus(std::optional<float> v, float d) {
    // An unknown size stays unknown; a known one stops at zero when padding is larger than the
    // box.
    if (!v) return std::nullopt;
    return std::max(0.0f, *v - d);
}

AvailableSpace shrink(AvailableSpace a, float d) {
    // Min-content and max-content requests have no amount to reduce and pass through unchanged.
    if (a.kind != AvailableSpace::Kind::Definite) return a;
    return AvailableSpace::definite(std::max(0.0f, a.value - d));
}

// Per-axis views of a style for a flex direction.
struct Axes {
    bool row;
    float main(Size s) const { return row ? s.width : s.height; }
    float cross(Size s) const { return row ? s.height : s.width; }
    template <class T>
    const T& main(const T& w, const T& h) const {
        return row ? w : h;
    }
    template <class T>
    const T& cross(const T& w, const T& h) const {
        return row ? h : w;
    }
    // Turns main and cross back into width and height, the inverse of the accessors above: in a
    // column, size(30, 100) is 100 wide and 30 high.
    Size size(float main, float cross) const { return row ? Size{main, cross} : Size{cross, main}; }
    KnownSize known(std::optional<float> main, std::optional<float> cross) const {
        return row ? KnownSize{main, cross} : KnownSize{cross, main};
    }
    AvailableSize avail(AvailableSpace main, AvailableSpace cross) const {
        return row ? AvailableSize{main, cross} : AvailableSize{cross, main};
    }
};

}  // namespace

// A run of items, begin included and end excluded. Its cross size leaves out the gap to the next
// line, and offset is measured from the node's outer edge.
struct LayoutEngine::Line {
    std::size_t begin = 0, end = 0;
    float cross = 0;
    float max_ascent = 0;
    float offset = 0;
};

// Working state of one in-flow child. basis is the size before limits, hypothetical is basis
// within limits, and target is the size after growing or shrinking. These and cross exclude
// margins, which the outer_ methods add.
struct LayoutEngine::Item {
    NodeId id = 0;
    const Style* s = nullptr;
    float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
    std::optional<float> size_main, size_cross;
    float min_main = 0, max_main = kInf, min_cross = 0, max_cross = kInf;
    // Records whether the style says auto, apart from whether size_cross has a value; stretching
    // asks this flag.
    bool cross_auto = true;
    Align align = Align::Stretch;
    float basis = 0, hypothetical = 0, target = 0;
    // Once set, target is final and the later rounds share out the remaining room among the
    // others.
    bool frozen = false;
    float cross = 0;
    std::optional<float> baseline;
    float main_pos = 0, cross_pos = 0;

    float margins_main() const { return margin_main_start + margin_main_end; }
    float margins_cross() const { return margin_cross_start + margin_cross_end; }
    float outer_hypothetical() const { return hypothetical + margins_main(); }
    float outer_target() const { return target + margins_main(); }
    float outer_cross() const { return cross + margins_cross(); }
};

// Kept between calls so that clearing the vectors retains their capacity and repeated measuring
// need not allocate again.
struct LayoutEngine::Scratch {
    std::vector<Item> items;
    std::vector<Line> lines;
};

// Raises the depth while a container is worked on, so nested calls take the next Scratch, and
// lowers it again on every way out.
struct LayoutEngine::DepthGuard {
    std::size_t& depth;
    explicit DepthGuard(std::size_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Constructor and destructor are defined here because destroying the unique_ptrs in scratch_ needs
// Scratch to be a complete type.
LayoutEngine::LayoutEngine() = default;
LayoutEngine::~LayoutEngine() = default;

// Growing scratch_ moves the pointers, not the Scratch objects, so the references outer calls hold
// to their lists stay valid.
LayoutEngine::Scratch& LayoutEngine::scratch_for(std::size_t depth) {
    while (scratch_.size() <= depth) scratch_.push_back(std::make_unique<Scratch>());
    return *scratch_[depth];
}

void LayoutEngine::clear() {
    // Ids handed out earlier mean nothing after this. The caches go with the nodes, while the
    // scratch lists are kept for the next tree.
    nodes_.clear();
    children_.clear();
}

// Keeps the style and content pointers, so both must outlive the node's use. Child ids are copied
// into one contiguous run of children_, which first_child and child_count describe.
NodeId LayoutEngine::add(const Style* style, std::span<const NodeId> children, const Measurable* content) {
    Node& node = nodes_.emplace_back();  // made in place: a node with its cache is large
    node.style = style;
    node.content = content;
    node.first_child = static_cast<std::uint32_t>(children_.size());
    node.child_count = static_cast<std::uint32_t>(children.size());
    children_.insert(children_.end(), children.begin(), children.end());
    return static_cast<NodeId>(nodes_.size() - 1);
}

void LayoutEngine::compute(NodeId root, AvailableSize available, bool fill) {
    invariant(root < nodes_.size(), "layout root exists");
    const KnownSize parent{available.width.as_definite(), available.height.as_definite()};
    KnownSize known;
    // With fill, an auto root takes the offered size: offered 800 by 600 it becomes 800 wide.
    // Without it, the root is sized from its style and content.
    if (fill) {
        const Style& s = *nodes_[root].style;
        known.width = s.size.width.is_auto() ? parent.width : s.size.width.resolve(parent.width);
        known.height = s.size.height.is_auto() ? parent.height : s.size.height.resolve(parent.height);
    }
    compute_node(root, known, available, parent, true);
    // A node's location is written by its parent's pass, which the root does not have.
    nodes_[root].layout.location = {};
}

Measured LayoutEngine::compute_node(NodeId id, KnownSize known, AvailableSize available, KnownSize parent,
                                    bool perform) {
    Node& node = nodes_[id];
    // Performing calls skip the cache because a cached size would leave the layouts below
    // unwritten. An entry matches on exact equality of its three inputs; style and content are not
    // part of the key, so they must stay unchanged until clear().
    if (!perform) {
        for (const CacheEntry& e : node.cache) {
            if (e.used && e.known == known && e.available == available && e.parent == parent) return e.result;
        }
    }
    Measured result = compute_flex(node, known, available, parent, perform);
    if (!perform) {
        CacheEntry& e = node.cache[node.cache_next];
        // The entries form a ring: when it is full, the oldest one is overwritten.
        node.cache_next = static_cast<std::uint8_t>((node.cache_next + 1) % node.cache.size());
        e = {known, available, parent, result, true};
    }
    return result;
}

// Sizes passed in `known` are final and are not clamped again; a missing one is found from the
// style or the content. Sizes include padding and border, and the inner_ values are what remains
// for the content.
Measured LayoutEngine::compute_flex(Node& node, KnownSize known, AvailableSize available, KnownSize parent,
                                    bool perform) {
    const Style& s = *node.style;
    const Edges<float>& pad = s.padding;
    const Edges<float>& bw = s.border_widths;
    const float pb_w = pad.left + pad.right + bw.left + bw.right;
    const float pb_h = pad.top + pad.bottom + bw.top + bw.bottom;

    // Padding and border are a floor: with 8 of padding and 1 of border on both sides, a box
    // without a minimum is still at least 18 wide.
    const float min_w = std::max(s.min_size.width.resolve(parent.width).value_or(0.0f), pb_w);
    const float min_h = std::max(s.min_size.height.resolve(parent.height).value_or(0.0f), pb_h);
    const float max_w = s.max_size.width.resolve(parent.width).value_or(kInf);
    const float max_h = s.max_size.height.resolve(parent.height).value_or(kInf);
    // A size the parent has already decided, such as a stretched or flexed one, takes precedence
    // over the style's own.
    if (!known.width) {
        if (auto w = s.size.width.resolve(parent.width)) known.width = clamp_size(*w, min_w, max_w);
    }
    if (!known.height) {
        if (auto h = s.size.height.resolve(parent.height)) known.height = clamp_size(*h, min_h, max_h);
    }
    // Offered space never exceeds the maximum size.
    if (available.width.kind == AvailableSpace::Kind::Definite) {
        available.width.value = std::min(available.width.value, max_w);
    }
    if (available.height.kind == AvailableSpace::Kind::Definite) {
        available.height.value = std::min(available.height.value, max_h);
    }
    const KnownSize inner_known{minus(known.width, pb_w), minus(known.height, pb_h)};
    const AvailableSize inner_avail{
        inner_known.width ? AvailableSpace::definite(*inner_known.width) : shrink(available.width, pb_w),
        inner_known.height ? AvailableSpace::definite(*inner_known.height) : shrink(available.height, pb_h)};

    // ---------------------------------------------------------------- leaves
    if (node.child_count == 0) {
        Measured m;
        // Content sees the space inside padding and border, and both are added back to its answer
        // below.
        if (node.content) m = node.content->measure(inner_known, inner_avail);
        Measured out;
        out.size.width = known.width.value_or(clamp_size(m.size.width + pb_w, min_w, max_w));
        out.size.height = known.height.value_or(clamp_size(m.size.height + pb_h, min_h, max_h));
        // Content counts its baseline from its own top, while callers expect it from the node's
        // outer top.
        if (m.baseline) out.baseline = *m.baseline + pad.top + bw.top;
        if (perform) {
            node.layout.size = out.size;
            node.layout.baseline = out.baseline;
            // Takes the natural size, not the clamped one, so content larger than the box can be
            // told from content that fits.
            node.layout.content_size = {m.size.width + pb_w, m.size.height + pb_h};
        }
        return out;
    }

    // ------------------------------------------------------------ flex items
    const Axes ax{s.direction == FlexDirection::Row};
    const std::optional<float> inner_main = ax.main(inner_known.width, inner_known.height);
    const std::optional<float> inner_cross = ax.cross(inner_known.width, inner_known.height);
    const AvailableSpace avail_main = ax.main(inner_avail.width, inner_avail.height);
    const AvailableSpace avail_cross = ax.cross(inner_avail.width, inner_avail.height);
    const float gap_main = ax.row ? s.gap_x : s.gap_y;
    const float gap_cross = ax.row ? s.gap_y : s.gap_x;
    const bool wraps = s.wrap == FlexWrap::Wrap;

    // Scratch lists of this depth: calls at one depth never overlap.
    Scratch& scratch = scratch_for(depth_);
    // Taken after scratch_for: this call keeps the lists of its own depth, and the calls for its
    // children use the next.
    const DepthGuard guard(depth_);
    std::vector<Item>& items = scratch.items;
    std::vector<Line>& lines = scratch.lines;
    items.clear();
    lines.clear();
    bool has_absolute = false;
    for (std::uint32_t k = 0; k < node.child_count; ++k) {
        const NodeId child = children_[node.first_child + k];
        const Style& cs = *nodes_[child].style;
        // Takes no part in lines or sizes; layout_absolute places it once this node's own size is
        // final.
        if (cs.position == Position::Absolute) {
            has_absolute = true;
            continue;
        }
        Item it;
        it.id = child;
        it.s = &cs;
        it.margin_main_start = ax.row ? cs.margin.left : cs.margin.top;
        it.margin_main_end = ax.row ? cs.margin.right : cs.margin.bottom;
        it.margin_cross_start = ax.row ? cs.margin.top : cs.margin.left;
        it.margin_cross_end = ax.row ? cs.margin.bottom : cs.margin.right;
        it.align = cs.align_self.value_or(s.align_items);
        // A baseline is a distance from the top, so it can line items up only where the cross axis
        // is vertical.
        if (it.align == Align::Baseline && !ax.row) it.align = Align::Start;

        const Length& main_len = ax.main(cs.size.width, cs.size.height);
        const Length& cross_len = ax.cross(cs.size.width, cs.size.height);
        const Length& min_main_len = ax.main(cs.min_size.width, cs.min_size.height);
        const Length& min_cross_len = ax.cross(cs.min_size.width, cs.min_size.height);
        const Length& max_main_len = ax.main(cs.max_size.width, cs.max_size.height);
        const Length& max_cross_len = ax.cross(cs.max_size.width, cs.max_size.height);
        const Edges<float>& cp = cs.padding;
        const Edges<float>& cb = cs.border_widths;
        const float child_pb_main =
            ax.row ? cp.left + cp.right + cb.left + cb.right : cp.top + cp.bottom + cb.top + cb.bottom;
        const float child_pb_cross =
            ax.row ? cp.top + cp.bottom + cb.top + cb.bottom : cp.left + cp.right + cb.left + cb.right;

        it.max_main = max_main_len.resolve(inner_main).value_or(kInf);
        it.max_cross = max_cross_len.resolve(inner_cross).value_or(kInf);
        it.min_cross = std::max(min_cross_len.resolve(inner_cross).value_or(0.0f), child_pb_cross);
        const std::optional<float> fixed_min_main = min_main_len.resolve(inner_main);
        it.size_main = main_len.resolve(inner_main);
        it.size_cross = cross_len.resolve(inner_cross);
        if (it.size_cross) it.size_cross = clamp_size(*it.size_cross, it.min_cross, it.max_cross);
        it.cross_auto = cross_len.is_auto();

        // The cross size the item is measured at: its own, or the line's when it
        // stretches in a single line of known cross size.
        std::optional<float> measure_cross = it.size_cross;
        // Measuring at the stretched size matters when main depends on cross. With wrapping, the
        // line's cross size is not known yet, so the item is measured without one.
        if (!measure_cross && it.align == Align::Stretch && !wraps && inner_cross) {
            measure_cross = clamp_size(*inner_cross - it.margins_cross(), it.min_cross, it.max_cross);
        }
        const AvailableSpace item_avail_cross = shrink(avail_cross, it.margins_cross());
        // Measures the item with its main size left open, so that the requested kind of space
        // decides it.
        const auto content_main = [&](AvailableSpace main_space) {
            const Measured m = compute_node(child, ax.known(std::nullopt, measure_cross),
                                            ax.avail(main_space, item_avail_cross), inner_known, false);
            return ax.main(m.size);
        };

        // Flex basis.
        if (cs.basis.kind == Length::Kind::Px) {
            it.basis = cs.basis.value;
        } else if (cs.basis.kind == Length::Kind::Fraction && inner_main) {
            // With an inner size of 300, a basis of 0.5 gives 150. While that size is unknown, a
            // fraction falls through to the item's own size and then to its content.
            it.basis = *inner_main * cs.basis.value;
        } else if (it.size_main) {
            it.basis = *it.size_main;
        } else {
            it.basis = content_main(AvailableSpace::max_content());
        }

        // Minimum main size: the given one, or the automatic one while overflow is visible
        // along the axis: the item's min-content size, its own size counted (so a box of
        // fixed size does not shrink below it), no larger than its maximum.
        const Overflow main_overflow = ax.row ? cs.overflow_x : cs.overflow_y;
        if (fixed_min_main) {
            it.min_main = *fixed_min_main;
        } else if (main_overflow == Overflow::Visible) {
            float content_min = content_main(AvailableSpace::min_content());
            if (it.size_main) content_min = std::min(content_min, *it.size_main);
            it.min_main = std::min(content_min, it.max_main);
        }
        // Without a given minimum, an item whose overflow is not visible still has 0 here, so it
        // can shrink down to its padding and border.
        it.min_main = std::max(it.min_main, child_pb_main);
        if (it.size_main) it.size_main = clamp_size(*it.size_main, it.min_main, it.max_main);
        // The basis itself stays unclamped: with basis 200 and maximum 150 this is 150, and that
        // difference later shows the item cannot grow.
        it.hypothetical = clamp_size(it.basis, it.min_main, it.max_main);
        items.push_back(it);
    }

    // ------------------------------------------------------------------ lines

    {
        const std::optional<float> limit = avail_main.as_definite();
        Line line;
        float used = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const float outer = items[i].outer_hypothetical();
            // The first item of a line is accepted even when too long, so no line is empty through
            // wrapping. With limit 100, gap 10 and three items of 40, two use 90 and the third
            // would reach 140, so it starts a new line.
            if (wraps && limit && i > line.begin && used + gap_main + outer > *limit) {
                line.end = i;
                lines.push_back(line);
                line = Line{};
                line.begin = i;
                used = 0;
            }
            used += (i > line.begin ? gap_main : 0.0f) + outer;
        }
        line.end = items.size();
        // Runs even without items, so a container with only absolute children has one empty line
        // for the steps below.
        lines.push_back(line);
    }

    // The main size the items are resolved against.
    const float inner_min_main = std::max(0.0f, (ax.row ? min_w - pb_w : min_h - pb_h));
    const float inner_max_main = ax.row ? max_w - pb_w : max_h - pb_h;
    float main_space;
    if (inner_main) {
        main_space = *inner_main;
    } else {
        float content = 0;
        for (const Line& line : lines) {
            float sum = 0;
            for (std::size_t i = line.begin; i < line.end; ++i) {
                // A min-content request adds up the smallest sizes the items accept, any other
                // request their hypothetical sizes; the longest line decides.
                sum +=
                    (i > line.begin ? gap_main : 0.0f) + (avail_main.kind == AvailableSpace::Kind::MinContent
                                                              ? items[i].min_main + items[i].margins_main()
                                                              : items[i].outer_hypothetical());
            }
            content = std::max(content, sum);
        }
        // The offered space caps the content first; the container's own minimum is applied
        // afterwards and may exceed that cap.
        if (auto limit = avail_main.as_definite()) content = std::min(content, *limit);
        main_space = clamp_size(content, inner_min_main, inner_max_main);
    }

    // ----------------------------------------------- resolve flexible lengths
    for (const Line& line : lines) {
        float used = 0;
        for (std::size_t i = line.begin; i < line.end; ++i) used += items[i].outer_hypothetical();
        // There is one gap fewer than items. The inner test keeps the unsigned count from wrapping
        // below zero on an empty line.
        used += gap_main * static_cast<float>(line.end - line.begin - (line.end > line.begin ? 1 : 0));
        // Decided once per line from the hypothetical sizes, so the rounds below do not switch
        // between growing and shrinking.
        const bool growing = used < main_space;
        for (std::size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            it.target = it.hypothetical;
            const float factor = growing ? it.s->grow : it.s->shrink;
            // Freezes items that cannot move in the chosen direction: no factor, already cut by
            // the maximum when growing, or already raised by the minimum when shrinking.
            it.frozen = factor == 0 || (growing && it.basis > it.hypothetical) ||
                        (!growing && it.basis < it.hypothetical);
        }
        const float gaps =
            gap_main * static_cast<float>(line.end - line.begin - (line.end > line.begin ? 1 : 0));
        const auto free_space = [&] {
            float sum = gaps;
            for (std::size_t i = line.begin; i < line.end; ++i) {
                const Item& it = items[i];
                // Frozen items count at their final size and the others at their basis, so the
                // result is what the unfrozen ones still have to share.
                sum += it.frozen ? it.outer_target() : it.basis + it.margins_main();
            }
            return main_space - sum;
        };
        const float initial_free = free_space();
        // A round that had to clamp freezes at least one item and a round without clamping freezes
        // the rest, so the item count bounds the rounds.
        for (std::size_t round = 0; round <= line.end - line.begin; ++round) {
            bool any = false;
            float factors = 0;
            for (std::size_t i = line.begin; i < line.end; ++i) {
                if (items[i].frozen) continue;
                any = true;
                factors += growing ? items[i].s->grow : items[i].s->shrink;
            }
            if (!any) break;
            float remaining = free_space();
            // Factors that add up to less than 1 claim just that part: a single item with grow 0.5
            // and 100 free takes 50.
            if (factors < 1) {
                const float scaled = initial_free * factors;
                if (std::abs(scaled) < std::abs(remaining)) remaining = scaled;
            }
            // Shrinking is weighted by basis so that small items lose less: bases 100 and 300 with
            // equal factors and 100 too much become 75 and 225.
            float scaled_sum = 0;
            for (std::size_t i = line.begin; i < line.end; ++i) {
                if (!items[i].frozen) scaled_sum += items[i].s->shrink * items[i].basis;
            }
            float violation = 0;
            for (std::size_t i = line.begin; i < line.end; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                float target = it.basis;
                if (remaining != 0) {
                    if (growing) {
                        // Growing is shared by factor alone: with 100 free, factors 1 and 3
                        // receive 25 and 75.
                        if (factors > 0) target = it.basis + remaining * it.s->grow / factors;
                    } else if (scaled_sum > 0) {
                        target = it.basis + remaining * (it.s->shrink * it.basis) / scaled_sum;
                    }
                }
                const float clamped = clamp_size(target, it.min_main, it.max_main);
                // The sum tells whether clamping on balance used more room than planned (positive)
                // or left some over (negative).
                violation += clamped - target;
                it.target = clamped;
            }
            for (std::size_t i = line.begin; i < line.end; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                if (violation == 0) {
                    it.frozen = true;
                } else if (violation > 0 && it.target <= it.min_main) {
                    it.frozen = true;
                } else if (violation < 0 && it.target >= it.max_main) {
                    it.frozen = true;
                }
            }
        }
    }

    // --------------------------------------------------------------- cross sizes
    for (Item& it : items) {
        const bool needs_baseline = it.align == Align::Baseline;
        // A fixed cross size needs no measuring, except under baseline alignment, where the
        // baseline has to come from the measured item.
        if (it.size_cross && !needs_baseline) {
            it.cross = *it.size_cross;
            continue;
        }
        // Measured at the final main size, because the cross size may follow from it, as the
        // height of wrapped text follows from its width.
        const Measured m = compute_node(
            it.id, ax.known(it.target, it.size_cross),
            ax.avail(AvailableSpace::definite(it.target), shrink(avail_cross, it.margins_cross())),
            inner_known, false);
        it.cross = it.size_cross.value_or(clamp_size(ax.cross(m.size), it.min_cross, it.max_cross));
        it.baseline = m.baseline;
    }
    float total_cross = 0;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        Line& line = lines[l];
        float max_descent = 0;
        for (std::size_t i = line.begin; i < line.end; ++i) {
            const Item& it = items[i];
            if (it.align == Align::Baseline) {
                // An item without a baseline stands on its bottom edge.
                const float ascent = it.baseline.value_or(it.cross) + it.margin_cross_start;
                line.max_ascent = std::max(line.max_ascent, ascent);
                max_descent = std::max(max_descent, it.outer_cross() - ascent);
            } else {
                line.cross = std::max(line.cross, it.outer_cross());
            }
        }
        // Ascent and descent may come from different items: ascents 12 and 20 with descents 10 and
        // 4 need 30, more than either item's own 22 or 24.
        line.cross = std::max(line.cross, line.max_ascent + max_descent);
        // A lone line fills a known cross size, so alignment works against the whole container and
        // not just the tallest item.
        if (lines.size() == 1 && inner_cross) line.cross = *inner_cross;
        total_cross += line.cross + (l > 0 ? gap_cross : 0.0f);
    }
    float cross_space;
    if (inner_cross) {
        cross_space = *inner_cross;
        // Several lines share leftover room equally (align-content: stretch).
        if (lines.size() > 1 && cross_space > total_cross) {
            // With 100 of space, two lines of 30 and a gap of 10 use 70, so each line gains 15.
            const float extra = (cross_space - total_cross) / static_cast<float>(lines.size());
            for (Line& line : lines) line.cross += extra;
        }
    } else {
        const float inner_min_cross = std::max(0.0f, ax.row ? min_h - pb_h : min_w - pb_w);
        const float inner_max_cross = ax.row ? max_h - pb_h : max_w - pb_w;
        cross_space = clamp_size(total_cross, inner_min_cross, inner_max_cross);
        // The limits may have changed the total, and the only line must follow, or items would be
        // aligned within a size the container does not have.
        if (lines.size() == 1) lines[0].cross = cross_space;
    }
    for (const Line& line : lines) {
        for (std::size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            // Has to wait for the final line sizes. An item with a cross size of its own keeps it,
            // even when its alignment is Stretch.
            if (it.align == Align::Stretch && it.cross_auto) {
                it.cross = clamp_size(line.cross - it.margins_cross(), it.min_cross, it.max_cross);
            }
        }
    }

    // ------------------------------------------------------------- positions
    const float start_main = ax.row ? pad.left + bw.left : pad.top + bw.top;
    const float start_cross = ax.row ? pad.top + bw.top : pad.left + bw.left;
    float line_offset = start_cross;
    for (Line& line : lines) {
        line.offset = line_offset;
        line_offset += line.cross + gap_cross;
        const std::size_t n = line.end - line.begin;
        float used = gap_main * static_cast<float>(n > 0 ? n - 1 : 0);
        for (std::size_t i = line.begin; i < line.end; ++i) used += items[i].outer_target();
        // Negative when the items overflow. End and Center then begin ahead of the content edge,
        // by 10 for Center at -20, while SpaceBetween falls back to plain gaps.
        const float free = main_space - used;
        float cursor = start_main;
        float between = gap_main;
        switch (s.justify) {
            case Justify::Start: break;
            case Justify::End: cursor += free; break;
            case Justify::Center: cursor += free / 2; break;
            case Justify::SpaceBetween:
                // Three items with 60 free get 30 more in both gaps. A single item has no gap to
                // widen and stays at the start.
                if (free > 0 && n > 1) between += free / static_cast<float>(n - 1);
                break;
        }
        for (std::size_t i = line.begin; i < line.end; ++i) {
            Item& it = items[i];
            it.main_pos = cursor + it.margin_main_start;
            cursor += it.outer_target() + between;
            switch (it.align) {
                case Align::Start:
                case Align::Stretch: it.cross_pos = line.offset + it.margin_cross_start; break;
                case Align::End:
                    it.cross_pos = line.offset + line.cross - it.cross - it.margin_cross_end;
                    break;
                case Align::Center:
                    it.cross_pos = line.offset + (line.cross - it.outer_cross()) / 2 + it.margin_cross_start;
                    break;
                case Align::Baseline:
                    // Puts the baselines at one height: with a max_ascent of 20, an item whose
                    // baseline is at 12 moves down by 8. Its start margin is already counted in
                    // max_ascent.
                    it.cross_pos = line.offset + line.max_ascent - it.baseline.value_or(it.cross);
                    break;
            }
        }
    }

    Measured out;
    out.size.width =
        known.width.value_or(clamp_size((ax.row ? main_space : cross_space) + pb_w, min_w, max_w));
    out.size.height =
        known.height.value_or(clamp_size((ax.row ? cross_space : main_space) + pb_h, min_h, max_h));
    if (!items.empty()) {
        // The container's baseline is that of its first in-flow item, or that item's bottom edge
        // when no baseline was measured.
        const Item& first = items.front();
        const float top = ax.row ? first.cross_pos : first.main_pos;
        const float height = ax.row ? first.cross : first.target;
        out.baseline = top + first.baseline.value_or(height);
    }
    // Measuring ends here, after the positions, because the baseline above depends on them.
    if (!perform) return out;

    // ----------------------------------------------------- perform the layout
    node.layout.size = out.size;
    node.layout.baseline = out.baseline;
    Size extent{0, 0};
    for (Item& it : items) {
        const Size size = ax.size(it.target, it.cross);
        // The item's final size is passed as known on both axes, so the child keeps it. `items`
        // stays usable during the call because the child works in the lists of the next depth.
        compute_node(
            it.id, KnownSize{size.width, size.height},
            AvailableSize{AvailableSpace::definite(size.width), AvailableSpace::definite(size.height)},
            inner_known, true);
        Point at = ax.row ? Point{it.main_pos, it.cross_pos} : Point{it.cross_pos, it.main_pos};
        // Relative offsets.
        const Edges<Length>& in = it.s->inset;
        // Left wins over right, and top over bottom. The shift moves this item alone, since its
        // siblings' positions are already set.
        if (auto l = in.left.resolve(inner_known.width)) {
            at.x += *l;
        } else if (auto r = in.right.resolve(inner_known.width)) {
            at.x -= *r;
        }
        if (auto t = in.top.resolve(inner_known.height)) {
            at.y += *t;
        } else if (auto b = in.bottom.resolve(inner_known.height)) {
            at.y -= *b;
        }
        nodes_[it.id].layout.location = at;
        const Edges<float>& m = it.s->margin;
        // Uses the shifted position, so an item moved outward enlarges the content size.
        extent.width = std::max(extent.width, at.x + size.width + m.right);
        extent.height = std::max(extent.height, at.y + size.height + m.bottom);
    }
    // At least the node's own size; absolute children are not counted, as they are placed
    // afterwards.
    node.layout.content_size = {std::max(out.size.width, extent.width + pad.right + bw.right),
                                std::max(out.size.height, extent.height + pad.bottom + bw.bottom)};
    if (has_absolute) layout_absolute(node, out.size);
    return out;
}

// Runs in performing calls, since absolute children do not affect the size of their container.
// Percentages, insets and limits are resolved against the padding box.
void LayoutEngine::layout_absolute(Node& node, Size size) {
    const Style& s = *node.style;
    const Edges<float>& bw = s.border_widths;
    const Edges<float>& pad = s.padding;
    // The containing block is the padding box.
    const float cb_w = std::max(0.0f, size.width - bw.left - bw.right);
    const float cb_h = std::max(0.0f, size.height - bw.top - bw.bottom);
    const KnownSize cb{cb_w, cb_h};
    for (std::uint32_t k = 0; k < node.child_count; ++k) {
        const NodeId child = children_[node.first_child + k];
        const Style& cs = *nodes_[child].style;
        if (cs.position != Position::Absolute) continue;
        const Edges<float>& m = cs.margin;
        const std::optional<float> l = cs.inset.left.resolve(cb_w);
        const std::optional<float> r = cs.inset.right.resolve(cb_w);
        const std::optional<float> t = cs.inset.top.resolve(cb_h);
        const std::optional<float> b = cs.inset.bottom.resolve(cb_h);
        const float min_w = cs.min_size.width.resolve(cb_w).value_or(0.0f);
        const float max_w = cs.max_size.width.resolve(cb_w).value_or(kInf);
        const float min_h = cs.min_size.height.resolve(cb_h).value_or(0.0f);
        const float max_h = cs.max_size.height.resolve(cb_h).value_or(kInf);
        std::optional<float> w = cs.size.width.resolve(cb_w);
        std::optional<float> h = cs.size.height.resolve(cb_h);
        // Two opposite insets fix an open size: in a box of 300, left 10 and right 20 without
        // margins give 270. The style's own width takes precedence over this.
        if (!w && l && r) w = std::max(0.0f, cb_w - *l - *r - m.left - m.right);
        if (!h && t && b) h = std::max(0.0f, cb_h - *t - *b - m.top - m.bottom);
        if (w) w = clamp_size(*w, min_w, max_w);
        if (h) h = clamp_size(*h, min_h, max_h);
        if (!w || !h) {
            const AvailableSize avail{
                AvailableSpace::definite(std::max(0.0f, cb_w - l.value_or(0.0f) - r.value_or(0.0f))),
                AvailableSpace::definite(std::max(0.0f, cb_h - t.value_or(0.0f) - b.value_or(0.0f)))};
            // Asks for the open axis while a fixed one is passed along. The measured value needs
            // no clamp here, because the call applies the child's limits against the same block.
            const Measured measured = compute_node(child, KnownSize{w, h}, avail, cb, false);
            if (!w) w = measured.size.width;
            if (!h) h = measured.size.height;
        }
        compute_node(child, KnownSize{w, h},
                     AvailableSize{AvailableSpace::definite(*w), AvailableSpace::definite(*h)}, cb, true);
        Point at;
        if (l) {
            at.x = bw.left + *l + m.left;
        } else if (r) {
            // Counted back from the outer right edge: in a node 200 wide with border 1, right 10
            // and width 50 give x 139. It applies just when left is not set.
            at.x = size.width - bw.right - *r - *w - m.right;
        } else {
            // Without insets the child sits at the start of the content box, whatever the
            // positions of its siblings.
            at.x = bw.left + pad.left + m.left;
        }
        if (t) {
            at.y = bw.top + *t + m.top;
        } else if (b) {
            at.y = size.height - bw.bottom - *b - *h - m.bottom;
        } else {
            at.y = bw.top + pad.top + m.top;
        }
        nodes_[child].layout.location = at;
    }
}

void LayoutEngine::copy_layouts(NodeId first, std::vector<NodeLayout>& out) const {
    // The caller sets the size of `out` to choose how many consecutive ids are copied from first
    // on; they must exist, as there is no bounds check.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = nodes_[first + i].layout;
}

// Counterpart of copy_layouts: writes saved results back without computing. It fits only if the
// ids from first on stand for the same nodes in the same order as when they were saved.
void LayoutEngine::restore_layouts(NodeId first, const std::vector<NodeLayout>& layouts) {
    for (std::size_t i = 0; i < layouts.size(); ++i) nodes_[first + i].layout = layouts[i];
}

}  // namespace velmora::gui
