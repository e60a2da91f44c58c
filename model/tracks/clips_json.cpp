#include "model/tracks/clips_json.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "model/automation/automation_json.hpp"
#include "model/devices/devices_json.hpp"
#include "model/events/sequence_json.hpp"
#include "model/time/time_json.hpp"

namespace velmora::json {

namespace {

template <class T>
std::unexpected<Error> fail(Error e) {
    return std::unexpected(std::move(e));
}

constexpr std::array<std::string_view, 2> kChannelNames{"All", "Indices"};
constexpr std::array<std::string_view, 2> kStreamNames{"Audio", "Picture"};
constexpr std::array<std::string_view, 1> kGeneratedKindNames{"Placeholder"};
constexpr std::array<std::string_view, 3> kContentNames{"Media", "Events", "Generated"};

}  // namespace

// ------------------------------------------------------------ TimelineSegment

std::expected<velmora::TimelineSegment, Error> Codec<velmora::TimelineSegment>::read(const Value& v) {
    velmora::TimelineSegment out;
    StructReader r(v, "TimelineSegment");
    r.field("start", out.start).field("duration", out.duration);
    if (auto res = r.finish(); !res) return std::unexpected(std::move(res.error()));
    return out;
}

void Codec<velmora::TimelineSegment>::write(Writer& w, const velmora::TimelineSegment& x) {
    w.begin_object();
    w.field("start", x.start);
    w.field("duration", x.duration);
    w.end_object();
}

// -------------------------------------------------------------- SourceSegment

std::expected<velmora::SourceSegment, Error> Codec<velmora::SourceSegment>::read(const Value& v) {
    velmora::SourceSegment out;
    StructReader r(v, "SourceSegment");
    r.field("offset", out.offset).field("duration", out.duration).optional("sample_rate", out.unconverted_rate);
    if (auto res = r.finish(); !res) return std::unexpected(std::move(res.error()));
    return out;
}

// The rate is converted away when a session loads, so it is never written.
void Codec<velmora::SourceSegment>::write(Writer& w, const velmora::SourceSegment& x) {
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

std::expected<velmora::StreamKind, Error> Codec<velmora::StreamKind>::read(const Value& v) {
    VariantReader r(v, kStreamNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    auto data = r.data("struct variant");
    if (!data) return std::unexpected(std::move(data.error()));
    velmora::StreamKind out;
    if (*index == 0) {
        out.kind = velmora::StreamKind::Audio;
        StructReader s(**data, "variant StreamKind::Audio");
        s.field("stream_index", out.stream_index).field("channels", out.channels);
        if (auto res = s.finish(); !res) return std::unexpected(std::move(res.error()));
    } else {
        out.kind = velmora::StreamKind::Picture;
        StructReader s(**data, "variant StreamKind::Picture");
        s.field("stream_index", out.stream_index);
        if (auto res = s.finish(); !res) return std::unexpected(std::move(res.error()));
    }
    return out;
}

void Codec<velmora::StreamKind>::write(Writer& w, const velmora::StreamKind& x) {
    w.begin_object();
    if (x.kind == velmora::StreamKind::Audio) {
        w.key("Audio");
        w.begin_object();
        w.field("stream_index", x.stream_index);
        w.field("channels", x.channels);
        w.end_object();
    } else {
        w.key("Picture");
        w.begin_object();
        w.field("stream_index", x.stream_index);
        w.end_object();
    }
    w.end_object();
}

// ------------------------------------------------------------ StreamSelection

std::expected<velmora::StreamSelection, Error> Codec<velmora::StreamSelection>::read(const Value& v) {
    velmora::StreamSelection out;
    StructReader r(v, "StreamSelection");
    r.field("kind", out.kind);
    if (auto res = r.finish(); !res) return std::unexpected(std::move(res.error()));
    return out;
}

void Codec<velmora::StreamSelection>::write(Writer& w, const velmora::StreamSelection& x) {
    w.begin_object();
    w.field("kind", x.kind);
    w.end_object();
}

// ------------------------------------------------------------------ MediaClip

std::expected<velmora::MediaClip, Error> Codec<velmora::MediaClip>::read(const Value& v) {
    velmora::MediaClip out;
    StructReader r(v, "MediaClip");
    r.field("asset", out.asset).field("source", out.source).field("stream", out.stream);
    if (auto res = r.finish(); !res) return std::unexpected(std::move(res.error()));
    return out;
}

void Codec<velmora::MediaClip>::write(Writer& w, const velmora::MediaClip& x) {
    w.begin_object();
    w.field("asset", x.asset);
    w.field("source", x.source);
    w.field("stream", x.stream);
    w.end_object();
}

// ------------------------------------------------------------------ EventClip

std::expected<velmora::EventClip, Error> Codec<velmora::EventClip>::read(const Value& v) {
    std::optional<velmora::EventSequence> sequence;
    std::optional<std::vector<velmora::LegacyNote>> notes;
    StructReader r(v, "EventClipRepr");
    r.optional("sequence", sequence).optional("notes", notes);
    if (auto res = r.finish(); !res) return std::unexpected(std::move(res.error()));
    if (sequence) return velmora::EventClip(std::move(*sequence));
    if (notes) return velmora::EventClip(velmora::migrate_legacy_notes(*notes));
    return fail<velmora::EventClip>(Error::custom(velmora::kNoEventMaterial));
}

void Codec<velmora::EventClip>::write(Writer& w, const velmora::EventClip& x) {
    w.begin_object();
    w.field("sequence", x.sequence());
    w.end_object();
}

// -------------------------------------------------------------- GeneratedClip

std::expected<velmora::GeneratedKind, Error> Codec<velmora::GeneratedKind>::read(const Value& v) {
    auto index = read_unit_variant(v, kGeneratedKindNames);
    if (!index) return std::unexpected(std::move(index.error()));
    return velmora::GeneratedKind::Placeholder;
}

void Codec<velmora::GeneratedKind>::write(Writer& w, const velmora::GeneratedKind&) {
    write_unit_variant(w, "Placeholder");
}

std::expected<velmora::GeneratedClip, Error> Codec<velmora::GeneratedClip>::read(const Value& v) {
    velmora::GeneratedClip out;
    StructReader r(v, "GeneratedClip");
    r.field("domain", out.domain).field("kind", out.kind);
    if (auto res = r.finish(); !res) return std::unexpected(std::move(res.error()));
    return out;
}

void Codec<velmora::GeneratedClip>::write(Writer& w, const velmora::GeneratedClip& x) {
    w.begin_object();
    w.field("domain", x.domain);
    w.field("kind", x.kind);
    w.end_object();
}

// ---------------------------------------------------------------- ClipContent

std::expected<velmora::ClipContent, Error> Codec<velmora::ClipContent>::read(const Value& v) {
    VariantReader r(v, kContentNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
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
        write_variant(w, "Generated", std::get<velmora::GeneratedClip>(x));
    }
}

// ----------------------------------------------------------------- LegacyNote

std::expected<velmora::LegacyNote, Error> Codec<velmora::LegacyNote>::read(const Value& v) {
    velmora::LegacyNote out;
    StructReader r(v, "LegacyNote");
    r.field("start", out.start).field("length", out.length).field("pitch", out.pitch).field("velocity", out.velocity);
    if (auto res = r.finish(); !res) return std::unexpected(std::move(res.error()));
    return out;
}

void Codec<velmora::LegacyNote>::write(Writer& w, const velmora::LegacyNote& x) {
    w.begin_object();
    w.field("start", x.start);
    w.field("length", x.length);
    w.field("pitch", x.pitch);
    w.field("velocity", x.velocity);
    w.end_object();
}

// ----------------------------------------------------------------------- Clip

namespace {

// A refusal raised once a content variant's data has been read (an event clip
// without material) has no position of its own, and the variant object's
// closing brace is still unread when it is raised. A clip object's closing
// check takes that brace for its own, so the refusal stands on it; a clip list's
// closing check stops right before it.
std::expected<velmora::ClipContent, Error> read_clip_content(const Value& c, bool clip_is_object) {
    auto content = Codec<velmora::ClipContent>::read(c);
    if (!content && !content.error().position && c.is_object() && c.size() == 1) {
        Position at = c.end();
        if (!clip_is_object && at.column > 0) --at.column;
        return std::unexpected(std::move(content.error()).at(at));
    }
    return content;
}

}  // namespace

std::expected<velmora::Clip, Error> Codec<velmora::Clip>::read(const Value& v) {
    velmora::Clip out;
    StructReader r(v, "Clip");
    const bool is_object = v.is_object();
    r.field("id", out.id)
        .field("name", out.name)
        .field("timeline", out.timeline)
        .field_with("content", out.content,
                    [is_object](const Value& c) { return read_clip_content(c, is_object); })
        .field_or("bindings", out.bindings, std::vector<velmora::automation::Binding>{});
    if (auto res = r.finish(); !res) return std::unexpected(std::move(res.error()));
    return out;
}

void Codec<velmora::Clip>::write(Writer& w, const velmora::Clip& x) {
    w.begin_object();
    w.field("id", x.id);
    w.field("name", x.name);
    w.field("timeline", x.timeline);
    w.field("content", x.content);
    if (!x.bindings.empty()) w.field("bindings", x.bindings);
    w.end_object();
}

}  // namespace velmora::json
