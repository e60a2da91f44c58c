/*
 * Turns a help subject into an article: a legend, a summary, a list of moves and, for many kinds,
 * a line about the session as it stands. SessionHelp::article first has resolve look up what the
 * subject points at, and answers with a short removed article if that is gone. Otherwise the
 * wording comes from the fixed tables and state_line adds the live line. state_line reads the
 * pointers that resolve filled without testing them again, so the two switches must agree on which
 * fields a kind may use.
 */
#include "model/help/session_help.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "model/devices/catalog.hpp"
#include "model/help/help_texts.hpp"
#include "model/help/phrases.hpp"
#include "model/library/library.hpp"
#include "model/session/session.hpp"
#include "model/time/convert.hpp"

namespace velmora::help {

namespace {

using K = HelpSubject::Kind;
using ui_kit::Article;
using ui_kit::Move;
using ui_kit::SharedText;

// What step one of building an article found for the subject's payload.
struct Resolved {
    // These pointers are borrowed from the session and last only as long as the objects they point
    // at, so a Resolved is used within one article call and not kept. Null means the subject's
    // payload has no such part; scene is also null for a clip slot past the last scene.
    const Track* track = nullptr;
    const Clip* clip = nullptr;
    const devices::Device* device = nullptr;
    const routing::TrackSend* send = nullptr;
    const Scene* scene = nullptr;
    // Filled instead of track for the channel format, spatial panner and routing matrix, so their
    // lines must read this and leave track alone.
    const routing::AudioTrack* audio = nullptr;
    std::optional<CurveSummary> curve;
    std::optional<library::Row> row;
};

// Keeps the table's order. The span comes from move_list(), which stops at move_count, so unused
// places in the fixed-size arrays never turn into blank moves.
std::vector<Move> moves_of(std::span<const MoveText> texts) {
    std::vector<Move> out;
    out.reserve(texts.size());
    for (const MoveText& m : texts)
        out.push_back(Move::create(SharedText::fixed(m.gesture), SharedText::fixed(m.effect)));
    return out;
}

// Keeps the subject's legend, so the reader still sees what kind of thing was pointed at, but
// offers no moves and gets no state line.
Article removed(const HelpSubject& subject) {
    return Article::create(subject.legend(), "this one was removed.", {});
}

// Resolves the payload; nothing when any part of it is gone.
std::optional<Resolved> resolve(const HelpSubject& subject, const Session& session) {
    Resolved r;
    // The payload follows from the kind alone and decides which of the subject's other fields are
    // read below.
    const Payload payload = HelpSubject::payload_of(subject.kind);
    switch (payload) {
        // An engaged but empty result: the subject needs nothing looked up. That differs from
        // nullopt, which makes article say the thing was removed.
        case Payload::None: return r;
        case Payload::Binding:
            // The binding is dereferenced without a test, so a subject with this payload must
            // carry one. A curve without points can still resolve; state_line tells the two apart
            // through has_points.
            r.curve = session.curve_summary(*subject.binding);
            if (!r.curve) return std::nullopt;
            return r;
        case Payload::Item:
            // The item must be set too. An item the library can no longer turn into a row counts
            // as removed.
            r.row = library::row(*subject.item, session);
            if (!r.row) return std::nullopt;
            return r;
        case Payload::Position:
            // Positions count from zero: with four scenes, 3 resolves and 4 is reported as
            // removed.
            if (subject.position >= session.scenes.size()) return std::nullopt;
            r.scene = &session.scenes[subject.position];
            return r;
        // These payloads all start from a track, so they leave the switch and share the lookup
        // below.
        case Payload::Track:
        case Payload::TrackClip:
        case Payload::ClipEdge:
        case Payload::TrackPosition:
        case Payload::TrackDevice: break;
    }
    // These kinds are looked up among the audio tracks and return here, before the ordinary track
    // lookup. For them r.track stays null.
    if (subject.kind == K::ChannelFormat || subject.kind == K::SpatialPanner ||
        subject.kind == K::RoutingMatrix) {
        r.audio = session.audio_track(subject.track);
        if (!r.audio) return std::nullopt;
        return r;
    }
    // The track has to be found first, because the clip, device and send are then looked up
    // through it and not across the whole session.
    r.track = session.track(subject.track);
    if (!r.track) return std::nullopt;
    switch (payload) {
        case Payload::TrackClip:
        case Payload::ClipEdge:
            r.clip = r.track->clip(subject.clip);
            if (!r.clip) return std::nullopt;
            break;
        case Payload::TrackDevice:
            r.device = r.track->chain.device(subject.device);
            if (!r.device) return std::nullopt;
            break;
        case Payload::TrackPosition:
            // The same position field is an index into the track's sends for a send, and an index
            // into the scenes for anything else. A missing send means the subject is gone, whereas
            // a missing scene does not.
            if (subject.kind == K::Send) {
                if (subject.position >= r.track->sends.size()) return std::nullopt;
                r.send = &r.track->sends[subject.position];
            } else if (subject.position < session.scenes.size()) {
                // A clip slot past the last scene still shows, with no scene name.
                r.scene = &session.scenes[subject.position];
            }
            break;
        // A plain track needs nothing more. The payloads without a track have already returned
        // above.
        default: break;
    }
    return r;
}

// Seconds of a sample count at the session's rate.
double seconds(const Session& s, std::uint64_t samples) {
    // A session with no sample rate yields 0.0 instead of a division by zero. At 48000, for
    // example, 72000 samples are 1.5 seconds.
    return s.sample_rate == 0 ? 0.0 : static_cast<double>(samples) / static_cast<double>(s.sample_rate);
}

// The values are given by position, so their order here must match the order of ClockBasis's
// fields.
ClockBasis timing_of(const Session& s) {
    return ClockBasis{s.tc_start, s.frame_rate, s.tempo, s.sample_rate, s.meter};
}

// Counts only the ids in the track order that still lead to a track, so a stale id does not raise
// the number.
std::size_t track_count(const Session& s) {
    return static_cast<std::size_t>(
        std::ranges::count_if(s.track_order, [&](TrackId id) { return s.track(id) != nullptr; }));
}

// The device half comes from the fixed catalog; only the file half varies with the session.
std::string library_counts(const Session& s) {
    return count_phrase(devices::CATALOG.size(), "device") + " · " + count_phrase(s.media.size(), "file");
}

std::string points_phrase(const CurveSummary& c) { return count_phrase(c.points, "point"); }

std::string_view mode_word(AutomationMode mode) {
    switch (mode) {
        case AutomationMode::Off: return "off";
        case AutomationMode::Read: return "read";
        case AutomationMode::Touch: return "touch";
        case AutomationMode::Latch: return "latch";
        case AutomationMode::Write: return "write";
    }
    // Reached only by a value outside the listed modes; it keeps the function from ending without
    // a result.
    return "off";
}

// The cycle runs off, read, touch, latch, write and back to off. It only words the "is next" text
// and changes no track, so it has to stay in step with what the mode control does.
AutomationMode next_mode(AutomationMode mode) {
    switch (mode) {
        case AutomationMode::Off: return AutomationMode::Read;
        case AutomationMode::Read: return AutomationMode::Touch;
        case AutomationMode::Touch: return AutomationMode::Latch;
        case AutomationMode::Latch: return AutomationMode::Write;
        case AutomationMode::Write: return AutomationMode::Off;
    }
    return AutomationMode::Off;
}

// An absent domain shows as a dash, so a device with no input still reads as a left and a right
// side around the arrow.
std::string_view domain_or_dash(std::optional<devices::Domain> d) {
    return d ? devices::word(*d) : std::string_view("—");
}

// A clip without events counts as zero notes, which its callers word as "no notes" or "no authored
// notes".
std::size_t note_count(const Clip& clip) {
    const EventClip* events = clip.events();
    return events ? events->sequence().notes().size() : 0;
}

std::string output_state(const Track& t, const Session& s) {
    // The fold describes the track's signal after its whole route, so its level and mute can
    // differ from the track's own settings.
    const playback::MixFold fold = s.mix_fold(t.id);
    if (t.output.kind == routing::TrackOutput::Master)
        return "to the master, at " + decibel_text(fold.volume_db);
    const std::string label = s.output_label(t.output);
    // The fold is muted while the track itself is not, so the silence comes from further along the
    // route. A track muted by its own switch falls through to the ordinary line with the level.
    if (fold.muted && !t.muted) return "to " + label + ", which is muted — this track is silent.";
    return "to " + label + ", arriving at the master at " + decibel_text(fold.volume_db);
}

std::string send_state(const routing::TrackSend& send, const Session& s) {
    // The pieces are joined in a fixed order: level, destination, tap point, then "off" for a
    // disabled send. A disabled pre-fader send at −6 dB starts "−6.0 dB to", then the label, then
    // ", pre-fader, off".
    std::string out =
        decibel_text(send.level_db) + " to " + s.output_label(routing::TrackOutput::track(send.to));
    out += send.tap == routing::SendTap::Pre ? ", pre-fader" : ", post-fader";
    if (!send.enabled) out += ", off";
    out += " — stored, but this build does not sound it.";
    return out;
}

std::string slot_state_text(const Track& t, std::size_t slot, const Scene* scene, const Session& s) {
    const SlotState state = t.slot_state(slot);
    // Must come before the slot is dereferenced below, which relies on slot_state answering Empty
    // wherever there is no clip. The scene may be null here, and a dash then stands in for its
    // name.
    if (state == SlotState::Empty)
        return (scene ? scene->name : std::string("—")) + " · empty · click to make a clip";
    const Clip& clip = *t.slots[slot];
    // A clip waiting to start or stop returns at once, without its length. Only playing and
    // stopped clips reach the last return; Empty is listed just to complete the switch.
    switch (state) {
        case SlotState::Queued: return clip.name + " · waiting for the launch grid";
        case SlotState::PlayingPending: return clip.name + " · playing · stopping on the grid";
        case SlotState::Playing:
        case SlotState::Stopped:
        case SlotState::Empty: break;
    }
    // The length is the nearest loop rung, not the exact duration, so a clip a little over four
    // bars still reads "4 bars".
    return clip.name + " · " + loop_length_text(clip.timeline.duration, timing_of(s)) +
           (state == SlotState::Playing ? " · playing" : " · not playing");
}

std::string scene_state(std::size_t position, const Scene& scene, const Session& s) {
    // Each track has one slot per position, so counting tracks whose slot is not Empty gives the
    // number of clips. Queued, playing and stopped clips all count.
    std::uint64_t holding = 0;
    for (const TrackId id : s.track_order) {
        const Track* t = s.track(id);
        if (t && t->slot_state(position) != SlotState::Empty) ++holding;
    }
    return scene.name + (holding == 0 ? std::string(" · empty") : " · " + count_phrase(holding, "clip"));
}

std::string library_row_state(const library::Row& row, const Session& s) {
    if (const auto* media = std::get_if<library::Row::Media>(&row.value)) {
        std::string out = row.note() + " · " + row.detail(s.sample_rate);
        const auto& audio = media->profile->audio;
        // Only the first audio stream is compared, and media without audio gets no remark. A 44100
        // file in a 48000 session gets the extra words.
        if (!audio.empty() && audio.front().sample_rate != s.sample_rate) out += " · not this session's rate";
        return out;
    }
    // A device row leads with its name; media and the remaining rows lead with their note.
    if (std::holds_alternative<library::Row::Device>(row.value))
        return row.name() + " · " + row.detail(s.sample_rate);
    return row.note() + " · " + row.detail(s.sample_rate);
}

// The state line of a subject whose payload resolved; nothing for subjects
// without one.
std::optional<std::string> state_line(const HelpSubject& subject, const Resolved& r, const Session& s) {
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // without a decision here. Pointers are dereferenced freely because resolve has already
    // rejected subjects whose part is missing.
    switch (subject.kind) {
        case K::Play: return "nothing is heard — there is no audio engine yet.";
        case K::HelpMode: return "this key still works normally while the mode is on.";
        case K::Record: {
            // Two things can fail: no instrument may be armed, or the armed id may lead to no
            // track. Both end in the same advice to arm one.
            const auto armed = s.armed_instrument();
            const Track* t = armed ? s.track(*armed) : nullptr;
            if (!t) return "arm an instrument track to give a take somewhere to land.";
            return "recording lands on " + t->name + ".";
        }
        case K::Counter:
            return project::sample_rate_label(s.sample_rate) + " · " + project::bit_depth_label(s.bit_depth) +
                   " · " + project::frame_rate_label(s.frame_rate) + " · " + s.tempo.label() + " bpm " +
                   s.meter.text();
        case K::OutputScope: return fmt::format("{} khz output.", s.sample_rate / 1000);
        case K::LaunchQuantum: return "a fired cell waits for the next line and counts down to it.";
        case K::AddTrack: return count_phrase(track_count(s), "track");
        case K::NewTrackDrop:
            return count_phrase(track_count(s), "track") +
                   " · a file dropped on a lane joins that lane instead.";
        case K::WhosHere: return "these three are stand-ins — nothing is shared yet.";
        case K::Share: return "the invite options are stand-ins — nothing is shared yet.";
        case K::StatusBar: return "buf, rtl, cpu and disk stay dashed until there's an engine.";
        case K::Ruler:
        case K::RollRuler:
            // Whole-number division drops the fraction: 100000 samples at 48000 read as 2 seconds.
            // The zero test comes first because an integer division by zero is undefined.
            return fmt::format("{} seconds end to end.",
                               s.sample_rate == 0 ? 0 : s.length.value / s.sample_rate);
        case K::Grid:
            // In 4/4 at 120 bpm a beat lasts 0.5 seconds, so the bar reads 2.0 seconds. The tempo
            // is shown without decimals here, unlike the lines that use its label.
            return "one bar is " + text::fixed(bar_seconds(s.tempo, s.meter), 1) + " seconds at " +
                   text::fixed(s.tempo.value, 0) + " bpm in " + s.meter.text() + ".";
        case K::CounterFormat:
            return "this session runs at " + project::frame_rate_label(s.frame_rate) + " from " +
                   clock::format_timecode(seconds(s, s.tc_start.value), 0.0, s.frame_rate) + ".";
        case K::Scenes:
            if (s.scenes.empty()) return "no scenes yet.";
            return count_phrase(s.scenes.size(), "scene");
        case K::AddScene: return count_phrase(s.scenes.size(), "scene");
        case K::TrackHeader: {
            // The first match wins: a folder is described by its contents, then a track with a
            // reason for silence by that reason, and only otherwise by its kind.
            const Track& t = *r.track;
            if (s.folder_summary(t.id))
                return "a folder, holding " + count_phrase(s.subtree(t.id).size(), "track") + ".";
            if (const auto reason = t.silent_reason())
                return std::string(t.kind_label()) + " · " + std::string(*reason);
            return "this one is " + std::string(r.track->kind_label()) + ".";
        }
        case K::Folder: return count_phrase(s.subtree(r.track->id).size(), "track") + " inside.";
        case K::Instrument: {
            // Built before the test because both answers end with it. The number comes from the
            // library's instrument shelf, not from the track.
            const std::string offer =
                count_phrase(library::items(library::Shelf::Instruments, s).size(), "instrument") +
                " to choose from.";
            if (const devices::Device* instrument = r.track->instrument())
                return instrument->name + " · " + offer;
            return "none yet, so these notes make no sound · " + offer;
        }
        case K::Arm: {
            const Track& t = *r.track;
            // Whether the track can be armed at all is settled first, so a track that is not a
            // lane, or a lane that takes picture, never reports an armed state.
            if (t.role != TrackRole::Lane || t.input_domain == devices::Domain::Picture)
                return std::string(t.kind_label()) + " tracks have no input, so this one can't be armed.";
            return t.armed ? "armed." : "not armed.";
        }
        case K::Solo: {
            const Track& t = *r.track;
            // Once this returns, the track itself is known not to be soloed, so the count below
            // covers only other tracks.
            if (t.solo) return "soloed.";
            const auto soloed =
                static_cast<std::uint64_t>(std::ranges::count_if(s.track_order, [&](TrackId id) {
                    const Track* other = s.track(id);
                    return other && other->solo;
                }));
            if (soloed == 0) return "nothing is soloed.";
            return count_phrase(soloed, "track") + " soloed, so this one is silent.";
        }
        case K::Mute: return r.track->muted ? "muted." : "not muted.";
        case K::Clip:
            // The timeline values are sample counts and are turned into seconds with one decimal:
            // a start of 72000 at 48000 shows as 1.5 s.
            return r.clip->name + " · starts at " + text::fixed(seconds(s, r.clip->timeline.start.value), 1) +
                   " s, runs " + text::fixed(seconds(s, r.clip->timeline.duration.value), 1) + " s";
        case K::ClipEdge: {
            // subject.end picks which edge is described, and the same flag picks the word, so the
            // two cannot disagree.
            const std::uint64_t at =
                subject.end ? r.clip->timeline.end().value : r.clip->timeline.start.value;
            return std::string(subject.end ? "end" : "start") + " at " + text::fixed(seconds(s, at), 1) +
                   " s.";
        }
        case K::Lane: {
            // The tests go from the broadest reason to the narrowest: a folder only shows its
            // children, a track that is no lane holds no clips, and a lane playing from its slots
            // keeps its timeline silent. Only then is the accepted clip type worth telling.
            const Track& t = *r.track;
            if (const auto summary = s.folder_summary(t.id))
                return "shows what is in the " + *summary + " inside — nothing to edit here.";
            if (t.role != TrackRole::Lane) return std::string(t.kind_label()) + " tracks don't hold clips.";
            if (t.source == track::PlaybackSource::Session)
                return "playing from its slots — this timeline is silent.";
            return "takes " + std::string(devices::word(t.input_domain)) + " clips.";
        }
        case K::AutomationLane:
            // Without points the curve's text is worded as a held value, not as a count of zero
            // points.
            if (!r.curve->has_points) return "nothing written; holding " + r.curve->text + ".";
            return points_phrase(*r.curve) + ", " + r.curve->text + ".";
        case K::Binding: return points_phrase(*r.curve) + ", " + r.curve->text + ".";
        case K::AutomationToggle:
            if (!r.curve->has_points) return "nothing written yet.";
            return points_phrase(*r.curve) + " written.";
        case K::CurveScale: return points_phrase(*r.curve) + " on this lane.";
        case K::ChannelStrip: return r.track->name + " · " + r.track->kind_detail();
        case K::Inserts: {
            // The number is the full length of the chain, with the note added only above three: 3
            // gives "3 devices" and 5 gives "5 devices; the first three show here."
            const std::size_t n = r.track->chain.spine.size();
            return count_phrase(n, "device") + (n > 3 ? "; the first three show here." : "");
        }
        case K::AddDevice: return count_phrase(r.track->chain.spine.size(), "device");
        case K::Pan: {
            // Pan is a fraction with negative values to the left. Anything nearer to zero than
            // 0.01 reads as centred, which avoids "0% left."; -0.25 reads "25% left."
            const float pan = r.track->pan;
            if (std::fabs(pan) < 0.01f) return "centred.";
            return text::fixed(static_cast<double>(std::fabs(pan * 100.0f)), 0) +
                   (pan < 0.0f ? "% left." : "% right.");
        }
        case K::Level: return decibel_text(r.track->volume_db);
        case K::Master: return decibel_text(s.master_db);
        case K::AutomationMode: {
            // Names the present mode and the one after it in the cycle, so a track in latch reads
            // "latch; write is next."
            const AutomationMode mode = r.track->automation;
            return std::string(mode_word(mode)) + "; " + std::string(mode_word(next_mode(mode))) +
                   " is next.";
        }
        case K::Output: return output_state(*r.track, s);
        case K::Input:
            if (r.track->armed) return "armed · recording from " + s.input_label(r.track->id);
            return s.input_label(r.track->id) + " · arm the track to record";
        case K::Send: return send_state(*r.send, s);
        case K::ChannelFormat: return fmt::format("{} channels.", r.audio->layout.channel_count());
        case K::ProjectOutput:
            return fmt::format("{} channels.", s.multichannel.project_output.layout.channel_count());
        case K::SpatialPanner: return fmt::format("{} roles in this layout.", r.audio->layout.roles().size());
        case K::RoutingMatrix:
            // The left number is this track's own channel count and the right one that of the
            // project output, so the line shows the size of the matrix.
            return fmt::format("{} → {}.", r.audio->layout.channel_count(),
                               s.multichannel.project_output.layout.channel_count());
        // The scene goes in as a pointer because a slot past the last scene has none. The Scene
        // case below can pass a reference, since resolve turns away a position without a scene.
        case K::ClipSlot: return slot_state_text(*r.track, subject.position, r.scene, s);
        case K::Scene: return scene_state(subject.position, *r.scene, s);
        case K::StopTrack:
            // Goes by the track's playback source and not by its slots, so it says which side the
            // track follows, even if no slot is sounding.
            return r.track->source == track::PlaybackSource::Session ? "playing from the slots."
                                                                     : "playing from the arrangement.";
        case K::StopAll: {
            // Counts tracks set to play from their slots, the same test as for a single track
            // above, so the two lines agree.
            const auto playing =
                static_cast<std::uint64_t>(std::ranges::count_if(s.track_order, [&](TrackId id) {
                    const Track* t = s.track(id);
                    return t && t->source == track::PlaybackSource::Session;
                }));
            if (playing == 0) return "nothing is playing from slots.";
            return count_phrase(playing, "track") + " playing from slots.";
        }
        case K::Device: {
            const devices::Device& d = *r.device;
            // Only the first input and first output are shown; further ports leave no trace in
            // this line.
            std::string out = std::string(domain_or_dash(d.first_input())) + " → " +
                              std::string(domain_or_dash(d.first_output()));
            if (d.bypassed) out += " · bypassed";
            return out;
        }
        case K::PianoRoll: return count_phrase(note_count(*r.clip), "note");
        case K::Velocity: return count_phrase(note_count(*r.clip), "authored note");
        case K::PlayedWindow: {
            const EventClip* events = r.clip->events();
            // A clip without events is worded as one that plays once.
            return events && events->sequence().looping() ? "looping" : "plays once";
        }
        case K::ImportMidi:
            return "counted at " + s.tempo.label() + " BPM · " +
                   count_phrase(s.event_destinations().size(), "track") + " could take a part instead.";
        case K::AdoptTempo: return "the session is counted at " + s.tempo.label() + " BPM.";
        case K::AdoptKey: return "the session is written in " + s.key.display_text() + ".";
        case K::ConformReport: return "it is written into the ledger too, and undo does not take it back.";
        case K::ChannelOrder: return "nothing has landed yet.";
        case K::Library:
        case K::SearchLibrary: return library_counts(s);
        case K::Shelves: return "a device's shelf is read off its ports, so it is always right.";
        case K::LibraryRow: return library_row_state(*r.row, s);
        case K::LedgerStrip:
        case K::LedgerFilter:
        case K::Ledger: return count_phrase(s.ledger.size(), "entry");
        case K::DeliverySet: return count_phrase(s.delivery.artifacts.size(), "artifact");
        case K::PreFlight: return count_phrase(s.coverage(s.delivery).uncovered.size(), "track in no stem");
        // These kinds have no live line. Listing them by name, and not under a default, records
        // that as a choice for each one.
        case K::ReturnToStart:
        case K::LoopRange:
        case K::ViewSwitch:
        case K::Appearance:
        case K::ControlMappings:
        case K::MidiLearn:
        case K::TrackHeight:
        case K::AutomationView:
        case K::Blade:
        case K::RangeTool:
        case K::AutomationManager:
        case K::Agent:
        case K::DeviceChain:
        case K::ThisPanel: return std::nullopt;
    }
    return std::nullopt;
}

// The device article's moves: the fixed ones, then a row drag and a picker
// when the device's parameter rows offer them.
std::vector<Move> device_moves(const devices::Device& device, const Session& s) {
    // The fixed moves come first and the optional ones follow, so the list only ever grows at its
    // end.
    std::vector<Move> moves = moves_of(texts_of(K::Device).move_list());
    const auto rows = s.param_rows(device.id, 5).first;
    const auto move = [](const MoveText& m) {
        return Move::create(SharedText::fixed(m.gesture), SharedText::fixed(m.effect));
    };
    // One row with a value is enough, and the move is added once however many rows have one. The
    // picker test is separate, so a device can gain both moves, either or neither.
    if (std::ranges::any_of(rows, [](const devices::ParamRow& row) { return row.value.has_value(); }))
        moves.push_back(move(kDragARow));
    if (std::ranges::any_of(rows, [](const devices::ParamRow& row) { return !row.options.empty(); }))
        moves.push_back(move(kClickAPicker));
    return moves;
}

}  // namespace

Article SessionHelp::article(const HelpSubject& subject, const Session& session) const {
    const std::optional<Resolved> resolved = resolve(subject, session);
    // Must come before everything below: the device moves and the state line dereference what was
    // resolved.
    if (!resolved) return removed(subject);

    // A library row takes its summary and moves from its item, since one kind covers several sorts
    // of row. A device starts from its table entry but can gain moves from its parameters. Other
    // kinds use the table as it stands.
    Article out = [&] {
        if (subject.kind == K::LibraryRow) {
            const RowTexts& row = row_texts_of(*subject.item);
            return Article::create(subject.legend(), SharedText::fixed(row.summary),
                                   moves_of(row.move_list()));
        }
        const SubjectTexts& texts = texts_of(subject.kind);
        std::vector<Move> moves = subject.kind == K::Device ? device_moves(*resolved->device, session)
                                                            : moves_of(texts.move_list());
        return Article::create(subject.legend(), SharedText::fixed(texts.summary), std::move(moves));
    }();
    // Without a line the article is returned as built, so kinds that have nothing live to say show
    // no empty state. state is called on the moved article and its result assigned back.
    if (auto line = state_line(subject, *resolved, session)) out = std::move(out).state(std::move(*line));
    return out;
}

}  // namespace velmora::help
