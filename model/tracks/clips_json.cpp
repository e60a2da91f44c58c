/*
 * Reads and writes clips as JSON, from the whole clip down to its streams, channels and notes.
 * Plain structs have one field list that serves both directions, while tagged values go through
 * VariantReader, which is asked for the variant's index first and for its data after that. Errors
 * are handed up as they come, and the clip's reader adds a position to a content error that lacks
 * one. Two forms are read but not written: a source window with a sample rate, and an event clip
 * given as plain notes.
 */
#include "model/tracks/clips_json.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "model/automation/automation_json.hpp"
#include "model/devices/devices_json.hpp"
#include "model/events/sequence_json.hpp"
#include "model/time/time_json.hpp"

namespace velmora::json {

namespace {

// The result converts to whichever std::expected with this error type the caller returns.
template <class T>
std::unexpected<Error> fail(Error e) {
    return std::unexpected(std::move(e));
}

// A name's place in its table is the index the readers below branch on, so a table and its
// branches must be reordered together. The writers spell the names out themselves, so a renamed
// variant has to be changed there as well.
constexpr std::array<std::string_view, 2> kChannelNames{"All", "Indices"};
constexpr std::array<std::string_view, 2> kStreamNames{"Audio", "Picture"};
constexpr std::array<std::string_view, 1> kGeneratedKindNames{"Placeholder"};
constexpr std::array<std::string_view, 3> kContentNames{"Media", "Events", "Generated"};

}  // namespace

// ------------------------------------------------------------ TimelineSegment

constexpr auto timeline_segment_fields = [](auto& f, auto& x) {
    f.field("start", x.start).field("duration", x.duration);
};
VELMORA_JSON_RECORD_CODEC(velmora::TimelineSegment, "TimelineSegment", timeline_segment_fields)

// -------------------------------------------------------------- SourceSegment

std::expected<velmora::SourceSegment, Error> Codec<velmora::SourceSegment>::read(const Value& v) {
    velmora::SourceSegment out;
    StructReader r(v, "SourceSegment");
    // The rate is optional; when it is missing, unconverted_rate stays empty and the two numbers
    // already count in project samples.
    r.field("offset", out.offset)
        .field("duration", out.duration)
        .optional("sample_rate", out.unconverted_rate);
    return r.finish(std::move(out));
}

// The rate is converted away when a session loads, so it is never written.
void Codec<velmora::SourceSegment>::write(Writer& w, const velmora::SourceSegment& x) {
    // The segment must have been converted before it gets here: written with a rate still set, its
    // numbers would later be read back as project samples.
    w.begin_object();
    w.field("offset", x.offset);
    w.field("duration", x.duration);
    w.end_object();
}

// ----------------------------------------------------------- ChannelSelection

std::expected<velmora::ChannelSelection, Error> Codec<velmora::ChannelSelection>::read(const Value& v) {
    VariantReader r(v, kChannelNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    if (*index == 0) {
        // All has no data to fetch, but unit() can still report an error, which has to be passed
        // on before the value is made.
        if (auto u = r.unit(); !u) return std::unexpected(std::move(u.error()));
        return velmora::ChannelSelection::all();
    }
    auto list = r.newtype<std::vector<std::uint16_t>>();
    if (!list) return std::unexpected(std::move(list.error()));
    return velmora::ChannelSelection::of(std::move(*list));
}

void Codec<velmora::ChannelSelection>::write(Writer& w, const velmora::ChannelSelection& x) {
    if (x.kind == velmora::ChannelSelection::All) {
        write_unit_variant(w, "All");
    } else {
        write_variant(w, "Indices", x.indices);
    }
}

// ----------------------------------------------------------------- StreamKind

// The data of the two struct variants.
constexpr auto audio_stream_fields = [](auto& f, auto& x) {
    f.field("stream_index", x.stream_index).field("channels", x.channels);
};
// Leaves the channels out, which loses nothing that counts, since comparing two picture streams
// ignores them.
constexpr auto picture_stream_fields = [](auto& f, auto& x) { f.field("stream_index", x.stream_index); };

std::expected<velmora::StreamKind, Error> Codec<velmora::StreamKind>::read(const Value& v) {
    VariantReader r(v, kStreamNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    // The index picks both the kind and the field list. The kind is not a field of the record, so
    // it is set on out beforehand, and read_record then fills in the rest of that same value.
    return r.data("struct variant", [&](const Value& d) {
        velmora::StreamKind out;
        if (*index == 0) {
            out.kind = velmora::StreamKind::Audio;
            return read_record(d, "variant StreamKind::Audio", audio_stream_fields, std::move(out));
        }
        out.kind = velmora::StreamKind::Picture;
        return read_record(d, "variant StreamKind::Picture", picture_stream_fields, std::move(out));
    });
}

void Codec<velmora::StreamKind>::write(Writer& w, const velmora::StreamKind& x) {
    // The kind becomes the object's only key and the other fields go beneath it: picture stream 2
    // is written as {"Picture": {"stream_index": 2}}.
    w.begin_object();
    if (x.kind == velmora::StreamKind::Audio) {
        w.key("Audio");
        write_record(w, x, audio_stream_fields);
    } else {
        w.key("Picture");
        write_record(w, x, picture_stream_fields);
    }
    w.end_object();
}

// ------------------------------------------------------------ StreamSelection

constexpr auto stream_selection_fields = [](auto& f, auto& x) { f.field("kind", x.kind); };
// The wrapper keeps a level of its own in the JSON, so a clip's stream holds a kind, and that
// holds the Audio or Picture variant.
VELMORA_JSON_RECORD_CODEC(velmora::StreamSelection, "StreamSelection", stream_selection_fields)

// ------------------------------------------------------------------ MediaClip

constexpr auto media_clip_fields = [](auto& f, auto& x) {
    // Lists source before stream, unlike the struct, where stream comes first. The names tie each
    // entry to its member, so the two orders need not agree.
    f.field("asset", x.asset).field("source", x.source).field("stream", x.stream);
};
VELMORA_JSON_RECORD_CODEC(velmora::MediaClip, "MediaClip", media_clip_fields)

// ------------------------------------------------------------------ EventClip

std::expected<velmora::EventClip, Error> Codec<velmora::EventClip>::read(const Value& v) {
    std::optional<velmora::EventSequence> sequence;
    std::optional<std::vector<velmora::LegacyNote>> notes;
    StructReader r(v, "EventClipRepr");
    // Both keys are optional so that either form can be read, and the choice between them waits
    // until finish() has accepted the object. If both are present, the sequence wins and the notes
    // are dropped.
    r.optional("sequence", sequence).optional("notes", notes);
    if (auto res = r.finish(); !res) return std::unexpected(std::move(res.error()));
    if (sequence) return velmora::EventClip(std::move(*sequence));
    if (notes) return velmora::EventClip(velmora::migrate_legacy_notes(*notes));
    // Neither key was present. This error is made without a position, and read_clip_content
    // supplies one where it can.
    return fail<velmora::EventClip>(Error::custom(velmora::kNoEventMaterial));
}

void Codec<velmora::EventClip>::write(Writer& w, const velmora::EventClip& x) {
    w.begin_object();
    // Always the sequence form, so a clip read from plain notes is saved converted. Clips that
    // share a sequence each write it in full, and each gets its own when read back.
    w.field("sequence", x.sequence());
    w.end_object();
}

// -------------------------------------------------------------- GeneratedClip

std::expected<velmora::GeneratedKind, Error> Codec<velmora::GeneratedKind>::read(const Value& v) {
    // The table has one name, so an accepted index can only mean Placeholder and is not looked at
    // further. A second kind would need a branch here and in the writer.
    auto index = read_unit_variant(v, kGeneratedKindNames);
    if (!index) return std::unexpected(std::move(index.error()));
    return velmora::GeneratedKind::Placeholder;
}

void Codec<velmora::GeneratedKind>::write(Writer& w, const velmora::GeneratedKind&) {
    write_unit_variant(w, "Placeholder");
}

constexpr auto generated_clip_fields = [](auto& f, auto& x) {
    f.field("domain", x.domain).field("kind", x.kind);
};
VELMORA_JSON_RECORD_CODEC(velmora::GeneratedClip, "GeneratedClip", generated_clip_fields)

// ---------------------------------------------------------------- ClipContent

std::expected<velmora::ClipContent, Error> Codec<velmora::ClipContent>::read(const Value& v) {
    VariantReader r(v, kContentNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    // The cases follow the order of kContentNames, with default standing for index 2, Generated. A
    // fourth name would be read as a generated clip until it had a case of its own.
    switch (*index) {
        case 0: {
            auto m = r.newtype<velmora::MediaClip>();
            if (!m) return std::unexpected(std::move(m.error()));
            return velmora::ClipContent(std::move(*m));
        }
        case 1: {
            auto e = r.newtype<velmora::EventClip>();
            if (!e) return std::unexpected(std::move(e.error()));
            return velmora::ClipContent(std::move(*e));
        }
        default: {
            auto g = r.newtype<velmora::GeneratedClip>();
            if (!g) return std::unexpected(std::move(g.error()));
            return velmora::ClipContent(*g);
        }
    }
}

void Codec<velmora::ClipContent>::write(Writer& w, const velmora::ClipContent& x) {
    if (const auto* m = std::get_if<velmora::MediaClip>(&x)) {
        write_variant(w, "Media", *m);
    } else if (const auto* e = std::get_if<velmora::EventClip>(&x)) {
        write_variant(w, "Events", *e);
    } else {
        // Only the generated alternative is left once the two tests above have failed.
        write_variant(w, "Generated", std::get<velmora::GeneratedClip>(x));
    }
}

// ----------------------------------------------------------------- LegacyNote

constexpr auto legacy_note_fields = [](auto& f, auto& x) {
    f.field("start", x.start).field("length", x.length).field("pitch", x.pitch).field("velocity", x.velocity);
};
VELMORA_JSON_RECORD_CODEC(velmora::LegacyNote, "LegacyNote", legacy_note_fields)

// ----------------------------------------------------------------------- Clip

namespace {

// A refusal raised once a content variant's data has been read (an event clip
// without material) has no position of its own, and the variant object's
// closing brace is still unread when it is raised. A clip object's closing
// check takes that brace for its own, so the refusal stands on it; a clip list's
// closing check stops right before it.
std::expected<velmora::ClipContent, Error> read_clip_content(const Value& c, bool clip_is_object) {
    auto content = Codec<velmora::ClipContent>::read(c);
    // An error that already has a position is passed on untouched, since it points closer to the
    // cause. The size check limits the rest to the shape of a variant object, a single key with
    // its data.
    if (!content && !content.error().position && c.is_object() && c.size() == 1) {
        Position at = c.end();
        // If the content's end is at column 40, a clip object reports 40 and a clip list 39.
        // Column 0 is left alone, so the step back cannot go below it.
        if (!clip_is_object && at.column > 0) --at.column;
        return std::unexpected(std::move(content.error()).at(at));
    }
    return content;
}

}  // namespace

std::expected<velmora::Clip, Error> Codec<velmora::Clip>::read(const Value& v) {
    velmora::Clip out;
    StructReader r(v, "Clip");
    // Noted here because the lambda below is given only the content's value and cannot tell from
    // it whether the clip around it is an object or a list.
    const bool is_object = v.is_object();
    r.field("id", out.id)
        .field("name", out.name)
        .field("timeline", out.timeline)
        .field_with("content", out.content,
                    [is_object](const Value& c) { return read_clip_content(c, is_object); })
        .field_or("bindings", out.bindings, std::vector<velmora::automation::Binding>{});
    return r.finish(std::move(out));
}

void Codec<velmora::Clip>::write(Writer& w, const velmora::Clip& x) {
    w.begin_object();
    w.field("id", x.id);
    w.field("name", x.name);
    w.field("timeline", x.timeline);
    w.field("content", x.content);
    // Pairs with field_or in the reader: a missing key is read as an empty list, so leaving out an
    // empty one loses nothing.
    if (!x.bindings.empty()) w.field("bindings", x.bindings);
    w.end_object();
}

}  // namespace velmora::json
