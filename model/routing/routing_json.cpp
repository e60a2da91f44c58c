/*
 * Reads and writes the routing and session-audio types as JSON, and turns channel roles into map
 * keys and back. Plain records list their fields in one lambda handed to a codec macro, while
 * types with variants or special number rules have their read and write spelled out. Most tagged
 * types first pass through read_internally_tagged, which finds the tag and leaves the other fields
 * as a body for a second reader. Readers hand back errors as values, and nested types reach each
 * other through their Codec.
 */
#include "model/routing/routing_json.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace velmora::routing {

namespace {

// Both prefixes have to match what ChannelRole::label produces, because role_key writes that label
// and read_role_key strips the prefix again. The space after ACN is part of the key.
constexpr std::string_view acn_key_prefix = "ACN ";
constexpr std::string_view discrete_key_prefix = "D";

// Canonical decimal only (no sign, no leading zeros), so a key reads back to
// exactly the text it was written as.
template <class T>
std::optional<T> canonical_number(std::string_view text) {
    // A lone "0" passes, while "07" is refused because it would be written back as "7".
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    // Testing each character first keeps signs, spaces and fractions away from parse_int, whatever
    // it would accept.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return num::parse_int<T>(text);
}

}  // namespace

// A numbered role needs its number in the key, so it uses the label: discrete 2 becomes "D2". The
// other roles use the serialized name, so Left becomes "left".
std::string role_key(const ChannelRole& role) {
    if (role.is_numbered()) return role.label();
    return std::string(role.serialized_name());
}

// Tries the serialized names first and the two numbered forms after them. A key with a known
// prefix but a bad number, such as "D02", falls through to the unknown-variant error at the end.
std::expected<ChannelRole, json::Error> read_role_key(std::string_view key) {
    const auto& names = channel_role_names();
    for (std::size_t i = 0; i < ChannelRole::kind_count; ++i) {
        if (names[i] != key) continue;
        // The names stand in kind order, so the position of the match is the kind itself;
        // reordering either list would silently change what a key means.
        const ChannelRole role(static_cast<ChannelRole::Kind>(i));
        // The bare name of a numbered kind says nothing about which channel is meant, so it is
        // refused rather than read as number 0.
        if (role.is_numbered()) {
            return std::unexpected(json::Error::invalid_type("unit variant", "newtype variant"));
        }
        return role;
    }
    if (key.starts_with(acn_key_prefix)) {
        // For "ACN 3" the four prefix characters are cut off and "3" is parsed as a u8.
        if (auto n = canonical_number<std::uint8_t>(key.substr(acn_key_prefix.size()))) {
            return ChannelRole::ambisonic_acn(*n);
        }
    } else if (key.starts_with(discrete_key_prefix)) {
        if (auto n = canonical_number<std::uint16_t>(key.substr(discrete_key_prefix.size()))) {
            return ChannelRole::discrete(*n);
        }
    }
    return std::unexpected(json::Error::unknown_variant(key, names));
}

}  // namespace velmora::routing

namespace velmora::json {

namespace {

namespace r = velmora::routing;

// Lets a return statement build the failed result from an Error by naming only the value type,
// which also works inside lambdas.
template <class T>
std::expected<T, Error> fail(Error e) {
    return std::unexpected(std::move(e));
}

// Errors met while reading a record that was first collected whole (to find
// its tag) carry no position of their own; the holder gives them one.
Error content_error(Error e) {
    e.position.reset();
    return e;
}

// A variant identifier: the variant's name, or its index as an integer.
std::expected<std::size_t, Error> read_tag(const Value& tag, std::span<const std::string_view> names) {
    if (tag.is_string()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == tag.as_string()) return i;
        }
        return fail<std::size_t>(Error::unknown_variant(tag.as_string(), names).at(tag.end()));
    }
    // Negative and fractional numbers are not of the unsigned class, so they fall through to the
    // invalid-type error below.
    if (tag.is_number() && tag.number_class() == NumberClass::Unsigned) {
        // With two names, 0 and 1 select a variant and 2 is refused.
        if (tag.as_u64() < names.size()) return static_cast<std::size_t>(tag.as_u64());
        return fail<std::size_t>(
            Error::invalid_value(tag, fmt::format("variant index 0 <= i < {}", names.size())));
    }
    return fail<std::size_t>(Error::invalid_type(tag, "variant identifier"));
}

struct Tagged {
    // Position in the list of names given to read_internally_tagged; the readers branch on it, so
    // the order of that list is part of their logic.
    std::size_t index;
    Value body;  // the record without its tag
};

// An enum tagged inside its object by `tag`, or an array whose first element
// is the tag and whose further elements are the variant's fields.
std::expected<Tagged, Error> read_internally_tagged(const Value& v, std::string_view tag,
                                                    std::span<const std::string_view> names,
                                                    std::string_view expecting) {
    if (v.is_object()) {
        std::optional<std::size_t> index;
        std::vector<Member> rest;
        for (const auto& m : v.members()) {
            if (m.key == tag) {
                // A second tag is refused even when it repeats the same value.
                if (index) return fail<Tagged>(Error::duplicate_field(tag).at(m.key_end));
                // The tag is read as soon as it is met, so an unknown variant is reported ahead of
                // a syntax error later in the record.
                auto i = read_tag(m.value, names);
                if (!i) return fail<Tagged>(std::move(i.error()));
                index = *i;
            } else {
                // Other members keep their order, and their keys are not judged here; that is left
                // to the reader of the body.
                rest.push_back(m);
            }
        }
        // The record is collected whole before its fields are read, so a syntax
        // error inside it comes before any error of its fields.
        if (v.is_cut_short()) return fail<Tagged>(detail::fault_of(v));
        if (v.has_fault()) return fail<Tagged>(detail::first_fault(v));
        // Tested after the syntax checks, because a tag can be absent merely for the reason that
        // the text ended early.
        if (!index) return fail<Tagged>(Error::missing_field(tag).at(v.end()));
        Tagged t{*index, Value::object(rest)};
        // The rebuilt body takes over the positions of the original record, so errors placed by
        // them point into the text that was read.
        t.body.set_positions(v.before(), v.end());
        return t;
    }
    if (v.is_array()) {
        auto items = v.items();
        // An array cut off before its first element reports the syntax error, not a missing tag.
        if (items.empty() && v.is_cut_short()) return fail<Tagged>(detail::fault_of(v));
        if (items.empty()) return fail<Tagged>(Error::missing_field(tag).at(v.end()));
        auto i = read_tag(items[0], names);
        if (!i) return fail<Tagged>(std::move(i.error()));
        if (v.is_cut_short()) return fail<Tagged>(detail::fault_of(v));
        if (v.has_fault()) return fail<Tagged>(detail::first_fault(v));
        // Dropping the tag leaves the fields by position: ["fixed", "stereo"] becomes ["stereo"].
        std::vector<Value> rest(items.begin() + 1, items.end());
        Tagged t{*i, Value::array(rest)};
        t.body.set_positions(v.before(), v.end());
        return t;
    }
    return fail<Tagged>(Error::invalid_type(v, expecting));
}

// Reads an object whose keys are ids in quotes, in text order, stopping at the first bad key or
// value. The cut-short test comes after the loop, so an error in a member that is present wins
// over the missing end of the object.
template <class T>
std::expected<std::map<std::uint64_t, T>, Error> read_id_map(const Value& v) {
    if (!v.is_object()) return fail<std::map<std::uint64_t, T>>(Error::invalid_type(v, "a map"));
    std::map<std::uint64_t, T> out;
    auto members = v.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto id = read_id_key(members[i]);
        if (!id) return fail<std::map<std::uint64_t, T>>(std::move(id.error()));
        auto x = Codec<T>::read(members[i].value);
        if (!x) return fail<std::map<std::uint64_t, T>>(fix_position(std::move(x.error()), v, i));
        // When an id occurs twice the later entry replaces the earlier one; it is not an error.
        out.insert_or_assign(*id, std::move(*x));
    }
    if (v.is_cut_short()) return fail<std::map<std::uint64_t, T>>(detail::fault_of(v));
    return out;
}

// The map iterates in ascending id order, so equal maps give the same key order. Keys are plain
// decimals without leading zeros, the form read_id_key accepts.
template <class T>
void write_id_map(Writer& w, const std::map<std::uint64_t, T>& m) {
    w.begin_object();
    for (const auto& [id, x] : m) {
        w.key(fmt::format("{}", id));
        Codec<T>::write(w, x);
    }
    w.end_object();
}

// Order matters in all these arrays: the position of a tag is the index the readers branch on, and
// an integer tag selects by the same position. Inserting a name anywhere but at the end changes
// what existing integer tags mean.
constexpr std::array<std::string_view, 2> source_kinds{"interleaved", "channel_group"};
constexpr std::array<std::string_view, 2> output_tags{"master", "track"};
constexpr std::array<std::string_view, 2> tap_names{"pre", "post"};
constexpr std::array<std::string_view, 2> device_names{"Default", "Named"};
constexpr std::array<std::string_view, 2> bus_modes{"fixed", "flexible"};
constexpr std::array<std::string_view, 3> endpoint_kinds{"track", "bus", "project_output"};
// Also indexed by ChannelAdaptation::Kind on writing, so it must follow that enum's order as well.
constexpr std::array<std::string_view, 4> adaptation_kinds{"identity", "downmix", "manual",
                                                           "manual_no_automatic_upmix"};
constexpr std::array<std::string_view, 2> track_modes{"fixed", "adaptive"};

}  // namespace

// Accepts an id only in the form write_id_map gives it. The refusals fall into three groups with
// their own messages: digits that do not fit a u64, negative integers, and anything else.
std::expected<std::uint64_t, Error> read_id_key(const Member& m) {
    const std::string_view key = m.key;
    // "0" passes, but an empty key and "007" do not count as digits.
    bool digits = !key.empty() && (key.size() == 1 || key.front() != '0');
    for (char c : key) digits = digits && c >= '0' && c <= '9';
    if (digits) {
        if (auto id = num::parse_int<std::uint64_t>(key)) return *id;
        // Reached by keys made of digits that are too large, such as "18446744073709551616", one
        // above the u64 maximum; the message calls them floating point.
        return std::unexpected(
            Error::invalid_type(fmt::format("floating point `{}`", key), "u64").at(m.key_end));
    }
    // A well-formed negative such as "-5" is named in the message as an integer of the wrong
    // range; "-x" or a lone "-" goes on to the general error.
    if (key.size() > 1 && key.front() == '-') {
        if (auto id = num::parse_int<std::int64_t>(key)) {
            return std::unexpected(
                Error::invalid_value(fmt::format("integer `{}`", *id), "u64").at(m.key_end));
        }
    }
    return std::unexpected(
        Error::custom("invalid value: expected key to be a number in quotes").at(m.key_end));
}

// ----------------------------------------------------------------- layouts

std::expected<r::ChannelLayout, Error> Codec<r::ChannelLayout>::read(const Value& v) {
    // Being a string is the one condition, since from_identifier turns an unknown name into a
    // Custom layout instead of failing.
    if (!v.is_string()) return fail<r::ChannelLayout>(Error::invalid_type(v, "a channel-layout identifier"));
    return r::ChannelLayout::from_identifier(v.as_string());
}

void Codec<r::ChannelLayout>::write(Writer& w, const r::ChannelLayout& x) { w.string(x.identifier()); }

// ------------------------------------------------------------ clip sources

constexpr auto mono_file_reference_fields = [](auto& f, auto& x) { f.field("asset", x.asset); };
VELMORA_JSON_RECORD_CODEC(r::MonoFileReference, "MonoFileReference", mono_file_reference_fields)

std::expected<r::AudioSourceRef, Error> Codec<r::AudioSourceRef>::read(const Value& v) {
    auto tagged =
        read_internally_tagged(v, "source_kind", source_kinds, "internally tagged enum AudioSourceRef");
    if (!tagged) return fail<r::AudioSourceRef>(std::move(tagged.error()));
    r::AudioSourceRef out;
    // Index 0 is "interleaved" by its place in source_kinds. Each kind then reads its own fields:
    // one asset for interleaved, a set of channels for a group.
    if (tagged->index == 0) {
        out.kind = r::AudioSourceRef::Interleaved;
        StructReader reader(tagged->body, "variant AudioSourceRef::Interleaved");
        reader.field("asset", out.asset);
        // A record without a layout key is read as stereo; the writer puts the layout out in both
        // kinds.
        reader.field_or("layout", out.layout, r::ChannelLayout::stereo());
        // Errors from field calls surface in finish, so out must not be returned before it has
        // succeeded. The error loses its position here because the fields were read from the
        // rebuilt body.
        if (auto res = reader.finish(); !res)
            return fail<r::AudioSourceRef>(content_error(std::move(res.error())));
    } else {
        out.kind = r::AudioSourceRef::ChannelGroup;
        StructReader reader(tagged->body, "variant AudioSourceRef::ChannelGroup");
        reader.field_or("layout", out.layout, r::ChannelLayout::stereo());
        reader.field("channels", out.channels);
        if (auto res = reader.finish(); !res)
            return fail<r::AudioSourceRef>(content_error(std::move(res.error())));
    }
    return out;
}

// Writes the tag and the fields of the current kind only, so an asset left in a channel group, or
// channels left in an interleaved source, do not reach the document.
void Codec<r::AudioSourceRef>::write(Writer& w, const r::AudioSourceRef& x) {
    w.begin_object();
    if (x.kind == r::AudioSourceRef::Interleaved) {
        w.field("source_kind", std::string("interleaved"));
        w.field("asset", x.asset);
        w.field("layout", x.layout);
    } else {
        w.field("source_kind", std::string("channel_group"));
        w.field("layout", x.layout);
        w.field("channels", x.channels);
    }
    w.end_object();
}

constexpr auto audio_clip_fields = [](auto& f, auto& x) { f.field("id", x.id).field("source", x.source); };
VELMORA_JSON_RECORD_CODEC(r::AudioClip, "AudioClip", audio_clip_fields)

// --------------------------------------------------------- sends, outputs

std::expected<r::SendTap, Error> Codec<r::SendTap>::read(const Value& v) {
    auto index = read_unit_variant(v, tap_names);
    if (!index) return fail<r::SendTap>(std::move(index.error()));
    // tap_names has two entries, so an index other than 0 can only be 1, "post".
    return *index == 0 ? r::SendTap::Pre : r::SendTap::Post;
}

// The name has to be one of tap_names, or the value would not read back.
void Codec<r::SendTap>::write(Writer& w, const r::SendTap& x) { w.string(r::send_tap_name(x)); }

std::expected<r::TrackSend, Error> Codec<r::TrackSend>::read(const Value& v) {
    r::TrackSend out;
    StructReader reader(v, "TrackSend");
    reader.field("to", out.to);
    // A number beyond the float range narrows to an infinity, which a send has
    // no stored form for (it would be written as null and the document would
    // not open again): such a level is refused here.
    reader.field_with("level_db", out.level_db, [](const Value& level) -> std::expected<float, Error> {
        auto db = Codec<float>::read(level);
        // A failed read is passed on with its own error; the finite test applies only when a
        // number was obtained.
        if (db && !std::isfinite(*db)) return fail<float>(Error::invalid_value(level, "a finite f32"));
        return db;
    });
    reader.field("tap", out.tap);
    reader.field("enabled", out.enabled);
    return reader.finish(std::move(out));
}

void Codec<r::TrackSend>::write(Writer& w, const r::TrackSend& x) {
    w.begin_object();
    w.field("to", x.to);
    // The reader takes only finite levels, so a level that is not finite is
    // written as the nearest finite one and the document reads again. NaN is
    // written as the quietest level: never louder than what was asked.
    float level = x.level_db;
    // Only NaN differs from itself, so the first test picks it out and joins it with minus
    // infinity.
    if (level != level || level == -std::numeric_limits<float>::infinity()) {
        level = std::numeric_limits<float>::lowest();
    } else if (level == std::numeric_limits<float>::infinity()) {
        // Positive infinity becomes about 3.4e38, the largest float, which the finite test in the
        // reader accepts.
        level = std::numeric_limits<float>::max();
    }
    w.field("level_db", level);
    w.field("tap", x.tap);
    w.field("enabled", x.enabled);
    w.end_object();
}

std::expected<r::TrackOutput, Error> Codec<r::TrackOutput>::read(const Value& v) {
    auto tagged = read_internally_tagged(v, "to", output_tags, "internally tagged enum TrackOutput");
    if (!tagged) return fail<r::TrackOutput>(std::move(tagged.error()));
    // Master has no fields, so the body is dropped unread: an id next to "to": "master" has no
    // effect.
    if (tagged->index == 0) return r::TrackOutput::master();
    // Track 0 is a placeholder until the required id has been read; if that fails the error is
    // returned and the placeholder never leaves this function.
    r::TrackOutput out = r::TrackOutput::track(0);
    StructReader reader(tagged->body, "variant TrackOutput::Track");
    reader.field("id", out.id);
    if (auto res = reader.finish(); !res) return fail<r::TrackOutput>(content_error(std::move(res.error())));
    return out;
}

void Codec<r::TrackOutput>::write(Writer& w, const r::TrackOutput& x) {
    w.begin_object();
    if (x.kind == r::TrackOutput::Master) {
        w.field("to", std::string("master"));
    } else {
        w.field("to", std::string("track"));
        w.field("id", x.id);
    }
    w.end_object();
}

// ------------------------------------------------------------ input endpoints

std::expected<r::InputDeviceRef, Error> Codec<r::InputDeviceRef>::read(const Value& v) {
    // Default carries no content and Named carries the device name as a string, so the variant has
    // to be known before the content can be asked for.
    VariantReader reader(v, device_names);
    auto index = reader.variant();
    if (!index) return fail<r::InputDeviceRef>(std::move(index.error()));
    if (*index == 0) {
        if (auto u = reader.unit(); !u) return fail<r::InputDeviceRef>(std::move(u.error()));
        return r::InputDeviceRef::default_device();
    }
    auto name = reader.newtype<std::string>();
    if (!name) return fail<r::InputDeviceRef>(std::move(name.error()));
    return r::InputDeviceRef::named(std::move(*name));
}

void Codec<r::InputDeviceRef>::write(Writer& w, const r::InputDeviceRef& x) {
    if (x.kind == r::InputDeviceRef::Default) {
        write_unit_variant(w, "Default");
    } else {
        write_variant(w, "Named", x.name);
    }
}

std::expected<r::InputChannels, Error> Codec<r::InputChannels>::read(const Value& v) {
    // Checked in two stages: the value must first be a list of u16 numbers, then from_list decides
    // whether that list is acceptable. Its message becomes the text of a custom error.
    auto list = Codec<std::vector<std::uint16_t>>::read(v);
    if (!list) return fail<r::InputChannels>(std::move(list.error()));
    auto channels = r::InputChannels::from_list(std::move(*list));
    if (!channels) return fail<r::InputChannels>(Error::custom(std::move(channels.error())));
    return std::move(*channels);
}

void Codec<r::InputChannels>::write(Writer& w, const r::InputChannels& x) {
    w.begin_array();
    // Writes the bare list of indexes, the same shape the reader takes, with no object around it.
    for (auto index : x.indices()) w.u64(index);
    w.end_array();
}

// Both fields may be absent, so an empty object reads as the default device with
// default-constructed channels.
constexpr auto input_endpoint_fields = [](auto& f, auto& x) {
    f.field_or("device", x.device, r::InputDeviceRef::default_device())
        .field_or("channels", x.channels, r::InputChannels());
};
VELMORA_JSON_RECORD_CODEC(r::InputEndpoint, "InputEndpoint", input_endpoint_fields)

// ------------------------------------------------------------ routing graph

std::expected<r::BusFormat, Error> Codec<r::BusFormat>::read(const Value& v) {
    auto tagged = read_internally_tagged(v, "mode", bus_modes, "internally tagged enum BusFormat");
    if (!tagged) return fail<r::BusFormat>(std::move(tagged.error()));
    r::BusFormat out;
    // Each mode fills only its own field. The other keeps its default, which BusFormat's equality
    // ignores.
    if (tagged->index == 0) {
        out.mode = r::BusFormat::Fixed;
        StructReader reader(tagged->body, "variant BusFormat::Fixed");
        reader.field_or("layout", out.layout, r::ChannelLayout::stereo());
        if (auto res = reader.finish(); !res)
            return fail<r::BusFormat>(content_error(std::move(res.error())));
    } else {
        out.mode = r::BusFormat::Flexible;
        StructReader reader(tagged->body, "variant BusFormat::Flexible");
        // A flexible bus without this key has no channel bound.
        reader.optional("maximum_channels", out.maximum_channels);
        if (auto res = reader.finish(); !res)
            return fail<r::BusFormat>(content_error(std::move(res.error())));
    }
    return out;
}

// Writes just the field the mode uses; a maximum set on a fixed bus is not stored.
void Codec<r::BusFormat>::write(Writer& w, const r::BusFormat& x) {
    w.begin_object();
    if (x.mode == r::BusFormat::Fixed) {
        w.field("mode", std::string("fixed"));
        w.field("layout", x.layout);
    } else {
        w.field("mode", std::string("flexible"));
        w.field("maximum_channels", x.maximum_channels);
    }
    w.end_object();
}

// This id is stored besides the map key that read_id_map reads; endpoints find a bus by the key.
constexpr auto bus_fields = [](auto& f, auto& x) { f.field("id", x.id).field("format", x.format); };
VELMORA_JSON_RECORD_CODEC(r::Bus, "Bus", bus_fields)

// Tagged by "kind" with its content under "id"; or a pair [kind, id].
std::expected<r::Endpoint, Error> Codec<r::Endpoint>::read(const Value& v) {
    constexpr std::string_view expecting = "adjacently tagged enum Endpoint";
    // Shared by the object and the array form. A null id pointer means the key was absent. When
    // buffered is set, an error about the id gives up its own position and takes the end of the
    // holder instead.
    auto build = [](std::size_t kind, const Value* id, bool buffered,
                    Position holder_end) -> std::expected<r::Endpoint, Error> {
        // Kind 2 is "project_output", which has no id: an absent id and an explicit null are both
        // accepted, and any other value is refused.
        if (kind == 2) {
            if (id && !id->is_null()) {
                auto e = Error::invalid_type(*id, "unit");
                return fail<r::Endpoint>(buffered ? content_error(std::move(e)).at(holder_end)
                                                  : std::move(e));
            }
            return r::Endpoint::project_output();
        }
        // Tracks and buses cannot do without an id, so absence is an error here though it was fine
        // for the project output.
        if (!id) return fail<r::Endpoint>(Error::missing_field("id").at(holder_end));
        auto n = Codec<std::uint64_t>::read(*id);
        if (!n)
            return fail<r::Endpoint>(buffered ? content_error(std::move(n.error())).at(holder_end)
                                              : std::move(n.error()));
        return kind == 0 ? r::Endpoint::track(*n) : r::Endpoint::bus(*n);
    };
    if (v.is_object()) {
        std::optional<std::size_t> kind;
        const Value* id = nullptr;
        bool id_before_kind = false;
        for (const auto& m : v.members()) {
            if (m.key == "kind") {
                if (kind) return fail<r::Endpoint>(Error::duplicate_field("kind").at(m.key_end));
                auto k = read_tag(m.value, endpoint_kinds);
                if (!k) return fail<r::Endpoint>(std::move(k.error()));
                kind = *k;
            } else if (m.key == "id") {
                if (id) return fail<r::Endpoint>(Error::duplicate_field("id").at(m.key_end));
                id = &m.value;
                // Set when the id came before the kind, as in {"id": 4, "kind": "bus"}: its type
                // was not yet known at that point, so build treats it as buffered.
                id_before_kind = !kind;
            }
        }
        // Comes before the missing-field test so that a truncated object is reported as a syntax
        // error. Keys other than "kind" and "id" were passed over in the loop.
        if (v.is_cut_short()) return fail<r::Endpoint>(detail::fault_of(v));
        if (!kind) return fail<r::Endpoint>(Error::missing_field("kind").at(v.end()));
        return build(*kind, id, id_before_kind, v.end());
    }
    if (v.is_array()) {
        auto items = v.items();
        if (items.empty() && v.is_cut_short()) return fail<r::Endpoint>(detail::fault_of(v));
        if (items.empty()) return fail<r::Endpoint>(Error::invalid_length(0, expecting).at(v.end()));
        auto k = read_tag(items[0], endpoint_kinds);
        if (!k) return fail<r::Endpoint>(std::move(k.error()));
        // An array that ends too soon because the text was cut off reports the syntax error; a
        // complete one reports its wrong length.
        if (items.size() < 2 && v.is_cut_short()) return fail<r::Endpoint>(detail::fault_of(v));
        if (items.size() < 2) return fail<r::Endpoint>(Error::invalid_length(1, expecting).at(v.end()));
        // The kind always comes first in an array, so the id is never buffered. The project output
        // needs its second element too: ["project_output", null].
        auto out = build(*k, &items[1], false, v.end());
        // Extra elements are reported only if the endpoint itself was read; otherwise the error
        // from build stands.
        if (out && items.size() > 2)
            return fail<r::Endpoint>(Error::custom("trailing characters").at(items[2].before()));
        if (out && v.is_cut_short()) return fail<r::Endpoint>(detail::fault_of(v));
        return out;
    }
    return fail<r::Endpoint>(Error::invalid_type(v, expecting));
}

// The project output is written without an id, which the reader accepts as an absent one.
void Codec<r::Endpoint>::write(Writer& w, const r::Endpoint& x) {
    w.begin_object();
    switch (x.kind) {
        case r::Endpoint::Track:
            w.field("kind", std::string("track"));
            w.field("id", x.id);
            break;
        case r::Endpoint::Bus:
            w.field("kind", std::string("bus"));
            w.field("id", x.id);
            break;
        case r::Endpoint::ProjectOutput: w.field("kind", std::string("project_output")); break;
    }
    w.end_object();
}

// All three fields are required, including a gain of 0 dB: a cell without gain_db is an error, not
// unity gain.
constexpr auto matrix_cell_fields = [](auto& f, auto& x) {
    f.field("source_channel", x.source_channel)
        .field("destination_channel", x.destination_channel)
        .field("gain_db", x.gain_db);
};
VELMORA_JSON_RECORD_CODEC(r::MatrixCell, "MatrixCell", matrix_cell_fields)

constexpr auto channel_matrix_fields = [](auto& f, auto& x) {
    f.field("source_channels", x.source_channels)
        .field("destination_channels", x.destination_channels)
        .field("cells", x.cells);
};
// Reading stops at the field types. Zero counts, cells out of bounds and repeated pairs are the
// business of ChannelMatrix::validate, which the codecs here do not call.
VELMORA_JSON_RECORD_CODEC(r::ChannelMatrix, "ChannelMatrix", channel_matrix_fields)

constexpr auto downmix_coefficients_fields = [](auto& f, auto& x) {
    f.field("source_layout", x.source_layout)
        .field("destination_layout", x.destination_layout)
        .field("matrix", x.matrix);
};
// Unlike most layouts in these records, the two here have no stereo default and must both be
// present.
VELMORA_JSON_RECORD_CODEC(r::DownmixCoefficients, "DownmixCoefficients", downmix_coefficients_fields)

std::expected<r::ChannelAdaptation, Error> Codec<r::ChannelAdaptation>::read(const Value& v) {
    auto tagged =
        read_internally_tagged(v, "kind", adaptation_kinds, "internally tagged enum ChannelAdaptation");
    if (!tagged) return fail<r::ChannelAdaptation>(std::move(tagged.error()));
    // The three kinds without data return at once and leave the body unread. Only index 1,
    // "downmix", goes on to read the coefficients.
    switch (tagged->index) {
        case 0: return r::ChannelAdaptation::identity();
        case 2: return r::ChannelAdaptation::manual();
        case 3: return r::ChannelAdaptation::manual_no_automatic_upmix();
        default: break;
    }
    r::DownmixCoefficients coefficients;
    StructReader reader(tagged->body, "variant ChannelAdaptation::Downmix");
    reader.field("coefficients", coefficients);
    if (auto res = reader.finish(); !res)
        return fail<r::ChannelAdaptation>(content_error(std::move(res.error())));
    return r::ChannelAdaptation::downmix(std::move(coefficients));
}

void Codec<r::ChannelAdaptation>::write(Writer& w, const r::ChannelAdaptation& x) {
    w.begin_object();
    // The enum value is the index into adaptation_kinds, so a kind added to the enum needs its
    // name at the same place in that array.
    w.field("kind", std::string(adaptation_kinds[x.kind]));
    // Coefficients left in an adaptation of another kind are not written; its equality ignores
    // them too, so the value read back compares equal.
    if (x.kind == r::ChannelAdaptation::Downmix) w.field("coefficients", x.coefficients);
    w.end_object();
}

constexpr auto connection_fields = [](auto& f, auto& x) {
    f.field("source", x.source)
        .field("destination", x.destination)
        .field("matrix", x.matrix)
        .field("adaptation", x.adaptation);
};
VELMORA_JSON_RECORD_CODEC(r::Connection, "Connection", connection_fields)

std::expected<r::RoutingGraph, Error> Codec<r::RoutingGraph>::read(const Value& v) {
    // Both fields are required, so a graph without buses still needs an empty object for them.
    // Loops and endpoints naming unknown buses are not looked for here.
    r::RoutingGraph out;
    StructReader reader(v, "RoutingGraph");
    reader.field_with("buses", out.buses, read_id_map<r::Bus>);
    reader.field("connections", out.connections);
    return reader.finish(std::move(out));
}

void Codec<r::RoutingGraph>::write(Writer& w, const r::RoutingGraph& x) {
    w.begin_object();
    // The key is written by itself because write_id_map produces the object that follows it; the
    // two calls belong together.
    w.key("buses");
    write_id_map(w, x.buses);
    w.field("connections", x.connections);
    w.end_object();
}

// The name must be present even though ProjectOutput has a default one; only the layout may be
// left out.
constexpr auto project_output_fields = [](auto& f, auto& x) {
    f.field("name", x.name).field_or("layout", x.layout, r::ChannelLayout::stereo());
};
VELMORA_JSON_RECORD_CODEC(r::ProjectOutput, "ProjectOutput", project_output_fields)

// ------------------------------------------------------------ session audio

std::expected<r::TrackFormat, Error> Codec<r::TrackFormat>::read(const Value& v) {
    auto tagged = read_internally_tagged(v, "mode", track_modes, "internally tagged enum TrackFormat");
    if (!tagged) return fail<r::TrackFormat>(std::move(tagged.error()));
    r::TrackFormat out;
    // As with buses, index 0 is the fixed mode and its layout falls back to stereo.
    if (tagged->index == 0) {
        out.mode = r::TrackFormat::Fixed;
        StructReader reader(tagged->body, "variant TrackFormat::Fixed");
        reader.field_or("layout", out.layout, r::ChannelLayout::stereo());
        if (auto res = reader.finish(); !res)
            return fail<r::TrackFormat>(content_error(std::move(res.error())));
    } else {
        out.mode = r::TrackFormat::Adaptive;
        StructReader reader(tagged->body, "variant TrackFormat::Adaptive");
        // Required here, in contrast to the optional bound of a flexible bus: an adaptive track
        // always states its maximum.
        reader.field("maximum_channels", out.maximum_channels);
        if (auto res = reader.finish(); !res)
            return fail<r::TrackFormat>(content_error(std::move(res.error())));
    }
    return out;
}

// The mode decides which one of the two fields is stored, matching what the reader asks for in
// that mode.
void Codec<r::TrackFormat>::write(Writer& w, const r::TrackFormat& x) {
    w.begin_object();
    if (x.mode == r::TrackFormat::Fixed) {
        w.field("mode", std::string("fixed"));
        w.field("layout", x.layout);
    } else {
        w.field("mode", std::string("adaptive"));
        w.field("maximum_channels", x.maximum_channels);
    }
    w.end_object();
}

constexpr auto mix_strip_fields = [](auto& f, auto& x) {
    f.field("volume_db", x.volume_db).field("muted", x.muted).field("solo", x.solo);
};
VELMORA_JSON_RECORD_CODEC(r::MixStrip, "MixStrip", mix_strip_fields)

std::expected<r::SpatialPosition, Error> Codec<r::SpatialPosition>::read(const Value& v) {
    r::SpatialPosition out;
    StructReader reader(v, "SpatialPosition");
    reader.field("azimuth_degrees", out.azimuth_degrees);
    reader.field("elevation_degrees", out.elevation_degrees);
    reader.field("divergence", out.divergence);
    // An absent level reads as minus infinity. The other three values have no default and must be
    // present.
    reader.field_or("lfe_send_db", out.lfe_send_db, -std::numeric_limits<float>::infinity());
    return reader.finish(std::move(out));
}

void Codec<r::SpatialPosition>::write(Writer& w, const r::SpatialPosition& x) {
    w.begin_object();
    w.field("azimuth_degrees", x.azimuth_degrees);
    w.field("elevation_degrees", x.elevation_degrees);
    w.field("divergence", x.divergence);
    // JSON has no infinity, so minus infinity is stored by leaving the key out, and the reader
    // restores it. A level of -12 dB is written as usual.
    if (x.lfe_send_db != -std::numeric_limits<float>::infinity()) w.field("lfe_send_db", x.lfe_send_db);
    w.end_object();
}

constexpr auto panner_fields = [](auto& f, auto& x) { f.field("positions", x.positions); };
VELMORA_JSON_RECORD_CODEC(r::Panner, "Panner", panner_fields)

constexpr auto audio_track_fields = [](auto& f, auto& x) {
    // The layout is stored next to the format and is the only field that may be absent, in which
    // case it reads as stereo.
    f.field("id", x.id)
        .field("format", x.format)
        .field_or("layout", x.layout, r::ChannelLayout::stereo())
        .field("strip", x.strip)
        .field("panner", x.panner);
};
VELMORA_JSON_RECORD_CODEC(r::AudioTrack, "AudioTrack", audio_track_fields)

std::expected<r::SessionAudio, Error> Codec<r::SessionAudio>::read(const Value& v) {
    r::SessionAudio out;
    StructReader reader(v, "SessionAudio");
    // Tracks and clips are maps by id and go through read_id_map, so their keys follow the same
    // rules as bus ids.
    reader.field_with("tracks", out.tracks, read_id_map<r::AudioTrack>);
    reader.field_with("clips", out.clips, read_id_map<r::AudioClip>);
    reader.field("routing", out.routing);
    // A document without this key gets a default ProjectOutput, a stereo output named "Main
    // Output". If the key is present, its record must still contain a name.
    reader.field_or("project_output", out.project_output, r::ProjectOutput{});
    return reader.finish(std::move(out));
}

// Writes all four parts even when they are empty or default, so the three required ones are there
// when the document is read again.
void Codec<r::SessionAudio>::write(Writer& w, const r::SessionAudio& x) {
    w.begin_object();
    w.key("tracks");
    write_id_map(w, x.tracks);
    w.key("clips");
    write_id_map(w, x.clips);
    w.field("routing", x.routing);
    w.field("project_output", x.project_output);
    w.end_object();
}

}  // namespace velmora::json
