// The menus of the device side: a device, an empty chain place, a track's instrument, one
// parameter and the named values of a hosted parameter.
#include "app/ui/context_menu/device_menu.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/ui/testing/menu_rows.hpp"
#include "model/automation/binding.hpp"
#include "model/devices/catalog.hpp"
#include "model/devices/device.hpp"
#include "model/devices/scanning.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::context_menu {
namespace {

using testing::describe;
using Lines = std::vector<std::string>;

// These ids are shared by the tests; 99 is kept out of the list and stands for a missing track,
// device or parameter in the checks below.
constexpr TrackId kKeys = 1;
constexpr TrackId kGuitar = 2;
constexpr TrackId kBare = 3;
constexpr DeviceId kSynth = 10;
constexpr DeviceId kArp = 11;
constexpr DeviceId kBlank = 12;
constexpr DeviceId kComp = 13;
// Positions in the device catalog, not device ids. Reordering the catalog changes what keys_studio
// builds and breaks the expected names "synth" and "arpeggiator".
constexpr std::size_t kSynthSpec = 4;
constexpr std::size_t kArpSpec = 0;

// The curve has no points. The binding alone makes a parameter count as automated, which is enough
// to turn the "automate" rows into "show lane" rows.
automation::Binding curve_on(const automation::ParamRef& param) {
    return automation::Binding{automation::ControlSource{automation::Curve()}, param,
                               automation::Binding::full_depth};
}

// With neither inputs nor outputs, the header note has no domain to name on either side and reads
// "unknown · — → —".
devices::Device blank_device() {
    devices::Device d;
    d.id = kBlank;
    d.name = "blank";
    d.kind = devices::NativeKind{};
    return d;
}

// A hosted compressor whose "mode" has three named values and is stored at the middle one,
// and whose "knee" has two named values and no value at all.
Session hosted_session() {
    // Names are spread evenly over 0 to 1, so the three of "mode" lie at 0, 0.5 and 1 and the
    // stored 0.5 is "half". The step count given with a parameter is one less than its number of
    // names: 2 for three, 1 for two. "gain" has no names and so offers no options menu.
    devices::Device comp;
    comp.id = kComp;
    comp.name = "Comp";
    devices::HostedPlugin hosted;
    hosted.set_param(5, 0.5);
    comp.kind = hosted;
    comp.inputs = {{"in", devices::Domain::Audio}};
    comp.outputs = {{"out", devices::Domain::Audio}};
    plugins::PluginReading reading;
    reading.params.push_back({5, "mode", "", {"off", "half", "full"}, std::nullopt, 2, true, false, false});
    reading.params.push_back({6, "knee", "", {"hard", "soft"}, std::nullopt, 1, false, false, false});
    reading.params.push_back({7, "gain", "", {}, 0.25, 0, true, false, false});
    return velmora::testing::SessionBuilder()
        .lane(kGuitar, "GUITAR")
        .device(kGuitar, comp)
        .with([&](Session& s) {
            // The reading is kept beside the track's device, under the device id. The lambda
            // copies the local reading into shared storage, so the session does not depend on this
            // function's locals.
            s.device_readings[kComp] = std::make_shared<const plugins::PluginReading>(reading);
        })
        .build();
}

// The arpeggiator is added before the synth, so the synth is spine[1] on the KEYS track; a test
// below relies on that index. The builder itself is returned so that a test can add lanes, devices
// or edits before building.
velmora::testing::SessionBuilder keys_studio() {
    velmora::testing::SessionBuilder b;
    b.lane(kKeys, "KEYS", devices::Domain::Events)
        .catalog_device(kKeys, kArpSpec, kArp)
        .catalog_device(kKeys, kSynthSpec, kSynth)
        .lane(kBare, "BARE", devices::Domain::Events);
    return b;
}

TEST(DeviceMenuTest, SynthRowsExactly) {
    const Session session =
        keys_studio()
            .edit(kKeys,
                  [](Track& t) {
                      // Three edges cover three outcomes: a valid input of the synth is listed
                      // with its port name, the arpeggiator's edge is left out, and output 3,
                      // which the synth does not have, shows a dash for the port.
                      t.chain.edges = {
                          {kSynth, 0, true, "MIDI in"}, {kArp, 0, false, "x"}, {kSynth, 3, false, "out 7"}};
                  })
            .build();
    const auto rows = device_menu_items(session, kKeys, kSynth);
    EXPECT_EQ(describe(rows), (Lines{
                                  "note · instrument · events → audio",
                                  "separator",
                                  "action · bypass · velmora::ToggleDeviceBypass",
                                  "action · automate bypass · velmora::BindParam",
                                  "note · in ← MIDI in",
                                  "note · — → out 7",
                                  "separator",
                                  "action · remove synth · velmora::RemoveDevice · destructive",
                              }));
    // The row texts show only the action's type, so the payload is checked separately. Index 3 is
    // the "automate bypass" row, and its target must be the bypass of this very device.
    EXPECT_EQ(rows[3].action->as<actions::BindParam>()->param,
              automation::ParamRef::device_bypass(kKeys, kSynth));
    EXPECT_EQ(rows[7].action->as<actions::RemoveDevice>()->device, kSynth);
    // An unknown device and an unknown track both give no rows at all, not even a note.
    EXPECT_TRUE(device_menu_items(session, kKeys, 99).empty());
    EXPECT_TRUE(device_menu_items(session, 99, kSynth).empty());
}

TEST(DeviceMenuTest, BypassedDeviceWithACurveAndADeviceWithoutPorts) {
    const auto bypass = automation::ParamRef::device_bypass(kKeys, kSynth);
    const Session session = keys_studio()
                                .edit(kKeys,
                                      [&](Track& t) {
                                          // The bypass flag and the bypass curve are independent,
                                          // and setting both in one session checks both changed
                                          // rows: the flag turns "bypass" into "enable", the curve
                                          // turns "automate bypass" into "show bypass lane".
                                          t.chain.spine[1].bypassed = true;
                                          t.bindings.push_back(curve_on(bypass));
                                      })
                                .device(kBare, blank_device())
                                .build();
    const auto rows = device_menu_items(session, kKeys, kSynth);
    const auto lines = describe(rows);
    EXPECT_EQ(lines[2], "action · enable · velmora::ToggleDeviceBypass");
    EXPECT_EQ(rows[2].action->as<actions::ToggleDeviceBypass>()->device, kSynth);
    EXPECT_EQ(lines[3], "action · show bypass lane · velmora::ToggleAutomationLane");
    // The row refers to the lane by its parameter, not by a position in the track's bindings, so
    // it still finds the lane if other bindings come or go.
    EXPECT_EQ(rows[3].action->as<actions::ToggleAutomationLane>()->binding,
              editor::BindingRef::for_param(bypass));
    EXPECT_EQ(describe(device_menu_items(session, kBare, kBlank))[0], "note · unknown · — → —");
}

TEST(ChainSlotMenuTest, RowsByCategoryAndWhereTheyLand) {
    const Session session = keys_studio().build();
    // Counts the rows whose label carries a slot number. Without it the test could pass with no
    // device ever landing elsewhere.
    std::size_t relocated = 0;
    // The track holds two devices, so the places are before the first, between them and after the
    // last.
    for (const std::size_t place : {0U, 1U, 2U}) {
        const auto rows = chain_slot_menu_items(session, kKeys, place);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].kind, MenuItem::Kind::Note) << place;
        for (const auto& row : rows) {
            // Category notes carry no insert action to inspect, so they are passed over before the
            // action is read.
            if (row.kind != MenuItem::Kind::Action) continue;
            const auto* insert = row.action->as<actions::InsertDevice>();
            ASSERT_NE(insert, nullptr);
            EXPECT_EQ(insert->wanted, place);
            // The expected place comes from the session's own insertion rule, so the menu is held
            // to what the model answers and not to a copy of the rule. A row is offered only if
            // that rule gives a place.
            const auto lands = session.device_insertion(kKeys, insert->spec, place);
            ASSERT_TRUE(lands.has_value());
            const std::string name(devices::CATALOG[insert->spec].name);
            // Places count from 0 but the label counts from 1: a device that lands at index 1 when
            // another place was asked for reads "goes to slot 2". When it lands where it was
            // wanted, the plain name is enough.
            EXPECT_EQ(row.label.str(),
                      *lands == place ? name : name + " · goes to slot " + std::to_string(*lands + 1));
            if (*lands != place) ++relocated;
        }
    }
    // An event processor asked for after the synth lands before it.
    EXPECT_GT(relocated, 0U);
    // An empty events lane takes the event processors and the instruments, in catalog order.
    const auto bare = describe(chain_slot_menu_items(session, kBare, 0));
    ASSERT_GE(bare.size(), 3U);
    EXPECT_EQ(bare[0], "note · event processor");
    EXPECT_EQ(bare[1], "action · arpeggiator · velmora::InsertDevice");
    // A missing track still gives one explanatory note here, unlike the device menu, which comes
    // back empty.
    EXPECT_EQ(describe(chain_slot_menu_items(session, 99, 0)), (Lines{"note · nothing fits this slot"}));
}

TEST(InstrumentMenuTest, OfferedInstrumentsWithTheCurrentMarked) {
    const Session session = keys_studio().lane(kGuitar, "GUITAR").build();
    const auto rows = instrument_menu_items(session, kKeys);
    const auto lines = describe(rows);
    // A heading, a separator, at least one offer, a separator and the remove row make five. The
    // fixed indices below rely on that minimum.
    ASSERT_GE(lines.size(), 5U);
    EXPECT_EQ(lines[0], "note · synth");
    EXPECT_EQ(lines[1], "separator");
    std::size_t marked = 0;
    // Walks the offers only, skipping two rows at the top and two at the bottom. With five rows,
    // just i = 2 is visited. Adding 2 to i instead of subtracting it from the unsigned size avoids
    // wrapping on a short list.
    for (std::size_t i = 2; i + 2 < lines.size(); ++i) {
        const auto* swap = rows[i].action->as<actions::SwapInstrument>();
        ASSERT_NE(swap, nullptr) << lines[i];
        EXPECT_EQ(swap->track, kKeys);
        // The current instrument is marked by a leading dot in its label and remains a normal swap
        // row.
        if (rows[i].label.view().starts_with("· ")) {
            ++marked;
            EXPECT_EQ(rows[i].label.str(), "· synth");
        }
    }
    EXPECT_EQ(marked, 1U);
    EXPECT_EQ(lines[lines.size() - 2], "separator");
    EXPECT_EQ(lines.back(), "action · remove synth · velmora::RemoveDevice · destructive");
    EXPECT_EQ(rows.back().action->as<actions::RemoveDevice>()->device, kSynth);

    // An events track without an instrument still gets a menu, with a heading that says so and
    // without a remove row, since there is nothing to remove.
    const auto bare = describe(instrument_menu_items(session, kBare));
    EXPECT_EQ(bare[0], "note · no instrument");
    for (const auto& line : bare) EXPECT_EQ(line.find("remove"), std::string::npos) << line;
    // An audio track takes no instrument, so its menu is empty, as is that of a missing track.
    EXPECT_TRUE(instrument_menu_items(session, kGuitar).empty());
    EXPECT_TRUE(instrument_menu_items(session, 99).empty());
}

TEST(ParamMenuTest, AutomatableAutomatedAndNotAutomatable) {
    const Session session = hosted_session();
    const auto mode = automation::ParamRef::device_param(kGuitar, kComp, 5);
    EXPECT_EQ(describe(param_menu_items(session, kGuitar, kComp, 5)),
              (Lines{"note · mode", "separator", "action · automate · velmora::BindParam",
                     "note · stored, not yet rendered"}));
    // A parameter that cannot be automated gets a single note: the reason joins the name, and
    // neither separator nor action follows.
    EXPECT_EQ(describe(param_menu_items(session, kGuitar, kComp, 6)),
              (Lines{"note · knee · not automatable"}));

    // The copy leaves the constant session as it was, so both states of the same parameter are
    // compared within one test.
    Session automated = session;
    automated.track_mut(kGuitar)->bindings.push_back(curve_on(mode));
    const auto rows = param_menu_items(automated, kGuitar, kComp, 5);
    EXPECT_EQ(describe(rows),
              (Lines{"note · mode", "separator", "action · show lane · velmora::ToggleAutomationLane",
                     "action · clear automation · velmora::ClearCurve · destructive",
                     "note · stored, not yet rendered"}));
    // Clearing is destructive, so the row must point at this parameter's own lane.
    EXPECT_EQ(rows[3].action->as<actions::ClearCurve>()->binding, editor::BindingRef::for_param(mode));
}

TEST(ParamOptionsMenuTest, TheCurrentValueIsMarked) {
    const Session session = hosted_session();
    const auto rows = param_options_menu_items(session, kComp, 5);
    // Unmarked rows begin with two spaces where the current one has a dot and a space, which keeps
    // the names aligned. Both prefixes are part of the label and therefore of the expected text.
    EXPECT_EQ(describe(rows),
              (Lines{"action ·   off · velmora::SetDeviceParam", "action · · half · velmora::SetDeviceParam",
                     "action ·   full · velmora::SetDeviceParam", "separator",
                     "action · reset · velmora::SetDeviceParam"}));
    const auto* full = rows[2].action->as<actions::SetDeviceParam>();
    EXPECT_EQ(full->device, kComp);
    EXPECT_EQ(full->param, 5U);
    // The last of three names lies at 2 / 2 = 1.0. The menu sends this normalized value, not the
    // index of the name.
    EXPECT_EQ(full->value, std::optional(1.0));
    // Reset sends no value at all, which differs from sending 0.0: that would store the first
    // option.
    EXPECT_EQ(rows[4].action->as<actions::SetDeviceParam>()->value, std::nullopt);

    // No value: the option at 0.0 is the current one.
    EXPECT_EQ(describe(param_options_menu_items(session, kComp, 6))[0],
              "action · · hard · velmora::SetDeviceParam");
    // No named values, an unknown parameter and an unknown device all lead to an empty menu.
    EXPECT_TRUE(param_options_menu_items(session, kComp, 7).empty());
    EXPECT_TRUE(param_options_menu_items(session, kComp, 99).empty());
    EXPECT_TRUE(param_options_menu_items(session, 99, 5).empty());
}

}  // namespace
}  // namespace velmora::context_menu
