// JSON forms of the delivery set, its artifacts, the loudness target and
// reading, and the records of delivered files, as the session document stores
// them. Enumerations with data are internally tagged ({"span": "marked",
// "start": 0, "end": 96000}); the others are plain names.
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/delivery/delivery.hpp"
#include "model/delivery/export_artifact.hpp"
#include "model/delivery/loudness_spec.hpp"

namespace velmora::json {

#define VELMORA_DELIVERY_CODEC(T)                            \
    template <>                                              \
    struct Codec<T> {                                        \
        static std::expected<T, Error> read(const Value& v); \
        static void write(Writer& w, const T& x);            \
    };

VELMORA_DELIVERY_CODEC(velmora::delivery::TrackFilter)
VELMORA_DELIVERY_CODEC(velmora::delivery::ArtifactSource)
VELMORA_DELIVERY_CODEC(velmora::delivery::RangeSpan)
VELMORA_DELIVERY_CODEC(velmora::delivery::Tail)
VELMORA_DELIVERY_CODEC(velmora::delivery::ExportRange)
VELMORA_DELIVERY_CODEC(velmora::delivery::Container)
VELMORA_DELIVERY_CODEC(velmora::delivery::BitDepth)
VELMORA_DELIVERY_CODEC(velmora::delivery::Dither)
VELMORA_DELIVERY_CODEC(velmora::delivery::Encoding)
VELMORA_DELIVERY_CODEC(velmora::delivery::RateChoice)
VELMORA_DELIVERY_CODEC(velmora::delivery::ExportFormat)
VELMORA_DELIVERY_CODEC(velmora::delivery::OnCollision)
VELMORA_DELIVERY_CODEC(velmora::delivery::NameTemplate)
VELMORA_DELIVERY_CODEC(velmora::delivery::Normalization)
VELMORA_DELIVERY_CODEC(velmora::delivery::MasterChain)
VELMORA_DELIVERY_CODEC(velmora::delivery::ExportArtifact)
VELMORA_DELIVERY_CODEC(velmora::delivery::LoudnessSpec)
// The true peak of silence (minus infinity) is written as null, and null in
// that key reads back as minus infinity.
VELMORA_DELIVERY_CODEC(velmora::delivery::LoudnessReading)
VELMORA_DELIVERY_CODEC(velmora::delivery::Delivery)
VELMORA_DELIVERY_CODEC(velmora::delivery::DeliveryStamp)
VELMORA_DELIVERY_CODEC(velmora::delivery::DeliveryRecord)

#undef VELMORA_DELIVERY_CODEC

}  // namespace velmora::json
