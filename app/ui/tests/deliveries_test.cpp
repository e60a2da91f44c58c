// Deliveries from a project window: artifacts minted and shown in the project's own delivery
// window, starts refused by the pre-flight check, the delivery folder, and the stamp.
#include "app/ui/workspace/deliveries.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/settings_store.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/deliver_window/deliver_window.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/workspace/status_text.hpp"
#include "base/testing/temp_folder.hpp"
#include "engine/offline_render.hpp"
#include "media/audio_files.hpp"
#include "model/delivery/export_job.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceHarness;
using testing::WorkspaceOptions;

// A session with an empty "Bass" lane, over the engine's offline renderer.
WorkspaceOptions bass_options() {
    // The lane's id is 2 and its name "Bass"; the tests below select track 2 by that id and expect
    // "Bass" in the name of the stem minted from it.
    WorkspaceOptions o = testing::with_session(velmora::testing::SessionBuilder().lane(2, "Bass").build());
    o.offline_render = std::make_shared<engine::KestrelOfflineRender>();
    return o;
}

// One project window over the Bass session. The accessors go through the harness on each call, so
// a check made after an action sees what that action left rather than a copy taken earlier.
struct Fixture {
    WorkspaceHarness h{bass_options()};
    // Bound from `h`, so it has to stay declared after it: members are initialized in declaration
    // order.
    gui::HeadlessPlatform& platform = h.tw().platform();

    const delivery::Delivery& delivery() { return h.session().delivery; }
    std::optional<ArtifactId> selected() { return h.w().deliver_view.read(h.app()).selected; }
    std::string status() { return save_state_text(h.w().project_status); }
    // Adds straight to the session, past the window's actions, so nothing is selected or shown.
    // These artifacts still count when a later one is numbered. The ASSERT returns from the lambda
    // alone: a refused add marks the test as failed, but the test body runs on.
    void add(std::string name) {
        h.edit_session([&](Session& s, gui::Context<Session>& cx) {
            ASSERT_TRUE(s.add_artifact(std::move(name), delivery::ArtifactSource{}, 0, cx));
        });
    }
};

// The open delivery windows and the Workspace each belongs to.
struct OpenDeliverWindow {
    // Stays usable after the walk over the windows has ended, to look the window up again or count
    // its activations.
    gui::WindowId id;
    gui::EntityId workspace;
};
// Finds the windows by the type of their root view; a window with another root, such as a project
// window, fails the downcast and is passed over. The result keeps the order of the window list,
// which the two-project test relies on when it takes the newer window as the second entry.
std::vector<OpenDeliverWindow> deliver_windows(WorkspaceHarness& h) {
    std::vector<OpenDeliverWindow> out;
    for (const auto& handle : h.tw().windows().windows()) {
        (void)handle.update([&](gui::Window& window) {
            if (auto root = window.root().downcast<DeliverWindow>())
                out.push_back({window.id(), root->read(h.app()).workspace.entity_id()});
        });
    }
    return out;
}

template <class A>
A for_artifact(ArtifactId artifact) {
    // Works for an action type that can be default-constructed and has a public `artifact` field;
    // its other fields keep their defaults.
    A action;
    action.artifact = artifact;
    return action;
}

// How often the desktop was asked to bring the window to the front.
int activations(WorkspaceHarness& h, gui::WindowId id) {
    // The window must still be open, as the lookup is dereferenced unchecked. The cast holds
    // because the harness runs on the headless platform. Callers compare two counts rather than
    // expect a fixed number, so activations from opening the window don't matter.
    return static_cast<gui::HeadlessWindow&>(h.tw().windows().get(id)->native()).activations();
}

// ---- minting artifacts

TEST(DeliveryMinting, PresetsAreNumberedAfterTheSetSelectedAndShown) {
    // Three artifacts come first, so that the number in a minted name can be told from a count of
    // mixdowns: the first mixdown is "Mixdown 4", because it is the fourth artifact of the set.
    Fixture f;
    f.add("A");
    f.add("B");
    f.add("C");
    f.h.route(actions::DeliverMixdown{});
    ASSERT_EQ(f.delivery().artifacts.size(), 4u);
    const auto& mixdown = f.delivery().artifacts.back();
    EXPECT_EQ(mixdown.name, "Mixdown 4");
    // A mixdown keeps the default source; what sets it apart from the plain artifacts here is its
    // name.
    EXPECT_EQ(mixdown.source, delivery::ArtifactSource{});
    EXPECT_EQ(f.selected(), mixdown.id);

    // Minting opened the window by itself: no show action was routed before this.
    const auto shown = deliver_windows(f.h);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].workspace, f.h.workspace().entity_id());
    const auto& native = *f.platform.opened().back();
    EXPECT_EQ(native.title(), "Velmora \u2014 Deliver");
    EXPECT_EQ(native.viewport(), (gui::Size{1280, 760}));
    gui::Window& deliver = *f.h.tw().windows().get(shown[0].id);
    // The keyboard focus must be in the deliver view as soon as the window opens, without a click
    // first.
    EXPECT_EQ(deliver.focused(), f.h.w().deliver_view.read(f.h.app()).focus);

    // The stems are a single artifact whose source is Each over the All filter, not one artifact
    // per track. The number runs on across kinds: four artifacts exist, so this is "Stems 5".
    f.h.route(actions::DeliverStems{});
    const auto& stems = f.delivery().artifacts.back();
    EXPECT_EQ(stems.name, "Stems 5");
    EXPECT_EQ(stems.source.kind, delivery::ArtifactSource::Each);
    EXPECT_EQ(stems.source.filter.kind, delivery::TrackFilter::All);
    EXPECT_EQ(f.selected(), stems.id);
    // Still one window: the second preset found the one opened by the first and reused it.
    EXPECT_EQ(deliver_windows(f.h).size(), 1u);

    // The plain door adds and neither selects nor shows.
    f.h.route(actions::AddArtifact{});
    // Five artifacts were there before, hence 6, though this is the first one minted under the
    // name "Artifact".
    EXPECT_EQ(f.delivery().artifacts.back().name, "Artifact 6");
    EXPECT_EQ(f.selected(), stems.id);
}

TEST(DeliveryMinting, AStemOfTheSelectedTrackOnlyWithOne) {
    Fixture f;
    // Taken before the action, so that the comparison covers whatever the harness traces, beyond
    // the two things checked by hand below.
    const auto before = f.h.trace();
    f.h.route(actions::StemFromSelection{});
    EXPECT_TRUE(f.h.left_no_trace(before));
    EXPECT_TRUE(f.delivery().artifacts.empty());
    EXPECT_TRUE(deliver_windows(f.h).empty());

    // Track 2 is the Bass lane, so the same action now has something to mint from.
    f.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) { e.select_track(2, cx); });
    f.h.route(actions::StemFromSelection{});
    ASSERT_EQ(f.delivery().artifacts.size(), 1u);
    const auto& stem = f.delivery().artifacts.back();
    // Named after the lane, without a number, unlike the presets.
    EXPECT_EQ(stem.name, "Bass stem");
    EXPECT_EQ(stem.source.kind, delivery::ArtifactSource::Group);
    // The stem holds the track's id in a Group, so it names its track itself instead of following
    // the editor's selection.
    EXPECT_EQ(stem.source.members, std::vector<TrackId>{2});
    EXPECT_EQ(f.selected(), stem.id);
    EXPECT_EQ(deliver_windows(f.h).size(), 1u);
}

TEST(DeliveryMinting, ARangeArtifactCoversExactlyTheTimeSelection) {
    Fixture f;
    f.add("A");
    // Without a time selection the action adds nothing and opens no window; the count stays at the
    // one artifact added above.
    f.h.route(actions::ExportTimeSelection{});
    EXPECT_EQ(f.delivery().artifacts.size(), 1u);
    EXPECT_TRUE(deliver_windows(f.h).empty());

    f.h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        const TrackId tracks[] = {2};
        e.set_range(RangeSelection::create(Samples{12000}, Samples{36000}, tracks), cx);
    });
    f.h.route(actions::ExportTimeSelection{});
    ASSERT_EQ(f.delivery().artifacts.size(), 2u);
    const auto& range = f.delivery().artifacts.back();
    EXPECT_EQ(range.name, "Range 2");
    // The selection was made on track 2, yet the source is the default one: the artifact takes the
    // times from the selection and not its tracks.
    EXPECT_EQ(range.source, delivery::ArtifactSource{});
    // Both ends are carried over unchanged, 12000 to 36000, and marked in the artifact itself.
    EXPECT_EQ(range.range.span,
              (delivery::RangeSpan{delivery::RangeSpan::Marked, Samples{12000}, Samples{36000}}));
    EXPECT_EQ(f.selected(), range.id);
    EXPECT_EQ(deliver_windows(f.h).size(), 1u);
}

// ---- the delivery window

TEST(DeliverWindowShowing, ASecondShowRaisesTheOpenWindow) {
    Fixture f;
    f.h.route(actions::ShowDeliverView{});
    const auto first = deliver_windows(f.h);
    ASSERT_EQ(first.size(), 1u);
    // Both baselines are read after the first show, so the checks below measure the second show
    // alone: no further window opened, and exactly one more activation.
    const std::size_t opened = f.platform.opened().size();
    const int raised = activations(f.h, first[0].id);
    f.h.route(actions::ShowDeliverView{});
    EXPECT_EQ(f.platform.opened().size(), opened);
    EXPECT_EQ(activations(f.h, first[0].id), raised + 1);
}

TEST(DeliverWindowShowing, EachProjectRaisesOnlyItsOwnDeliveryWindow) {
    Fixture f;
    const gui::Entity<Workspace> other = f.h.open_project(testing::with_session(Session::blank(2, "Other")));
    // Finds the project's own window by comparing entity ids, since two windows now have a
    // Workspace as root, and then calls `show_deliver_window` on that workspace directly. The
    // project must have an open window: if none matches, `window` keeps its default id and the
    // lookup below has nothing to find.
    const auto show = [&](const gui::Entity<Workspace>& project) {
        gui::WindowId window{};
        for (const auto& handle : f.h.tw().windows().windows())
            (void)handle.update([&](gui::Window& w) {
                if (auto root = w.root().downcast<Workspace>();
                    root && root->entity_id() == project.entity_id())
                    window = w.id();
            });
        project.update(f.h.app(), [&](Workspace& w, Workspace::Cx& cx) {
            w.show_deliver_window(*f.h.tw().windows().get(window), cx);
        });
        f.h.settle();
    };

    // The other project goes first, so that this project's show meets a delivery window that is
    // already open but belongs to someone else.
    show(other);
    ASSERT_EQ(deliver_windows(f.h).size(), 1u);
    const auto others = deliver_windows(f.h)[0];
    EXPECT_EQ(others.workspace, other.entity_id());

    // This project's show opens its own window rather than raising the other project's.
    const int others_raised = activations(f.h, others.id);
    show(f.h.workspace());
    const auto both = deliver_windows(f.h);
    ASSERT_EQ(both.size(), 2u);
    // The window list puts the newer window last, so entry 1 is the one just opened for this
    // project.
    EXPECT_EQ(both[1].workspace, f.h.workspace().entity_id());
    EXPECT_EQ(activations(f.h, others.id), others_raised);

    // From now on each raises its own.
    const int ours_raised = activations(f.h, both[1].id);
    // With both windows open, one show per project must add one activation to its own window and
    // leave the count of windows at two. Had both shows raised the same window, one count would be
    // two higher and the other unchanged.
    show(f.h.workspace());
    show(other);
    EXPECT_EQ(deliver_windows(f.h).size(), 2u);
    EXPECT_EQ(activations(f.h, both[1].id), ours_raised + 1);
    EXPECT_EQ(activations(f.h, others.id), others_raised + 1);
}

// ---- starting deliveries

TEST(DeliveryStart, RefusalsShowThePreflightTextAndStartNothing) {
    // The flags set up a row: a second artifact, a chosen folder, and whether one artifact or the
    // whole set is exported. `status` is the exact text expected in the project window's save
    // slot.
    struct Case {
        const char* name;
        bool two_printing;
        bool folder;
        bool one_artifact;
        const char* status;
    };
    const Case cases[] = {
        {"no folder chosen", false, false, false, "SAVE FAILED \u2014 no delivery folder chosen"},
        // The first artifact alone would pass; the check looks at the whole delivery.
        {"another artifact fails", true, true, true,
         "SAVE FAILED \u2014 more than one artifact prints the master chain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Made in both rows but chosen as the delivery folder just in the second, where the check
        // that it stays empty shows that the refusal came before a file was written.
        velmora::testing::TempFolder folder("velmora-deliveries");
        f.add("Mix");
        if (c.two_printing) f.add("Second mix");
        if (c.folder) {
            // The order matters: the action opens the prompt, the answer goes to that prompt, and
            // settling lets the window take the folder in before the export starts.
            f.h.route(actions::ChooseDeliveryFolder{});
            ASSERT_TRUE(f.platform.answer_paths(std::vector<std::string>{folder.path().string()}));
            f.h.settle();
        }
        // In the second row this exports "Mix" alone. "Second mix" isn't part of the export, but
        // both have the default source, so the delivery as a whole has two artifacts printing the
        // master chain and is refused.
        if (c.one_artifact)
            f.h.route(for_artifact<actions::ExportSelectedArtifact>(f.delivery().artifacts.front().id));
        else
            f.h.route(actions::ExportSet{});
        EXPECT_EQ(f.status(), c.status);
        const delivery::Export& job = f.h.w().export_job.read(f.h.app());
        // An idle job alone could also mean a run that has already finished; the empty history
        // rules that out.
        EXPECT_TRUE(job.is_idle());
        EXPECT_TRUE(job.history.empty());
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
}

TEST(DeliveryStart, MeasuringAnArtifactWithoutARenderDoesNothing) {
    // Stems of no track plan no render; 999 is in no delivery.
    delivery::ArtifactSource no_stems;
    // Each asks for one stem per track, and Only with no tracks listed leaves none, so the
    // artifact is in the delivery but has nothing to render.
    no_stems.kind = delivery::ArtifactSource::Each;
    no_stems.filter.kind = delivery::TrackFilter::Only;
    for (const bool in_delivery : {true, false}) {
        Fixture f;
        f.add("Mix");
        f.h.edit_session([&](Session& s, gui::Context<Session>& cx) {
            ASSERT_TRUE(s.add_artifact("No stems", no_stems, 0, cx));
        });
        // The last artifact is "No stems", as it was added after "Mix".
        const ArtifactId measured = in_delivery ? f.delivery().artifacts.back().id : 999;
        if (in_delivery) {
            // Confirms the premise: two artifacts but one planned render. If "No stems" planned
            // one too, the test would no longer cover an artifact without a render.
            const auto plan = f.h.session().delivery_plan(f.delivery(), delivery::DeliveryStamp{});
            ASSERT_EQ(plan.renders.size(), 1u) << "only the mix plans a render";
        }
        // Taken after the setup edits, so that they don't count as traces of the measuring.
        const auto before = f.h.trace();
        f.h.route(for_artifact<actions::MeasureArtifact>(measured));
        const delivery::Export& job = f.h.w().export_job.read(f.h.app());
        EXPECT_TRUE(job.is_idle()) << in_delivery;
        EXPECT_TRUE(job.history.empty()) << in_delivery;
        EXPECT_TRUE(job.readings.empty()) << in_delivery;
        EXPECT_TRUE(f.h.left_no_trace(before)) << in_delivery;
        // The request is dropped silently: the save slot still shows the plain unsaved state, not
        // a SAVE FAILED text as a refused export does.
        EXPECT_EQ(f.status(), "UNSAVED") << in_delivery;
    }
}

// ---- the delivery folder

TEST(DeliveryFolder, AChosenFolderIsRememberedAndWrittenInto) {
    Fixture f;
    velmora::testing::TempFolder folder("velmora-deliveries");
    f.h.route(actions::ChooseDeliveryFolder{});
    ASSERT_EQ(f.platform.path_prompts().size(), 1u);
    const auto& options = f.platform.path_prompts().front().options;
    EXPECT_FALSE(options.files);
    EXPECT_TRUE(options.directories);
    EXPECT_FALSE(options.multiple);
    EXPECT_EQ(options.label, "Choose a delivery folder");
    // No paths stands for a dismissed prompt. It must leave both the stored setting and the export
    // job's writer unset.
    ASSERT_TRUE(f.platform.answer_paths(std::nullopt));
    f.h.settle();
    EXPECT_FALSE(settings::current(f.h.app()).deliver.destination);
    EXPECT_FALSE(f.h.w().export_job.read(f.h.app()).writer);

    f.h.route(actions::ChooseDeliveryFolder{});
    ASSERT_TRUE(f.platform.answer_paths(std::vector<std::string>{folder.path().string()}));
    f.h.settle();
    // The choice has to land in two places: the settings, which remember it, and the export job's
    // writer, which delivers into it.
    EXPECT_EQ(settings::current(f.h.app()).deliver.destination, folder.path());
    // The cast gives null both for a missing writer and for one of another type, so the ASSERT
    // below covers the two before `folder()` is called.
    const auto* writer = dynamic_cast<const FileWriter*>(f.h.w().export_job.read(f.h.app()).writer.get());
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->folder(), folder.path());
}

// ---- the stamp

TEST(DeliveryStampTest, ReadsTheClockInUtcAndTheMachineFromTheEnvironment) {
    using namespace std::chrono;
    // Five seconds past midnight UTC, so a reading in local time west of UTC would fall on 1
    // January and fail the date as well as the time.
    const auto moment = sys_days{year{2026} / January / 2} + seconds{5};
    const auto at = [moment] { return moment; };
    // An environment that knows no variable leads to the fallback name "this machine".
    const auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(delivery_stamp(StampSource{at, none}),
              (delivery::DeliveryStamp{"20260102", "2026-01-02T00:00:05Z", "this machine"}));
    // Answers to COMPUTERNAME alone, so "WINBOX" can have come from no other variable.
    const auto windows = [](std::string_view name) -> std::optional<std::string> {
        if (name == "COMPUTERNAME") return "WINBOX";
        return std::nullopt;
    };
    EXPECT_EQ(delivery_stamp(StampSource{at, windows}).machine, "WINBOX");
}

}  // namespace
}  // namespace velmora::ui
