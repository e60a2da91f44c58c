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
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/numbers.hpp"
#include "model/control/project_binding.hpp"
#include "model/delivery/delivery.hpp"
#include "model/devices/scanning.hpp"
#include "model/import/arrival.hpp"
#include "model/import/import_plan.hpp"
#include "model/import/media_profile.hpp"
#include "model/ledger/ledger_entry.hpp"
#include "model/playback/asset_record.hpp"
#include "model/playback/mix_fold.hpp"
#include "model/routing/audio_input.hpp"
#include "model/routing/session_audio.hpp"
#include "model/session/clip_landing.hpp"
#include "model/session/noun_count.hpp"
#include "model/session/project_settings.hpp"
#include "model/session/record_plan.hpp"
#include "model/session/session_event.hpp"
#include "model/session/session_op.hpp"
#include "model/session/takes.hpp"
#include "model/tracks/track.hpp"
#include "state-kit/history_record.hpp"

namespace velmora::gui {
template <class T>
class Context;
}  // namespace velmora::gui

namespace velmora {

struct SessionDocument;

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

    // ---- landing: the clip landing rule and the trim arithmetic
    // The removals, trims and splits that keep the landings from overlapping
    // what their lanes hold: clips in `excluded` are never cut, `extra` clips
    // (as earlier operations of the same record will leave them) always are.
    // Each planned split raises `next_id` for the new right-hand clip. Absent
    // when a destination track is missing or a cut cannot be expressed.
    std::optional<std::vector<SessionOp>> overwrite_ops(const std::vector<ClipLanding>& landings,
                                                        const std::unordered_set<ClipId>& excluded,
                                                        const std::vector<std::pair<TrackId, Clip>>& extra);
    // The landing rule's operations for new clips on their own tracks, then one
    // AddClip per arrival in the given order.
    std::optional<std::vector<SessionOp>> clip_arrival_ops(
        const std::vector<std::pair<TrackId, Clip>>& arrivals);
    // The clip with one edge moved to `time`; nothing when that leaves no clip
    // or no content.
    static std::optional<TrimValues> trim_values(const Clip& clip, TrimSide side, Samples time,
                                                 const ClockBasis& timing);
    // trim_values with `time` held to what the clip's content allows; nothing
    // for a missing track or clip and for a clip without duration.
    std::optional<TrimValues> trimmed_clip(TrackId track, ClipId clip, TrimSide side, Samples time) const;
    // (the slice's track, the track `track_offset` rows away in the track order)
    // when that track is a lane of the clip's domain.
    std::optional<std::pair<TrackId, TrackId>> range_landing(const RangeSlice& slice,
                                                             std::int64_t track_offset) const;

    // ---- media: imported media, clip minting, arrivals, event-file import,
    // recording plans and inputs, committing takes
    // The media entry of the asset (first in list order); nullptr when none.
    const ImportedMedia* media_entry(AssetId asset) const;
    // The asset's record; nullptr when none.
    const AssetRecord* asset(AssetId asset) const;
    // The asset of the first media entry whose locator is `locator`, byte for byte.
    std::optional<AssetId> held_asset(std::string_view locator) const;
    // Adds the file to the media list under a new asset id, unless it holds no
    // stream or its locator is already there.
    void import_media(import::MediaProfile profile, std::uint64_t at, gui::Context<Session>& cx);
    // The whole file as a clip on an arrangement lane at `start`, landing as one record.
    void add_media(TrackId track, AssetId asset, Samples start, std::uint64_t at, gui::Context<Session>& cx);
    // The whole file as a clip in a launcher slot.
    void add_media_to_slot(TrackId track, AssetId asset, std::uint64_t slot, std::uint64_t at,
                           gui::Context<Session>& cx);
    // A clip of the whole file for the lane; raises `next_id` only when it makes one.
    std::optional<Clip> media_clip(TrackId track, AssetId asset, Samples start);
    // A clip of the profile's first audio stream at `rate`, for an audio domain only.
    std::optional<Clip> media_clip_taking(const import::MediaProfile& profile, AssetId asset,
                                          devices::Domain domain, std::uint32_t rate, Samples start,
                                          ChannelSelection channels);
    // The empty clip a new-clip gesture makes; none (and no id taken) for control.
    std::optional<Clip> mint_clip(std::string name, Samples start, Samples length, devices::Domain domain);

    // Every probed arrival, end to end from `start` on one audio lane.
    void land_arrivals(TrackId track, Samples start, std::uint64_t at, gui::Context<Session>& cx);
    // Every probed arrival on new audio tracks after the existing ones: one per
    // file, or one per channel of a file split by `choice`.
    void commit_arrivals(import::ArrivalChoice choice, Samples start, std::uint64_t at,
                         gui::Context<Session>& cx);

    // Brings the parts of an event file in by the plan as one record, and notes
    // it in the ledger; the report whether or not anything was applied.
    import::ImportReport import_events(const ImportedEvents& imported, const import::ImportPlan& plan,
                                       std::uint64_t at, gui::Context<Session>& cx);
    // The event lanes of the track order, with their names.
    std::vector<std::pair<TrackId, std::string>> event_destinations() const;
    // What taking the file's tempo would do; none when it would change nothing.
    std::optional<std::string> import_tempo_note(const ImportedEvents& imported) const;
    // What taking the file's key would do; none when it would change nothing.
    std::optional<std::string> import_key_note(const ImportedEvents& imported) const;

    // What recording would capture on the armed lanes, or why it cannot start.
    std::expected<RecordPlan, RecordRefusal> record_plan() const;
    // The first armed events lane whose chain ends in audio.
    std::optional<TrackId> armed_instrument() const;
    // The instrument lane live notes play: monitored in, or auto while armed.
    std::optional<TrackId> live_target() const;
    std::optional<LiveMonitorPlan> live_monitor_plan() const;
    // The track's input, else the default device's first channel.
    routing::InputEndpoint track_input(TrackId track) const;
    // The input's label (long or short), marked " · offline" when its device is gone.
    std::string input_label(TrackId track) const;
    std::string input_label_short(TrackId track) const;
    // What an audio lane's input menu offers; choosing no endpoint clears the input.
    std::vector<std::pair<std::string, std::optional<routing::InputEndpoint>>> input_options(
        TrackId track) const;
    // Replaces the copy of the input catalog, outside history, when it changed.
    void set_audio_inputs(routing::AudioInputCatalog catalog, gui::Context<Session>& cx);

    // A finished MIDI take as an event clip on the armed instrument lane; the
    // reason when it could not be placed (the take then is the caller's to keep).
    std::optional<std::string> commit_take(Samples start, Samples length,
                                           const std::vector<media::RecordedNote>& notes,
                                           const std::vector<media::CapturedControl>& controls,
                                           std::uint64_t at, gui::Context<Session>& cx);
    // Finished audio takes as imported media and clips on their lanes, one
    // record; the takes that were not placed, each with its reason.
    std::vector<media::SkippedTake> commit_audio_takes(std::vector<routing::AudioTake> takes,
                                                       std::uint64_t at, gui::Context<Session>& cx);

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
