// Reading back the actions a test window dispatched (test-only), as the rigs record them with
// `Window::on_dispatch` into a list of boxed actions.
//
//   sent_of       the dispatched actions of type A, in order
//   action_names  every dispatched action's name, without the "velmora::" namespace
#pragma once

#include <string>
#include <vector>

#include "gui/core/action.hpp"

namespace velmora::ui::testing {

template <class A>
std::vector<A> sent_of(const std::vector<gui::BoxedAction>& log) {
    std::vector<A> out;
    for (const gui::BoxedAction& a : log)
        if (const A* typed = a->as<A>()) out.push_back(*typed);
    return out;
}

std::vector<std::string> action_names(const std::vector<gui::BoxedAction>& log);

}  // namespace velmora::ui::testing
