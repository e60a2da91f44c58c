/*
 * Checks what the transport makes of a control being moved, held, committed and let go. While
 * stopped, or on a track whose mode does not write, the gestures reach the session as edits; while
 * playing in a writing mode they are captured in a parameter pass, which leaves the transport as a
 * ParamPass event when it ends. The tests set the mode of track 1 and the play position before the
 * first gesture, because these decide which way it goes. They then compare the session's edits and
 * rides, the running pass and the emitted events.
 */
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/transport_rig.hpp"

namespace velmora {
namespace {

using automation::ParamRef;
using playback::EnginePhase;
using testing::TransportRig;
using transport::Transport;
using transport::TransportEvent;

// Shortens the gesture calls: each one runs through act, which supplies the transport and the
// context it needs. Only set says whether a hand is on the control; move has no such flag.
struct GestureRig : TransportRig {
    void set(const ParamRef& p, std::uint16_t v, bool held) {
        act([&](Transport& t, Transport::Cx& cx) { t.set_param(p, Level{v}, held, cx); });
    }
    void move(const ParamRef& p, std::uint16_t v) {
        act([&](Transport& t, Transport::Cx& cx) { t.move_control_param(p, Level{v}, cx); });
    }
    void commit(const ParamRef& p, std::uint16_t v) {
        act([&](Transport& t, Transport::Cx& cx) { t.commit_control_param(p, Level{v}, cx); });
    }
    void release(const ParamRef& p) {
        act([&](Transport& t, Transport::Cx& cx) { t.release_param(p, cx); });
    }
    // Picks the finished passes out of the emitted events, in the order they were sent. They are
    // copies, so the result stays valid when more events arrive.
    std::vector<TransportEvent::ParamPass> passes() const {
        std::vector<TransportEvent::ParamPass> out;
        for (const auto& e : emitted)
            if (const auto* p = e.as<TransportEvent::ParamPass>()) out.push_back(*p);
        return out;
    }
};

// All three belong to track 1, so a single entry in the session's modes governs them.
const ParamRef kVolume = ParamRef::track_volume(1);
const ParamRef kPan = ParamRef::track_pan(1);
const ParamRef kCutoff = ParamRef::device_param(1, 10, 3);

TEST(TransportGesturesTest, AFaderMovedWhileStoppedIsOneEditAtCommit) {
    GestureRig rig;
    // Latch would capture these moves during playback. Nothing is playing here, so no pass starts.
    rig.session->modes[1] = AutomationMode::Latch;
    rig.move(kVolume, 100);
    rig.move(kVolume, 200);
    EXPECT_TRUE(rig.session->edits.empty()) << "moves of a control that writes nothing wait for the commit";
    rig.commit(kVolume, 300);
    ASSERT_EQ(rig.session->edits.size(), 1u);
    // The one edit carries the committed level; the earlier 100 and 200 leave no trace.
    EXPECT_EQ(std::get<1>(rig.session->edits[0]), Level{300});
    EXPECT_FALSE(rig.t().param_pass().has_value());
    EXPECT_TRUE(rig.passes().empty());
}

// A held control that writes no automation rides one edit until the hand comes off: each
// move after the first names the edit to fold into; a release, a commit or a move without the
// hand ends the ride, and each control rides its own.
TEST(TransportGesturesTest, AHeldControlWhileStoppedRidesOneEditUntilLetGo) {
    using Ride = transport::testing::FakeTransportSession::Ride;
    enum class Step { Held, Loose, Release, Commit };
    struct Case {
        Step step;
        ParamRef param;
        std::uint16_t value;
        std::optional<Ride> ride;  // what the session is asked to ride, if anything
    };
    // The last member of a ride names the edit to fold into and is empty when a ride begins. It
    // does not count edits: the first pan move is the third edit, yet later pan moves name 2, as
    // the second ride begun. Letting go of volume leaves pan's ride at 2. The value in the Release
    // row is not used.
    const Case cases[] = {
        {Step::Held, kVolume, 100, Ride{kVolume, Level{100}, std::nullopt}},
        {Step::Held, kVolume, 200, Ride{kVolume, Level{200}, 1}},
        {Step::Held, kPan, 50, Ride{kPan, Level{50}, std::nullopt}},
        {Step::Held, kVolume, 300, Ride{kVolume, Level{300}, 1}},
        {Step::Held, kPan, 60, Ride{kPan, Level{60}, 2}},
        {Step::Release, kVolume, 0, std::nullopt},
        {Step::Held, kVolume, 400, Ride{kVolume, Level{400}, std::nullopt}},
        {Step::Held, kPan, 70, Ride{kPan, Level{70}, 2}},
        {Step::Commit, kPan, 70, std::nullopt},
        {Step::Held, kPan, 80, Ride{kPan, Level{80}, std::nullopt}},
        {Step::Loose, kVolume, 500, std::nullopt},
        {Step::Held, kVolume, 600, Ride{kVolume, Level{600}, std::nullopt}},
    };
    GestureRig rig;
    rig.session->modes[1] = AutomationMode::Touch;
    std::size_t edits = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // Taken before the step, so a ride that should not have been asked for is noticed as well
        // as a missing one.
        const std::size_t rides = rig.session->rides.size();
        switch (c.step) {
            case Step::Held: rig.set(c.param, c.value, true); break;
            case Step::Loose: rig.set(c.param, c.value, false); break;
            case Step::Release: rig.release(c.param); break;
            case Step::Commit: rig.commit(c.param, c.value); break;
        }
        if (c.ride) {
            ASSERT_EQ(rig.session->rides.size(), rides + 1);
            EXPECT_EQ(rig.session->rides.back(), *c.ride);
        } else {
            EXPECT_EQ(rig.session->rides.size(), rides);
        }
        // A release is the only step that leaves the edit count alone. Loose moves and commits
        // edit without riding.
        if (c.step == Step::Held || c.step == Step::Loose || c.step == Step::Commit) ++edits;
        EXPECT_EQ(rig.session->edits.size(), edits) << "every move and a commit edit the document";
    }
    EXPECT_FALSE(rig.t().param_pass().has_value());
}

TEST(TransportGesturesTest, TouchEndsThePassWhenTheLastControlIsLetGo) {
    GestureRig rig;
    rig.session->modes[1] = AutomationMode::Touch;
    rig.playing_at(1000);
    rig.move(kVolume, 10);
    rig.playing_at(1100);
    rig.move(kPan, 20);
    rig.move(kVolume, 30);
    ASSERT_TRUE(rig.t().param_pass().has_value());
    // The pass starts where the first control was moved; the later pan move at 1100 joins the same
    // pass.
    EXPECT_EQ(rig.t().param_pass()->start, 1000u);
    EXPECT_TRUE(rig.session->edits.empty()) << "a pass changes nothing in the session while it runs";

    rig.commit(kVolume, 30);  // let go of one: the pass runs on
    EXPECT_TRUE(rig.t().param_pass().has_value());
    EXPECT_TRUE(rig.passes().empty());
    rig.playing_at(1500);
    rig.release(kPan);  // the last one: the pass ends
    EXPECT_FALSE(rig.t().param_pass().has_value());
    const auto passes = rig.passes();
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].start, 1000u);
    EXPECT_EQ(passes[0].end, 1500u);
    ASSERT_EQ(passes[0].captured.size(), 2u);
    EXPECT_EQ(passes[0].captured[0].first, kVolume) << "parameters in their order";
    // Volume holds two points, 10 at 1000 and 30 at 1100. The commit that let go of it added no
    // third one.
    ASSERT_EQ(passes[0].captured[0].second.size(), 2u);
    EXPECT_EQ(passes[0].captured[0].second[0].at, 1000u);
    EXPECT_EQ(passes[0].captured[0].second[1].value, Level{30});
    EXPECT_EQ(passes[0].captured[1].first, kPan);
    EXPECT_TRUE(rig.session->edits.empty());
}

TEST(TransportGesturesTest, LatchRunsOnUntilTheTransportStops) {
    GestureRig rig;
    rig.session->modes[1] = AutomationMode::Latch;
    rig.playing_at(0);
    rig.move(kCutoff, 500);
    rig.release(kCutoff);
    // The parameter was captured by the running pass, so this late commit does not become an edit,
    // and its 600 does not end the pass either.
    rig.commit(kCutoff, 600);  // no longer held: nothing happens
    EXPECT_TRUE(rig.t().param_pass().has_value());
    EXPECT_TRUE(rig.session->edits.empty());
    rig.playing_at(4000);
    rig.act([](Transport& t, Transport::Cx& cx) { t.stop(cx); });
    const auto passes = rig.passes();
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].end, 4000u);
    // The order matters to whoever listens: the captured pass arrives before the news that the
    // transport has halted.
    ASSERT_EQ(rig.emitted.size(), 2u);
    EXPECT_TRUE(rig.emitted[0].as<TransportEvent::ParamPass>()) << "the pass ends before the halt";
    EXPECT_TRUE(rig.emitted[1].as<TransportEvent::Halted>());
}

TEST(TransportGesturesTest, ACommitForAnUncapturedParameterIsAnOrdinaryEdit) {
    GestureRig rig;
    rig.session->modes[1] = AutomationMode::Write;
    rig.playing_at(0);
    // Captured although no hand is on the control, so the pass runs with an empty set of held
    // parameters.
    rig.set(kVolume, 5, false);
    // Pan is not part of the running pass, so its commit goes to the session as an edit and is not
    // added to the capture.
    rig.commit(kPan, 7);
    ASSERT_EQ(rig.session->edits.size(), 1u);
    EXPECT_EQ(std::get<0>(rig.session->edits[0]), kPan);
    ASSERT_TRUE(rig.t().param_pass().has_value());
    EXPECT_EQ(rig.t().param_pass()->captured.size(), 1u);
    EXPECT_TRUE(rig.t().param_pass()->held.empty());
}

TEST(TransportGesturesTest, ReadModeAndUnknownTracksEditAtOnce) {
    GestureRig rig;
    rig.session->modes[1] = AutomationMode::Read;
    rig.playing_at(0);
    rig.set(kVolume, 9, true);
    // No mode was set for track 99. Its control is treated like one in Read mode: edited at once,
    // even while playing and held.
    rig.set(ParamRef::track_volume(99), 9, true);
    EXPECT_EQ(rig.session->edits.size(), 2u);
    EXPECT_FALSE(rig.t().param_pass().has_value());
}

TEST(TransportGesturesTest, APassThatCapturedNothingEmitsNothing) {
    GestureRig rig;
    rig.playing_at(0);
    // Both calls run in one act with no pass open. Finishing then emits no pass, and the two
    // together cause a single halt.
    rig.act([](Transport& t, Transport::Cx& cx) {
        t.finish_pass(cx);
        t.locate(10, cx);
    });
    EXPECT_TRUE(rig.passes().empty());
    EXPECT_EQ(rig.halts(), 1u);
}

}  // namespace
}  // namespace velmora
