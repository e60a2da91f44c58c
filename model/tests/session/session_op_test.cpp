/*
 * Checks what the session derives from an edit operation: its kind and reducer domain, the event
 * it announces and which waveforms it makes stale. Most of these answers come from the operation
 * alone, so many are built with empty values. The waveform answer also needs the session, because
 * the same operation matters only if the track or clip it names has a waveform. The tests are
 * tables of cases, with a shared fixture session for the waveform part. Refusal texts are checked
 * as well.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora {
namespace {

using testing::describe;
using testing::lane;
using testing::media_clip;

// The set drops duplicates, so its size equals kind_count only if all names differ. The fixed
// indexes below catch a kind that is inserted or moved, because every later position would shift.
TEST(SessionOp, KindTableNamesEveryKindOnceInOrder) {
    std::set<std::string_view> names;
    for (std::size_t k = 0; k < SessionOp::kind_count; ++k) names.insert(session_op_kind_name(k));
    EXPECT_EQ(names.size(), SessionOp::kind_count);
    EXPECT_EQ(session_op_kind_name(0), "AddTrack");
    EXPECT_EQ(session_op_kind_name(19), "SetSends");
    EXPECT_EQ(session_op_kind_name(54), "SetClipLength");
    EXPECT_EQ(session_op_kind_name(69), "SetProjectSettings");
    EXPECT_EQ(session_op_kind_name(74), "SetDeliverySpec");
}

TEST(SessionOp, KindDomainAndMetadataByKind) {
    struct Case {
        SessionOp op;
        std::string_view kind;
        ReducerDomain domain;
        bool ledger;
        PlaybackImpact playback;
        bool check;
    };
    // The operations hold default values, so these answers must depend on the kind alone. The
    // columns vary independently: SetClipName needs the layout check without touching playback,
    // and AddTrack rebuilds playback without needing that check.
    const Case cases[]{
        {op::SetMultichannelRouting{}, "SetMultichannelRouting", ReducerDomain::Tracks, false,
         PlaybackImpact::FullRebuild, false},
        {op::AddTrack{}, "AddTrack", ReducerDomain::Tracks, true, PlaybackImpact::FullRebuild, false},
        {op::RemoveTrack{}, "RemoveTrack", ReducerDomain::Tracks, true, PlaybackImpact::FullRebuild, true},
        {op::SetVolume{}, "SetVolume", ReducerDomain::Tracks, false, PlaybackImpact::ParametersOnly, false},
        {op::SetArmed{}, "SetArmed", ReducerDomain::Tracks, false, PlaybackImpact::None, false},
        {op::SetClipName{}, "SetClipName", ReducerDomain::Clips, true, PlaybackImpact::None, true},
        {op::AddMarker{}, "AddMarker", ReducerDomain::Clips, true, PlaybackImpact::None, false},
        {op::SetSamplerSource{}, "SetSamplerSource", ReducerDomain::Devices, true,
         PlaybackImpact::FullRebuild, false},
        {op::BindControl{}, "BindControl", ReducerDomain::Automation, false, PlaybackImpact::None, false},
        {op::SetSceneStart{}, "SetSceneStart", ReducerDomain::Launcher, false, PlaybackImpact::None, false},
        {op::MoveClipToSlot{}, "MoveClipToSlot", ReducerDomain::Launcher, false, PlaybackImpact::FullRebuild,
         true},
        {op::SetClipContent{}, "SetClipContent", ReducerDomain::Events, true, PlaybackImpact::FullRebuild,
         false},
        {op::ForgetMedia{}, "ForgetMedia", ReducerDomain::Media, true, PlaybackImpact::FullRebuild, false},
        {op::SetLaunchers{}, "SetLaunchers", ReducerDomain::Launcher, false, PlaybackImpact::FullRebuild,
         false},
        {op::SetProjectSettings{}, "SetProjectSettings", ReducerDomain::Tracks, true,
         PlaybackImpact::FullRebuild, false},
        {op::SetDeliverySpec{}, "SetDeliverySpec", ReducerDomain::Export, false, PlaybackImpact::None, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.op.kind(), c.kind);
        EXPECT_EQ(c.op.reducer_domain(), c.domain) << c.kind;
        EXPECT_EQ(c.op.metadata(), std::make_pair(c.ledger, c.playback)) << c.kind;
        EXPECT_EQ(c.op.needs_layout_check(), c.check) << c.kind;
    }
}

TEST(SessionOp, EventEffects) {
    // Id 8 appears only inside the carried track, so the insert and duplicate cases show that the
    // announced id is read from there.
    Track carried = lane(8, "Copy");
    struct Case {
        SessionOp op;
        EventEffect effect;
    };
    // An effect is a kind, a track id and a clip id, with 0 where an id does not apply. Empty
    // braces mean the default effect, expected for RemoveMarker even though AddMarker reports a
    // ledger change.
    const Case cases[]{
        {testing::add_track(3, "A"), {EventEffect::TrackAdded, 3, 0}},
        {op::InsertTrack{carried, std::nullopt, 0}, {EventEffect::TrackAdded, 8, 0}},
        {op::DuplicateTrack{carried, std::nullopt, 0}, {EventEffect::TrackAdded, 8, 0}},
        {op::RemoveTrack{4}, {EventEffect::TrackRemoved, 4, 0}},
        {op::RemoveClip{4, 9}, {EventEffect::ClipRemoved, 4, 9}},
        {op::MergeClips{media_clip(1, 0, 1), 4, 1, 2}, {EventEffect::ClipRemoved, 4, 2}},  // the right clip
        {op::BindControl{}, {EventEffect::BindingsChanged, 0, 0}},
        {op::AddMarker{"m", 5}, {EventEffect::LedgerChanged, 0, 0}},
        {op::RemoveMarker{"m", 5}, {}},
        {op::SetVolume{1, 0.0f}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.op.event_effect(), c.effect) << c.op.kind();
}

TEST(EditRefusal, Texts) {
    EXPECT_EQ(EditRefusal::rejected("AddClip").reason(), "AddClip was refused or would change nothing");
    EXPECT_EQ(EditRefusal::rejected("empty transaction").reason(),
              "empty transaction was refused or would change nothing");
    // The first argument appears in neither text; a named refusal shows its second argument as it
    // stands, without the standard sentence around it.
    const EditRefusal named = EditRefusal::rejected_named("swap instrument", "that track has no instrument");
    EXPECT_EQ(named.reason(), "that track has no instrument");
    EXPECT_EQ(named.display(), "that track has no instrument");
}

TEST(WaveformImpact, MergeRules) {
    using W = WaveformImpact;
    struct Case {
        W a;
        W b;
        W want;
    };
    // Merging gives the narrowest scope that covers both sides. Two clips of track 1 widen to that
    // track, and anything across two tracks widens to everything. Clip 2 on track 1 and clip 2 on
    // track 2 are different clips, so an equal clip id must not be enough to match.
    const Case cases[]{
        {W::nothing(), W::one_clip(1, 2), W::one_clip(1, 2)},
        {W::one_track(1), W::nothing(), W::one_track(1)},
        {W::everything(), W::one_clip(1, 2), W::everything()},
        {W::one_clip(1, 2), W::everything(), W::everything()},
        {W::one_clip(1, 2), W::one_clip(1, 2), W::one_clip(1, 2)},
        {W::one_clip(1, 2), W::one_clip(1, 3), W::one_track(1)},
        {W::one_clip(1, 2), W::one_track(1), W::one_track(1)},
        {W::one_track(1), W::one_track(1), W::one_track(1)},
        {W::one_clip(1, 2), W::one_clip(2, 2), W::everything()},
        {W::one_track(1), W::one_track(2), W::everything()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(W::merge(c.a, c.b), c.want) << describe(c.a) << " + " << describe(c.b);
}

// Track 1 holds media clip 10 arranged and media clip 11 in slot 0; track 2 an
// event clip 20 in slot 0 and nothing with a waveform; track 3 a generated audio
// clip 30 and a picture clip 31.
Session waveform_fixture() {
    Session s = Session::blank(1, "x");
    Track a = lane(1, "A");
    a.clips.push_back(media_clip(10, 0, 100));
    a.slots.push_back(media_clip(11, 0, 100));
    Track b = lane(2, "B", devices::Domain::Events);
    b.slots.push_back(Clip::event(20, "e", {Samples{0}, Samples{10}},
                                  *EventSequence::create({Ticks{0}, Ticks{960}, 960}, {}, {})));
    Track c = lane(3, "C");
    // Both clips start as media clips and then have their content replaced, which keeps the id and
    // position that media_clip set.
    Clip generated = media_clip(30, 0, 10);
    generated.content = GeneratedClip{devices::Domain::Audio, GeneratedKind::Placeholder};
    Clip picture = media_clip(31, 10, 10);
    // This is still media content, but it selects a picture stream, so it separates having media
    // from having a waveform.
    picture.content = MediaClip{1, StreamSelection::picture(0), {}};
    c.clips = {generated, picture};
    // The tracks are copied into the session, so they must be complete by now. Order and map are
    // filled together to keep every listed id resolvable.
    for (auto* t : {&a, &b, &c}) {
        s.track_order.push_back(t->id);
        s.tracks.emplace(t->id, *t);
    }
    return s;
}

TEST(WaveformImpact, ByKind) {
    using W = WaveformImpact;
    // The session is const and no operation is applied: the impact is worked out from the state
    // before the edit.
    const Session s = waveform_fixture();
    Clip events_clip = s.track(2)->slots[0].value();
    // Two parameters of the same track, since volume alters the drawn waveform and pan does not;
    // bindings and curves must follow the same split.
    const automation::ParamRef volume1 = automation::ParamRef::track_volume(1);
    const automation::ParamRef pan1 = automation::ParamRef::track_pan(1);
    struct Case {
        const char* name;
        SessionOp op;
        W want;
    };
    // An operation that names a missing track or clip, or slot 5 where track 1 has one slot, gives
    // no impact instead of failing. Scope depends on the operation too: removing slot clip 11 by
    // id marks one clip, while clearing its slot marks everything. SetClipContent has to look at
    // the new content, since clip 20 holds events before the edit. MergeClips names the left clip
    // 10 here, whereas its event effect reports the right one. Changing or forgetting an asset
    // marks everything, but importing one marks nothing.
    const Case cases[]{
        {"SetVolume of a track with a media clip", op::SetVolume{1, -3.0f}, W::one_track(1)},
        {"SetVolume of a track without a waveform", op::SetVolume{2, -3.0f}, W::nothing()},
        {"SetVolume of a missing track", op::SetVolume{9, -3.0f}, W::nothing()},
        {"SetPan", op::SetPan{1, 0.5f}, W::nothing()},
        {"SetMasterVolume", op::SetMasterVolume{-3.0f}, W::nothing()},
        {"SetAutomation", op::SetAutomation{3, AutomationMode::Off}, W::one_track(3)},
        {"RemoveClip of a media clip", op::RemoveClip{1, 10}, W::one_clip(1, 10)},
        {"RemoveClip of a slot media clip", op::RemoveClip{1, 11}, W::one_clip(1, 11)},
        {"RemoveClip of an event clip", op::RemoveClip{2, 20}, W::nothing()},
        {"RemoveClip of a picture clip", op::RemoveClip{3, 31}, W::nothing()},
        {"RemoveClip of generated audio", op::RemoveClip{3, 30}, W::one_clip(3, 30)},
        {"RemoveClip of a missing clip", op::RemoveClip{1, 99}, W::nothing()},
        {"AddClip of a media clip", op::AddClip{media_clip(40, 0, 1), 2}, W::one_clip(2, 40)},
        {"AddClip to a missing track", op::AddClip{media_clip(40, 0, 1), 9}, W::nothing()},
        {"AddClipToSlot of an event clip", op::AddClipToSlot{events_clip, 1, 0}, W::nothing()},
        {"MergeClips names the left clip", op::MergeClips{media_clip(10, 0, 1), 1, 10, 11},
         W::one_clip(1, 10)},
        {"ClearSlot holding a media clip", op::ClearSlot{1, 0}, W::everything()},
        {"ClearSlot of an empty slot", op::ClearSlot{1, 5}, W::nothing()},
        {"ClearSlot holding an event clip", op::ClearSlot{2, 0}, W::nothing()},
        {"MoveDevice from a waveform track", op::MoveDevice{1, 1, 2, 0}, W::everything()},
        {"MoveDevice between tracks without", op::MoveDevice{1, 2, 9, 0}, W::nothing()},
        {"InsertDevice", op::InsertDevice{{}, 1, 0}, W::one_track(1)},
        {"BindParam of a track volume", op::BindParam{volume1, std::nullopt}, W::one_track(1)},
        {"SetCurve of a track pan", op::SetCurve{pan1, {}}, W::nothing()},
        {"SetBindingDepth of a track volume", op::SetBindingDepth{volume1, 5}, W::one_track(1)},
        {"BindClipParam of a media clip", op::BindClipParam{volume1, std::nullopt, 1, 10},
         W::one_clip(1, 10)},
        {"SetClipContent from events to media", op::SetClipContent{media_clip(0, 0, 1).content, 2, 20},
         W::one_clip(2, 20)},
        {"SetClipContent of a missing clip", op::SetClipContent{media_clip(0, 0, 1).content, 2, 21},
         W::nothing()},
        {"SetAssetRecord", op::SetAssetRecord{std::nullopt, 1}, W::everything()},
        {"ForgetMedia", op::ForgetMedia{1}, W::everything()},
        {"ImportMedia", op::ImportMedia{{}, 1}, W::nothing()},
    };
    // The case name is printed on failure because many cases share an operation kind, so the kind
    // alone would not tell them apart.
    for (const auto& c : cases) EXPECT_EQ(s.waveform_impact_for(c.op), c.want) << c.name;
}

}  // namespace
}  // namespace velmora
