#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"
#include "model/testing/session_reducer_fixture.hpp"

namespace velmora {
namespace {

using automation::ParamRef;
using testing::hosted_device;
using testing::rich_session;
using testing::same_document_but_ledger;
using testing::SessionHarness;

control::ProjectControlBinding bound(std::string element, control::SurfaceTarget target) {
    control::ProjectControlBinding b;
    b.element = std::move(element);
    b.target = target;
    return b;
}

const control::SurfaceTarget kPlay = control::SurfaceTarget::of_command({control::SurfaceCommand::Play, 0});

struct RestoreCase {
    std::string name;
    Session start;
    // An edit that leaves something standing which a new edit would be refused,
    // then the edit whose undo must put it back.
    SessionOp leave;
    SessionOp edit;
};

// Undo puts back what the session held before the edit, even where an earlier
// edit has since made it something a new edit may not make.
TEST(UndoRestore, PutsBackWhatAnEarlierEditLeftStanding) {
    Session bypass_bound = rich_session();
    bypass_bound.control_bindings.push_back(
        bound("fader 2", control::SurfaceTarget::of_param(ParamRef::device_bypass(1, 100))));

    // Keys: arpeggiator, sampler, then an effect on the sampler's audio.
    Session keys_fx = rich_session();
    keys_fx.track_mut(2)->chain.insert(2, hosted_device(202, "Fx"));

    // Gtr's first clip names asset 7, which was never imported.
    Session unknown_asset = rich_session();
    std::get<MediaClip>(unknown_asset.track_mut(1)->clips[0].content).asset = 7;

    const std::vector<RestoreCase> cases{
        {"a control binding whose device is gone", bypass_bound, op::RemoveDevice{1, 100},
         op::BindControl{bound("fader 2", kPlay), "fader 2"}},
        {"an effect after the instrument is gone", keys_fx, op::RemoveDevice{2, 201},
         op::RemoveDevice{2, 202}},
        {"an import of an asset a clip already names", unknown_asset, op::SetMuted{1, true},
         op::ImportMedia{testing::profile("take 7", 48000), 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(c.start);
        ASSERT_TRUE(h.apply(c.leave).has_value());
        const Session before = h.read();
        ASSERT_TRUE(h.apply(c.edit).has_value());
        const Session after = h.read();
        h.undo();
        EXPECT_TRUE(h.read().redo_stack.size() == 1 && same_document_but_ledger(h.read(), before));
        h.redo();
        EXPECT_TRUE(h.read().redo_stack.empty() && same_document_but_ledger(h.read(), after));
    }
}

// A batch refused part way is rolled back whole, also where the rollback puts
// back a control binding whose target has gone.
TEST(UndoRestore, ARefusedBatchRollsBackWhatANewEditCouldNotMake) {
    Session dangling = rich_session();
    dangling.control_bindings.push_back(
        bound("fader 2", control::SurfaceTarget::of_param(ParamRef::device_bypass(1, 999))));
    SessionHarness h(dangling);
    EXPECT_FALSE(h.group({op::BindControl{bound("fader 2", kPlay), "fader 2"}, op::RemoveDevice{1, 999}},
                         "Rebind and remove"));
    EXPECT_TRUE(testing::same_state(h.read(), dangling));
    EXPECT_TRUE(h.read().undo_stack.empty());
}

}  // namespace
}  // namespace velmora
