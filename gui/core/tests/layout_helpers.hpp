// Builders shared by the layout and frame tests: styled boxes over FixedAdvanceText.
#pragma once

#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "gui/core/element.hpp"
#include "gui/core/frame.hpp"
#include "gui/core/text_system.hpp"

namespace velmora::gui::testing {

template <class F>
Style style(F f) {
    Style s;
    f(s);
    return s;
}

template <class... C>
Div box(std::optional<ElementId> id, Style s, C... children) {
    Div d;
    d.id = std::move(id);
    d.style = std::move(s);
    (d.children.emplace_back(std::move(children)), ...);
    return d;
}

// A fixed-size box with an id.
inline Div sized(ElementId id, float w, float h) {
    return box(std::move(id), style([&](Style& s) { s.size = {px(w), px(h)}; }));
}

struct Scene {
    FixedAdvanceText text;  // 0.5 × size per code point; ascent 0.75, descent 0.25
    Frame frame{text, {1440, 900}};

    void draw(AnyElement root) { frame.draw(std::move(root)); }
    Bounds at(const ElementId& id) const {
        const std::optional<Bounds> b = frame.bounds_of(id);
        EXPECT_TRUE(b.has_value()) << "no element " << id.display();
        return b.value_or(Bounds{});
    }
    // The text ops in paint order.
    std::vector<const TextLine*> texts() const {
        std::vector<const TextLine*> out;
        for (const auto& item : frame.display_list().items()) {
            if (auto* t = std::get_if<TextLine>(&item.op)) out.push_back(t);
        }
        return out;
    }
};

inline Bounds rect(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }

}  // namespace velmora::gui::testing
