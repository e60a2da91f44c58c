// Session operations: one reversible edit of a session's document state each.
// 75 kinds in a fixed order (the kind number is the position of the case in
// `SessionOp::Value`), each with its reducer domain, ledger flag, playback impact,
// announced event and clip-layout check; and `Applied`, the result of reducing
// one operation, and `EditRefusal`, the refusal users and agents see.
//
//   op.kind()            "AddTrack" ... "SetDeliverySpec"
//   op.reducer_domain()  which reducer applies it
//   op.metadata()        (ledger flag, playback impact): undo and redo write their
//                        revision entry by the ledger flag; a forward commit by the
//                        flag each reduction returns. The two differ for AddMarker,
//                        RemoveMarker, SetSamplerSource, SetClipContent (ledger flag
//                        only) and SetSceneStart, SetSceneName, SetSceneKey (revision
//                        flag only).
//   op.event_effect()    what applying it announces
//   op.needs_layout_check()  whether a batch holding it must pass the clip-layout check
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/automation/binding.hpp"
#include "model/automation/curve.hpp"
#include "model/automation/param_ref.hpp"
#include "model/control/project_binding.hpp"
#include "model/delivery/export_artifact.hpp"
#include "model/delivery/loudness_spec.hpp"
#include "model/devices/device.hpp"
#include "model/events/note.hpp"
#include "model/events/scalars.hpp"
#include "model/events/target.hpp"
#include "model/ids.hpp"
#include "model/import/media_profile.hpp"
#include "model/keys/key.hpp"
#include "model/playback/asset_record.hpp"
#include "model/routing/audio_input.hpp"
#include "model/routing/routing_graph.hpp"
#include "model/routing/session_audio.hpp"
#include "model/routing/track_routing.hpp"
#include "model/session/project_settings.hpp"
#include "model/time/samples.hpp"
#include "model/tracks/clip.hpp"
#include "model/tracks/track.hpp"

namespace velmora {

enum class ReducerDomain : std::uint8_t {
    Tracks = 0,
    Clips = 1,
    Devices = 2,
    Automation = 3,
    Launcher = 4,
    Events = 5,
    Media = 6,
    Export = 7
};

// None: playback is not affected; ParametersOnly: only mix parameters changed, a
// playing transport applies them in place; FullRebuild: the playback snapshot must
// be rebuilt.
enum class PlaybackImpact : std::uint8_t { None = 0, ParametersOnly = 1, FullRebuild = 2 };

// The larger of two impacts (FullRebuild over ParametersOnly over None).
constexpr PlaybackImpact combine(PlaybackImpact a, PlaybackImpact b) { return a > b ? a : b; }

// What applying an operation announces.
struct EventEffect {
    enum class Kind : std::uint8_t {
        None,
        TrackAdded,
        TrackRemoved,
        ClipRemoved,
        BindingsChanged,
        LedgerChanged
    };
    using enum Kind;

    Kind kind = Kind::None;
    TrackId track = 0;  // TrackAdded, TrackRemoved, ClipRemoved
    ClipId clip = 0;    // ClipRemoved

    friend bool operator==(const EventEffect&, const EventEffect&) = default;
};

// The launcher state of one track carried by the bulk launcher operations;
// `pending` only for QueueLaunchers.
struct LauncherEntry {
    TrackId track = 0;
    track::PlaybackSource source = track::PlaybackSource::Arrangement;
    std::optional<std::uint64_t> playing;
    std::optional<Samples> playing_since;
    std::optional<PendingLaunch> pending;

    friend bool operator==(const LauncherEntry&, const LauncherEntry&) = default;
};

// The trim of a clip's content window: a media window, an event window, or none.
using ContentTrim = TrimWindow;

// The payload of every kind, by kind number.
namespace op {

// A list an operation shares with whoever handed it in and with the history record that keeps
// the operation: never written through, so a gesture's thousands of notes are held once.
// Two are equal when their contents are; an empty one may hold no list at all.
template <class T>
struct SharedList {
    std::shared_ptr<const std::vector<T>> list;

    SharedList() = default;
    SharedList(std::shared_ptr<const std::vector<T>> shared) : list(std::move(shared)) {}  // NOLINT
    SharedList(std::vector<T> values)                                                      // NOLINT
        : list(std::make_shared<const std::vector<T>>(std::move(values))) {}
    SharedList(std::initializer_list<T> values) : SharedList(std::vector<T>(values)) {}

    const std::vector<T>& operator*() const {
        static const std::vector<T> none;
        return list ? *list : none;
    }
    const std::vector<T>* operator->() const { return &**this; }

    friend bool operator==(const SharedList& a, const SharedList& b) { return *a == *b; }
};

// Tracks (kinds 0 to 19 and 69).
struct AddTrack {  // 0
    std::vector<devices::Device> devices;
    std::string name;
    TrackId track = 0;
    std::size_t index = 0;
    std::uint64_t color_ix = 0;
    TrackRole role = TrackRole::Lane;
    devices::Domain input_domain = devices::Domain::Audio;
    friend bool operator==(const AddTrack&, const AddTrack&) = default;
};
struct InsertTrack {  // 1
    Track track;
    std::optional<routing::AudioTrack> audio;
    std::size_t index = 0;
    friend bool operator==(const InsertTrack&, const InsertTrack&) = default;
};
struct DuplicateTrack {  // 2
    Track track;
    std::optional<routing::AudioTrack> audio;
    std::size_t index = 0;
    friend bool operator==(const DuplicateTrack&, const DuplicateTrack&) = default;
};
struct RemoveTrack {  // 3
    TrackId track = 0;
    friend bool operator==(const RemoveTrack&, const RemoveTrack&) = default;
};
struct MoveTrack {  // 4
    TrackId track = 0;
    std::size_t index = 0;
    friend bool operator==(const MoveTrack&, const MoveTrack&) = default;
};
struct SetArmed {  // 5
    TrackId track = 0;
    bool armed = false;
    friend bool operator==(const SetArmed&, const SetArmed&) = default;
};
struct SetMonitorMode {  // 6
    TrackId track = 0;
    MonitorMode mode = MonitorMode::Auto;
    friend bool operator==(const SetMonitorMode&, const SetMonitorMode&) = default;
};
struct SetSolo {  // 7
    TrackId track = 0;
    bool solo = false;
    friend bool operator==(const SetSolo&, const SetSolo&) = default;
};
struct SetMuted {  // 8
    TrackId track = 0;
    bool muted = false;
    friend bool operator==(const SetMuted&, const SetMuted&) = default;
};
struct SetTrackName {  // 9
    std::string name;
    TrackId track = 0;
    friend bool operator==(const SetTrackName&, const SetTrackName&) = default;
};
struct SetAutomation {  // 10
    TrackId track = 0;
    AutomationMode mode = AutomationMode::Read;
    friend bool operator==(const SetAutomation&, const SetAutomation&) = default;
};
struct SetVolume {  // 11
    TrackId track = 0;
    float volume_db = 0.0f;
    friend bool operator==(const SetVolume&, const SetVolume&) = default;
};
struct SetPan {  // 12
    TrackId track = 0;
    float pan = 0.0f;
    friend bool operator==(const SetPan&, const SetPan&) = default;
};
struct SetMultichannelTrack {  // 13
    routing::AudioTrack audio;
    TrackId track = 0;
    friend bool operator==(const SetMultichannelTrack&, const SetMultichannelTrack&) = default;
};
struct SetMultichannelRouting {  // 14
    routing::RoutingGraph routing;
    friend bool operator==(const SetMultichannelRouting&, const SetMultichannelRouting&) = default;
};
struct SetProjectOutput {  // 15
    routing::ProjectOutput output;
    friend bool operator==(const SetProjectOutput&, const SetProjectOutput&) = default;
};
struct SetMasterVolume {  // 16
    float volume_db = 0.0f;
    friend bool operator==(const SetMasterVolume&, const SetMasterVolume&) = default;
};
struct SetTrackOutput {  // 17
    routing::TrackOutput output;
    TrackId track = 0;
    friend bool operator==(const SetTrackOutput&, const SetTrackOutput&) = default;
};
struct SetTrackInput {  // 18
    std::optional<routing::InputEndpoint> input;
    TrackId track = 0;
    friend bool operator==(const SetTrackInput&, const SetTrackInput&) = default;
};
struct SetSends {  // 19
    std::vector<routing::TrackSend> sends;
    TrackId track = 0;
    friend bool operator==(const SetSends&, const SetSends&) = default;
};

// Clips and markers (kinds 20 to 29).
struct RemoveClip {  // 20
    TrackId track = 0;
    ClipId clip = 0;
    friend bool operator==(const RemoveClip&, const RemoveClip&) = default;
};
struct InsertClip {  // 21
    Clip clip;
    TrackId track = 0;
    std::size_t position = 0;
    friend bool operator==(const InsertClip&, const InsertClip&) = default;
};
struct AddClip {  // 22
    Clip clip;
    TrackId track = 0;
    friend bool operator==(const AddClip&, const AddClip&) = default;
};
struct MoveClip {  // 23
    ClipId clip = 0;
    TrackId from = 0;
    TrackId to = 0;
    Samples start{};
    friend bool operator==(const MoveClip&, const MoveClip&) = default;
};
struct SetClipName {  // 24
    std::string name;
    TrackId track = 0;
    ClipId clip = 0;
    friend bool operator==(const SetClipName&, const SetClipName&) = default;
};
struct SetClipTrim {  // 25
    ContentTrim trim;
    TrackId track = 0;
    ClipId clip = 0;
    Samples start{};
    Samples duration{};
    friend bool operator==(const SetClipTrim&, const SetClipTrim&) = default;
};
struct SplitClip {  // 26
    TrackId track = 0;
    ClipId clip = 0;
    Samples at{};
    ClipId right = 0;  // the id of the right-hand part
    friend bool operator==(const SplitClip&, const SplitClip&) = default;
};
struct MergeClips {  // 27
    Clip joined;
    TrackId track = 0;
    ClipId left = 0;
    ClipId right = 0;
    friend bool operator==(const MergeClips&, const MergeClips&) = default;
};
// What undoing RemoveMarker puts back besides the text: the entry's place among
// the ledger entries at its position, and its author.
struct RestoredMarker {
    std::size_t place = 0;
    std::string author;
    friend bool operator==(const RestoredMarker&, const RestoredMarker&) = default;
};
struct AddMarker {  // 28
    std::string text;
    std::uint64_t at = 0;
    // Only in the inverse of RemoveMarker; a new marker goes after every entry at
    // its position, by "you".
    std::optional<RestoredMarker> restore{};
    friend bool operator==(const AddMarker&, const AddMarker&) = default;
};
struct RemoveMarker {  // 29
    std::string text;
    std::uint64_t at = 0;
    // Only in the inverse of AddMarker: which of the entries at the position is
    // the marker it added. Without it, the first marker of that text there.
    std::optional<std::size_t> place{};
    friend bool operator==(const RemoveMarker&, const RemoveMarker&) = default;
};

// Devices and automation (kinds 30 to 42).
struct InsertDevice {  // 30
    devices::Device device;
    TrackId track = 0;
    std::size_t position = 0;
    friend bool operator==(const InsertDevice&, const InsertDevice&) = default;
};
struct RemoveDevice {  // 31
    TrackId track = 0;
    DeviceId device = 0;
    friend bool operator==(const RemoveDevice&, const RemoveDevice&) = default;
};
struct ReplaceDevice {                 // 32
    std::vector<devices::Edge> edges;  // to add
    devices::Device device;
    TrackId track = 0;
    DeviceId replaced = 0;
    friend bool operator==(const ReplaceDevice&, const ReplaceDevice&) = default;
};
struct MoveDevice {  // 33
    DeviceId device = 0;
    TrackId from = 0;
    TrackId to = 0;
    std::size_t position = 0;
    friend bool operator==(const MoveDevice&, const MoveDevice&) = default;
};
struct SetBypass {  // 34
    TrackId track = 0;
    DeviceId device = 0;
    bool bypassed = false;
    friend bool operator==(const SetBypass&, const SetBypass&) = default;
};
struct SetPluginParam {  // 35
    std::optional<double> value;
    TrackId track = 0;
    DeviceId device = 0;
    plugins::ParamId param = 0;
    friend bool operator==(const SetPluginParam&, const SetPluginParam&) = default;
};
struct SetSamplerSource {  // 36
    std::optional<AssetId> asset;
    TrackId track = 0;
    DeviceId device = 0;
    friend bool operator==(const SetSamplerSource&, const SetSamplerSource&) = default;
};
struct BindParam {  // 37
    automation::ParamRef target;
    std::optional<automation::Binding> binding;
    friend bool operator==(const BindParam&, const BindParam&) = default;
};
struct BindControl {  // 38
    std::optional<control::ProjectControlBinding> binding;
    std::string element;
    friend bool operator==(const BindControl&, const BindControl&) = default;
};
struct SetCurve {  // 39
    automation::ParamRef target;
    automation::Curve curve;
    friend bool operator==(const SetCurve&, const SetCurve&) = default;
};
struct SetBindingDepth {  // 40
    automation::ParamRef target;
    std::uint16_t depth = 0;
    friend bool operator==(const SetBindingDepth&, const SetBindingDepth&) = default;
};
struct BindClipParam {  // 41
    automation::ParamRef target;
    std::optional<automation::Binding> binding;
    TrackId track = 0;
    ClipId clip = 0;
    friend bool operator==(const BindClipParam&, const BindClipParam&) = default;
};
struct SetClipCurve {  // 42
    automation::ParamRef target;
    automation::Curve curve;
    TrackId track = 0;
    ClipId clip = 0;
    friend bool operator==(const SetClipCurve&, const SetClipCurve&) = default;
};

// Launcher (kinds 43 to 54, 67 and 68).
struct AddScene {  // 43
    std::string name;
    std::size_t index = 0;
    Samples start{};
    std::optional<Key> key;
    friend bool operator==(const AddScene&, const AddScene&) = default;
};
struct RemoveScene {  // 44
    std::size_t index = 0;
    friend bool operator==(const RemoveScene&, const RemoveScene&) = default;
};
struct SetSceneStart {  // 45
    std::size_t index = 0;
    Samples start{};
    // An inverse: the place the scene came from, so that among scenes of one
    // start it goes back before the ones it stood before.
    std::optional<std::size_t> place{};
    friend bool operator==(const SetSceneStart&, const SetSceneStart&) = default;
};
struct SetSceneName {  // 46
    std::string name;
    std::size_t index = 0;
    friend bool operator==(const SetSceneName&, const SetSceneName&) = default;
};
struct MoveSlotToSlot {  // 47
    ClipId clip = 0;
    TrackId from_track = 0;
    std::size_t from_scene = 0;
    TrackId to_track = 0;
    std::size_t to_scene = 0;
    friend bool operator==(const MoveSlotToSlot&, const MoveSlotToSlot&) = default;
};
struct SetSceneKey {  // 48
    std::size_t index = 0;
    std::optional<Key> key;
    friend bool operator==(const SetSceneKey&, const SetSceneKey&) = default;
};
struct MoveClipToSlot {  // 49
    ClipId clip = 0;
    TrackId from_track = 0;  // where the clip is now, in the arrangement
    TrackId to_track = 0;
    std::size_t scene = 0;
    // An inverse: the start the clip had in its slot (absent: it keeps its
    // arrangement start).
    std::optional<Samples> slot_start{};
    friend bool operator==(const MoveClipToSlot&, const MoveClipToSlot&) = default;
};
struct MoveSlotToArrangement {  // 50
    TrackId from_track = 0;
    std::size_t scene = 0;
    TrackId to_track = 0;
    Samples start{};
    friend bool operator==(const MoveSlotToArrangement&, const MoveSlotToArrangement&) = default;
};
struct AddClipToSlot {  // 51
    Clip clip;
    TrackId track = 0;
    std::size_t scene = 0;
    friend bool operator==(const AddClipToSlot&, const AddClipToSlot&) = default;
};
struct ClearSlot {  // 52
    TrackId track = 0;
    std::size_t scene = 0;
    friend bool operator==(const ClearSlot&, const ClearSlot&) = default;
};
struct QueueLaunchers {                  // 53
    std::vector<LauncherEntry> entries;  // with `pending`
    friend bool operator==(const QueueLaunchers&, const QueueLaunchers&) = default;
};
struct SetClipLength {  // 54
    TrackId track = 0;
    ClipId clip = 0;
    Samples length{};
    friend bool operator==(const SetClipLength&, const SetClipLength&) = default;
};

// Events, media and export (kinds 55 to 66 and 70 to 74).
struct SetClipNotes {         // 55
    std::vector<Note> notes;  // the whole note set
    TrackId track = 0;
    ClipId clip = 0;
    friend bool operator==(const SetClipNotes&, const SetClipNotes&) = default;
};
struct AddNotes {  // 56
    SharedList<Note> notes;
    TrackId track = 0;
    ClipId clip = 0;
    friend bool operator==(const AddNotes&, const AddNotes&) = default;
};
struct RemoveNotes {  // 57
    SharedList<NoteId> notes;
    TrackId track = 0;
    ClipId clip = 0;
    friend bool operator==(const RemoveNotes&, const RemoveNotes&) = default;
};
struct SetNotes {            // 58
    SharedList<Note> notes;  // new versions of existing notes
    TrackId track = 0;
    ClipId clip = 0;
    friend bool operator==(const SetNotes&, const SetNotes&) = default;
};
struct SetClipLane {  // 59
    ControlLane lane;
    TrackId track = 0;
    ClipId clip = 0;
    friend bool operator==(const SetClipLane&, const SetClipLane&) = default;
};
struct RemoveClipLane {  // 60
    ControlTarget target;
    TrackId track = 0;
    ClipId clip = 0;
    VoiceId voice{};
    friend bool operator==(const RemoveClipLane&, const RemoveClipLane&) = default;
};
struct SetClipSource {  // 61
    TrackId track = 0;
    ClipId clip = 0;
    EventSegment source{};
    friend bool operator==(const SetClipSource&, const SetClipSource&) = default;
};
struct SetClipLooping {  // 62
    TrackId track = 0;
    ClipId clip = 0;
    bool looping = false;
    friend bool operator==(const SetClipLooping&, const SetClipLooping&) = default;
};
struct SetClipContent {  // 63
    ClipContent content;
    TrackId track = 0;
    ClipId clip = 0;
    friend bool operator==(const SetClipContent&, const SetClipContent&) = default;
};
struct SetAssetRecord {  // 64
    std::optional<AssetRecord> record;
    AssetId asset = 0;
    friend bool operator==(const SetAssetRecord&, const SetAssetRecord&) = default;
};
// What undoing ForgetMedia puts back besides the profile: the asset's record as
// it was (none when it had none) and the entry's place in the media list.
struct RestoredMedia {
    std::optional<AssetRecord> record;
    std::size_t position = 0;
    friend bool operator==(const RestoredMedia&, const RestoredMedia&) = default;
};
struct ImportMedia {  // 65
    import::MediaProfile profile;
    AssetId asset = 0;
    // Only in the inverse of ForgetMedia; an import leaves it absent and records
    // the profile's locator as online.
    std::optional<RestoredMedia> restore{};
    friend bool operator==(const ImportMedia&, const ImportMedia&) = default;
};
struct ForgetMedia {  // 66
    AssetId asset = 0;
    // Only in the inverse of ImportMedia: the record the import replaced, put
    // back instead of leaving the asset without one.
    std::optional<AssetRecord> keep{};
    friend bool operator==(const ForgetMedia&, const ForgetMedia&) = default;
};
struct SetLauncher {  // 67
    std::optional<std::uint64_t> playing;
    std::optional<Samples> playing_since;
    TrackId track = 0;
    track::PlaybackSource source = track::PlaybackSource::Arrangement;
    friend bool operator==(const SetLauncher&, const SetLauncher&) = default;
};
struct SetLaunchers {                    // 68
    std::vector<LauncherEntry> entries;  // without `pending`
    friend bool operator==(const SetLaunchers&, const SetLaunchers&) = default;
};
struct SetProjectSettings {  // 69
    ProjectSettings settings;
    friend bool operator==(const SetProjectSettings&, const SetProjectSettings&) = default;
};
struct AddArtifact {  // 70
    delivery::ExportArtifact artifact;
    std::size_t position = 0;
    friend bool operator==(const AddArtifact&, const AddArtifact&) = default;
};
struct RemoveArtifact {  // 71
    ArtifactId artifact = 0;
    friend bool operator==(const RemoveArtifact&, const RemoveArtifact&) = default;
};
struct SetArtifact {                    // 72
    delivery::ExportArtifact artifact;  // the new version
    ArtifactId id = 0;
    friend bool operator==(const SetArtifact&, const SetArtifact&) = default;
};
struct MoveArtifact {  // 73
    ArtifactId artifact = 0;
    std::size_t position = 0;
    friend bool operator==(const MoveArtifact&, const MoveArtifact&) = default;
};
struct SetDeliverySpec {  // 74
    std::optional<delivery::LoudnessSpec> spec;
    friend bool operator==(const SetDeliverySpec&, const SetDeliverySpec&) = default;
};

}  // namespace op

// Calls X(Name) for every kind, in kind order.
#define VELMORA_SESSION_OP_KINDS(X) \
    X(AddTrack)                     \
    X(InsertTrack)                  \
    X(DuplicateTrack)               \
    X(RemoveTrack)                  \
    X(MoveTrack)                    \
    X(SetArmed)                     \
    X(SetMonitorMode)               \
    X(SetSolo)                      \
    X(SetMuted)                     \
    X(SetTrackName)                 \
    X(SetAutomation)                \
    X(SetVolume)                    \
    X(SetPan)                       \
    X(SetMultichannelTrack)         \
    X(SetMultichannelRouting)       \
    X(SetProjectOutput)             \
    X(SetMasterVolume)              \
    X(SetTrackOutput)               \
    X(SetTrackInput)                \
    X(SetSends)                     \
    X(RemoveClip)                   \
    X(InsertClip)                   \
    X(AddClip)                      \
    X(MoveClip)                     \
    X(SetClipName)                  \
    X(SetClipTrim)                  \
    X(SplitClip)                    \
    X(MergeClips)                   \
    X(AddMarker)                    \
    X(RemoveMarker)                 \
    X(InsertDevice)                 \
    X(RemoveDevice)                 \
    X(ReplaceDevice)                \
    X(MoveDevice)                   \
    X(SetBypass)                    \
    X(SetPluginParam)               \
    X(SetSamplerSource)             \
    X(BindParam)                    \
    X(BindControl)                  \
    X(SetCurve)                     \
    X(SetBindingDepth)              \
    X(BindClipParam)                \
    X(SetClipCurve)                 \
    X(AddScene)                     \
    X(RemoveScene)                  \
    X(SetSceneStart)                \
    X(SetSceneName)                 \
    X(MoveSlotToSlot)               \
    X(SetSceneKey)                  \
    X(MoveClipToSlot)               \
    X(MoveSlotToArrangement)        \
    X(AddClipToSlot)                \
    X(ClearSlot)                    \
    X(QueueLaunchers)               \
    X(SetClipLength)                \
    X(SetClipNotes)                 \
    X(AddNotes)                     \
    X(RemoveNotes)                  \
    X(SetNotes)                     \
    X(SetClipLane)                  \
    X(RemoveClipLane)               \
    X(SetClipSource)                \
    X(SetClipLooping)               \
    X(SetClipContent)               \
    X(SetAssetRecord)               \
    X(ImportMedia)                  \
    X(ForgetMedia)                  \
    X(SetLauncher)                  \
    X(SetLaunchers)                 \
    X(SetProjectSettings)           \
    X(AddArtifact)                  \
    X(RemoveArtifact)               \
    X(SetArtifact)                  \
    X(MoveArtifact)                 \
    X(SetDeliverySpec)

// The kind number of each payload type, from the kind list, so that `SessionOp::as` names
// a kind without instantiating the variant.
namespace op {
enum class KindNumber : std::uint8_t {
#define VELMORA_SESSION_OP_KIND_NUMBER(Name) Name,
    VELMORA_SESSION_OP_KINDS(VELMORA_SESSION_OP_KIND_NUMBER)
#undef VELMORA_SESSION_OP_KIND_NUMBER
};
template <class T>
struct KindOf;
#define VELMORA_SESSION_OP_KIND_OF(Name)                                    \
    template <>                                                             \
    struct KindOf<Name> {                                                   \
        static constexpr std::size_t value = std::size_t(KindNumber::Name); \
    };
VELMORA_SESSION_OP_KINDS(VELMORA_SESSION_OP_KIND_OF)
#undef VELMORA_SESSION_OP_KIND_OF

// The largest size and alignment of a payload: the room an operation keeps for its value.
constexpr std::size_t largest(std::initializer_list<std::size_t> values) {
    std::size_t most = 0;
    for (std::size_t v : values) most = v > most ? v : most;
    return most;
}
#define VELMORA_SESSION_OP_SIZE(Name) sizeof(Name),
#define VELMORA_SESSION_OP_ALIGN(Name) alignof(Name),
inline constexpr std::size_t payload_size = largest({VELMORA_SESSION_OP_KINDS(VELMORA_SESSION_OP_SIZE)});
inline constexpr std::size_t payload_align = largest({VELMORA_SESSION_OP_KINDS(VELMORA_SESSION_OP_ALIGN)});
#undef VELMORA_SESSION_OP_SIZE
#undef VELMORA_SESSION_OP_ALIGN
}  // namespace op

struct SessionOp {
    using Value = std::variant<
        op::AddTrack, op::InsertTrack, op::DuplicateTrack, op::RemoveTrack, op::MoveTrack, op::SetArmed,
        op::SetMonitorMode, op::SetSolo, op::SetMuted, op::SetTrackName, op::SetAutomation, op::SetVolume,
        op::SetPan, op::SetMultichannelTrack, op::SetMultichannelRouting, op::SetProjectOutput,
        op::SetMasterVolume, op::SetTrackOutput, op::SetTrackInput, op::SetSends, op::RemoveClip,
        op::InsertClip, op::AddClip, op::MoveClip, op::SetClipName, op::SetClipTrim, op::SplitClip,
        op::MergeClips, op::AddMarker, op::RemoveMarker, op::InsertDevice, op::RemoveDevice,
        op::ReplaceDevice, op::MoveDevice, op::SetBypass, op::SetPluginParam, op::SetSamplerSource,
        op::BindParam, op::BindControl, op::SetCurve, op::SetBindingDepth, op::BindClipParam,
        op::SetClipCurve, op::AddScene, op::RemoveScene, op::SetSceneStart, op::SetSceneName,
        op::MoveSlotToSlot, op::SetSceneKey, op::MoveClipToSlot, op::MoveSlotToArrangement, op::AddClipToSlot,
        op::ClearSlot, op::QueueLaunchers, op::SetClipLength, op::SetClipNotes, op::AddNotes, op::RemoveNotes,
        op::SetNotes, op::SetClipLane, op::RemoveClipLane, op::SetClipSource, op::SetClipLooping,
        op::SetClipContent, op::SetAssetRecord, op::ImportMedia, op::ForgetMedia, op::SetLauncher,
        op::SetLaunchers, op::SetProjectSettings, op::AddArtifact, op::RemoveArtifact, op::SetArtifact,
        op::MoveArtifact, op::SetDeliverySpec>;

    static constexpr std::size_t kind_count = 75;

    // The payload, a variant over the 75 kinds. It is built in `storage_` by the
    // constructors in session_op.cpp and reached through this reference, so a file that
    // holds, passes or stores operations never makes the 75-way variant class: only the
    // files that read `value` itself do.
    Value& value;

    // An operation is its payload. The constructors, copies, moves, comparison and
    // destructor are defined in session_op.cpp, so the 75-way variant code is made once
    // for the program instead of in every file that holds an operation.
#define VELMORA_SESSION_OP_CONSTRUCTOR(Name) SessionOp(op::Name payload);  // NOLINT
    VELMORA_SESSION_OP_KINDS(VELMORA_SESSION_OP_CONSTRUCTOR)
#undef VELMORA_SESSION_OP_CONSTRUCTOR
    SessionOp(const SessionOp& other);
    SessionOp(SessionOp&& other) noexcept;
    SessionOp& operator=(const SessionOp& other);
    SessionOp& operator=(SessionOp&& other) noexcept;
    ~SessionOp();

    // The kind number, 0 to 74.
    std::size_t kind_number() const;
    // The kind's name, e.g. "AddTrack", "SetDeliverySpec".
    std::string_view kind() const;
    ReducerDomain reducer_domain() const;
    // (ledger flag, playback impact) of the kind.
    std::pair<bool, PlaybackImpact> metadata() const;
    EventEffect event_effect() const;
    // Whether a batch holding this kind must pass the clip-layout check.
    bool needs_layout_check() const;

    // The payload when the operation is of kind T; nullptr otherwise.
    template <class T>
    const T* as() const {
        return static_cast<const T*>(payload_if(op::KindOf<T>::value));
    }

    friend bool operator==(const SessionOp& a, const SessionOp& b);

private:
    // The payload's address when the operation is of that kind number; nullptr otherwise.
    const void* payload_if(std::size_t number) const;

    alignas(op::payload_align) std::byte storage_[op::payload_size + op::payload_align];
};

static_assert(std::variant_size_v<SessionOp::Value> == SessionOp::kind_count);

// Calls `f` with the payload when `op` is one of `Kinds`, in that order, and says whether
// it was. Only the listed kinds are compiled, where std::visit over `value` makes all 75.
template <class... Kinds, class F>
bool visit_kinds(const SessionOp& op, F&& f) {
    return ((op.as<Kinds>() != nullptr && (f(*op.as<Kinds>()), true)) || ...);
}

// The name of a kind by its number; the kind table's first column.
std::string_view session_op_kind_name(std::size_t kind_number);

// The result of one successful reduction.
struct Applied {
    SessionOp inverse;
    std::string description;
    bool revision = false;  // committing writes a ledger Revision entry
    PlaybackImpact playback = PlaybackImpact::None;
};

// A reduction's result whose playback impact is that of the operation it applied.
inline Applied applied(SessionOp inverse, std::string description, bool revision, const SessionOp& forward) {
    return Applied{std::move(inverse), std::move(description), revision, forward.metadata().second};
}

// Why an edit was refused. Rejected names what was refused (an operation's kind
// name, or "empty transaction"); its text is "{} was refused or would change
// nothing". Named carries its own reason and a fixed name; its text is the reason.
struct EditRefusal {
    enum class Kind : std::uint8_t { Rejected, Named };
    using enum Kind;

    Kind kind = Kind::Rejected;
    std::string name;
    std::string reason_text;  // Named only

    static EditRefusal rejected(std::string name) { return {Kind::Rejected, std::move(name), {}}; }
    static EditRefusal rejected_named(std::string name, std::string reason) {
        return {Kind::Named, std::move(name), std::move(reason)};
    }

    std::string reason() const;
    std::string display() const { return reason(); }

    friend bool operator==(const EditRefusal&, const EditRefusal&) = default;
};

}  // namespace velmora
