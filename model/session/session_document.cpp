/*
 * Moves a session between its live form, a flat document and JSON text, and refuses documents that
 * break the session's rules. Saving runs Session::document() and then encode(), which drives the
 * codecs in velmora::json. Loading runs decode(), which parses and then calls validate(), and
 * afterwards Session::from_document(). Validation raises an older format stamp but leaves clip
 * windows counted in their stored rate; from_document() recounts them and does not repeat the
 * checks, so it relies on validation having passed.
 */
#include "model/session/session_document.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/text.hpp"
#include "model/automation/binding.hpp"
#include "model/control/control_json.hpp"
#include "model/delivery/delivery_json.hpp"
#include "model/import/media_profile_json.hpp"
#include "model/keys/key_json.hpp"
#include "model/ledger/ledger_json.hpp"
#include "model/playback/asset_json.hpp"
#include "model/routing/routing_json.hpp"
#include "model/time/time_json.hpp"
#include "model/tracks/tracks_json.hpp"

namespace velmora {

namespace {

// Up to and including this version, a media clip has to carry `unconverted_rate`, the rate its
// source window is counted in.
constexpr std::uint32_t kLastUnconvertedFormat = 12;

// The key a document gets when it has no "key" field.
Key c_major() { return Key{Mode::Major, Tonic{Letter::C, Accidental::Natural}}; }

// Calls `f` on every media clip of the track: arrangement clips, then occupied slots.
template <class TrackT, class F>
void for_each_clip(TrackT& track, F&& f) {
    // Clips are handed out by reference, so with a non-const track `f` can edit them in place, as
    // from_document() does. `f` has no way to stop the walk, so callers that look for one clip
    // keep their own flag.
    for (auto& clip : track.clips) f(clip);
    for (auto& slot : track.slots)
        if (slot) f(*slot);
}

// A parameter target always yields its track, a command only when it names one. An empty result
// means there is no track for failed_check() to look up.
std::optional<TrackId> binding_track(const control::SurfaceTarget& target) {
    if (target.kind == control::SurfaceTarget::Param) return target.param.track;
    if (target.command.names_track()) return target.command.track;
    return std::nullopt;
}

// The version rule: the stamp the document is taken with, or its refusal.
std::expected<FormatVersion, DocumentError> lifted_stamp(const SessionDocument& d) {
    const FormatVersion stamp = d.format;
    if (stamp.min_reader > kSessionFormat.version) return std::unexpected(DocumentError::unsupported(stamp));
    // A document newer than kSessionFormat is refused even when its min_reader would admit this
    // reader. If kSessionFormat.version were 14, the stamp {15, 14} would pass the line above and
    // stop here. Version 0 is refused too.
    if (stamp.version == 0 || stamp.version > kSessionFormat.version)
        return std::unexpected(DocumentError::unsupported(stamp));
    // A document at the current version keeps its own min_reader; only older ones have the whole
    // stamp replaced by kSessionFormat.
    if (stamp.version == kSessionFormat.version) return stamp;
    if (stamp.version <= kLastUnconvertedFormat) {
        for (const auto& track : d.tracks) {
            std::optional<ClipId> unknowable;
            // The first media clip without a rate is remembered, and `!unknowable` keeps later
            // ones from replacing it. Clips without media pass, since they have no source window.
            for_each_clip(track, [&](const Clip& clip) {
                const auto* media = clip.media();
                if (!unknowable && media && !media->source.unconverted_rate) unknowable = clip.id;
            });
            if (unknowable) {
                return std::unexpected(DocumentError::invalid(
                    fmt::format("clip {} was written before format 13 and its source window names no "
                                "sample rate, so the clock it counts in is unknowable",
                                *unknowable)));
            }
        }
    }
    // Only the stamp is raised here. Windows still carry their `unconverted_rate` until
    // from_document() runs convert_window().
    return kSessionFormat;
}

// The first failing check's text, in the document's order of checks.
std::optional<std::string_view> failed_check(const SessionDocument& d) {
    if (d.sample_rate == 0 || d.bit_depth == 0 || d.length.value == 0)
        return "session properties are invalid";

    // Ids must be unique because from_document() stores tracks by id: a repeat would overwrite the
    // earlier track while track_order listed the id twice. The set is used again below to look up
    // the tracks named by control bindings.
    std::unordered_set<TrackId> track_ids;
    for (const auto& track : d.tracks)
        if (!track_ids.insert(track.id).second) return "session has duplicate track ids";

    // Fewer slots than scenes is accepted. With 3 scenes, a track with 3 slots passes and one with
    // 4 is refused.
    for (const auto& track : d.tracks)
        if (track.slots.size() > d.scenes.size()) return "a track has slots outside the scene list";

    for (const auto& track : d.tracks) {
        bool fits = track.arrangement_is_loadable();
        // Empty slots are fine on any track. An occupied one needs a Lane track whose input domain
        // matches the clip's.
        for (const auto& slot : track.slots) {
            if (!slot) continue;
            if (track.role != TrackRole::Lane || slot->domain() != track.input_domain) fits = false;
        }
        if (!fits) return "a track has overlapping clips, or a clip its lane cannot hold";
    }

    std::unordered_set<ClipId> clip_ids;
    bool repeated = false;
    // One set covers arrangement and slot clips of all tracks, so an id used once in each place
    // counts as repeated. `|| repeated` keeps a later unique clip from clearing the flag.
    for (const auto& track : d.tracks)
        for_each_clip(track,
                      [&](const Clip& clip) { repeated = !clip_ids.insert(clip.id).second || repeated; });
    if (repeated) return "session has duplicate clip ids";

    if (!d.multichannel.validate()) return "multichannel routing is invalid";

    for (const auto& track : d.tracks)
        if (!automation::check_track_bindings(track.id, track.bindings))
            return "a track holds a binding targeting another track";

    // The set holds views into the bindings' own text, which stays put because `d` is const here.
    // Trimming serves only the blank test; uniqueness compares the text exactly as stored.
    std::unordered_set<std::string_view> elements;
    for (const auto& binding : d.control_bindings) {
        const auto target = binding_track(binding.target);
        if (text::trim(binding.element).empty() || !elements.insert(binding.element).second ||
            (target && !track_ids.contains(*target)))
            return "control bindings must name one element and an existing track";
    }

    // Buses are gathered in a pass of their own, so a track may route to a bus that comes later in
    // the list. A track with no output target passes, but each of its sends must still reach a
    // bus.
    std::unordered_set<TrackId> buses;
    for (const auto& track : d.tracks)
        if (track.role == TrackRole::Bus) buses.insert(track.id);
    for (const auto& track : d.tracks) {
        const auto out = track.output.target();
        bool routed_well = !out || buses.contains(*out);
        for (const auto& send : track.sends) routed_well = routed_well && buses.contains(send.to);
        if (!routed_well) return "a track is routed somewhere that is not a bus in this session";
    }
    return std::nullopt;
}

// A window stored at rate `rate` counted again in the project rate.
void convert_window(SourceSegment& window, std::uint32_t project_rate) {
    const auto rate = window.unconverted_rate;
    // No stored rate means the window is already in the project rate. The reset at the end makes a
    // second call on the same window do nothing.
    if (!rate) return;
    // A rate of 0 cannot be divided by, so the window becomes one unit long at the start of the
    // source.
    if (*rate == 0) {
        window.offset = 0;
        window.duration = 1;
    } else {
        // Computes value * project_rate / rate. An offset of 88200 stored at 44100 becomes 96000
        // in a 48000 project. When checked_mul_div gives no result, the value saturates at the
        // 64-bit maximum.
        const auto scale = [&](std::uint64_t value) {
            return num::checked_mul_div(value, project_rate, *rate)
                .value_or(std::numeric_limits<std::uint64_t>::max());
        };
        window.offset = scale(window.offset);
        // Scaling down can reach 0, so the duration is held to at least 1. The offset may be 0.
        window.duration = std::max<std::uint64_t>(scale(window.duration), 1);
    }
    window.unconverted_rate.reset();
}

}  // namespace

// Consumes the document, so callers must move it in. Both helpers take it by const reference and
// the stamp is assigned only after they pass, so a refusal leaves the contents unchanged. The
// version rule runs first: an unsupported document is reported as such, whatever else is wrong
// with it.
std::expected<SessionDocument, DocumentError> SessionDocument::validate() && {
    auto stamp = lifted_stamp(*this);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    if (auto text = failed_check(*this)) return std::unexpected(DocumentError::invalid(std::string(*text)));
    format = *stamp;
    return std::move(*this);
}

std::string PersistenceError::display() const {
    // An unsupported version is described from its stamp. Other refusals carry their own text
    // inside `refusal`, while `text` is filled only for the Encode and Malformed kinds.
    if (kind == Kind::Refused && refusal.kind == DocumentError::Unsupported) {
        return fmt::format("format version {} (requires reader {}) is unsupported", refusal.stamp.version,
                           refusal.stamp.min_reader);
    }
    if (kind == Kind::Refused) return refusal.text;
    return text;
}

std::expected<std::string, PersistenceError> encode(const SessionDocument& document) {
    // The whole document is written before the writer is asked about invalid text, so a failure
    // discards the finished output.
    json::Writer w(true);
    json::Codec<SessionDocument>::write(w, document);
    // A document that holds such text could not be read back: it is not written at all.
    if (const auto& invalid = w.invalid_text()) {
        return std::unexpected(PersistenceError{
            PersistenceError::Encode,
            fmt::format("the session holds text that is not valid UTF-8 and cannot be saved: \"{}\"",
                        text::from_utf8_lossy(*invalid)),
            {}});
    }
    return w.take();
}

// Fails in two distinguishable ways: Malformed when the JSON cannot be read into a document,
// Refused when it can but validate() turns it down. Old clip windows in the result are not yet
// recounted.
std::expected<SessionDocument, PersistenceError> decode(std::string_view bytes) {
    auto read = json::from_str<SessionDocument>(bytes);
    if (!read)
        return std::unexpected(PersistenceError{PersistenceError::Malformed, read.error().display(), {}});
    auto valid = std::move(*read).validate();
    if (!valid)
        return std::unexpected(PersistenceError{PersistenceError::Refused, {}, std::move(valid.error())});
    return std::move(*valid);
}

Session Session::from_document(SessionDocument d) {
    Session s;
    for (auto& track : d.tracks) {
        // Launch state is cleared, so a loaded session starts with no slot playing or waiting to
        // launch.
        track.playing_slot.reset();
        track.playing_since.reset();
        track.pending_launch.reset();
        // Clips with the same start keep their stored order.
        std::stable_sort(track.clips.begin(), track.clips.end(),
                         [](const Clip& a, const Clip& b) { return a.timeline.start < b.timeline.start; });
        for_each_clip(track, [&](Clip& clip) {
            if (auto* window_clip = std::get_if<MediaClip>(&clip.content))
                convert_window(window_clip->source, d.sample_rate);
        });
        // A non-Picture track without a routing entry gets a default one. This has to happen
        // before the next loop moves the tracks away and before d.multichannel is moved into the
        // session.
        if (track.input_domain != devices::Domain::Picture && !d.multichannel.tracks.contains(track.id))
            d.multichannel.tracks.emplace(track.id, default_audio_track(track));
    }
    for (auto& track : d.tracks) {
        s.track_order.push_back(track.id);
        // The id is copied out first because the next statement moves the track.
        const TrackId id = track.id;
        s.tracks.insert_or_assign(id, std::move(track));
    }
    // Bindings end up ordered by element, so a later save writes them in that order rather than
    // the order they were loaded in.
    std::stable_sort(d.control_bindings.begin(), d.control_bindings.end(),
                     [](const auto& a, const auto& b) { return a.element < b.element; });
    s.id = d.id;
    s.name = std::move(d.name);
    s.sample_rate = d.sample_rate;
    s.bit_depth = d.bit_depth;
    s.frame_rate = d.frame_rate;
    s.tempo = d.tempo;
    s.meter = d.meter;
    s.key = d.key;
    s.tc_start = d.tc_start;
    s.length = d.length;
    s.scenes = std::move(d.scenes);
    s.master_db = d.master_db;
    s.ledger = std::move(d.ledger);
    s.next_id = d.next_id;
    s.name_seq = std::move(d.name_seq);
    s.color_seq = d.color_seq;
    s.assets = std::move(d.assets);
    s.media = std::move(d.media);
    s.control_bindings = std::move(d.control_bindings);
    s.multichannel = std::move(d.multichannel);
    s.delivery = std::move(d.delivery);
    s.deliveries = std::move(d.deliveries);
    return s;
}

SessionDocument Session::document() const {
    SessionDocument d;
    // The stamp is the current one whatever version was loaded, since from_document() has already
    // recounted older windows.
    d.format = kSessionFormat;
    d.id = id;
    d.name = name;
    d.sample_rate = sample_rate;
    d.bit_depth = bit_depth;
    d.frame_rate = frame_rate;
    d.tempo = tempo;
    d.meter = meter;
    d.key = key;
    d.tc_start = tc_start;
    d.length = length;
    // Follows track_order rather than the `tracks` container, so the saved list keeps the
    // session's order. An id with no track behind it is skipped.
    for (const TrackId t : track_order)
        if (const Track* found = track(t)) d.tracks.push_back(*found);
    d.scenes = scenes;
    d.master_db = master_db;
    d.ledger = ledger;
    d.next_id = next_id;
    d.name_seq = name_seq;
    d.color_seq = color_seq;
    d.assets = assets;
    d.media = media;
    d.control_bindings = control_bindings;
    d.multichannel = multichannel;
    d.delivery = delivery;
    d.deliveries = deliveries;
    return d;
}

DocumentMark Session::document_mark() const { return DocumentMark{newest_record(), lasting_changes}; }

}  // namespace velmora

namespace velmora::json {

namespace {

// `T` appears only in the return type, so each call has to name it.
template <class T>
std::expected<T, Error> fail(Error e) {
    return std::unexpected(std::move(e));
}

constexpr std::string_view kFormatExpected = "a legacy format integer or a format version object";

std::expected<std::uint32_t, Error> read_stamp_part(const Value& v) { return Codec<std::uint32_t>::read(v); }

std::expected<velmora::Tempo, Error> read_tempo(const Value& v) {
    auto bpm = Codec<double>::read(v);
    if (!bpm) return fail<velmora::Tempo>(std::move(bpm.error()));
    return velmora::Tempo::from(*bpm);
}

std::expected<std::map<velmora::AssetId, velmora::AssetRecord>, Error> read_assets(const Value& v) {
    using M = std::map<velmora::AssetId, velmora::AssetRecord>;
    if (!v.is_object()) return fail<M>(Error::invalid_type(v, "a map"));
    M out;
    auto members = v.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto id = read_id_key(members[i]);
        if (!id) return fail<M>(std::move(id.error()));
        auto record = Codec<velmora::AssetRecord>::read(members[i].value);
        if (!record) return fail<M>(fix_position(std::move(record.error()), v, i));
        // If an id occurs twice, the later record wins.
        out.insert_or_assign(*id, std::move(*record));
    }
    // Checked after the members, so an error inside a member that was read is reported ahead of
    // the truncation.
    if (v.is_cut_short()) return fail<M>(detail::syntax_error());
    return out;
}

void write_assets(Writer& w, const std::map<velmora::AssetId, velmora::AssetRecord>& assets) {
    w.begin_object();
    for (const auto& [id, record] : assets) {
        // The id is written as a text key, and read_assets() must be able to parse that same form
        // back through read_id_key().
        w.key(fmt::format("{}", id));
        Codec<velmora::AssetRecord>::write(w, record);
    }
    w.end_object();
}

constexpr auto media_fields = [](auto& f, auto& x) { f.field("asset", x.asset).field("profile", x.profile); };

}  // namespace

// Accepts two forms: an object with both parts, or a bare unsigned integer that stands for both,
// so 12 reads as {12, 12}. Negative and fractional numbers fall through to the type error at the
// end.
std::expected<velmora::FormatVersion, Error> Codec<velmora::FormatVersion>::read(const Value& v) {
    // Tested first so that an incomplete value is reported as a syntax error and not as a missing
    // field.
    if (v.is_partial()) return fail<velmora::FormatVersion>(detail::syntax_error());
    if (v.is_object()) {
        const Value* version = nullptr;
        const Value* min_reader = nullptr;
        auto members = v.members();
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto& m = members[i];
            if (m.key != "version" && m.key != "min_reader") continue;
            // Each part is parsed as it is met, so the error belongs to the first bad member in
            // document order. That also makes it sound to dereference the second parse at the
            // return without a check. Other keys are ignored, and of repeated keys the last
            // counts.
            if (auto part = read_stamp_part(m.value); !part)
                return fail<velmora::FormatVersion>(fix_position(std::move(part.error()), v, i));
            (m.key == "version" ? version : min_reader) = &m.value;
        }
        if (!version) return fail<velmora::FormatVersion>(Error::missing_field("version").at(v.end()));
        if (!min_reader) return fail<velmora::FormatVersion>(Error::missing_field("min_reader").at(v.end()));
        return velmora::FormatVersion{*read_stamp_part(*version), *read_stamp_part(*min_reader)};
    }
    if (v.is_number() && v.number_class() == NumberClass::Unsigned) {
        const std::uint64_t n = v.as_u64();
        // 4294967295 is the largest stamp accepted; without this test the cast below would
        // silently wrap larger numbers.
        if (n > std::numeric_limits<std::uint32_t>::max())
            return fail<velmora::FormatVersion>(Error::custom("format version exceeds u32").at(v.end()));
        const auto stamp = static_cast<std::uint32_t>(n);
        return velmora::FormatVersion{stamp, stamp};
    }
    if (v.is_array()) {
        // The stamp is read by visiting whatever value stands there, so a list is
        // refused once its opening bracket and the white space after it are read.
        auto e = Error::invalid_type("sequence", kFormatExpected);
        const auto items = v.items();
        if (!items.empty()) return fail<velmora::FormatVersion>(std::move(e).at(items.front().before()));
        // An empty list has no first item to take a position from, so the end position is moved
        // back one column, stopping at 0: column 7 becomes 6.
        Position at = v.end();
        at.column = at.column > 0 ? at.column - 1 : 0;
        return fail<velmora::FormatVersion>(std::move(e).at(at));
    }
    return fail<velmora::FormatVersion>(Error::invalid_type(v, kFormatExpected));
}

// Writes the object form only, so a stamp read as a bare integer is saved as an object.
void Codec<velmora::FormatVersion>::write(Writer& w, const velmora::FormatVersion& f) {
    w.begin_object();
    w.field("version", f.version);
    w.field("min_reader", f.min_reader);
    w.end_object();
}

VELMORA_JSON_RECORD_CODEC(velmora::ImportedMedia, "ImportedMedia", media_fields)

std::expected<velmora::SessionDocument, Error> Codec<velmora::SessionDocument>::read(const Value& v) {
    velmora::SessionDocument d;
    StructReader r(v, "SessionDocument");
    // The `_or` readers supply the fallback for fields a document may omit, such as 4/4 for the
    // meter. Nothing is tested along the chain; errors surface in finish(). Rules that span
    // several fields are left to validate().
    r.field("format", d.format)
        .field("id", d.id)
        .field("name", d.name)
        .field("sample_rate", d.sample_rate)
        .field("bit_depth", d.bit_depth)
        .field("frame_rate", d.frame_rate)
        .field_with_or("tempo", d.tempo, velmora::Tempo{}, read_tempo)
        .field_or("meter", d.meter, velmora::Meter{4, 4})
        .field_or("key", d.key, velmora::c_major())
        .field("tc_start", d.tc_start)
        .field("length", d.length)
        .field("tracks", d.tracks)
        .field("scenes", d.scenes)
        .field_with("master_db", d.master_db, read_finite_f32)
        .field("ledger", d.ledger)
        .field("next_id", d.next_id)
        .field("name_seq", d.name_seq)
        .field("color_seq", d.color_seq)
        .field_with("assets", d.assets, read_assets)
        .field("media", d.media)
        .field_or("control_bindings", d.control_bindings,
                  std::vector<velmora::control::ProjectControlBinding>{})
        .field_or("multichannel", d.multichannel, velmora::routing::SessionAudio{})
        .field_or("delivery", d.delivery, velmora::delivery::Delivery{})
        .field_or("deliveries", d.deliveries, std::vector<velmora::delivery::DeliveryRecord>{});
    return r.finish(std::move(d));
}

// Names here must match those in read(). Fields that are optional when reading are still written,
// so a saved document does not depend on the fallbacks.
void Codec<velmora::SessionDocument>::write(Writer& w, const velmora::SessionDocument& d) {
    w.begin_object();
    w.field("format", d.format);
    w.field("id", d.id);
    w.field("name", d.name);
    w.field("sample_rate", d.sample_rate);
    w.field("bit_depth", d.bit_depth);
    w.field("frame_rate", d.frame_rate);
    w.field("tempo", d.tempo);
    w.field("meter", d.meter);
    w.field("key", d.key);
    w.field("tc_start", d.tc_start);
    w.field("length", d.length);
    w.field("tracks", d.tracks);
    w.field("scenes", d.scenes);
    w.field("master_db", d.master_db);
    w.field("ledger", d.ledger);
    w.field("next_id", d.next_id);
    w.field("name_seq", d.name_seq);
    w.field("color_seq", d.color_seq);
    // Assets are written by hand because they are stored as an object keyed by id, the form
    // read_assets() expects.
    w.key("assets");
    write_assets(w, d.assets);
    w.field("media", d.media);
    w.field("control_bindings", d.control_bindings);
    w.field("multichannel", d.multichannel);
    w.field("delivery", d.delivery);
    w.field("deliveries", d.deliveries);
    w.end_object();
}

}  // namespace velmora::json
