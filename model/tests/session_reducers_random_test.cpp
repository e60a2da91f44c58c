/*
 * Drives a session through long seeded runs of random edits, then undoes and redoes them all and
 * compares the saved documents as bytes. A generator draws each operation from the session as it
 * stands, the harness commits it alone or as part of a group of two, and the bytes from before
 * each commit are kept for the way back. Launcher state and the revision entries of the run itself
 * are taken out before bytes are compared. Counts per kind of operation add up over all seeds of a
 * test and show whether the mix reached nearly every kind. A last test checks the revision flag
 * and playback impact of single operations from a fixed table.
 */
#include <array>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/devices/catalog.hpp"
#include "model/session/session_document.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using automation::ParamRef;
using testing::event_clip;
using testing::hosted_device;
using testing::media_clip;
using testing::note;
using testing::rich_session;
using testing::SessionHarness;
using track::PlaybackSource;

// The session without the tracks' launcher state (what plays, from where, what is
// queued): undoing a slot edit that stopped a track leaves it stopped.
Session without_launch_state(Session s) {
    // The session came in by value, so these writes touch a copy and the caller's tracks keep
    // their state.
    for (auto& [id, t] : s.tracks) {
        t.source = PlaybackSource::Arrangement;
        t.playing_slot.reset();
        t.playing_since.reset();
        t.pending_launch.reset();
    }
    return s;
}

// The session's document as saved, byte for byte, without the tracks' launcher
// state and without the Revision entries written at `at` (where the test's
// commits, undos and redos write theirs).
std::string saved_bytes(const Session& s, std::uint64_t at) {
    // Launcher state has to go before the document is made, since the document is taken from the
    // session as it is at that moment.
    SessionDocument d = without_launch_state(s).document();
    // Both conditions are needed: a revision entry at another position, or an entry of another
    // kind at the same one, stays in the bytes and so is still compared.
    std::erase_if(d.ledger,
                  [&](const LedgerEntry& e) { return e.kind == LedgerKind::Revision && e.at == at; });
    auto bytes = encode(d);
    EXPECT_TRUE(bytes.has_value()) << bytes.error().display();
    // When encoding fails the result is an empty string. Two failed encodings would compare equal,
    // but the expectation above has marked the test as failed by then.
    return bytes.value_or("");
}

// Which edits a random run makes. The wide mix adds what files and loaded documents
// bring: media clips named " " and "kick " (a clip takes its file's name), clip and
// scene names with blanks around them, and values beyond what the setters store (pan
// 1.5, a send at +25 dB, volume +20 dB, master -80 dB), a revision entry beside a
// marker, and it writes its own entries at 500, away from every marker.
enum class Mix : std::uint8_t { Classic, Wide };

// The generator puts markers at 0, 1000 or 2000, so 500 meets none of them. The revision entry
// that the wide session has at 1000 also survives the filter in saved_bytes, and an undo that lost
// it would show.
std::uint64_t ledger_position(Mix mix) { return mix == Mix::Wide ? 500 : 0; }

// The values are written straight into the fields rather than through operations, because the aim
// is a session holding what the setters would not store.
Session wide_session() {
    Session s = rich_session();
    Track& gtr = *s.track_mut(1);
    // The two clips run from 200000 to 224000 and from 240000 to 264000, so they do not overlap
    // each other.
    for (const auto& [asset, id, start, name] :
         {std::tuple{AssetId{4}, ClipId{12}, std::uint64_t{200000}, std::string(" ")},
          std::tuple{AssetId{5}, ClipId{13}, std::uint64_t{240000}, std::string("kick ")}}) {
        const import::MediaProfile p = testing::profile(name, 96000);
        s.assets[asset] = AssetRecord{p.locator, AssetState::Online};
        s.media.push_back(ImportedMedia{asset, p});
        Clip clip = media_clip(id, start, 24000);
        clip.name = name;
        // The record, the media entry and the clip's content must all name the same asset id, so
        // the one the helper gave the clip is replaced here.
        std::get<MediaClip>(clip.content).asset = asset;
        gtr.clips.push_back(std::move(clip));
    }
    gtr.pan = 1.5f;
    gtr.sends = {routing::TrackSend{3, 25.0f, routing::SendTap::Post, true}};
    s.track_mut(2)->volume_db = 20.0f;
    // The track's volume is held in two places, on the track and on its multichannel strip, and
    // both get the same value so that the session starts out consistent.
    s.multichannel.tracks.at(2).strip.volume_db = 20.0f;
    s.master_db = -80.0f;
    s.scenes[0].name = " Intro ";
    s.insert_ledger(1000, LedgerKind::Revision, "Imported");
    return s;
}

// Builds a random operation of a random kind, mostly from what the session holds,
// so that a good share of them apply.
class RandomOps {
public:
    RandomOps(std::uint64_t seed, Mix mix) : rng_(seed), wide_(mix == Mix::Wide) {}

    // Gives a number from 0 to n - 1. n must be at least 1: for 0 the subtraction wraps round to
    // the largest value, so callers check that a list has entries before they pick an index from
    // it.
    std::uint64_t pick(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
    }
    bool coin() { return pick(2) == 1; }

    // The session passed in must be the one the operation will be applied to, since track, clip,
    // device and slot ids are looked up in it. A different session still gives an operation, but
    // one more likely to name things that are not there.
    SessionOp make(const Session& s) {
        const std::size_t kind = pick(SessionOp::kind_count);
        kinds_tried_.push_back(kind);
        return make_kind(s, kind);
    }

private:
    // One counter serves clips, devices and notes, starts at 5000 and is not reset between rounds,
    // so no two calls on one generator give the same id.
    std::uint64_t fresh() { return next_id_++; }

    // About one draw in ten takes an id from 1 to 9 whether or not such a track exists, so refused
    // operations are part of the mix. An empty session takes the same way, which keeps pick from
    // being called with 0.
    TrackId track(const Session& s) {
        if (s.track_order.empty() || pick(10) == 0) return pick(9) + 1;
        return s.track_order[pick(s.track_order.size())];
    }

    // An arranged clip of the track, else a slot clip, else an id that is nowhere.
    ClipId clip(const Session& s, TrackId t) {
        const Track* tr = s.track(t);
        if (!tr) return 999;
        if (!tr->clips.empty() && coin()) return tr->clips[pick(tr->clips.size())].id;
        // Each filled slot gets its own coin, so earlier slots are chosen more often: the first
        // with chance 1/2, the second with 1/4. When every coin fails, the choice falls to the
        // first arranged clip.
        for (const auto& slot : tr->slots)
            if (slot && coin()) return slot->id;
        return tr->clips.empty() ? 999 : tr->clips.front().id;
    }

    DeviceId device(const Session& s, TrackId t) {
        // Only devices directly on the spine are offered. A missing track or an empty spine gives
        // 999, which keeps the index draw below from running on an empty list.
        const Track* tr = s.track(t);
        if (!tr || tr->chain.spine.empty()) return 999;
        return tr->chain.spine[pick(tr->chain.spine.size())].id;
    }

    // Makes a clip whose content suits the track's input domain, starting on a multiple of 24000
    // up to 168000. With only eight starts and a length of 24000, new clips often land on ones
    // already there.
    Clip new_clip(const Session& s, TrackId t) {
        const Track* tr = s.track(t);
        // A track that does not exist counts as audio, so a clip is still made and the operation
        // can be tried on the missing track.
        const devices::Domain domain = tr ? tr->input_domain : devices::Domain::Audio;
        const std::uint64_t start = pick(8) * 24000;
        if (domain == devices::Domain::Events) return event_clip(fresh(), start, 24000);
        if (domain == devices::Domain::Audio) {
            Clip c = media_clip(fresh(), start, 24000);
            if (wide_) c.name = std::array{"file", " ", "kick "}[pick(3)];
            return c;
        }
        Clip c = media_clip(fresh(), start, 24000);
        // The media clip serves only for its id and place in time here; its content is replaced by
        // a placeholder of the track's own domain.
        c.content = GeneratedClip{domain, GeneratedKind::Placeholder};
        return c;
    }

    automation::Binding binding(ParamRef target) {
        automation::Binding b;
        b.target = target;
        // Half of the bindings carry a one-point curve and the other half keep the default one.
        // The cases that use just the curve of a binding get both forms this way.
        if (coin()) b.source.curve = automation::Curve({{1, Samples{0}, Level{100}, {}}});
        return b;
    }

    // Half of the calls give no launch at all. The rest are split between a launch of slot 0, 1 or
    // 2 and one without a slot.
    std::optional<PendingLaunch> pending() {
        if (coin()) return std::nullopt;
        return PendingLaunch{coin() ? std::optional<std::uint64_t>(pick(3)) : std::nullopt,
                             Samples{pick(4) * 100}};
    }

    SessionOp make_kind(const Session& s, std::size_t kind) {
        // These draws are made for every kind, even one that uses none of them. Adding, dropping
        // or reordering a draw here or in a case changes all later edits of a seed, so the seeds
        // picked for a certain sequence would no longer reach it.
        const TrackId t = track(s);
        // A second track, for moves and routing between tracks. It is drawn independently and can
        // be the same as t.
        const TrackId u = track(s);
        const Track* tr = s.track(t);
        const ClipId c = clip(s, t);
        const Clip* cl = tr ? tr->clip(c) : nullptr;
        const auto at = Samples{pick(8) * 24000};
        // The case numbers only spread the draws. Coverage is counted by the kind of the operation
        // returned, so a case that falls back to another operation, as 1 and 2 do for a missing
        // track, is counted under that other kind.
        switch (kind) {
            case 0: {
                // Drawn one by one: the order in which a call's arguments are worked out
                // is the compiler's, and every build must make the same edits.
                const TrackId id = 7 + pick(3);
                const auto domain = static_cast<devices::Domain>(pick(4));
                const TrackRole role = coin() ? TrackRole::Lane : TrackRole::Bus;
                return testing::add_track(id, "New", domain, role, pick(8));
            }
            case 1:
            case 2: {
                if (!tr) return op::RemoveTrack{t};
                Track copy = *tr;
                // Three ids are shared by all inserted and duplicated tracks, so an id is often
                // still in use when it is drawn again.
                copy.id = 20 + pick(3);
                // Clips, slot clips and devices are dropped because the copy would otherwise
                // repeat ids the source track still holds. The slots are refilled with one empty
                // slot per scene, so the new track matches the scene list.
                copy.clips.clear();
                copy.slots.assign(s.scenes.size(), std::nullopt);
                copy.chain = {};
                std::optional<routing::AudioTrack> audio;
                // A picture track gets no audio counterpart. For other domains it is made from the
                // copy, after the id was changed, so that it belongs to the new track.
                if (copy.input_domain != devices::Domain::Picture) audio = Session::default_audio_track(copy);
                if (kind == 1) return op::InsertTrack{copy, audio, pick(8)};
                return op::DuplicateTrack{copy, audio, pick(8)};
            }
            case 3: return op::RemoveTrack{t};
            case 4: return op::MoveTrack{t, pick(8)};
            case 5: return op::SetArmed{t, coin()};
            case 6: return op::SetMonitorMode{t, static_cast<MonitorMode>(pick(3))};
            case 7: return op::SetSolo{t, coin()};
            case 8: return op::SetMuted{t, coin()};
            case 9: return op::SetTrackName{fmt::format(" N{} ", pick(3)), t};
            case 10: return op::SetAutomation{t, static_cast<AutomationMode>(pick(5))};
            case 11: return op::SetVolume{t, static_cast<float>(pick(100)) - 70.0f};
            case 12:
                // The wide mix goes from -1.5 to 1.5 in steps of 0.5, the narrower one from -1.25
                // to 0.75, so both include values below -1.
                if (wide_) return op::SetPan{t, static_cast<float>(pick(7)) * 0.5f - 1.5f};
                return op::SetPan{t, static_cast<float>(pick(5)) * 0.5f - 1.25f};
            case 13: {
                const auto layout =
                    coin() ? routing::ChannelLayout::mono() : routing::ChannelLayout::stereo();
                return op::SetMultichannelTrack{
                    *routing::AudioTrack::create(t, routing::TrackFormat::fixed(layout), layout, {},
                                                 routing::Panner::centred(layout)),
                    t};
            }
            case 14: {
                routing::RoutingGraph graph;
                if (coin())
                    graph.connections.push_back({routing::Endpoint::track(1),
                                                 routing::Endpoint::project_output(),
                                                 routing::ChannelMatrix{2, 2, {{0, 0, 0.0f}, {1, 1, 0.0f}}},
                                                 routing::ChannelAdaptation::identity()});
                return op::SetMultichannelRouting{graph};
            }
            case 15: {
                routing::ProjectOutput output;
                output.name = coin() ? "Main Output" : "Stage";
                return op::SetProjectOutput{output};
            }
            case 16: return op::SetMasterVolume{static_cast<float>(pick(4)) * -20.0f};
            case 17:
                return op::SetTrackOutput{
                    coin() ? routing::TrackOutput::master() : routing::TrackOutput::track(u), t};
            case 18: {
                std::optional<routing::InputEndpoint> input;
                if (coin()) input = routing::InputEndpoint{};
                return op::SetTrackInput{input, t};
            }
            case 19: {
                std::vector<routing::TrackSend> sends;
                // The wide levels are -6, 0, 6, 12, 18 and 24, so two of the six lie above the +12
                // dB limit.
                if (coin()) {
                    // The wide mix also offers levels past +12 dB, which are stored at +12.
                    const float level = wide_ ? static_cast<float>(pick(6)) * 6.0f - 6.0f
                                              : static_cast<float>(pick(4)) * -6.0f;
                    sends.push_back({u, level, routing::SendTap::Post, coin()});
                }
                // This replaces the send drawn above with the track's own list, so that only the
                // enabled flag of the first send differs from what is stored.
                if (wide_ && tr && !tr->sends.empty() && coin()) {
                    // A send toggled, its level (maybe loaded beyond +12 dB) left as it is.
                    sends = tr->sends;
                    sends.front().enabled = !sends.front().enabled;
                }
                return op::SetSends{sends, t};
            }
            case 20: return op::RemoveClip{t, c};
            case 21: return op::InsertClip{new_clip(s, t), t, pick(4)};
            case 22: return op::AddClip{new_clip(s, t), t};
            case 23: return op::MoveClip{c, t, coin() ? t : u, at};
            case 24:
                if (wide_)
                    return op::SetClipName{std::array{"C0", "C1", " ", "kick ", "  C1 ", ""}[pick(6)], t, c};
                return op::SetClipName{fmt::format("C{}", pick(3)), t, c};
            case 25: {
                if (!cl) return op::SetClipTrim{NoWindow{}, t, c, at, at};
                // Half the clip's length, but never 0: a clip of length 1 is trimmed to 1 rather
                // than to nothing.
                const std::uint64_t half = std::max<std::uint64_t>(cl->timeline.duration.value / 2, 1);
                TrimWindow window = cl->window();
                // The window has to shrink with the timeline. A media clip of 24000 gets a source
                // duration of 12000, the same as its new length, while an event window halves its
                // own length in ticks.
                if (auto* m = std::get_if<SourceSegment>(&window)) m->duration = half;
                if (auto* e = std::get_if<EventSegment>(&window))
                    e->length = Ticks{std::max<std::uint64_t>(e->length.value / 2, 1)};
                return op::SetClipTrim{window, t, c, cl->timeline.start, Samples{half}};
            }
            case 26: {
                const std::uint64_t start = cl ? cl->timeline.start.value : 0;
                // The 1 added keeps the cut off the clip's start, so the first part is never
                // empty. The offset goes up to 20000, which can lie past the end of a clip that
                // was trimmed short.
                return op::SplitClip{t, c, Samples{start + 1 + pick(20000)}, fresh()};
            }
            case 27: {
                // Rejoining is the inverse of a split: only two neighbours that a
                // split of the joined clip gives back are offered.
                if (!tr) return op::MergeClips{Clip{}, t, c, c};
                // Splitting needs the session's time base, gathered here from its current
                // settings, since earlier edits may have changed the tempo or the sample rate.
                const ClockBasis timing{s.tc_start, s.frame_rate, s.tempo, s.sample_rate, s.meter};
                for (std::size_t i = 0; i + 1 < tr->clips.size(); ++i) {
                    const Clip& left = tr->clips[i];
                    const Clip& right = tr->clips[i + 1];
                    // The joined clip is the left one stretched to the right one's end: 0 to 24000
                    // and 24000 to 48000 give one clip of 48000. A media clip's source duration
                    // grows by the right clip's length to match.
                    Clip joined = left;
                    joined.timeline.duration =
                        Samples{right.timeline.end().value - left.timeline.start.value};
                    if (const auto* m = std::get_if<MediaClip>(&joined.content))
                        std::get<MediaClip>(joined.content).source.duration =
                            m->source.duration + right.timeline.duration.value;
                    // The split changes the clip it is called on into the left part, so it runs on
                    // a copy and the joined clip stays whole for the operation.
                    Clip trial = joined;
                    const auto split = trial.split_at(left.timeline.end(), right.id, timing);
                    // Both parts must equal the existing clips in full, ids, names and content
                    // included. Neighbours that merely touch, or that were edited after a split,
                    // fail this and the search goes on.
                    if (split && trial == left && *split == right)
                        return op::MergeClips{joined, t, left.id, right.id};
                }
                // With no fitting pair, the operation names one clip as both halves and brings an
                // empty joined clip.
                return op::MergeClips{Clip{}, t, c, c};
            }
            case 28: return op::AddMarker{fmt::format("M{}", pick(2)), pick(3) * 1000};
            case 29: return op::RemoveMarker{fmt::format("M{}", pick(2)), pick(3) * 1000};
            case 30: {
                devices::Device d = tr && tr->input_domain == devices::Domain::Events
                                        ? devices::CATALOG[pick(2)].build(fresh())
                                        : hosted_device(fresh(), "Fx");
                return op::InsertDevice{d, t, pick(3)};
            }
            case 31: return op::RemoveDevice{t, device(s, t)};
            case 32: return op::ReplaceDevice{{}, hosted_device(fresh(), "Swap"), t, device(s, t)};
            case 33: return op::MoveDevice{device(s, t), t, coin() ? t : u, pick(3)};
            case 34: return op::SetBypass{t, device(s, t), coin()};
            case 35:
                return op::SetPluginParam{
                    coin() ? std::optional<double>(static_cast<double>(pick(5)) / 4.0) : std::nullopt, t,
                    device(s, t), pick(3)};
            case 36:
                return op::SetSamplerSource{coin() ? std::optional<AssetId>(pick(3) + 1) : std::nullopt, 2,
                                            201};
            case 37: {
                const ParamRef r = coin() ? ParamRef::track_volume(t) : ParamRef::track_pan(t);
                return op::BindParam{r, coin() ? std::optional(binding(r)) : std::nullopt};
            }
            case 38: {
                const std::string element = fmt::format("k{}", pick(3));
                std::optional<control::ProjectControlBinding> b;
                if (coin()) {
                    b.emplace();
                    b->element = element;
                    b->target = coin()
                                    ? control::SurfaceTarget::of_command({control::SurfaceCommand::Play, 0})
                                    : control::SurfaceTarget::of_param(ParamRef::track_volume(t));
                }
                return op::BindControl{b, element};
            }
            case 39:
                return op::SetCurve{ParamRef::track_volume(t),
                                    binding(ParamRef::track_volume(t)).source.curve};
            case 40:
                // The depths are 0, 30000 and 60000, all within the 16 bits they are cast to.
                return op::SetBindingDepth{ParamRef::track_volume(t),
                                           static_cast<std::uint16_t>(pick(3) * 30000)};
            case 41: {
                const ParamRef r = ParamRef::track_volume(t);
                return op::BindClipParam{r, coin() ? std::optional(binding(r)) : std::nullopt, t, c};
            }
            case 42:
                return op::SetClipCurve{ParamRef::track_volume(t),
                                        binding(ParamRef::track_volume(t)).source.curve, t, c};
            case 43: return op::AddScene{"S", pick(4), Samples{pick(4) * 48000}, std::nullopt};
            case 44: return op::RemoveScene{pick(4)};
            case 45: return op::SetSceneStart{pick(3), Samples{pick(5) * 48000}};
            case 46:
                if (wide_) return op::SetSceneName{std::array{"N0", " N1 ", " "}[pick(3)], pick(3)};
                return op::SetSceneName{fmt::format("N{}", pick(3)), pick(3)};
            case 47: {
                const std::size_t from = pick(3);
                // Takes the clip really in the drawn slot when there is one. The checks run from
                // track to index to content, because a track may be missing and a slot may be
                // empty. Otherwise the clip drawn above is named, which may be somewhere else.
                const ClipId moving =
                    tr && from < tr->slots.size() && tr->slots[from] ? tr->slots[from]->id : c;
                return op::MoveSlotToSlot{moving, t, from, coin() ? t : u, pick(3)};
            }
            case 48: {
                std::optional<Key> key;
                if (coin()) key = Key{Mode::Minor, Tonic{Letter::A, Accidental::Natural}};
                return op::SetSceneKey{pick(3), key};
            }
            case 49: return op::MoveClipToSlot{c, t, coin() ? t : u, pick(3)};
            case 50: return op::MoveSlotToArrangement{t, pick(3), coin() ? t : u, at};
            case 51: return op::AddClipToSlot{new_clip(s, t), t, pick(3)};
            case 52: return op::ClearSlot{t, pick(3)};
            case 53: {
                LauncherEntry e{t, PlaybackSource::Arrangement, std::nullopt, std::nullopt, pending()};
                return op::QueueLaunchers{{e}};
            }
            case 54: return op::SetClipLength{t, c, Samples{pick(4) * 12000}};
            // Notes added here and in the next case have ids from 5000 up, while the cases that
            // remove or change notes name ids 1 to 3, so those aim at notes the session started
            // with.
            case 55: return op::SetClipNotes{{note(fresh(), pick(4) * 480, 240)}, t, c};
            case 56: return op::AddNotes{{note(fresh(), pick(4) * 480, 240)}, t, c};
            case 57: return op::RemoveNotes{{NoteId{pick(3) + 1}}, t, c};
            case 58: return op::SetNotes{{note(pick(3) + 1, pick(4) * 480, 120)}, t, c};
            case 59:
                return op::SetClipLane{
                    ControlLane(ControlTarget::Pressure, VoiceId{0},
                                {{1, Ticks{0}, Level{static_cast<std::uint16_t>(pick(3) * 100)}, {}}}),
                    t, c};
            case 60: return op::RemoveClipLane{ControlTarget::Pressure, 2, clip(s, 2), VoiceId{0}};
            case 61:
                return op::SetClipSource{2, clip(s, 2),
                                         EventSegment{Ticks{0}, Ticks{960 * (pick(4) + 1)}, 960}};
            case 62: return op::SetClipLooping{t, c, coin()};
            case 63: {
                if (cl && cl->media()) {
                    // Only the asset changes, to 1 or 2; the rest of the media content stays as
                    // the clip has it.
                    MediaClip m = *cl->media();
                    m.asset = pick(2) + 1;
                    return op::SetClipContent{m, t, c};
                }
                // Just the content of this temporary clip is used, so its id of 0 never reaches
                // the session.
                return op::SetClipContent{event_clip(0, 0, 1, {note(fresh(), 0, 10)}).content, t, c};
            }
            case 64: {
                std::optional<AssetRecord> record;
                if (coin())
                    record = AssetRecord{fmt::format("/m/{}.wav", pick(2)), static_cast<AssetState>(pick(3))};
                return op::SetAssetRecord{record, pick(5) + 1};
            }
            case 65:
                if (wide_)
                    return op::ImportMedia{testing::profile(std::array{"m0", " ", "kick "}[pick(3)], 48000),
                                           pick(6) + 1};
                return op::ImportMedia{testing::profile(fmt::format("m{}", pick(3)), 48000), pick(5) + 1};
            case 66: return op::ForgetMedia{pick(5) + 1};
            case 67: {
                // Drawn first because the slot and the source both depend on it: a playing slot
                // always comes with the session as source, while without a slot either source is
                // possible.
                const bool play = coin();
                return op::SetLauncher{
                    play ? std::optional<std::uint64_t>(pick(2)) : std::nullopt,
                    coin() ? std::optional(Samples{pick(4)}) : std::nullopt, t,
                    play || coin() ? PlaybackSource::Session : PlaybackSource::Arrangement};
            }
            case 68: {
                LauncherEntry e{t, coin() ? PlaybackSource::Session : PlaybackSource::Arrangement,
                                coin() ? std::optional<std::uint64_t>(0) : std::nullopt, std::nullopt,
                                std::nullopt};
                return op::SetLaunchers{{e}};
            }
            case 69: {
                // Starts from the current settings, so that each operation changes at most one
                // field, and sometimes none when the same value is drawn again.
                ProjectSettings p = s.settings();
                switch (pick(4)) {
                    case 0: p.tempo = Tempo::from(static_cast<double>(90 + pick(3) * 10)); break;
                    case 1: p.name = fmt::format("Song {}", pick(3)); break;
                    case 2: p.length = Samples{pick(4) * 100000}; break;
                    default: p.sample_rate = 96000; break;
                }
                return op::SetProjectSettings{p};
            }
            case 70: {
                const ArtifactId id = pick(4) + 1;
                return op::AddArtifact{delivery::ExportArtifact::create(id, fmt::format("A{}", pick(3)), {}),
                                       pick(4)};
            }
            case 71: return op::RemoveArtifact{pick(4) + 1};
            case 72: {
                const ArtifactId id = pick(4) + 1;
                auto artifact = delivery::ExportArtifact::create(id, fmt::format("A{}", pick(3)), {});
                // An artifact that exists is changed in place, keeping its other fields. For an id
                // not in the list the newly created one is sent instead.
                if (const auto* current = s.delivery.artifact(id)) {
                    artifact = *current;
                    artifact.enabled = coin();
                    artifact.name = fmt::format("A{}", pick(3));
                }
                return op::SetArtifact{artifact, id};
            }
            case 73: return op::MoveArtifact{pick(4) + 1, pick(4)};
            // Takes every number without a case of its own. A kind added to the operations without
            // a case here would therefore compile and run, and show up only as never applied.
            default: {
                std::optional<delivery::LoudnessSpec> spec;
                if (coin())
                    spec = delivery::LoudnessSpec{fmt::format("L{}", pick(2)), -23.0f, -1.0f, std::nullopt};
                return op::SetDeliverySpec{spec};
            }
        }
    }

    std::mt19937_64 rng_;
    bool wide_ = false;
    std::uint64_t next_id_ = 5000;
    std::vector<std::size_t> kinds_tried_;
};

// A long random mix of every kind through transactions: the clip layout stays
// valid after every commit, undo and redo; undone to the start the session is
// the first one again, and redone it reaches the end again, byte for byte.
void random_edits(std::uint64_t seed, Mix mix, std::vector<std::size_t>& applied_per_kind) {
    // One generator serves all rounds, so each round goes on from where the last left the random
    // sequence and makes different edits, although it starts from an equal session.
    RandomOps ops(seed, mix);
    const std::uint64_t at = ledger_position(mix);
    for (int round = 0; round < 12; ++round) {
        const Session initial = mix == Mix::Wide ? wide_session() : rich_session();
        SessionHarness h(initial);
        std::uint64_t commits = 0;
        std::vector<std::string> befores;
        std::vector<std::string> names;
        for (int step = 0; step < 400; ++step) {
            // Taken before the operation is made and kept only if the commit succeeds, so that
            // entry k is the state just before commit k and the lists stay in step with the undo
            // stack.
            const std::string before_step = saved_bytes(h.read(), at);
            SessionOp o = ops.make(h.read());
            const std::size_t kind = o.kind_number();
            bool committed = false;
            if (ops.pick(5) == 0) {
                // The second edit is made from the session the first leaves, as
                // a command making a group would.
                Session after_first = h.read();
                (void)after_first.reduce_op(o);
                committed = h.group({o, ops.make(after_first)}, "Group", at);
            } else {
                committed = h.apply(o, at).has_value();
            }
            if (committed) {
                befores.push_back(before_step);
                std::string n;
                // The names are read from the top of the undo stack right after the commit, when
                // it is sure to be this one. They serve only the failure messages.
                for (const auto& f : h.read().undo_stack.back().forward) n += std::string(f.kind()) + " ";
                names.push_back(n);
                ++commits;
                // Only the first operation of a group is counted, and only when the commit went
                // through.
                ++applied_per_kind[kind];
            }
            ASSERT_TRUE(h.read().clip_layout_is_valid()) << "after " << o.kind();
        }
        const std::string end = saved_bytes(h.read(), at);
        // Each commit, group or single, must have left exactly one undo entry, since the loops
        // below run once per commit.
        ASSERT_EQ(h.read().undo_stack.size(), commits);
        for (std::uint64_t i = 0; i < commits; ++i) {
            h.undo(at);
            ASSERT_TRUE(h.read().clip_layout_is_valid());
            // Undo runs backwards through the lists. With 3 commits, i = 0, 1, 2 gives k = 2, 1,
            // 0, and k is also the number of entries that must remain on the undo stack.
            const std::size_t k = commits - 1 - i;
            // A refused undo is seen by the stack not having shrunk. Its entry is then still on
            // top, which is why the inverse operations can be read from there.
            if (h.read().undo_stack.size() != k) {
                std::string inv;
                for (const auto& f : h.read().undo_stack.back().inverse) inv += std::string(f.kind()) + " ";
                ADD_FAILURE() << "undo refused in round " << round << ": " << names[k] << " inverse " << inv;
                return;
            }
            // Comparing after every undo names the edit that went wrong, where a comparison at the
            // end alone would only show that one of up to 400 did.
            if (saved_bytes(h.read(), at) != befores[k]) {
                ADD_FAILURE() << "undo of " << names[k] << " at " << k << " in round " << round
                              << " does not give back the session before it";
                return;
            }
        }
        // The strings are compared inside the assertion, so a failure prints the short message
        // rather than two whole encoded documents.
        ASSERT_TRUE(saved_bytes(h.read(), at) == saved_bytes(initial, at))
            << "undone to the start, round " << round;
        for (std::uint64_t i = 0; i < commits; ++i) {
            h.redo(at);
            // On the way forward each step is checked by the size of the redo stack alone; the
            // bytes are compared once, after the last redo.
            if (h.read().redo_stack.size() != commits - 1 - i) {
                ADD_FAILURE() << "redo refused in round " << round << ": " << names[i];
                return;
            }
        }
        ASSERT_TRUE(saved_bytes(h.read(), at) == end) << "redone to the end, round " << round;
    }
}

// Nearly every kind took part.
void expect_nearly_every_kind(const std::vector<std::size_t>& applied_per_kind) {
    std::string missing;
    for (std::size_t kind = 0; kind < SessionOp::kind_count; ++kind)
        if (applied_per_kind[kind] == 0) missing += std::string(session_op_kind_name(kind)) + " ";
    // The limit is on the length of the joined names, each with a space, and not on their number.
    // Three missing kinds with names as long as SetProjectSettings take 57 characters and pass, a
    // fourth takes it to 76 and fails.
    EXPECT_LE(missing.size(), 60u) << "never applied: " << missing;
}

// Several seeds: an undo that an earlier edit makes impossible shows up only in
// some sequences. In seeds 384 and 419 undo leaves a track stopped that a launcher
// edit had stopped, and redoing the launch that came before finds it in effect.
TEST(ReducerMix, RandomEditsOfEveryKindUndoAndRedoExactly) {
    // Shared by all seeds, so a kind counts as covered when any one of them got it applied.
    std::vector<std::size_t> applied_per_kind(SessionOp::kind_count, 0);
    for (const std::uint64_t seed : {0x7e57u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 384u, 419u}) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        random_edits(seed, Mix::Classic, applied_per_kind);
        // A fatal assertion leaves only random_edits, not the test, so the failure has to be asked
        // for here. Stopping also keeps the coverage check from running on counts that were cut
        // short.
        if (::testing::Test::HasFailure()) return;
    }
    expect_nearly_every_kind(applied_per_kind);
}

TEST(ReducerMix, RandomEditsWithFileNamesAndLoadedValuesUndoAndRedoExactly) {
    std::vector<std::size_t> applied_per_kind(SessionOp::kind_count, 0);
    // These runs start from the wide session and write their ledger entries at 500, so a seed
    // number shared with the other test would still give a different run.
    for (const std::uint64_t seed : {0x7e57u, 11u, 12u, 13u, 14u, 15u, 16u, 17u}) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        random_edits(seed, Mix::Wide, applied_per_kind);
        if (::testing::Test::HasFailure()) return;
    }
    expect_nearly_every_kind(applied_per_kind);
}

// The revision flag differs from the kind's ledger flag for these kinds: a
// forward commit writes a revision entry by the flag, undo and redo by the kind.
TEST(ReducerMix, RevisionFlagsThatDifferFromTheLedgerFlag) {
    const Session base = rich_session();
    const Clip audio = base.track(1)->clips[0];
    // A copy of the first clip's media content with another asset, so that the content operation
    // in the table brings a real change. The clip has to be a media clip for this.
    MediaClip other = *audio.media();
    other.asset = 2;
    // Each row pairs an operation with the revision flag it must report. The operations have to
    // apply to the base session as it is, so the ids and names in them are tied to what that
    // session holds.
    for (const auto& [o, revision] : std::vector<std::pair<SessionOp, bool>>{
             {op::AddMarker{"M", 0}, false},
             {op::RemoveMarker{"Chorus", 1000}, false},
             {op::SetSamplerSource{AssetId{2}, 2, 201}, false},
             {op::SetClipContent{other, 1, 10}, false},
             {op::SetSceneStart{0, Samples{5}}, true},
             {op::SetSceneName{"X", 0}, true},
             {op::SetSceneKey{0, Key{}}, true},
             {op::AddClipToSlot{event_clip(30, 0, 10), 2, 1}, true},
             {op::SetProjectSettings{[&] {
                  ProjectSettings p = base.settings();
                  p.name = "Other";
                  return p;
              }()},
              true},
         }) {
        // Every row gets a new copy of the base, so no operation depends on the ones before it and
        // rows can be added or moved freely.
        Session s = base;
        const auto applied = s.reduce_op(o);
        ASSERT_TRUE(applied.has_value()) << o.kind();
        EXPECT_EQ(applied->revision, revision) << o.kind();
        // The impact normally comes from the operation's own metadata. The settings row changes
        // only the project name, and for that the result must report no impact on playback.
        EXPECT_EQ(applied->playback,
                  o.kind() == "SetProjectSettings" ? PlaybackImpact::None : o.metadata().second)
            << o.kind();
    }
}

}  // namespace
}  // namespace velmora
