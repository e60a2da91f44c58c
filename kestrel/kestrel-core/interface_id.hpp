// Interface and class identifiers of the engine's object model (also the names of resource
// domains, e.g. in the Domain media property). The constants themselves are in
// kestrel/kestrel-interfaces/interface_ids.hpp.
//
// An `InterfaceId` names one interface: its name text and a fixed 16-byte UUID. Two identifiers are
// equal only when both the name and all 16 bytes are equal. A class is registered and constructed
// under the identifier of its primary interface; the class registry keys on the UUID alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

using Uuid = std::array<std::uint8_t, 16>;

namespace detail {
consteval std::uint8_t hex_nibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    throw "invalid hexadecimal digit in a UUID literal";
}
}  // namespace detail

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" at compile time; the bytes keep the text's order.
consteval Uuid uuid_literal(std::string_view text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        throw "a UUID literal has the 8-4-4-4-12 form";
    Uuid out{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        out[byte++] =
            static_cast<std::uint8_t>(detail::hex_nibble(text[i]) << 4 | detail::hex_nibble(text[i + 1]));
        i += 2;
    }
    return out;
}

// Lower-case hyphenated 8-4-4-4-12 form.
std::string uuid_to_string(const Uuid& uuid);

// A fresh random (version 4, RFC 4122 variant) UUID from the system's random source.
Uuid new_v4_uuid();

struct InterfaceId {
    std::string_view name;  // static text: the interface's name
    Uuid uuid;

    friend constexpr bool operator==(const InterfaceId& a, const InterfaceId& b) {
        return a.name == b.name && a.uuid == b.uuid;
    }

    // Texts show an identifier by its name.
    std::string_view display() const noexcept { return name; }
    // InterfaceId { name: "IAudioMixer", uuid: b98ec417-826f-48a0-80c1-8e5b39c44a84 }
    std::string debug() const;
};

// Hash over name and UUID, for maps keyed by InterfaceId (equality compares both).
struct InterfaceIdHash {
    std::size_t operator()(const InterfaceId& id) const noexcept;
};

// Hash over the 16 UUID bytes, for maps keyed by Uuid.
struct UuidHash {
    std::size_t operator()(const Uuid& uuid) const noexcept;
};

}  // namespace kestrel
