/*
 * Checks that BindingRef's ordering, equality, track lookup and hash key depend on its form and on
 * the fields that form uses, and ignore the rest. The key tests rebuild the expected hash input by
 * hand with the sip helper, so they pin the exact sequence of words and bytes that key() feeds to
 * the hasher.
 */
#include "model/editor/binding_ref.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "base/siphash.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::editor {
namespace {

using automation::ParamRef;

// Parameter lanes come first, then clip lanes, then clip parameters. Within a parameter the kind
// outranks the ids, so volume of track 9 sorts before pan of track 1. A clip lane compares track,
// clip, target and then voice, which is why Bend with voice 3 precedes a note target with voice 0.
// A clip parameter compares its clip before its parameter.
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
    // Writing the bound as i + 1 < size() avoids the unsigned wrap that size() - 1 would have on
    // an empty list.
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
    // The target stays Bend, so the controller number is leftover payload and must not affect
    // equality.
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
    // The track comes from the wrapped parameter, so the answer is 5 and not the clip id 9.
    EXPECT_EQ(BindingRef::clip_param(9, ParamRef::track_pan(5)).track_id(), 5u);
}

TEST(BindingRef, SortsAndDeduplicates) {
    std::vector<BindingRef> lanes{BindingRef::for_param(ParamRef::track_pan(1)),
                                  BindingRef::for_param(ParamRef::track_volume(1)),
                                  BindingRef::for_param(ParamRef::track_volume(1))};
    // std::unique drops only neighbouring equals, so the two volume lanes must be brought together
    // by sorting first.
    std::sort(lanes.begin(), lanes.end());
    lanes.erase(std::unique(lanes.begin(), lanes.end()), lanes.end());
    // Stops the test here on a wrong size, before the indexing below could run past the end.
    ASSERT_EQ(lanes.size(), 2u);
    EXPECT_EQ(debug(lanes[0]), "Param(TrackVolume(1))");
    EXPECT_EQ(debug(lanes[1]), "Param(TrackPan(1))");
}

}  // namespace
}  // namespace velmora::editor

namespace velmora::editor {
namespace {

// Hashes the words as eight bytes each, then the trailing bytes as one byte each, so a test can
// spell out mixed-width input.
std::uint64_t sip(std::initializer_list<std::uint64_t> words,
                  std::initializer_list<std::uint8_t> bytes = {}) {
    SipHasher13 h;
    for (std::uint64_t w : words) {
        std::uint8_t b[8];
        // Low byte first whatever the host's byte order: 0x0102 is written as 02 01 and six zeros.
        for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(w >> (8 * i));
        h.write(b, 8);
    }
    for (std::uint8_t b : bytes) h.write(&b, 1);
    return h.finish();
}

TEST(BindingRef, KeyHashesTheFormAndItsFields) {
    using automation::ParamRef;
    // The words are form 0, parameter kind 0 and track 3.
    EXPECT_EQ(BindingRef::for_param(ParamRef::track_volume(3)).key(), sip({0, 0, 3}));
    EXPECT_EQ(BindingRef::for_param(ParamRef::device_param(1, 2, 3)).key(), sip({0, 2, 1, 2, 3}));
    // Form 1, track 1, clip 5 and target kind 4 are full words, while the controller number 74 and
    // the voice 2 take a single byte each.
    EXPECT_EQ(BindingRef::clip_lane(1, 5, ControlTarget::for_cc(74), VoiceId{2}).key(),
              sip({1, 1, 5, 4}, {74, 2}));
    // Unlike a controller number, the note id 9 is hashed as a full word; the voice is still one
    // byte.
    EXPECT_EQ(BindingRef::clip_lane(1, 5, ControlTarget::for_note(NoteId{9}), VoiceId{0}).key(),
              sip({1, 1, 5, 3, 9}, {0}));
    EXPECT_EQ(BindingRef::clip_param(7, ParamRef::device_bypass(3, 4)).key(), sip({2, 7, 3, 3, 4}));
    // Fields of other forms never reach the hash.
    BindingRef stray = BindingRef::for_param(ParamRef::track_volume(3));
    stray.clip = 99;
    EXPECT_EQ(stray.key(), BindingRef::for_param(ParamRef::track_volume(3)).key());
}

}  // namespace
}  // namespace velmora::editor
