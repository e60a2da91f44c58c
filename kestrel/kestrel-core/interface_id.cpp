#include "kestrel/kestrel-core/interface_id.hpp"

#include <cstring>
#include <functional>

#include <uuid/uuid.h>

namespace kestrel {

Uuid new_v4_uuid() {
    Uuid out{};
    uuid_generate_random(out.data());
    return out;
}

std::string uuid_to_string(const Uuid& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[uuid[i] >> 4];
        out += kHex[uuid[i] & 0x0f];
    }
    return out;
}

std::string InterfaceId::debug() const {
    // The name is shown as a quoted string: quotes, backslashes and control characters escaped.
    std::string out = "InterfaceId { name: \"";
    for (char c : name) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    out += "\", uuid: ";
    out += uuid_to_string(uuid);
    out += " }";
    return out;
}

std::size_t UuidHash::operator()(const Uuid& uuid) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, uuid.data(), 8);
    std::memcpy(&b, uuid.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}

std::size_t InterfaceIdHash::operator()(const InterfaceId& id) const noexcept {
    return UuidHash{}(id.uuid) ^ (std::hash<std::string_view>{}(id.name) << 1);
}

}  // namespace kestrel
