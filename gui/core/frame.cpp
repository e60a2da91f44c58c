#include "gui/core/frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "gui/core/conventions.hpp"

namespace velmora::gui {

namespace detail {

struct TextContent;

// What a text leaf measured and shaped, kept with its element from frame to frame while its
// text, text style, rem size and text system stay the same, so that an element drawn again
// is not measured and shaped again.
struct TextMemo {
    std::string text;
    TextStyle style;
    float rem = 0;
    const TextSystem* system = nullptr;
    std::vector<std::pair<std::optional<float>, Measured>> measured;  // by the width measured at
    std::optional<std::optional<float>> lines_width;                  // what `lines` were shaped at
    std::vector<std::shared_ptr<const ShapedLine>> lines;

    // Forgets what was kept for other inputs than the content's.
    void follow(const TextContent& content);
};

// A text leaf's content: measured in the text style in force where it stands.
struct TextContent final : Measurable {
    const std::string* text = nullptr;
    const TextSystem* system = nullptr;
    const TextStyle* style = nullptr;
    float rem = 0;
    TextMemo* memo = nullptr;

    float font_px() const { return style->font_px(rem); }
    float line_px() const { return style->line_px(rem); }
    Font font() const { return Font{style->family}; }
    bool single_line() const { return style->truncate != Truncate::None || !style->wrap; }

    // The lines at a given width (none: unbounded).
    std::vector<ShapedLine> lines(std::optional<float> width) const {
        const Font f = font();
        if (style->truncate != Truncate::None && width) {
            // A cut line is one line; a newline in it counts as a space.
            std::string flat = *text;
            std::replace(flat.begin(), flat.end(), '\n', ' ');
            if (style->truncate == Truncate::End) {
                return {truncate_end(*system, flat, font_px(), f, style->color, *width)};
            }
            return {truncate_start(*system, flat, font_px(), f, style->color, *width)};
        }
        if (single_line()) {
            std::string flat = *text;
            std::replace(flat.begin(), flat.end(), '\n', ' ');
            return {system->shape_line(flat, font_px(), f, style->color)};
        }
        return system->wrap(*text, font_px(), f, style->color, width);
    }

    // The lines at a given width, from the memo when it holds them.
    std::vector<std::shared_ptr<const ShapedLine>> shared_lines(std::optional<float> width) const {
        if (memo != nullptr) {
            memo->follow(*this);
            if (memo->lines_width && *memo->lines_width == width) return memo->lines;
        }
        std::vector<std::shared_ptr<const ShapedLine>> out;
        for (ShapedLine& l : lines(width)) out.push_back(std::make_shared<const ShapedLine>(std::move(l)));
        if (memo != nullptr) {
            memo->lines_width = width;
            memo->lines = out;
        }
        return out;
    }

    Measured measure(KnownSize known, AvailableSize available) const override {
        std::optional<float> width = known.width;
        if (!width) {
            if (available.width.kind == AvailableSpace::Kind::Definite) {
                width = available.width.value;
            } else if (available.width.kind == AvailableSpace::Kind::MinContent) {
                width = 0.0f;
            }
        }
        if (memo == nullptr) return measure_at(width);
        memo->follow(*this);
        for (const auto& [at, m] : memo->measured) {
            if (at == width) return m;
        }
        const Measured m = measure_at(width);
        constexpr std::size_t kMeasuresKept = 8;
        if (memo->measured.size() >= kMeasuresKept) memo->measured.clear();
        memo->measured.emplace_back(width, m);
        return m;
    }

    Measured measure_at(std::optional<float> width) const {
        const float lh = line_px();
        Measured m;
        if (style->truncate != Truncate::None) {
            // Cut text gives way down to nothing.
            std::string flat = *text;
            std::replace(flat.begin(), flat.end(), '\n', ' ');
            const ShapedLine line = system->shape_line(flat, font_px(), font(), style->color);
            m.size = {width ? std::min(*width, line.width) : line.width, lh};
            m.baseline = line.baseline(lh);
            return m;
        }
        const std::vector<ShapedLine> ls = lines(single_line() ? std::nullopt : width);
        float w = 0;
        for (const ShapedLine& l : ls) w = std::max(w, l.width);
        m.size = {w, lh * static_cast<float>(ls.size())};
        if (!ls.empty()) m.baseline = ls.front().baseline(lh);
        return m;
    }
};

void TextMemo::follow(const TextContent& content) {
    if (system == content.system && rem == content.rem && style == *content.style && text == *content.text)
        return;
    text = *content.text;
    style = *content.style;
    rem = content.rem;
    system = content.system;
    measured.clear();
    lines_width.reset();
    lines.clear();
}

// Whether a text leaf is measured as it was when its memo last followed it: the same text,
// text system, rem size and text style but for the colour, which takes no room.
inline bool measures_as_before(const TextMemo& memo, const TextContent& content) {
    const TextStyle& a = memo.style;
    const TextStyle& b = *content.style;
    return memo.system == content.system && memo.rem == content.rem && a.family == b.family &&
           a.size == b.size && a.wrap == b.wrap && a.truncate == b.truncate &&
           a.line_height == b.line_height && memo.text == *content.text;
}

// A root's last layout (laid out with layout_as_root) and what it was computed from: per node
// of the root's tree, in the order they were added, the style and content it was laid out by.
struct LayoutMemo {
    std::uint64_t serial = 0;  // the frame it was computed or kept in
    Size available;
    float rem = 0;
    std::vector<const void*> inputs;
    std::vector<NodeLayout> layouts;
};

struct ElementState {
    std::variant<Div, Text, Canvas, Icon, Deferred, std::unique_ptr<CustomElement>> kind;

    explicit ElementState(Div d) : kind(std::move(d)) {}
    explicit ElementState(Text t) : kind(std::move(t)) {}
    explicit ElementState(Canvas c) : kind(std::move(c)) {}
    explicit ElementState(Icon i) : kind(std::move(i)) {}
    explicit ElementState(Deferred d) : kind(std::move(d)) {}
    explicit ElementState(std::unique_ptr<CustomElement> c) : kind(std::move(c)) {}

    // Set while the frame handles it.
    std::optional<ElementId> custom_id;
    std::uint32_t id_index = 0;
    bool own_id = false;
    std::shared_ptr<const TextStyle> text_style;
    // A box's style with its hover or pressed refinement, and what a custom element asked for:
    // held apart, as few elements have either and every element of a frame is allocated.
    std::unique_ptr<Style> refined;
    std::unique_ptr<Style> custom_style;
    TextContent content;
    std::unique_ptr<TextMemo> text_memo;      // a text leaf's, kept when the element is reused
    std::unique_ptr<LayoutMemo> layout_memo;  // a root's, kept when the element is reused
    bool laid_out_as_root = false;            // in an earlier frame
    // The record the element was given and the frame it was given in: drawn again in the next
    // frame under the same id path, it takes that record's path over instead of building it.
    std::uint32_t last_record = 0;
    std::uint64_t last_record_serial = 0;
    // The same for its entry among the display list's element ids.
    std::uint32_t last_list_element = 0;
    std::uint64_t last_list_serial = 0;
    NodeId node = 0;
    bool laid_out = false;
    bool prepainted = false;
    bool painted = false;
    Bounds bounds;
    Bounds mask;
    std::vector<std::pair<std::shared_ptr<const ShapedLine>, Point>> text_lines;
};

}  // namespace detail

using detail::ElementState;

AnyElement::AnyElement(Div div) : state_(std::make_unique<ElementState>(std::move(div))) {}
AnyElement::AnyElement(Text t) : state_(std::make_unique<ElementState>(std::move(t))) {}
AnyElement::AnyElement(Canvas canvas) : state_(std::make_unique<ElementState>(std::move(canvas))) {}
AnyElement::AnyElement(Icon icon) : state_(std::make_unique<ElementState>(std::move(icon))) {}
AnyElement::AnyElement(Deferred deferred) : state_(std::make_unique<ElementState>(std::move(deferred))) {}
AnyElement::AnyElement(std::unique_ptr<CustomElement> custom)
    : state_(std::make_unique<ElementState>(std::move(custom))) {}
AnyElement::AnyElement(AnyElement&&) noexcept = default;
AnyElement& AnyElement::operator=(AnyElement&&) noexcept = default;
AnyElement::~AnyElement() = default;

Div::Div() = default;
Div::Div(Div&&) noexcept = default;
Div& Div::operator=(Div&&) noexcept = default;
Div::~Div() = default;

Div& Div::child(AnyElement e) {
    children.push_back(std::move(e));
    return *this;
}

std::uint32_t id_digest(const GlobalElementId& id) noexcept {
    if (id.path.empty()) return 0;
    // The last id and the depth: paths that differ mostly differ there. Of a long name, its
    // first and last eight bytes (every record of a frame is given one).
    const ElementId& last = id.path.back();
    const std::string& name = last.name;
    std::uint64_t h = (name.size() << 8) ^ (id.path.size() * 0x9e3779b97f4a7c15ull);
    const auto mix = [&h](std::uint64_t w) { h = (h ^ w) * 0xff51afd7ed558ccdull; };
    if (name.size() >= 8) {
        std::uint64_t head = 0, tail = 0;
        std::memcpy(&head, name.data(), 8);
        std::memcpy(&tail, name.data() + name.size() - 8, 8);
        mix(head);
        mix(tail);
    } else {
        std::uint64_t word = 0;
        for (const char c : name) word = (word << 8) | static_cast<unsigned char>(c);
        mix(word);
    }
    if (last.number) mix(*last.number ^ 0xc4ceb9fe1a85ec53ull);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

namespace {

const Style& leaf_style() {
    static const Style s;
    return s;
}

const Style& deferred_style() {
    static const Style s = [] {
        Style st;
        st.position = Position::Absolute;
        st.size = {px(0), px(0)};
        return st;
    }();
    return s;
}

bool refines_text(const TextStyleRefinement& r) { return r != TextStyleRefinement{}; }

// Whether one of the paths ends in `id`: the pointer's few paths are read before an element
// with a hover or pressed look makes its own whole path to look it up.
bool some_path_ends_in(const std::unordered_set<GlobalElementId>& paths, const ElementId& id) {
    for (const GlobalElementId& p : paths)
        if (!p.path.empty() && p.path.back() == id) return true;
    return false;
}

}  // namespace

// What the nodes of a root being laid out depend on; `kept` while each of them is laid out by
// the inputs it had in the last frame.
struct Frame::LayoutInputs {
    std::vector<const void*> inputs;
    bool kept = true;
};

// A deferred overlay met during prepaint, with the context it stood in.
struct Frame::Pending {
    ElementState* element = nullptr;
    Point anchor;
    int priority = 0;
    float margin = 0;
    std::uint32_t id_index = 0;
    std::shared_ptr<const TextStyle> style;
    std::uint32_t record_parent = ElementRecord::kNoParent;
};

Frame::Frame(const TextSystem& text, Size viewport)
    : text_(text),
      viewport_(viewport),
      rem_size_(conventions::kRemSize),
      root_style_(std::make_shared<const TextStyle>(TextStyle::window_default())) {}

Frame::~Frame() = default;

void Frame::set_text_style(TextStyle style) {
    root_style_ = std::make_shared<const TextStyle>(std::move(style));
}

const TextStyle& Frame::text_style() const { return style_ ? *style_ : *root_style_; }
float Frame::line_height() const { return text_style().line_px(rem_size_); }
float Frame::font_size() const { return text_style().font_px(rem_size_); }

bool Frame::is_hovered(const GlobalElementId& id) const {
    return interaction_ && interaction_->hovered.contains(id);
}
bool Frame::is_pressed(const GlobalElementId& id) const {
    return interaction_ && interaction_->pressed.contains(id);
}

std::optional<Bounds> Frame::bounds_of(const ElementId& id) const {
    for (const ElementRecord& r : records_) {
        if (r.own_id && r.id.last() == id) return r.bounds;
    }
    return std::nullopt;
}

std::optional<Bounds> Frame::bounds_of(const GlobalElementId& id) const {
    for (const ElementRecord& r : records_) {
        if (r.own_id && r.id == id) return r.bounds;
    }
    return std::nullopt;
}

GlobalElementId Frame::global_id(std::uint32_t index) const {
    std::size_t depth = 0;
    for (std::uint32_t i = index; i != 0; i = ids_[i].parent) ++depth;
    GlobalElementId out;
    out.path.resize(depth);  // filled from the innermost id outwards, without regrowing
    for (std::uint32_t i = index; i != 0; i = ids_[i].parent) out.path[--depth] = *ids_[i].id;
    return out;
}

namespace {

bool reset_state(ElementState& e) {
    e.custom_id.reset();
    e.id_index = 0;
    e.own_id = false;
    e.text_style.reset();
    e.refined.reset();
    // A custom element's style stays until its next request_layout, which compares with it.
    e.content = detail::TextContent{};
    e.node = 0;
    e.laid_out = false;
    e.prepainted = false;
    e.painted = false;
    e.bounds = {};
    e.mask = {};
    e.text_lines.clear();
    if (auto* div = std::get_if<Div>(&e.kind)) {
        for (AnyElement& child : div->children)
            if (!Frame::reset_element(child)) return false;
        return true;
    }
    if (auto* deferred = std::get_if<Deferred>(&e.kind)) return Frame::reset_element(deferred->child);
    if (auto* custom = std::get_if<std::unique_ptr<CustomElement>>(&e.kind))
        return (*custom)->reset_for_reuse();
    return true;
}

}  // namespace

bool Frame::reset_element(AnyElement& element) { return reset_state(*element.state_); }

bool Frame::redraw() {
    if (!root_) return false;
    std::unique_ptr<AnyElement> root = std::move(root_);
    if (!reset_element(*root)) {
        root_ = std::move(root);
        return false;
    }
    draw(std::move(*root));
    return true;
}

void Frame::draw(AnyElement root) {
    root_.reset();  // the previous tree goes first: the layout refers into it
    engine_.clear();
    previous_list_elements_.clear();
    list_.swap_elements(previous_list_elements_);
    list_.clear();
    ids_.assign(1, IdEntry{});
    list_index_.clear();
    records_.swap(previous_records_);
    records_.clear();
    hit_runs_.clear();
    record_digests_.clear();
    layout_children_.clear();
    ++serial_;
    scroll_areas_.clear();
    deferred_.clear();
    hover_boxes_.clear();
    redraw_ = false;
    record_parent_ = ElementRecord::kNoParent;
    region_base_valid_ = false;
    root_ = std::make_unique<AnyElement>(std::move(root));

    const Bounds window{{0, 0}, viewport_};
    id_index_ = 0;
    style_ = root_style_;
    mask_ = window;
    element_index_valid_ = false;
    const AvailableSize avail{AvailableSpace::definite(viewport_.width),
                              AvailableSpace::definite(viewport_.height)};

    ElementState& top = *root_->state_;
    // As a root of its own: a tree drawn again with the inputs of its last layout keeps it.
    layout_as_root(*root_, viewport_);
    prepaint(top, {0, 0});

    // Overlays: laid out at their content's size, kept inside the window, prepainted; more
    // overlays met inside them join the queue.
    std::vector<Pending> overlays;
    std::size_t handled = 0;
    while (handled < deferred_.size()) {
        std::stable_sort(deferred_.begin() + static_cast<std::ptrdiff_t>(handled), deferred_.end(),
                         [](const Pending& a, const Pending& b) { return a.priority < b.priority; });
        Pending p = deferred_[handled++];
        id_index_ = p.id_index;
        style_ = p.style;
        mask_ = window;
        element_index_valid_ = false;
        record_parent_ = p.record_parent;
        const NodeId overlay = request_layout(*p.element);
        engine_.compute(overlay, avail, false);
        const Size size = engine_.layout(overlay).size;
        Point at = p.anchor;
        if (at.x + size.width > viewport_.width - p.margin) at.x = viewport_.width - p.margin - size.width;
        if (at.y + size.height > viewport_.height - p.margin)
            at.y = viewport_.height - p.margin - size.height;
        at.x = std::max(at.x, p.margin);
        at.y = std::max(at.y, p.margin);
        prepaint(*p.element, at);
        overlays.push_back(std::move(p));
    }

    previous_records_.clear();
    if (on_prepainted_) on_prepainted_();

    id_index_ = 0;
    style_ = root_style_;
    mask_ = window;
    element_index_valid_ = false;
    paint_element(top);
    for (Pending& p : overlays) {
        id_index_ = p.id_index;
        style_ = p.style;
        mask_ = window;
        element_index_valid_ = false;
        paint_element(*p.element);
    }
}

NodeId Frame::request_layout(ElementState& e) {
    invariant(!e.laid_out, "an element is laid out once per frame");
    e.laid_out = true;
    const std::uint32_t outer_index = id_index_;
    // The text style in force outside, held while a box's own is in force.
    std::shared_ptr<const TextStyle> outer_style;
    bool own_style = false;
    const auto enter = [&](const std::optional<ElementId>& id) {
        if (id) {
            ids_.push_back({id_index_, &*id, &e});
            id_index_ = static_cast<std::uint32_t>(ids_.size() - 1);
            e.own_id = true;
        }
        e.id_index = id_index_;
    };
    NodeId node = 0;
    if (auto* div = std::get_if<Div>(&e.kind)) {
        enter(div->id);
        if (e.own_id && interaction_ &&
            ((div->style.hover && some_path_ends_in(interaction_->hovered, *div->id)) ||
             (div->style.pressed && some_path_ends_in(interaction_->pressed, *div->id)))) {
            const GlobalElementId path = global_id(e.id_index);
            const bool hovered = div->style.hover && is_hovered(path);
            const bool pressed = div->style.pressed && is_pressed(path);
            if (hovered || pressed) {
                e.refined = std::make_unique<Style>(div->style);
                if (hovered) e.refined->apply(*div->style.hover);
                if (pressed) e.refined->apply(*div->style.pressed);
            }
        }
        const Style& style = e.refined ? *e.refined : div->style;
        if (refines_text(style.text)) {
            outer_style =
                std::exchange(style_, std::make_shared<const TextStyle>(text_style().refined(style.text)));
            own_style = true;
        }
        e.text_style = style_ ? style_ : root_style_;
        // The children's nodes gather at the end of one list the frame keeps: each child's own
        // children are added and taken off it before the child's node is pushed.
        const std::size_t first_child = layout_children_.size();
        for (AnyElement& child : div->children) {
            const NodeId id = request_layout(*child.state_);
            layout_children_.push_back(id);
        }
        node = engine_.add(&style, std::span<const NodeId>(layout_children_).subspan(first_child));
        layout_children_.resize(first_child);
        // A hover or pressed refinement changes only the look, so the layout is the element's.
        note_layout_input(&div->style, nullptr, true);
    } else if (auto* t = std::get_if<Text>(&e.kind)) {
        enter(std::nullopt);
        e.text_style = style_ ? style_ : root_style_;
        e.content.text = &t->text;
        e.content.system = &text_;
        e.content.style = e.text_style.get();
        e.content.rem = rem_size_;
        if (!e.text_memo) e.text_memo = std::make_unique<detail::TextMemo>();
        e.content.memo = e.text_memo.get();
        node = engine_.add(&leaf_style(), {}, &e.content);
        note_layout_input(&leaf_style(), &e.content, measures_as_before(*e.text_memo, e.content));
    } else if (auto* canvas = std::get_if<Canvas>(&e.kind)) {
        enter(std::nullopt);
        e.text_style = style_ ? style_ : root_style_;
        node = engine_.add(&canvas->style, {});
        note_layout_input(&canvas->style, nullptr, true);
    } else if (auto* icon = std::get_if<Icon>(&e.kind)) {
        enter(std::nullopt);
        e.text_style = style_ ? style_ : root_style_;
        node = engine_.add(&icon->style, {});
        note_layout_input(&icon->style, nullptr, true);
    } else if (std::get_if<Deferred>(&e.kind)) {
        enter(std::nullopt);
        e.text_style = style_ ? style_ : root_style_;
        node = engine_.add(&deferred_style(), {});
        note_layout_input(&deferred_style(), nullptr, true);
    } else {
        auto& custom = std::get<std::unique_ptr<CustomElement>>(e.kind);
        e.custom_id = custom->id();
        enter(e.custom_id);
        e.text_style = style_ ? style_ : root_style_;
        const bool had_style = static_cast<bool>(e.custom_style);
        if (!had_style) e.custom_style = std::make_unique<Style>();
        Style style = custom->request_layout(*this);
        const bool same = had_style && style == *e.custom_style;
        *e.custom_style = std::move(style);
        node = engine_.add(e.custom_style.get(), {});
        note_layout_input(e.custom_style.get(), custom.get(), same);
    }
    e.node = node;
    id_index_ = outer_index;
    if (own_style) style_ = std::move(outer_style);
    return node;
}

// Inlined: record_regions adds thousands in a loop.
[[gnu::always_inline]] inline void Frame::note_record(const ElementRecord& r) {
    record_digests_.push_back(r.id_digest);
    if (record_digests_.size() % kHitRun == 1) hit_runs_.emplace_back();
    if (r.no_pointer) return;
    // The very box a hit test finds the point in: r.bounds.intersect(r.mask), worked out in line.
    const float left = std::max(r.bounds.left(), r.mask.left());
    const float top = std::max(r.bounds.top(), r.mask.top());
    const float width = std::max(left, std::min(r.bounds.right(), r.mask.right())) - left;
    const float height = std::max(top, std::min(r.bounds.bottom(), r.mask.bottom())) - top;
    HitRun& run = hit_runs_.back();
    run.left = std::min(run.left, left);
    run.top = std::min(run.top, top);
    run.right = std::max(run.right, left + width);
    run.bottom = std::max(run.bottom, top + height);
}

bool Frame::is_path_of(const GlobalElementId& id, std::uint32_t index) const {
    std::size_t k = id.path.size();
    for (std::uint32_t i = index; i != 0; i = ids_[i].parent) {
        if (k == 0) return false;
        const ElementId& have = id.path[--k];
        const ElementId& want = *ids_[i].id;
        if (have.number != want.number || have.name != want.name) return false;
    }
    return k == 0;
}

bool Frame::record(ElementState& e, const Style& style, const std::shared_ptr<Listeners>& listeners) {
    if (!e.own_id && !listeners && !style.cursor && !style.block_mouse && !style.no_pointer) return false;
    GlobalElementId id;
    std::uint32_t digest = 0;
    // An element drawn again under the path it had in the last frame moves that record's path
    // over (unless a region took it already), rather than building and dropping a copy.
    if (e.last_record_serial != 0 && e.last_record_serial + 1 == serial_ &&
        e.last_record < previous_records_.size() &&
        is_path_of(previous_records_[e.last_record].id, e.id_index)) {
        ElementRecord& was = previous_records_[e.last_record];
        id = std::move(was.id);
        was.id.path.clear();
        digest = was.id_digest;
    } else {
        id = global_id(e.id_index);
        digest = id_digest(id);
    }
    e.last_record = static_cast<std::uint32_t>(records_.size());
    e.last_record_serial = serial_;
    records_.push_back({std::move(id), e.own_id, e.bounds, e.mask, style.cursor, style.block_mouse,
                        style.no_pointer, style.hover.has_value(), listeners, record_parent_, digest,
                        &style});
    note_record(records_.back());
    return true;
}

bool Frame::restyle_hover(const std::vector<std::pair<std::uint32_t, bool>>& changes) {
    std::vector<ElementState*> boxes;
    boxes.reserve(changes.size());
    for (const auto& [record, hovered] : changes) {
        const auto it = std::lower_bound(hover_boxes_.begin(), hover_boxes_.end(), record,
                                         [](const HoverBox& b, std::uint32_t r) { return b.record < r; });
        if (it == hover_boxes_.end() || it->record != record) return false;
        if (std::get<Div>(it->element->kind).style.hover->text_color) return false;
        boxes.push_back(it->element);
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        ElementState& e = *boxes[i];
        const Div& div = std::get<Div>(e.kind);
        ElementRecord& r = records_[changes[i].first];
        // The same refinements, in the same order, as the layout applies.
        Style look = div.style;
        if (changes[i].second) look.apply(*div.style.hover);
        if (div.style.pressed && is_pressed(r.id)) look.apply(*div.style.pressed);
        // The layout holds the style it was given: a refined one is changed in place.
        if (e.refined)
            *e.refined = std::move(look);
        else
            e.refined = std::make_unique<Style>(std::move(look));
        r.style = e.refined.get();
    }
    return true;
}

std::uint32_t Frame::record_region(ElementId id, Bounds bounds, const Style& style,
                                   std::shared_ptr<Listeners> listeners, std::uint32_t within) {
    const GlobalElementId* base = nullptr;
    if (within != ElementRecord::kNoParent) {
        invariant(within < records_.size(), "a region is recorded within one recorded before");
        base = &records_[within].id;
    } else {
        if (!region_base_valid_ || region_base_index_ != id_index_) {
            region_base_ = global_id(id_index_);
            region_base_index_ = id_index_;
            region_base_valid_ = true;
        }
        base = &region_base_;
    }
    GlobalElementId path;
    path.path.reserve(base->path.size() + 1);
    path.path = base->path;
    path.path.push_back(std::move(id));
    const std::uint32_t digest = id_digest(path);
    records_.push_back({std::move(path), true, bounds, mask_, style.cursor, style.block_mouse,
                        style.no_pointer, style.hover.has_value(), std::move(listeners),
                        within != ElementRecord::kNoParent ? within : record_parent_, digest, &style});
    note_record(records_.back());
    return static_cast<std::uint32_t>(records_.size() - 1);
}

bool Frame::can_take(std::uint32_t previous) const {
    return previous < previous_records_.size() && !previous_records_[previous].id.path.empty() &&
           previous_records_[previous].own_id;
}

std::uint32_t Frame::move_region(std::uint32_t previous, Bounds bounds, const Style& style,
                                 const std::shared_ptr<Listeners>& listeners, std::uint32_t within) {
    // The id path moves over; everything else is this frame's.
    records_.push_back(std::move(previous_records_[previous]));
    ElementRecord& r = records_.back();
    r.bounds = bounds;
    r.mask = mask_;
    r.cursor = style.cursor;
    r.block_mouse = style.block_mouse;
    r.no_pointer = style.no_pointer;
    r.hover_look = style.hover.has_value();
    if (r.listeners != listeners) r.listeners = listeners;
    r.parent = within != ElementRecord::kNoParent ? within : record_parent_;
    r.style = &style;
    note_record(r);
    return static_cast<std::uint32_t>(records_.size() - 1);
}

std::uint32_t Frame::record_region_again(std::uint32_t previous, const ElementId& id, Bounds bounds,
                                         const Style& style, const std::shared_ptr<Listeners>& listeners,
                                         std::uint32_t within) {
    if (!can_take(previous)) return record_region(id, bounds, style, listeners, within);
    // The number first: it tells the regions of one name apart.
    if (const ElementId& was = previous_records_[previous].id.path.back();
        was.number != id.number || was.name != id.name)
        return record_region(id, bounds, style, listeners, within);
    return move_region(previous, bounds, style, listeners, within);
}

std::uint32_t Frame::record_regions(std::span<const Region> regions, const std::string& name,
                                    const std::string& inner_name) {
    static const std::shared_ptr<Listeners> no_listeners;
    const auto first = static_cast<std::uint32_t>(records_.size());
    records_.reserve(records_.size() + regions.size());
    // The last frame's records and the listeners a few regions ahead are asked for early: each
    // lies apart in memory, and a custom element may record thousands.
    constexpr std::size_t kRegionsAhead = 8;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Region& g = regions[i];
        if (i + kRegionsAhead < regions.size()) {
            const Region& ahead = regions[i + kRegionsAhead];
            if (ahead.previous != Region::kAnew) prefetch_region(ahead.previous);
            if (ahead.listeners != nullptr && !ahead.listeners_kept) __builtin_prefetch(ahead.listeners);
        }
        invariant(!g.inner || records_.size() > first, "an inner region follows the one it lies in");
        const std::uint32_t within =
            g.inner ? static_cast<std::uint32_t>(records_.size() - 1) : ElementRecord::kNoParent;
        const Style& style = *g.style;
        if (g.previous == Region::kAnew || !can_take(g.previous)) {
            (void)record_region(ElementId(g.inner ? inner_name : name, g.number), g.bounds, style,
                                g.listeners != nullptr ? *g.listeners : no_listeners, within);
            continue;
        }
        // Made in place from the last frame's record: its id path and digest move over, and its
        // listeners too when they are the region's.
        ElementRecord& was = previous_records_[g.previous];
        ElementRecord& r =
            records_.emplace_back(std::move(was.id), true, g.bounds, mask_, style.cursor, style.block_mouse,
                                  style.no_pointer, style.hover.has_value(), std::shared_ptr<Listeners>(),
                                  g.inner ? within : record_parent_, was.id_digest, &style);
        if (g.listeners_kept) {
            r.listeners = std::move(was.listeners);
        } else {
            const std::shared_ptr<Listeners>& listeners =
                g.listeners != nullptr ? *g.listeners : no_listeners;
            if (was.listeners == listeners)
                r.listeners = std::move(was.listeners);
            else
                r.listeners = listeners;
        }
        note_record(r);
    }
    return first;
}

void Frame::prefetch_region(std::uint32_t previous) const {
    if (previous >= previous_records_.size()) return;
    // A record may straddle two cache lines.
    const auto* at = reinterpret_cast<const char*>(&previous_records_[previous]);
    __builtin_prefetch(at);
    __builtin_prefetch(at + sizeof(ElementRecord) - 1);
}

std::uint32_t Frame::keep_regions(std::uint32_t first, std::uint32_t count) {
    invariant(static_cast<std::size_t>(first) + count <= previous_records_.size(),
              "kept regions were recorded in the last frame");
    const auto new_first = static_cast<std::uint32_t>(records_.size());
    for (std::uint32_t i = first; i < first + count; ++i) {
        ElementRecord& r = records_.emplace_back(std::move(previous_records_[i]));
        r.parent =
            r.parent >= first && r.parent < first + count ? r.parent - first + new_first : record_parent_;
        note_record(r);
    }
    return new_first;
}

void Frame::prepaint(ElementState& e, Point parent_origin) {
    invariant(e.laid_out, "an element is laid out before its prepaint");
    if (e.prepainted) invariant_broken("prepaint happens once");
    e.prepainted = true;
    const NodeLayout& layout = engine_.layout(e.node);
    e.bounds = {parent_origin + layout.location, layout.size};
    e.mask = mask_;

    const std::uint32_t outer_index = id_index_;
    // Most elements have the text style of the one around them: only another is swapped in.
    const bool other_style = style_ != e.text_style;
    std::shared_ptr<const TextStyle> outer_style;
    if (other_style) outer_style = std::exchange(style_, e.text_style);
    const Bounds outer_mask = mask_;
    id_index_ = e.id_index;

    if (auto* div = std::get_if<Div>(&e.kind)) {
        const Style& style = e.refined ? *e.refined : div->style;
        const std::uint32_t outer_parent = record_parent_;
        if (record(e, style, div->listeners)) {
            record_parent_ = static_cast<std::uint32_t>(records_.size() - 1);
            if (div->style.hover) hover_boxes_.push_back({record_parent_, &e});
        }
        Point offset;
        if (style.overflow_x != Overflow::Visible || style.overflow_y != Overflow::Visible) {
            const Edges<float>& bw = style.border_widths;
            const Bounds padding_box{{e.bounds.left() + bw.left, e.bounds.top() + bw.top},
                                     {std::max(0.0f, e.bounds.size.width - bw.left - bw.right),
                                      std::max(0.0f, e.bounds.size.height - bw.top - bw.bottom)}};
            Bounds clip = padding_box;
            if (style.overflow_x == Overflow::Visible) {
                clip.origin.x = mask_.origin.x;
                clip.size.width = mask_.size.width;
            }
            if (style.overflow_y == Overflow::Visible) {
                clip.origin.y = mask_.origin.y;
                clip.size.height = mask_.size.height;
            }
            mask_ = mask_.intersect(clip);
            if (style.overflow_x == Overflow::Scroll || style.overflow_y == Overflow::Scroll) {
                const Size content = layout.content_size;
                const Point max_offset{
                    style.overflow_x == Overflow::Scroll ? std::max(0.0f, content.width - layout.size.width)
                                                         : 0.0f,
                    style.overflow_y == Overflow::Scroll ? std::max(0.0f, content.height - layout.size.height)
                                                         : 0.0f};
                const GlobalElementId path = global_id(e.id_index);
                if (interaction_ && e.own_id) {
                    if (auto it = interaction_->scroll_offsets.find(path);
                        it != interaction_->scroll_offsets.end()) {
                        offset = {std::clamp(it->second.x, 0.0f, max_offset.x),
                                  std::clamp(it->second.y, 0.0f, max_offset.y)};
                    }
                }
                scroll_areas_.push_back({path, e.bounds, content, offset, max_offset});
            }
        }
        for (AnyElement& child : div->children) prepaint(*child.state_, e.bounds.origin - offset);
        record_parent_ = outer_parent;
    } else if (std::get_if<Text>(&e.kind)) {
        const float inner = layout.size.width;
        const float lh = e.content.line_px();
        const auto lines =
            e.content.shared_lines(e.content.single_line() && e.text_style->truncate == Truncate::None
                                       ? std::nullopt
                                       : std::optional<float>(inner));
        float y = e.bounds.top();
        for (const auto& l : lines) {
            e.text_lines.emplace_back(l, Point{e.bounds.left(), y});
            y += lh;
        }
    } else if (auto* canvas = std::get_if<Canvas>(&e.kind)) {
        record(e, canvas->style, nullptr);
    } else if (auto* icon = std::get_if<Icon>(&e.kind)) {
        record(e, icon->style, nullptr);
    } else if (auto* deferred = std::get_if<Deferred>(&e.kind)) {
        deferred_.push_back({deferred->child.state_.get(), deferred->anchor, deferred->priority,
                             deferred->margin, id_index_, style_, record_parent_});
    } else {
        auto& custom = std::get<std::unique_ptr<CustomElement>>(e.kind);
        record(e, *e.custom_style, nullptr);
        element_index_valid_ = false;
        custom->prepaint(*this, e.bounds);
    }

    id_index_ = outer_index;
    if (other_style) style_ = std::move(outer_style);
    mask_ = outer_mask;
    element_index_valid_ = false;
}

// The list's pushes live here, beside the frame's painting that makes nearly all of them, so
// they inline into it while the files that only include the list do not instantiate them.
void DisplayList::push(DisplayOp op, std::uint32_t element) { items_.push_back({std::move(op), element}); }

void DisplayList::push(const Quad& quad, std::uint32_t element) {
    Item& item = items_.emplace_back();
    item.op = quad;
    item.element = element;
}

void Frame::push_op(DisplayOp op) { list_.push(std::move(op), op_element()); }

std::uint32_t Frame::op_element() {
    if (!element_index_valid_) {
        if (id_index_ == 0) {
            element_index_ = DisplayList::kNoElement;
        } else {
            if (list_index_.size() <= id_index_) list_index_.resize(ids_.size(), DisplayList::kNoElement);
            std::uint32_t& index = list_index_[id_index_];
            if (index == DisplayList::kNoElement) index = list_.add_element(list_element_id(id_index_));
            element_index_ = index;
        }
        element_index_valid_ = true;
    }
    return element_index_;
}

GlobalElementId Frame::list_element_id(std::uint32_t index) {
    ElementState* e = ids_[index].element;
    if (e == nullptr) return global_id(index);
    const std::uint32_t previous = e->last_list_element;
    const bool again = e->last_list_serial != 0 && e->last_list_serial + 1 == serial_;
    e->last_list_element = static_cast<std::uint32_t>(list_.elements().size());
    e->last_list_serial = serial_;
    if (again && previous < previous_list_elements_.size() &&
        is_path_of(previous_list_elements_[previous], index)) {
        GlobalElementId id = std::move(previous_list_elements_[previous]);
        previous_list_elements_[previous].path.clear();
        return id;
    }
    return global_id(index);
}

void Frame::paint_element(ElementState& e) {
    invariant(e.prepainted, "an element is prepainted before its paint");
    invariant(!e.painted, "an element is painted once per frame");
    e.painted = true;

    const std::uint32_t outer_index = id_index_;
    const bool other_style = style_ != e.text_style;
    std::shared_ptr<const TextStyle> outer_style;
    if (other_style) outer_style = std::exchange(style_, e.text_style);
    const Bounds outer_mask = mask_;
    if (id_index_ != e.id_index) element_index_valid_ = false;
    id_index_ = e.id_index;

    if (auto* div = std::get_if<Div>(&e.kind)) {
        const Style& style = e.refined ? *e.refined : div->style;
        const bool layer = style.opacity < 1;
        if (layer) push_op(PushOpacity{style.opacity});
        const bool has_border = style.border_widths != Edges<float>{};
        if (style.background || has_border) {
            push_op(Quad{e.bounds, style.background.value_or(kTransparent), style.border_widths,
                         style.border_color, style.radii});
        }
        const bool clips = style.overflow_x != Overflow::Visible || style.overflow_y != Overflow::Visible;
        if (clips) {
            // The children's mask was worked out in prepaint: the first child's, or again.
            const Edges<float>& bw = style.border_widths;
            Bounds clip{{e.bounds.left() + bw.left, e.bounds.top() + bw.top},
                        {std::max(0.0f, e.bounds.size.width - bw.left - bw.right),
                         std::max(0.0f, e.bounds.size.height - bw.top - bw.bottom)}};
            if (style.overflow_x == Overflow::Visible) {
                clip.origin.x = mask_.origin.x;
                clip.size.width = mask_.size.width;
            }
            if (style.overflow_y == Overflow::Visible) {
                clip.origin.y = mask_.origin.y;
                clip.size.height = mask_.size.height;
            }
            mask_ = mask_.intersect(clip);
            push_op(PushClip{mask_});
        }
        for (AnyElement& child : div->children) paint_element(*child.state_);
        element_index_valid_ = false;
        if (clips) push_op(PopClip{});
        if (layer) push_op(PopOpacity{});
    } else if (std::get_if<Text>(&e.kind)) {
        const float lh = e.content.line_px();
        for (auto& [line, origin] : e.text_lines) push_op(TextLine{line, origin, lh, e.text_style->color});
    } else if (auto* canvas = std::get_if<Canvas>(&e.kind)) {
        if (canvas->paint) canvas->paint(e.bounds, *this);
    } else if (auto* icon = std::get_if<Icon>(&e.kind)) {
        push_op(IconOp{icon->path, e.bounds, icon->tint, icon->rotation});
    } else if (std::get_if<Deferred>(&e.kind)) {
        // Painted after the rest of the window.
    } else {
        auto& custom = std::get<std::unique_ptr<CustomElement>>(e.kind);
        custom->paint(*this, e.bounds);
    }

    id_index_ = outer_index;
    if (other_style) style_ = std::move(outer_style);
    mask_ = outer_mask;
    element_index_valid_ = false;
}

void Frame::note_layout_input(const void* style, const void* content, bool kept) {
    if (layout_inputs_ == nullptr) return;
    layout_inputs_->inputs.push_back(style);
    layout_inputs_->inputs.push_back(content);
    if (!kept) layout_inputs_->kept = false;
}

void Frame::layout_as_root(AnyElement& element, Size available) {
    const AvailableSize avail{AvailableSpace::definite(available.width),
                              AvailableSpace::definite(available.height)};
    ElementState& e = *element.state_;
    const auto first = static_cast<NodeId>(engine_.size());
    LayoutInputs inputs;
    // A list of an earlier root's, which has room already (roots nest, so several are out at once).
    if (!spare_inputs_.empty()) {
        inputs.inputs = std::move(spare_inputs_.back());
        spare_inputs_.pop_back();
        inputs.inputs.clear();
    }
    if (e.layout_memo) inputs.inputs.reserve(e.layout_memo->inputs.size());
    LayoutInputs* const outer = layout_inputs_;
    layout_inputs_ = &inputs;
    const NodeId node = request_layout(e);
    layout_inputs_ = outer;
    // Every node of the tree is one of the root's own (none of a root laid out meanwhile).
    const std::size_t count = static_cast<std::size_t>(node) + 1 - first;
    const bool own = node + 1 == engine_.size() && inputs.inputs.size() == 2 * count;
    detail::LayoutMemo* memo = e.layout_memo.get();
    // `kept` compares with the inputs of the last frame, so only a layout of that frame is kept.
    if (own && inputs.kept && memo && memo->serial + 1 == serial_ && memo->available == available &&
        memo->rem == rem_size_ && memo->inputs == inputs.inputs) {
        engine_.restore_layouts(first, memo->layouts);
        memo->serial = serial_;
        spare_inputs_.push_back(std::move(inputs.inputs));
        return;
    }
    engine_.compute(node, avail, true);
    if (!own) {
        e.layout_memo.reset();
        spare_inputs_.push_back(std::move(inputs.inputs));
        return;
    }
    if (!memo) {
        e.layout_memo = std::make_unique<detail::LayoutMemo>();
        memo = e.layout_memo.get();
    }
    memo->serial = serial_;
    memo->available = available;
    memo->rem = rem_size_;
    // Copied into the memo's own list (allocated at the size it needs when it has too little
    // room): the list gathered into, grown on the way, stays spare for the next roots to gather
    // into without growing again.
    memo->inputs.assign(inputs.inputs.begin(), inputs.inputs.end());
    spare_inputs_.push_back(std::move(inputs.inputs));
    memo->layouts.resize(count);
    engine_.copy_layouts(first, memo->layouts);
}

void Frame::prepaint_at(AnyElement& element, Point origin) { prepaint(*element.state_, origin); }

void Frame::paint(AnyElement& element) { paint_element(*element.state_); }

void Frame::paint_quad(const Quad& quad) { list_.push(quad, op_element()); }

void Frame::push_opacity(float opacity) { push_op(PushOpacity{opacity}); }

void Frame::pop_opacity() { push_op(PopOpacity{}); }

void Frame::paint_path(Path path, std::variant<Fill, Stroke> paint, Rgba color) {
    push_op(PathOp{std::move(path), std::move(paint), color});
}

void Frame::paint_text(std::shared_ptr<const ShapedLine> line, Point origin, float line_height, Rgba color) {
    push_op(TextLine{std::move(line), origin, line_height, color});
}

void Frame::paint_icon(std::string asset, Bounds bounds, Rgba tint, float rotation) {
    push_op(IconOp{std::move(asset), bounds, tint, rotation});
}

}  // namespace velmora::gui
