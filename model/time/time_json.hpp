// JSON forms of the musical time values: sample and tick counts as bare
// integers, the tempo as a bare number, the meter as {"beats", "unit"}.
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/time/meter.hpp"
#include "model/time/samples.hpp"
#include "model/time/tempo.hpp"

namespace velmora::json {

template <>
struct Codec<velmora::Samples> {
    static std::expected<velmora::Samples, Error> read(const Value& v);
    static void write(Writer& w, velmora::Samples s);
};

template <>
struct Codec<velmora::Ticks> {
    static std::expected<velmora::Ticks, Error> read(const Value& v);
    static void write(Writer& w, velmora::Ticks t);
};

template <>
struct Codec<velmora::Tempo> {
    static std::expected<velmora::Tempo, Error> read(const Value& v);
    static void write(Writer& w, velmora::Tempo t);
};

template <>
struct Codec<velmora::Meter> {
    static std::expected<velmora::Meter, Error> read(const Value& v);
    static void write(Writer& w, velmora::Meter m);
};

}  // namespace velmora::json
