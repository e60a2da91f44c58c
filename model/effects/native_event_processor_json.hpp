// Document form of the built-in note effects: {"arpeggiator": {...}},
// {"quantize": {...}} or {"transpose": {...}}.
#pragma once

#include <expected>

#include "base/json/value.hpp"
#include "model/effects/native_event_processor.hpp"

namespace velmora::json {

template <>
struct Codec<velmora::effects::NativeEventProcessor> {
    static std::expected<velmora::effects::NativeEventProcessor, Error> read(const Value& v);
    static void write(Writer& w, const velmora::effects::NativeEventProcessor& p);
};

}  // namespace velmora::json
