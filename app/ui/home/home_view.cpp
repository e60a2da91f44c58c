/*
 * Draws the home window and starts what leads from it to a project: a recent folder, a sample, a
 * new project or a folder picked in a dialog. HomeView::create builds a board from the stored
 * recent paths, and render turns it into rows and footer keys that dispatch actions, which
 * handlers on the root pass to the view's methods. Those hand the slow work to a background task
 * along with an Asker, and land_opener finishes on the UI thread: it opens the project's window
 * and then closes this one, or shows the error. The view's busy and status link the openers to the
 * drawing.
 */
#include "app/ui/home/home_view.hpp"

#include <system_error>
#include <utility>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/materialized.hpp"
#include "app/shell/new_projects.hpp"
#include "app/shell/read_file.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/workspace_opener.hpp"
#include "app/ui/new_project/new_project_state.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "base/json/read.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "gui/core/dispatch.hpp"
#include "gui/core/element.hpp"
#include "gui/core/platform.hpp"
#include "model/samples/sample_catalog.hpp"
#include "model/session/project_store.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHomeViewTarget = "velmora::ui::home";
constexpr const char* kProjectFile = "project.json";

// The folder's last component without its final extension; none for a root, an empty path
// or one ending in "..".
std::optional<std::string> stem_of(const fs::path& folder) {
    // Trailing separators go first, then "." components, so "/songs/demo.v2/" and
    // "/songs/demo.v2/." both end as "/songs/demo.v2" and give "demo". Both loops stop once only a
    // root or nothing is left, because the parent of a root is the root itself and the loop would
    // not end.
    fs::path trimmed = folder;
    while (trimmed.has_relative_path() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
    while (trimmed.has_relative_path() && trimmed.filename() == ".") trimmed = trimmed.parent_path();
    if (!trimmed.has_relative_path() || trimmed.filename() == "..") return std::nullopt;
    // A folder name on disk need not be valid UTF-8, so the conversion is a lossy one that gives
    // displayable text.
    return text::from_utf8_lossy(trimmed.stem().native());
}

using OpenResult = std::expected<OpenedProject, StoreError>;

// Where a background opener's result goes: the window it was asked in and its view.
struct Asker {
    // Not owned. The window is held by id and the view weakly, so a pending opener keeps neither
    // of them alive and each is looked up again when the result lands.
    gui::Windows* windows = nullptr;
    gui::WindowId window{};
    gui::WeakEntity<HomeView> view;
};

// Back on the UI thread: a project opens in its own window and the home window then closes;
// a failure goes to the footer of a view that is still there.
void land_opener(const Asker& asker, OpenResult result, gui::App& app) {
    if (!result) {
        (void)asker.view.update(app, [&](HomeView& v, HomeView::Cx& cx) {
            // Clearing busy lets another opener start and makes the rows clickable again; the
            // notify is what brings both that and the error line to the screen. The success path
            // leaves busy alone, because there the window is closed instead.
            v.busy = false;
            v.status = result.error().display();
            cx.notify();
        });
        return;
    }
    fs::path folder = result->summary.folder;
    app.global<shell::WorkspaceOpener>().open_in_task(*asker.windows, std::move(result->session),
                                                      std::move(folder));
    // After the project window has opened: the program never stands without a window.
    app.spawn([windows = asker.windows, id = asker.window](gui::App&) {
           // Looked up again by id, since the window may have been closed between the spawn and
           // this task.
           if (windows->get(id) != nullptr) windows->close(id);
       })
        .detach();
}

// Runs `work` in the background and lands its result.
template <class W>
void run_opener(Asker asker, gui::App& app, W work) {
    // The work runs off the UI thread, so it has to own what it uses: callers move a path into it
    // and capture neither the view nor the window.
    app.background_spawn(std::move(work),
                         [asker = std::move(asker)](OpenResult result, gui::App& ui) {
                             land_opener(asker, std::move(result), ui);
                         })
        .detach();
}

Asker asker_of(gui::Window& window, HomeView::Cx& cx) {
    return Asker{&window.windows(), window.id(), cx.weak_entity()};
}

// Steps 2 and 3 of an opener guarded by `busy`: false when one runs already.
bool start_opener(HomeView& view, HomeView::Cx& cx) {
    // Returns before touching anything, so a refused call leaves the running opener's state as it
    // was. A caller that gets true must go on to start its work, since busy is set back to false
    // only when land_opener receives a failure; arguments are therefore checked before this call.
    if (view.busy) return false;
    view.busy = true;
    view.status.reset();
    cx.notify();
    return true;
}

std::expected<void, StoreError> make_projects_folder(const fs::path& location) {
    std::error_code ec;
    fs::create_directories(location, ec);
    // Success is judged by the error code and not by the return value, because create_directories
    // also returns false when the folder is already there.
    if (ec) return std::unexpected(StoreError::other(os_error_text(ec)));
    return {};
}

gui::Div footer_key(const char* id, std::string_view label, gui::BoxedAction action, const Theme& theme) {
    gui::Div k = sheet_key(id, label, theme);
    // The height follows the type scale: one text size plus the same spacing above and below, so
    // the key grows with its label.
    k.style.size.height = gui::px(theme.text_size(3) + 2 * theme.spacing(4));
    k.style.align_items = gui::Align::Center;
    k.style.flex_none();
    dispatch_and_stop(k, std::move(action));
    return k;
}

template <class A, class F>
void home_answer(gui::DispatchNode& node, gui::Window& window, const gui::WeakEntity<HomeView>& view, F f) {
    // The handler keeps the window's id rather than a reference, because it outlives this render
    // call. It finds the window anew for each action and does nothing when the window is gone; the
    // update then runs f with the view, the action and that window.
    node.on_action<A>([&windows = window.windows(), id = window.id(), view, f = std::move(f)](
                          const A& action, gui::ActionEvent& event) {
        gui::Window* target = windows.get(id);
        if (target == nullptr) return;
        (void)view.update(event.app(), [&](HomeView& v, HomeView::Cx& cx) { f(v, action, *target, cx); });
    });
}

}  // namespace

// ---- reading the projects

namespace home {

std::string project_name(const fs::path& folder) {
    // A file that cannot be read, text that does not parse, a document that is not an object and a
    // name that is not a string all fall through to the folder's stem, so a damaged project still
    // gets a title. A name that is a string is taken as it stands, even when empty.
    if (auto text = shell::read_file(folder / kProjectFile)) {
        if (auto doc = json::parse(*text); doc && doc->is_object()) {
            if (const json::Value* name = doc->find("name"); name != nullptr && name->is_string())
                return std::string(name->as_string());
        }
    }
    return stem_of(folder).value_or("untitled");
}

std::string elide(const fs::path& folder, const std::optional<fs::path>& home) {
    // Only the parent is elided, because the row already shows the project's own name as its
    // title.
    return new_project::elide(new_project::parent(folder), home);
}

std::string elide(const fs::path& folder) { return new_project::elide(new_project::parent(folder)); }

std::optional<std::chrono::nanoseconds> touched(const fs::path& folder) {
    std::error_code ec;
    const auto written = fs::last_write_time(folder / kProjectFile, ec);
    // A missing or unreadable project file gives no age instead of an exception.
    if (ec) return std::nullopt;
    const auto age = fs::file_time_type::clock::now() - written;
    // A write time ahead of the clock, as after a clock change or a copy from another machine,
    // would give a negative age; it is reported as unknown.
    if (age < fs::file_time_type::duration::zero()) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(age);
}

// Assets left behind do not stop a sample from opening: each one is logged as a warning and
// open_sample goes on with the project.
void report_untravelled(std::string_view key, std::span<const std::string> assets) {
    for (const std::string& asset : assets)
        VELMORA_WARN(kHomeViewTarget, "sample {}: {} did not travel", key, asset);
}

launch::RecentProject recent_project(const fs::path& folder) {
    launch::RecentProject p;
    p.name = project_name(folder);
    p.location = elide(folder);
    p.age = touched(folder);
    std::error_code ec;
    // With an error code passed, is_regular_file returns false on failure instead of throwing, so
    // a project file that cannot be examined counts as missing, as does a directory of that name.
    p.missing = !fs::is_regular_file(folder / kProjectFile, ec);
    return p;
}

std::expected<gui::WindowHandle, gui::WindowError> open(gui::Windows& windows) {
    std::optional<gui::FocusHandle> focus;
    auto opened =
        windows.open_window({"Velmora", kWindowSize, true, [&](gui::Window&, gui::App& app) -> gui::AnyView {
                                 auto view = app.insert(HomeView::create(app));
                                 // The handle is carried out of the build callback because focus
                                 // is set on the window only after open_window has returned it.
                                 focus = view.read(app).focus_handle;
                                 return view;
                             }});
    if (opened && focus) opened->update([&](gui::Window& window) { window.focus(*focus); });
    return opened;
}

}  // namespace home

HomeView HomeView::create(const gui::App& app) {
    HomeView view;
    view.recent_paths = settings::current(app).projects.recent;
    std::vector<launch::RecentProject> recent;
    recent.reserve(view.recent_paths.size());
    // The entries are built in the order of recent_paths, which matters because open_recent uses a
    // row's position as an index into that list.
    for (const fs::path& folder : view.recent_paths) recent.push_back(home::recent_project(folder));
    view.board = launch::LaunchBoard::assemble(std::move(recent), samples::SampleCatalog::all());
    return view;
}

// ---- the openers

void HomeView::open_recent(std::uint64_t index, gui::Window& window, Cx& cx) {
    // The index comes from an action, so it is checked against the list, and before start_opener,
    // so that a bad one does not leave the view busy.
    if (index >= recent_paths.size()) return;
    fs::path folder = recent_paths[index];
    if (!start_opener(*this, cx)) return;
    run_opener(asker_of(window, cx), cx.app(),
               [folder = std::move(folder)]() -> OpenResult { return open_project(folder); });
}

void HomeView::open_sample(std::string_view key, gui::Window& window, Cx& cx) {
    const samples::SampleProject* sample = samples::SampleCatalog::find(key);
    // An unknown key is dropped here, before busy is set, for the same reason as a bad index in
    // open_recent.
    if (sample == nullptr) return;
    if (!start_opener(*this, cx)) return;
    // Read here, while the app is at hand: the background work is given only the sample and this
    // path.
    fs::path location = samples::projects_location(cx.app());
    // Spawned directly and not through run_opener, because materialize yields a Materialized and
    // not an OpenedProject. The landing step logs the assets left behind, then repacks session and
    // summary so that land_opener can finish as for the other openers.
    cx.app()
        .background_spawn(
            [sample, location = std::move(location)]() -> std::expected<samples::Materialized, StoreError> {
                // The projects folder may not exist yet, so it is made before the sample is
                // written into it; a failure here ends the work with that error.
                if (auto made = make_projects_folder(location); !made) return std::unexpected(made.error());
                return samples::materialize(*sample, location);
            },
            [asker = asker_of(window, cx), sample](std::expected<samples::Materialized, StoreError> result,
                                                   gui::App& ui) {
                if (!result) {
                    land_opener(asker, std::unexpected(std::move(result.error())), ui);
                    return;
                }
                home::report_untravelled(sample->id, result->did_not_travel);
                land_opener(asker, OpenedProject{std::move(result->session), std::move(result->summary)}, ui);
            })
        .detach();
}

void HomeView::new_project(gui::Window& window, Cx& cx) {
    if (!start_opener(*this, cx)) return;
    fs::path location = samples::projects_location(cx.app());
    run_opener(asker_of(window, cx), cx.app(),
               [location = std::move(location)]() -> OpenResult { return samples::create_blank(location); });
}

void HomeView::browse(gui::Window& window, Cx& cx) {
    gui::PathPromptOptions options;
    options.files = false;
    options.directories = true;
    options.multiple = false;
    options.title = "Open Velmora project";
    window.windows().platform().prompt_for_paths(
        std::move(options),
        [asker = asker_of(window, cx), &app = cx.app()](std::optional<std::vector<std::string>> paths) {
            // A cancelled dialog gives no paths, and the view is left as it was.
            if (!paths || paths->empty()) return;
            run_opener(asker, app,
                       [folder = fs::path(paths->front())]() -> OpenResult { return open_project(folder); });
        });
}

// ---- drawing

gui::Div HomeView::render_row(const launch::LaunchRow& row, const Theme& theme) const {
    gui::Div strip;
    // One of these two pointers is set, depending on the kind of row. The id below reads sample
    // whenever recent is null, so a target has to hold one of the two.
    const auto* recent = std::get_if<launch::RecentTarget>(&row.target.value);
    const auto* sample = std::get_if<launch::SampleTarget>(&row.target.value);
    strip.id = recent != nullptr ? gui::ElementId("home-recent-" + std::to_string(recent->position))
                                 : gui::ElementId("home-sample-" + sample->id);
    strip.style.align_items = gui::Align::Start;
    strip.style.gap_x = theme.spacing(3);
    strip.style.padding.top = strip.style.padding.bottom = theme.spacing(2);
    strip.style.padding.left = strip.style.padding.right = theme.spacing(4);
    strip.style.radii = gui::Corners<float>::all(3);

    gui::Div lines;
    lines.style.direction = gui::FlexDirection::Column;
    lines.style.gap_y = theme.spacing(0);
    lines.style.grow = 1;
    lines.style.shrink = 1;
    // A zero basis with growth gives the text all the width the aside leaves, and the zero minimum
    // lets it shrink below its natural width, so long titles are cut instead of pushing the aside
    // out.
    lines.style.basis = gui::px(0);
    lines.style.min_size.width = gui::px(0);
    lines.child(truncated_line(row.title, row.openable ? theme.strong_text() : theme.muted_text(),
                               theme.text_size(3)));
    lines.child(truncated_line(row.subtitle, theme.secondary_text(), theme.text_size(2)));
    if (!row.detail.empty()) lines.child(truncated_line(row.detail, theme.muted_text(), theme.text_size(0)));
    strip.child(std::move(lines));

    gui::Div aside = truncated_line(row.when, theme.muted_text(), theme.text_size(0));
    // The aside keeps its natural width, so the text column is the one to give way in a narrow
    // window.
    aside.style.flex_none();
    aside.style.min_size.width = gui::Length{};
    strip.child(std::move(aside));

    // While an opener runs, rows have neither hover nor click. The notify in start_opener causes
    // the redraw that takes them away, and the one after a failure brings them back.
    if (row.openable && !busy) {
        gui::StyleRefinement hover;
        hover.background = theme.well_fill();
        strip.style.hover = hover;
        if (recent != nullptr) {
            actions::OpenRecent open;
            // This position comes back through the OpenRecent handler as the index given to
            // open_recent.
            open.row = recent->position;
            dispatch_and_stop(strip, gui::boxed(open));
        } else if (const samples::SampleProject* found = samples::SampleCatalog::find(sample->id)) {
            actions::OpenSample open;
            open.sample = found->id;  // the catalog's own text: it lives for the whole run
            dispatch_and_stop(strip, gui::boxed(open));
        }
    }
    return strip;
}

gui::Div HomeView::render_band(std::string_view title, std::span<const launch::LaunchRow> rows,
                               const Theme& theme) const {
    gui::Div band;
    band.style.direction = gui::FlexDirection::Column;
    band.style.gap_y = theme.spacing(1);
    band.style.flex_none();
    gui::Div label = silk(title, theme);
    label.style.padding.left = label.style.padding.right = theme.spacing(4);
    band.child(std::move(label));
    for (const launch::LaunchRow& row : rows) band.child(render_row(row, theme));
    return band;
}

gui::AnyElement HomeView::render(gui::Window& window, Cx& cx) {
    const Theme& theme = theme::current(cx.app());

    gui::Div root;
    root.id = gui::ElementId("home");
    root.style.size_full();
    root.style.direction = gui::FlexDirection::Column;
    root.style.background = theme.panel_fill();
    root.style.text.family = std::string(theme.mono_font());
    root.style.text.size = gui::FontSize::px(theme.text_size(3));
    root.style.text.color = theme.strong_text();
    gui::Listeners& on = gui::listeners(root);
    on.actions.add_key_context("Home");
    on.focus = focus_handle;
    const gui::WeakEntity<HomeView> weak = cx.weak_entity();
    // Rows and footer keys only dispatch actions; these four handlers on the root turn them into
    // calls on the view. They hold the view weakly, so the element tree does not keep it alive.
    home_answer<actions::NewProject>(
        on.actions, window, weak,
        [](HomeView& v, const auto&, gui::Window& w, Cx& vcx) { v.new_project(w, vcx); });
    home_answer<actions::OpenProject>(
        on.actions, window, weak,
        [](HomeView& v, const auto&, gui::Window& w, Cx& vcx) { v.browse(w, vcx); });
    home_answer<actions::OpenRecent>(on.actions, window, weak,
                                     [](HomeView& v, const actions::OpenRecent& a, gui::Window& w, Cx& vcx) {
                                         v.open_recent(a.row, w, vcx);
                                     });
    home_answer<actions::OpenSample>(on.actions, window, weak,
                                     [](HomeView& v, const actions::OpenSample& a, gui::Window& w, Cx& vcx) {
                                         v.open_sample(a.sample, w, vcx);
                                     });

    gui::Div bands;
    bands.id = gui::ElementId("home-bands");
    bands.style.direction = gui::FlexDirection::Column;
    bands.style.grow = 1;
    bands.style.shrink = 1;
    bands.style.basis = gui::px(0);
    // Without the zero minimum the bands would be as tall as their content; with it they shrink to
    // the space left and scroll, and the footer stays in view.
    bands.style.min_size.height = gui::px(0);
    bands.style.overflow_y = gui::Overflow::Scroll;
    bands.style.padding = gui::Edges<float>::all(theme.spacing(5));
    bands.style.gap_y = theme.spacing(5);
    // The optional row is passed as a span of length 1, so the resume band is drawn by the same
    // code as the longer ones.
    if (board.resume) bands.child(render_band("resume", std::span(&*board.resume, 1), theme));
    if (!board.recent.empty()) bands.child(render_band("recent", board.recent, theme));
    // Drawn without a check, unlike the two bands above, so a first run with no recent projects
    // still offers the samples.
    bands.child(render_band("start with", board.samples, theme));
    root.child(std::move(bands));

    gui::Div rule;
    rule.style.size.height = gui::px(1);
    rule.style.flex_none();
    rule.style.background = theme.rule();
    root.child(std::move(rule));

    gui::Div footer;
    footer.id = gui::ElementId("home-footer");
    footer.style.flex_none();
    footer.style.align_items = gui::Align::Center;
    footer.style.gap_x = theme.spacing(3);
    footer.style.padding.left = footer.style.padding.right = theme.spacing(5);
    footer.style.padding.top = footer.style.padding.bottom = theme.spacing(2);
    footer.child(footer_key("home-new", "new project", gui::boxed(actions::NewProject{}), theme));
    footer.child(footer_key("home-browse", "open…", gui::boxed(actions::OpenProject{}), theme));
    gui::Div spacer;
    // The spacer takes the free width, which keeps the two keys at the left and moves the status
    // line to the right edge.
    spacer.style.grow = 1;
    footer.child(std::move(spacer));
    // Without a status an empty element takes the line's place, so the footer has the same
    // children and ids in both cases.
    gui::Div line = status ? truncated_line(*status, theme.failure(), theme.text_size(0)) : gui::Div{};
    line.id = gui::ElementId("home-status");
    line.style.shrink = 1;
    // A long error is cut to the width that is left, as the keys do not shrink.
    line.style.min_size.width = gui::px(0);
    footer.child(std::move(line));
    root.child(std::move(footer));
    return root;
}

}  // namespace velmora::ui
