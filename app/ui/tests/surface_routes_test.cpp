// MIDI learn, the project's control bindings, the generic control-surface ports and the
// mappings panel, routed through a project window's root; and learn mode taking presses.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/control_map.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "base/log.hpp"
#include "base/testing/temp_folder.hpp"
#include "model/control/testing/fake_control_surface.hpp"
#include "model/editing/editor.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace surface_routes_test {
namespace {

using automation::ParamRef;
using control::ControlLearn;
using control::SurfaceTarget;
using Encoding = control::encoding::Encoding;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;

// Sends actions through a project window's root and checks what they do to learn mode, the
// session's bindings, the undo stack and the control map. Each test builds a Learn, which first
// points HOME at a temporary folder and then starts the harness. A binding is made in three steps:
// a target is picked, a control is heard, which yields a proposal, and the proposal is confirmed.
// Traces taken before and after a step show whether it left a mark on the project.
constexpr std::uint64_t kLearnPlayhead = 480000;

// HOME at a folder of the test's own, the XDG folders unset, for as long as it lives: the
// control map is read and written there.
class LearnHome {
public:
    // Both variables are saved before either is changed, so the destructor has the values from
    // before the test.
    LearnHome() {
        keep("HOME");
        keep("XDG_CONFIG_HOME");
        ::setenv("HOME", folder_.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // Runs before the members are destroyed, so the environment no longer points at folder_ when
    // the folder goes away. A variable that was unset is unset again and not left as an empty
    // string.
    ~LearnHome() {
        for (const auto& [name, value] : kept_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // A copy would restore the environment in its own destructor while the first object still
    // relies on the changed one.
    LearnHome(const LearnHome&) = delete;
    LearnHome& operator=(const LearnHome&) = delete;
    // With XDG_CONFIG_HOME unset, the configuration folder falls back to .config under HOME, which
    // is the temporary folder here.
    std::filesystem::path map_file() const {
        return folder_.path() / ".config" / "velmora" / "control-surfaces.json";
    }

private:
    // Copies the text into a string, because the pointer from getenv may not survive a later
    // setenv. A null pointer becomes nullopt, which keeps "unset" apart from "set to nothing".
    void keep(const char* name) {
        const char* value = std::getenv(name);
        kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    velmora::testing::TempFolder folder_{"velmora-learn"};
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

struct Learn {
    // Must stay above the harness: members are built in order and destroyed in reverse, so HOME is
    // in place before h starts and until h is gone.
    LearnHome home;
    WorkspaceHarness h;

    Learn() : h(options()) { h.engine_at(kLearnPlayhead); }
    // Static because the constructor calls it to build h, before the object is complete. Lane 2 is
    // the track that kBassVolume refers to.
    static WorkspaceOptions options() {
        WorkspaceOptions o;
        o.session = SessionBuilder().lane(2, "Bass").lane(3, "Keys").build();
        return o;
    }
    const ControlLearn& learn() { return h.w().learn.read(h.app()); }
    // Worked out from the current session at each call, so a test sees the proposal as it stands
    // after the last action.
    std::optional<control::LearnProposal> proposal() { return learn().proposal(h.session()); }
    // Hands the value straight to the learn state, with no surface port involved. The nested
    // update supplies the context that ControlLearn::hear needs.
    void hear(std::string element, control::SurfaceValue value) {
        h.edit([&](Workspace& w, Workspace::Cx& cx) {
            w.learn.update(cx.app(), [&](ControlLearn& l, ControlLearn::Cx& lcx) {
                l.hear({value, std::move(element), 0, std::nullopt}, lcx);
            });
        });
    }
    void relearn(const SurfaceTarget& target) {
        actions::RelearnControl a;
        a.target = target;
        h.route(a);
    }
    // Refers to the list inside the global store, so a test that wants to compare with an earlier
    // state has to copy it first.
    const std::vector<std::string>& ports() {
        return h.app().global<control_map::ControlMapStore>().map.generic_midi_ports;
    }
};

const SurfaceTarget kBassVolume = SurfaceTarget::of_param(ParamRef::track_volume(2));

TEST(SurfaceRoutes, APickHeardAndConfirmedIsOneBindingAndLearnStaysOn) {
    Learn l;
    l.h.route(actions::ToggleControlLearn::boxed());
    EXPECT_TRUE(l.learn().active());
    l.relearn(kBassVolume);
    ASSERT_TRUE(l.learn().listening());
    l.hear("fader.1", control::SurfaceValue::absolute(Level{1000}));
    // Comes while the first control's proposal is still waiting, and must not replace it.
    l.hear("fader.2", control::SurfaceValue::absolute(Level{2000}));
    ASSERT_TRUE(l.proposal());
    EXPECT_EQ(l.proposal()->element.element, "fader.1") << "only the first control heard";

    const auto before = l.h.trace();
    l.h.route(actions::ConfirmLearn::boxed());
    EXPECT_EQ(l.h.session().undo_stack.size(), before.undo + 1);
    ASSERT_EQ(l.h.session().control_bindings.size(), 1u);
    EXPECT_EQ(l.h.session().control_bindings[0].element, "fader.1");
    EXPECT_EQ(l.h.session().control_bindings[0].target, kBassVolume);
    EXPECT_TRUE(l.learn().active());
    EXPECT_FALSE(l.learn().listening());

    // Taken after the first confirmation, so that its binding and undo step are not counted
    // against the two actions below.
    const auto after = l.h.trace();
    l.h.route(actions::ConfirmLearn::boxed());
    l.h.route(actions::CycleLearnEncoding::boxed());
    EXPECT_TRUE(l.h.left_no_trace(after)) << "without a proposal, nothing";
}

TEST(SurfaceRoutes, FourEncodingStepsComeBackAndLeavingLearnDropsTheProposal) {
    Learn l;
    l.relearn(kBassVolume);
    EXPECT_TRUE(l.learn().active()) << "relearning switches learn on";
    l.hear("fader.1", control::SurfaceValue::absolute(Level{1000}));
    ASSERT_EQ(l.proposal()->encoding, Encoding::Absolute);
    // Starts from Absolute, the encoding proposed for an absolute value. Four steps run through
    // the three relative encodings and end at Absolute again.
    const Encoding order[] = {Encoding::RelativeTwosComplement, Encoding::RelativeBinaryOffset,
                              Encoding::RelativeSignMagnitude, Encoding::Absolute};
    for (const Encoding e : order) {
        l.h.route(actions::CycleLearnEncoding::boxed());
        EXPECT_EQ(l.proposal()->encoding, e);
    }
    // Taken with the proposal still open, so the comparison covers just the act of leaving learn
    // mode.
    const auto before = l.h.trace();
    l.h.route(actions::ToggleControlLearn::boxed());
    EXPECT_FALSE(l.learn().active());
    EXPECT_FALSE(l.proposal());
    EXPECT_TRUE(l.h.left_no_trace(before)) << "no binding written";
}

TEST(SurfaceRoutes, ApplyControlBindingReplacesOrClearsOneElementAsOneStep) {
    Learn l;
    control::ProjectControlBinding b;
    b.element = "knob.1";
    b.target = kBassVolume;
    actions::ApplyControlBinding apply;
    apply.element = "knob.1";
    apply.binding = b;
    l.h.route(apply);
    ASSERT_EQ(l.h.session().control_bindings.size(), 1u);
    const std::size_t steps = l.h.session().undo_stack.size();
    // With no binding to carry the name, the action's own element is what says which control to
    // clear. Clearing adds an undo step of its own.
    apply.binding = std::nullopt;
    l.h.route(apply);
    EXPECT_TRUE(l.h.session().control_bindings.empty());
    EXPECT_EQ(l.h.session().undo_stack.size(), steps + 1);
}

TEST(SurfaceRoutes, AControlSurfacePortTogglesInAndOutAndAMapThatCannotBeSavedChangesNothing) {
    Learn l;
    actions::ToggleControlSurface toggle;
    toggle.port = "Launch Control";
    // A copy and not a reference, since the toggles below change the list in the store.
    const std::vector<std::string> start = l.ports();
    l.h.route(toggle);
    EXPECT_EQ(l.ports(), std::vector<std::string>{"Launch Control"});
    // Calling back() on an empty vector is undefined, so the test stops here if no list has
    // reached the surface. The last entry is the one now in force.
    ASSERT_FALSE(l.h.surface->enabled().empty());
    EXPECT_EQ(l.h.surface->enabled().back(), std::vector<std::string>{"Launch Control"});
    l.h.route(toggle);
    EXPECT_EQ(l.ports(), start);
    EXPECT_EQ(l.h.surface->enabled().back(), start);

    // A lone brace is not complete JSON. The next toggle would add the port again, as the first
    // one did, but with this file in the way both the list and the surface must stay at start.
    velmora::testing::write_text(l.home.map_file(), "{");
    // Opened after the toggles that succeed, so the single message expected below comes from the
    // failed save.
    log::Capture log{"velmora::control_map=warn"};
    l.h.route(toggle);
    EXPECT_EQ(l.ports(), start);
    EXPECT_EQ(l.h.surface->enabled().back(), start);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("control map: could not save generic MIDI ports: ")) << messages[0];
}

TEST(SurfaceRoutes, ToggleMappingsFlipsThePanel) {
    Learn l;
    l.h.route(actions::ToggleMappings::boxed());
    EXPECT_TRUE(l.h.w().mappings_open);
    l.h.route(actions::ToggleMappings::boxed());
    EXPECT_FALSE(l.h.w().mappings_open);
}

// In learn mode a press on a fader neither moves it nor selects its track: unlit, it does
// nothing; highlighted by the pointer, it becomes the pick. The chip's own keys still work.
TEST(LearnMode, APressPicksTheHighlightedControlAndReachesNoControl) {
    Learn l;
    l.h.route(actions::ShowMixView::boxed());
    l.h.route(actions::ToggleControlLearn::boxed());
    // The fader needs a drawn position before its centre can be asked for.
    l.h.draw();
    const gui::Point fader = l.h.tw().centre({"fader", 2});
    const Selection selection = l.h.editor().selection;
    const float volume = l.h.session().track(2)->volume_db;
    // Pressed with no mouse_move before it, so no control is highlighted yet and there is nothing
    // to pick.
    l.h.tw().mouse_down(fader);
    l.h.tw().mouse_up(fader);
    l.h.settle();
    EXPECT_FALSE(l.learn().listening());
    EXPECT_EQ(l.h.editor().selection, selection);
    EXPECT_EQ(l.h.session().track(2)->volume_db, volume);

    // The move is what sets hovered(). The same press at the same point now makes a pick, while
    // selection and volume still match the values saved at the start.
    l.h.tw().mouse_move(fader);
    l.h.settle();
    ASSERT_EQ(l.learn().hovered(), kBassVolume);
    l.h.tw().mouse_down(fader);
    l.h.tw().mouse_up(fader);
    l.h.settle();
    ASSERT_TRUE(l.learn().listening());
    EXPECT_EQ(l.learn().listening()->target, kBassVolume);
    EXPECT_EQ(l.h.editor().selection, selection);
    EXPECT_EQ(l.h.session().track(2)->volume_db, volume);

    l.hear("fader.1", control::SurfaceValue::absolute(Level{1000}));
    // Draws again now that a proposal exists, so that the confirm key is there to be clicked.
    l.h.draw();
    l.h.tw().click("learn-confirm");
    l.h.settle();
    EXPECT_EQ(l.h.session().control_bindings.size(), 1u) << "the chip's key is not taken";
}

}  // namespace
}  // namespace surface_routes_test
}  // namespace velmora::ui
