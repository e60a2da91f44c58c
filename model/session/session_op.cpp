/*
 * Answers fixed questions about a session operation from its kind alone: its name, the reducer
 * that applies it, its ledger flag, its playback impact and whether the clip layout must be
 * checked. These answers come from one constant table indexed by the kind number, so the payload's
 * contents never change them. The announced event is the exception: it is worked out from the
 * payload, because it carries track and clip ids. The wording of an edit refusal is also produced
 * here. Nothing in this code changes an operation or keeps state between calls.
 */
#include "model/session/session_op.hpp"

#include <array>

#include <fmt/format.h>

namespace velmora {

namespace {

using D = ReducerDomain;
using P = PlaybackImpact;

// One row of the kind table.
struct KindRow {
    // Views a string literal, so a name handed out stays valid after the operation it was asked of
    // is gone.
    std::string_view name;
    ReducerDomain domain;
    bool ledger;
    PlaybackImpact playback;
    bool check;  // a batch holding the kind must pass the clip-layout check
};

// The position of a row is its kind number, so the rows must keep the order of
// VELMORA_SESSION_OP_KINDS and SessionOp::Value. MoveTrack is kind 4 and reads the fifth row:
// Tracks, no ledger entry, FullRebuild, no layout check. A row left out would still compile: later
// kinds would read their neighbour's row, and the last would get an empty name and zero values.
// The domain does not follow from the position either: SetProjectSettings is kind 69 but belongs
// to Tracks.
constexpr std::array<KindRow, SessionOp::kind_count> kKinds{{
    {"AddTrack", D::Tracks, true, P::FullRebuild, false},
    {"InsertTrack", D::Tracks, true, P::FullRebuild, true},
    {"DuplicateTrack", D::Tracks, true, P::FullRebuild, true},
    {"RemoveTrack", D::Tracks, true, P::FullRebuild, true},
    {"MoveTrack", D::Tracks, false, P::FullRebuild, false},
    {"SetArmed", D::Tracks, false, P::None, false},
    {"SetMonitorMode", D::Tracks, false, P::None, false},
    {"SetSolo", D::Tracks, false, P::ParametersOnly, false},
    {"SetMuted", D::Tracks, false, P::ParametersOnly, false},
    {"SetTrackName", D::Tracks, true, P::None, false},
    {"SetAutomation", D::Tracks, false, P::ParametersOnly, false},
    {"SetVolume", D::Tracks, false, P::ParametersOnly, false},
    {"SetPan", D::Tracks, false, P::ParametersOnly, false},
    {"SetMultichannelTrack", D::Tracks, false, P::FullRebuild, false},
    {"SetMultichannelRouting", D::Tracks, false, P::FullRebuild, false},
    {"SetProjectOutput", D::Tracks, false, P::FullRebuild, false},
    {"SetMasterVolume", D::Tracks, false, P::ParametersOnly, false},
    {"SetTrackOutput", D::Tracks, false, P::FullRebuild, false},
    {"SetTrackInput", D::Tracks, false, P::None, false},
    {"SetSends", D::Tracks, false, P::FullRebuild, false},
    {"RemoveClip", D::Clips, true, P::FullRebuild, true},
    {"InsertClip", D::Clips, true, P::FullRebuild, true},
    {"AddClip", D::Clips, true, P::FullRebuild, true},
    {"MoveClip", D::Clips, false, P::FullRebuild, true},
    {"SetClipName", D::Clips, true, P::None, true},
    {"SetClipTrim", D::Clips, false, P::FullRebuild, true},
    {"SplitClip", D::Clips, true, P::FullRebuild, true},
    {"MergeClips", D::Clips, true, P::FullRebuild, true},
    {"AddMarker", D::Clips, true, P::None, false},
    {"RemoveMarker", D::Clips, true, P::None, false},
    {"InsertDevice", D::Devices, true, P::FullRebuild, false},
    {"RemoveDevice", D::Devices, true, P::FullRebuild, false},
    {"ReplaceDevice", D::Devices, true, P::FullRebuild, false},
    {"MoveDevice", D::Devices, false, P::FullRebuild, false},
    {"SetBypass", D::Devices, false, P::FullRebuild, false},
    {"SetPluginParam", D::Devices, false, P::FullRebuild, false},
    {"SetSamplerSource", D::Devices, true, P::FullRebuild, false},
    {"BindParam", D::Automation, false, P::FullRebuild, false},
    {"BindControl", D::Automation, false, P::None, false},
    {"SetCurve", D::Automation, false, P::ParametersOnly, false},
    {"SetBindingDepth", D::Automation, false, P::ParametersOnly, false},
    {"BindClipParam", D::Automation, false, P::FullRebuild, false},
    {"SetClipCurve", D::Automation, false, P::ParametersOnly, false},
    {"AddScene", D::Launcher, true, P::None, false},
    {"RemoveScene", D::Launcher, true, P::FullRebuild, false},
    {"SetSceneStart", D::Launcher, false, P::None, false},
    {"SetSceneName", D::Launcher, false, P::None, false},
    {"MoveSlotToSlot", D::Launcher, false, P::FullRebuild, false},
    {"SetSceneKey", D::Launcher, false, P::None, false},
    {"MoveClipToSlot", D::Launcher, false, P::FullRebuild, true},
    {"MoveSlotToArrangement", D::Launcher, false, P::FullRebuild, true},
    {"AddClipToSlot", D::Launcher, true, P::FullRebuild, true},
    {"ClearSlot", D::Launcher, true, P::FullRebuild, true},
    {"QueueLaunchers", D::Launcher, false, P::None, false},
    {"SetClipLength", D::Launcher, false, P::FullRebuild, true},
    {"SetClipNotes", D::Events, false, P::FullRebuild, false},
    {"AddNotes", D::Events, false, P::FullRebuild, false},
    {"RemoveNotes", D::Events, false, P::FullRebuild, false},
    {"SetNotes", D::Events, false, P::FullRebuild, false},
    {"SetClipLane", D::Events, false, P::FullRebuild, false},
    {"RemoveClipLane", D::Events, false, P::FullRebuild, false},
    {"SetClipSource", D::Events, false, P::FullRebuild, false},
    {"SetClipLooping", D::Events, false, P::FullRebuild, false},
    {"SetClipContent", D::Events, true, P::FullRebuild, false},
    {"SetAssetRecord", D::Media, true, P::FullRebuild, false},
    {"ImportMedia", D::Media, true, P::FullRebuild, false},
    {"ForgetMedia", D::Media, true, P::FullRebuild, false},
    {"SetLauncher", D::Launcher, false, P::FullRebuild, false},
    {"SetLaunchers", D::Launcher, false, P::FullRebuild, false},
    {"SetProjectSettings", D::Tracks, true, P::FullRebuild, false},
    {"AddArtifact", D::Export, true, P::None, false},
    {"RemoveArtifact", D::Export, true, P::None, false},
    {"SetArtifact", D::Export, false, P::None, false},
    {"MoveArtifact", D::Export, false, P::None, false},
    {"SetDeliverySpec", D::Export, false, P::None, false},
}};

// The index is not range-checked; it relies on kind_number() staying within 0 to 74.
const KindRow& row(const SessionOp& op) { return kKinds[op.kind_number()]; }

}  // namespace

// Takes a bare number from the caller, so the lookup is checked: 74 gives "SetDeliverySpec", while
// 75 or more throws std::out_of_range.
std::string_view session_op_kind_name(std::size_t kind_number) { return kKinds.at(kind_number).name; }

std::string_view SessionOp::kind() const { return row(*this).name; }

ReducerDomain SessionOp::reducer_domain() const { return row(*this).domain; }

// The second half is also what applied() copies into a reduction's result, so changing a row's
// playback column changes forward edits built that way too.
std::pair<bool, PlaybackImpact> SessionOp::metadata() const {
    return {row(*this).ledger, row(*this).playback};
}

// Independent of the playback impact: SetClipName leaves playback alone yet asks for the check,
// while MoveTrack forces a rebuild and does not.
bool SessionOp::needs_layout_check() const { return row(*this).check; }

// An operation has exactly one kind, so at most one of these tests matches and their order does
// not affect the result.
EventEffect SessionOp::event_effect() const {
    if (const auto* o = as<op::AddTrack>()) return {EventEffect::TrackAdded, o->track, 0};
    // The inserting kinds carry a whole Track, so the id is read from inside it; AddTrack holds
    // the bare id.
    if (const auto* o = as<op::InsertTrack>()) return {EventEffect::TrackAdded, o->track.id, 0};
    if (const auto* o = as<op::DuplicateTrack>()) return {EventEffect::TrackAdded, o->track.id, 0};
    if (const auto* o = as<op::RemoveTrack>()) return {EventEffect::TrackRemoved, o->track, 0};
    if (const auto* o = as<op::RemoveClip>()) return {EventEffect::ClipRemoved, o->track, o->clip};
    // A merge announces the right-hand clip as the removed one; the left id is not reported.
    // Merging left 7 with right 9 on track 2 gives ClipRemoved with track 2 and clip 9.
    if (const auto* o = as<op::MergeClips>()) return {EventEffect::ClipRemoved, o->track, o->right};
    if (as<op::BindControl>()) return {EventEffect::BindingsChanged, 0, 0};
    if (as<op::AddMarker>()) return {EventEffect::LedgerChanged, 0, 0};
    // Every other kind yields Kind::None with both ids zero, even when its row records a ledger
    // entry or a rebuild, as InsertClip does.
    return {};
}

std::string EditRefusal::reason() const {
    // The name is left out of a Named refusal's text, so the reason has to make sense by itself.
    if (kind == Kind::Named) return reason_text;
    return fmt::format("{} was refused or would change nothing", name);
}

}  // namespace velmora
