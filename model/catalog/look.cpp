/*
 * Answers a scope with a brief: a title, a list of named text facts and, where there is something
 * inside, child briefs. The entry point dispatches on the scope's alternative, resolves its ids
 * against the session and hands the found object to one builder, so the builders work on
 * references that are known to exist. An id that resolves to nothing gives no brief, while an
 * empty shelf or a clip without events still gives one with an explanatory fact. Small formatters
 * shared by the builders keep a level, a time or a key worded the same in each reading. The
 * session and transport are only read.
 */
#include "model/catalog/look.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/devices/catalog.hpp"
#include "model/scores/imported.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/time/clock.hpp"
#include "model/transport/transport.hpp"
#include "model/xml/event_xml.hpp"

namespace velmora::catalog {
namespace {

using devices::Domain;

// Upper limit on the parameter rows asked for in one device brief; the full number is reported
// beside it, so a cut listing can be recognised.
constexpr std::size_t kMostParamRows = 512;

std::string count(std::uint64_t n) { return std::to_string(n); }
std::string yes_no(bool b) { return b ? "yes" : "no"; }
std::string ticks(Ticks t) { return fmt::format("{} ticks", t.value); }
// The sign is printed for positive values too: 0 gives "+0.0 dB" and -6 gives "-6.0 dB".
std::string level(float db) { return fmt::format("{:+.1f} dB", static_cast<double>(db)); }
std::string key_text(const Key& key) { return key.storage_text(); }
std::string meter_text(const Meter& meter) { return fmt::format("{}/{}", meter.beats, meter.unit); }

// The session's timecode that many samples after its start.
std::string timecode(Samples at, const ClockBasis& basis) {
    return Clock(Clock::Timecode).format_at(at, basis, Samples{0});
}

// The side letter comes from the sign and the number is a percentage of full pan, so -0.25 reads
// "L25" and 1.0 reads "R100".
std::string pan_text(float pan) {
    const float magnitude = std::fabs(pan);
    // Below half a percent the number would round to 0, and "L0" or "R0" would name a side for a
    // pan that is shown as centred.
    if (magnitude < 0.005f) return "centre";
    return fmt::format("{}{}", pan < 0.0f ? "L" : "R", num::round_to<std::int64_t>(magnitude * 100.0f));
}

std::string_view domain_word(Domain d) {
    switch (d) {
        case Domain::Events: return "events";
        case Domain::Audio: return "audio";
        case Domain::Control: return "control";
        case Domain::Picture: return "picture";
    }
    // Reached only by a value outside the listed domains; the switch has no default, so a compiler
    // can warn when a new domain is not handled.
    return "audio";
}

// Named by its chain: an event lane is an instrument when some device of its chain turns
// events into audio.
std::string_view track_kind(const Track& track) {
    // The order of the tests decides the word. The master is "master" whatever its input, and a
    // picture input wins over the bus role, so a bus fed with pictures reads "video", not "aux".
    if (track.role == TrackRole::Master) return "master";
    if (track.input_domain == Domain::Picture) return "video";
    if (track.role == TrackRole::Bus) return "aux";
    if (track.input_domain != Domain::Events) return "audio";
    return track.instrument() != nullptr ? "instrument" : "events";
}

// Gives one reason at most, the first that applies: a bypassed sampler without a sample reads
// "bypassed", and the missing sample shows only once the bypass is off. An empty result means that
// none of these three causes was found, not that the device is heard.
std::optional<std::string_view> device_silence(const devices::Device& device) {
    if (device.bypassed) return "bypassed";
    if (const auto* sampler = std::get_if<devices::NativeSampler>(&device.kind); sampler && !sampler->source)
        return "this sampler has no sample — it takes the clip's voice and plays nothing";
    if (const devices::HostedPlugin* hosted = device.hosted(); hosted && hosted->id.known_id() == nullptr)
        return "this build cannot host this plugin format";
    return std::nullopt;
}

// Adds no fact when there is no reason, so "silent" appears only on devices that have one.
void add_silence(Brief& brief, const devices::Device& device) {
    if (auto silent = device_silence(device)) brief.fact("silent", std::string(*silent));
}

// Does nothing for a device that is not a hosted plug-in, so callers may pass any device.
void add_hosted_facts(Brief& brief, const devices::Device& device) {
    const devices::HostedPlugin* hosted = device.hosted();
    if (hosted == nullptr) return;
    const plugins::PluginId* known = hosted->id.known_id();
    std::string format;
    if (known != nullptr) {
        format = plugins::prefix(known->format());
    } else {
        // An identity that is not recognised is shown by its raw text, and an empty one gets a
        // placeholder so that the fact is not blank.
        format = hosted->id.text();
        if (format.empty()) format = "unnamed";
    }
    // "hosts" rests on the same known_id test as the format reason in device_silence, so for a
    // plug-in that is not bypassed a "no" here goes with a "silent" fact.
    brief.fact("plugin", hosted->name)
        .fact("format", std::move(format))
        .fact("hosts", yes_no(known != nullptr));
}

// A device of no parameter kind lists its named parameters, but no command sets them.
bool params_settable(const devices::Device& device) {
    // Affects only what device_brief prints as the "ref" of a row; the rows themselves are listed
    // either way.
    return !std::holds_alternative<devices::NativeKind>(device.kind) && !device.is_container();
}

// The playhead is passed in as a plain sample count because it belongs to the transport, not to
// the session.
Brief session_reading(const Session& session, std::uint64_t playhead) {
    const ClockBasis basis = session::basis_of(session);
    Brief brief(session.name);
    brief.fact("tracks", count(session.track_order.size()))
        .fact("format", fmt::format("{} kHz · {}-bit", session.sample_rate / 1000, session.bit_depth))
        .fact("tempo", fmt::format("{} BPM", session.tempo.label()))
        .fact("meter", meter_text(session.meter))
        .fact("key", key_text(session.key))
        .fact("master volume", level(session.master_db))
        .fact("length", timecode(session.length, basis))
        .fact("playhead", timecode(Samples{playhead}, basis))
        .fact("scenes", count(session.scenes.size()));
    // Children follow track_order, so the listing has the session's own track order.
    for (TrackId id : session.track_order) {
        const Track* track = session.track(id);
        // An entry that resolves to no track gets no child, since name and kind are read from the
        // track itself.
        if (track == nullptr) continue;
        brief.contains.push_back(
            Brief(track->name).fact("id", count(id)).fact("kind", std::string(track_kind(*track))));
    }
    return brief;
}

// The leading row is the zero-based place in the track's send list, not a lasting id, so a number
// read earlier may point elsewhere once the list changes. A first send to track 3 at -6 dB starts
// "0: track 3 · -6.0 dB".
std::string send_text(std::size_t row, const routing::TrackSend& send) {
    return fmt::format("{}: track {} · {:+.1f} dB · {} · {}", row, send.to,
                       static_cast<double>(send.level_db), routing::send_tap_name(send.tap),
                       send.enabled ? "on" : "off");
}

Brief track_reading(const Track& track, const Session& session) {
    std::vector<std::string> devices;
    // Bypassed devices stay in the list with a mark, so the order and number of names match the
    // chain.
    for (const devices::Device& d : track.chain.spine)
        devices.push_back(d.bypassed ? fmt::format("{} (bypassed)", d.name) : d.name);
    std::vector<std::string> sends;
    for (std::size_t row = 0; row < track.sends.size(); ++row)
        sends.push_back(send_text(row, track.sends[row]));

    Brief brief(track.name);
    // Empty device and send lists are written as "none", which keeps the set of facts the same for
    // each track.
    brief.fact("id", count(track.id))
        .fact("kind", std::string(track_kind(track)))
        .fact("volume", level(track.volume_db))
        .fact("pan", pan_text(track.pan))
        .fact("muted", yes_no(track.muted))
        .fact("solo", yes_no(track.solo))
        .fact("armed", yes_no(track.armed))
        .fact("devices", devices.empty() ? "none" : fmt::format("{}", fmt::join(devices, ", ")))
        .fact("sends", sends.empty() ? "none" : fmt::format("{}", fmt::join(sends, ", ")))
        .fact("clips", count(track.clips.size()));
    const ClockBasis basis = session::basis_of(session);
    // Clips are given by id and start alone; the contents come from the clip's own reading.
    for (const Clip& clip : track.clips)
        brief.contains.push_back(
            Brief(clip.name).fact("id", count(clip.id)).fact("start", timecode(clip.timeline.start, basis)));
    return brief;
}

std::string_view holds(const Clip& clip) {
    if (const MediaClip* media = clip.media())
        return media->stream.kind.kind == StreamKind::Picture ? "picture" : "audio";
    if (clip.events() != nullptr) return "events";
    // Relies on a clip being media, events or generated: with the first two ruled out, generated()
    // is dereferenced without a test. A new form of clip needs its own branch before this line.
    return domain_word(clip.generated()->domain);
}

Brief clip_reading(const Clip& clip, const Session& session) {
    const ClockBasis basis = session::basis_of(session);
    Brief brief(clip.name);
    brief.fact("id", count(clip.id))
        .fact("holds", std::string(holds(clip)))
        .fact("start", timecode(clip.timeline.start, basis))
        .fact("length", timecode(clip.timeline.duration, basis))
        .fact("end", timecode(clip.timeline.end(), basis));
    // These facts describe the material inside the clip and differ by form; those above describe
    // its place on the timeline and are the same for all.
    if (const EventClip* events = clip.events()) {
        const EventSequence& sequence = events->sequence();
        // The window is counted in ticks at this ppq, unlike the timecodes above, so the two
        // cannot be compared without converting.
        brief.fact("ppq", count(sequence.source().ppq))
            .fact("window offset", ticks(sequence.source().offset))
            .fact("window length", ticks(sequence.source().length))
            .fact("notes", count(sequence.notes().size()))
            .fact("lanes", count(sequence.lanes().size()))
            .fact("looping", yes_no(sequence.looping()))
            .fact("passes", count(sequence.passes(clip.timeline.duration, basis)))
            .fact("events", event_xml::to_xml(sequence));
    } else if (const MediaClip* media = clip.media()) {
        // The range is in samples of the file, not of the timeline: offset 48000 with duration
        // 96000 reads "48000–144000". The saturating sum holds the end at the largest value
        // instead of wrapping to one below the start.
        const std::uint64_t from = media->source.offset;
        brief.fact("source range", fmt::format("{}–{} samples into the file", from,
                                               num::saturating_add(from, media->source.duration)));
    } else {
        brief.fact("window", "generated — no source to trim against");
    }
    return brief;
}

Brief chain_reading(const Track& track) {
    Brief brief(track.name);
    brief.fact("id", count(track.id)).fact("devices", count(track.chain.spine.size()));
    // Children follow the spine from first to last, and each carries the device id that a device
    // reading takes.
    for (const devices::Device& d : track.chain.spine) {
        Brief entry(d.name);
        entry.fact("id", count(d.id))
            .fact("kind", std::string(devices::label(devices::category(d))))
            .fact("bypassed", yes_no(d.bypassed));
        add_silence(entry, d);
        add_hosted_facts(entry, d);
        brief.contains.push_back(std::move(entry));
    }
    return brief;
}

Brief scenes_reading(const Session& session) {
    const ClockBasis basis = session::basis_of(session);
    Brief brief("scenes");
    brief.fact("scenes", count(session.scenes.size())).fact("key", key_text(session.key));
    if (session.scenes.empty())
        brief.fact("note", "this session has no sections yet — `add_scene` makes the first one");
    for (std::size_t i = 0; i < session.scenes.size(); ++i) {
        const Scene& scene = session.scenes[i];
        // The end comes from the session rather than the scene, which supplies only a start here.
        // When no span is given the end falls back to the start, so the section reads as having no
        // length.
        const auto span = session.scene_span(i);
        const Samples end = span ? span->second : scene.start;
        // "scene" is the zero-based position in the list, so it can change when sections are
        // added, moved or removed. A section without a key of its own shows the project's key and
        // says so, which tells it apart from one set to that same key.
        brief.contains.push_back(
            Brief(scene.name)
                .fact("scene", count(i))
                .fact("start", timecode(scene.start, basis))
                .fact("end", timecode(end, basis))
                .fact("key", scene.key ? key_text(*scene.key)
                                       : fmt::format("{} — following the project", key_text(session.key))));
    }
    return brief;
}

// Fixes both which shelves the library reading lists and their order; a new shelf does not appear
// there until it is added here.
constexpr library::Shelf kShelves[] = {library::Shelf::Events, library::Shelf::Instruments,
                                       library::Shelf::Effects, library::Shelf::Media};

// "rows" and, for an empty shelf, what to do about it.
void add_shelf_count(Brief& brief, library::Shelf shelf, std::size_t rows) {
    brief.fact("rows", count(rows));
    if (rows == 0)
        brief.fact("note", shelf == library::Shelf::Media ? "no media yet · press + to bring files in"
                                                          : "nothing on this shelf");
}

Brief library_reading(const Session& session) {
    Brief brief("library");
    brief.fact("shelves", "device shelves are derived from ports; media is this session's own pool");
    for (library::Shelf shelf : kShelves) {
        Brief entry{std::string(library::key(shelf))};
        // The shelf's items are built only to be counted; shelf_reading is the one that describes
        // them.
        add_shelf_count(entry, shelf, library::items(shelf, session).size());
        brief.contains.push_back(std::move(entry));
    }
    return brief;
}

Brief shelf_reading(library::Shelf shelf, const Session& session) {
    const std::vector<LibraryItem> items = library::items(shelf, session);
    Brief brief{std::string(library::key(shelf))};
    // Counts the items found, before the loop below leaves out those for which no brief can be
    // made.
    add_shelf_count(brief, shelf, items.size());
    for (const LibraryItem& item : items)
        if (auto entry = library::library_item_brief(item, session, session.sample_rate))
            brief.contains.push_back(std::move(*entry));
    return brief;
}

// round(beats × 4 ÷ unit × ppq), held to the 64-bit range.
std::uint64_t ticks_per_measure(const Meter& meter, std::uint32_t ppq) {
    // Worked in doubles so that the division by the unit keeps its fraction: 7/8 at 480 ppq is 3.5
    // × 480 = 1680 ticks, where whole numbers would cut 3.5 to 3. 4/4 at 960 ppq gives 3840.
    return num::round_to_u64(static_cast<double>(meter.beats) * 4.0 / static_cast<double>(meter.unit) *
                             static_cast<double>(ppq));
}

// The measures the material covers, from the earlier of the window and the first note to the
// later of the window's end and the last note end; 1 to 4294967295.
std::uint32_t total_measures(const EventSequence& sequence, std::uint64_t per_measure) {
    // A measure of no ticks, as from a ppq of 0, would divide by zero below; one measure is the
    // lowest answer this function gives.
    if (per_measure == 0) return 1;
    const EventSegment& window = sequence.source();
    std::uint64_t from = window.offset.value;
    std::uint64_t to = num::saturating_add(window.offset.value, window.length.value);
    // Notes may lie outside the window and widen the range. With 3840 ticks to a measure, a window
    // of 0 to 3840 and a note ending at 4000, the span is 4000 and the result is 2.
    for (const Note& note : sequence.notes()) {
        from = std::min(from, note.start.value);
        to = std::max(to, num::saturating_add(note.start.value, note.length.value));
    }
    const std::uint64_t span = num::saturating_sub(to, from);
    // Rounds up by testing the remainder; adding per_measure - 1 before dividing could overflow
    // when the span has saturated.
    const std::uint64_t measures = span / per_measure + (span % per_measure != 0 ? 1 : 0);
    // Clamped before the cast, which would otherwise drop the high bits of a large count; the
    // lower bound makes empty material count as one measure.
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(measures, 1, std::numeric_limits<std::uint32_t>::max()));
}

Brief score_reading(const Clip& clip, Measures asked, const Session& session) {
    // The page is rebuilt through Measures::create and used from here on in place of the asked
    // values. The arithmetic below is unsigned and subtracts 1, so it needs a first measure and a
    // count of at least 1.
    const Measures page = Measures::create(asked.from, asked.count);
    const EventClip* events = clip.events();
    // The clip exists, so the answer is a brief that explains the lack of a score rather than no
    // brief at all.
    if (events == nullptr)
        return Brief(clip.name).fact("score", "this clip holds no events — only an event clip has a score");
    const EventSequence& sequence = events->sequence();
    const Meter meter = session.meter;
    const std::uint64_t per_measure = ticks_per_measure(meter, sequence.source().ppq);
    const std::uint32_t total = total_measures(sequence, per_measure);
    // Measures count from 1 and ticks from 0. For measures 5 to 8 at 3840 ticks each, the range
    // starts at 4 × 3840 = 15360 and ends, exclusive of the next measure, at 30720. Saturation
    // keeps a very high page number from wrapping round to an early range.
    const std::uint64_t range_start = num::saturating_mul(per_measure, std::uint64_t{page.from - 1});
    const std::uint64_t range_end =
        num::saturating_add(range_start, num::saturating_mul(per_measure, std::uint64_t{page.count}));
    const auto keys = session.clip_keys(clip, Ticks{range_start}, Ticks{range_end});
    // The clip is written as a single part, with the same page, session basis and keys that the
    // range above was worked out for.
    WrittenScore written = write_parts({ScorePartInput{clip.name, sequence}}, page.from, page.count,
                                       session::basis_of(session), Grid::Sixteenths, keys);
    // The last measure is inclusive: from 5 with a count of 4 gives 8.
    const std::uint32_t last = num::saturating_add(page.from, page.count) - 1;

    Brief brief(clip.name);
    // The token is computed from the sequence, the page and the meter together, so it belongs to
    // this page and not to the clip as a whole. It must be given the same page values that the
    // text was written from.
    brief.fact("id", count(clip.id))
        .fact("measures", fmt::format("{}–{}", page.from, last))
        .fact("total measures", count(total))
        .fact("meter", meter_text(meter))
        .fact("token", count(token(sequence, page.from, page.count, meter.beats, meter.unit)));
    // Left out once the page reaches the last measure, so its absence tells the reader that there
    // is nothing further to ask for.
    if (last < total)
        brief.fact("note", fmt::format("showing {} of {} measures — ask for the next page with `from`",
                                       page.count, total));
    for (const auto& [kind, times] : written.adjustments)
        brief.fact("cost", fmt::format("{} {}", times, label(kind)));
    // The text is moved out, so written.text must not be read after this point.
    brief.fact("score", std::move(written.text));
    return brief;
}

}  // namespace

std::optional<Brief> device_brief(DeviceId id, const Session& session) {
    const devices::Device* device = session.device(id);
    if (device == nullptr) return std::nullopt;
    // At most kMostParamRows rows come back, with the total beside them; "params" below is the
    // number listed and "total" the number reported by the session.
    const auto [rows, total] = session.param_rows(id, kMostParamRows);
    Brief brief(device->name);
    brief.fact("id", count(id))
        .fact("kind", std::string(devices::label(devices::category(*device))))
        .fact("bypassed", yes_no(device->bypassed));
    add_hosted_facts(brief, *device);
    add_silence(brief, *device);
    brief.fact("params", count(rows.size())).fact("total", count(total));
    // The same empty list has two meanings: for a hosted plug-in the controls are not known, while
    // for other devices there are none to adjust.
    if (rows.empty())
        brief.fact("note", device->is_hosted()
                               ? "this plugin has not been read, so its controls are unknown — it "
                                 "may be missing, or the reading may still be in flight"
                               : "this device has no adjustable parameters");
    const bool settable = params_settable(*device);
    // "ref" is the row's own id, not its position in this list. "normalized" has four decimals, so
    // 0.5 reads "0.5000", and a row with no value shows a dash instead of a number that could be
    // taken for a setting.
    for (const devices::ParamRow& row : rows)
        brief.contains.push_back(
            Brief(row.name)
                .fact("value", row.display)
                .fact("ref", settable ? count(row.id) : "— this control cannot be set yet")
                .fact("normalized", row.value ? fmt::format("{:.4f}", *row.value) : "—"));
    return brief;
}

std::optional<Brief> look(const Scope& scope, const Session& session, const transport::Transport& transport) {
    using Found = std::optional<Brief>;
    // Each alternative of the scope is matched at compile time, so a branch may use fields that
    // only its own type has.
    return std::visit(
        [&]<class S>(const S& s) -> Found {
            if constexpr (std::is_same_v<S, Scope::Session>) {
                // The only reading that needs the transport, for the playhead.
                return session_reading(session, transport.position());
            } else if constexpr (std::is_same_v<S, Scope::Track>) {
                const Track* track = session.track(s.track);
                // The brief is wrapped in Found because a conditional expression cannot combine a
                // plain Brief with nullopt.
                return track ? Found(track_reading(*track, session)) : std::nullopt;
            } else if constexpr (std::is_same_v<S, Scope::Clip>) {
                const Clip* clip = session.clip(s.track, s.clip);
                // The clip is looked up through its track, so a clip id paired with the wrong
                // track is treated by whatever session.clip answers for that pair.
                return clip ? Found(clip_reading(*clip, session)) : std::nullopt;
            } else if constexpr (std::is_same_v<S, Scope::Chain>) {
                const Track* track = session.track(s.track);
                return track ? Found(chain_reading(*track)) : std::nullopt;
            } else if constexpr (std::is_same_v<S, Scope::Scenes>) {
                // This and the library and shelf readings resolve no id, so they give a brief even
                // when there is nothing to list.
                return scenes_reading(session);
            } else if constexpr (std::is_same_v<S, Scope::Library>) {
                return library_reading(session);
            } else if constexpr (std::is_same_v<S, Scope::Shelf>) {
                return shelf_reading(s.shelf, session);
            } else if constexpr (std::is_same_v<S, Scope::Device>) {
                return device_brief(s.device, session);
            } else {
                // Takes whatever alternative is left, which must have a track, a clip and
                // measures. A new scope needs its own branch above, or it lands here.
                const Clip* clip = session.clip(s.track, s.clip);
                return clip ? Found(score_reading(*clip, s.measures, session)) : std::nullopt;
            }
        },
        scope.value);
}

}  // namespace velmora::catalog
