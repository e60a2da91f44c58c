/*
 * Maps event sequences and their parts to JSON and back, one codec per type. Reading goes from the
 * outside in: a sequence reads its notes and lanes, a lane its points, a point its shape, and the
 * first failure is handed up as an Error. Lanes, segments and sequences are first read into plain
 * Repr structs, and become model values only once every field has been read. Writers leave out a
 * few default values, and the readers put the same defaults back, so the two sides have to change
 * together.
 */
#include "model/events/sequence_json.hpp"

#include <array>

#include "base/json/json.hpp"
#include "model/events/shape_json.hpp"
#include "model/time/time_json.hpp"

namespace velmora::json {

namespace {

// Reads the bare number through the codec of Raw and wraps it in T. Raw sets the width that is
// read, so it has to match the type's value member; T adds no check of its own.
template <class T, class Raw>
std::expected<T, Error> read_wrapped(const Value& v) {
    auto r = Codec<Raw>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return T{*r};
}

}  // namespace

// ----------------------------------------------------------------- scalars

std::expected<velmora::NoteId, Error> Codec<velmora::NoteId>::read(const Value& v) {
    return read_wrapped<velmora::NoteId, std::uint64_t>(v);
}
void Codec<velmora::NoteId>::write(Writer& w, const velmora::NoteId& x) { w.u64(x.value); }

std::expected<velmora::VoiceId, Error> Codec<velmora::VoiceId>::read(const Value& v) {
    return read_wrapped<velmora::VoiceId, std::uint8_t>(v);
}
void Codec<velmora::VoiceId>::write(Writer& w, const velmora::VoiceId& x) { w.u64(x.value); }

std::expected<velmora::Level, Error> Codec<velmora::Level>::read(const Value& v) {
    return read_wrapped<velmora::Level, std::uint16_t>(v);
}
void Codec<velmora::Level>::write(Writer& w, const velmora::Level& x) { w.u64(x.value); }

// ------------------------------------------------------------------ records

constexpr auto pitch_fields = [](auto& f, auto& x) {
    // The names here are the JSON keys, so renaming one changes the stored form.
    f.field("semitone", x.semitone).field("cents", x.cents);
};
VELMORA_JSON_RECORD_CODEC(velmora::Pitch, "Pitch", pitch_fields)

constexpr auto note_fields = [](auto& f, auto& x) {
    // The two field_or entries let a note without "release" or "voice" read as level 0 and voice
    // 0. The other five fields have no fallback.
    f.field("id", x.id)
        .field("start", x.start)
        .field("length", x.length)
        .field("pitch", x.pitch)
        .field("velocity", x.velocity)
        .field_or("release", x.release, velmora::Level{0})
        .field_or("voice", x.voice, velmora::VoiceId{0});
};
VELMORA_JSON_RECORD_CODEC(velmora::Note, "Note", note_fields)

namespace {
// In the order of ControlTargetKind: the reader casts an index in this list to a kind, and the
// writer looks a name up by kind. Reordering one without the other would swap targets.
constexpr std::array<std::string_view, 5> kTargetNames = {"Pressure", "Bend", "Timbre", "Note", "Cc"};
}

std::expected<velmora::ControlTarget, Error> Codec<velmora::ControlTarget>::read(const Value& v) {
    using velmora::ControlTarget;
    VariantReader r(v, kTargetNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    switch (*index) {
        // Index 3 is "Note", which carries a note id: {"Note": 12} becomes for_note(NoteId{12}).
        // Whether such a note exists is not checked here.
        case 3: {
            auto id = r.newtype<std::uint64_t>();
            if (!id) return std::unexpected(std::move(id.error()));
            return ControlTarget::for_note(velmora::NoteId{*id});
        }
        case 4: {
            auto cc = r.newtype<std::uint8_t>();
            if (!cc) return std::unexpected(std::move(cc.error()));
            return ControlTarget::for_cc(*cc);
        }
        // Indexes 0 to 2 carry no data, so unit() has to accept the value before the index is
        // cast: "Timbre" is index 2, which is Kind::Timbre.
        default: {
            if (auto u = r.unit(); !u) return std::unexpected(std::move(u.error()));
            return ControlTarget{static_cast<ControlTarget::Kind>(*index)};
        }
    }
}

void Codec<velmora::ControlTarget>::write(Writer& w, const velmora::ControlTarget& t) {
    using velmora::ControlTarget;
    switch (t.kind) {
        // Kinds without data are written as a bare string, the other two as an object with one
        // key, such as {"Cc": 74}. The reader tells them apart through unit() and newtype().
        case ControlTarget::Pressure:
        case ControlTarget::Bend:
        case ControlTarget::Timbre: w.string(enum_name(t.kind, kTargetNames)); break;
        case ControlTarget::Note:
            w.begin_object();
            w.field("Note", t.note);
            w.end_object();
            break;
        case ControlTarget::Cc:
            w.begin_object();
            w.field("Cc", t.cc);
            w.end_object();
            break;
    }
}

std::expected<velmora::ControlPoint, Error> Codec<velmora::ControlPoint>::read(const Value& v) {
    velmora::ControlPoint p;
    StructReader r(v, "ControlPoint");
    r.field_or("id", p.id, std::uint32_t{0});
    r.field("at", p.at);
    r.field("value", p.value);
    r.field_or("shape", p.shape, velmora::Shape{velmora::Shape::Hold});
    // The results of the field calls above are not looked at one by one; finish() settles whether
    // the point or an error is returned.
    return r.finish(std::move(p));
}

void Codec<velmora::ControlPoint>::write(Writer& w, const velmora::ControlPoint& p) {
    w.begin_object();
    w.field("id", p.id);
    w.field("at", p.at);
    w.field("value", p.value);
    // A Hold shape is left out because the reader falls back to Hold when "shape" is absent.
    if (p.shape.kind != velmora::Shape::Hold) w.field("shape", p.shape);
    w.end_object();
}

std::expected<velmora::ControlLane, Error> Codec<velmora::ControlLane>::read(const Value& v) {
    velmora::ControlLaneRepr repr;
    StructReader r(v, "ControlLaneRepr");
    r.field("target", repr.target);
    r.field("voice", repr.voice);
    r.field("points", repr.points);
    // This has to come before repr is used, since a failed field leaves repr incomplete.
    if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
    return velmora::ControlLane::from(std::move(repr));
}

void Codec<velmora::ControlLane>::write(Writer& w, const velmora::ControlLane& lane) {
    w.begin_object();
    w.field("target", lane.target());
    w.field("voice", lane.voice());
    w.field("points", lane.points());
    w.end_object();
}

// The stored form and the segment have the same fields.
constexpr auto event_segment_fields = [](auto& f, auto& x) {
    f.field("offset", x.offset).field("length", x.length).field("ppq", x.ppq);
};

std::expected<velmora::EventSegment, Error> Codec<velmora::EventSegment>::read(const Value& v) {
    auto repr = read_record<velmora::EventSegmentRepr>(v, "EventSegmentRepr", event_segment_fields);
    if (!repr) return std::unexpected(std::move(repr.error()));
    // Either zero refuses the window: length 960 with ppq 0 fails just as length 0 with ppq 480
    // does. The offset is not checked.
    if (repr->length.value == 0 || repr->ppq == 0) {
        return std::unexpected(Error::custom(velmora::kWindowRefusal));
    }
    return velmora::EventSegment{repr->offset, repr->length, repr->ppq};
}
void Codec<velmora::EventSegment>::write(Writer& w, const velmora::EventSegment& x) {
    write_record(w, x, event_segment_fields);
}

std::expected<velmora::EventSequence, Error> Codec<velmora::EventSequence>::read(const Value& v) {
    velmora::EventSequenceRepr repr;
    StructReader r(v, "EventSequenceRepr");
    r.field("source", repr.source);
    r.field("notes", repr.notes);
    r.field_or("lanes", repr.lanes, std::vector<velmora::ControlLane>{});
    r.field_or("looping", repr.looping, false);
    if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
    // Reading the fields proves only their form. The rules between notes and lanes are checked by
    // try_from, whose message is carried over into a JSON error.
    auto seq = velmora::EventSequence::try_from(std::move(repr));
    if (!seq) return std::unexpected(Error::custom(seq.error().message));
    return std::move(*seq);
}

void Codec<velmora::EventSequence>::write(Writer& w, const velmora::EventSequence& s) {
    w.begin_object();
    w.field("source", s.source());
    w.field("notes", s.notes());
    // An empty list is left out and reads back as empty. "looping" is written even when false,
    // though the reader can do without it.
    if (!s.lanes().empty()) w.field("lanes", s.lanes());
    w.field("looping", s.looping());
    w.end_object();
}

}  // namespace velmora::json
