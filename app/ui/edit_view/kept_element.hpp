// Parts of the arrangement's rows kept from one build of the rows to the next: an element
// built once is placed anew in later frames while what it was built from stays the same, so
// that a scroll or a zoom places it instead of building, laying out and dropping it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/shell/theme.hpp"
#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "model/automation/param_ref.hpp"
#include "model/ids.hpp"

namespace velmora::ui {

// Lays a kept element out in the box of its place, as a root of its own: a root laid out at a
// definite size takes exactly that size, so the element and everything in it land where they
// would as the child the place describes (the place is the element's own style for its box:
// position, insets, size and flex; the element then fills its root).
class KeptElement final : public gui::CustomElement {
public:
    KeptElement(gui::Style place, std::shared_ptr<gui::AnyElement> element)
        : place_(std::move(place)), element_(std::move(element)) {}
    gui::Style request_layout(gui::Frame& frame) override;
    void prepaint(gui::Frame& frame, gui::Bounds bounds) override;
    void paint(gui::Frame& frame, gui::Bounds bounds) override;
    bool reset_for_reuse() override;

private:
    gui::Style place_;
    std::shared_ptr<gui::AnyElement> element_;
};

// Readies an element drawn before to be drawn again; false when it cannot be.
bool ready_again(gui::AnyElement& element);

// The elements of one build by id, each with the key of what it was built from. An element is
// taken at most once a build; the ones a build neither takes nor keeps go when it ends.
template <class Key>
class KeptElements {
public:
    // The element kept under `id` built from `key`, readied to be drawn again; none when there
    // is none, it was built from another key, it is taken already or it cannot be drawn again.
    std::shared_ptr<gui::AnyElement> take(std::uint64_t id, const Key& key) {
        const auto it = entries_.find(id);
        if (it == entries_.end() || it->second.used || !(it->second.key == key) ||
            !ready_again(*it->second.element))
            return nullptr;
        it->second.used = true;
        return it->second.element;
    }
    // Keeps `element`, built from `key`, under `id` for the next build.
    void keep(std::uint64_t id, const Key& key, std::shared_ptr<gui::AnyElement> element) {
        entries_.insert_or_assign(id, Entry{key, std::move(element), true});
    }
    // Ends a build.
    void sweep() {
        std::erase_if(entries_, [](const auto& entry) { return !entry.second.used; });
        for (auto& [id, entry] : entries_) entry.used = false;
    }
    void clear() { entries_.clear(); }

private:
    struct Entry {
        Key key;
        std::shared_ptr<gui::AnyElement> element;
        bool used = false;
    };
    std::unordered_map<std::uint64_t, Entry> entries_;
};

// The row parts of one build of the arrangement's rows, for the next build to take again.
struct KeptRowParts {
    // What a clip block is built from besides the place of its lane's timeline in the window.
    struct BlockKey {
        TrackId track = 0;
        std::uint64_t visible_start = 0;
        std::uint64_t visible_length = 0;
        std::uint64_t extent_start = 0;
        std::uint64_t extent_length = 0;
        std::uint32_t colour = 0;
        bool audible = false;
        bool selected = false;
        bool focused = false;
        bool blade = false;
        bool handles = false;
        float handle_width = 0;
        friend bool operator==(const BlockKey&, const BlockKey&) = default;
    };
    // What a track header is built from besides the session, the drag and help mode (each of
    // whose changes drops every kept part).
    struct HeaderKey {
        std::size_t row_index = 0;
        std::uint64_t depth = 0;
        std::uint8_t height_step = 0;
        bool selected = false;
        bool audible = false;
        bool collapsed = false;
        float width = 0;
        std::optional<automation::ParamRef> held_param;
        gui::EntityId pan{};
        gui::EntityId volume{};
        friend bool operator==(const HeaderKey&, const HeaderKey&) = default;
    };
    std::optional<Theme> theme;       // the one the kept parts were built in
    KeptElements<BlockKey> blocks;    // by clip
    KeptElements<HeaderKey> headers;  // by track

    // Parts built in another theme are dropped.
    void follow_theme(const Theme& now) {
        if (theme == now) return;
        clear();
        theme = now;
    }
    void clear() {
        blocks.clear();
        headers.clear();
    }
};

}  // namespace velmora::ui
