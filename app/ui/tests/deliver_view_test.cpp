// The delivery view over its own models: the current artifact and the name field kept in step,
// the set column and its rows, the finding rows, the pre-flight and history column, the export
// bar, and the small delivery widgets; what each click dispatches.
#include "app/ui/deliver_view/deliver_view.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/keymap.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/deliver_view/delivery_widgets.hpp"
#include "app/ui/deliver_view/sheet_figure.hpp"
#include "app/ui/testing/dispatch_log.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/deliveries.hpp"
#include "base/testing/temp_folder.hpp"
#include "gui/core/keymap.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/delivery/export_job.hpp"
#include "model/delivery/offline_render.hpp"
#include "model/playback/snapshot.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace deliver_view_test {
namespace {

using delivery::DeliveryFix;
using delivery::Finding;
using delivery::FindingLevel;

// A renderer that offers stereo and mono at the session rate and renders nothing.
class IdleRender final : public delivery::OfflineRender {
public:
    // Reports success without touching the sink, so a job using this renderer receives no audio.
    std::expected<delivery::RenderReport, delivery::RenderError> render(
        std::shared_ptr<const playback::PlaybackSnapshot>, const delivery::RenderSpan&, delivery::RenderSink&,
        const delivery::CancelFlag&) override {
        return delivery::RenderReport{};
    }
    delivery::RateSupport rates() const override { return {delivery::RateSupport::SessionOnly{}}; }
    std::vector<routing::ChannelLayout> layouts() const override {
        return {routing::ChannelLayout::stereo(), routing::ChannelLayout::mono()};
    }
};

// A renderer of `kGatedBlocks` silent stereo blocks that waits before each block until the
// test allows it, or until the run is cancelled.
constexpr std::size_t kGatedBlocks = 4;
// Four blocks of 1000 frames make 4000 frames in all. The export test gives its session that same
// length, so one block is a quarter of the progress bar.
constexpr std::size_t kGatedFrames = 1000;
// Two threads meet here: the one inside render() publishes the block it waits at in parked_, and
// the test raises allowed_. Both values are read and written under mutex_, and changed_ signals
// either change.
class GatedRender final : public delivery::OfflineRender {
public:
    // Each pass announces block k, waits for permission, checks for cancellation and only then
    // hands the block to the sink. A block is therefore never written before the test allows it.
    std::expected<delivery::RenderReport, delivery::RenderError> render(
        std::shared_ptr<const playback::PlaybackSnapshot>, const delivery::RenderSpan&,
        delivery::RenderSink& sink, const delivery::CancelFlag& cancel) override {
        // Two samples per frame, one for each stereo channel, while accept() below is given the
        // count in frames.
        const std::vector<float> block(kGatedFrames * 2, 0.0f);
        for (std::size_t k = 0; k < kGatedBlocks; ++k) {
            {
                std::unique_lock lock(mutex_);
                // Set before the wait and under the lock. When a test sees parked_ == k, the sink
                // has already accepted blocks 0 to k - 1 and block k is not yet written.
                parked_ = k;
                changed_.notify_all();
                // allowed_ is a count, so block k may go once allowed_ is greater than k: allow(1)
                // releases block 0 and the run stops again at block 1. Cancelling does not signal
                // changed_, so the wait times out each millisecond to look at the flag again.
                while (allowed_ <= k && !cancel.cancelled())
                    changed_.wait_for(lock, std::chrono::milliseconds(1));
                // The value 5 matches no block index from 0 to 3, so wait_parked() cannot mistake
                // a block being written for one still waiting.
                parked_ = kGatedBlocks + 1;
            }
            // Looked at after the wait, so a run cancelled while parked ends with an error and the
            // block it was parked at is not written.
            if (cancel.cancelled())
                return std::unexpected(delivery::RenderError{delivery::RenderError::Cancelled{}});
            // A sink that refuses a block ends the loop, and the later blocks are not offered.
            if (!sink.accept(block, kGatedFrames)) break;
        }
        return delivery::RenderReport{{}, kGatedBlocks * kGatedFrames, 0};
    }
    delivery::RateSupport rates() const override { return {delivery::RateSupport::SessionOnly{}}; }
    std::vector<routing::ChannelLayout> layouts() const override {
        return {routing::ChannelLayout::stereo()};
    }

    // Sets the total number of blocks allowed since the start, not an increment: after allow(1),
    // allow(2) releases one more block.
    void allow(std::size_t n) {
        std::lock_guard lock(mutex_);
        allowed_ = n;
        changed_.notify_all();
    }
    // Returns true at once if the renderer is already parked at block k, as the predicate is
    // tested before waiting. After five seconds it returns false, so a stuck render fails a test
    // instead of hanging it.
    bool wait_parked(std::size_t k) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return parked_ == k; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Zero makes even the first block wait, so a test can look at a render that has started but
    // written nothing.
    std::size_t allowed_ = 0;
    std::size_t parked_ = kGatedBlocks + 1;
};

// Ids count up from 1 in the order of the names, so the artifact at index 0 has id 1. Tests use
// the index for the stored list and the id for selection and actions.
Session with_artifacts(std::vector<std::string> names) {
    Session s = velmora::testing::SessionBuilder().lane(2, "Bass").build();
    ArtifactId id = 1;
    for (auto& name : names) s.delivery.artifacts.push_back(delivery::ExportArtifact::create(id++, name, {}));
    return s;
}

// A window whose root is a delivery view over a session, an export job with a renderer, a
// drag state and help mode; with a delivery folder unless told otherwise.
struct Rig {
    // Members are initialized in declaration order, so the renderer, the session, the folder and
    // the empty entity slots all exist before window_ is built and can run the callback from
    // root().
    explicit Rig(Session s, bool with_folder = true,
                 std::shared_ptr<delivery::OfflineRender> render = std::make_shared<IdleRender>(),
                 const gui::TextSystem* text = nullptr)
        : renderer(std::move(render)),
          initial(std::move(s)),
          folder_set(with_folder),
          window_(text ? std::make_unique<gui::testing::TestWindow>(root(), gui::Size{1280, 760}, *text)
                       : std::make_unique<gui::testing::TestWindow>(root(), gui::Size{1280, 760})),
          tw(*window_) {
        // The callback holds its own shared pointer to the log. Each action is cloned because the
        // reference belongs to the dispatcher, while the log is read long after the call.
        tw.window().on_dispatch([log = log](const gui::Action& a) { log->push_back(a.clone()); });
        settle();
    }

    gui::App& app() { return tw.app(); }
    const DeliverView& v() { return view->read(app()); }
    const Session& s() { return session->read(app()); }
    std::string field_text() { return v().name_field.read(app()).value(); }
    // Pending work runs first so the draw sees the new state, the draw renews the bounds and
    // styles that tests look up, and the second run handles what the draw itself queued.
    void settle() {
        tw.run_until_idle();
        tw.draw({1280, 760});
        tw.run_until_idle();
    }
    template <class F>
    void edit(F&& f) {
        session->update(app(), std::forward<F>(f));
        settle();
    }
    // Writes the selection straight into the view, so it leaves no SelectArtifact in the log.
    // Without notify() the view would not know that it has to render again.
    void select(ArtifactId id) {
        view->update(app(), [&](DeliverView& d, DeliverView::Cx& cx) {
            d.selected = id;
            cx.notify();
        });
        settle();
    }
    void click(const gui::ElementId& id) {
        tw.click(id);
        settle();
    }
    // Picks the actions of one type out of the log. The log is never cleared, so a count covers
    // everything sent since the Rig was built, not just the last click.
    template <class A>
    std::vector<A> sent() const {
        return testing::sent_of<A>(*log);
    }
    // True when the element was part of the last drawn frame, so a change has to be followed by
    // settle() before asking.
    bool has(const gui::ElementId& id) { return tw.bounds(id).has_value(); }

    // Declared first and so destroyed last: the folder on disk outlives the job and the window
    // that may still refer to its path.
    velmora::testing::TempFolder folder;
    std::shared_ptr<delivery::OfflineRender> renderer;
    Session initial;
    bool folder_set = true;
    // The entities can only be made once there is an app, so they start empty and root() fills
    // them. The accessors above dereference them unchecked and need a window that has been built.
    std::optional<gui::Entity<Session>> session;
    std::optional<gui::Entity<SessionDragState>> drag;
    std::optional<gui::Entity<help::HelpMode>> help;
    std::optional<gui::Entity<delivery::Export>> job;
    std::optional<gui::Entity<DeliverView>> view;
    std::shared_ptr<std::vector<gui::BoxedAction>> log = std::make_shared<std::vector<gui::BoxedAction>>();
    // Must come after every member that the root() callback touches, and before tw, which is bound
    // to the window it owns.
    std::unique_ptr<gui::testing::TestWindow> window_;
    gui::testing::TestWindow& tw;

private:
    // The callback captures this, so a Rig must stay where it was built. It also moves initial
    // away and can build the root only once.
    std::function<gui::AnyView(gui::Window&, gui::App&)> root() {
        return [this](gui::Window& window, gui::App& app) {
            app.set_global<Theme>(Theme::dark());
            settings::Store preferences;
            preferences.writable = false;
            // The stored destination and the job's writer below both depend on folder_set. They
            // have to agree, or the view would show a folder that the job cannot write to, or the
            // reverse.
            if (folder_set) preferences.settings.deliver.destination = folder.path();
            app.set_global<settings::Store>(std::move(preferences));
            // The session comes first because the drag state is built from it, and the view comes
            // last because it takes all four entities.
            session = app.insert(std::move(initial));
            drag = app.insert(SessionDragState(*session));
            help = app.insert(help::HelpMode{});
            job = app.insert(
                delivery::Export::create(renderer, folder_set ? delivery_writer_at(folder.path()) : nullptr));
            view = app.make<DeliverView>([&](DeliverView::Cx& cx) {
                return DeliverView::create(*session, *job, *drag, *help, PlatformCapabilities{},
                                           window.windows(), cx);
            });
            return gui::AnyView(*view);
        };
    }
};

// ---- the view: the current artifact, the name field and the set column

TEST(DeliverViewSet, AnEmptySetShowsItsHeaderAnEmptyAreaAndTheFooter) {
    Rig r(with_artifacts({}));
    EXPECT_FALSE(r.has("deliver-set"));
    EXPECT_TRUE(r.has("add-artifact"));
    EXPECT_EQ(r.field_text(), "");
    EXPECT_EQ(r.v().named, std::nullopt);
    // The footer stays at the bottom of the column, above the export bar.
    const auto add = r.tw.bounds("add-artifact").value();
    const auto bar = r.tw.bounds("deliver-export-bar").value();
    // y grows downwards, so this says that the add key starts less than 60 points above the export
    // bar, even though no rows push it down.
    EXPECT_GT(add.origin.y, bar.origin.y - 60);
    r.click("add-artifact");
    EXPECT_EQ(r.sent<actions::AddArtifact>().size(), 1u);
}

// Nothing sets a selection here. The view falls back to the first artifact, fills the name field
// from it and shades its row as current.
TEST(DeliverViewSet, WithNoSelectionTheFirstArtifactIsCurrent) {
    Rig r(with_artifacts({"Mix A", "Mix B"}));
    EXPECT_EQ(r.v().named, ArtifactId{1});
    EXPECT_EQ(r.field_text(), "Mix A");
    const auto first = r.tw.style(gui::ElementId("artifact", 1)).value();
    const auto second = r.tw.style(gui::ElementId("artifact", 2)).value();
    const Theme theme = Theme::dark();
    EXPECT_EQ(first.background, theme.shaded_fill());
    EXPECT_EQ(second.background, theme.panel_fill());
}

// `selected` is what was chosen and `named` is the artifact the field actually shows. They part
// when the chosen artifact is removed, and the test follows both through a removal and its undo.
TEST(DeliverViewSet, ARemovedSelectionShowsTheFirstAndAnUndoBringsItBack) {
    Rig r(with_artifacts({"A", "B"}));
    r.select(2);
    EXPECT_EQ(r.field_text(), "B");
    r.edit([](Session& s, gui::Context<Session>& cx) { ASSERT_TRUE(s.remove_artifact(2, 0, cx)); });
    // The selection keeps the id of the removed artifact. That is what lets the undo below make
    // artifact 2 current again without a new selection.
    EXPECT_EQ(r.v().selected, ArtifactId{2});
    EXPECT_EQ(r.v().named, ArtifactId{1});
    EXPECT_EQ(r.field_text(), "A");
    r.edit([](Session& s, gui::Context<Session>& cx) { s.undo(0, cx); });
    EXPECT_EQ(r.v().named, ArtifactId{2});
    EXPECT_EQ(r.field_text(), "B");
    // Falling back and coming back are worked out by the view alone; neither may dispatch a
    // selection.
    EXPECT_TRUE(r.sent<actions::SelectArtifact>().empty());
}

// The field is refilled when a different artifact becomes current, not on each render. Refilling
// on each render would wipe half-typed names whenever the session or the job changes.
TEST(DeliverViewSet, TypingSurvivesRendersWhileTheSameArtifactIsCurrent) {
    Rig r(with_artifacts({"A", "B"}));
    // fill() changes the text without an Enter event, which leaves the field holding a name that
    // is not yet committed.
    r.v().name_field.update(r.app(), [](TextField& f, gui::Context<TextField>& cx) { f.fill("typed", cx); });
    // An edit of another artifact, a rename made elsewhere and export progress all render again.
    r.edit([](Session& s, gui::Context<Session>& cx) {
        // An ASSERT inside a lambda leaves only the lambda, so a failure here is recorded but the
        // test body goes on.
        ASSERT_TRUE(s.step_artifact(2, delivery::SheetKey::Container, 0, cx));
        ASSERT_TRUE(s.edit_artifact(1, "Renamed", 0, cx));
    });
    // The job's state is unchanged; the bare notify() stands in for the progress updates a running
    // export would send.
    r.job->update(r.app(), [](delivery::Export&, gui::Context<delivery::Export>& cx) { cx.notify(); });
    r.settle();
    EXPECT_EQ(r.field_text(), "typed");
    // Another artifact becoming current replaces what was typed; coming back shows the new name.
    r.select(2);
    EXPECT_EQ(r.field_text(), "B");
    // Artifact 1 was renamed while "typed" was in the field. Going to 2 and back refills the field
    // from the session, so the new name appears and the typed text is gone.
    r.select(1);
    EXPECT_EQ(r.field_text(), "Renamed");
}

TEST(DeliverViewSet, EnterRenamesTheNamedArtifactWithTheNameTrimmed) {
    Rig r(with_artifacts({"A", "B"}));
    r.select(2);
    // Emits the event that the field sends on Enter, without pressing keys. The text travels in
    // the event, so the field's own content, still "B", plays no part in the rename.
    r.v().name_field.update(
        r.app(), [](TextField&, gui::Context<TextField>& cx) { cx.emit(TextFieldEvent{"  Mix A  "}); });
    r.settle();
    const auto renames = r.sent<actions::RenameArtifact>();
    ASSERT_EQ(renames.size(), 1u);
    // Artifact 2 is current, so a view that always renamed the first artifact would fail here.
    EXPECT_EQ(renames[0].artifact, ArtifactId{2});
    EXPECT_EQ(*renames[0].name, "Mix A");
}

// The field would go on showing nothing while the artifact keeps its name: it is filled again.
TEST(DeliverViewSet, AnEmptyNameIsDispatchedAndTheFieldShowsTheStoredNameAgain) {
    Rig r(with_artifacts({"Keep"}));
    r.v().name_field.update(r.app(), [](TextField& f, gui::Context<TextField>& cx) {
        // The field is really filled with blanks before the event. Otherwise it would still read
        // "Keep" and the last check would pass without any refill.
        f.fill("   ", cx);
        cx.emit(TextFieldEvent{"   "});
    });
    r.settle();
    const auto renames = r.sent<actions::RenameArtifact>();
    ASSERT_EQ(renames.size(), 1u);
    // Three blanks trim to an empty name, and the view still sends it instead of dropping it.
    EXPECT_EQ(*renames[0].name, "");
    EXPECT_EQ(r.field_text(), "Keep");
}

// With an empty set there is no id to put into a rename, so the event must end in the view.
TEST(DeliverViewSet, WithNoArtifactEnterDispatchesNothing) {
    Rig r(with_artifacts({}));
    r.v().name_field.update(r.app(),
                            [](TextField&, gui::Context<TextField>& cx) { cx.emit(TextFieldEvent{"X"}); });
    r.settle();
    EXPECT_TRUE(r.sent<actions::RenameArtifact>().empty());
}

TEST(DeliverViewSet, ALeftPressAnywhereFocusesTheView) {
    Rig r(with_artifacts({}));
    const auto column = r.tw.bounds("deliver-export-bar").value();
    // The press lands at a fixed height of 200, well away from the name field, and takes only its
    // x from the export bar.
    r.tw.mouse_down({column.origin.x + 100, 200});
    r.tw.mouse_up({column.origin.x + 100, 200});
    r.settle();
    EXPECT_TRUE(r.v().focus.is_focused(r.tw.window()));
    // Focus alone is not enough for key bindings: the view's key context has to be among the
    // active ones for its own bindings to apply.
    const auto contexts = r.tw.contexts();
    EXPECT_NE(std::ranges::find(contexts, gui::KeyContext{"DeliverView"}), contexts.end());
}

TEST(DeliverViewSet, EscapeInTheViewCancelsTheExport) {
    Rig r(with_artifacts({"A"}));
    std::vector<gui::KeyBinding> bindings;
    std::size_t skipped = 0;
    // Uses the real default keymap, so the test covers the shipped Escape binding as well as the
    // view. A skipped count above zero would mean that some default binding could not be
    // collected.
    keymap::collect(keymap::default_keymap(), keymap::kDefaultSource, bindings, skipped);
    ASSERT_EQ(skipped, 0u);
    r.app().keymap().install(std::move(bindings));
    // Key presses follow the focused element, so without this the view's context would not be
    // consulted.
    r.tw.window().focus(r.v().focus);
    r.settle();
    r.tw.key("escape");
    r.settle();
    EXPECT_EQ(r.sent<actions::CancelExport>().size(), 1u);
    // Escape must resolve to the view's own binding and not also send the general Dismiss.
    EXPECT_TRUE(r.sent<actions::Dismiss>().empty());
}

// ---- artifact rows

TEST(DeliverViewRows, TheOnKeyStepsTheArtifactAndLeavesTheSelection) {
    Session s = with_artifacts({"A", "Off"});
    s.delivery.artifacts[1].enabled = false;
    Rig r(std::move(s));
    const Theme theme = Theme::dark();
    // Two kinds of id are in play: "artifact-row-on" counts rows from 0, while "artifact" takes
    // the artifact's id from 1. Row 1 and artifact 2 are therefore the same line.
    EXPECT_EQ(r.tw.style(gui::ElementId("artifact-row-on", 0))->background, theme.on());
    EXPECT_NE(r.tw.style(gui::ElementId("artifact-row-on", 1))->background, theme.on());
    r.click(gui::ElementId("artifact-row-on", 1));
    const auto steps = r.sent<actions::StepArtifact>();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].artifact, ArtifactId{2});
    EXPECT_EQ(steps[0].well, delivery::SheetKey::Enabled);
    // The on key lies inside the row, and the row selects on a click. The click must stop at the
    // key, or switching an artifact on would also change the current one.
    EXPECT_TRUE(r.sent<actions::SelectArtifact>().empty());
    r.click(gui::ElementId("artifact", 2));
    const auto selects = r.sent<actions::SelectArtifact>();
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].artifact, ArtifactId{2});
}

TEST(DeliverViewRows, FileCountsHoverLooksAndIds) {
    Session s = with_artifacts({"Mix", "Stems of nothing"});
    // One file per track of an empty list: no render.
    s.delivery.artifacts[1].source.kind = delivery::ArtifactSource::Each;
    // Each makes one file per track that passes the filter, and Only with no tracks listed lets
    // none through, so the plan has no renders for this artifact.
    s.delivery.artifacts[1].source.filter.kind = delivery::TrackFilter::Only;
    Rig r(std::move(s));
    EXPECT_NE(r.tw.text(gui::ElementId("artifact", 1)).find("1 file"), std::string::npos);
    EXPECT_NE(r.tw.text(gui::ElementId("artifact", 2)).find("no files"), std::string::npos);
    const Theme theme = Theme::dark();
    // Artifact 1 is current and keeps its look under the pointer; only the other row has a hover
    // style.
    EXPECT_FALSE(r.tw.style(gui::ElementId("artifact", 1))->hover);
    ASSERT_TRUE(r.tw.style(gui::ElementId("artifact", 2))->hover);
    EXPECT_EQ(r.tw.style(gui::ElementId("artifact", 2))->hover->background, theme.light_fill());
    EXPECT_TRUE(r.has(gui::ElementId("artifact-row-on", 0)));
    EXPECT_TRUE(r.has(gui::ElementId("artifact-row-on", 1)));
}

// ---- small widgets, finding rows, the column and the bar, drawn alone

gui::Div holding(gui::ElementId id, gui::Div child) {
    // Some widgets carry no id of their own. The box gives them one, so that their text and bounds
    // can be looked up.
    gui::Div box;
    box.id = std::move(id);
    box.style.direction = gui::FlexDirection::Column;
    box.child(std::move(child));
    return box;
}

TEST(DeliveryWidgets, TalliesCalloutsChipsAndFields) {
    testing::SceneWindow w(Theme::dark(),
                           [](gui::Window&, gui::Context<testing::WidgetScene>&, const Theme& t) {
                               gui::Div col;
                               col.style.direction = gui::FlexDirection::Column;
                               col.child(holding("t0", deliver::tally(0, t.on(), t)));
                               col.child(holding("t12", deliver::tally(12, t.failure(), t)));
                               col.child(holding("c1", deliver::callout(1, t)));
                               col.child(holding("c10", deliver::callout(10, t)));
                               col.child(holding("pass", deliver::severity_chip(FindingLevel::Pass, t)));
                               col.child(holding("warn", deliver::severity_chip(FindingLevel::Warn, t)));
                               col.child(holding("fail", deliver::severity_chip(FindingLevel::Block, t)));
                               col.child(deliver::field(7, delivery::SheetKey::Depth, "24", t));
                               col.child(deliver::field(8, delivery::SheetKey::Depth, "16", t));
                               return gui::AnyElement(std::move(col));
                           });
    // A tally of zero reads "clear" instead of a number, callouts are padded to two digits, and
    // the Block level is shown as "FAIL". Fields take their ids from the artifact's id and the
    // label, as in "field-7-depth".
    const std::vector<std::pair<const char*, const char*>> texts{
        {"t0", "clear"},  {"t12", "12"},           {"c1", "01"},
        {"c10", "10"},    {"pass", "PASS"},        {"warn", "WARN"},
        {"fail", "FAIL"}, {"field-7-depth", "24"}, {"field-8-depth", "16"}};
    for (const auto& [id, text] : texts) EXPECT_EQ(w.tw().text(id), text) << id;
    // Two fields share the same key, Depth; the artifact id in the element id keeps them apart,
    // and one click must send exactly one step.
    w.tw().click("field-8-depth");
    w.tw().run_until_idle();
    EXPECT_EQ(w.tw().dispatched(), (std::vector<std::string>{"velmora::StepArtifact"}));
}

TEST(DeliveryWidgets, QuickStartsFigureKeysAndSections) {
    // The builder below captures this action by reference and may run on every render, so it has
    // to be declared before the window and outlive it.
    const gui::BoxedAction mixdown = actions::DeliverMixdown::boxed();
    testing::SceneWindow w(
        Theme::dark(), [&](gui::Window&, gui::Context<testing::WidgetScene>&, const Theme& t) {
            gui::Div col;
            col.style.direction = gui::FlexDirection::Column;
            col.style.size.width = gui::px(400);
            col.child(deliver::quick_start("mixdown", "the whole mix, one file", mixdown, t));
            col.child(holding("figure", deliver::figure_key(3, "tail", "what rings on", t)));
            std::vector<gui::AnyElement> fields;
            fields.emplace_back(deliver::field(4, delivery::SheetKey::OnCollision, "refuse", t));
            col.child(holding("section", deliver::section("naming", std::move(fields), t)));
            return gui::AnyElement(std::move(col));
        });
    auto& tw = w.tw();
    EXPECT_EQ(tw.text("mixdown"), "mixdown\nthe whole mix, one file");
    EXPECT_EQ(tw.text("figure"), "03\nTAIL\nwhat rings on");
    // Titles and labels are shown in capitals while ids keep the lower-case label. The field's
    // value is not part of the section's text here and is read through the field's own id.
    EXPECT_EQ(tw.text("section"), "NAMING\nIF FILE EXISTS");
    EXPECT_EQ(tw.text("field-4-if file exists"), "refuse");
    tw.click("mixdown");
    // The second click proves that the key can send its boxed action again and does not give it
    // away on first use.
    tw.click("mixdown");
    tw.run_until_idle();
    EXPECT_EQ(tw.dispatched(),
              (std::vector<std::string>{"velmora::DeliverMixdown", "velmora::DeliverMixdown"}));
}

TEST(DeliveryWidgets, CountAndSizeTexts) {
    struct Case {
        std::size_t files;
        std::optional<std::uint64_t> bytes;
        const char* text;
    };
    // The unit is chosen from the byte count before rounding, so 999'999 stays in kilobytes and
    // reads "1000 kB", while one byte more reads "1 MB". 2'500 bytes are 2.5 kB and read "2 kB".
    // An unknown size is a dash, which differs from a known size of zero.
    const std::vector<Case> cases{
        {1, 999'999, "1 file \u00b7 1000 kB"},      {1, 1'000'000, "1 file \u00b7 1 MB"},
        {1, 1'500'000'000, "1 file \u00b7 1.5 GB"}, {1, 0, "1 file \u00b7 0 kB"},
        {3, std::nullopt, "3 files \u00b7 \u2014"}, {0, 0, "no files \u00b7 0 kB"},
        {2, 2'500, "2 files \u00b7 2 kB"},          {2, 999'999'999, "2 files \u00b7 1000 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(deliver::summary_text(c.files, c.bytes), c.text) << c.text;
}

TEST(DeliveryFindingRows, KeysFollowThePositionAndTheFix) {
    // The four findings cover each mix of place and fix: neither, a place only, a fix only, and
    // both. The keys shown must depend on those two values and not on the level.
    const std::vector<Finding> findings{
        Finding{std::nullopt, std::nullopt, std::nullopt, "all good", FindingLevel::Pass},
        Finding{std::nullopt, Samples{4800}, std::nullopt, "a clip clips", FindingLevel::Warn},
        Finding{std::nullopt, std::nullopt, DeliveryFix::clear_solo(), "a solo is engaged",
                FindingLevel::Block},
        Finding{std::nullopt, Samples{10}, DeliveryFix::unmute(3), "a stem is muted", FindingLevel::Warn},
    };
    testing::SceneWindow w(
        Theme::dark(),
        [&](gui::Window&, gui::Context<testing::WidgetScene>&, const Theme& t) {
            gui::Div col;
            col.style.direction = gui::FlexDirection::Column;
            col.style.size.width = gui::px(272);
            // The index becomes part of the key ids, so "finding-at" 1 belongs to the second
            // finding. Rows without a place or a fix leave gaps in the numbering.
            for (std::size_t i = 0; i < findings.size(); ++i)
                col.child(holding(gui::ElementId("row", i), deliver::finding_row(i, findings[i], t)));
            return gui::AnyElement(std::move(col));
        },
        {400, 600});
    auto& tw = w.tw();
    EXPECT_EQ(tw.text(gui::ElementId("row", 0)), "PASS\nall good");
    EXPECT_FALSE(tw.bounds(gui::ElementId("finding-at", 0)));
    EXPECT_FALSE(tw.bounds(gui::ElementId("finding-fix", 0)));
    EXPECT_EQ(tw.text(gui::ElementId("finding-at", 1)), "go to it");
    EXPECT_FALSE(tw.bounds(gui::ElementId("finding-fix", 1)));
    EXPECT_EQ(tw.text(gui::ElementId("finding-fix", 2)), "clear solo");
    EXPECT_FALSE(tw.bounds(gui::ElementId("finding-at", 2)));
    // The fix key alone starts where "go to it" starts.
    EXPECT_EQ(tw.bounds(gui::ElementId("finding-fix", 2))->origin.x,
              tw.bounds(gui::ElementId("finding-at", 1))->origin.x);
    EXPECT_EQ(tw.text(gui::ElementId("finding-fix", 3)), "unmute");

    std::vector<gui::BoxedAction> log;
    tw.window().on_dispatch([&](const gui::Action& a) { log.push_back(a.clone()); });
    for (const auto& id : {gui::ElementId("finding-at", 1), gui::ElementId("finding-fix", 2),
                           gui::ElementId("finding-fix", 3)})
        tw.click(id);
    tw.run_until_idle();
    // Stops the test before log[0] to log[2] are read if a click sent nothing.
    ASSERT_EQ(log.size(), 3u);
    // The position comes from the finding itself, and so do the fixes below, down to the track
    // number 3 in the unmute.
    EXPECT_EQ(log[0]->as<actions::LocatePlayhead>()->at, Samples{4800});
    EXPECT_EQ(log[1]->as<actions::ApplyDeliveryFix>()->fix, DeliveryFix::clear_solo());
    EXPECT_EQ(log[2]->as<actions::ApplyDeliveryFix>()->fix, DeliveryFix::unmute(3));
}

// Leaves `measured` unset, which is why rows built from it end in a dash instead of a loudness
// label.
delivery::DeliveryRecord record(std::string artifact, std::uint64_t revision) {
    delivery::DeliveryRecord r;
    r.artifact = std::move(artifact);
    r.file_name = r.artifact + ".wav";
    r.revision = revision;
    return r;
}

// The column drawn alone from the given findings and records.
struct Column {
    // The window's builder captures this and reads findings and history, so w must be declared
    // last and the Column must not be moved after it is built.
    Column(std::vector<Finding> f, std::vector<delivery::DeliveryRecord> h)
        : findings(std::move(f)),
          history(std::move(h)),
          w(Theme::dark(),
            [this](gui::Window&, gui::Context<testing::WidgetScene>& cx, const Theme& t) {
                // The entity needs an app, which is first at hand inside a render. Later renders
                // reuse the same one instead of inserting another.
                if (!help) help = cx.app().insert(help::HelpMode{});
                gui::Div box;
                box.style.size = {gui::px(272), gui::px(700)};
                box.child(deliver::checks_column(findings, history, *help, t, cx.app()));
                return gui::AnyElement(std::move(box));
            },
            {400, 760}) {}
    std::vector<Finding> findings;
    std::vector<delivery::DeliveryRecord> history;
    std::optional<gui::Entity<help::HelpMode>> help;
    testing::SceneWindow w;
};

Finding finding_at(FindingLevel level) {
    return Finding{std::nullopt, std::nullopt, std::nullopt, "x", level};
}

TEST(DeliveryChecksColumn, TalliesCountFailuresBeforeWarnings) {
    const Theme t = Theme::dark();
    {
        Column c({}, {});
        EXPECT_EQ(c.w.tw().text("deliver-tallies"), "clear");
        const auto quads = c.w.quads("deliver-tallies");
        ASSERT_FALSE(quads.empty());
        EXPECT_EQ(quads.front().fill, t.on());
    }
    {
        // The warnings go in before the failures, so the expected "2\n3" can only come from a
        // fixed order with failures first, not from the order of the list.
        std::vector<Finding> f;
        for (int i = 0; i < 3; ++i) f.push_back(finding_at(FindingLevel::Warn));
        for (int i = 0; i < 2; ++i) f.push_back(finding_at(FindingLevel::Block));
        Column c(std::move(f), {});
        EXPECT_EQ(c.w.tw().text("deliver-tallies"), "2\n3");
        const auto quads = c.w.quads("deliver-tallies");
        ASSERT_EQ(quads.size(), 2u);
        EXPECT_EQ(quads[0].fill, t.failure());
        EXPECT_EQ(quads[1].fill, t.warning());
    }
    {
        // Passing findings are listed but not counted: the tally stays "clear" although there are
        // two rows.
        Column c({finding_at(FindingLevel::Pass), finding_at(FindingLevel::Pass)}, {});
        EXPECT_EQ(c.w.tw().text("deliver-tallies"), "clear");
        EXPECT_EQ(c.w.tw().text("deliver-findings"), "PASS\nx\nPASS\nx");
    }
}

TEST(DeliveryChecksColumn, HistoryShowsTheNewestTwentyAndCountsTheRest) {
    {
        Column c({}, {});
        EXPECT_EQ(c.w.tw().text(gui::ElementId("deliver-history-line", 0)), "nothing delivered yet.");
        EXPECT_EQ(c.w.tw().text(gui::ElementId("deliver-history-line", 1)),
                  "every export is recorded here \u2014 outside undo.");
        // Only the first two lines of the empty history have words.
        EXPECT_EQ(c.w.tw().text(gui::ElementId("deliver-history-line", 2)), "");
        EXPECT_EQ(c.w.tw().text(gui::ElementId("deliver-history-line", 3)), "");
        EXPECT_FALSE(c.w.tw().bounds("deliver-history"));
    }
    // Twenty is the largest history shown in full and 21 the smallest that is cut, so the two
    // totals test both sides of the limit.
    for (const std::size_t total : {std::size_t{20}, std::size_t{21}}) {
        std::vector<delivery::DeliveryRecord> h;
        // Records are stored oldest first and shown newest first. With 21 records, row 0 is A21,
        // row 19 is A2, and A1 is the one left out.
        for (std::size_t i = 1; i <= total; ++i) h.push_back(record(fmt::format("A{}", i), i));
        Column c({}, std::move(h));
        auto& tw = c.w.tw();
        EXPECT_EQ(tw.text(gui::ElementId("deliver-history-row", 0)),
                  fmt::format("A{}\nv{}\nA{}.wav\n\u2014", total, total, total));
        EXPECT_TRUE(tw.bounds(gui::ElementId("deliver-history-row", 19)));
        EXPECT_FALSE(tw.bounds(gui::ElementId("deliver-history-row", 20)));
        EXPECT_EQ(tw.text(gui::ElementId("deliver-history-row", 19)).substr(0, total == 20 ? 2 : 2),
                  total == 20 ? "A1" : "A2");
        if (total == 20) {
            // The count line appears only when something has been left out; at exactly twenty
            // there is nothing to tell.
            EXPECT_FALSE(tw.bounds("deliver-history-count"));
        } else {
            EXPECT_EQ(tw.text("deliver-history-count"), "last 20 of 21");
        }
    }
}

TEST(DeliveryChecksColumn, AReadingShowsItsLabel) {
    delivery::DeliveryRecord r = record("Mix", 3);
    r.measured = delivery::LoudnessReading{-14.04f, 0, 0, -1.0f, 0};
    Column c({}, {r});
    // The expected text calls the same label() as the column, so this checks that the reading
    // replaces the dash, not how a reading is worded.
    EXPECT_EQ(c.w.tw().text(gui::ElementId("deliver-history-row", 0)),
              "Mix\nv3\nMix.wav\n" + r.measured->label());
}

// The bar drawn alone over a job, a plan and findings.
struct Bar {
    // The bar is handed pointers to these members on each render, so they must be declared before
    // w and the Bar must stay in place.
    Bar(std::optional<std::filesystem::path> f, delivery::Export j, delivery::DeliveryPlan p,
        std::vector<Finding> fs)
        : folder(std::move(f)),
          job(std::move(j)),
          plan(std::move(p)),
          findings(std::move(fs)),
          w(Theme::dark(),
            [this](gui::Window&, gui::Context<testing::WidgetScene>&, const Theme& t) {
                gui::Div box;
                box.style.direction = gui::FlexDirection::Column;
                box.style.size.width = gui::px(1280);
                box.child(deliver::export_bar({&folder, &job, &plan, &findings}, t));
                return gui::AnyElement(std::move(box));
            },
            {1280, 200}) {}
    std::optional<std::filesystem::path> folder;
    delivery::Export job;
    delivery::DeliveryPlan plan;
    std::vector<Finding> findings;
    testing::SceneWindow w;
};

// Makes one render per entry, all with the same file name. std::nullopt stands for a size that
// cannot be estimated.
delivery::DeliveryPlan plan_of(std::vector<std::optional<std::uint64_t>> sizes) {
    delivery::DeliveryPlan plan;
    for (const auto& size : sizes) {
        delivery::PlannedRender r;
        r.file_name = "Mix.wav";
        r.estimated_bytes = size;
        plan.renders.push_back(r);
    }
    return plan;
}

TEST(DeliveryExportBar, FolderSummaryAndAction) {
    const Theme t = Theme::dark();
    {
        // A Block finding swaps the export key for a plate with the same words but a different id.
        // Telling the two apart by text alone would not work.
        Bar b(std::nullopt, delivery::Export::create(nullptr, nullptr), plan_of({}),
              {Finding{std::nullopt, std::nullopt, std::nullopt, "no delivery folder chosen",
                       FindingLevel::Block}});
        auto& tw = b.w.tw();
        EXPECT_EQ(tw.text("delivery-folder"), "choose a folder\u2026");
        EXPECT_EQ(tw.style("delivery-folder")->text.color, t.muted_text());
        EXPECT_EQ(tw.text("export-blocked"), "FAIL");
        EXPECT_EQ(tw.text("export-blocked-message"), "no delivery folder chosen");
        EXPECT_EQ(tw.text("export-plate"), "export set");
        // The action sits at the bar's trailing end.
        EXPECT_NEAR(tw.bounds("export-plate")->origin.x + tw.bounds("export-plate")->size.width,
                    1280 - Theme::dark().spacing(5), 0.5f);
        EXPECT_FALSE(tw.bounds("export-set"));
        EXPECT_FALSE(tw.bounds("export-summary"));
        // Both are clicked, yet only the folder action is expected below: the plate looks like the
        // key but sends nothing.
        tw.click("export-plate");
        tw.click("delivery-folder");
        tw.run_until_idle();
        EXPECT_EQ(tw.dispatched(), (std::vector<std::string>{"velmora::ChooseDeliveryFolder"}));
    }
    {
        Bar b(std::filesystem::path(
                  "/music/deliveries/a/very/long/path/to/the/final/folder/of/this/project/Out"),
              delivery::Export::create(nullptr, nullptr), plan_of({999'999}), {});
        auto& tw = b.w.tw();
        EXPECT_EQ(tw.style("delivery-folder")->text.color, t.label());
        // Cutting at the start keeps the end of a long path in view, which is the part that names
        // the folder itself.
        EXPECT_EQ(tw.style("delivery-folder")->text.truncate, gui::Truncate::Start);
        EXPECT_EQ(tw.text("export-summary"), "1 file \u00b7 1000 kB");
        tw.click("export-set");
        tw.run_until_idle();
        EXPECT_EQ(tw.dispatched(), (std::vector<std::string>{"velmora::ExportSet"}));
    }
    {
        // With several blocking findings the bar has room for one message and takes the first in
        // list order.
        Bar b(std::nullopt, delivery::Export::create(nullptr, nullptr), plan_of({}),
              {Finding{std::nullopt, std::nullopt, std::nullopt, "first", FindingLevel::Block},
               Finding{std::nullopt, std::nullopt, std::nullopt, "second", FindingLevel::Block}});
        EXPECT_EQ(b.w.tw().text("export-blocked-message"), "first");
    }
}

TEST(DeliveryExportBar, ARunningRenderShowsProgressAndTheCancelKey) {
    delivery::Export job = delivery::Export::create(nullptr, nullptr);
    delivery::PlannedRender render;
    render.file_name = "Song-Mix.wav";
    render.frames = 1000;
    // The running state is put in by hand, with no renderer or thread: 250 of 1000 frames done, so
    // a quarter of the bar.
    job.current = delivery::job::RunningRender{render, 250, true};
    job.status = std::string("disk full");
    // There is also a blocking finding and a planned file. While a render runs, the progress and
    // the cancel key take the place of both the summary and the blocked notice.
    Bar b(std::nullopt, std::move(job), plan_of({1}),
          {Finding{std::nullopt, std::nullopt, std::nullopt, "fails now", FindingLevel::Block}});
    auto& tw = b.w.tw();
    EXPECT_EQ(tw.text("export-failure"), "disk full");
    EXPECT_EQ(tw.text("export-running"), "Song-Mix.wav");
    const auto track = tw.bounds("export-progress").value();
    const auto done = tw.bounds("export-progress-done").value();
    // The filled part is measured against the track's width less 2 points, not the full width.
    EXPECT_NEAR(done.size.width, (track.size.width - 2) * 0.25f, 0.01f);
    EXPECT_FALSE(tw.bounds("export-summary"));
    EXPECT_FALSE(tw.bounds("export-blocked"));
    tw.click("cancel-export");
    tw.run_until_idle();
    EXPECT_EQ(tw.dispatched(), (std::vector<std::string>{"velmora::CancelExport"}));
}

// ---- the view over a real export job and drags of its rows

TEST(DeliverViewExport, TheBarFollowsARunningRenderAndTheHistoryItsRecords) {
    Session session = with_artifacts({"Mix"});
    // Matches the 4000 frames that the gated renderer writes, so that one released block is
    // exactly 25 % of the file.
    session.length = Samples{kGatedBlocks * kGatedFrames};
    auto gated = std::make_shared<GatedRender>();
    Rig r(std::move(session), true, gated);
    const delivery::DeliveryPlan plan =
        r.s().delivery_plan(r.s().delivery, delivery::DeliveryStamp::unstamped());
    ASSERT_EQ(plan.renders.size(), 1u);
    auto snapshot = std::make_shared<const playback::PlaybackSnapshot>(r.s().playback_snapshot());
    // Starts the job directly with a plan and a snapshot taken from the same session, instead of
    // going through the export key.
    r.job->update(r.app(), [&](delivery::Export& e, gui::Context<delivery::Export>& cx) {
        e.start(plan, snapshot, {}, cx);
    });
    r.settle();
    // The render runs on another thread. Waiting until it is parked at block 0 makes sure that it
    // has begun and that nothing is written, so the width of zero is not a matter of timing.
    ASSERT_TRUE(gated->wait_parked(0));
    EXPECT_EQ(r.tw.text("export-running"), plan.renders[0].file_name);
    EXPECT_EQ(r.tw.bounds("export-progress-done")->size.width, 0.0f);
    EXPECT_TRUE(r.has("cancel-export"));
    EXPECT_FALSE(r.has("export-summary"));

    // One block of four written, then the 80 ms poll: a quarter of the bar.
    gated->allow(1);
    // Parked at block 1 means that the sink has taken block 0, so the progress is in place before
    // the clock moves.
    ASSERT_TRUE(gated->wait_parked(1));
    // The view learns of progress only when the poll fires, and the poll runs on the test window's
    // clock. Without this step the bar would stay at zero however far the render had come.
    r.tw.clock().advance(std::chrono::milliseconds(80));
    r.settle();
    const float inner = r.tw.bounds("export-progress")->size.width - 2;
    EXPECT_NEAR(r.tw.bounds("export-progress-done")->size.width, inner * 0.25f, 0.01f);

    r.click("cancel-export");
    EXPECT_EQ(r.sent<actions::CancelExport>().size(), 1u);

    // Opens every gate, so the render thread can end whether or not the job was cancelled by the
    // click.
    gated->allow(kGatedBlocks);
    // Two clocks are needed: real time gives the render thread a chance to finish, and the test
    // clock fires the poll that notices it. The deadline is in real time, so a stuck job ends in a
    // failed check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!r.job->read(r.app()).is_idle() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r.tw.clock().advance(std::chrono::milliseconds(80));
        r.settle();
    }
    ASSERT_TRUE(r.job->read(r.app()).is_idle());
    r.settle();
    EXPECT_FALSE(r.has("export-running"));
    EXPECT_FALSE(r.has("cancel-export"));
    // Once the job is idle the bar goes back to the summary, compared here with the text made from
    // the same plan.
    EXPECT_EQ(r.tw.text("export-summary"), deliver::summary_text(plan.file_count(), plan.bytes()));

    r.edit([](Session& s, gui::Context<Session>& cx) {
        s.record_delivery(record("First", 1), 0, cx);
        s.record_delivery(record("Second", 2), 0, cx);
    });
    // The record added last takes row 0.
    EXPECT_EQ(r.tw.text(gui::ElementId("deliver-history-row", 0)), "Second\nv2\nSecond.wav\n\u2014");
    EXPECT_EQ(r.tw.text(gui::ElementId("deliver-history-row", 1)), "First\nv1\nFirst.wav\n\u2014");
}

TEST(DeliverViewRows, ARowDraggedOverAnotherShowsWhereItWouldLand) {
    Rig r(with_artifacts({"A", "B", "C"}));
    const gui::Point from = r.tw.centre(gui::ElementId("artifact", 1));
    const auto target = r.tw.bounds(gui::ElementId("artifact", 3)).value();
    // Aims at 80 % of the row's height. The lower part of a row means landing in the gap after it,
    // where the bar is then expected.
    const gui::Point to{target.origin.x + target.size.width / 2, target.origin.y + target.size.height * 0.8f};
    r.tw.mouse_down(from);
    // Moves in four steps with the button held and draws after each, so the drag can begin and
    // every step meets the current layout.
    for (int i = 1; i <= 4; ++i) {
        const float f = static_cast<float>(i) / 4.0f;
        r.tw.mouse_move({from.x, from.y + (to.y - from.y) * f}, gui::MouseButton::Left);
        r.settle();
    }
    // The drop zone is named by the artifact's id, 3, and not by its place in the list.
    const auto state = r.drag->read(r.app()).zone_state(drag::DropZone{drag::DropZone::Artifact{3}});
    ASSERT_EQ(state.kind, ui_kit::ZoneKind::Accepted);
    EXPECT_EQ(state.landing.kind, ui_kit::Landing::Gap);
    // The insertion bar: 2 points tall in the target colour along the row's lower edge, inside
    // its bottom border.
    bool bar = false;
    for (const auto& q : testing::quads_of(r.tw, gui::ElementId("artifact", 3)))
        bar = bar || (q.fill == Theme::dark().target() && q.bounds.size.height == 2.0f &&
                      q.bounds.origin.y + 2.0f == target.origin.y + target.size.height - 1.0f);
    EXPECT_TRUE(bar);
    // Ends the drag so that the window is not left with a button held; the drop's result is not
    // checked here.
    r.tw.mouse_up(to);
    r.settle();
}

// ---- the artifact sheet

// A session of `lanes` lanes, 10 s long, with one artifact; the artifact is made by `shape`.
template <class F>
Session sheet_session(std::size_t lanes, F shape) {
    velmora::testing::SessionBuilder b;
    // Track ids start at 2 while names start at 1, so "Lane 1" is track 2.
    for (std::size_t k = 0; k < lanes; ++k)
        b.lane(static_cast<TrackId>(k + 2), fmt::format("Lane {}", k + 1));
    Session s = b.build();
    // At 48000 samples a second this is 480000 samples.
    s.length = Samples{48000 * 10};
    // The id 7 is unlike any index or track in these tests, and it appears in the field ids as
    // "field-7-...".
    delivery::ExportArtifact a = delivery::ExportArtifact::create(7, "Seven", {});
    shape(a);
    s.delivery.artifacts.push_back(std::move(a));
    return s;
}

// Looks the labels up in a fixed order, so the result tells which fields are present and not how
// they are laid out. Their order on screen has to be checked through bounds.
std::vector<std::string> format_fields(Rig& r) {
    std::vector<std::string> out;
    for (const char* label : {"container", "depth", "dither", "layout"})
        if (r.has(gui::ElementId(fmt::format("field-7-{}", label)))) out.emplace_back(label);
    return out;
}

TEST(DeliverViewSheet, EveryKeyInItsSectionWithIdsByArtifactAndLabel) {
    Rig r(sheet_session(1, [](delivery::ExportArtifact&) {}));
    EXPECT_EQ(r.tw.text("deliver-sheet").substr(0, 6), "SOURCE");
    // Twelve fields in the body and the on key in the header: all thirteen keys.
    for (const char* label : {"source", "master chain", "range", "handles", "tail", "container", "depth",
                              "dither", "layout", "if file exists", "loudness", "normalize"})
        EXPECT_TRUE(r.has(gui::ElementId(fmt::format("field-7-{}", label)))) << label;
    // The on key sits in the header under the id "artifact-on", so it must not appear a second
    // time among the fields.
    EXPECT_FALSE(r.has(gui::ElementId("field-7-on")));
    EXPECT_EQ(r.tw.text("field-7-source"), "the mix");
    EXPECT_EQ(r.tw.text("field-7-handles"), "none");
    const auto depth = r.tw.bounds("field-7-depth").value();
    const auto layout = r.tw.bounds("field-7-layout").value();
    const auto dither = r.tw.bounds("field-7-dither").value();
    EXPECT_LT(depth.origin.x, dither.origin.x);
    EXPECT_LT(dither.origin.x, layout.origin.x);
    // The sections come in their order down the body.
    EXPECT_LT(r.tw.bounds("field-7-master chain")->origin.y, r.tw.bounds("field-7-range")->origin.y);
    EXPECT_LT(r.tw.bounds("field-7-tail")->origin.y, depth.origin.y);
    EXPECT_LT(depth.origin.y, r.tw.bounds("field-7-loudness")->origin.y);
    EXPECT_LT(r.tw.bounds("field-7-normalize")->origin.y, r.tw.bounds("field-7-if file exists")->origin.y);

    r.click("field-7-depth");
    r.click("artifact-on");
    r.click("measure");
    r.click("export-one");
    r.click("duplicate-artifact");
    r.click("remove-artifact");
    const auto steps = r.sent<actions::StepArtifact>();
    // Only the depth field and the on key step a setting; the other four clicks send actions of
    // their own, checked below.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].artifact, ArtifactId{7});
    EXPECT_EQ(steps[0].well, delivery::SheetKey::Depth);
    EXPECT_EQ(steps[1].well, delivery::SheetKey::Enabled);
    // at(0) throws if the action was never sent, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(r.sent<actions::MeasureArtifact>().at(0).artifact, ArtifactId{7});
    EXPECT_EQ(r.sent<actions::ExportSelectedArtifact>().at(0).artifact, ArtifactId{7});
    EXPECT_EQ(r.sent<actions::DuplicateArtifact>().at(0).artifact, ArtifactId{7});
    EXPECT_EQ(r.sent<actions::RemoveArtifact>().at(0).artifact, ArtifactId{7});
}

TEST(DeliverViewSheet, DitherShowsForIntegerPcmOnlyAndHandlesInSeconds) {
    Rig r(sheet_session(1, [](delivery::ExportArtifact&) {}));
    const auto set_encoding = [&](delivery::Encoding::Kind kind) {
        r.edit([&](Session& s, gui::Context<Session>& cx) {
            s.delivery.artifacts[0].format.encoding.kind = kind;
            cx.notify();
        });
    };
    struct Case {
        delivery::Encoding::Kind kind;
        std::vector<std::string> fields;
    };
    // Integer PCM comes twice, with FLAC in between, so the dither field has to go and come back
    // in the right place as well as appear.
    const std::vector<Case> cases{
        {delivery::Encoding::PcmFloat32, {"container", "depth", "layout"}},
        {delivery::Encoding::PcmInt, {"container", "depth", "dither", "layout"}},
        {delivery::Encoding::Flac, {"container", "depth", "layout"}},
        {delivery::Encoding::PcmInt, {"container", "depth", "dither", "layout"}},
    };
    for (const Case& c : cases) {
        set_encoding(c.kind);
        EXPECT_EQ(format_fields(r), c.fields) << static_cast<int>(c.kind);
    }
    // The last case left integer PCM in place, so all three fields are there to be compared.
    EXPECT_LT(r.tw.bounds("field-7-depth")->origin.x, r.tw.bounds("field-7-dither")->origin.x);
    EXPECT_LT(r.tw.bounds("field-7-dither")->origin.x, r.tw.bounds("field-7-layout")->origin.x);

    r.edit([](Session& s, gui::Context<Session>& cx) {
        // 24000 samples at 48000 a second are half a second.
        s.delivery.artifacts[0].range.handles = Samples{24000};
        cx.notify();
    });
    EXPECT_EQ(r.tw.text("field-7-handles"), "0.5 s");
}

TEST(DeliverViewSheet, TheFileNameWellAndTheFileListFollowTheFiles) {
    const auto stems = [](delivery::ExportArtifact& a) { a.source.kind = delivery::ArtifactSource::Each; };
    struct Case {
        std::size_t lanes;
        bool flac;
        bool has_name;
        bool more;
        std::string list_title;  // empty: no list
    };
    // With Each, every lane gives one file. One file fills the name well and needs no list, two or
    // more add the "+n more" key and the list, and no lanes leave the well empty.
    const std::vector<Case> cases{
        {1, false, true, false, ""},
        {2, false, true, true, "2 FILES \u00b7 "},
        {3, true, true, true, "3 FILES \u00b7 \u2014"},
        {0, false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lanes);
        Rig r(sheet_session(c.lanes, [&](delivery::ExportArtifact& a) {
            stems(a);
            // The container and the encoding are set together so that the format fits. The size of
            // a FLAC file is not estimated, which puts the dash in the title and the rows.
            if (c.flac) {
                a.format.container = delivery::Container::Flac;
                a.format.encoding.kind = delivery::Encoding::Flac;
            }
        }));
        const std::string well = r.tw.text("deliver-first-file");
        EXPECT_EQ(!well.empty(), c.has_name) << well;
        EXPECT_EQ(r.has("deliver-more-files"), c.more);
        if (c.more) {
            // The well already shows one file, so three lanes read "+2 more".
            EXPECT_EQ(r.tw.text("deliver-more-files"), fmt::format("+{} more", c.lanes - 1));
        }
        EXPECT_EQ(r.has("deliver-file-list"), !c.list_title.empty());
        // The remaining checks are about the list's rows, which these cases do not have.
        if (c.list_title.empty()) continue;
        const std::string list = r.tw.text("deliver-sheet");
        EXPECT_NE(list.find(c.list_title), std::string::npos) << list;
        // One row per file, the odd ones shaded, each with its track.
        for (std::size_t i = 0; i < c.lanes; ++i) {
            const std::string row = r.tw.text(gui::ElementId("planned", i));
            // Six characters cover "Lane " and one digit, enough for the three lanes used at most.
            EXPECT_EQ(row.substr(0, 6), fmt::format("Lane {}", i + 1));
            if (c.flac) {
                // The dash takes three bytes in UTF-8, so the last three bytes of the row are that
                // one character.
                EXPECT_EQ(row.substr(row.size() - 3), "\u2014");
            }
            // Rows are counted from 0, so the second row is the first with a background; the
            // others have none at all.
            EXPECT_EQ(r.tw.style(gui::ElementId("planned", i))->background.has_value(), i % 2 == 1);
        }
    }
}

TEST(DeliverViewSheet, SizesReadInDecimalUnits) {
    struct Case {
        std::optional<std::uint64_t> bytes;
        const char* text;
    };
    // Gigabytes keep one decimal even when it is zero, while kilobytes and megabytes are whole
    // numbers.
    const std::vector<Case> cases{
        {999'999, "1000 kB"}, {1'000'000, "1 MB"}, {1'000'000'000, "1.0 GB"}, {std::nullopt, "\u2014"}};
    for (const Case& c : cases) EXPECT_EQ(deliver::size_text(c.bytes), c.text);
}

TEST(DeliverViewSheet, AnEmptySetShowsTheFigureTheKeysAndTheQuickStarts) {
    Rig r(with_artifacts({}));
    EXPECT_FALSE(r.has("deliver-sheet"));
    const std::string empty = r.tw.text("deliver-empty");
    EXPECT_EQ(empty.substr(0, 23), "nothing to deliver yet.");
    // The line may wrap, never inside "M&E".
    std::string line = empty;
    // Wrapping puts line breaks into the text at places that depend on the width. Removing them
    // lets the sentence be compared as a whole.
    std::erase(line, '\n');
    EXPECT_NE(line.find("an artifact is one thing this project sends out \u2014 a mix, stems,"),
              std::string::npos)
        << empty;
    // U+2060 is the word joiner, which forbids a line break on either side of the ampersand.
    EXPECT_NE(empty.find("M\u2060&\u2060E."), std::string::npos) << empty;
    EXPECT_EQ(r.tw.text("deliver-figure-range"), "RANGE");
    for (std::uint64_t n = 1; n <= 3; ++n)
        EXPECT_EQ(r.tw.text(gui::ElementId("deliver-figure-callout", n)), fmt::format("{:02}", n));
    const auto figure = r.tw.bounds("deliver-figure").value();
    EXPECT_EQ(figure.size, (gui::Size{360, 132}));
    const auto callout = r.tw.bounds(gui::ElementId("deliver-figure-callout", 2)).value();
    // The box starts at 28 and is 304 wide, so its middle is 180. The leader ends 38 further on at
    // 218 and the callout begins 2 points after it, at 220, which is 152 + 68.
    EXPECT_EQ(callout.origin.x - figure.origin.x, 0.5f * 304 + 68);
    EXPECT_EQ(callout.origin.y - figure.origin.y, 12.0f);

    r.click("mixdown");
    r.click("stems");
    r.click("blank artifact");
    EXPECT_EQ(r.sent<actions::DeliverMixdown>().size(), 1u);
    EXPECT_EQ(r.sent<actions::DeliverStems>().size(), 1u);
    EXPECT_EQ(r.sent<actions::AddArtifact>().size(), 1u);
}

TEST(DeliverViewSheet, TheFigureIsDrawnFromItsPoints) {
    const Theme theme = Theme::dark();
    // Drawn at the origin, so the points below are the figure's own coordinates.
    const deliver::FigureDrawing d = deliver::figure_drawing({0, 0}, theme);
    ASSERT_EQ(d.paths.size(), 6u);
    // The box: four filled bars 1.5 points thick.
    const auto& box = d.paths[0].path.subpaths;
    ASSERT_EQ(box.size(), 4u);
    EXPECT_EQ(box[0].points[0], (gui::Point{28, 46}));
    EXPECT_EQ(box[0].points[2], (gui::Point{332, 47.5f}));
    // With the points above, the box spans 28 to 332 across and 46 to 94 down.
    EXPECT_EQ(box[1].points[2], (gui::Point{332, 94}));
    EXPECT_EQ(d.paths[0].color, theme.text());
    // The dashes: 10 on, 3 off, 2 on, 3 off from x 14, the last cut at 346.
    const auto& dashes = d.paths[1].path.subpaths;
    ASSERT_TRUE(std::holds_alternative<gui::Stroke>(d.paths[1].paint));
    EXPECT_EQ(dashes.front().points.front(), (gui::Point{14, 70}));
    EXPECT_EQ(dashes.front().points.back(), (gui::Point{24, 70}));
    EXPECT_EQ(dashes[1].points.front(), (gui::Point{27, 70}));
    EXPECT_EQ(dashes[1].points.back(), (gui::Point{29, 70}));
    // One cycle of the pattern is 18 points long. After 18 cycles the next dash starts at 14 + 324
    // = 338; it would run to 348 and is cut at 346.
    EXPECT_EQ(dashes.back().points.front(), (gui::Point{338, 70}));
    EXPECT_EQ(dashes.back().points.back(), (gui::Point{346, 70}));
    EXPECT_EQ(d.paths[1].color, theme.muted_text());
    // The arrowheads' tips and bases.
    const auto& heads = d.paths[4].path.subpaths;
    ASSERT_EQ(heads.size(), 2u);
    // Each head is 7 points long and 6 high, centred on y 120.5, and the two tips point outwards.
    EXPECT_EQ(heads[0].points, (std::vector<gui::Point>{{29, 120.5f}, {36, 117.5f}, {36, 123.5f}}));
    EXPECT_EQ(heads[1].points, (std::vector<gui::Point>{{331, 120.5f}, {324, 117.5f}, {324, 123.5f}}));
    EXPECT_TRUE(std::holds_alternative<gui::Fill>(d.paths[4].paint));
    // Markers and leaders at 0.15, 0.5 and 0.85 of the box.
    ASSERT_EQ(d.markers.size(), 3u);
    const auto& leaders = d.paths[5].path.subpaths;
    ASSERT_EQ(leaders.size(), 3u);
    const float x = 0.5f * 304 + 28;
    // x is 152 + 28 = 180. The marker is 3 points square and centred on the box's top edge at y
    // 46, so it starts at 178.5 and 44.5.
    EXPECT_EQ(d.markers[1].bounds, (gui::Bounds{{x - 1.5f, 44.5f}, {3, 3}}));
    // The leader climbs 26 points right and 26 up, then runs 12 points level to x 218.
    EXPECT_EQ(leaders[1].points, (std::vector<gui::Point>{{x, 46}, {x + 26, 20}, {x + 38, 20}}));
    // Placed at an origin, every point moves with it.
    EXPECT_EQ(deliver::figure_drawing({10, 5}, theme).paths[4].path.subpaths[0].points[0],
              (gui::Point{39, 125.5f}));
}

// ---- the whole view with the real fonts

TEST(DeliverViewGolden, ThreeArtifactsFindingsAndTwoDeliveries) {
    // The picture depends on the exact fonts, so without the pinned ones the test is skipped, and
    // the library versions are printed instead of a mismatch.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    Session session = with_artifacts({"Mixdown 1", "Stems 2", "Alt mix with a rather long name to cut"});
    // Ninety seconds at 48000 samples a second.
    session.length = Samples{48000 * 90};
    session.delivery.artifacts[1].source.kind = delivery::ArtifactSource::Each;
    session.delivery.artifacts[2].enabled = false;
    delivery::DeliveryRecord first = record("Mixdown 1", 2);
    first.measured = delivery::LoudnessReading{-14.2f, -12.0f, 5.0f, -1.3f, 0};
    session.deliveries = {first, record("Stems 2", 3)};
    // Built without a folder, so no temporary path that changes from run to run can get into the
    // picture. The pinned text system replaces the test window's default one.
    Rig r(std::move(session), false, std::make_shared<IdleRender>(), &gui::render::testing::golden_text());
    // Makes the one-file-per-track artifact current, so the sheet is drawn for it and not for the
    // first in the list.
    r.select(2);
    gui::render::testing::expect_golden(r.tw, "goldens/deliver_view@1x.png");
}

}  // namespace
}  // namespace deliver_view_test
}  // namespace velmora::ui
