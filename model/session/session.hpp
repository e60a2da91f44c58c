// The session: the state of one open project and the single source of truth for
// every edit made to it.
//
// Document state (what session.json holds) changes only through session
// operations applied as one all-or-nothing transaction (`try_apply`,
// `apply_group`, `apply_group_tracked`, `undo`, `redo`). Runtime state (history,
// three counters, four lists the workstation fills while it runs) is never saved.
//
// Rules a transaction keeps:
// - Operations are reduced in order on the live session; a refusal, or a batch
//   that leaves an invalid clip layout, rolls back what was applied and leaves the
//   session, both stacks, the ledger and the counters as they were, announcing
//   nothing.
// - A commit pushes one history record (ids from `next_history_id`, never reused)
//   and clears the redo stack; undo and redo move records between the stacks
//   unchanged.
// - Announcements go out after stacks, ledger and counters are final, in this
//   order: the operations' events, LedgerChanged (when an entry was written),
//   HistoryStep (undo and redo), PlaybackChanged (after raising the playback
//   generation), SessionEvent::Landed (after raising the landed revision); the
//   observers are notified last.
//
// Runs on the UI thread only: the session is an entity of the gui runtime, and the
// entry points take its context.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.hpp"
#include "model/control/project_binding.hpp"
#include "model/delivery/delivery.hpp"
#include "model/devices/scanning.hpp"
#include "model/import/arrival.hpp"
#include "model/import/media_profile.hpp"
#include "model/ledger/ledger_entry.hpp"
#include "model/playback/asset_record.hpp"
#include "model/playback/mix_fold.hpp"
#include "model/routing/audio_input.hpp"
#include "model/routing/session_audio.hpp"
#include "model/session/clip_edit_types.hpp"
#include "model/session/clipboard_plans.hpp"
#include "model/session/noun_count.hpp"
#include "model/session/project_settings.hpp"
#include "model/session/session_event.hpp"
#include "model/session/session_op.hpp"
#include "model/tracks/selection.hpp"
#include "model/tracks/track.hpp"
#include "state-kit/history_record.hpp"

namespace velmora::gui {
template <class T>
class Context;
}  // namespace velmora::gui

namespace velmora {

struct SessionDocument;
struct ScoreExport;

// One entry of the session's media list: an imported file under its asset id.
struct ImportedMedia {
    AssetId asset = 0;
    import::MediaProfile profile;

    friend bool operator==(const ImportedMedia&, const ImportedMedia&) = default;
};

// Why a route or a send from one track to another is refused.
enum class RouteRefusal : std::uint8_t {
    MissingTrack,
    NotAnAux,
    FeedsItself,
    FeedbackLoop,
    DomainMismatch,
    AlreadyFeeds
};

// "that track is not in this session", "only an aux track takes a route", ...
std::string_view route_refusal_text(RouteRefusal refusal);

namespace launcher {
// The number of leading scenes whose start is at or before `position` (scenes in
// start order).
std::size_t section_index(const std::vector<Scene>& scenes, Samples position);
}  // namespace launcher

// The unit of undo and redo.
using SessionHistoryRecord = HistoryRecord<SessionOp, std::string>;

// The result of applying one operation.
struct OpReceipt {
    WaveformImpact impact;  // judged before the operation was applied
    Applied applied;
    std::vector<SessionEvent> events;
};

// The result of applying a batch.
struct Landed {
    WaveformImpact impact;            // merged over the batch
    std::vector<SessionOp> inverses;  // in application order
    std::string description;          // the last operation's
    std::vector<SessionEvent> events;
    bool revision = false;  // any reduction returned the revision flag
    PlaybackImpact playback = PlaybackImpact::None;
};

namespace transaction {
// The events (none or one) that applying `op` announces.
std::vector<SessionEvent> events_for(const SessionOp& op);
}  // namespace transaction

struct Session {
    // ---- document state, in the document's order
    num::u128 id = 0;
    std::string name;
    std::uint32_t sample_rate = 48000;
    std::uint8_t bit_depth = 24;
    double frame_rate = 30.0;
    Tempo tempo{};
    Meter meter{};
    Key key{};
    Samples tc_start{};
    Samples length{};
    std::map<TrackId, Track> tracks;
    std::vector<TrackId> track_order;
    std::vector<Scene> scenes;
    float master_db = 0.0f;
    std::vector<LedgerEntry> ledger;  // sorted by `at`
    std::uint64_t next_id = 0;
    std::map<TrackTemplate, std::uint64_t> name_seq;
    std::uint64_t color_seq = 0;
    std::map<AssetId, AssetRecord> assets;
    std::vector<ImportedMedia> media;
    std::vector<control::ProjectControlBinding> control_bindings;
    routing::SessionAudio multichannel;
    delivery::Delivery delivery;
    std::vector<delivery::DeliveryRecord> deliveries;

    // ---- runtime state
    std::vector<SessionHistoryRecord> undo_stack;  // newest last
    std::vector<SessionHistoryRecord> redo_stack;  // newest last
    std::uint64_t next_history_id = 0;
    std::uint64_t playback_generation = 0;
    std::uint64_t landed_revision = 0;
    plugins::PluginRegistry plugins;
    std::vector<routing::AudioInputDevice> audio_inputs;
    std::vector<import::Arrival> arrivals;
    std::map<DeviceId, std::shared_ptr<const plugins::PluginReading>> device_readings;

    // ---- making and reading
    // A new project: 48000 Hz, 24 bit, 30 fps, 120 BPM, 4/4, C major, three
    // minutes long, no tracks; runtime state empty.
    static Session blank(num::u128 id, std::string name);
    // The declaration a track gets in the multichannel model when nothing else is
    // known: built-in stereo, its volume, mute and solo, every role centred
    // without an LFE send.
    static routing::AudioTrack default_audio_track(const Track& track);
    // The live session of a validated document: arrangement clips in time order,
    // source windows counted in the project rate, a default multichannel track
    // for every audio or event track that lacks one, bindings sorted by element;
    // runtime state empty.
    static Session from_document(SessionDocument document);
    // A copy of everything the session saves, stamped with the current format.
    SessionDocument document() const;
    ProjectSettings settings() const;
    // Inserts an entry by "you" after every entry at the same or an earlier
    // position. Announces nothing; the caller does.
    void insert_ledger(std::uint64_t at, LedgerKind kind, std::string text);

    // ---- queries
    // The track with that id; nullptr when none.
    const Track* track(TrackId id) const;
    Track* track_mut(TrackId id);
    // Whether a track of the track order holds the clip, arranged or in a slot.
    bool contains_clip(ClipId id) const;
    // Lanes hold only clips of their input domain, other roles hold none,
    // arrangement clips are stored in time order without overlap, and no clip id
    // occurs twice. Ids of the order missing from the map are skipped.
    bool clip_layout_is_valid() const;
    // Whether the clip (arranged first, then in a slot) has a waveform; false when
    // the track or clip is missing.
    bool clip_has_waveform(TrackId track, ClipId clip) const;
    // Whether the track holds any arranged or slot clip with a waveform.
    bool track_has_waveform(TrackId track) const;
    // Which clip waveforms `op` would touch, judged on the session as it is.
    WaveformImpact waveform_impact_for(const SessionOp& op) const;
    // The device with that id on any track (tracks in track order); nullptr when none.
    const devices::Device* device(DeviceId id) const;
    // The track's mix folded along its output chain: each track visited once;
    // a step into a missing track or back into a visited one still counts as a hop.
    playback::MixFold mix_fold(TrackId track) const;
    // The display text of a device parameter's normalized value; nothing for a
    // missing device or an unknown parameter.
    std::optional<std::string> param_display(DeviceId device, plugins::ParamId param, double value) const;
    // May the signal of `source` go to `target`? Nothing when it may.
    std::optional<RouteRefusal> routing_refusal(TrackId source, TrackId target) const;
    // "master", the receiving track's name, or "a missing track".
    std::string output_label(const routing::TrackOutput& output) const;
    // The end of the arrangement clips and markers; nothing when there are none.
    std::optional<Samples> content_end() const;
    // The history text of a change of a track's sends.
    std::string send_change_description(TrackId track, const std::vector<routing::TrackSend>& old_sends,
                                        const std::vector<routing::TrackSend>& new_sends) const;
    // The length in project samples of the audio stream a media clip plays;
    // nothing when the media or the stream is unknown.
    std::optional<std::uint64_t> source_extent(const MediaClip& clip) const;
    // Whether a clip (arranged or in a slot) or a sampler anywhere in a chain uses
    // the asset.
    bool media_in_use(AssetId asset) const;

    // ---- reducing
    // Hands the operation to the reducer of its domain; nothing when refused
    // (the session is then as it was).
    std::optional<Applied> reduce_op(const SessionOp& op);

    // ---- transactions (position `at`: where a revision entry goes in the ledger)
    std::expected<std::string, EditRefusal> try_apply(SessionOp op, std::uint64_t at,
                                                      gui::Context<Session>& cx);
    bool apply_group(std::vector<SessionOp> ops, std::string description, std::uint64_t at,
                     gui::Context<Session>& cx);
    std::optional<std::uint64_t> apply_group_tracked(std::vector<SessionOp> ops, std::string description,
                                                     std::uint64_t at, gui::Context<Session>& cx);
    void apply_ignoring_refusal(SessionOp op, std::uint64_t at, gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> set_volume(TrackId track, std::uint64_t at,
                                                       gui::Context<Session>& cx, float volume_db);
    std::expected<std::string, EditRefusal> set_pan(TrackId track, std::uint64_t at,
                                                    gui::Context<Session>& cx, float pan);
    std::expected<std::string, EditRefusal> set_track_input(TrackId track,
                                                            std::optional<routing::InputEndpoint> input,
                                                            std::uint64_t at, gui::Context<Session>& cx);
    void undo(std::uint64_t at, gui::Context<Session>& cx);
    void redo(std::uint64_t at, gui::Context<Session>& cx);

    // ---- transaction steps
    // The receipt, or the refused operation's kind name.
    std::expected<OpReceipt, std::string> apply_op(const SessionOp& op);
    // The batch applied whole, or the name of what was refused (the batch rolled back).
    std::expected<Landed, std::string> apply_forward(const std::vector<SessionOp>& ops);
    void commit(SessionHistoryRecord record, bool revision, PlaybackImpact playback, WaveformImpact impact,
                std::vector<SessionEvent> events, std::uint64_t at, gui::Context<Session>& cx);

    // ---- clip commands: moves, trims, splits, deletes and duplicates
    // Moves the selected arrangement clips by the dragged clip's travel and row
    // offset; refusals name MoveClip.
    std::expected<std::string, EditRefusal> move_clips(TrackId dragged_track, ClipId dragged_clip,
                                                       TrackId destination, Samples destination_start,
                                                       const std::vector<ClipRef>& selection,
                                                       std::uint64_t at, gui::Context<Session>& cx);
    // Copies them the same way under new ids; refusals name AddClip.
    std::expected<std::string, EditRefusal> duplicate_clips(TrackId dragged_track, ClipId dragged_clip,
                                                            TrackId destination, Samples destination_start,
                                                            const std::vector<ClipRef>& selection,
                                                            std::uint64_t at, gui::Context<Session>& cx);
    // Moves one edge of every clip to the time, as far as its content allows.
    std::expected<std::string, EditRefusal> trim_clips(const std::vector<ClipRef>& clips, TrimSide side,
                                                       Samples time, std::uint64_t at,
                                                       gui::Context<Session>& cx);
    // An empty clip at the time, up to four bars or the next clip.
    std::expected<std::string, EditRefusal> new_clip_on_lane(TrackId track, Samples time, std::uint64_t at,
                                                             gui::Context<Session>& cx);
    // The session's next entity id: `next_id` raised by one, never given back.
    ClipId take_clip_id();
    // (travel, track offset) that takes the dragged clip to the destination:
    // signed samples and signed rows of the track order.
    std::optional<std::pair<std::int64_t, std::int64_t>> group_delta(TrackId dragged_track,
                                                                     ClipId dragged_clip, TrackId destination,
                                                                     Samples destination_start) const;
    // An arrangement clip of the track, strictly around the time, not looping.
    bool splittable(TrackId track, ClipId clip, Samples time) const;
    // Every arrangement clip overlapping the range, tracks in track order.
    std::vector<ClipRef> clips_within(const RangeSelection& range) const;
    // The part of every such clip that the range covers.
    std::vector<RangeSlice> range_slices(const RangeSelection& range) const;
    // The splits that isolate a slice as a clip of its own (ids drawn now).
    std::optional<Extraction> extraction(const RangeSlice& slice);
    std::expected<std::string, EditRefusal> split_clips_at(const std::vector<ClipRef>& clips, Samples time,
                                                           std::uint64_t at, gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> remove_clips(const std::vector<ClipRef>& clips, std::uint64_t at,
                                                         gui::Context<Session>& cx);
    // Cuts the range's slices out and removes them; true when applied.
    bool delete_range(const RangeSelection& range, std::uint64_t at, gui::Context<Session>& cx);
    // Splits the clips at the range's edges; true when applied.
    bool split_range(const RangeSelection& range, std::uint64_t at, gui::Context<Session>& cx);
    // A copy of the clip into an empty slot of a lane that takes it.
    void duplicate_clip_to_slot(TrackId track, ClipId clip, TrackId destination, std::size_t column,
                                std::uint64_t at, gui::Context<Session>& cx);

    // ---- clip commands: range moves, snapping landmarks, clip edges and markers
    // Cuts the range's slices out and lands them (travel, track offset) away, as
    // one record: the landed range and the record's id; nothing when nothing
    // was applied.
    std::optional<std::pair<RangeSelection, std::uint64_t>> move_range_tracked(const RangeSelection& range,
                                                                               std::int64_t travel,
                                                                               std::int64_t track_offset,
                                                                               std::uint64_t at,
                                                                               gui::Context<Session>& cx);
    // The range after moving it by (travel, track offset); nothing when it
    // would overflow or be empty.
    std::optional<RangeSelection> landed_range(const RangeSelection& range, std::int64_t travel,
                                               std::int64_t track_offset) const;
    // Appends the landmarks the armed magnets offer within [from, to].
    void landmarks(const Magnets& magnets, Samples from, Samples to, const ExcludedLandmark& excluded,
                   std::vector<Landmark>& list) const;
    // How far to shift a dragged time so it settles on the grid or a landmark.
    Settled settled_time(Samples time, const SnapContext& context, Samples radius) const;
    Settled blade_at(Samples time, const SnapContext& context, Samples radius) const;
    Settled new_clip_start(Samples time, const SnapContext& context, Samples radius) const;
    // Both edges of a range, settled one by one.
    std::pair<Samples, Samples> settled_range_edges(Samples start, Samples end, const SnapContext& context,
                                                    Samples radius) const;
    // The travel of a dragged range, settled by both its edges.
    std::int64_t settled_range_travel(const RangeSelection& range, std::int64_t travel,
                                      const SnapContext& context, Samples radius) const;
    // The nearest clip start or end strictly after (before) the time.
    std::optional<Samples> next_clip_edge(Samples time) const;
    std::optional<Samples> previous_clip_edge(Samples time) const;
    // "Marker {n}" at the time.
    void add_marker(Samples time, gui::Context<Session>& cx);

    // ---- clip commands: contents, notes and lanes of one clip
    // The clip's note with that id; nothing unless it is an event clip holding one.
    std::optional<Note> note(TrackId track, ClipId clip, NoteId id) const;
    // The clip is an event clip and every note has a length, a velocity and a
    // key of at most 127 (an empty list passes).
    bool accepts_notes(TrackId track, ClipId clip, const std::vector<Note>& notes) const;
    // Replaces the clip's whole sequence by the one the event XML text describes.
    std::expected<std::string, EditRefusal> set_clip_events(TrackId track, ClipId clip, std::string_view text,
                                                            std::uint64_t at, gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> set_clip_source(TrackId track, ClipId clip, EventSegment segment,
                                                            std::uint64_t at, gui::Context<Session>& cx);
    // The played window in the clip's own ticks, keeping its ppq.
    std::expected<std::string, EditRefusal> set_loop_window(TrackId track, ClipId clip, Ticks offset,
                                                            Ticks length, std::uint64_t at,
                                                            gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> set_clip_looping(TrackId track, ClipId clip, bool looping,
                                                             std::uint64_t at, gui::Context<Session>& cx);
    // Adds or replaces a controller lane of an event clip.
    void set_clip_lane(TrackId track, ClipId clip, ControlLane lane, std::uint64_t at,
                       gui::Context<Session>& cx);
    // Removes the lane of that target and voice when the event clip holds one.
    void remove_clip_lane(TrackId track, ClipId clip, const ControlTarget& target, VoiceId voice,
                          std::uint64_t at, gui::Context<Session>& cx);
    // New notes under ids the clip does not hold; true when committed.
    bool add_notes(TrackId track, ClipId clip, std::vector<Note> notes, std::uint64_t at,
                   gui::Context<Session>& cx);
    // With room above 0 the material moves `room` ticks later first (the clip
    // sounds the same) and the notes are placed in that frame, as one edit.
    bool add_notes_with_room(TrackId track, ClipId clip, std::vector<Note> notes, Ticks room,
                             std::uint64_t at, gui::Context<Session>& cx);
    // New versions of notes the clip holds; nothing when none differs.
    void set_notes(TrackId track, ClipId clip, std::vector<Note> notes, std::uint64_t at,
                   gui::Context<Session>& cx);
    void set_notes_with_room(TrackId track, ClipId clip, std::vector<Note> notes, Ticks room,
                             std::uint64_t at, gui::Context<Session>& cx);
    // Removes the notes when every id is one of the clip's.
    void remove_notes(TrackId track, ClipId clip, std::vector<NoteId> ids, std::uint64_t at,
                      gui::Context<Session>& cx);
    // Removes the cut notes, or the cut arrangement clips, when every one is
    // still there; true when committed.
    bool apply_cut(const CutPlan& plan, std::uint64_t at, gui::Context<Session>& cx);
    // Commits a planned paste of clips or notes as one record.
    std::expected<PasteReceipt, ClipboardRefusal> apply_paste(const PastePlan& plan, std::uint64_t at,
                                                              gui::Context<Session>& cx);

    // ---- clip commands: scores and keys
    // The clip as a one-part score of all its bars; `option` is the grid the
    // notes are written on.
    std::expected<ScoreExport, ScoreRefusal> clip_score(TrackId track, ClipId clip, Grid option) const;
    // The event clips starting in the scene's stretch, one part each.
    std::expected<ScoreExport, ScoreRefusal> scene_score(std::size_t index, Grid option) const;
    // Writes a one-part score over bars first .. first + count - 1 (count 0 is 8,
    // at most 32) of an event clip, when `token` still matches those bars.
    std::expected<std::string, EditRefusal> set_clip_score(TrackId track, ClipId clip,
                                                           std::uint32_t first_bar, std::uint32_t bar_count,
                                                           std::uint64_t token, std::string_view text,
                                                           std::uint64_t at, gui::Context<Session>& cx);
    // The key at `from`, then every scene start strictly inside that changes it.
    std::vector<std::pair<Samples, Key>> keys_across(Samples from, Samples to) const;
    // keys_across over the clip's ticks, in the clip's ticks.
    std::vector<std::pair<Ticks, Key>> clip_keys(const Clip& clip, Ticks from, Ticks to) const;

    // ---- launcher commands (the playhead `at` is also the launch position)
    // Launches an occupied slot now, or queues it for `firing`.
    void launch_slot(TrackId track, std::size_t slot, std::optional<Samples> firing, std::uint64_t at,
                     gui::Context<Session>& cx);
    // Launches the row on every track whose slot there holds a clip.
    void launch_scene(std::size_t row, std::optional<Samples> firing, std::uint64_t at,
                      gui::Context<Session>& cx);
    void cancel_queued_launch(TrackId track, std::uint64_t at, gui::Context<Session>& cx);
    // Every track playing from the launcher goes back to its arrangement.
    void return_to_arrangement(std::optional<Samples> firing, std::uint64_t at, gui::Context<Session>& cx);
    void toggle_playback_source(TrackId track, std::uint64_t at, gui::Context<Session>& cx);
    // A four-bar clip named after the track and the slot.
    void new_clip_in_slot(TrackId track, std::size_t slot, std::uint64_t at, gui::Context<Session>& cx);
    // Steps the clip's length to the next loop length: 1, 2, 4, 8, then 1 bar.
    void cycle_clip_length(TrackId track, ClipId clip, std::uint64_t at, gui::Context<Session>& cx);
    // Lands the slot clip on the arrangement at the playhead.
    void slot_to_arrangement(TrackId track, std::size_t slot, std::uint64_t at, gui::Context<Session>& cx);
    void clear_slot(TrackId track, std::size_t slot, std::uint64_t at, gui::Context<Session>& cx);
    // "Scene {n}", 768000 samples after the last scene (at 0 for the first).
    std::expected<std::string, EditRefusal> add_scene(std::uint64_t at, gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> remove_scene(std::size_t index, std::uint64_t at,
                                                         gui::Context<Session>& cx);
    void move_scene_to_playhead(std::size_t index, std::uint64_t at, gui::Context<Session>& cx);
    // Fires every queued launch due at `now`, outside the history; true when any did.
    bool settle_launches(Samples now, gui::Context<Session>& cx);
    // Drops every queued launch, outside the history; true when any was queued.
    bool abandon_launches(gui::Context<Session>& cx);
    // (start, end) of a scene's stretch: to the next scene's start, or to the
    // session's length for the last one, never before its start.
    std::optional<std::pair<Samples, Samples>> scene_span(std::size_t index) const;
    // The last scene starting at or before the position.
    std::optional<std::size_t> scene_at(Samples position) const;
    // The key in force at the position: that scene's, else the project's.
    Key key_at(Samples position) const;

private:
    std::uint64_t take_history_id();
    void announce(std::vector<SessionEvent> events, PlaybackImpact playback, WaveformImpact impact,
                  gui::Context<Session>& cx);
};

// The domain reducers. Each applies one operation of its own domain in place and
// returns its exact inverse and description, or nothing when refused (the session
// is then untouched). An operation of another domain stops the program.
//
// Tracks: adding, restoring, removing and moving tracks, their switches, mix
// values, routing and channel formats, the master volume, the routing graph, the
// project output and the project settings.
std::optional<Applied> reduce_tracks(Session& session, const SessionOp& op);
// Clips: placing, moving, renaming, trimming, splitting and joining arrangement
// clips; ledger markers.
std::optional<Applied> reduce_clips(Session& session, const SessionOp& op);
// Devices: inserting, removing, replacing, moving, bypassing and setting devices.
std::optional<Applied> reduce_devices(Session& session, const SessionOp& op);
// Automation: track and clip bindings, their curves and depths, and the
// project's control-surface bindings.
std::optional<Applied> reduce_automation(Session& session, const SessionOp& op);
// Launcher: scenes, slots and each track's launcher state.
std::optional<Applied> reduce_launcher(Session& session, const SessionOp& op);
// Events: notes, controller lanes, played windows, looping and clip contents.
std::optional<Applied> reduce_events(Session& session, const SessionOp& op);
// Media: asset records and imported media.
std::optional<Applied> reduce_media(Session& session, const SessionOp& op);
// Export: the delivery's artifacts and loudness target.
std::optional<Applied> reduce_export(Session& session, const SessionOp& op);

}  // namespace velmora
