/*
 * Checks which tracks a recording would use, where live playing is heard and how audio inputs are
 * named and offered. A Rig builds a session track by track, and the session's queries then derive
 * their answer from the armed flags, device chains, monitor modes and the catalog of audio inputs.
 * Most expectations are compared as text, so one line shows both the choice and its wording. The
 * last test goes through a harness instead, because it watches notifications.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using devices::Domain;
using routing::AudioInputDevice;
using routing::InputChannels;
using routing::InputDeviceRef;
using routing::InputEndpoint;

// The indexes depend on the catalog's order: the tests need entry 0 to be a device that does not
// make a lane an instrument lane, and entry 4 to be one that does.
devices::Device arp(DeviceId id) { return devices::CATALOG[0].build(id); }
devices::Device synth(DeviceId id) { return devices::CATALOG[4].build(id); }

// Tracks in order; `armed` lists the armed ones.
struct Rig {
    Session s = Session::blank(1, "Song");

    // Ids must be new within a rig, since a repeated one would replace the track but stand twice
    // in track_order. The returned reference lets a case set the input, role or monitor mode
    // afterwards.
    Track& add(TrackId id, std::string name, Domain domain, std::vector<devices::Device> chain = {},
               bool armed = false) {
        Track t = testing::lane(id, std::move(name), domain);
        t.chain = devices::Chain(std::move(chain), {});
        t.armed = armed;
        s.tracks[id] = std::move(t);
        s.track_order.push_back(id);
        return s.tracks[id];
    }
};

// Channels count from 0 while labels count from 1, so {7} prints as 8. The result of from_list is
// dereferenced unchecked, so pass only lists that it accepts.
InputEndpoint endpoint(std::string device, std::vector<std::uint16_t> channels) {
    return InputEndpoint{InputDeviceRef::named(std::move(device)),
                         *InputChannels::from_list(std::move(channels))};
}

// Flattens a plan or its refusal into one line. The event target is written before the audio lanes
// whatever the track order, as in "events 2 audio 1<...".
std::string outcome(const Session& s) {
    const auto plan = s.record_plan();
    if (!plan) return plan.error().label();
    std::string out = plan->label(s) + ":";
    if (plan->event_target) out += " events " + std::to_string(*plan->event_target);
    for (const auto& a : plan->audio) out += " audio " + std::to_string(a.track) + "<" + a.endpoint.label();
    return out;
}

TEST(RecordPlan, ArmedLanesOrTheFirstRefusal) {
    struct Case {
        const char* name;
        std::vector<AudioInputDevice> catalog;
        void (*build)(Rig&);
        std::string expected;
    };
    // The last two cases sit at the edge of 16-bit channel numbers: channel 65535 is input 65536,
    // which no longer fits in 16 bits, while 65534 is the last channel of a device with 65535.
    const Case cases[]{
        {"nothing armed", {}, [](Rig& r) { r.add(1, "Vox", Domain::Audio); }, "arm a track to record"},
        {"an events lane without an instrument",
         {},
         [](Rig& r) { r.add(1, "Keys", Domain::Events, {arp(50)}, true); },
         "arm a track to record"},
        {"an events lane ending in an arpeggiator",
         {},
         [](Rig& r) {
             // The order in the chain decides: a synth followed by an arpeggiator does not count,
             // while the reverse order does in InstrumentAndLiveTargets.
             r.add(1, "Keys", Domain::Events, {synth(50), arp(51)}, true);
         },
         "arm a track to record"},
        {"armed bus and control lane are passed over",
         {},
         [](Rig& r) {
             r.add(1, "Bus", Domain::Audio, {}, true).role = TrackRole::Bus;
             r.add(2, "Ctl", Domain::Control, {}, true);
         },
         "arm a track to record"},
        {"only the instrument lane",
         {},
         [](Rig& r) { r.add(1, "Piano", Domain::Events, {synth(50)}, true); },
         "Piano: events 1"},
        {"the first instrument lane takes the MIDI",
         {},
         [](Rig& r) {
             r.add(1, "Piano", Domain::Events, {synth(50)}, true);
             // A second armed instrument is left out without a refusal, and the label names just
             // the first lane.
             r.add(2, "Organ", Domain::Events, {synth(51)}, true);
         },
         "Piano: events 1"},
        {"two audio lanes and an instrument",
         {},
         [](Rig& r) {
             r.add(1, "Vox", Domain::Audio, {}, true);
             r.add(2, "Piano", Domain::Events, {synth(50)}, true);
             // With an empty catalog no device can be checked, so Ghost passes here. The same name
             // is refused below, once the catalog lists a device.
             r.add(3, "Gtr", Domain::Audio, {}, true).input = endpoint("Ghost", {7});
         },
         "3 lanes: events 2 audio 1<Default input \u00b7 1 audio 3<Ghost \u00b7 8"},
        {"an unknown device",
         {{"Duo", 2, true}},
         [](Rig& r) { r.add(1, "Gtr", Domain::Audio, {}, true).input = endpoint("Ghost", {0}); },
         "Gtr records from Ghost, which is not connected"},
        {"channels past the device",
         {{"Duo", 2, true}},
         [](Rig& r) {
             // The refusal names the highest channel asked for, index 3 and so input 4, although
             // input 3 is missing as well.
             r.add(1, "Gtr", Domain::Audio, {}, true).input = endpoint("Duo", {2, 3});
         },
         "Gtr wants input 4 and Duo has 2 channels"},
        {"the first refusing track decides",
         {{"Duo", 2, true}},
         [](Rig& r) {
             r.add(1, "A", Domain::Audio, {}, true).input = endpoint("Duo", {2});
             r.add(2, "B", Domain::Audio, {}, true).input = endpoint("Ghost", {0});
         },
         "A wants input 3 and Duo has 2 channels"},
        {"the default device resolves to the flagged one",
         {{"Mono", 1, false}, {"Duo", 2, true}},
         [](Rig& r) {
             // An endpoint without a device name means the default input. Mono comes first but has
             // one channel, so the pair fits only if the flagged Duo is taken.
             r.add(1, "Gtr", Domain::Audio, {}, true).input = InputEndpoint{{}, InputChannels::pair(0)};
         },
         "Gtr: audio 1<Default input \u00b7 1-2"},
        {"channel 65535 asks for input 65536",
         {{"Big", 65535, true}},
         [](Rig& r) { r.add(1, "Gtr", Domain::Audio, {}, true).input = endpoint("Big", {65535}); },
         "Gtr wants input 65536 and Big has 65535 channels"},
        {"the last channel of a full device",
         {{"Big", 65535, true}},
         [](Rig& r) { r.add(1, "Gtr", Domain::Audio, {}, true).input = endpoint("Big", {65534}); },
         "Gtr: audio 1<Big \u00b7 65535"},
    };
    for (const Case& c : cases) {
        Rig r;
        r.s.audio_inputs = c.catalog;
        c.build(r);
        EXPECT_EQ(outcome(r.s), c.expected) << c.name;
    }
}

TEST(RecordPlan, InstrumentAndLiveTargets) {
    Rig r;
    r.add(1, "Arp only", Domain::Events, {arp(50)}, true);
    r.add(2, "Piano", Domain::Events, {arp(51), synth(52)}, false);
    r.add(3, "Organ", Domain::Events, {synth(53)}, true);
    EXPECT_EQ(r.s.armed_instrument(), TrackId{3});
    EXPECT_EQ(r.s.live_target(), TrackId{3}) << "auto monitors while armed";
    // Track 2 is not armed, but In monitors regardless. Tracks 2 and 3 now both qualify, and 2 is
    // the one chosen.
    r.s.tracks[2].monitor_mode = MonitorMode::In;
    EXPECT_EQ(r.s.live_target(), TrackId{2});
    const auto plan = r.s.live_monitor_plan();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->processors, r.s.tracks[2].chain.live_event_processors());
    EXPECT_EQ(plan->processors.size(), 1u);
    EXPECT_EQ(plan->timing,
              (LiveTiming{r.s.tc_start, r.s.frame_rate, r.s.tempo, r.s.sample_rate, r.s.meter}));
    r.s.tracks[2].monitor_mode = MonitorMode::Off;
    // Track 3 is still armed at this point, so Off outweighs arming, and without a target there is
    // no live plan.
    r.s.tracks[3].monitor_mode = MonitorMode::Off;
    EXPECT_EQ(r.s.live_target(), std::nullopt);
    EXPECT_EQ(r.s.live_monitor_plan(), std::nullopt);
    r.s.tracks[3].armed = false;
    EXPECT_EQ(r.s.armed_instrument(), std::nullopt);
}

TEST(TrackInput, LabelsAndOptions) {
    Rig r;
    r.add(1, "Vox", Domain::Audio);
    r.add(2, "Gtr", Domain::Audio).input = endpoint("Duo", {0, 1});
    r.add(3, "Keys", Domain::Events);
    EXPECT_EQ(r.s.track_input(1), InputEndpoint{});
    // A missing track gives the default endpoint rather than a failure, the same answer as a track
    // with no input chosen.
    EXPECT_EQ(r.s.track_input(99), InputEndpoint{});
    EXPECT_EQ(r.s.input_label(1), "Default input \u00b7 1");
    EXPECT_EQ(r.s.input_label_short(1), "in 1");
    EXPECT_EQ(r.s.input_label(2), "Duo \u00b7 1-2") << "no catalog: nothing is offline";
    r.s.audio_inputs = {{"Mono", 1, true}};
    EXPECT_EQ(r.s.input_label(2), "Duo \u00b7 1-2 \u00b7 offline");
    EXPECT_EQ(r.s.input_label_short(2), "Duo \u00b7 1-2 \u00b7 offline");
    EXPECT_EQ(r.s.input_label(1), "Default input \u00b7 1") << "the default device is never offline";

    r.s.audio_inputs = {{"Duo", 2, true}};
    // The first option carries no endpoint and stands for the default input. Each channel is then
    // followed by the pair that starts on it, if there is a next channel, so four channels give
    // four singles and three pairs.
    const std::vector<std::pair<std::string, std::optional<InputEndpoint>>> expected{
        {"default input \u00b7 1", std::nullopt},
        {"Duo \u00b7 1", endpoint("Duo", {0})},
        {"Duo \u00b7 1-2", endpoint("Duo", {0, 1})},
        {"Duo \u00b7 2", endpoint("Duo", {1})},
    };
    EXPECT_EQ(r.s.input_options(1), expected);
    EXPECT_TRUE(r.s.input_options(3).empty());
    EXPECT_TRUE(r.s.input_options(99).empty());
    r.s.audio_inputs = {{"Quad", 4, true}};
    std::vector<std::string> channels;
    for (const auto& [label, choice] : r.s.input_options(1)) {
        if (choice) channels.push_back(choice->channels.label());
    }
    EXPECT_EQ(channels, (std::vector<std::string>{"1", "1-2", "2", "2-3", "3", "3-4", "4"}));
}

TEST(SetAudioInputs, NotifiesOnlyOnChange) {
    testing::SessionHarness h;
    const routing::AudioInputCatalog duo{{{"Duo", 2, true}}};
    h.edit([&](Session& s, gui::Context<Session>& cx) { s.set_audio_inputs(duo, cx); });
    EXPECT_EQ(h.take_log(), (std::vector<std::string>{"notify"}));
    EXPECT_EQ(h.read().audio_inputs, duo.devices);
    h.edit([&](Session& s, gui::Context<Session>& cx) { s.set_audio_inputs(duo, cx); });
    EXPECT_TRUE(h.take_log().empty());
    EXPECT_TRUE(h.read().undo_stack.empty());
    // Only the default flag differs from the stored catalog, and that alone has to count as a
    // change.
    h.edit([&](Session& s, gui::Context<Session>& cx) { s.set_audio_inputs({{{"Duo", 2, false}}}, cx); });
    EXPECT_EQ(h.take_log(), (std::vector<std::string>{"notify"}));
}

}  // namespace
}  // namespace velmora
