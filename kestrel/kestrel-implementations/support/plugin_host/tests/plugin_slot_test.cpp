// Plug-in slots over the test format: loading here and on loader threads, keeping the instance in
// step with the node's controls, failures, and restarts when playback jumps.

#include "kestrel/kestrel-implementations/support/plugin_host/plugin_slot.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/canonical_planes.hpp"
#include "kestrel/kestrel-implementations/support/plugin_host/testing/fake_plugin.hpp"

namespace kestrel {
namespace {

using testing::FakeBehaviour;
using testing::FakeGate;
using testing::FakeIdentity;
using testing::FakePlugin;
using testing::set_behaviour;
using testing::take_calls;
using Calls = std::vector<std::string>;
using Lines = std::vector<std::string>;

// The four owners' slot constants.
struct Kind {
    // Starts the slot's log lines and, followed by " loader", names its loader thread.
    std::string_view label;
    // Ends the log line of a failure and says what the node does without its plug-in.
    std::string_view fallback;
    // False creates the instance inside ensure on the calling thread; true hands creation to a
    // loader thread, and a later ensure picks up the result.
    bool load_elsewhere;
};
constexpr Kind kVst3Host{"Vst3Host", "soft-bypassing", false};
constexpr Kind kAudioUnitHost{"AudioUnitHost", "soft-bypassing", true};
constexpr Kind kVst3InstrumentSource{"Vst3InstrumentSource", "rendering silence", false};
constexpr Kind kAudioUnitInstrumentSource{"AudioUnitInstrumentSource", "rendering silence", true};

// Joins a slot to the owner whose controls it reads. Dropping a node while it holds a working
// instance returns that instance to the pool, which several scenarios use to fill it.
struct Node {
    explicit Node(Kind kind) : slot(kind.label, kind.fallback, kind.load_elsewhere) {}

    // Sets the node's plug-in controls; the slot is told they changed.
    void name(std::optional<FakeIdentity> identity, std::string state = "", std::string params = "") {
        // The whole configuration is replaced, so a state or override text left out of the call
        // becomes empty and does not keep its earlier value.
        owner.config = PluginConfig<FakeIdentity>{std::move(identity), std::move(state), std::move(params)};
        // Without this mark the next ensure would not read the new controls at all.
        slot.mark_dirty();
    }
    bool ensure(double rate = 48000, std::uint32_t frames = kPluginMaxBlockFrames) {
        // True answers a changed identity, a delivered instance or a successful re-activation at
        // another rate. Changes to the state or override text answer false, and so does a load
        // that ends in failure.
        return slot.ensure(owner, frames, rate);
    }

    testing::FakeOwner owner;
    PluginSlot<FakePlugin> slot;
};

std::string state_of(const PluginSlot<FakePlugin>& slot) {
    // Held is tested before the error because both can be true: an instance that refused a new
    // state keeps playing while last_error is set.
    if (slot.held()) return "Held";
    if (!slot.identity()) return "Unconfigured";
    if (slot.last_error()) return "Failed";
    if (slot.loading()) return "Loading";
    return "no state";
}

std::size_t idle(const FakeIdentity& identity) { return FakePlugin::pool().idle_count(identity); }

// Calls ensure until `done` holds after a call and answers that call's result; every call before
// it must answer false.
bool ensure_until(Node& node, const std::function<bool()>& done, double rate = 48000) {
    bool last = false;
    EXPECT_TRUE(testing::eventually([&] {
        // Checks the previous call's answer just before the next call, so a true is accepted only
        // from the call after which `done` holds. In the first pass `last` is still false and the
        // check is met.
        EXPECT_FALSE(last) << "an ensure before the awaited one answered true";
        last = node.ensure(rate);
        // Evaluated after ensure, since it is ensure that takes in a finished load and changes
        // what `done` looks at.
        return done();
    })) << "never happened";
    return last;
}

bool ensure_until_held(Node& node) {
    // Waits for success only; if the load fails, the slot never becomes held and the wait ends as
    // a test failure.
    return ensure_until(node, [&] { return node.slot.held().has_value(); });
}

bool ensure_until_settled(Node& node) {
    // Ends on either outcome, so it suits loads that are expected to fail, where waiting for a
    // held instance would not finish.
    return ensure_until(node, [&] { return !node.slot.loading(); });
}

std::shared_ptr<FakeGate> gate_for(const FakeIdentity& identity) {
    auto gate = std::make_shared<FakeGate>();
    // Creation for this identity now waits until the test opens the gate, which lets a scenario
    // act in the middle of a load. It has to be set before the ensure that starts that load.
    set_behaviour(identity, FakeBehaviour::held_at(gate));
    return gate;
}

struct Scenario {
    std::string name;
    std::function<void(const std::string& id)> run;  // `id` names the scenario's identities
};

TEST(PluginSlot, EdgeCases) {
    const std::vector<Scenario> scenarios = {
        {"controls that name no plug-in create nothing",
         [](const std::string&) {
             // One kind creates on the calling thread and one elsewhere, so neither path may start
             // anything without an identity, even though a state and overrides are given.
             for (Kind kind : {kVst3Host, kAudioUnitHost}) {
                 Node node(kind);
                 node.name(std::nullopt, "S", "p=1");
                 EXPECT_FALSE(node.ensure());
                 EXPECT_FALSE(node.ensure());
                 EXPECT_EQ(state_of(node.slot), "Unconfigured");
                 EXPECT_FALSE(node.slot.loading());
                 EXPECT_EQ(node.owner.reads, 1u) << "controls are read only when marked changed";
             }
         }},
        {"two nodes, one identity: two instances; both dropped: two pooled, the last in served first",
         [](const std::string& id) {
             const FakeIdentity a{id};
             auto first = std::make_unique<Node>(kVst3Host);
             auto second = std::make_unique<Node>(kVst3Host);
             first->name(a);
             second->name(a);
             EXPECT_TRUE(first->ensure());
             EXPECT_TRUE(second->ensure());
             EXPECT_EQ(first->slot.plugin()->number(), 1u);
             EXPECT_EQ(second->slot.plugin()->number(), 2u);
             // The drop order matters: #1 goes into the pool first and #2 on top of it, so the
             // third node below receives #2 and leaves one idle.
             first.reset();
             second.reset();
             EXPECT_EQ(idle(a), 2u);
             Node third(kVst3Host);
             third.name(a);
             EXPECT_TRUE(third.ensure());
             EXPECT_EQ(third.slot.plugin()->number(), 2u);
             EXPECT_EQ(idle(a), 1u);
         }},
        {"only the overrides change: re-applied without re-activation, ensure false",
         [](const std::string& id) {
             const FakeIdentity a{id};
             Node node(kVst3Host);
             node.name(a, "S", "1=0.5");
             EXPECT_TRUE(node.ensure());
             EXPECT_EQ(take_calls(a),
                       (Calls{"create #1 8192 48000", "state #1 'S'", "overrides #1 '1=0.5'"}));
             node.name(a, "S", "1=0.25;2=1");
             EXPECT_FALSE(node.ensure());
             EXPECT_EQ(take_calls(a), Calls{"overrides #1 '1=0.25;2=1'"});
             // The same texts are set again, but the slot is still marked as changed. It reads the
             // controls, compares them with what it applied and finds nothing to do.
             node.name(a, "S", "1=0.25;2=1");
             EXPECT_FALSE(node.ensure());
             EXPECT_EQ(take_calls(a), Calls{}) << "unchanged controls do nothing";
         }},
        {"a new state text is restored in place; a bad one keeps the instance playing with last_error",
         [](const std::string& id) {
             const FakeIdentity a{id};
             // Only the text "bad" is refused, so the first load with "S" and the later restore of
             // "T" go through.
             set_behaviour(a, FakeBehaviour::refuses_state("bad"));
             Node node(kVst3Host);
             node.name(a, "S", "p");
             EXPECT_TRUE(node.ensure());
             take_calls(a);
             node.name(a, "T", "p");
             EXPECT_FALSE(node.ensure());
             // The override text is the same as before, yet it is applied again, because overrides
             // follow each restore and must have the last word over the state.
             EXPECT_EQ(take_calls(a), (Calls{"state #1 'T'", "overrides #1 'p'"}));
             velmora::log::Capture capture("warn");
             node.name(a, "bad", "p");
             EXPECT_FALSE(node.ensure());
             // The overrides are applied even though the restore before them was refused.
             EXPECT_EQ(take_calls(a), (Calls{"state #1 'bad' failed", "overrides #1 'p'"}));
             EXPECT_EQ(state_of(node.slot), "Held");
             EXPECT_EQ(node.slot.last_error(), "plugin refused its saved state: bad");
             EXPECT_EQ(capture.messages(), Lines{}) << "a refused state is not logged";
             EXPECT_FALSE(node.ensure()) << "and not retried";
             EXPECT_EQ(take_calls(a), Calls{});
             // Needs a text other than the refused one: "bad" is remembered as tried, so only a
             // new state brings another restore and clears the error.
             node.name(a, "U", "p");
             EXPECT_FALSE(node.ensure());
             EXPECT_EQ(node.slot.last_error(), std::nullopt) << "the last restore succeeded";
         }},
        {"load elsewhere: true when the load starts, false until it delivers, then true once",
         [](const std::string& id) {
             const FakeIdentity a{id};
             auto gate = gate_for(a);
             Node node(kAudioUnitHost);
             node.name(a, "S", "p=1");
             EXPECT_TRUE(node.ensure());
             EXPECT_EQ(state_of(node.slot), "Loading");
             // Waits until the loader thread is inside creation, so the next two calls surely meet
             // a load in progress and not one yet to begin.
             gate->await_entered(1);
             EXPECT_FALSE(node.ensure());
             EXPECT_FALSE(node.ensure());
             gate->open();
             EXPECT_TRUE(ensure_until_held(node));
             EXPECT_FALSE(node.ensure());
             // The loader does the creation and the restore; the overrides come last, when ensure
             // takes the instance over.
             EXPECT_EQ(take_calls(a), (Calls{"create #1 8192 48000", "state #1 'S'", "overrides #1 'p=1'"}));
             // The thread is named "{label} loader", cut to the 15 bytes Linux keeps.
             EXPECT_EQ(testing::creating_threads(a), Lines{"AudioUnitHost l"});
         }},
        {"an identity change mid-load pools the first instance and starts a second load",
         [](const std::string& id) {
             // Two identities under one scenario name, told apart by the number, so each has its
             // own gate, call record and pool count.
             const FakeIdentity a{id, 1};
             const FakeIdentity b{id, 2};
             auto gate_a = gate_for(a);
             auto gate_b = gate_for(b);
             Node node(kAudioUnitInstrumentSource);
             node.name(a);
             EXPECT_TRUE(node.ensure());
             node.name(b);
             // True comes from the new identity alone. The load for b has not started, because the
             // one for a is still waiting at its gate.
             EXPECT_TRUE(node.ensure()) << "the identity changed";
             EXPECT_EQ(state_of(node.slot), "Loading");
             gate_a->open();
             // The ensure that receives a's instance pools it and starts b's load, and answers
             // false, since nothing the controls name has arrived yet.
             EXPECT_FALSE(ensure_until(node, [&] { return gate_b->entered() == 1; }));
             EXPECT_EQ(idle(a), 1u);
             EXPECT_EQ(gate_a->entered(), 1u) << "one load per slot at a time";
             gate_b->open();
             EXPECT_TRUE(ensure_until_held(node));
             EXPECT_EQ(node.slot.held()->identity, b);
             // The label alone is longer than 15 bytes, so the cut falls inside it and no part of
             // " loader" is left.
             EXPECT_EQ(testing::creating_threads(b), Lines{"AudioUnitInstru"});
         }},
        {"after fail: ensure false with no retry; a new identity loads",
         [](const std::string& id) {
             const FakeIdentity a{id, 1};
             const FakeIdentity b{id, 2};
             Node node(kVst3Host);
             node.name(a, "S");
             EXPECT_TRUE(node.ensure());
             take_calls(a);
             {
                 velmora::log::Capture capture("warn");
                 // Stands for an owner reporting that processing broke; the slot drops its
                 // instance, logs the label, the error and the fallback, and keeps the error.
                 node.slot.fail("processing failed: -1");
                 EXPECT_EQ(capture.messages(), Lines{"Vst3Host: processing failed: -1 — soft-bypassing"});
                 const auto lines = capture.lines();
                 // Stops here if there is not exactly one line, as lines[0] below would otherwise
                 // read past the end.
                 ASSERT_EQ(lines.size(), 1u);
                 EXPECT_EQ(lines[0].target, "kestrel_implementations::support::plugin_host::plugin_slot");
                 EXPECT_EQ(lines[0].level, velmora::log::Level::Warn);
             }
             EXPECT_EQ(take_calls(a), Calls{"destroy #1"}) << "a broken instance is not pooled";
             EXPECT_EQ(idle(a), 0u);
             EXPECT_EQ(state_of(node.slot), "Failed");
             EXPECT_EQ(node.slot.last_error(), "processing failed: -1");
             EXPECT_FALSE(node.ensure());
             node.name(a, "T", "q=1");
             // The slot stays failed for as long as the identity is the same, so a plug-in that
             // keeps breaking is not loaded again at each edit of its controls.
             EXPECT_FALSE(node.ensure()) << "a changed state or override text alone does not retry";
             EXPECT_EQ(take_calls(a), Calls{});
             EXPECT_EQ(state_of(node.slot), "Failed");
             node.name(b);
             EXPECT_TRUE(node.ensure());
             EXPECT_EQ(state_of(node.slot), "Held");
             EXPECT_EQ(node.slot.last_error(), std::nullopt);
             // The next user of the first identity gets a fresh instance.
             Node other(kVst3Host);
             other.name(a);
             EXPECT_TRUE(other.ensure());
             // Number 2 shows that #1 was not reused. Empty overrides are still applied, as '',
             // while an empty state leads to no state call.
             EXPECT_EQ(take_calls(a), (Calls{"create #2 8192 48000", "overrides #2 ''"}));
         }},
        {"the output rate changes: re-activation and ensure true; the maximum frames alone do nothing",
         [](const std::string& id) {
             const FakeIdentity a{id};
             Node node(kVst3Host);
             node.name(a);
             EXPECT_TRUE(node.ensure(48000));
             take_calls(a);
             EXPECT_TRUE(node.ensure(44100));
             // Neither the state nor the overrides are applied again after a change of rate; the
             // instance only goes through deactivate and activate.
             EXPECT_EQ(take_calls(a), (Calls{"deactivate #1", "activate #1 8192 44100"}));
             // A smaller maximum of 4096 fits in the 8192 the instance was activated with, so
             // there is no re-activation, nor when the default returns in the next call.
             EXPECT_FALSE(node.ensure(44100, 4096));
             EXPECT_FALSE(node.ensure(44100));
             EXPECT_EQ(take_calls(a), Calls{});
         }},
        {"activation failing in ensure fails the slot with \"activate failed: {}\"",
         [](const std::string& id) {
             const FakeIdentity a{id};
             Node node(kVst3InstrumentSource);
             node.name(a);
             EXPECT_TRUE(node.ensure(48000));
             take_calls(a);
             // Set only after the first ensure has succeeded, so it is the re-activation for 96000
             // that fails and not the first load.
             set_behaviour(a, FakeBehaviour::activation_fails("device lost"));
             velmora::log::Capture capture("warn");
             // Unlike a successful change of rate this answers false, and the instance is
             // destroyed instead of going back to the pool.
             EXPECT_FALSE(node.ensure(96000));
             EXPECT_EQ(take_calls(a),
                       (Calls{"deactivate #1", "activate #1 8192 96000 failed", "destroy #1"}));
             EXPECT_EQ(capture.messages(),
                       Lines{"Vst3InstrumentSource: activate failed: device lost — rendering silence"});
             EXPECT_EQ(node.slot.last_error(), "activate failed: device lost");
             EXPECT_EQ(state_of(node.slot), "Failed");
         }},
        {"a creation failing on the calling thread fails the slot at once",
         [](const std::string& id) {
             const FakeIdentity a{id};
             set_behaviour(a, FakeBehaviour::create_fails("cannot load /x.vst3"));
             Node node(kVst3Host);
             node.name(a);
             velmora::log::Capture capture("warn");
             // True does not promise an instance: here the identity changed and the slot failed
             // within the same call, so a caller still has to look at held().
             EXPECT_TRUE(node.ensure()) << "the identity changed";
             EXPECT_EQ(state_of(node.slot), "Failed");
             EXPECT_EQ(node.slot.last_error(), "cannot load /x.vst3");
             EXPECT_EQ(capture.messages(), Lines{"Vst3Host: cannot load /x.vst3 — soft-bypassing"});
             EXPECT_FALSE(node.ensure());
             EXPECT_EQ(take_calls(a), Calls{"create failed: cannot load /x.vst3"});
         }},
        {"a load failing for the plug-in the controls name fails the slot",
         [](const std::string& id) {
             const FakeIdentity a{id};
             set_behaviour(a, FakeBehaviour::create_fails("Audio Units are not available on Linux"));
             Node node(kAudioUnitHost);
             node.name(a);
             velmora::log::Capture capture("warn");
             // True only says that a load has started. The failure shows in a later ensure, which
             // answers false, whereas a creation on the calling thread fails within the first
             // call.
             EXPECT_TRUE(node.ensure());
             EXPECT_FALSE(ensure_until_settled(node));
             EXPECT_EQ(state_of(node.slot), "Failed");
             EXPECT_EQ(capture.messages(),
                       Lines{"AudioUnitHost: Audio Units are not available on Linux — soft-bypassing"});
             EXPECT_FALSE(node.ensure());
             // Had the ensure above tried again, a new load would be in progress now.
             EXPECT_FALSE(node.slot.loading()) << "no new attempt";
         }},
        {"a loader thread that ends without sending",
         [](const std::string& id) {
             const FakeIdentity a{id};
             // The exception ends the load before any result is sent. The slot has to notice this
             // itself and use a fixed text of its own, or it would stay in Loading for good.
             set_behaviour(a, FakeBehaviour::create_throws_exception());
             Node node(kAudioUnitHost);
             node.name(a);
             velmora::log::Capture capture("warn");
             EXPECT_TRUE(node.ensure());
             EXPECT_FALSE(ensure_until_settled(node));
             EXPECT_EQ(node.slot.last_error(), "the loader thread ended without a result");
             EXPECT_EQ(capture.messages(),
                       Lines{"AudioUnitHost: the loader thread ended without a result — soft-bypassing"});
         }},
        {"a load failing for a plug-in the controls no longer name is logged and the new one loads",
         [](const std::string& id) {
             const FakeIdentity a{id, 1};
             const FakeIdentity b{id, 2};
             auto gate = std::make_shared<FakeGate>();
             FakeBehaviour broken = FakeBehaviour::create_fails("component vanished");
             // Adds a gate to the failing behaviour, so the failure comes only after the controls
             // have moved on to b.
             broken.gate = gate;
             set_behaviour(a, broken);
             Node node(kAudioUnitHost);
             node.name(a);
             EXPECT_TRUE(node.ensure());
             node.name(b);
             EXPECT_TRUE(node.ensure());
             velmora::log::Capture capture("warn");
             gate->open();
             // The helper also checks that the ensure which takes in a's failure answers false;
             // only the delivery of b answers true.
             EXPECT_TRUE(ensure_until_held(node));
             // The line ends without the fallback text, because the slot has not given up: it goes
             // on to load b, and the old failure must not appear in last_error.
             EXPECT_EQ(capture.messages(),
                       Lines{"AudioUnitHost: component vanished — for a plugin the controls no longer name"});
             EXPECT_EQ(node.slot.last_error(), std::nullopt);
         }},
        {"a load that delivers after its slot was dropped puts the instance in the pool",
         [](const std::string& id) {
             const FakeIdentity a{id};
             auto gate = gate_for(a);
             auto node = std::make_unique<Node>(kAudioUnitHost);
             node->name(a, "S");
             EXPECT_TRUE(node->ensure());
             gate->await_entered(1);
             // The slot goes away while its loader still waits at the gate, which opens only on
             // the next line. If destruction waited for the loader, the test would hang here.
             node.reset();
             gate->open();
             // Polled because the loader thread puts the instance into the pool in its own time,
             // with no slot left to ask.
             EXPECT_TRUE(testing::eventually([&] { return idle(a) == 1; }));
             // There is no overrides call, as those are applied only when a slot takes the
             // instance over.
             EXPECT_EQ(take_calls(a), (Calls{"create #1 8192 48000", "state #1 'S'"}));
         }},
        {"a state text changed during a load is restored on delivery",
         [](const std::string& id) {
             const FakeIdentity a{id};
             auto gate = gate_for(a);
             Node node(kAudioUnitHost);
             node.name(a, "S1", "p");
             EXPECT_TRUE(node.ensure());
             node.name(a, "S2", "q");
             // The identity is the same, so the running load is kept and not started again; the
             // new texts wait for its delivery.
             EXPECT_FALSE(node.ensure());
             gate->open();
             EXPECT_TRUE(ensure_until_held(node));
             // The load was started with "S1", so that is restored first and "S2" follows on
             // delivery. The old override text "p" is never applied, as only the current one is
             // used at that point.
             EXPECT_EQ(take_calls(a),
                       (Calls{"create #1 8192 48000", "state #1 'S1'", "state #1 'S2'", "overrides #1 'q'"}));
         }},
        {"a node without saved state never gets an instance another node restored a state on",
         [](const std::string& id) {
             const FakeIdentity a{id};
             {
                 Node stateful(kVst3Host);
                 stateful.name(a, "S");
                 EXPECT_TRUE(stateful.ensure());
             }
             {
                 // State restored in place on a held instance counts the same.
                 Node edited(kVst3Host);
                 edited.name(a);
                 EXPECT_TRUE(edited.ensure());
                 // #1 is idle at this point but carries "S", so a node without state gets a new
                 // instance.
                 EXPECT_EQ(edited.slot.plugin()->number(), 2u);
                 edited.name(a, "T");
                 // Restoring "T" in place marks #2 as carrying a state, although it was created
                 // without one.
                 EXPECT_FALSE(edited.ensure());
             }
             EXPECT_EQ(idle(a), 2u);
             Node plain(kVst3Host);
             plain.name(a);
             EXPECT_TRUE(plain.ensure());
             // Both idle instances carry a state, so neither may serve this node and a third is
             // created.
             EXPECT_EQ(plain.slot.plugin()->number(), 3u);
             EXPECT_EQ(plain.slot.plugin()->restored_state(), "");
             Node with_state(kVst3Host);
             with_state.name(a, "U");
             EXPECT_TRUE(with_state.ensure());
             EXPECT_EQ(with_state.slot.plugin()->number(), 2u) << "pooled, the last in first";
             EXPECT_EQ(with_state.slot.plugin()->restored_state(), "U");
         }},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // The scenario's name becomes part of its identities, so each starts with an empty pool
        // and numbers from #1 without clearing anything.
        scenario.run("slot: " + scenario.name);
    }
}

TEST(RenderContinuity, RestartsThePlugInWhenABlockStartsElsewhereThanTheLastEnd) {
    struct Case {
        std::string name;
        // Empty means no earlier block to compare with, so any start is accepted without a
        // restart.
        std::optional<std::int64_t> expected_next;
        std::int64_t block_start;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"the first block after a reset", std::nullopt, 512, {}},
        {"a block where the last one ended", 640, 640, {}},
        {"a jump forward", 640, 4096, {"deactivate #1", "activate #1 4096 44100"}},
        {"a jump back", 640, 0, {"deactivate #1", "activate #1 4096 44100"}},
    };
    for (const Case& c : cases) {
        const FakeIdentity id{"continuity: " + c.name};
        // The plug-in is made directly, without the pool or a slot, and activated for 8192 frames,
        // so a restart for 4096 can be told apart in the calls.
        auto plugin = std::move(*FakePlugin::create(id, 8192, 44100));
        take_calls(id);
        RenderContinuity continuity{c.expected_next};
        EXPECT_TRUE(continuity.prepare_block(*plugin, c.block_start, 4096).has_value()) << c.name;
        // A jump in either direction restarts the plug-in with the frame count given to
        // prepare_block, 4096 and not the 8192 from creation, while the rate stays at 44100.
        EXPECT_EQ(take_calls(id), c.calls) << c.name;
    }

    const FakeIdentity id{"continuity: failing restart"};
    auto plugin = std::move(*FakePlugin::create(id, 8192, 44100));
    // Set after creation, so that only the restart fails.
    set_behaviour(id, FakeBehaviour::activation_fails("stream gone"));
    RenderContinuity continuity{128};
    // The plug-in's error comes back unchanged, without the "activate failed: " prefix that the
    // slot and the pool put in front.
    EXPECT_EQ(continuity.prepare_block(*plugin, 4096, 4096), std::unexpected(std::string("stream gone")));
}

// A mono instrument's block: one scratch plane rendered, published as a pair.
TEST(PluginSlot, AMonoInstrumentRendersIntoTheLeftPlaneOfAPair) {
    const FakeIdentity a{"slot: mono instrument"};
    set_behaviour(a, FakeBehaviour::one_output());
    Node node(kVst3InstrumentSource);
    node.name(a);
    ASSERT_TRUE(node.ensure());
    const FakePlugin& plugin = *node.slot.plugin();

    canonical_planes::ScratchPlanes outputs;
    // With one output this prepares a single plane of 64 samples, although the published buffer
    // below has two channels.
    canonical_planes::fill_silent_planes(outputs, plugin.output_channels() >= 2 ? 2 : 1, 64);
    plugin.render(outputs);
    HostAudioBufferDescriptor descriptor;
    descriptor.sample_count = 64;
    descriptor.channels = 2;
    descriptor.sample_rate = 48000;
    descriptor.channel_packing = AudioChannelPacking::Planar;
    const std::vector<std::size_t> window = {0, 1};
    auto published = canonical_planes::publish_plugin_output(descriptor, outputs, 2, nullptr, window);
    ASSERT_TRUE(published.has_value());
    auto left = (*published)->query_plane_with_data(0);
    auto right = (*published)->query_plane_with_data(1);
    ASSERT_TRUE(left && right);
    // The left plane must match the rendered samples byte for byte.
    EXPECT_EQ(std::memcmp(left->data.data(), outputs[0].data(), 64 * sizeof(float)), 0);
    // Counts zero bytes, not samples: 64 floats of 4 bytes make 256, so the right plane must be
    // wholly silent and not a copy of the left.
    EXPECT_EQ(std::count(right->data.begin(), right->data.end(), std::uint8_t{0}), 64 * 4);
}

}  // namespace
}  // namespace kestrel
