#include "model/events/sequence_json.hpp"

#include <array>

#include "model/automation/shape_json.hpp"
#include "model/time/time_json.hpp"

namespace velmora::json {

namespace {

template <class T, class Raw>
std::expected<T, Error> read_wrapped(const Value& v) {
    auto r = Codec<Raw>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return T{*r};
}

std::expected<void, Error> finished(StructReader& r) { return r.finish(); }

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

std::expected<velmora::Pitch, Error> Codec<velmora::Pitch>::read(const Value& v) {
    velmora::Pitch p;
    StructReader r(v, "Pitch");
    r.field("semitone", p.semitone);
    r.field("cents", p.cents);
    if (auto done = finished(r); !done) return std::unexpected(std::move(done.error()));
    return p;
}

void Codec<velmora::Pitch>::write(Writer& w, const velmora::Pitch& p) {
    w.begin_object();
    w.field("semitone", p.semitone);
    w.field("cents", p.cents);
    w.end_object();
}

std::expected<velmora::Note, Error> Codec<velmora::Note>::read(const Value& v) {
    velmora::Note n;
    StructReader r(v, "Note");
    r.field("id", n.id);
    r.field("start", n.start);
    r.field("length", n.length);
    r.field("pitch", n.pitch);
    r.field("velocity", n.velocity);
    r.field_or("release", n.release, velmora::Level{0});
    r.field_or("voice", n.voice, velmora::VoiceId{0});
    if (auto done = finished(r); !done) return std::unexpected(std::move(done.error()));
    return n;
}

void Codec<velmora::Note>::write(Writer& w, const velmora::Note& n) {
    w.begin_object();
    w.field("id", n.id);
    w.field("start", n.start);
    w.field("length", n.length);
    w.field("pitch", n.pitch);
    w.field("velocity", n.velocity);
    w.field("release", n.release);
    w.field("voice", n.voice);
    w.end_object();
}

namespace {
constexpr std::array<std::string_view, 5> kTargetNames = {"Pressure", "Bend", "Timbre", "Note",
                                                          "Cc"};
}

std::expected<velmora::ControlTarget, Error> Codec<velmora::ControlTarget>::read(const Value& v) {
    using velmora::ControlTarget;
    VariantReader r(v, kTargetNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    switch (*index) {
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
        default: {
            if (auto u = r.unit(); !u) return std::unexpected(std::move(u.error()));
            return ControlTarget{static_cast<ControlTarget::Kind>(*index)};
        }
    }
}

void Codec<velmora::ControlTarget>::write(Writer& w, const velmora::ControlTarget& t) {
    using velmora::ControlTarget;
    switch (t.kind) {
        case ControlTarget::Pressure:
        case ControlTarget::Bend:
        case ControlTarget::Timbre:
            w.string(kTargetNames[static_cast<std::size_t>(t.kind)]);
            break;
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
    if (auto done = finished(r); !done) return std::unexpected(std::move(done.error()));
    return p;
}

void Codec<velmora::ControlPoint>::write(Writer& w, const velmora::ControlPoint& p) {
    w.begin_object();
    w.field("id", p.id);
    w.field("at", p.at);
    w.field("value", p.value);
    if (p.shape.kind != velmora::Shape::Hold) w.field("shape", p.shape);
    w.end_object();
}

std::expected<velmora::ControlLane, Error> Codec<velmora::ControlLane>::read(const Value& v) {
    velmora::ControlLaneRepr repr;
    StructReader r(v, "ControlLaneRepr");
    r.field("target", repr.target);
    r.field("voice", repr.voice);
    r.field("points", repr.points);
    if (auto done = finished(r); !done) return std::unexpected(std::move(done.error()));
    return velmora::ControlLane::from(std::move(repr));
}

void Codec<velmora::ControlLane>::write(Writer& w, const velmora::ControlLane& lane) {
    w.begin_object();
    w.field("target", lane.target());
    w.field("voice", lane.voice());
    w.field("points", lane.points());
    w.end_object();
}

std::expected<velmora::EventSegment, Error> Codec<velmora::EventSegment>::read(const Value& v) {
    velmora::EventSegmentRepr repr;
    StructReader r(v, "EventSegmentRepr");
    r.field("offset", repr.offset);
    r.field("length", repr.length);
    r.field("ppq", repr.ppq);
    if (auto done = finished(r); !done) return std::unexpected(std::move(done.error()));
    if (repr.length.value == 0 || repr.ppq == 0) {
        return std::unexpected(Error::custom(velmora::kWindowRefusal));
    }
    return velmora::EventSegment{repr.offset, repr.length, repr.ppq};
}

void Codec<velmora::EventSegment>::write(Writer& w, const velmora::EventSegment& s) {
    w.begin_object();
    w.field("offset", s.offset);
    w.field("length", s.length);
    w.field("ppq", s.ppq);
    w.end_object();
}

std::expected<velmora::EventSequence, Error> Codec<velmora::EventSequence>::read(const Value& v) {
    velmora::EventSequenceRepr repr;
    StructReader r(v, "EventSequenceRepr");
    r.field("source", repr.source);
    r.field("notes", repr.notes);
    r.field_or("lanes", repr.lanes, std::vector<velmora::ControlLane>{});
    r.field_or("looping", repr.looping, false);
    if (auto done = finished(r); !done) return std::unexpected(std::move(done.error()));
    auto seq = velmora::EventSequence::try_from(std::move(repr));
    if (!seq) return std::unexpected(Error::custom(seq.error().message));
    return std::move(*seq);
}

void Codec<velmora::EventSequence>::write(Writer& w, const velmora::EventSequence& s) {
    w.begin_object();
    w.field("source", s.source());
    w.field("notes", s.notes());
    if (!s.lanes().empty()) w.field("lanes", s.lanes());
    w.field("looping", s.looping());
    w.end_object();
}

}  // namespace velmora::json
