// A tall list of rows that builds, lays out and paints only the rows of its visible band:
// it is as tall as all rows together, and its supplier, asked once in prepaint with the band
// (offsets from the stack's top), gives the rows to show with their offsets and heights.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "gui/core/element.hpp"

namespace velmora::gui {
class App;
class Window;
}  // namespace velmora::gui

namespace velmora::ui {

struct StackRow {
    float y = 0;  // from the stack's top
    float height = 0;
    gui::AnyElement element;
    // The stack shows the row it already has at this offset instead of `element`.
    bool kept = false;
};

using RowSupplier = std::function<std::vector<StackRow>(gui::Window&, gui::App&, float top, float bottom)>;
// A supplier told the offsets (sorted) of the rows the stack still holds from the band before,
// each one reusable as it is: it may give any of those as a `kept` row instead of building it.
using KeepingRowSupplier = std::function<std::vector<StackRow>(gui::Window&, gui::App&, float top,
                                                               float bottom, const std::vector<float>& held)>;

// The band of a stack whose top is at `stack_top`, of `content_height`, inside `mask`.
struct Band {
    float top = 0;
    float bottom = 0;
    friend bool operator==(const Band&, const Band&) = default;
};
Band visible_band(gui::Bounds mask, float stack_top, float content_height);

class RowStack final : public gui::CustomElement {
public:
    RowStack(gui::Window& window, gui::App& app, RowSupplier supplier, float content_height);
    RowStack(gui::Window& window, gui::App& app, KeepingRowSupplier supplier, float content_height)
        : window_(window), app_(app), supplier_(std::move(supplier)), content_height_(content_height) {}
    gui::Style request_layout(gui::Frame& frame) override;
    // Stops the program when run a second time in one frame: the supplier is asked once.
    void prepaint(gui::Frame& frame, gui::Bounds bounds) override;
    void paint(gui::Frame& frame, gui::Bounds bounds) override;
    // A frame that keeps the view's output (a scroll, another view redrawn) shows the same
    // rows again while the band stays; a moved band asks the supplier again, which may keep
    // the rows it still shows.
    bool reset_for_reuse() override;

private:
    gui::Window& window_;
    gui::App& app_;
    KeepingRowSupplier supplier_;
    float content_height_;
    std::vector<StackRow> rows_;
    std::optional<Band> band_;  // the band `rows_` were built for, while they can be reused
    bool prepainted_ = false;
};

}  // namespace velmora::ui
