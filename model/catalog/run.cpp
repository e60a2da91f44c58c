/*
 * Carries out one catalog command and reports the result as an `Outcome`. It first looks up which
 * arguments the command needs and refuses at the first one absent, so the code after that may
 * dereference them unchecked. Play and locate then go to the transport, and the other commands run
 * inside a single session update. The playhead is read before either step and handed to the
 * session calls as their position stamp. A new command needs an entry in the table of needs as
 * well as a case that runs it.
 */
#include "model/catalog/run.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::catalog {
namespace {

// A target or argument a command cannot run without. Several share one field of `Args`:
// "db" and "pan" the level, "bus" and "to_track" the destination track, "start", "to" and
// "cut" the position, "instrument" and the "device" row the library item.
enum class Need : std::uint8_t {
    // Needs that share a field stay separate entries so that a refusal can use the word the
    // command is called with. A missing position reads "start" for AddClip, "cut" for SplitClip
    // and "to" for MoveClip.
    Track,
    Clip,
    Device,
    Scene,
    On,
    Db,
    Pan,
    Name,
    Template,
    Bus,
    Send,
    Start,
    ToTrack,
    To,
    Edge,
    Cut,
    Offset,
    Length,
    Xml,
    From,
    Count,
    Token,
    Score,
    Instrument,
    DeviceRow,
    Param,
    Value,
    Bpm,
    Meter,
    Key,
    SectionKey,
};

using N = Need;

// These arrays live at namespace scope because `needs` returns spans that point into them; a local
// array would leave the span dangling. The order inside each one is the order of checking, and so
// settles which missing argument is named first.
constexpr Need kNeedTrackOn[] = {N::Track, N::On};
constexpr Need kNeedTrackDb[] = {N::Track, N::Db};
constexpr Need kNeedTrackPan[] = {N::Track, N::Pan};
constexpr Need kNeedTrackName[] = {N::Track, N::Name};
constexpr Need kNeedTemplate[] = {N::Template};
constexpr Need kNeedTrack[] = {N::Track};
constexpr Need kNeedDb[] = {N::Db};
constexpr Need kNeedTrackBus[] = {N::Track, N::Bus};
constexpr Need kNeedTrackSend[] = {N::Track, N::Send};
constexpr Need kNeedTrackStart[] = {N::Track, N::Start};
// Track and Clip say which clip is moved, ToTrack and To where it goes. With only the track and
// clip given, the refusal names "to_track", not "to".
constexpr Need kNeedMoveClip[] = {N::Track, N::Clip, N::ToTrack, N::To};
constexpr Need kNeedTrimClip[] = {N::Track, N::Clip, N::Edge, N::To};
constexpr Need kNeedSplitClip[] = {N::Track, N::Clip, N::Cut};
constexpr Need kNeedClipName[] = {N::Track, N::Clip, N::Name};
constexpr Need kNeedClip[] = {N::Track, N::Clip};
constexpr Need kNeedClipOn[] = {N::Track, N::Clip, N::On};
constexpr Need kNeedLoopWindow[] = {N::Track, N::Clip, N::Offset, N::Length};
constexpr Need kNeedEvents[] = {N::Track, N::Clip, N::Xml};
constexpr Need kNeedScore[] = {N::Track, N::Clip, N::From, N::Count, N::Token, N::Score};
constexpr Need kNeedInstrument[] = {N::Track, N::Instrument};
constexpr Need kNeedDeviceRow[] = {N::Track, N::DeviceRow};
// A device is addressed by its id alone, without a track. The commands that need the track look it
// up in `edit`.
constexpr Need kNeedDevice[] = {N::Device};
constexpr Need kNeedParam[] = {N::Device, N::Param, N::Value};
constexpr Need kNeedScene[] = {N::Scene};
constexpr Need kNeedSceneName[] = {N::Scene, N::Name};
constexpr Need kNeedSceneTo[] = {N::Scene, N::To};
constexpr Need kNeedSceneKey[] = {N::Scene, N::SectionKey};
constexpr Need kNeedBpm[] = {N::Bpm};
constexpr Need kNeedMeter[] = {N::Meter};
constexpr Need kNeedKey[] = {N::Key};
constexpr Need kNeedTo[] = {N::To};

using Result = std::expected<std::string, EditRefusal>;

// Takes the result by value so that the success text can be moved out. A refusal keeps only its
// reason text.
Outcome outcome(Result result) {
    if (result) return Outcome::applied(std::move(*result));
    return Outcome::refused(result.error().reason());
}

LibraryItem library_item(const ItemRef& ref) {
    if (const auto* device = std::get_if<ItemRef::Device>(&ref.value))
        return LibraryItem::device(device->row);
    if (const auto* media = std::get_if<ItemRef::Media>(&ref.value)) return LibraryItem::media(media->row);
    // The plug-in identity is what remains once the two row kinds are ruled out. A further
    // alternative in `ItemRef` would make this `std::get` throw, so it needs its own branch above.
    return LibraryItem::plugin(std::get<plugins::PluginId>(ref.value));
}

// The one clip (track, clip) as the selection the clip-list commands take.
std::vector<ClipRef> one_clip(const Args& a) { return {ClipRef{*a.track, *a.clip}}; }

// The refusal for a device id no track's chain holds, named after what would have run.
EditRefusal no_device(std::string kind) {
    return EditRefusal::rejected_named(std::move(kind), "no device here by that id");
}

// Every command that changes the document: one session call, all of it inside one update.
// Presence of every need has been checked.
Outcome edit(Command c, const Args& a, std::uint64_t at, Session& s, gui::Context<Session>& cx) {
    // The dereferences below rest on the check in `run`: reading an empty optional is undefined
    // behaviour, so a case may only use fields that its list in `needs` covers. Commands either
    // build an op for `try_apply` or call a session method, and `outcome` turns both kinds of
    // result into the same answer.
    switch (c) {
        case Command::Mute: return outcome(s.try_apply(op::SetMuted{*a.track, *a.on}, at, cx));
        case Command::Solo: return outcome(s.try_apply(op::SetSolo{*a.track, *a.on}, at, cx));
        case Command::Arm: return outcome(s.try_apply(op::SetArmed{*a.track, *a.on}, at, cx));
        case Command::SetVolume: return outcome(s.try_apply(op::SetVolume{*a.track, *a.level}, at, cx));
        case Command::SetPan: return outcome(s.try_apply(op::SetPan{*a.track, *a.level}, at, cx));
        case Command::RenameTrack: {
            // `require` gives a view of the text held by the arguments, and the op gets its own
            // string made from it. The error is already an `Outcome`, so it is returned without
            // passing through `outcome`.
            auto name = require(c, a, TextArg::Name);
            if (!name) return name.error();
            return outcome(s.try_apply(op::SetTrackName{std::string(*name), *a.track}, at, cx));
        }
        case Command::AddTrack:
            // The place passed for the new track is the current number of tracks, one past the
            // last index. With three tracks it is 3.
            return outcome(s.try_apply(s.add_track_op(*a.track_template, s.track_order.size()), at, cx));
        case Command::RemoveTrack: return outcome(s.remove_track_report(*a.track, at, cx));
        case Command::DuplicateTrack: return outcome(s.duplicate_track_report(*a.track, at, cx));
        case Command::SetMasterVolume: return outcome(s.try_apply(op::SetMasterVolume{*a.level}, at, cx));
        case Command::SendTrackTo: return outcome(s.send_track_to_report(*a.track, *a.to_track, at, cx));
        case Command::RemoveSend: return outcome(s.remove_send_report(*a.track, *a.send, at, cx));
        case Command::ToggleSend: return outcome(s.toggle_send_report(*a.track, *a.send, at, cx));
        case Command::AddClip: return outcome(s.new_clip_on_lane(*a.track, *a.position, at, cx));
        case Command::MoveClip:
            // The clip goes in twice: as the clip being moved and as the whole selection, which
            // holds nothing else.
            return outcome(s.move_clips(*a.track, *a.clip, *a.to_track, *a.position, one_clip(a), at, cx));
        case Command::TrimClip: {
            // Anything other than Start is taken as End, so a third edge value would need a case
            // of its own here.
            const TrimSide side = *a.edge == ClipEdge::Start ? TrimSide::Start : TrimSide::End;
            return outcome(s.trim_clips(one_clip(a), side, *a.position, at, cx));
        }
        case Command::SplitClip: return outcome(s.split_clips_at(one_clip(a), *a.position, at, cx));
        case Command::RenameClip: {
            auto name = require(c, a, TextArg::Name);
            if (!name) return name.error();
            return outcome(s.try_apply(op::SetClipName{std::string(*name), *a.track, *a.clip}, at, cx));
        }
        case Command::RemoveClip: return outcome(s.remove_clips(one_clip(a), at, cx));
        case Command::LoopClip: return outcome(s.set_clip_looping(*a.track, *a.clip, *a.on, at, cx));
        case Command::SetLoopWindow:
            // Offset and length arrive as plain numbers and are wrapped as ticks here, unlike clip
            // positions, which are in samples.
            return outcome(s.set_loop_window(*a.track, *a.clip, Ticks{*a.offset}, Ticks{*a.length}, at, cx));
        case Command::SetEvents: {
            auto xml = require(c, a, TextArg::Xml);
            if (!xml) return xml.error();
            return outcome(s.set_clip_events(*a.track, *a.clip, *xml, at, cx));
        }
        case Command::SetScore: {
            auto score = require(c, a, TextArg::Score);
            if (!score) return score.error();
            // The token is the one a score page prints. It is passed on with the page's range and
            // not examined here.
            return outcome(s.set_clip_score(*a.track, *a.clip, *a.from, *a.count, *a.token, *score, at, cx));
        }
        case Command::SetInstrument:
            return outcome(s.swap_instrument(*a.track, library_item(*a.item), at, cx));
        case Command::AddDevice:
            return outcome(s.add_library_device(*a.track, library_item(*a.item), at, cx));
        case Command::RemoveDevice: {
            // The op names both track and device, so the track is found from the device id first.
            // An id that no chain holds is refused here, before any op is built.
            const auto track = s.device_track(*a.device);
            if (!track) return outcome(std::unexpected(no_device("RemoveDevice")));
            return outcome(s.try_apply(op::RemoveDevice{*track, *a.device}, at, cx));
        }
        case Command::ToggleDeviceBypass: {
            const auto track = s.device_track(*a.device);
            // This refusal is filed under "SetBypass", not under the command's own name.
            if (!track) return outcome(std::unexpected(no_device("SetBypass")));
            return outcome(s.toggle_device_bypass_on_track(*track, *a.device, at, cx));
        }
        // No track lookup is needed here, since the session call takes the device id itself.
        case Command::SetParam: return outcome(s.set_device_param(*a.device, *a.param, *a.value, at, cx));
        case Command::AddScene: return outcome(s.add_scene(at, cx));
        case Command::RemoveScene: return outcome(s.try_apply(op::RemoveScene{*a.scene}, at, cx));
        case Command::RenameScene: {
            auto name = require(c, a, TextArg::Name);
            if (!name) return name.error();
            return outcome(s.try_apply(op::SetSceneName{std::string(*name), *a.scene}, at, cx));
        }
        case Command::MoveScene:
            return outcome(s.try_apply(op::SetSceneStart{*a.scene, *a.position}, at, cx));
        case Command::SetSceneKey: {
            // Stays empty when the argument holds the "project" choice, so the op then carries no
            // key for the scene. A key such as one read by `parse_key` is copied in and becomes
            // the scene's own.
            std::optional<Key> key;
            if (const Key* own = std::get_if<Key>(&a.section_key->value)) key = *own;
            return outcome(s.try_apply(op::SetSceneKey{*a.scene, key}, at, cx));
        }
        case Command::SetTempo:
        case Command::SetMeter:
        case Command::SetKey: {
            // The settings go back whole, the one field replaced.
            ProjectSettings settings = s.settings();
            // Three cases share this body, so each test picks the field for its own command and
            // exactly one of them holds. The other fields keep the values just read from the
            // session.
            if (c == Command::SetTempo) settings.tempo = *a.bpm;
            if (c == Command::SetMeter) settings.meter = *a.meter;
            if (c == Command::SetKey) settings.key = *a.key;
            return outcome(s.try_apply(op::SetProjectSettings{std::move(settings)}, at, cx));
        }
        // Undo and redo answer with the command's fixed summary as `done`, not with a text from
        // the session as the edits above do.
        case Command::Undo: s.undo(at, cx); return Outcome::done(std::string(summary(c)));
        case Command::Redo: s.redo(at, cx); return Outcome::done(std::string(summary(c)));
        // `run` handles these two before it opens a session update, so they are listed only to
        // keep the switch complete. Getting past the switch means that routing was broken.
        case Command::TogglePlayback:
        case Command::Locate: break;
    }
    invariant_broken("transport commands run on the transport, not the session");
}

// The name the agent gives it ("db", "device" for the row of `add_device`, "key").
std::string_view need_name(Need need) {
    // These words end up in the refusal text, so they must match the argument names the agent
    // uses. Device and DeviceRow both read "device", though one is a device id and the other a
    // library row.
    switch (need) {
        case N::Track: return "track";
        case N::Clip: return "clip";
        case N::Device: return "device";
        case N::Scene: return "scene";
        case N::On: return "on";
        case N::Db: return "db";
        case N::Pan: return "pan";
        case N::Name: return "name";
        case N::Template: return "template";
        case N::Bus: return "bus";
        case N::Send: return "send";
        case N::Start: return "start";
        case N::ToTrack: return "to_track";
        case N::To: return "to";
        case N::Edge: return "edge";
        case N::Cut: return "cut";
        case N::Offset: return "offset";
        case N::Length: return "length";
        case N::Xml: return "xml";
        case N::From: return "from";
        case N::Count: return "count";
        case N::Token: return "token";
        case N::Score: return "score";
        case N::Instrument: return "instrument";
        case N::DeviceRow: return "device";
        case N::Param: return "param";
        case N::Value: return "value";
        case N::Bpm: return "bpm";
        case N::Meter: return "meter";
        case N::Key:
        case N::SectionKey: return "key";
    }
    return {};
}

// Whether the call gave it.
bool has(const Args& a, Need need) {
    // Tests presence, not value: `on` given as false, a level of 0 and an empty but non-null text
    // all count as given. For needs that share a field it cannot tell which word was used, so a
    // level satisfies both Db and Pan.
    switch (need) {
        case N::Track: return a.track.has_value();
        case N::Clip: return a.clip.has_value();
        case N::Device: return a.device.has_value();
        case N::Scene: return a.scene.has_value();
        case N::On: return a.on.has_value();
        case N::Db:
        case N::Pan: return a.level.has_value();
        case N::Name: return a.name != nullptr;
        case N::Template: return a.track_template.has_value();
        case N::Bus:
        case N::ToTrack: return a.to_track.has_value();
        case N::Send: return a.send.has_value();
        case N::Start:
        case N::To:
        case N::Cut: return a.position.has_value();
        case N::Edge: return a.edge.has_value();
        case N::Offset: return a.offset.has_value();
        case N::Length: return a.length.has_value();
        case N::Xml: return a.xml != nullptr;
        case N::From: return a.from.has_value();
        case N::Count: return a.count.has_value();
        case N::Token: return a.token.has_value();
        case N::Score: return a.score != nullptr;
        case N::Instrument:
        case N::DeviceRow: return a.item.has_value();
        case N::Param: return a.param.has_value();
        case N::Value: return a.value.has_value();
        case N::Bpm: return a.bpm.has_value();
        case N::Meter: return a.meter.has_value();
        case N::Key: return a.key.has_value();
        case N::SectionKey: return a.section_key.has_value();
    }
    return false;
}

// What the command must be given, in the order it is checked.
std::span<const Need> needs(Command c) {
    // Each list must cover what the command's case in `edit` or `run` dereferences. There is no
    // default label, which lets a compiler that warns about unhandled enum values point out a
    // command not listed here.
    switch (c) {
        case Command::Mute:
        case Command::Solo:
        case Command::Arm: return kNeedTrackOn;
        case Command::SetVolume: return kNeedTrackDb;
        case Command::SetPan: return kNeedTrackPan;
        case Command::RenameTrack: return kNeedTrackName;
        case Command::AddTrack: return kNeedTemplate;
        case Command::RemoveTrack:
        case Command::DuplicateTrack: return kNeedTrack;
        case Command::SetMasterVolume: return kNeedDb;
        case Command::SendTrackTo: return kNeedTrackBus;
        case Command::RemoveSend:
        case Command::ToggleSend: return kNeedTrackSend;
        case Command::AddClip: return kNeedTrackStart;
        case Command::MoveClip: return kNeedMoveClip;
        case Command::TrimClip: return kNeedTrimClip;
        case Command::SplitClip: return kNeedSplitClip;
        case Command::RenameClip: return kNeedClipName;
        case Command::RemoveClip: return kNeedClip;
        case Command::LoopClip: return kNeedClipOn;
        case Command::SetLoopWindow: return kNeedLoopWindow;
        case Command::SetEvents: return kNeedEvents;
        case Command::SetScore: return kNeedScore;
        case Command::SetInstrument: return kNeedInstrument;
        case Command::AddDevice: return kNeedDeviceRow;
        case Command::RemoveDevice:
        case Command::ToggleDeviceBypass: return kNeedDevice;
        case Command::SetParam: return kNeedParam;
        case Command::RemoveScene: return kNeedScene;
        case Command::RenameScene: return kNeedSceneName;
        case Command::MoveScene: return kNeedSceneTo;
        case Command::SetSceneKey: return kNeedSceneKey;
        case Command::SetTempo: return kNeedBpm;
        case Command::SetMeter: return kNeedMeter;
        case Command::SetKey: return kNeedKey;
        case Command::Locate: return kNeedTo;
        // These run without arguments, and the empty span makes the check in `run` pass at once.
        case Command::AddScene:
        case Command::Undo:
        case Command::Redo:
        case Command::TogglePlayback: return {};
    }
    return {};
}

}  // namespace

// The argument is quoted in backticks after the command's name, so a missing destination ends in
// "needs `to_track`".
Outcome missing(Command command, std::string_view argument) {
    return Outcome::refused(fmt::format("{} needs `{}`", name(command), argument));
}

// Hands back the text argument or a ready refusal. The view borrows from the text that `args`
// holds and must not outlive it.
std::expected<std::string_view, Outcome> require(Command command, const Args& args, TextArg which) {
    const SharedText& text = which == TextArg::Name  ? args.name
                             : which == TextArg::Xml ? args.xml
                                                     : args.score;
    // Only a null pointer counts as missing. An empty text is returned as an empty view, and it is
    // left to the caller or the session to judge it.
    if (text) return std::string_view(*text);
    return std::unexpected(missing(command, which == TextArg::Name  ? "name"
                                            : which == TextArg::Xml ? "xml"
                                                                    : "score"));
}

// The order is fixed: read the playhead, check the needs, then dispatch. Nothing is changed when a
// need is missing, because the refusal returns before either entity is updated.
Outcome run(Command command, const Args& args, const gui::Entity<Session>& session,
            const gui::Entity<transport::Transport>& transport, gui::App& app) {
    // Read once, before anything runs: every ledger entry the command writes is stamped here.
    const std::uint64_t playhead = transport.read(app).position();

    // Stops at the first gap, so a call lacking several arguments hears about one at a time.
    // SetParam with only a device is told "param", and once that is given, "value".
    for (const Need need : needs(command))
        if (!has(args, need)) return missing(command, need_name(need));

    switch (command) {
        case Command::TogglePlayback:
            // Toggles whatever the transport is doing, so the same command both starts and stops
            // playback. The answer is the same summary either way.
            transport.update(
                app, [](transport::Transport& t, transport::Transport::Cx& cx) { t.toggle_play(cx); });
            return Outcome::done(std::string(summary(command)));
        case Command::Locate:
            transport.update(app, [&](transport::Transport& t, transport::Transport::Cx& cx) {
                // The position was checked through `kNeedTo`. Its plain number is taken out of the
                // wrapper for the transport.
                t.locate(args.position->value, cx);
            });
            return Outcome::done(std::string(summary(command)));
        // Commands without a case above land here, so a new transport command needs its own case
        // or it will reach the broken invariant in `edit`. The session update returns what `edit`
        // returns, which makes the refusal or success the answer of `run`.
        default:
            return session.update(app, [&](Session& s, gui::Context<Session>& cx) {
                return edit(command, args, playhead, s, cx);
            });
    }
}

}  // namespace velmora::catalog
