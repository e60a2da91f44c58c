// Plug-in identities: formats, VST3 class ids, Audio Unit components, and the ids stored in documents.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::plugins {

// A plug-in parameter's id: a VST3 parameter id or an Audio Unit parameter address.
using ParamId = std::uint64_t;

enum class PluginFormat : std::uint8_t { Vst3 = 0, AudioUnit = 1 };

// "VST3" / "Audio Unit".
std::string_view display(PluginFormat format);
// "vst3" / "au".
std::string_view prefix(PluginFormat format);

// A four-character code, held as four bytes in character order.
struct OsType {
    std::array<std::uint8_t, 4> bytes{};

    // The four characters when every byte is printable ASCII (0x20 to 0x7E).
    std::optional<std::string> as_ascii() const;
    // Exactly 8 hex digits (either case), first pair first.
    static std::optional<OsType> from_hex(std::string_view text);
    // The four bytes in order, two upper-case hex digits each.
    std::string hex() const;
    // Read as a little-endian number: the first character is the least significant byte.
    std::uint32_t as_u32_le() const;
    static OsType from_u32_le(std::uint32_t value);
    static OsType from_chars(std::string_view four);

    friend auto operator<=>(const OsType&, const OsType&) = default;
};

struct Vst3ClassId {
    std::array<std::uint8_t, 16> bytes{};
    friend auto operator<=>(const Vst3ClassId&, const Vst3ClassId&) = default;
};

struct AudioUnitComponent {
    OsType kind;
    OsType subtype;
    OsType manufacturer;
    friend auto operator<=>(const AudioUnitComponent&, const AudioUnitComponent&) = default;
};

// The identity of a VST3 class or an Audio Unit component.
struct PluginId {
    std::variant<Vst3ClassId, AudioUnitComponent> value;

    static PluginId vst3(const std::array<std::uint8_t, 16>& bytes);
    static PluginId audio_unit(OsType kind, OsType subtype, OsType manufacturer);

    PluginFormat format() const;
    bool is_vst3() const;
    const Vst3ClassId* vst3_class() const;
    const AudioUnitComponent* audio_unit_component() const;

    // The text after the prefix and its colon.
    std::string body() const;
    // "vst3:" + 32 hex digits, or "au:" + three groups of 8 hex digits joined by ":".
    std::string text() const;

    // Trims surrounding white space; then exactly 32 hex digits.
    static std::optional<PluginId> vst3_from_hex(std::string_view text);
    static std::optional<PluginId> audio_unit_from_hex(std::string_view kind, std::string_view subtype,
                                                       std::string_view manufacturer);
    static std::optional<PluginId> parse(std::string_view text);

    friend bool operator==(const PluginId&, const PluginId&);  // defaulted where defined
    friend std::strong_ordering operator<=>(const PluginId& a, const PluginId& b);
};

// An identity of a scheme this build does not know, kept unchanged.
struct ForeignPluginId {
    std::string scheme;
    std::string body;
    friend auto operator<=>(const ForeignPluginId&, const ForeignPluginId&) = default;
};

// How a document stores a plug-in's identity.
struct StoredPluginId {
    std::variant<PluginId, ForeignPluginId> value;

    static StoredPluginId known(PluginId id);
    static StoredPluginId foreign(std::string scheme, std::string body);
    const PluginId* known_id() const;
    const ForeignPluginId* foreign_id() const;

    // Display text: the id's text; a foreign id as scheme ":" body, or the body
    // alone when the scheme is empty.
    std::string text() const;
    // The text the document stores. Unlike the display text, a foreign id with an
    // empty scheme keeps its leading ":" so that it reads back as the same id.
    std::string stored_text() const;

    // The reading rule of the stored form; the error is the reader's message.
    static std::expected<StoredPluginId, std::string> from_text(std::string_view text);

    friend bool operator==(const StoredPluginId&, const StoredPluginId&);  // defaulted where defined
};

}  // namespace velmora::plugins
