/*
 * Fills the object system's registries at start-up from one constant table. Each row gives a class
 * name, its identifier and possibly a constructor; a row without one gets a generated function
 * that logs a warning and returns null. A single guarded pass stores a registration record per
 * row, then adds the domain manager's cast, the start-up domains and the converters. Nothing from
 * the table is constructed through the class registry during that pass.
 */
#include "kestrel/kestrel-object-system/class_table.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-object-system/converter_registry.hpp"
#include "kestrel/kestrel-object-system/domain_manager.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kClassTableTarget = "kestrel_object_system::constructor";

constexpr std::array<ClassTableEntry, 32> kClassTable{{
    {"HostAudioBuffer", &IID_IHostAudioBuffer, nullptr, false},
    {"MockInputPin", &IID_IMockInputPin, nullptr, false},
    {"DesktopPlayer", &IID_IDesktopPlayer, nullptr, false},
    {"HostToFfmpegDomainConverter", &IID_IHostToFfmpegDomainConverter, nullptr, false},
    {"NullDomain", &IID_IResourceDomain, nullptr, false},
    {"AudioChannelSplitter", &IID_IAudioChannelSplitter, nullptr, false},
    {"Vst3InstrumentSource", &IID_IVst3InstrumentSource, nullptr, false},
    {"FfmpegSource", &IID_IFfmpegSource, nullptr, false},
    {"TaskExecutorDomain", &IID_ITaskExecutorDomain, nullptr, false},
    {"AudioUnitHost", &IID_IAudioUnitHost, nullptr, true},
    {"AudioFormatConverter", &IID_IAudioFormatConverter, nullptr, false},
    {"AudioUnitInstrumentSource", &IID_IAudioUnitInstrumentSource, nullptr, true},
    {"AudioMixer", &IID_IAudioMixer, nullptr, false},
    {"Vst3Host", &IID_IVst3Host, nullptr, false},
    {"HostCacheDomain", &IID_IHostCacheDomain, nullptr, false},
    {"HostMemoryLedgerDomain", &IID_IHostMemoryLedgerDomain, nullptr, false},
    {"HostHeapAllocatorDomain", &IID_IHostHeapAllocatorDomain, nullptr, false},
    {"UpstreamSwitch", &IID_IUpstreamSwitch, nullptr, false},
    {"PlaceholderSource", &IID_IPlaceholderSource, nullptr, false},
    {"FfmpegVideoScaler", &IID_IFfmpegVideoScaler, nullptr, false},
    {"VideoFrameRateConverter", &IID_IVideoFrameRateConverter, nullptr, false},
    {"FfmpegImage", &IID_IFfmpegImage, nullptr, false},
    {"FfmpegHostDomain", &IID_IFfmpegHostDomain, nullptr, false},
    {"DownstreamSwitch", &IID_IDownstreamSwitch, nullptr, false},
    {"TimelineDelegate", &IID_ITimelineDelegate, nullptr, false},
    {"BaseInputPin", &IID_IBaseInputPin, nullptr, false},
    {"BaseOutputPin", &IID_IBaseOutputPin, nullptr, false},
    {"MockNode", &IID_IMockNode, nullptr, false},
    {"SamplerSource", &IID_ISamplerSource, nullptr, false},
    {"MidiSynthSource", &IID_IMidiSynthSource, nullptr, false},
    {"HostHeapImage", &IID_IHostHeapImage, nullptr, false},
    {"DomainManager", &IID_IDomainManager, &construct_domainmanager, false},
}};

// Stand-in constructor of table entry I: logs why the class cannot be built and yields nothing.
template <std::size_t I>
std::shared_ptr<IUnknown> unavailable_constructor() {
    const ClassTableEntry& entry = kClassTable[I];
    // Only the wording of the warning depends on the flag. Row 9, AudioUnitHost, has it set and so
    // reports Audio Units as unavailable.
    if (entry.audio_unit) {
        VELMORA_WARN(kClassTableTarget, "cannot construct {}: Audio Units are unavailable on Linux",
                     entry.class_name);
    } else {
        VELMORA_WARN(kClassTableTarget, "cannot construct {}: its constructor is not part of this program",
                     entry.class_name);
    }
    return nullptr;
}

template <std::size_t... I>
constexpr std::array<ClassConstructor, sizeof...(I)> make_stand_ins(std::index_sequence<I...>) {
    return {&unavailable_constructor<I>...};
}

constexpr auto kStandIns = make_stand_ins(std::make_index_sequence<kClassTable.size()>{});

// The registration records live as long as the process.
std::array<ConstructorRegistration, kClassTable.size()>& registrations() {
    // Static storage, because the class registry holds pointers to these elements; a local array
    // would leave them dangling.
    static std::array<ConstructorRegistration, kClassTable.size()> records{};
    return records;
}

// Domains registered with the manager at start-up. The host cache domain is registered by its own
// component, and only when it is configured.
constexpr std::array<const InterfaceId*, 5> kStartupDomains{
    &IID_IResourceDomain,          &IID_ITaskExecutorDomain, &IID_IHostMemoryLedgerDomain,
    &IID_IHostHeapAllocatorDomain, &IID_IFfmpegHostDomain,
};

}  // namespace

std::span<const ClassTableEntry> engine_class_table() { return kClassTable; }

void register_object_system() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& records = registrations();
        for (std::size_t i = 0; i < kClassTable.size(); ++i) {
            const ClassTableEntry& entry = kClassTable[i];
            records[i] = ConstructorRegistration{
                entry.class_id, entry.constructor != nullptr ? entry.constructor : kStandIns[i]};
            register_constructor(records[i]);
        }
        register_cast<DomainManager, IDomainManager>();
        // Records identifiers only; each domain is built on its first query.
        for (const InterfaceId* domain : kStartupDomains) register_resource_domain_with_manager(*domain);
        register_engine_converters();
    });
}

}  // namespace kestrel
