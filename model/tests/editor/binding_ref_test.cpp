#include "model/editor/binding_ref.hpp"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::editor {
namespace {

using automation::ParamRef;

TEST(BindingRef, OrdersByFormThenByTheFormsOwnFields) {
    // Each entry is strictly less than the next one.
    const std::vector<BindingRef> ascending{
        BindingRef::for_param(ParamRef::track_volume(9)),
        BindingRef::for_param(ParamRef::track_pan(1)),
        BindingRef::for_param(ParamRef::device_param(1, 2, 3)),
        BindingRef::for_param(ParamRef::device_param(1, 2, 4)),
        BindingRef::for_param(ParamRef::device_bypass(1, 1)),
        BindingRef::clip_lane(1, 5, ControlTarget::Bend, VoiceId{3}),
        BindingRef::clip_lane(1, 5, ControlTarget::for_note(NoteId{2}), VoiceId{0}),
        BindingRef::clip_lane(1, 5, ControlTarget::for_cc(1), VoiceId{0}),
        BindingRef::clip_lane(1, 5, ControlTarget::for_cc(74), VoiceId{0}),
        BindingRef::clip_lane(1, 5, ControlTarget::for_cc(74), VoiceId{1}),
        BindingRef::clip_lane(1, 6, ControlTarget::Pressure, VoiceId{0}),
        BindingRef::clip_lane(2, 0, ControlTarget::Pressure, VoiceId{0}),
        BindingRef::clip_param(0, ParamRef::track_pan(9)),
        BindingRef::clip_param(4, ParamRef::track_volume(1)),
        BindingRef::clip_param(4, ParamRef::device_param(1, 1, 1)),
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        SCOPED_TRACE(debug(ascending[i]) + " < " + debug(ascending[i + 1]));
        EXPECT_LT(ascending[i], ascending[i + 1]);
        EXPECT_GT(ascending[i + 1], ascending[i]);
        EXPECT_NE(ascending[i], ascending[i + 1]);
    }
}

TEST(BindingRef, FieldsOfOtherFormsNeverCount) {
    // A parameter lane that happens to carry clip fields is still the same lane.
    BindingRef a = BindingRef::for_param(ParamRef::track_volume(1));
    BindingRef b = a;
    b.clip = 7;
    b.track = 3;
    b.target = ControlTarget::for_cc(9);
    EXPECT_EQ(a, b);
    // Equal targets ignore the payload of other target forms.
    BindingRef c = BindingRef::clip_lane(1, 2, ControlTarget::Bend, VoiceId{0});
    BindingRef d = c;
    d.target.cc = 40;
    EXPECT_EQ(c, d);
    BindingRef e = BindingRef::clip_param(2, ParamRef::track_pan(1));
    BindingRef f = e;
    f.voice = VoiceId{9};
    EXPECT_EQ(e, f);
}

TEST(BindingRef, TrackOfEachForm) {
    EXPECT_EQ(BindingRef::for_param(ParamRef::device_bypass(4, 9)).track_id(), 4u);
    EXPECT_EQ(BindingRef::clip_lane(6, 9, ControlTarget::Timbre, VoiceId{0}).track_id(), 6u);
    EXPECT_EQ(BindingRef::clip_param(9, ParamRef::track_pan(5)).track_id(), 5u);
}

TEST(BindingRef, SortsAndDeduplicates) {
    std::vector<BindingRef> lanes{BindingRef::for_param(ParamRef::track_pan(1)),
                                  BindingRef::for_param(ParamRef::track_volume(1)),
                                  BindingRef::for_param(ParamRef::track_volume(1))};
    std::sort(lanes.begin(), lanes.end());
    lanes.erase(std::unique(lanes.begin(), lanes.end()), lanes.end());
    ASSERT_EQ(lanes.size(), 2u);
    EXPECT_EQ(debug(lanes[0]), "Param(TrackVolume(1))");
    EXPECT_EQ(debug(lanes[1]), "Param(TrackPan(1))");
}

}  // namespace
}  // namespace velmora::editor
