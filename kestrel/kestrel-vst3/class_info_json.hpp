// JSON of the VST3 class description: an object with "uid", "name", "vendor", "version",
// "category", "subcategories", "sdk_version" (all strings, written in that order, every key
// required on reading, others ignored), or the same seven values as an array.
#pragma once

#include <expected>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "kestrel/kestrel-vst3/vst3_bridge.hpp"

namespace velmora::json {

template <>
struct Codec<kestrel::vst3::ClassInfo> {
    static std::expected<kestrel::vst3::ClassInfo, Error> read(const Value& v);
    static void write(Writer& w, const kestrel::vst3::ClassInfo& x);
};

}  // namespace velmora::json
