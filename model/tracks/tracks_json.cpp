/*
 * Converts tracks, scenes, enumerations and template counts between memory and JSON, with one
 * Codec specialisation for each type. Every enumeration has a single name table that serves both
 * its read and its write, which keeps the two directions in step. Track levels are guarded on both
 * sides: the reader refuses a number that is not finite, and the writer replaces one before it
 * reaches the document. A failed read comes back as an Error in place of the value, so a caller
 * does not receive a half-filled track or map.
 */
#include "model/tracks/tracks_json.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "model/automation/automation_json.hpp"
#include "model/devices/devices_json.hpp"
#include "model/keys/key_json.hpp"
#include "model/routing/routing_json.hpp"
#include "model/time/time_json.hpp"

namespace velmora::json {

namespace {

constexpr std::array<std::string_view, 3> kRoleNames{"Lane", "Bus", "Master"};
constexpr std::array<std::string_view, 3> kMonitorNames{"Auto", "In", "Off"};
constexpr std::array<std::string_view, 5> kAutomationNames{"Off", "Read", "Touch", "Latch", "Write"};
constexpr std::array<std::string_view, 2> kSourceNames{"Arrangement", "Session"};
// A name's position here is the numeric value of its enumerator. The counter reader casts the
// index it finds straight to TrackTemplate, so "Midi" at index 2 becomes the value 2. Reordering
// only this table or only the enumeration would attach stored names to other templates.
constexpr std::array<std::string_view, 6> kTemplateNames{"Audio", "Instrument", "Midi",
                                                         "Aux",   "Video",      "Master"};

// The reader takes only numbers for the levels, so a level that is not finite
// is written as the nearest finite one: a document written once always reads
// again. NaN has no nearest value and is written as 0.0.
float writable_level(float level) {
    // NaN needs its own test because isinf is false for it, and it would otherwise reach the plain
    // return.
    if (std::isnan(level)) return 0.0f;
    if (std::isinf(level)) {
        // The sign is kept. lowest() is used for the negative side because min() of a float is the
        // smallest positive normal number, not the most negative one.
        return level > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    }
    return level;
}

}  // namespace

std::expected<float, Error> read_finite_f32(const Value& v) {
    // An error from the plain float codec passes through unchanged, and only a value that was read
    // meets the finite test. The signature matches what field_with takes as a reader.
    auto r = Codec<float>::read(v);
    if (!r) return r;
    if (!std::isfinite(*r)) return std::unexpected(Error::invalid_value(v, "f32"));
    return r;
}

// --------------------------------------------------------------- enumerations

std::expected<velmora::TrackRole, Error> Codec<velmora::TrackRole>::read(const Value& v) {
    return read_enum<velmora::TrackRole>(v, kRoleNames);
}
void Codec<velmora::TrackRole>::write(Writer& w, const velmora::TrackRole& x) {
    write_enum(w, x, kRoleNames);
}

std::expected<velmora::MonitorMode, Error> Codec<velmora::MonitorMode>::read(const Value& v) {
    return read_enum<velmora::MonitorMode>(v, kMonitorNames);
}
void Codec<velmora::MonitorMode>::write(Writer& w, const velmora::MonitorMode& x) {
    write_enum(w, x, kMonitorNames);
}

std::expected<velmora::AutomationMode, Error> Codec<velmora::AutomationMode>::read(const Value& v) {
    return read_enum<velmora::AutomationMode>(v, kAutomationNames);
}
void Codec<velmora::AutomationMode>::write(Writer& w, const velmora::AutomationMode& x) {
    write_enum(w, x, kAutomationNames);
}

std::expected<velmora::track::PlaybackSource, Error> Codec<velmora::track::PlaybackSource>::read(
    const Value& v) {
    return read_enum<velmora::track::PlaybackSource>(v, kSourceNames);
}
void Codec<velmora::track::PlaybackSource>::write(Writer& w, const velmora::track::PlaybackSource& x) {
    write_enum(w, x, kSourceNames);
}

std::expected<velmora::TrackTemplate, Error> Codec<velmora::TrackTemplate>::read(const Value& v) {
    return read_enum<velmora::TrackTemplate>(v, kTemplateNames);
}
void Codec<velmora::TrackTemplate>::write(Writer& w, const velmora::TrackTemplate& x) {
    write_enum(w, x, kTemplateNames);
}

// ---------------------------------------------------------------------- Track

std::expected<velmora::Track, Error> Codec<velmora::Track>::read(const Value& v) {
    velmora::Track t;
    StructReader r(v, "Track");
    // A field_or call names the value that stands in for an absent key: master output, no sends,
    // Auto monitoring, no bindings. The last one is needed for a round trip, because the writer
    // leaves "bindings" out when the list is empty.
    r.field("id", t.id)
        .field("name", t.name)
        .field("color_ix", t.color_ix)
        .field("role", t.role)
        .field("input_domain", t.input_domain)
        .field_or("output", t.output, velmora::routing::TrackOutput::master())
        .field_or("sends", t.sends, std::vector<velmora::routing::TrackSend>{})
        .optional("input", t.input)
        .field("clips", t.clips)
        .field("slots", t.slots)
        .field("source", t.source)
        .field("chain", t.chain)
        .field("armed", t.armed)
        .field_or("monitor_mode", t.monitor_mode, velmora::MonitorMode::Auto)
        .field("solo", t.solo)
        .field("muted", t.muted)
        .field_with("volume_db", t.volume_db, read_finite_f32)
        .field_with("pan", t.pan, read_finite_f32)
        .field("automation", t.automation)
        .field_or("bindings", t.bindings, std::vector<velmora::automation::Binding>{});
    // No field call above is checked on its own. The outcome is settled here, where either the
    // moved track or an error is returned.
    return r.finish(std::move(t));
}

void Codec<velmora::Track>::write(Writer& w, const velmora::Track& t) {
    w.begin_object();
    w.field("id", t.id);
    w.field("name", t.name);
    w.field("color_ix", t.color_ix);
    w.field("role", t.role);
    w.field("input_domain", t.input_domain);
    w.field("output", t.output);
    w.field("sends", t.sends);
    w.field("input", t.input);
    w.field("clips", t.clips);
    w.field("slots", t.slots);
    w.field("source", t.source);
    w.field("chain", t.chain);
    w.field("armed", t.armed);
    w.field("monitor_mode", t.monitor_mode);
    w.field("solo", t.solo);
    w.field("muted", t.muted);
    // Both levels pass through writable_level so that read_finite_f32 accepts them later. The
    // replacement is lasting: a volume of minus infinity reads back as the lowest finite float.
    w.field("volume_db", writable_level(t.volume_db));
    w.field("pan", writable_level(t.pan));
    w.field("automation", t.automation);
    if (!t.bindings.empty()) w.field("bindings", t.bindings);
    w.end_object();
}

// ---------------------------------------------------------------------- Scene

constexpr auto scene_fields = [](auto& f, auto& x) {
    // Both parameters are generic so that one field list can serve the reading and the writing of
    // a scene; a field added here takes part in both.
    f.field("name", x.name).field("start", x.start).optional("key", x.key);
};
VELMORA_JSON_RECORD_CODEC(velmora::Scene, "Scene", scene_fields)

// ------------------------------------------------------------ name counters

std::expected<velmora::TemplateCounters, Error> Codec<velmora::TemplateCounters>::read(const Value& v) {
    if (!v.is_object()) return std::unexpected(Error::invalid_type(v, "a map"));
    velmora::TemplateCounters out;
    auto members = v.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        // The table size, one past the last valid index, marks a name that was not found.
        std::size_t index = kTemplateNames.size();
        for (std::size_t k = 0; k < kTemplateNames.size(); ++k) {
            if (kTemplateNames[k] == m.key) index = k;
        }
        if (index == kTemplateNames.size()) {
            // One unknown template name fails the whole object, and the error is placed at the end
            // of the offending key.
            return std::unexpected(Error::unknown_variant(m.key, kTemplateNames).at(m.key_end));
        }
        auto count = Codec<std::uint64_t>::read(m.value);
        if (!count) return std::unexpected(fix_position(std::move(count.error()), v, i));
        // Plain insert would keep the first count of a repeated name. With "Audio" given as 3 and
        // then as 5, this assignment leaves 5.
        out.insert_or_assign(static_cast<velmora::TrackTemplate>(index), *count);
    }
    // Tested after the loop, so a bad name or count among the members is reported ahead of the
    // object's own broken end.
    if (v.is_cut_short()) return std::unexpected(detail::fault_of(v));
    return out;
}

void Codec<velmora::TemplateCounters>::write(Writer& w, const velmora::TemplateCounters& x) {
    w.begin_object();
    // The map iterates in enumerator order, so equal counters give the same key order however they
    // were filled. Templates without an entry are not written.
    for (const auto& [t, count] : x) {
        w.key(enum_name(t, kTemplateNames));
        w.u64(count);
    }
    w.end_object();
}

}  // namespace velmora::json
