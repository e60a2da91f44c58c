// Parameter bindings and device-chain edits routed through a project window's root, and the
// chain brought into the bottom slot.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "model/devices/catalog.hpp"
#include "model/devices/scanning.hpp"
#include "model/editing/editor.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace device_routes_test {
namespace {

using automation::ParamRef;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;
using velmora::testing::event_clip;
using velmora::testing::SessionBuilder;

// Device ids used by the routes below. They are distinct from the track ids 1 and 2 and from the
// event clip's id 20.
constexpr DeviceId kHosted = 40;
constexpr DeviceId kSynth = 50;

// A hosted effect (40) on VOX (1) whose reading gives parameter 1 four steps and parameter 3
// none; a synth (50) on KEYS (2), which holds an event clip (20).
Session chains() {
    // The hosted device is built from a scan result instead of by hand, and it starts without a
    // stored value for the parameters the tests set.
    plugins::ScannedPlugin verb;
    verb.path = "/plugins/VERB.vst3";
    verb.name = "VERB";
    verb.vendor = "Acme";
    verb.version = "1.0";
    verb.kind = plugins::PluginKind::Effect;
    std::array<std::uint8_t, 16> bytes{};
    bytes.fill(1);
    verb.id = plugins::PluginId::vst3(bytes);
    Session s = SessionBuilder()
                    .lane(1, "VOX")
                    .device(1, verb.build_device(kHosted))
                    .lane(2, "KEYS", devices::Domain::Events)
                    .catalog_device(2, 4, kSynth)
                    .clip(2, event_clip(20, 0, 96000))
                    .build();
    plugins::PluginReading reading;
    // Both parameters can be automated and differ in their steps, so one session can show a value
    // being rounded and a value being kept as given.
    for (const std::uint64_t id : {1u, 3u}) {
        plugins::PluginParam p;
        p.id = id;
        p.name = id == 1 ? "mode" : "mix";
        p.automatable = true;
        if (id == 1) p.steps = 4;
        reading.params.push_back(p);
    }
    // Stepping depends on this entry: the step count is in the reading, not in the device's stored
    // values.
    s.device_readings[kHosted] = std::make_shared<const plugins::PluginReading>(reading);
    return s;
}

// A project window on the session above, with short readers for the values the tests compare. A
// new one is made wherever a test must not see earlier edits.
struct Chains {
    WorkspaceHarness h;

    explicit Chains(std::uint64_t playhead = 480000) : h(options()) { h.engine_at(playhead); }
    // Static because the result is needed to construct h, before the object is complete.
    static WorkspaceOptions options() {
        WorkspaceOptions o;
        o.session = chains();
        return o;
    }
    // Keeps "nothing stored" apart from a stored 0.0, which the reset test depends on. The device
    // must exist and be hosted, since neither pointer is checked.
    std::optional<double> hosted(plugins::ParamId p) {
        const auto* v = h.session().device(kHosted)->hosted()->stored(p);
        return v ? std::optional<double>(v->normalized) : std::nullopt;
    }
    // Takes only parameters the synth really has, because the lookup result is dereferenced
    // unchecked.
    double synth(std::uint64_t p) { return h.session().device(kSynth)->native_param(p)->value; }
    const ChainPanel& chain() { return h.w().chain_panel.read(h.app()); }
    // Sets the panel directly instead of routing an action, so a test can choose its starting
    // state without using the route it is about to check. Settling afterwards lets the
    // notification run before anything is read or counted.
    void chain_open(bool open) {
        h.w().chain_panel.update(h.app(), [&](ChainPanel& p, gui::Context<ChainPanel>& cx) {
            p.open = open;
            cx.notify();
        });
        h.settle();
    }
};

// An empty value asks for a reset; a number is a normalized value that the route may still clamp
// or step.
gui::BoxedAction set_param(DeviceId device, std::uint64_t param, std::optional<double> value) {
    actions::SetDeviceParam a;
    a.device = device;
    a.param = param;
    a.value = value;
    return gui::boxed(std::move(a));
}
gui::BoxedAction bind_param(ParamRef param) {
    actions::BindParam a;
    a.param = param;
    return gui::boxed(std::move(a));
}
// The wanted place is always 0, since the rows below ask whether an insertion is accepted, not
// where it lands.
gui::BoxedAction insert_device(TrackId track, std::uint64_t spec) {
    actions::InsertDevice a;
    a.track = track;
    a.spec = spec;
    a.wanted = 0;
    return gui::boxed(std::move(a));
}
// Serves the actions that are fully described by a track and a device, here removal and the bypass
// toggle.
template <class A>
gui::BoxedAction on_device(TrackId track, DeviceId device) {
    A a;
    a.track = track;
    a.device = device;
    return gui::boxed(std::move(a));
}
gui::BoxedAction swap_instrument(TrackId track, LibraryItem row) {
    actions::SwapInstrument a;
    a.track = track;
    a.row = row;
    return gui::boxed(std::move(a));
}

// Each edit is one record, or nothing when the session refuses it.
TEST(DeviceRoutes, EachEditIsOneRecordOrNoTrace) {
    // The action is held as a function so that it is built only when its row runs. The edits flag
    // says whether one undo record is expected or none.
    struct Row {
        const char* name;
        std::function<gui::BoxedAction()> action;
        bool edits;
    };
    // The refusals cover a wrong domain, a catalog position beyond the end, and a missing track or
    // device. Position 5 is accepted on the audio track while 4, the synth, is not, so the domain
    // and not the track causes that refusal.
    const Row rows[] = {
        {"BindParam", [] { return bind_param(ParamRef::track_volume(1)); }, true},
        {"InsertDevice", [] { return insert_device(1, 5); }, true},
        {"InsertDevice of a synth on audio", [] { return insert_device(1, 4); }, false},
        {"InsertDevice past the catalog", [] { return insert_device(1, 7); }, false},
        {"InsertDevice on a missing track", [] { return insert_device(9, 0); }, false},
        {"RemoveDevice", [] { return on_device<actions::RemoveDevice>(1, kHosted); }, true},
        {"RemoveDevice of a missing device", [] { return on_device<actions::RemoveDevice>(1, 99); }, false},
        {"ToggleDeviceBypass", [] { return on_device<actions::ToggleDeviceBypass>(1, kHosted); }, true},
        {"SetDeviceParam", [] { return set_param(kHosted, 3, 0.5); }, true},
        {"SetDeviceParam of a missing device", [] { return set_param(99, 3, 0.5); }, false},
        {"SwapInstrument", [] { return swap_instrument(2, LibraryItem::device(3)); }, true},
        {"SwapInstrument on an audio track", [] { return swap_instrument(1, LibraryItem::device(3)); },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new window for each row keeps the rows independent; otherwise RemoveDevice would take
        // away the device that the later bypass and parameter rows need.
        Chains c;
        const auto before = c.h.trace();
        // A refused edit still counts as handled, so the dispatch result alone does not tell
        // whether anything changed. The undo stack does.
        EXPECT_EQ(c.h.route(row.action()), gui::Dispatched::Taken);
        const std::size_t records = c.h.session().undo_stack.size() - before.undo;
        EXPECT_EQ(records, row.edits ? 1u : 0u);
        // The record count could stay the same while other state moved, so a refused row is also
        // compared with the whole trace taken before.
        if (!row.edits) {
            EXPECT_TRUE(c.h.left_no_trace(before));
        }
        EXPECT_FALSE(c.h.w().status_message) << "nothing is shown";
    }
}

TEST(DeviceRoutes, DeviceParametersAreClampedAndSteppedAndAResetIsOneStep) {
    Chains c;
    // Values outside 0 to 1 are brought to the nearer end instead of being refused: 1.7 is stored
    // as 1.0 and -0.2 as 0.0.
    c.h.route(set_param(kSynth, 1, 1.7));
    EXPECT_EQ(c.synth(1), 1.0);
    c.h.route(set_param(kSynth, 1, -0.2));
    EXPECT_EQ(c.synth(1), 0.0);
    // Four steps put the allowed values 0.25 apart. 0.34 × 4 = 1.36 rounds to 1, and 1 / 4 is
    // 0.25.
    c.h.route(set_param(kHosted, 1, 0.34));
    EXPECT_EQ(c.hosted(1), 0.25) << "four steps";
    // Parameter 3 has no steps, so 0.6 is stored unchanged.
    c.h.route(set_param(kHosted, 3, 0.6));
    EXPECT_EQ(c.hosted(3), 0.6);
    // Taken after the earlier edits, so the difference below belongs to the reset alone.
    const std::size_t steps = c.h.session().undo_stack.size();
    c.h.route(set_param(kHosted, 3, std::nullopt));
    EXPECT_EQ(c.hosted(3), std::nullopt) << "reset";
    EXPECT_EQ(c.h.session().undo_stack.size(), steps + 1);
}

TEST(DeviceRoutes, BindParamSeedsOneLinearPointAtThePlayheadOnce) {
    Chains c(0);
    const ParamRef volume = ParamRef::track_volume(2);
    // Read before binding, because afterwards the lane itself could supply the value and the
    // comparison would prove little.
    const auto current = c.h.session().param_value(volume, Samples{0});
    ASSERT_TRUE(current);
    c.h.route(bind_param(volume));
    const auto points = c.h.session().lane_points(editor::BindingRef::for_param(volume));
    ASSERT_TRUE(points);
    ASSERT_EQ(points->size(), 1u);
    EXPECT_EQ((*points)[0].at, Samples{0});
    EXPECT_EQ((*points)[0].shape, Shape::Linear);
    // The seeded point repeats the value the parameter already had, so binding does not change the
    // level at the playhead.
    EXPECT_EQ(Level{(*points)[0].value}, *current);
    const auto before = c.h.trace();
    // Binding a second time must neither add a point nor leave an undo record, or repeated
    // commands would fill the history with empty steps.
    c.h.route(bind_param(volume));
    EXPECT_TRUE(c.h.left_no_trace(before)) << "already bound";
}

TEST(DeviceRoutes, ShowChainOpensTheChainInTheSlotAndNeverCollapsesIt) {
    Chains c;
    c.h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.bottom_slot = BottomSlot::Chain;
        cx.notify();
    });
    // First the state the action asks for is set up in full, with the chain in the slot and its
    // panel open, so that routing the action has nothing left to do.
    c.chain_open(true);
    const gui::EntityId workspace = c.h.workspace().entity_id();
    // Counted after the set-up has settled, so the notifications of the preparation are not
    // charged to the action.
    const int notified = c.h.tw().notify_count(workspace);
    c.h.route(actions::ShowChain::boxed());
    EXPECT_TRUE(c.chain().open);
    EXPECT_EQ(c.h.tw().notify_count(workspace), notified) << "nothing changed, nothing notified";

    // Now both parts are wrong, with the panel closed and another view in the slot, and one action
    // has to correct both.
    c.chain_open(false);
    c.h.edit([](Workspace& w, Workspace::Cx& cx) {
        w.bottom_slot = BottomSlot::Automation;
        cx.notify();
    });
    c.h.route(actions::ShowChain::boxed());
    EXPECT_EQ(c.h.w().bottom_slot, BottomSlot::Chain);
    EXPECT_TRUE(c.chain().open);
}

TEST(DeviceRoutes, ToggleChainFollowingTheSelectionWithoutAnEventClipCollapsesTheChain) {
    Chains c;
    // The slot follows the selection, and no event clip is selected. The chain is therefore what
    // the slot shows, and toggling closes the panel without pinning the slot to Chain.
    ASSERT_EQ(c.h.w().bottom_slot, BottomSlot::Follow);
    c.chain_open(true);
    c.h.route(actions::ToggleChain::boxed());
    EXPECT_EQ(c.h.w().bottom_slot, BottomSlot::Follow);
    EXPECT_FALSE(c.chain().open);
}

}  // namespace
}  // namespace device_routes_test
}  // namespace velmora::ui
