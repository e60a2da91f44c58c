/*
 * Exercises the process-wide class registry, which maps an identifier's uuid to a factory, and the
 * engine class table that fills it. Classes registered in this test drive fresh builds,
 * replacement and nested construction. The table tests then walk the engine's entries and try to
 * build them under a log capture, because a failed build shows up as an empty pointer plus a
 * warning, not as an exception. Registrations are shared by the whole test binary and are not
 * undone, and the table tests need register_object_system() to have run in main.
 */
#include "kestrel/kestrel-object-system/class_registry.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel/kestrel-interfaces/domains.hpp"
#include "kestrel/kestrel-object-system/class_table.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"
#include "test_classes.hpp"

namespace kestrel {
namespace {

using namespace testing_classes;

// Two identifiers with one uuid and different names. The registry looks classes up by uuid alone,
// so both lead to the same slot, although the identifiers themselves compare unequal.
inline constexpr InterfaceId IID_IReplaced{"IReplaced", uuid_literal("6c1d2e3f-4a5b-4c6d-9e7f-8a9b0c1d2e3f")};
inline constexpr InterfaceId IID_IReplacedOtherName{"IOtherName",
                                                    uuid_literal("6c1d2e3f-4a5b-4c6d-9e7f-8a9b0c1d2e3f")};

// Number of the factory that ran last. Both factories return a Widget, so the object alone could
// not show which registration was used.
int g_which = 0;
std::shared_ptr<IUnknown> make_first() {
    g_which = 1;
    return std::make_shared<Widget>();
}
std::shared_ptr<IUnknown> make_second() {
    g_which = 2;
    return std::make_shared<Widget>();
}
const ConstructorRegistration kFirst{&IID_IReplaced, &make_first};
const ConstructorRegistration kSecond{&IID_IReplacedOtherName, &make_second};

// A class whose constructor builds another registered class (as nodes build their pins).
class Nesting final : public IUnknown {
public:
    // Re-enters the registry while the outer construct_iunknown is still running this constructor.
    // A registry that held a plain mutex around the factory call would hang here. IID_IReplaced
    // must already be registered, otherwise inner_ stays null.
    Nesting() : inner_(construct_iunknown(IID_IReplaced)) {}
    IUnknown* query_interface(const InterfaceId& iid) override { return answer_query(this, kIds, iid); }
    const InterfaceId& get_primary_interface_id() const override { return IID_ITestNesting; }
    std::span<const InterfaceId* const> get_supported_interface_ids() const override { return kIds; }
    std::shared_ptr<IUnknown> inner_;
    // Static storage, so the span handed out by get_supported_interface_ids stays valid after the
    // object is gone.
    static constexpr std::array<const InterfaceId*, 1> kIds{&IID_ITestNesting};
};
std::shared_ptr<IUnknown> make_nesting() { return std::make_shared<Nesting>(); }
const ConstructorRegistration kNesting{&IID_ITestNesting, &make_nesting};

// The steps build on each other: kFirst must be in place for the alias lookup, kSecond then takes
// over the same slot, and Nesting builds its inner object through that slot. The last
// registrations stay in force after the test.
TEST(ClassRegistry, EdgeCases) {
    register_constructor(kFirst);

    // A fresh object on every call.
    auto a = construct_iunknown(IID_IReplaced);
    auto b = construct_iunknown(IID_IReplaced);
    ASSERT_TRUE(a && b);
    // Both handles are still held, so different addresses mean two live objects and cannot come
    // from reused memory.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(g_which, 1);

    // A registered UUID under a different name still finds the class.
    g_which = 0;
    EXPECT_TRUE(construct_iunknown(IID_IReplacedOtherName));
    // g_which was set back to 0, so a 1 here proves that make_first ran again for the alias.
    EXPECT_EQ(g_which, 1);

    // A second registration under the same UUID replaces the first.
    register_constructor(kSecond);
    EXPECT_TRUE(construct_iunknown(IID_IReplaced));
    EXPECT_EQ(g_which, 2);

    // A constructor that constructs another registered class does not deadlock.
    register_constructor(kNesting);
    auto nesting = construct_iunknown(IID_ITestNesting);
    ASSERT_TRUE(nesting);
    // The reference form of dynamic_cast throws if the registry built some other class, so a wrong
    // object fails the test too.
    EXPECT_TRUE(dynamic_cast<Nesting&>(*nesting).inner_);
}

TEST(ClassRegistry, UnregisteredUuidLogsDebugFormAndGivesNothing) {
    velmora::log::Capture capture("warn");
    EXPECT_EQ(construct_iunknown(IID_INotRegistered), nullptr);
    // Stops the test unless there is exactly one line, because the checks below index into the
    // list.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].target, "kestrel_object_system::constructor");
    EXPECT_EQ(capture.lines()[0].message,
              "Interface not registered: InterfaceId { name: \"INotRegistered\", uuid: "
              "00112233-4455-4677-8899-aabbccddeeff }");
}

// Sets drop duplicates, so 32 distinct uuids from 32 entries means none is shared; a single clash
// would leave 31. A clash would matter because a later registration under the same uuid replaces
// the earlier class.
TEST(ClassTable, ThirtyTwoClassesWithDistinctUuidsAllRegistered) {
    auto table = engine_class_table();
    ASSERT_EQ(table.size(), 32u);
    std::set<Uuid> uuids;
    std::set<std::string_view> names;
    for (const ClassTableEntry& e : table) {
        uuids.insert(e.class_id->uuid);
        names.insert(e.class_name);
    }
    EXPECT_EQ(uuids.size(), 32u);
    EXPECT_EQ(names.size(), 32u);
    EXPECT_EQ(table.back().class_name, "DomainManager");
}

// Every engine class, under the identifier it registers with, in registration order.
TEST(ClassTable, ListsEveryEngineClassUnderItsPrimaryIdentifier) {
    const std::vector<std::pair<std::string_view, std::string_view>> expected = {
        {"HostAudioBuffer", "IHostAudioBuffer"},
        {"MockInputPin", "IMockInputPin"},
        {"DesktopPlayer", "IDesktopPlayer"},
        {"HostToFfmpegDomainConverter", "IHostToFfmpegDomainConverter"},
        {"NullDomain", "IResourceDomain"},
        {"AudioChannelSplitter", "IAudioChannelSplitter"},
        {"Vst3InstrumentSource", "IVst3InstrumentSource"},
        {"FfmpegSource", "IFfmpegSource"},
        {"TaskExecutorDomain", "ITaskExecutorDomain"},
        {"AudioUnitHost", "IAudioUnitHost"},
        {"AudioFormatConverter", "IAudioFormatConverter"},
        {"AudioUnitInstrumentSource", "IAudioUnitInstrumentSource"},
        {"AudioMixer", "IAudioMixer"},
        {"Vst3Host", "IVst3Host"},
        {"HostCacheDomain", "IHostCacheDomain"},
        {"HostMemoryLedgerDomain", "IHostMemoryLedgerDomain"},
        {"HostHeapAllocatorDomain", "IHostHeapAllocatorDomain"},
        {"UpstreamSwitch", "IUpstreamSwitch"},
        {"PlaceholderSource", "IPlaceholderSource"},
        {"FfmpegVideoScaler", "IFfmpegVideoScaler"},
        {"VideoFrameRateConverter", "IVideoFrameRateConverter"},
        {"FfmpegImage", "IFfmpegImage"},
        {"FfmpegHostDomain", "IFfmpegHostDomain"},
        {"DownstreamSwitch", "IDownstreamSwitch"},
        {"TimelineDelegate", "ITimelineDelegate"},
        {"BaseInputPin", "IBaseInputPin"},
        {"BaseOutputPin", "IBaseOutputPin"},
        {"MockNode", "IMockNode"},
        {"SamplerSource", "ISamplerSource"},
        {"MidiSynthSource", "IMidiSynthSource"},
        {"HostHeapImage", "IHostHeapImage"},
        {"DomainManager", "IDomainManager"},
    };
    auto table = engine_class_table();
    // Must hold before the loop, which indexes expected with the table's positions.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].class_name, expected[i].first) << i;
        EXPECT_EQ(table[i].class_id->name, expected[i].second) << i;
        // The flag has to be set for exactly the identifiers with this prefix, IAudioUnitHost and
        // IAudioUnitInstrumentSource. IAudioMixer shares only the first part and must have it
        // clear.
        EXPECT_EQ(table[i].audio_unit, expected[i].second.starts_with("IAudioUnit")) << i;
        // Registered: building it never reports an unregistered identifier.
        velmora::log::Capture capture("warn");
        // The result is dropped on purpose: an entry without a usable constructor may give null
        // and warn, and only the "not registered" message counts as a failure.
        construct_iunknown(*table[i].class_id);
        for (const std::string& m : capture.messages()) {
            EXPECT_EQ(m.find("Interface not registered"), std::string::npos) << m;
        }
    }
}

// Classes whose constructors live in later libraries are registered; building one gives a clear
// warning and nothing, never a crash and never "Interface not registered".
TEST(ClassTable, ClassesWithoutConstructorReportWhy) {
    struct Case {
        const InterfaceId* id;
        std::string message;
    };
    const std::vector<Case> cases = {
        {&IID_IAudioMixer, "cannot construct AudioMixer: its constructor is not part of this program"},
        {&IID_IResourceDomain, "cannot construct NullDomain: its constructor is not part of this program"},
        {&IID_IBaseOutputPin, "cannot construct BaseOutputPin: its constructor is not part of this program"},
        {&IID_IAudioUnitHost, "cannot construct AudioUnitHost: Audio Units are unavailable on Linux"},
        {&IID_IAudioUnitInstrumentSource,
         "cannot construct AudioUnitInstrumentSource: Audio Units are unavailable on Linux"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the count of one covers this build alone.
        velmora::log::Capture capture("warn");
        EXPECT_EQ(construct_iunknown(*c.id), nullptr);
        ASSERT_EQ(capture.lines().size(), 1u) << c.message;
        EXPECT_EQ(capture.lines()[0].message, c.message);
    }
    // Extends the check from the samples above to every table entry with a null constructor. Only
    // the start of the message is compared, because the reason after the colon differs between
    // classes.
    for (const ClassTableEntry& e : engine_class_table()) {
        if (e.constructor != nullptr) continue;
        velmora::log::Capture capture("warn");
        EXPECT_EQ(construct_iunknown(*e.class_id), nullptr) << e.class_name;
        ASSERT_EQ(capture.lines().size(), 1u);
        // rfind with position 0 can match only at the very start, so 0 means that the message
        // begins with this text.
        EXPECT_EQ(capture.lines()[0].message.rfind("cannot construct " + std::string(e.class_name) + ": ", 0),
                  0u);
    }
}

TEST(ClassTable, DomainManagerIsASingletonRegistration) {
    auto a = construct_iunknown(IID_IDomainManager);
    auto b = construct_iunknown(IID_IDomainManager);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    auto m = construct_from<IDomainManager>(IID_IDomainManager);
    ASSERT_TRUE(m);
    // The typed handle may point at a different subobject than the IUnknown one, so it is cast
    // back to IUnknown before the addresses are compared.
    EXPECT_EQ(dynamic_cast<IUnknown*>(m.get()), a.get());
    EXPECT_EQ(a->get_primary_interface_id(), IID_IDomainManager);
    // The manager claims its own identifier and nothing else, so a query for INode gets null.
    ASSERT_EQ(a->get_supported_interface_ids().size(), 1u);
    EXPECT_EQ(a->query_interface(IID_INode), nullptr);
}

TEST(ClassTable, RegistrationRunsOnce) {
    register_object_system();  // the test main already ran it; a second call changes nothing
    EXPECT_TRUE(construct_iunknown(IID_IDomainManager));
}

}  // namespace
}  // namespace kestrel
