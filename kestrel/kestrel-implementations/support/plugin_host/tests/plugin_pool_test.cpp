// The per-format plug-in pool: identities as keys, last-in-first-out reuse with re-activation,
// instances that carry a saved state, broken instances, and creation one at a time.

#include "kestrel/kestrel-implementations/support/plugin_host/plugin_pool.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/kestrel-implementations/support/plugin_host/testing/fake_plugin.hpp"

namespace kestrel {
namespace {

using testing::FakeBehaviour;
using testing::FakeIdentity;
using testing::FakePlugin;
using testing::take_calls;
using Calls = std::vector<std::string>;

// The tests here all work on this one pool, so each uses identity names of its own; otherwise idle
// counts and instance numbers would mix.
PluginPool<FakePlugin>& pool() { return FakePlugin::pool(); }

hosted_plugin::Instance<FakePlugin> checkout(const FakeIdentity& identity, std::string_view state = "",
                                             double rate = 48000) {
    auto instance = pool().checkout(identity, 8192, state, rate);
    // The message is evaluated only when the check fails, which matters because error() may not be
    // called on an expected that holds a value.
    EXPECT_TRUE(instance.has_value()) << instance.error();
    return std::move(*instance);
}

TEST(PluginIdentity, EveryFieldTellsIdentitiesApart) {
    const Vst3Identity vst3{"/plugins/Reverb.vst3", "0123456789ABCDEF0123456789ABCDEF"};
    const std::vector<Vst3Identity> other_vst3 = {
        {"/plugins/Delay.vst3", vst3.class_uid},
        {vst3.bundle_path, "FEDCBA9876543210FEDCBA9876543210"},
        // The same characters split differently between the fields.
        {"/plugins/Reverb.vst30", "123456789ABCDEF0123456789ABCDEF"},
    };
    EXPECT_EQ(vst3, Vst3Identity(vst3));
    // Equal keys must hash equally, or a copy of an identity would miss the entry stored under the
    // first.
    EXPECT_EQ(std::hash<Vst3Identity>{}(vst3), std::hash<Vst3Identity>{}(Vst3Identity(vst3)));
    for (const auto& other : other_vst3) {
        EXPECT_NE(vst3, other) << other.bundle_path << " " << other.class_uid;
        // Joined end to end, the two texts of the last entry equal those of vst3, because the "0"
        // only moves from the uid to the path. A hash over the joined text would collide, so the
        // boundary between the fields has to count.
        EXPECT_NE(std::hash<Vst3Identity>{}(vst3), std::hash<Vst3Identity>{}(other)) << other.bundle_path;
    }

    const AudioUnitIdentity unit{LoadMode::InProcess, 0x61756678, 0x72766262, 0x6170706c};
    const std::vector<AudioUnitIdentity> other_units = {
        {LoadMode::OutOfProcess, unit.component_type, unit.component_subtype, unit.component_manufacturer},
        {unit.load_mode, 0x61756d75, unit.component_subtype, unit.component_manufacturer},
        {unit.load_mode, unit.component_type, 0x64656c79, unit.component_manufacturer},
        {unit.load_mode, unit.component_type, unit.component_subtype, 0x61636d65},
        {unit.load_mode, unit.component_subtype, unit.component_type, unit.component_manufacturer},
    };
    EXPECT_EQ(std::hash<AudioUnitIdentity>{}(unit), std::hash<AudioUnitIdentity>{}(AudioUnitIdentity(unit)));
    for (const auto& other : other_units) {
        EXPECT_NE(unit, other);
        // The last entry holds the same numbers with type and subtype swapped, so a hash that
        // ignores field order, such as a plain XOR, would fail here.
        EXPECT_NE(std::hash<AudioUnitIdentity>{}(unit), std::hash<AudioUnitIdentity>{}(other));
    }
}

TEST(PluginPool, CreatesWhenEmptyAndReusesTheLastCheckedInWithReactivation) {
    const FakeIdentity id{"pool-lifo"};
    auto first = checkout(id, "S");
    auto second = checkout(id, "S");
    // take_calls also empties the record, which is why each later expectation lists only the calls
    // made since the previous take.
    EXPECT_EQ(take_calls(id),
              (Calls{"create #1 8192 48000", "state #1 'S'", "create #2 8192 48000", "state #2 'S'"}));

    // The order of these two returns decides the rest: #1 goes in first and #2 lies on top, so #2
    // comes out next and #1 after it.
    pool().checkin(id, std::move(first));
    pool().checkin(id, std::move(second));
    EXPECT_EQ(pool().idle_count(id), 2u);

    // The same rate, nothing else changed: re-activated all the same.
    auto again = checkout(id, "T");
    EXPECT_EQ(again.plugin->number(), 2u);
    // Activation comes before the restore, so the state lands on a plug-in that is already active,
    // and the old "S" gives way to "T".
    EXPECT_EQ(take_calls(id), (Calls{"deactivate #2", "activate #2 8192 48000", "state #2 'T'"}));
    auto other_rate = checkout(id, "T", 44100);
    EXPECT_EQ(other_rate.plugin->number(), 1u);
    EXPECT_EQ(take_calls(id), (Calls{"deactivate #1", "activate #1 8192 44100", "state #1 'T'"}));
    EXPECT_EQ(pool().idle_count(id), 0u);
    pool().checkin(id, std::move(again));
    pool().checkin(id, std::move(other_rate));
}

TEST(PluginPool, ACheckoutWithoutSavedStateNeverGetsAnInstanceThatCarriesOne) {
    const FakeIdentity id{"pool-state"};
    auto clean = checkout(id);
    auto stateful = checkout(id, "S");
    // An empty state text counts as no saved state: nothing is restored and the flag stays false.
    EXPECT_FALSE(clean.restored_saved_state);
    EXPECT_TRUE(stateful.restored_saved_state);
    pool().checkin(id, std::move(clean));
    pool().checkin(id, std::move(stateful));  // on top of the stack
    take_calls(id);

    // Without a state: the clean one from below the stateful one.
    auto without = checkout(id);
    // The search has to go past the top entry here: #2 is skipped but stays in the pool, which the
    // third checkout below relies on.
    EXPECT_EQ(without.plugin->number(), 1u);
    // Only the stateful one is left: a fresh one is made instead.
    auto fresh = checkout(id);
    EXPECT_EQ(fresh.plugin->number(), 3u);
    EXPECT_EQ(fresh.plugin->restored_state(), "");
    // With a state the stateful one serves, its state replaced.
    auto with = checkout(id, "T");
    EXPECT_EQ(with.plugin->number(), 2u);
    EXPECT_EQ(with.plugin->restored_state(), "T");
    EXPECT_EQ(take_calls(id), (Calls{"deactivate #1", "activate #1 8192 48000", "create #3 8192 48000",
                                     "deactivate #2", "activate #2 8192 48000", "state #2 'T'"}));
    pool().checkin(id, std::move(without));
    pool().checkin(id, std::move(fresh));
    pool().checkin(id, std::move(with));
}

TEST(PluginPool, FailuresInCheckoutReturnTheErrorAndNeverPoolTheInstance) {
    struct Case {
        std::string name;
        FakeBehaviour behaviour;
        bool recycled;  // an instance waits in the pool
        std::string state;
        std::string error;
        Calls calls;
        std::uint64_t next;  // the number of the instance the next checkout creates
    };
    const std::vector<Case> cases = {
        {"creation fails",
         FakeBehaviour::create_fails("no such plug-in"),
         false,
         "",
         "no such plug-in",
         {"create failed: no such plug-in"},
         1},
        {"re-activation of a recycled instance fails",
         FakeBehaviour::activation_fails("device lost"),
         true,
         "",
         "activate failed: device lost",
         {"deactivate #1", "activate #1 8192 48000 failed", "destroy #1"},
         2},
        {"state restore on a fresh instance fails",
         FakeBehaviour::refuses_state("bad"),
         false,
         "bad",
         "plugin refused its saved state: bad",
         {"create #1 8192 48000", "state #1 'bad' failed", "destroy #1"},
         2},
        {"state restore on a recycled instance fails",
         FakeBehaviour::refuses_state("bad"),
         true,
         "bad",
         "plugin refused its saved state: bad",
         {"deactivate #1", "activate #1 8192 48000", "state #1 'bad' failed", "destroy #1"},
         2},
    };
    for (const Case& c : cases) {
        // The case's index, taken from its address in the vector, gives each case its own
        // identity, so numbering starts at #1 every time. This needs c to be a reference: a copy
        // would not lie inside the vector.
        const FakeIdentity id{"pool-failure", static_cast<std::uint32_t>(&c - cases.data())};
        if (c.recycled) {
            // The waiting instance is made before the failing behaviour is set, and its creation
            // calls are dropped, so the expected calls cover only the checkout under test.
            pool().checkin(id, checkout(id));
            take_calls(id);
        }
        testing::set_behaviour(id, c.behaviour);
        auto result = pool().checkout(id, 8192, c.state, 48000);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(take_calls(id), c.calls) << c.name;
        // This holds for the recycled cases too: the instance left the pool at checkout and is
        // destroyed after the failure, not put back.
        EXPECT_EQ(pool().idle_count(id), 0u) << c.name;

        // The next checkout makes a fresh instance.
        testing::set_behaviour(id, FakeBehaviour{});
        auto next = checkout(id);
        // A creation that fails uses up no number, so the first case goes on with #1; in the
        // others #1 existed and was destroyed, so #2 follows.
        EXPECT_EQ(take_calls(id), Calls{fmt::format("create #{} 8192 48000", c.next)}) << c.name;
        pool().checkin(id, std::move(next));
    }
}

// Many threads checking one format's instances out and in: each instance is held by one thread
// at a time, none is lost, and creations never overlap.
TEST(PluginPool, ThreadsShareThePoolSafelyAndCreateOneAtATime) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    const std::vector<FakeIdentity> ids = {{"pool-threads", 0}, {"pool-threads", 1}};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Threads switch identity each round: thread 0 takes ids[0], ids[1], ids[0], while
                // thread 1 begins with ids[1]. Both identities are thus contended for by several
                // threads.
                const FakeIdentity& id = ids[static_cast<std::size_t>((t + round) % 2)];
                // Rounds 0, 3, 6 and so on ask for state "S" and the rest for none, so both kinds
                // of checkout compete for the same instances.
                auto instance = pool().checkout(id, 8192, round % 3 == 0 ? "S" : "", 48000);
                // A failed ASSERT leaves only this thread's lambda; the other threads go on and
                // are still joined.
                ASSERT_TRUE(instance.has_value());
                instance->plugin->apply_param_overrides(fmt::format("{}={}", t, round));
                pool().checkin(id, std::move(*instance));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The figure is not kept per identity, so creations for the two ids may not overlap each other
    // either.
    EXPECT_EQ(testing::most_concurrent_creations(), 1u);
    for (const auto& id : ids) {
        std::size_t created = 0;
        for (const auto& call : testing::calls_of(id)) created += call.starts_with("create #");
        // This count is valid only after the joins, when no thread holds an instance: each one
        // created must then be idle, so a lost or destroyed instance would make the numbers
        // differ.
        EXPECT_EQ(pool().idle_count(id), created);
    }
}

}  // namespace
}  // namespace kestrel
