// The automation lanes' painted bounds, recorded by an invisible probe in each lane so that
// the lane gestures can turn pointer positions into times and values; and the probe element
// that records an element's bounds after layout.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "gui/core/element.hpp"
#include "gui/core/geometry.hpp"
#include "gui/core/style.hpp"
#include "model/editor/binding_ref.hpp"

namespace velmora::ui {

// Where a lane was last painted, in window points; width and height at least 1.
struct LaneBounds {
    float x = 0.0f;
    float y = 0.0f;
    float width = 1.0f;
    float height = 1.0f;
    friend bool operator==(const LaneBounds&, const LaneBounds&) = default;
};

// Shared between the view and its lanes' paint steps; UI thread only.
using LaneProbe = std::map<editor::BindingRef, LaneBounds>;

// Stores the bounds under the lane, replacing an earlier entry; the size raised to at least 1.
void record_lane_bounds(LaneProbe& probe, const editor::BindingRef& lane, gui::Bounds bounds);

// An empty canvas covering its parent that records its bounds under the lane each paint.
gui::AnyElement lane_probe(std::shared_ptr<LaneProbe> probe, editor::BindingRef lane);

// An invisible element of the given style that hands its bounds to `seen` after each layout.
class ProbeElement final : public gui::CustomElement {
public:
    ProbeElement(gui::Style style, std::function<void(gui::Bounds)> seen)
        : style_(std::move(style)), seen_(std::move(seen)) {}
    gui::Style request_layout(gui::Frame&) override { return style_; }
    void prepaint(gui::Frame&, gui::Bounds bounds) override { seen_(bounds); }
    void paint(gui::Frame&, gui::Bounds) override {}
    bool reset_for_reuse() override { return true; }

private:
    gui::Style style_;
    std::function<void(gui::Bounds)> seen_;
};

}  // namespace velmora::ui
