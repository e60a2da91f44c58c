/*
 * Holds, for each media property, a list of converter entries and hands out ranked copies of them.
 * Registration appends under a mutex; a lookup copies the list under the same mutex, then sorts
 * and wraps the copy without it, so callers never hold references into the shared map. A converter
 * that changes several properties is listed under each of them.
 */
#include "kestrel/kestrel-object-system/converter_registry.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

namespace {

struct ConverterRegistry {
    std::mutex mutex;
    std::map<PropertyId, std::vector<ConverterEntry>> entries;  // guarded by mutex
};

ConverterRegistry& converter_registry() {
    static ConverterRegistry* instance = new ConverterRegistry();  // never torn down
    return *instance;
}

constexpr PropertyId kAudioChannelPacking = PropertyId::AudioChannelPacking;
constexpr PropertyId kAudioSampleFormat = PropertyId::AudioSampleFormat;
constexpr PropertyId kAudioSampleRate = PropertyId::AudioSampleRate;
constexpr PropertyId kDomain = PropertyId::Domain;
constexpr PropertyId kVideoDimensions = PropertyId::VideoDimensions;
constexpr PropertyId kVideoNominalFrameRate = PropertyId::VideoNominalFrameRate;
constexpr PropertyId kVideoPixelFormat = PropertyId::VideoPixelFormat;

// Entries keep spans over these arrays rather than copies, so they need static storage.
constexpr std::array<PropertyId, 1> kDomainConverted{kDomain};
constexpr std::array<PropertyId, 3> kAudioFormatConverted{kAudioSampleRate, kAudioSampleFormat,
                                                          kAudioChannelPacking};
constexpr std::array<PropertyId, 2> kScalerConverted{kVideoDimensions, kVideoPixelFormat};
constexpr std::array<PropertyId, 1> kFrameRateConverted{kVideoNominalFrameRate};

}  // namespace

// The converter's interface identifier doubles as its class identifier. The class also needs a
// registered cast to IConverter, otherwise construct_from stops the program.
std::shared_ptr<IConverter> ConverterEntry::construct() const {
    return construct_from<IConverter>(*interface_id);
}

void register_converter_entry(PropertyId property, const InterfaceId& interface_id,
                              std::span<const PropertyId> converted_properties,
                              std::uint8_t negotiation_order, std::int32_t rank) {
    ConverterRegistry& r = converter_registry();
    std::lock_guard lock(r.mutex);
    r.entries[property].emplace_back(interface_id, converted_properties, rank, negotiation_order);
}

std::vector<std::unique_ptr<ConverterConstructor>> get_converter_constructors_for(PropertyId property) {
    std::vector<ConverterEntry> copy;
    {
        ConverterRegistry& r = converter_registry();
        std::lock_guard lock(r.mutex);
        auto it = r.entries.find(property);
        // find is used instead of operator[], so asking about an unknown property adds no empty
        // list to the map.
        if (it != r.entries.end()) copy = it->second;
    }
    // Ranks 100, 200, 100 come out as 200, then the two 100s in the order they were registered.
    std::stable_sort(copy.begin(), copy.end(),
                     [](const ConverterEntry& a, const ConverterEntry& b) { return a.rank > b.rank; });
    std::vector<std::unique_ptr<ConverterConstructor>> out;
    out.reserve(copy.size());
    for (const ConverterEntry& e : copy) out.push_back(std::make_unique<ConverterEntry>(e));
    return out;
}

// Makes seven entries: one for the domain, three for audio format, two for the scaler and one for
// frame rate. In each call the order, 0, comes before the rank, 100.
void register_engine_converters() {
    register_converter_entry(kDomain, IID_IHostToFfmpegDomainConverter, kDomainConverted, 0, 100);
    // A lookup by sample rate alone finds this converter, and its entry still names all three
    // properties it changes.
    for (PropertyId p : kAudioFormatConverted)
        register_converter_entry(p, IID_IAudioFormatConverter, kAudioFormatConverted, 0, 100);
    for (PropertyId p : kScalerConverted)
        register_converter_entry(p, IID_IFfmpegVideoScaler, kScalerConverted, 0, 100);
    register_converter_entry(kVideoNominalFrameRate, IID_IVideoFrameRateConverter, kFrameRateConverted, 0,
                             100);
}

}  // namespace kestrel
