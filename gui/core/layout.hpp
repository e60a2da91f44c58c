// Flex layout over a tree of styled nodes: the subset of CSS Flexbox the views use, with
// CSS defaults (row direction, shrink 1, stretch, automatic minimum sizes, border-box
// sizes). Leaves with content (text) are measured through a Measurable.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gui/core/geometry.hpp"
#include "gui/core/style.hpp"

namespace velmora::gui {

// Space offered along one axis: a definite number of pixels, or the content's minimum or
// maximum size.
struct AvailableSpace {
    enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
    Kind kind = Kind::MaxContent;
    float value = 0;

    static AvailableSpace definite(float v) { return {Kind::Definite, v}; }
    static AvailableSpace min_content() { return {Kind::MinContent, 0}; }
    static AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
    std::optional<float> as_definite() const {
        return kind == Kind::Definite ? std::optional<float>(value) : std::nullopt;
    }
    bool operator==(const AvailableSpace&) const = default;
};

struct AvailableSize {
    AvailableSpace width;
    AvailableSpace height;
    bool operator==(const AvailableSize&) const = default;
};

struct KnownSize {
    std::optional<float> width;
    std::optional<float> height;
    bool operator==(const KnownSize&) const = default;
};

struct Measured {
    Size size;
    std::optional<float> baseline;  // first line's baseline from the top
};

// Content of a leaf, measured inside its padding and border.
class Measurable {
public:
    virtual Measured measure(KnownSize known, AvailableSize available) const = 0;

protected:
    ~Measurable() = default;
};

using NodeId = std::uint32_t;

struct NodeLayout {
    Point location;  // from the parent's top-left (border box) corner
    Size size;       // border box
    std::optional<float> baseline;
    Size content_size;  // the extent of the children, padding included (for scrolling)
};

class LayoutEngine {
public:
    LayoutEngine();
    ~LayoutEngine();
    LayoutEngine(const LayoutEngine&) = delete;
    LayoutEngine& operator=(const LayoutEngine&) = delete;

    void clear();
    // A node; `style` and `content` must outlive the layout. Children are the nodes added
    // with it as their parent, in order.
    NodeId add(const Style* style, std::span<const NodeId> children, const Measurable* content = nullptr);
    // Lays out the tree below `root`. Percentages of the root resolve against the
    // available size; with `fill`, a root of automatic size takes the available definite
    // size, else it takes its content's size.
    void compute(NodeId root, AvailableSize available, bool fill);
    const NodeLayout& layout(NodeId id) const { return nodes_[id].layout; }
    std::size_t size() const { return nodes_.size(); }
    // The layouts of the nodes `first` to `first + out.size()`, copied out; and back in, for a
    // tree whose inputs are known to be those it was computed with.
    void copy_layouts(NodeId first, std::vector<NodeLayout>& out) const;
    void restore_layouts(NodeId first, const std::vector<NodeLayout>& layouts);

private:
    struct CacheEntry {
        KnownSize known;
        AvailableSize available;
        KnownSize parent;
        Measured result;
        bool used = false;
    };
    struct Node {
        const Style* style = nullptr;
        const Measurable* content = nullptr;
        std::uint32_t first_child = 0;
        std::uint32_t child_count = 0;
        NodeLayout layout;
        std::array<CacheEntry, 4> cache{};
        std::uint8_t cache_next = 0;
    };
    struct Item;
    struct Line;
    struct Scratch;
    struct DepthGuard;
    Scratch& scratch_for(std::size_t depth);

    Measured compute_node(NodeId id, KnownSize known, AvailableSize available, KnownSize parent,
                          bool perform);
    Measured compute_flex(Node& node, KnownSize known, AvailableSize available, KnownSize parent,
                          bool perform);
    void layout_absolute(Node& node, Size size);

    std::vector<Node> nodes_;
    std::vector<NodeId> children_;
    std::vector<std::unique_ptr<Scratch>> scratch_;  // per depth of the recursion
    std::size_t depth_ = 0;
};

}  // namespace velmora::gui
