// Help mode of a window: whether it is on, the subject under the pointer and the one shown,
// where the hovered control lies, and whether a control claimed the current pointer move.
// Controls claim moves innermost first; after each move the window settles the claim.
#pragma once

#include <optional>

#include "gui/core/geometry.hpp"
#include "ui-kit/help.hpp"

namespace velmora::ui_kit {

template <HelpRules R>
class HelpMode {
public:
    using Subject = typename R::Subject;

    bool on = false;
    std::optional<Subject> hovered;
    std::optional<Subject> shown;
    std::optional<gui::Bounds> anchor;  // the hovered control's bounds, in window pixels
    bool claimed = false;

    // Turning help mode off clears the subjects, the anchor and the claim.
    void set_on(bool value) {
        on = value;
        if (on) return;
        hovered.reset();
        shown.reset();
        anchor.reset();
        claimed = false;
    }
    // A control under the pointer offers its subject: the first offer of a move claims it.
    // True when the hovered subject changed.
    bool offer(const Subject& subject) {
        if (!on || claimed) return false;
        claimed = true;
        if (hovered == subject) return false;
        hovered = subject;
        return true;
    }
    // After a pointer move: clears the claim, and the hovered subject and the anchor when no
    // control claimed the move. True when that cleared a subject.
    bool settle() {
        const bool cleared = !claimed && hovered.has_value();
        if (cleared) {
            hovered.reset();
            anchor.reset();
        }
        claimed = false;
        return cleared;
    }
};

}  // namespace velmora::ui_kit
