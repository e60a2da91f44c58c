/*
 * Reads and writes the clipboard envelope as JSON. Text is limited in size, parsed through the
 * envelope's record codec, and reaches the payload codec at the bottom, which is written by hand
 * because the payload's type depends on a tag stored beside it. That codec resolves the tag with
 * read_kind and hands the matching value to read_content. Reading accepts an object or a
 * two-element array, while writing produces the object form.
 */
#include "model/clipboard/payload_json.hpp"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "model/events/sequence_json.hpp"
#include "model/import/media_profile_json.hpp"
#include "model/time/time_json.hpp"
#include "model/tracks/clips_json.hpp"

namespace velmora::clipboard {

std::string envelope_json(const ClipboardEnvelope& envelope) { return json::to_string(envelope); }

Refusable<ClipboardEnvelope> read_envelope(std::string_view metadata) {
    // Comes before the parse, so oversized text costs no parsing.
    if (metadata.size() > MAX_CLIPBOARD_BYTES) return std::unexpected(ClipboardRefusal::TooLarge);
    auto envelope = json::from_str<ClipboardEnvelope>(metadata);
    // The parser's message and position are dropped here. A schema number other than the current
    // one can still pass, and is left for SessionClipboard::validate to refuse.
    if (!envelope) return std::unexpected(ClipboardRefusal::Malformed);
    return std::move(*envelope);
}

}  // namespace velmora::clipboard

namespace velmora::json {

namespace c = velmora::clipboard;

namespace {

constexpr std::array<std::string_view, 1> kProducerNames = {"Velmora"};
// The order is part of the format: a tag may be given as an index, and read_content and the writer
// rely on 0 being clips and 1 notes.
constexpr std::array<std::string_view, 2> kPayloadKinds = {"Clips", "EventNotes"};
constexpr std::string_view kPayloadShape = "adjacently tagged enum ClipboardPayload";

// The payload's tag: a kind's name, or its index as an integer.
std::expected<std::size_t, Error> read_kind(const Value& tag) {
    if (tag.is_string()) {
        for (std::size_t i = 0; i < kPayloadKinds.size(); ++i) {
            if (kPayloadKinds[i] == tag.as_string()) return i;
        }
        return std::unexpected(Error::unknown_variant(tag.as_string(), kPayloadKinds).at(tag.end()));
    }
    // 1 selects EventNotes and 2 is an invalid value, while a negative number falls through to the
    // type error below.
    if (tag.is_number() && tag.number_class() == NumberClass::Unsigned) {
        if (tag.as_u64() < kPayloadKinds.size()) return static_cast<std::size_t>(tag.as_u64());
        return std::unexpected(
            Error::invalid_value(tag, fmt::format("variant index 0 <= i < {}", kPayloadKinds.size())));
    }
    return std::unexpected(Error::invalid_type(tag, "variant identifier"));
}

// The content of kind `kind`. Content met before its tag was taken in whole
// first: its errors are placed at the end of the holder.
std::expected<c::ClipboardPayload, Error> read_content(std::size_t kind, const Value& data,
                                                       std::optional<Position> holder_end) {
    // Without a holder end the error keeps the position it was given. Otherwise that position is
    // cleared first, so the holder's end can take its place.
    auto placed = [&](Error e) {
        if (!holder_end) return e;
        e.position.reset();
        return std::move(e).at(*holder_end);
    };
    if (kind == 0) {
        auto bundle = Codec<c::ClipBundle>::read(data);
        if (!bundle) return std::unexpected(placed(std::move(bundle.error())));
        return c::ClipboardPayload{std::move(*bundle)};
    }
    // Anything but 0 is read as notes, which holds because read_kind yields no index beyond 1.
    auto bundle = Codec<c::EventNoteBundle>::read(data);
    if (!bundle) return std::unexpected(placed(std::move(bundle.error())));
    return c::ClipboardPayload{std::move(*bundle)};
}

// The quoted names are the keys of the format, so renaming one makes existing clipboard data
// unreadable. `media` alone is nullable, as a clip that is not media has no profile.
constexpr auto detached_clip_fields = [](auto& f, auto& x) {
    f.field("lane_offset", x.lane_offset)
        .field("start_offset", x.start_offset)
        .field("clip", x.clip)
        .nullable("media", x.media);
};

constexpr auto clip_bundle_fields = [](auto& f, auto& x) {
    f.field("source_rate", x.source_rate).field("items", x.items);
};

constexpr auto note_bundle_fields = [](auto& f, auto& x) {
    f.field("source_ppq", x.source_ppq).field("notes", x.notes).field("lanes", x.lanes);
};

constexpr auto envelope_fields = [](auto& f, auto& x) {
    f.field("producer", x.producer).field("schema", x.schema).field("payload", x.payload);
};

}  // namespace

std::expected<c::ClipboardProducer, Error> Codec<c::ClipboardProducer>::read(const Value& v) {
    return read_enum<c::ClipboardProducer>(v, kProducerNames);
}

void Codec<c::ClipboardProducer>::write(Writer& w, const c::ClipboardProducer& x) {
    write_enum(w, x, kProducerNames);
}

VELMORA_JSON_RECORD_CODEC(c::DetachedClip, "DetachedClip", detached_clip_fields)
VELMORA_JSON_RECORD_CODEC(c::ClipBundle, "ClipBundle", clip_bundle_fields)
VELMORA_JSON_RECORD_CODEC(c::EventNoteBundle, "EventNoteBundle", note_bundle_fields)
VELMORA_JSON_RECORD_CODEC(c::ClipboardEnvelope, "ClipboardEnvelope", envelope_fields)

std::expected<c::ClipboardPayload, Error> Codec<c::ClipboardPayload>::read(const Value& v) {
    if (v.is_object()) {
        std::optional<std::size_t> kind;
        // Remembered undecoded, because the keys may come in either order and the type to decode
        // is unknown until the tag is read.
        const Value* data = nullptr;
        bool data_first = false;
        for (const Member& m : v.members()) {
            if (m.key == "kind") {
                if (kind) return std::unexpected(Error::duplicate_field("kind").at(m.key_end));
                auto k = read_kind(m.value);
                if (!k) return std::unexpected(std::move(k.error()));
                kind = *k;
            } else if (m.key == "data") {
                if (data != nullptr) return std::unexpected(Error::duplicate_field("data").at(m.key_end));
                data = &m.value;
                // True when "data" precedes "kind", the case in which content errors are placed at
                // the end of the object.
                data_first = !kind;
            }
        }
        // Has to precede the missing-field checks, so truncated text reports its own fault and not
        // a field that was cut off. A bad tag or a repeated key met in the loop is reported
        // earlier still.
        if (v.is_cut_short()) return std::unexpected(detail::fault_of(v));
        if (!kind) return std::unexpected(Error::missing_field("kind").at(v.end()));
        if (data == nullptr) return std::unexpected(Error::missing_field("data").at(v.end()));
        return read_content(*kind, *data, data_first ? std::optional<Position>(v.end()) : std::nullopt);
    }
    // The array form is [kind, data], so ["Clips"] alone fails with length 1 and an empty array
    // with length 0.
    if (v.is_array()) {
        auto items = v.items();
        if (items.empty() && v.is_cut_short()) return std::unexpected(detail::fault_of(v));
        if (items.empty()) return std::unexpected(Error::invalid_length(0, kPayloadShape).at(v.end()));
        auto kind = read_kind(items[0]);
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (items.size() < 2 && v.is_cut_short()) return std::unexpected(detail::fault_of(v));
        if (items.size() < 2) return std::unexpected(Error::invalid_length(1, kPayloadShape).at(v.end()));
        auto out = read_content(*kind, items[1], std::nullopt);
        // Extra elements are looked at after the content has been read, so an error inside the
        // content is the one reported.
        if (out && items.size() > 2)
            return std::unexpected(Error::custom("trailing characters").at(items[2].before()));
        if (out && v.is_cut_short()) return std::unexpected(detail::fault_of(v));
        return out;
    }
    return std::unexpected(Error::invalid_type(v, kPayloadShape));
}

// Writes the tag first and by name, so text written here is read back without the data-first case.
void Codec<c::ClipboardPayload>::write(Writer& w, const c::ClipboardPayload& x) {
    w.begin_object();
    if (const auto* clips = std::get_if<c::ClipBundle>(&x.value)) {
        w.field("kind", std::string(kPayloadKinds[0]));
        w.field("data", *clips);
    } else {
        w.field("kind", std::string(kPayloadKinds[1]));
        w.field("data", std::get<c::EventNoteBundle>(x.value));
    }
    w.end_object();
}

}  // namespace velmora::json
