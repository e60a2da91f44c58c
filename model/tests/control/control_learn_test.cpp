// MIDI learn: the state table with its capture events, what is heard and
// proposed, and a confirmed binding landing in the session as one undoable step.
#include "model/surfaces/control_learn.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/session/session_views.hpp"
#include "model/testing/assertion_failures.hpp"
#include "model/tests/control/surface_rig.hpp"

namespace velmora::control {
namespace {

// Adds a learner to the surface rig it inherits, built from that rig's session and app. Tests
// change the learner through `learning` and read it back through `l` and `proposal`. Where the
// surface state is needed as well, the test itself passes on the capture flag and the raw input.
struct LearnRig : SurfaceRig {
    gui::Entity<ControlLearn> learn = ControlLearn::create(doc, app);
    std::vector<bool> captures;
    // The handler writes to `captures` through `this`, so it is declared after that vector: it
    // starts once the vector exists and is destroyed before it.
    gui::Subscription captures_sub = app.subscribe<LearnCapture>(
        learn, [this](const auto&, const LearnCapture& e, gui::App&) { captures.push_back(e.capturing); });

    using SurfaceRig::SurfaceRig;

    // Runs f inside an update of the learner, then drains the app, so that events f emitted have
    // been delivered before the caller checks anything. The result is held in r across the drain,
    // so f has to return a value; callers with nothing to report return 0.
    template <class F>
    decltype(auto) learning(F&& f) {
        auto r = learn.update(app, [&](ControlLearn& l, ControlLearn::Cx& cx) { return f(l, cx); });
        app.run_until_idle();
        return r;
    }
    void hear(const SurfaceInput& i) {
        learning([&](ControlLearn& l, ControlLearn::Cx& cx) {
            l.hear(i, cx);
            return 0;
        });
    }
    std::optional<LearnProposal> proposal() const { return learn.read(app).proposal(doc.read(app)); }
    const ControlLearn& l() const { return learn.read(app); }
};

const SurfaceTarget kVolume = SurfaceTarget::of_param(ParamRef::track_volume(1));
const SurfaceTarget kPan = SurfaceTarget::of_param(ParamRef::track_pan(2));
const SurfaceTarget kPlay = SurfaceTarget::of_command({SurfaceCommand::Play, 0});

enum class Step { Toggle, HoverVolume, HoverPan, Settle, PickHovered, PickPan, Hear, Confirm, Dismiss };

// The rows run on a single rig, each starting from the state the one before left behind, so a row
// cannot be moved, added or removed without tracing those after it. Row numbers in failures count
// from 0.
TEST(ControlLearn, StateTable) {
    struct Row {
        Step step;
        bool active;
        std::optional<bool> listening;  // absent: no capture; false: capture, nothing heard
        std::vector<bool> captures;     // events this step emits
        // The mark of kVolume alone, whatever target the step touches: picking the pan leaves the
        // volume Hovered or Learnable, not Listening.
        LearnMark volume;
        std::optional<bool> dismissed = std::nullopt;
    };
    // One walk through off, armed, capturing and heard with every transition.
    const std::vector<Row> rows{
        {Step::Dismiss, false, std::nullopt, {}, LearnMark::Off, false},
        {Step::PickHovered, false, std::nullopt, {}, LearnMark::Off},
        {Step::HoverVolume, false, std::nullopt, {}, LearnMark::Off},
        {Step::Confirm, false, std::nullopt, {}, LearnMark::Off},
        {Step::Toggle, true, std::nullopt, {}, LearnMark::Learnable},
        {Step::PickHovered, true, std::nullopt, {}, LearnMark::Learnable},
        {Step::HoverVolume, true, std::nullopt, {}, LearnMark::Hovered},
        {Step::HoverPan, true, std::nullopt, {}, LearnMark::Hovered},  // the first hover wins
        {Step::Settle, true, std::nullopt, {}, LearnMark::Hovered},
        {Step::Settle, true, std::nullopt, {}, LearnMark::Learnable},  // nothing hovered since
        {Step::HoverVolume, true, std::nullopt, {}, LearnMark::Hovered},
        {Step::PickHovered, true, false, {true}, LearnMark::Listening},
        {Step::Confirm, true, false, {}, LearnMark::Listening},  // nothing heard: no proposal
        {Step::Hear, true, true, {}, LearnMark::Listening},
        {Step::PickPan, true, false, {true}, LearnMark::Hovered},  // restarts on the new target
        {Step::Dismiss, true, std::nullopt, {false}, LearnMark::Hovered, true},
        {Step::PickPan, true, false, {true}, LearnMark::Hovered},
        {Step::Toggle, false, std::nullopt, {false}, LearnMark::Off},
        {Step::PickPan, true, false, {true}, LearnMark::Learnable},  // pick switches learn on
        {Step::Hear, true, true, {}, LearnMark::Learnable},
        {Step::Confirm, true, std::nullopt, {false}, LearnMark::Learnable},
        {Step::Dismiss, false, std::nullopt, {}, LearnMark::Off, true},
    };
    LearnRig rig;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // Emptied for each row, so the list holds that step's events alone. Row 14 picks the pan
        // while the volume is being captured and gets a second true with no false in between.
        rig.captures.clear();
        std::optional<bool> dismissed;
        rig.learning([&](ControlLearn& l, ControlLearn::Cx& cx) {
            switch (row.step) {
                case Step::Toggle: l.toggle(cx); break;
                case Step::HoverVolume: l.hover(kVolume, cx); break;
                case Step::HoverPan: l.hover(kPan, cx); break;
                // Settling closes a round of hovers: the call in row 8 keeps the target hovered
                // since the last one, and the call in row 9, with no hover in between, drops it.
                case Step::Settle: l.settle(cx); break;
                // Needs a hovered target. Row 5 starts no capture although learn is on, because
                // the hover in row 2 came while learn was off and was not kept.
                case Step::PickHovered: l.pick_hovered(cx); break;
                case Step::PickPan: l.pick(kPan, cx); break;
                case Step::Hear: l.hear(absolute_in("fader.1", 1000), cx); break;
                case Step::Confirm: l.confirm(0, cx); break;
                // Dismissing goes back one level at a time: with a capture running it ends the
                // capture and leaves learn on (row 15), without one it switches learn off (row
                // 21).
                case Step::Dismiss: dismissed = l.dismiss(cx); break;
            }
            return 0;
        });
        EXPECT_EQ(rig.l().active(), row.active) << "row " << i;
        const auto& listening = rig.l().listening();
        EXPECT_EQ(listening.has_value(), row.listening.has_value()) << "row " << i;
        // Both sides are tested before they are dereferenced, so a mismatch reported just above
        // does not go on to read an empty optional.
        if (listening && row.listening) {
            EXPECT_EQ(listening->element.has_value(), *row.listening) << "row " << i;
        }
        EXPECT_EQ(rig.captures, row.captures) << "row " << i;
        EXPECT_EQ(rig.l().state(kVolume), row.volume) << "row " << i;
        if (row.dismissed) {
            EXPECT_EQ(dismissed, row.dismissed) << "row " << i;
        }
    }
    // The one confirm that had a proposal bound the element.
    ASSERT_EQ(rig.doc.read(rig.app).control_bindings.size(), 1u);
    // The fader heard for the volume in row 13 was discarded by the pick in row 14, so the binding
    // goes to the pan, heard anew in row 19.
    EXPECT_EQ(rig.doc.read(rig.app).control_bindings[0].target, kPan);
}

TEST(ControlLearn, HearingAndProposals) {
    LearnRig rig;
    // Each pick starts a new listen, even on the same target, so the element and values heard in
    // the section before are gone.
    const auto pick = [&](SurfaceTarget t) {
        rig.learning([&](ControlLearn& l, ControlLearn::Cx& cx) {
            l.pick(t, cx);
            return 0;
        });
    };
    pick(kVolume);
    EXPECT_EQ(rig.proposal(), std::nullopt);
    // These are the 16-bit levels of the MIDI values 0, 127 and 64. The learner keeps what it
    // hears as 7-bit values, so `seen` is asked about those.
    for (const std::uint16_t v : std::vector<std::uint16_t>{0, 65535, 33025})
        rig.hear(absolute_in("fader.1", v, 2));
    const auto& values = rig.l().listening()->values;
    EXPECT_EQ(values.count(), 3u);
    EXPECT_TRUE(values.seen(0) && values.seen(127) && values.seen(64));
    auto p = rig.proposal();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->element, (SurfaceElement{"fader.1", 2}));
    EXPECT_TRUE(p->settled);
    EXPECT_EQ(p->encoding, encoding::Encoding::Absolute);
    EXPECT_EQ(summary(p->glue), "absolute · scaled");
    // Another element, or the same element on another surface, is ignored.
    rig.hear(absolute_in("fader.2", 100, 2));
    rig.hear(absolute_in("fader.1", 100, 3));
    EXPECT_EQ(rig.l().listening()->values.count(), 3u);

    pick(kVolume);
    // A span of 2 is too narrow to settle anything. A proposal still comes, with absolute as its
    // fallback and `settled` false.
    for (const std::uint8_t b : std::vector<std::uint8_t>{30, 31, 32})
        rig.hear(absolute_in("fader.1", Level::from_midi(b).value));
    p = rig.proposal();
    EXPECT_FALSE(p->settled);
    EXPECT_EQ(p->encoding, encoding::Encoding::Absolute);

    // Raw bytes of an encoder, reported as absolute levels while capturing.
    pick(kVolume);
    // Read as two's complement these are +1, -1 and +1. Their span of 126 would also do for
    // absolute, so the relative reading has to take precedence.
    for (const std::uint8_t b : std::vector<std::uint8_t>{1, 127, 1})
        rig.hear(absolute_in("vpot.1", Level::from_midi(b).value));
    p = rig.proposal();
    EXPECT_TRUE(p->settled);
    EXPECT_EQ(p->encoding, encoding::Encoding::RelativeTwosComplement);
    EXPECT_EQ(summary(p->glue), "relative ×0.02");

    // Cycling the coding, each step settled.
    pick(kVolume);
    // One value is too few for the guess to settle, so the settled flag checked below comes from
    // cycling. The cycle starts from the absolute fallback and is back at it on the fourth step.
    rig.hear(absolute_in("fader.1", 100));
    for (const auto e : {encoding::Encoding::RelativeTwosComplement, encoding::Encoding::RelativeBinaryOffset,
                         encoding::Encoding::RelativeSignMagnitude, encoding::Encoding::Absolute}) {
        rig.learning([](ControlLearn& l, ControlLearn::Cx& cx) {
            l.cycle_encoding(cx);
            return 0;
        });
        p = rig.proposal();
        EXPECT_EQ(p->encoding, e);
        EXPECT_TRUE(p->settled);
    }

    // A button bound to a command toggles whatever the coding; a delta proposes relative.
    pick(kPlay);
    // A single delta is enough to propose a relative coding. The glue follows the target instead:
    // a command gets toggle.
    rig.hear(SurfaceInput{SurfaceValue::of_delta(1), "btn.play", 1, std::nullopt});
    p = rig.proposal();
    EXPECT_EQ(p->encoding, encoding::Encoding::RelativeTwosComplement);
    EXPECT_EQ(summary(p->glue), "toggle");
}

TEST(ControlLearn, ReplacesNamesWhatTheElementDrove) {
    LearnRig rig({ProjectControlBinding{"vpot.1", kPan, Glue{GlueMode::relative(0.02f), false},
                                        encoding::Encoding::RelativeTwosComplement},
                  ProjectControlBinding{"btn.s", SurfaceTarget::of_command({SurfaceCommand::ToggleSolo, 9}),
                                        Glue{GlueMode::toggle(), false}, encoding::Encoding::Absolute}});
    const auto learn_element = [&](SurfaceTarget t, std::string element) {
        rig.learning([&](ControlLearn& l, ControlLearn::Cx& cx) {
            l.pick(t, cx);
            // Pick and hear share one update in this order, as the pick starts the listen that the
            // input then fills. Nothing is confirmed, so the stored bindings stay the same between
            // calls.
            l.hear(absolute_in(element, 100), cx);
            return 0;
        });
        return rig.proposal()->replaces;
    };
    const SessionParamsView view(rig.doc.read(rig.app));
    EXPECT_EQ(learn_element(kVolume, "vpot.1"), "vpot.1 was driving " + ParamRef::track_pan(2).label(view));
    // The element already drives this very target, so nothing would be displaced and nothing is
    // named.
    EXPECT_EQ(learn_element(kPan, "vpot.1"), std::nullopt);
    EXPECT_EQ(learn_element(kVolume, "btn.s"), "btn.s was driving Solo —");
    EXPECT_EQ(learn_element(kVolume, "fader.1"), std::nullopt);
}

TEST(ControlLearn, ConfirmBindsOnceResolvesAndUndoes) {
    const ProjectControlBinding before{"fader.1", kPan, Glue{GlueMode::absolute(Takeover::Jump), false},
                                       encoding::Encoding::Absolute};
    LearnRig rig({before});
    rig.learning([](ControlLearn& l, ControlLearn::Cx& cx) {
        l.pick(kVolume, cx);
        return 0;
    });
    // The surface state, told of the capture, forwards the input raw.
    rig.act([](ControlSurfaceState& s, ControlSurfaceState::Cx& cx) { s.set_learning(true, cx); });
    rig.input(absolute_in("fader.1", 4000));
    ASSERT_EQ(rig.raws.size(), 1u);
    EXPECT_TRUE(rig.events.empty());
    rig.hear(rig.raws[0].input);
    // Taken after the pick and the input, so the difference measured below is due to the confirm
    // alone.
    const std::size_t undo_depth = rig.doc.read(rig.app).undo_stack.size();
    rig.learning([](ControlLearn& l, ControlLearn::Cx& cx) {
        l.confirm(0, cx);
        return 0;
    });
    const ProjectControlBinding learned{"fader.1", kVolume, Glue{GlueMode::absolute(Takeover::Scaled), false},
                                        encoding::Encoding::Absolute};
    // One entry, not two: the new binding takes the place of the one stored for the same element,
    // glue included, so Jump gives way to Scaled.
    EXPECT_EQ(rig.doc.read(rig.app).control_bindings, std::vector{learned});
    EXPECT_EQ(rig.doc.read(rig.app).undo_stack.size(), undo_depth + 1);
    EXPECT_EQ(rig.captures, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.s().bindings().at(SurfaceElement{"fader.1", 1}).target, kVolume);

    rig.doc.update(rig.app, [](Session& s, gui::Context<Session>& cx) { s.undo(0, cx); });
    // The surface state follows the undone session once the app has run its pending work, so its
    // bindings are read after this.
    rig.app.run_until_idle();
    EXPECT_EQ(rig.doc.read(rig.app).control_bindings, std::vector{before});
    EXPECT_EQ(rig.s().bindings().at(SurfaceElement{"fader.1", 2}).target, kPan);
}

}  // namespace
}  // namespace velmora::control
