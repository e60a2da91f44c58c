/*
 * Names the seven fields of ClassInfo once, in their written order, and passes that list to the
 * codec macro, so reading and writing cannot drift apart.
 */
#include "kestrel/kestrel-vst3/class_info_json.hpp"

#include "base/json/record.hpp"

namespace velmora::json {

namespace {

constexpr auto class_info_fields = [](auto& f, auto& x) {
    f.field("uid", x.uid);
    f.field("name", x.name);
    f.field("vendor", x.vendor);
    f.field("version", x.version);
    f.field("category", x.category);
    f.field("subcategories", x.subcategories);
    f.field("sdk_version", x.sdk_version);
};

}  // namespace

VELMORA_JSON_RECORD_CODEC(kestrel::vst3::ClassInfo, "ClassInfo", class_info_fields)

}  // namespace velmora::json
