/*
 * Checks the sentences a user reads about edits to an export artifact, the duplicate made from
 * one, and the labels of control surface commands. Both comparison methods are called on the old
 * state and given the new one. `changes` lists a sentence per difference, while
 * `change_description` boils a comparison down to one optional sentence. The artifacts are built
 * as copies of each other, so a case differs from its base just in the fields set beside it.
 */
#include <gtest/gtest.h>

#include "model/automation/session_view.hpp"
#include "model/control/project_binding.hpp"
#include "model/delivery/export_artifact.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora {
namespace {

using delivery::ArtifactSource;
using delivery::ExportArtifact;

TEST(ExportArtifactChanges, Descriptions) {
    const ExportArtifact mix = ExportArtifact::create(1, "Mix", {});
    // Equal artifacts give no sentence at all, not an empty one.
    EXPECT_EQ(mix.change_description(mix), std::nullopt);

    ExportArtifact master = mix;
    master.name = "Master";
    EXPECT_EQ(mix.change_description(master), "Renamed Mix to Master");
    ExportArtifact off = master;
    off.enabled = false;
    // `off` differs from `mix` in name and in being enabled. Two differences don't fit one
    // sentence, so a general one is used, with the new name.
    EXPECT_EQ(mix.change_description(off), "Changed Master");

    ExportArtifact converted = master;
    converted.format.rate = {delivery::RateChoice::Convert, 44100};
    EXPECT_EQ(master.change_description(converted), "Set Master to wav · 24 · stereo");

    ExportArtifact each = master;
    each.source.kind = ArtifactSource::Each;
    // The 2 in the expected sentence is the number of track ids listed here.
    each.source.filter = {delivery::TrackFilter::Only, TrackRole::Lane, {1, 2}};
    ExportArtifact marked = master;
    marked.range.span = {delivery::RangeSpan::Marked, Samples{0}, Samples{10}};
    ExportArtifact with_spec = master;
    with_spec.loudness = delivery::LoudnessSpec{"EBU R128", -23.0f, -1.0f, std::nullopt};
    ExportArtifact bypass = master;
    bypass.master_chain = delivery::MasterChain::Bypass;
    EXPECT_EQ(master.changes(each), std::vector<std::string>{"Set Master to one file per 2 named tracks"});
    EXPECT_EQ(master.changes(marked), std::vector<std::string>{"Set Master to a marked range"});
    EXPECT_EQ(master.changes(with_spec), std::vector<std::string>{"Measured Master against EBU R128"});
    // The same pair the other way round: a spec that disappears is told as cleared.
    EXPECT_EQ(with_spec.changes(master), std::vector<std::string>{"Cleared Master's loudness spec"});
    EXPECT_EQ(master.changes(bypass), std::vector<std::string>{"Set Master to bypass the master chain"});

    ExportArtifact many = off;
    many.range.handles = Samples{48000};
    many.naming.pattern = "{artifact}";
    // The order of the list is part of the contract: on or off, then handles, then file names.
    EXPECT_EQ(master.changes(many), (std::vector<std::string>{"Turned Master off", "Set Master's handles",
                                                              "Renamed Master's files"}));
}

// Putting name and id back and comparing whole artifacts shows that nothing else was altered. The
// handles are set first so that a copy falling back to defaults would be noticed. The new id comes
// from the caller.
TEST(ExportArtifactChanges, CopyOf) {
    ExportArtifact stems = ExportArtifact::create(2, "Stems", {ArtifactSource::Each, 0, {}, {}});
    stems.range.handles = Samples{100};
    const ExportArtifact copy = delivery::copy_of(stems, 9);
    EXPECT_EQ(copy.name, "Stems copy");
    EXPECT_EQ(copy.id, 9u);
    ExportArtifact back = copy;
    back.name = stems.name;
    back.id = stems.id;
    EXPECT_EQ(back, stems);
}

// Track commands put the given name after the verb; without a name a dash takes its place, so the
// label never ends in a bare "Mute".
TEST(SurfaceLabels, Commands) {
    using control::SurfaceCommand;
    EXPECT_EQ((SurfaceCommand{SurfaceCommand::Play, 0}).label(std::nullopt), "Play");
    EXPECT_EQ((SurfaceCommand{SurfaceCommand::Stop, 0}).label(std::nullopt), "Stop");
    EXPECT_EQ((SurfaceCommand{SurfaceCommand::ToggleRecord, 0}).label(std::nullopt), "Record");
    EXPECT_EQ((SurfaceCommand{SurfaceCommand::ReturnToStart, 0}).label(std::nullopt), "Return to start");
    EXPECT_EQ((SurfaceCommand{SurfaceCommand::ToggleArm, 1}).label("Bass"), "Arm Bass");
    EXPECT_EQ((SurfaceCommand{SurfaceCommand::ToggleSolo, 1}).label("Bass"), "Solo Bass");
    EXPECT_EQ((SurfaceCommand{SurfaceCommand::ToggleMute, 1}).label(std::nullopt), "Mute —");
}

}  // namespace
}  // namespace velmora
