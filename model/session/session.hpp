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
#include <functional>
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
#include "model/delivery/coverage.hpp"
#include "model/delivery/delivery.hpp"
#include "model/delivery/delivery_fix.hpp"
#include "model/delivery/finding.hpp"
#include "model/devices/param_row.hpp"
#include "model/devices/scanning.hpp"
#include "model/editor/binding_ref.hpp"
#include "model/import/arrival.hpp"
#include "model/import/import_plan.hpp"
#include "model/import/media_profile.hpp"
#include "model/ledger/ledger_entry.hpp"
#include "model/playback/asset_record.hpp"
#include "model/playback/library_item.hpp"
#include "model/playback/mix_fold.hpp"
#include "model/playback/snapshot.hpp"
#include "model/routing/audio_input.hpp"
#include "model/routing/session_audio.hpp"
#include "model/session/automation.hpp"
#include "model/session/clip_edit_types.hpp"
#include "model/session/clip_landing.hpp"
#include "model/session/clipboard_plans.hpp"
#include "model/session/document_mark.hpp"
#include "model/session/noun_count.hpp"
#include "model/session/platform_capabilities.hpp"
#include "model/session/project_settings.hpp"
#include "model/session/record_plan.hpp"
#include "model/session/session_event.hpp"
#include "model/session/session_op.hpp"
#include "model/session/takes.hpp"
#include "model/session/track_types.hpp"
#include "model/tracks/selection.hpp"
#include "model/tracks/track.hpp"
#include "state-kit/history_record.hpp"

namespace velmora::gui {
template <class T>
class Context;
}  // namespace velmora::gui

namespace velmora::delivery {
struct DeliveryPlan;
struct RevisionId;
}  // namespace velmora::delivery

namespace velmora {

struct SessionDocument;
struct ScoreExport;
struct DeliveryHost;
struct DropPlan;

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

// "device {} has no parameter {} — read the device and pass a `ref` it printed".
EditRefusal no_such_param(DeviceId device, plugins::ParamId param);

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
    // Made once in session.cpp: a session holds every record, and copying or dropping
    // one inline would make that code again in every file that holds a session.
    Session();
    Session(const Session& other);
    Session(Session&& other) noexcept;
    Session& operator=(const Session& other);
    Session& operator=(Session&& other) noexcept;
    ~Session();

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
    // Set while an inverse is applied, by undo or by the rollback of a refused
    // batch. An inverse puts back what the session held, exactly: the reducers
    // neither trim nor clamp it, nor check again what was checked when it was
    // made (a route, a control binding's target, a device's place in its chain,
    // media no clip uses, a launcher state's slot), which later edits may have
    // changed.
    bool restoring = false;
    // Set while redo applies a record's forward operations. Undo, and the
    // rollback of a refused batch, put a cleared slot's clip back but leave its
    // track stopped, so a launcher change may already be in effect when it is
    // redone: it then applies as a change of nothing rather than jamming the
    // redo stack.
    bool redoing = false;
    std::uint64_t next_history_id = 0;
    std::uint64_t playback_generation = 0;
    std::uint64_t landed_revision = 0;
    // The changes of the document that no undo takes back: see DocumentMark.
    std::uint64_t lasting_changes = 0;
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
    // Where the document stands now; a document taken with the same mark is this one.
    DocumentMark document_mark() const;
    ProjectSettings settings() const;
    // Inserts an entry by "you" after every entry at the same or an earlier
    // position, a lasting change of the document. Announces nothing; the caller does.
    void insert_ledger(std::uint64_t at, LedgerKind kind, std::string text);

    // ---- queries
    // The track with that id; nullptr when none.
    const Track* track(TrackId id) const;
    Track* track_mut(TrackId id);
    // The clip of that track, arranged or in a slot; nullptr when either is missing.
    const Clip* clip(TrackId track, ClipId clip) const;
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
    // apply_op of an inverse, with `restoring` set.
    std::expected<OpReceipt, std::string> restore_op(const SessionOp& inverse);
    // The batch applied whole, or the name of what was refused (the batch rolled back).
    std::expected<Landed, std::string> apply_forward(const std::vector<SessionOp>& ops);
    void commit(SessionHistoryRecord record, bool revision, PlaybackImpact playback, WaveformImpact impact,
                std::vector<SessionEvent> events, std::uint64_t at, gui::Context<Session>& cx);

    // ---- tracks: the folder tree, route checks, lifecycle, mix and routing commands
    // The track at a position of the track order; nullptr past the end or when
    // the id there names no track.
    const Track* track_at(std::size_t index) const;
    // The first position of the id in the track order.
    std::optional<std::size_t> track_index(TrackId id) const;
    const devices::Chain* chain(TrackId id) const;
    const routing::AudioTrack* audio_track(TrackId id) const;
    // The first connection from the track's endpoint to the project output.
    const routing::Connection* route_to_project_output(TrackId id) const;
    bool any_solo() const;
    // The tracks of the order whose output names `id`, in track order.
    std::vector<TrackId> children(TrackId id) const;
    // Every track below `id`, in track order; `id` itself only when outputs loop
    // back to it.
    std::vector<TrackId> subtree(TrackId id) const;
    // Roots and their descendants depth first, siblings in track order; tracks
    // caught in an output loop (and those below them) last, flat at depth 0.
    std::vector<TreeRow> tree_order() const;
    // The given tracks as a group takes them: in track order, no master, none
    // inside another one's subtree.
    std::vector<TrackId> group_members(const std::vector<TrackId>& tracks) const;
    // "3 trks" for a bus with something below it; nothing otherwise.
    std::optional<std::string> folder_summary(TrackId id) const;
    // The lanes drawn for a collapsed folder, row height step 0 to 4 (higher
    // steps take the last budget); empty when no lane has a clip in the window.
    std::vector<FolderLane> folder_overview(TrackId folder, Samples window_start, Samples window_end,
                                            std::size_t height_step) const;
    // "—" for a missing track, "folder" for a bus with children, else the
    // track's own kind detail.
    std::string track_kind_detail(TrackId id) const;
    // Outputs and sends into the track, sources in track order.
    std::vector<Feed> feeds(TrackId target) const;
    // The route check, then `AlreadyFeeds` when a send to the target exists.
    std::optional<RouteRefusal> send_refusal(TrackId source, TrackId target) const;
    // The tracks `id` may get a new send to / may output to, in track order.
    std::vector<TrackId> send_targets(TrackId id) const;
    std::vector<TrackId> bus_targets(TrackId id) const;

    // A new track's AddTrack, not applied: it takes an id, a name ("AUDIO 3"), a
    // colour and, for an instrument, a synth whose id follows the track's.
    SessionOp add_track_op(TrackTemplate track_template, std::size_t position);
    std::expected<std::string, EditRefusal> add_track(TrackTemplate track_template, std::uint64_t at,
                                                      gui::Context<Session>& cx);
    // A copy of the track right below it ("KEYS COPY", "KEYS COPY 2"), disarmed,
    // playing its arrangement, with fresh clip and device ids.
    std::expected<std::string, EditRefusal> duplicate_track_report(TrackId id, std::uint64_t at,
                                                                   gui::Context<Session>& cx);
    void duplicate_track(TrackId id, std::uint64_t at, gui::Context<Session>& cx);
    // What removing the tracks takes, not applied: bindings aimed at them
    // cleared, outputs into them sent to master, sends to them dropped, channel
    // connections naming them dropped, then one RemoveTrack each.
    std::vector<SessionOp> track_removal_ops(const std::vector<TrackId>& tracks) const;
    std::expected<std::string, EditRefusal> remove_track_report(TrackId id, std::uint64_t at,
                                                                gui::Context<Session>& cx);
    void remove_track(TrackId id, std::uint64_t at, gui::Context<Session>& cx);
    void remove_tracks(const std::vector<TrackId>& tracks, std::uint64_t at, gui::Context<Session>& cx);
    // Why the tracks cannot be grouped (a missing track, one not putting out audio).
    std::optional<RouteRefusal> group_refusal(const std::vector<TrackId>& tracks) const;
    // Puts the tracks into a new aux folder above the highest of them: (applied,
    // the folder's id).
    std::pair<bool, TrackId> group_tracks(const std::vector<TrackId>& tracks, std::uint64_t at,
                                          gui::Context<Session>& cx);
    // Hands the folder's children to the folder's own output.
    bool ungroup(TrackId folder, std::uint64_t at, gui::Context<Session>& cx);
    // May the track move to `output` (a move within its own folder always may)?
    std::optional<RouteRefusal> refile_refusal(TrackId id, const routing::TrackOutput& output) const;
    // Where a track dropped on a header row (its lower half when `below`) lands.
    std::optional<RefileTarget> track_landing(TrackId row, bool below) const;
    // Moves a track in the order and into another folder as one step; false
    // when refused or nothing would change.
    bool refile_track(TrackId id, const RefileTarget& target, std::uint64_t at, gui::Context<Session>& cx);
    // One-gesture switches and levels; refusals are dropped. A selection of
    // several tracks is set as a whole unless every found track is already set.
    void toggle_arm(TrackId id, std::uint64_t at, gui::Context<Session>& cx);
    void toggle_mute(TrackId id, std::uint64_t at, gui::Context<Session>& cx);
    void toggle_solo(TrackId id, std::uint64_t at, gui::Context<Session>& cx);
    void toggle_arm_tracks(const std::vector<TrackId>& tracks, std::uint64_t at, gui::Context<Session>& cx);
    void toggle_mute_tracks(const std::vector<TrackId>& tracks, std::uint64_t at, gui::Context<Session>& cx);
    void toggle_solo_tracks(const std::vector<TrackId>& tracks, std::uint64_t at, gui::Context<Session>& cx);
    // Whether some listed track that exists is not armed (muted, soloed).
    bool tracks_would_arm(const std::vector<TrackId>& tracks) const;
    bool tracks_would_mute(const std::vector<TrackId>& tracks) const;
    bool tracks_would_solo(const std::vector<TrackId>& tracks) const;
    // Auto, In, Off, Auto.
    void cycle_monitor_mode(TrackId id, std::uint64_t at, gui::Context<Session>& cx);
    // Adds the step (dB) to the stored level; the reducer keeps the limits.
    void nudge_volume(TrackId id, std::uint64_t at, gui::Context<Session>& cx, float step);
    void nudge_master(std::uint64_t at, gui::Context<Session>& cx, float step);
    void set_master_volume(std::uint64_t at, gui::Context<Session>& cx, float level);
    // set_master_volume for a master fader the hand still holds: folded into the record
    // `continuing` names while it is the newest, like ride_param. The id of the record that
    // holds the level; none when nothing holds it.
    std::optional<std::uint64_t> ride_master_volume(float level, std::optional<std::uint64_t> continuing,
                                                    std::uint64_t at, gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> set_settings(ProjectSettings settings, std::uint64_t at,
                                                         gui::Context<Session>& cx);
    // A scene's key; none: the scene follows the project's key.
    std::expected<std::string, EditRefusal> set_scene_key(std::size_t scene, std::optional<Key> key,
                                                          std::uint64_t at, gui::Context<Session>& cx);
    // Sends: a new send (post fader, 0 dB, enabled) to the target, or one row
    // changed; refused with "no track here by that id", "no send here by that
    // row" or the route refusal's text.
    std::expected<std::string, EditRefusal> send_track_to_report(TrackId id, TrackId target, std::uint64_t at,
                                                                 gui::Context<Session>& cx);
    void send_track_to(TrackId id, TrackId target, std::uint64_t at, gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> toggle_send_report(TrackId id, std::size_t row, std::uint64_t at,
                                                               gui::Context<Session>& cx);
    void toggle_send(TrackId id, std::size_t row, std::uint64_t at, gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> remove_send_report(TrackId id, std::size_t row, std::uint64_t at,
                                                               gui::Context<Session>& cx);
    void remove_send(TrackId id, std::size_t row, std::uint64_t at, gui::Context<Session>& cx);
    void toggle_send_tap(TrackId id, std::size_t row, std::uint64_t at, gui::Context<Session>& cx);
    void nudge_send_level(TrackId id, std::size_t row, std::uint64_t at, gui::Context<Session>& cx,
                          float step);
    void set_track_output(TrackId id, routing::TrackOutput output, std::uint64_t at,
                          gui::Context<Session>& cx);
    // mono, stereo, 5.1, 7.1, 7.1.4, mono (any other layout to mono), with a
    // fixed format and a centred panner.
    void cycle_channel_layout(TrackId id, std::uint64_t at, gui::Context<Session>& cx);
    // Clamped to the panner's ranges; non-finite angles or divergence, or an LFE
    // send that is not a number, change nothing.
    void set_spatial_position(TrackId id, routing::ChannelRole role, routing::SpatialPosition position,
                              std::uint64_t at, gui::Context<Session>& cx);
    // One connection to the project output joining channel i to channel i.
    void route_track_to_project_output(TrackId id, std::uint64_t at, gui::Context<Session>& cx);
    void clear_track_project_output_route(TrackId id, std::uint64_t at, gui::Context<Session>& cx);
    void toggle_project_output_cell(TrackId id, std::uint16_t source_channel,
                                    std::uint16_t destination_channel, std::uint64_t at,
                                    gui::Context<Session>& cx);
    void cycle_project_output_layout(std::uint64_t at, gui::Context<Session>& cx);

    // ---- devices: chains, plug-ins and parameters
    // The first track, in track order, whose chain holds the device.
    std::optional<TrackId> device_track(DeviceId id) const;
    // Built-in device `spec` (catalogue position) or a scanned plug-in at the
    // accepting slot nearest `wanted`; refusals name InsertDevice.
    std::expected<std::string, EditRefusal> insert_device(TrackId track, std::size_t spec, std::size_t wanted,
                                                          std::uint64_t at, gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> insert_plugin(TrackId track, const plugins::PluginId& plugin,
                                                          std::size_t wanted, std::uint64_t at,
                                                          gui::Context<Session>& cx);
    // A device or plug-in row at the end of the chain; a media row is refused.
    std::expected<std::string, EditRefusal> add_library_device(TrackId track, const LibraryItem& item,
                                                               std::uint64_t at, gui::Context<Session>& cx);
    // Replaces the chain's top-level instrument, or inserts one where none is.
    std::expected<std::string, EditRefusal> swap_instrument(TrackId track, const LibraryItem& item,
                                                            std::uint64_t at, gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> remove_device(TrackId track, DeviceId device, std::uint64_t at,
                                                          gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> toggle_device_bypass_on_track(TrackId track, DeviceId device,
                                                                          std::uint64_t at,
                                                                          gui::Context<Session>& cx);
    void toggle_bypass(TrackId track, DeviceId device, std::uint64_t at, gui::Context<Session>& cx);
    // Points a sampler at an imported asset with a playable audio stream, or
    // clears it; anything else does nothing.
    void set_sampler_source(DeviceId device, std::optional<AssetId> source, std::uint64_t at,
                            gui::Context<Session>& cx);
    // Outside the undo history; observers are notified.
    void set_plugins(plugins::PluginRegistry registry, gui::Context<Session>& cx);
    void set_arrivals(std::vector<import::Arrival> arrivals, gui::Context<Session>& cx);
    // An index past the end drops the arrival and notifies nobody.
    void set_arrival_at(std::size_t index, import::Arrival arrival, gui::Context<Session>& cx);
    // Where insert_device would put the device; nothing when it would refuse.
    std::optional<std::size_t> device_insertion(TrackId track, std::size_t spec, std::size_t wanted) const;
    // The built-in instruments, then the scanned instrument plug-ins.
    std::vector<LibraryItem> instruments() const;
    // The track's present top-level instrument as a library row.
    std::optional<LibraryItem> instrument_row(TrackId track) const;
    // Hosted devices whose stored values no stored reading was taken with.
    std::vector<plugins::PluginRequest> plugin_requests() const;
    // What keeps this machine from playing the session as saved, audible first.
    std::vector<CompatibilityIssue> compatibility(const PlatformCapabilities& capabilities) const;

    // (the first `limit` rows, the number of listable parameters); a sampler
    // lists all of its parameters, a hosted plug-in nothing until it is read.
    std::pair<std::vector<devices::ParamRow>, std::size_t> param_rows(DeviceId device,
                                                                      std::size_t limit) const;
    std::vector<devices::ParamRow> device_params(DeviceId device) const;
    // The value a knob drag reaches: 180 units of travel cover the range.
    std::optional<double> param_drag(DeviceId device, plugins::ParamId param, double start,
                                     float delta) const;
    // Clamped to 0..1 and to the parameter's steps; none resets it. Refusals
    // name SetPluginParam.
    std::expected<std::string, EditRefusal> set_device_param(DeviceId device, plugins::ParamId param,
                                                             std::optional<double> value, std::uint64_t at,
                                                             gui::Context<Session>& cx);
    // Stores a reading taken of the device, outside the undo history.
    void set_device_params(DeviceId device, plugins::PluginReading reading, gui::Context<Session>& cx);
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
    // stream or its locator is already there. Refuses a profile with text that is
    // not valid UTF-8 (its path, name, ...), naming that text.
    std::expected<void, EditRefusal> import_media(import::MediaProfile profile, std::uint64_t at,
                                                  gui::Context<Session>& cx);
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
    // ---- automation: reading lanes, writing curves and bindings
    // Controller lanes of event clips count from the start of the clip's event
    // sequence, not from the timeline's zero: `lane_points`, `shown_curve` and
    // `set_curve_ref` neither add nor subtract the clip's start for them.
    //
    // The track binding of the parameter (its track's list, first match).
    const automation::Binding* binding(const automation::ParamRef& param) const;
    // The binding of the clip (arranged first, then in a slot) aimed at `param`.
    const automation::Binding* clip_binding(TrackId track, ClipId clip,
                                            const automation::ParamRef& param) const;
    // Volume, pan, the track's bindings, then each clip's bindings and controller
    // lanes; sorted by lane order, repeats removed. Empty for a missing track.
    std::vector<editor::BindingRef> lane_refs(TrackId track) const;
    // The lane's points with timeline positions (controller lanes: from the
    // sequence's start); nothing when the lane does not resolve.
    std::optional<std::vector<automation::Breakpoint>> lane_points(const editor::BindingRef& lane) const;
    std::optional<Samples> curve_start(const editor::BindingRef& lane) const;
    // The track's own group, then one group per device (nested ones included).
    std::vector<ParamGroup> automatable(TrackId track) const;
    // What the parameter plays at `at`: the track's curve with its depth, unless
    // the mode is Off or there is no curve; then the stored value.
    std::optional<Level> param_value(const automation::ParamRef& param, Samples at) const;
    // What the lane's binding drives at `at`; nothing for controller lanes, for
    // tracks in Off mode and where no curve drives.
    std::optional<Level> automated_value(const editor::BindingRef& lane, Samples at) const;
    // The lane's raw curve at `at` (no depth, no mode); the stored value of a
    // parameter lane without points.
    std::optional<Level> lane_value_at(const editor::BindingRef& lane, Samples at) const;
    // The text of a value on the lane: a controller value 0..127, or the
    // parameter's own print.
    std::string curve_value_at(const editor::BindingRef& lane, Level value) const;
    std::optional<std::string> curve_value_label(const editor::BindingRef& lane, Samples at) const;
    automation::CurveAxis curve_axis(const editor::BindingRef& lane) const;
    std::optional<CurveSummary> curve_summary(const editor::BindingRef& lane) const;
    // The points a view of `window` draws: the visible ones and one neighbour
    // on each side, found by binary search and converted alone.
    std::optional<ShownCurve> shown_curve(const editor::BindingRef& lane, CurveWindow window, Samples at,
                                          float width) const;
    std::optional<AutomationMark> automation_mark(const editor::BindingRef& lane,
                                                  const std::optional<automation::ParamRef>& touched) const;
    // Whether a gesture on the parameter writes automation now.
    bool writes_envelope(const automation::ParamRef& param, bool playing, bool held) const;
    // The lane's points with the listed ones moved by `dt` samples and `dv` of
    // the range; nothing without ids or when two points would meet.
    std::optional<std::vector<automation::Breakpoint>> dragged_points_ref(
        const editor::BindingRef& lane, std::span<const automation::PointId> ids, std::int64_t dt,
        float dv) const;

    void set_curve(const automation::ParamRef& param, std::vector<automation::Breakpoint> points,
                   std::uint64_t at, gui::Context<Session>& cx);
    // Points in timeline samples (controller lanes: from the sequence's start).
    void set_curve_ref(const editor::BindingRef& lane, std::vector<automation::Breakpoint> points,
                       std::uint64_t at, gui::Context<Session>& cx);
    void clear_curve(const editor::BindingRef& lane, std::uint64_t at, gui::Context<Session>& cx);
    void thin_curve_ref(const editor::BindingRef& lane, std::uint64_t at, gui::Context<Session>& cx);
    // Sets the shape (for Bend: with its tension) of the segment leaving `point`.
    void set_segment_shape_ref(const editor::BindingRef& lane, automation::PointId point, Shape shape,
                               std::uint64_t at, gui::Context<Session>& cx);
    void bind_param(const automation::ParamRef& param, std::uint64_t at, gui::Context<Session>& cx);
    void bind_clip_param(TrackId track, ClipId clip, const automation::ParamRef& param, std::uint64_t at,
                         gui::Context<Session>& cx);
    // Writes every recorded pass as one history record; its id, or nothing when
    // no pass wrote anything or the record was refused.
    std::optional<std::uint64_t> commit_pass(
        Samples start, Samples end,
        const std::vector<std::pair<automation::ParamRef, std::vector<CapturedValue>>>& passes,
        std::uint64_t at, gui::Context<Session>& cx);
    // Sets the parameter's stored value (the inverse of its scale).
    void set_param(const automation::ParamRef& param, Level value, std::uint64_t at,
                   gui::Context<Session>& cx);
    // set_param for a control the hand still holds: while `continuing` names the newest
    // history record, the value is folded into it (its undo target and its description follow
    // the latest value), so a whole ride is one undo step; otherwise it lands as a new record.
    // The id of the record that holds the value; none when nothing holds it.
    std::optional<std::uint64_t> ride_param(const automation::ParamRef& param, Level value,
                                            std::optional<std::uint64_t> continuing, std::uint64_t at,
                                            gui::Context<Session>& cx);
    // Off, Read, Touch, Latch, Write, and round again.
    void cycle_automation(TrackId track, std::uint64_t at, gui::Context<Session>& cx);
    void bind_control(const control::ProjectControlBinding& binding, std::uint64_t at,
                      gui::Context<Session>& cx);
    void apply_control_binding(std::string element, std::optional<control::ProjectControlBinding> binding,
                               std::uint64_t at, gui::Context<Session>& cx);

    // ---- delivery coverage: the tracks a stem renders, and how the stems cover the lanes
    // The session's tracks, in track order, that the source covers: none for the
    // mix; a bus and everything feeding it; a group's members and every track
    // their output passes through; the tracks an `Each` filter selects.
    std::vector<TrackId> stem_tracks(const delivery::ArtifactSource& source) const;
    // Over the enabled artifacts that are not the mix: lane tracks no stem covers,
    // those several stems cover, and covered ones muted or outside an engaged solo.
    delivery::Coverage coverage(const delivery::Delivery& delivery) const;
    // Every artifact's renders, enabled or not, in delivery order, their names
    // settled, with the coverage of the same delivery (model/delivery/delivery_plan.hpp).
    // Never fails.
    delivery::DeliveryPlan delivery_plan(const delivery::Delivery& delivery,
                                         const delivery::DeliveryStamp& stamp) const;
    // One more than the ledger's Revision entries.
    delivery::RevisionId revision() const;

    // ---- delivery: the artifact list, pre-flight fixes and delivered files
    // Appends a new artifact under the next id (used up even when refused).
    std::expected<std::string, EditRefusal> add_artifact(std::string name, delivery::ArtifactSource source,
                                                         std::uint64_t at, gui::Context<Session>& cx);
    // Renames when the name has more than white space (stored untrimmed);
    // otherwise resubmits the artifact unchanged.
    std::expected<std::string, EditRefusal> edit_artifact(ArtifactId id, std::string name, std::uint64_t at,
                                                          gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> set_artifact(delivery::ExportArtifact artifact, std::uint64_t at,
                                                         gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> move_artifact(ArtifactId id, std::size_t index, std::uint64_t at,
                                                          gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> step_artifact(ArtifactId id, delivery::SheetKey key,
                                                          std::uint64_t at, gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> remove_artifact(ArtifactId id, std::uint64_t at,
                                                            gui::Context<Session>& cx);
    // "{} copy" under the next id, right after the original.
    std::expected<std::string, EditRefusal> duplicate_artifact(ArtifactId id, std::uint64_t at,
                                                               gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> mark_artifact_range(ArtifactId id, Samples start, Samples end,
                                                                std::uint64_t at, gui::Context<Session>& cx);
    std::expected<std::string, EditRefusal> apply_fix(const delivery::DeliveryFix& fix, std::uint64_t at,
                                                      gui::Context<Session>& cx);
    // The delivery's findings against the session and the machine, Block first,
    // then Warn, then Pass, each level in check order; asks the host's writer
    // whether files exist and whether its folder is writable. Never fails.
    std::vector<delivery::Finding> preflight(const delivery::Delivery& delivery,
                                             const delivery::DeliveryPlan& plan,
                                             const DeliveryHost& host) const;
    // Keeps the delivered file and writes a Delivery ledger entry at `position`,
    // outside the undo history.
    void record_delivery(delivery::DeliveryRecord record, std::uint64_t position, gui::Context<Session>& cx);

    // ---- samples: the two sample projects
    // One clip showing what the event model says beyond MIDI.
    static Session events_sample(num::u128 id, std::string name);
    // A chain with a side output, racks inside racks and a box switched off.
    static Session chain_sample(num::u128 id, std::string name);
    // Rewrites stored file locations outside the undo history, announcing
    // nothing: an asset's locator takes an answer that is not blank; a media
    // entry's locator takes any answer, a blank one included.
    void relocate_assets(const std::function<std::optional<std::string>(const std::string&)>& mapping);

    // ---- playback: the session as the engine plays it
    // Tracks in track order (ids without a track skipped), clips placed in
    // samples, events resolved and processed, automation in parameter units.
    // Shares nothing mutable with the session.
    playback::PlaybackSnapshot playback_snapshot() const;
    // The same with a dragged curve (timeline times) in place of the stored one;
    // controller lanes are not previewed.
    playback::PlaybackSnapshot playback_snapshot_with_curve_preview(
        const editor::BindingRef& curve, const std::vector<automation::Breakpoint>& points) const;
    // The arrangement clips in stored order, or the launched slot unrolled into
    // back-to-back copies up to the session's length (at most 200,000).
    std::vector<playback::PlaybackClip> playback_clips(TrackId track) const;
    playback::PlaybackClip playback_clip(TrackId track, ClipId clip, Samples start, Samples length,
                                         std::uint32_t repeat) const;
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
    // Carries a committed drop out with the command its plan names; a clip move
    // or copy takes the selection along when it holds the dragged clip and another.
    void apply_drop(const DropPlan& plan, const std::vector<ClipRef>& selection, std::uint64_t at,
                    gui::Context<Session>& cx);
    // Where the other selected clips would land while clips are dragged.
    std::vector<ClipLanding> drop_ghosts(const DropPlan& plan, const std::vector<ClipRef>& selection) const;

    // ---- clip commands: range moves, snapping landmarks, clip edges and markers
    // Cuts the range's slices out and lands them (travel, track offset) away, as
    // one record: the landed range and the record's id; nothing when nothing
    // was applied.
    std::optional<std::pair<RangeSelection, std::uint64_t>> move_range_tracked(const RangeSelection& range,
                                                                               std::int64_t travel,
                                                                               std::int64_t track_offset,
                                                                               std::uint64_t at,
                                                                               gui::Context<Session>& cx);
    // Where each slice would land, for drawing the drag; nothing is split.
    std::vector<ClipLanding> moved_range(const RangeSelection& range, std::int64_t travel,
                                         std::int64_t track_offset) const;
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
    // The note commands take the list as it was handed out, shared: the operation and its
    // history record keep that same list (a missing one counts as empty). The forms taking
    // a plain list share it first.
    using SharedNotes = std::shared_ptr<const std::vector<Note>>;
    using SharedNoteIds = std::shared_ptr<const std::vector<NoteId>>;
    // New notes under ids the clip does not hold; true when committed.
    bool add_notes(TrackId track, ClipId clip, SharedNotes notes, std::uint64_t at,
                   gui::Context<Session>& cx);
    bool add_notes(TrackId track, ClipId clip, std::vector<Note> notes, std::uint64_t at,
                   gui::Context<Session>& cx);
    // With room above 0 the material moves `room` ticks later first (the clip
    // sounds the same) and the notes are placed in that frame, as one edit.
    bool add_notes_with_room(TrackId track, ClipId clip, SharedNotes notes, Ticks room, std::uint64_t at,
                             gui::Context<Session>& cx);
    bool add_notes_with_room(TrackId track, ClipId clip, std::vector<Note> notes, Ticks room,
                             std::uint64_t at, gui::Context<Session>& cx);
    // New versions of notes the clip holds; nothing when none differs.
    void set_notes(TrackId track, ClipId clip, SharedNotes notes, std::uint64_t at,
                   gui::Context<Session>& cx);
    void set_notes(TrackId track, ClipId clip, std::vector<Note> notes, std::uint64_t at,
                   gui::Context<Session>& cx);
    void set_notes_with_room(TrackId track, ClipId clip, SharedNotes notes, Ticks room, std::uint64_t at,
                             gui::Context<Session>& cx);
    void set_notes_with_room(TrackId track, ClipId clip, std::vector<Note> notes, Ticks room,
                             std::uint64_t at, gui::Context<Session>& cx);
    // Removes the notes when every id is one of the clip's.
    void remove_notes(TrackId track, ClipId clip, SharedNoteIds ids, std::uint64_t at,
                      gui::Context<Session>& cx);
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
    // The ride step after one edit of a held control, `before` the newest record's id ahead of
    // it: the new record is folded into the one `continuing` names when that was the newest.
    std::optional<std::uint64_t> fold_ride(std::optional<std::uint64_t> before,
                                           std::optional<std::uint64_t> continuing);
    std::optional<std::uint64_t> newest_record() const;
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

// Puts `points` in the first entry aimed at `target`; nothing when none is.
void replace_playback_automation(std::vector<playback::PlaybackAutomation>& automation,
                                 const automation::ParamRef& target,
                                 std::vector<playback::PlaybackPoint> points);

}  // namespace velmora
