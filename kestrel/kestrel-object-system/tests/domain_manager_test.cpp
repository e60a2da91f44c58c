/*
 * Tests the manager that builds resource domains on first query and then hands out the same object
 * again. Most tests use a local DomainManager, whose registrations are its own, while others go
 * through the process-wide one and its typed query helper. Building passes through the shared
 * class registry and, for typed access, the cast table, so the fixture fills both before any test
 * body runs. Failures fall into two groups: missing registrations or constructors warn and give
 * null, while double registration or a missing cast ends the process.
 */
#include "kestrel/kestrel-object-system/domain_manager.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/log.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {
namespace {

// The four identifiers stand for four states: a domain with class and casts, one whose cast to
// ITestDomain is left out, one that tests register with a manager although no class exists for it,
// and one that is registered nowhere.
inline constexpr InterfaceId IID_ITestDomain{"ITestDomain",
                                             uuid_literal("7d8e9f00-1122-4334-8556-677889900aab")};
inline constexpr InterfaceId IID_ITestUncastDomain{"ITestUncastDomain",
                                                   uuid_literal("9a8b7c6d-5e4f-4a3b-9c2d-1e0f2a3b4c5d")};
inline constexpr InterfaceId IID_IUnbuildableDomain{"IUnbuildableDomain",
                                                    uuid_literal("1f2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1b")};
inline constexpr InterfaceId IID_INeverRegistered{"INeverRegistered",
                                                  uuid_literal("2b3c4d5e-6f70-4182-9304-a5b6c7d8e9f0")};

class ITestDomain : public virtual IResourceDomain {
public:
    // Lets the typed query find the identifier from the interface type when the caller passes
    // none.
    static constexpr const InterfaceId& IID = IID_ITestDomain;
};

// Counts constructor runs across all tests, so a test compares against a value read beforehand,
// not against zero. It is atomic because two threads can be building domains at once.
std::atomic<int> g_builds{0};

// Taking the identifier as a template argument makes each instantiation a separate C++ type. Casts
// are registered per concrete type, so one instantiation can have the ITestDomain cast while the
// other lacks it.
template <const InterfaceId& Primary>
class TestDomain final : public ITestDomain {
public:
    TestDomain() { ++g_builds; }
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return Primary; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    ResourceStatus get_resource_status() const override { return {}; }
    const InterfaceId& get_resource_domain_id() const override { return Primary; }
    static constexpr std::array<const InterfaceId*, 2> kIds{&Primary, &IID_IResourceDomain};
};

using Domain = TestDomain<IID_ITestDomain>;
using UncastDomain = TestDomain<IID_ITestUncastDomain>;

std::shared_ptr<IUnknown> make_domain() { return std::make_shared<Domain>(); }
std::shared_ptr<IUnknown> make_uncast_domain() { return std::make_shared<UncastDomain>(); }
const ConstructorRegistration kDomainClass{&IID_ITestDomain, &make_domain};
const ConstructorRegistration kUncastDomainClass{&IID_ITestUncastDomain, &make_uncast_domain};

class DomainManagerTest : public ::testing::Test {
protected:
    // Runs once for each suite that uses this fixture, and DomainManagerDeathTest is a second
    // suite through its alias. The once_flag is needed because registering a domain with the
    // process-wide manager a second time would end the program.
    static void SetUpTestSuite() {
        static std::once_flag once;
        std::call_once(once, [] {
            register_constructor(kDomainClass);
            register_constructor(kUncastDomainClass);
            register_casts<Domain, IResourceDomain, ITestDomain>();
            register_casts<UncastDomain, IResourceDomain>();  // no cast to ITestDomain
            register_resource_domain_with_manager(IID_ITestDomain);
            register_resource_domain_with_manager(IID_ITestUncastDomain);
        });
    }
};

// Built before main, so torn down after every function-local static: when armed, it holds the
// exit open long enough for a running thread to reach anything destroyed before it.
struct ExitPause {
    // Set only in the child process of the exit test, so an ordinary test run ends without the
    // pause.
    std::atomic<bool> armed{false};
    ~ExitPause() {
        if (armed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};
ExitPause g_exit_pause;
// Turns true once the detached thread has completed a query, which tells the main thread that it
// may start exiting.
std::atomic<bool> g_querying{false};

// Each way out has its own code: 2 when the first query gives nothing, 3 when a later one does,
// and 0 only through std::exit. The failure paths use _Exit, which skips static destruction, while
// the success path needs std::exit because that destruction is what is being tested.
[[noreturn]] void exit_while_a_thread_queries() {
    ::alarm(20);  // a child stuck on a torn-down manager fails instead of hanging the test
    if (!get_resource_domain_manager()->query_resource_domain(IID_ITestDomain)) std::_Exit(2);
    std::thread([] {
        for (;;) {
            if (!get_resource_domain_manager()->query_resource_domain(IID_ITestDomain)) std::_Exit(3);
            g_querying.store(true);
        }
    }).detach();
    while (!g_querying.load()) std::this_thread::yield();
    // Armed last, so that the pause falls into static destruction while the other thread is still
    // querying.
    g_exit_pause.armed = true;
    std::exit(0);
}

// The process-wide manager and its domains outlive static destruction: a detached thread that
// keeps querying while the process exits finds them whole (under AddressSanitizer a freed
// manager is reported and the exit code changes).
TEST_F(DomainManagerTest, ProcessManagerStaysAliveForThreadsRunningAtExit) {
    // Runs in a child process, since the function ends its process. Death by a signal, such as the
    // alarm, does not count as exit code 0 and fails the test.
    EXPECT_EXIT(exit_while_a_thread_queries(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DomainManagerTest, FirstQueryBuildsLaterQueriesReturnTheSameObject) {
    DomainManager manager;
    manager.register_resource_domain(IID_ITestDomain);
    // Read after registration and before the first query. The count going up by one only
    // afterwards shows that the query does the building.
    int before = g_builds;
    auto first = manager.query_resource_domain(IID_ITestDomain);
    ASSERT_TRUE(first);
    EXPECT_EQ(g_builds, before + 1);
    auto second = manager.query_resource_domain(IID_ITestDomain);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(g_builds, before + 1);
}

TEST_F(DomainManagerTest, ConcurrentFirstQueriesReceiveTheSameObject) {
    // Only the first query on a manager can race to build, so each round starts with a new one;
    // repetition raises the chance of hitting the overlap.
    for (int round = 0; round < 50; ++round) {
        DomainManager manager;
        manager.register_resource_domain(IID_ITestDomain);
        // Holds both threads until each has arrived, so that their queries start as close together
        // as possible.
        std::latch start(2);
        std::shared_ptr<IResourceDomain> a, b;
        std::thread ta([&] {
            start.arrive_and_wait();
            a = manager.query_resource_domain(IID_ITestDomain);
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            b = manager.query_resource_domain(IID_ITestDomain);
        });
        // Both joins must come before a and b are read, because the threads write them without a
        // lock. The build count is not checked: what is required is that both callers receive one
        // object, which later queries return too.
        ta.join();
        tb.join();
        ASSERT_TRUE(a);
        ASSERT_EQ(a.get(), b.get()) << "round " << round;
        EXPECT_EQ(manager.query_resource_domain(IID_ITestDomain).get(), a.get());
    }
}

// The class is in the class registry, but this manager was never told about the domain, and its
// own list decides. The second query warns again, so the message is not suppressed after the first
// time.
TEST_F(DomainManagerTest, UnregisteredIdentifierWarnsOncePerQueryAndBuildsNothing) {
    DomainManager manager;
    velmora::log::Capture capture("warn");
    int before = g_builds;
    EXPECT_EQ(manager.query_resource_domain(IID_ITestDomain), nullptr);
    EXPECT_EQ(manager.query_resource_domain(IID_ITestDomain), nullptr);
    EXPECT_EQ(g_builds, before);
    const std::string warning =
        "Resource domain not registered: InterfaceId { name: \"ITestDomain\", uuid: "
        "7d8e9f00-1122-4334-8556-677889900aab }";
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{warning, warning}));
}

TEST_F(DomainManagerTest, ListHoldsRegisteredIdentifiersBuiltOrNot) {
    DomainManager manager;
    EXPECT_TRUE(manager.list_resource_domains().empty());
    manager.register_resource_domain(IID_ITestDomain);
    manager.register_resource_domain(IID_IUnbuildableDomain);
    ASSERT_TRUE(manager.query_resource_domain(IID_ITestDomain));
    auto listed = manager.list_resource_domains();
    // Sorted by name, so the test does not depend on the order in which the manager lists its
    // domains. The unbuildable one is listed although nothing ever tried to build it.
    std::sort(listed.begin(), listed.end(), [](auto& x, auto& y) { return x.name < y.name; });
    EXPECT_EQ(listed, (std::vector<InterfaceId>{IID_ITestDomain, IID_IUnbuildableDomain}));
}

TEST_F(DomainManagerTest, DomainThatCannotBeBuiltWarnsAndIsRetriedNextTime) {
    DomainManager manager;
    manager.register_resource_domain(IID_IUnbuildableDomain);
    // One warning from each layer, innermost first: the class registry, the typed construction,
    // then the manager. Seeing all three again on the second attempt shows that the failure was
    // not remembered.
    const std::vector<std::string> expected = {
        "Interface not registered: InterfaceId { name: \"IUnbuildableDomain\", uuid: "
        "1f2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1b }",
        "Failed to construct interface: IUnbuildableDomain",
        "Failed to construct resource domain: InterfaceId { name: \"IUnbuildableDomain\", uuid: "
        "1f2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1b }",
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        velmora::log::Capture capture("warn");
        EXPECT_EQ(manager.query_resource_domain(IID_IUnbuildableDomain), nullptr);
        EXPECT_EQ(capture.messages(), expected) << "attempt " << attempt;
    }
}

TEST_F(DomainManagerTest, ProcessManagerAndTypedQuery) {
    auto manager = get_resource_domain_manager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(get_resource_domain_manager().get(), manager.get());
    // Both sides are brought to IUnknown, because pointers to different bases of one object need
    // not be equal.
    EXPECT_EQ(dynamic_cast<IUnknown*>(manager.get()), construct_domainmanager().get());

    auto typed = query_resource_domain_from_manager<ITestDomain>();
    ASSERT_TRUE(typed);
    EXPECT_EQ(dynamic_cast<IUnknown*>(typed.get()),
              dynamic_cast<IUnknown*>(manager->query_resource_domain(IID_ITestDomain).get()));

    velmora::log::Capture capture("warn");
    // An explicit identifier overrides the one from the interface type. The manager refuses it
    // before any construction starts, hence one warning and not three.
    EXPECT_EQ(query_resource_domain_from_manager<ITestDomain>(IID_INeverRegistered), nullptr);
    EXPECT_EQ(capture.messages().size(), 1u);
}

TEST_F(DomainManagerTest, StartupDomainsAreRegisteredAndReportMissingConstructors) {
    auto listed = get_resource_domain_manager()->list_resource_domains();
    for (const InterfaceId* id :
         {&IID_IResourceDomain, &IID_ITaskExecutorDomain, &IID_IHostMemoryLedgerDomain,
          &IID_IHostHeapAllocatorDomain, &IID_IFfmpegHostDomain}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), *id), listed.end()) << id->name;
    }
    // Being in the engine class table is not enough: IHostCacheDomain has a class entry there but
    // is not registered as a domain at startup.
    EXPECT_EQ(std::find(listed.begin(), listed.end(), IID_IHostCacheDomain), listed.end());
    velmora::log::Capture capture("warn");
    EXPECT_EQ(query_resource_domain_from_manager<IResourceDomain>(IID_IResourceDomain), nullptr);
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{
                  "cannot construct NullDomain: its constructor is not part of this program",
                  "Failed to construct interface: IResourceDomain",
                  "Failed to construct resource domain: InterfaceId { name: \"IResourceDomain\", uuid: "
                  "be751d6a-53ff-4351-880d-df1bac447a0b }",
              }));
}

using DomainManagerDeathTest = DomainManagerTest;

// The threadsafe style runs the binary again for the child, which repeats this test up to the
// death statement with its own manager. The expected text is a regular expression, so the braces
// are escaped.
TEST_F(DomainManagerDeathTest, RegisteringTwiceStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DomainManager manager;
    manager.register_resource_domain(IID_ITestDomain);
    EXPECT_DEATH(manager.register_resource_domain(IID_ITestDomain),
                 "Resource domain already registered: InterfaceId \\{ name: \"ITestDomain\", uuid: "
                 "7d8e9f00-1122-4334-8556-677889900aab \\}");
}

// The domain is registered and can be built, but it has no cast to ITestDomain. That is treated as
// a programming error and ends the process, unlike an unknown identifier, which gives null. The
// call to SetUpTestSuite inside the statement does nothing if the child has already run it.
TEST_F(DomainManagerDeathTest, TypedQueryWithoutCastStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SetUpTestSuite();
            query_resource_domain_from_manager<ITestDomain>(IID_ITestUncastDomain);
        },
        "Failed to cast domain kestrel::\\(anonymous namespace\\)::TestDomain<.*> to interface: "
        "ITestUncastDomain");
}

}  // namespace
}  // namespace kestrel
