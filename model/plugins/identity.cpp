/*
 * Converts plug-in identities between bytes, typed values and text. Reading runs from
 * StoredPluginId::from_text through PluginId::parse down to the hex helpers; writing runs from
 * stored_text through text and body to append_hex. Hex is read in either case but written in upper
 * case, so text that is read and saved again can change its spelling while naming the same
 * plug-in. PluginId and StoredPluginId each wrap a two-way variant whose pointer accessors return
 * null for the alternative not held, so the code tests one accessor before it dereferences the
 * other.
 */
#include "model/plugins/identity.hpp"

#include <span>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velmora::plugins {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Returns 0 to 15, or -1 for any other character, which is why the result is a signed int. 'c' and
// 'C' both give 12.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fills `out` from exactly 2 * out.size() hex digits (either case); false when
// the length or a digit is wrong.
bool read_hex_bytes(std::string_view text, std::span<std::uint8_t> out) {
    // Checked before the loop so that text[2 * i + 1] stays in bounds for the last byte.
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_digit(text[2 * i]);
        const int lo = hex_digit(text[2 * i + 1]);
        // Bytes before the bad digit have already been written to out, so a caller must discard
        // the buffer on false.
        if (hi < 0 || lo < 0) return false;
        // "A7" gives 10 * 16 + 7 = 167.
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

// High digit first, the order read_hex_bytes expects: 167 is split into 10 and 7 and appended as
// "A7".
void append_hex(std::string& out, std::uint8_t b) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
}

using text::trim;

}  // namespace

std::string_view display(PluginFormat format) { return format == PluginFormat::Vst3 ? "VST3" : "Audio Unit"; }

// These strings must match the ones parse and from_text compare against, or the output of text()
// would no longer read back.
std::string_view prefix(PluginFormat format) { return format == PluginFormat::Vst3 ? "vst3" : "au"; }

std::optional<std::string> OsType::as_ascii() const {
    std::string out;
    for (std::uint8_t b : bytes) {
        // One unprintable byte rejects the whole code, so a caller never gets a partial string.
        if (b < 0x20 || b > 0x7E) return std::nullopt;
        out.push_back(static_cast<char>(b));
    }
    return out;
}

std::optional<OsType> OsType::from_hex(std::string_view text) {
    OsType out;
    if (!read_hex_bytes(text, out.bytes)) return std::nullopt;
    return out;
}

std::string OsType::hex() const {
    std::string out;
    for (std::uint8_t b : bytes) append_hex(out, b);
    return out;
}

// The bytes of "abcd" are 61 62 63 64 in hex and give 0x64636261. Each byte is widened to unsigned
// 32 bits before the shift, because a plain uint8_t would be promoted to signed int.
std::uint32_t OsType::as_u32_le() const {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

OsType OsType::from_u32_le(std::uint32_t value) {
    return OsType{{static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
                   static_cast<std::uint8_t>((value >> 16) & 0xFF),
                   static_cast<std::uint8_t>((value >> 24) & 0xFF)}};
}

// Characters after the fourth are ignored and missing ones stay zero: "ab" becomes 61 62 00 00,
// for which as_ascii returns nothing.
OsType OsType::from_chars(std::string_view four) {
    OsType out;
    for (std::size_t i = 0; i < 4 && i < four.size(); ++i) out.bytes[i] = static_cast<std::uint8_t>(four[i]);
    return out;
}

PluginId PluginId::vst3(const std::array<std::uint8_t, 16>& bytes) { return PluginId{Vst3ClassId{bytes}}; }

PluginId PluginId::audio_unit(OsType kind, OsType subtype, OsType manufacturer) {
    return PluginId{AudioUnitComponent{kind, subtype, manufacturer}};
}

bool PluginId::is_vst3() const { return std::holds_alternative<Vst3ClassId>(value); }
const Vst3ClassId* PluginId::vst3_class() const { return std::get_if<Vst3ClassId>(&value); }
const AudioUnitComponent* PluginId::audio_unit_component() const {
    return std::get_if<AudioUnitComponent>(&value);
}

StoredPluginId StoredPluginId::known(PluginId id) { return StoredPluginId{std::move(id)}; }

StoredPluginId StoredPluginId::foreign(std::string scheme, std::string body) {
    return StoredPluginId{ForeignPluginId{std::move(scheme), std::move(body)}};
}

const PluginId* StoredPluginId::known_id() const { return std::get_if<PluginId>(&value); }
const ForeignPluginId* StoredPluginId::foreign_id() const { return std::get_if<ForeignPluginId>(&value); }

PluginFormat PluginId::format() const { return is_vst3() ? PluginFormat::Vst3 : PluginFormat::AudioUnit; }

std::string PluginId::body() const {
    if (const auto* v = vst3_class()) {
        std::string out;
        for (std::uint8_t b : v->bytes) append_hex(out, b);
        return out;
    }
    // With two alternatives, a null vst3_class means the component is held, so the dereference is
    // valid.
    const auto& au = *audio_unit_component();
    return au.kind.hex() + ":" + au.subtype.hex() + ":" + au.manufacturer.hex();
}

std::string PluginId::text() const { return std::string(prefix(format())) + ":" + body(); }

std::optional<PluginId> PluginId::vst3_from_hex(std::string_view text) {
    text = trim(text);
    std::array<std::uint8_t, 16> bytes{};
    if (!read_hex_bytes(text, bytes)) return std::nullopt;
    return vst3(bytes);
}

// All three parts must read. Unlike vst3_from_hex, the parts are not trimmed, so a space next to
// an inner colon makes the id fail.
std::optional<PluginId> PluginId::audio_unit_from_hex(std::string_view kind, std::string_view subtype,
                                                      std::string_view manufacturer) {
    auto k = OsType::from_hex(kind);
    auto s = OsType::from_hex(subtype);
    auto m = OsType::from_hex(manufacturer);
    if (!k || !s || !m) return std::nullopt;
    return audio_unit(*k, *s, *m);
}

std::optional<PluginId> PluginId::parse(std::string_view text) {
    text = trim(text);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view head = text.substr(0, colon);
    const std::string_view rest = text.substr(colon + 1);
    // The prefix comparison is case-sensitive, unlike the hex digits after it.
    if (head == "vst3") return vst3_from_hex(rest);
    if (head == "au") {
        // Finds exactly two colons and so three groups. In "AAAAAAAA:BBBBBBBB:CCCCCCCC" a is 8 and
        // b is 17, so the middle group starts at 9 and is 17 - 8 - 1 = 8 long. A third colon is
        // rejected.
        const std::size_t a = rest.find(':');
        if (a == std::string_view::npos) return std::nullopt;
        const std::size_t b = rest.find(':', a + 1);
        if (b == std::string_view::npos) return std::nullopt;
        if (rest.find(':', b + 1) != std::string_view::npos) return std::nullopt;
        return audio_unit_from_hex(rest.substr(0, a), rest.substr(a + 1, b - a - 1), rest.substr(b + 1));
    }
    return std::nullopt;
}

// VST3 ids sort before Audio Unit ids because of their variant index. Once the indexes are equal,
// both sides hold the same alternative, so the pointers taken from b are not null.
std::strong_ordering operator<=>(const PluginId& a, const PluginId& b) {
    if (a.value.index() != b.value.index()) return a.value.index() <=> b.value.index();
    if (const auto* va = a.vst3_class()) return *va <=> *b.vst3_class();
    return *a.audio_unit_component() <=> *b.audio_unit_component();
}

std::string StoredPluginId::text() const {
    if (const auto* k = known_id()) return k->text();
    const auto& f = *foreign_id();
    if (f.scheme.empty()) return f.body;
    return f.scheme + ":" + f.body;
}

// An empty scheme with body "x" is stored as ":x", which from_text splits back into "" and "x".
// Stored as plain "x", it would be taken for a bare class id and fail.
std::string StoredPluginId::stored_text() const {
    if (const auto* k = known_id()) return k->text();
    const auto& f = *foreign_id();
    return f.scheme + ":" + f.body;
}

std::expected<StoredPluginId, std::string> StoredPluginId::from_text(std::string_view text) {
    if (auto id = PluginId::parse(text)) return known(*id);
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view head = text.substr(0, colon);
        // A known prefix whose body did not parse is an error. Without this test a damaged id
        // would be kept as a foreign one and the mistake would go unreported.
        if (head == "au" || head == "vst3")
            return std::unexpected(fmt::format("a {} plugin id is malformed: {}", head, text));
        // Splits at the first colon, so later colons stay in the body: "x:a:b" gives scheme "x"
        // and body "a:b".
        return foreign(std::string(head), std::string(text.substr(colon + 1)));
    }
    // Text without a colon can only be a bare VST3 class id; stored_text later writes it with the
    // "vst3:" prefix.
    if (auto id = PluginId::vst3_from_hex(text)) return known(*id);
    return std::unexpected(std::string("a plugin uid is 32 hex chars"));
}

// Out of the header: the variants' comparisons are instantiated here only.
bool operator==(const PluginId&, const PluginId&) = default;
bool operator==(const StoredPluginId&, const StoredPluginId&) = default;

}  // namespace velmora::plugins
