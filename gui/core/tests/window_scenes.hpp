// Scenes of the window tests: a view built by a test function, absolutely placed boxes and
// key bindings installed on the app.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/core/keymap.hpp"
#include "gui/core/window.hpp"

namespace velmora::gui::window_scenes {

// A view whose tree a test function builds.
struct Scene {
    std::function<AnyElement(Window&)> build;
    AnyElement render(Window& window, Context<Scene>&) { return build(window); }
};

inline std::function<AnyView(Window&, App&)> scene(std::function<AnyElement(Window&)> build) {
    return [build = std::move(build)](Window&, App& app) -> AnyView { return app.insert(Scene{build}); };
}

// A box placed at (x, y) with size (w, h) inside its parent.
inline Div box(ElementId id, float x, float y, float w, float h) {
    Div d;
    d.id = std::move(id);
    d.style.position = Position::Absolute;
    d.style.inset.left = px(x);
    d.style.inset.top = px(y);
    d.style.size = {px(w), px(h)};
    return d;
}

inline Div root_box() {
    Div d;
    d.id = ElementId("root");
    d.style.size = {Length::full(), Length::full()};
    return d;
}
inline void bind(App& app, std::string_view key, BoxedAction action, std::string_view predicate) {
    std::shared_ptr<const ContextPredicate> p;
    if (!predicate.empty()) p = std::make_shared<const ContextPredicate>(*parse_predicate(predicate));
    std::vector<KeyBinding> bindings;
    bindings.push_back(*KeyBinding::make(key, std::move(action), p));
    app.keymap().install(std::move(bindings));
}
}  // namespace velmora::gui::window_scenes
