// Small action types of the tests' own, named as the workstation's are, and their registration.
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/core/action.hpp"

namespace velmora::gui::test_actions {

// Each use makes a final struct that passes itself to UnitAction as the template argument. The #
// operator turns the type's name into a literal that joins the prefix, so ToggleSnap is named
// "velmora::ToggleSnap". Window tests compare dispatched actions by these strings, so renaming a
// type changes its action name too.
#define VELMORA_TEST_UNIT_ACTION(Type)                               \
    struct Type final : UnitAction<Type> {                           \
        static constexpr std::string_view kName = "velmora::" #Type; \
    }

VELMORA_TEST_UNIT_ACTION(ToggleSnap);
VELMORA_TEST_UNIT_ACTION(Dismiss);
VELMORA_TEST_UNIT_ACTION(CancelExport);
VELMORA_TEST_UNIT_ACTION(ShowEditView);
VELMORA_TEST_UNIT_ACTION(ShowAgentView);
VELMORA_TEST_UNIT_ACTION(ShowChain);
VELMORA_TEST_UNIT_ACTION(ToggleAutomationManager);
VELMORA_TEST_UNIT_ACTION(ReturnToArrangement);
VELMORA_TEST_UNIT_ACTION(ClearSelection);
VELMORA_TEST_UNIT_ACTION(ToggleHelpMode);
VELMORA_TEST_UNIT_ACTION(ToggleSelectedArm);
VELMORA_TEST_UNIT_ACTION(Undo);

#undef VELMORA_TEST_UNIT_ACTION

struct ToggleLedger final : UnitAction<ToggleLedger> {
    static constexpr std::string_view kName = "velmora::ToggleLedger";
    static constexpr std::string_view kDocumentation = "Shows or hides the ledger.";
};

// The defaulted comparison goes field by field, so two launches are equal when both track and
// scene match.
struct LaunchSlot final : DataAction<LaunchSlot> {
    static constexpr std::string_view kName = "velmora::LaunchSlot";
    std::uint64_t track = 0;
    std::uint32_t scene = 0;
    friend bool operator==(const LaunchSlot&, const LaunchSlot&) = default;
};

// Compared as exact doubles, with no tolerance. The default factor 1.0 is the neutral value for a
// multiplier.
struct ZoomTimeline final : DataAction<ZoomTimeline> {
    static constexpr std::string_view kName = "velmora::ZoomTimeline";
    double factor = 1.0;
    double anchor = 0.0;
    friend bool operator==(const ZoomTimeline&, const ZoomTimeline&) = default;
};

// Called first thing in the test main, before any App is made.
inline void register_test_actions() {
    // Declaring a type above does not register it; a new one must also be added to this list.
    register_actions<ToggleSnap, Dismiss, CancelExport, ShowEditView, ShowAgentView, ShowChain,
                     ToggleAutomationManager, ReturnToArrangement, ClearSelection, ToggleHelpMode,
                     ToggleSelectedArm, Undo, ToggleLedger, LaunchSlot, ZoomTimeline>();
}

}  // namespace velmora::gui::test_actions
