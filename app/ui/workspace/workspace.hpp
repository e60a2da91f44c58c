// The root view of a project window: the window's model objects and views, its interface
// state (centre view, bottom slot, sheets, save status), the wiring that keeps the models in
// step with each other, and the root element that draws the toolbar, the main area and the
// status bar and routes the window's commands.
//
//   Workspace::create   builds the record in a fixed order and wires the models
//   set_view            shows a centre view and focuses it
//   close_modals        closes every sheet, question and panel (not menus, not mappings)
//   open_track_rename   the rename field of one track, focused
//   open_scene_rename   the rename field of one scene, focused
//   toggle_chain, toggle_automation_manager   the bottom slot's two panels
//   open_project, save_project   another project in a new window; this one into its folder
//   ask_before_closing  the question about unsaved edits before the window goes
//   open_new_project, open_project_settings   the two project sheets
//   render              the root element; registers the command routes each time
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/context_menu/menu_item.hpp"
#include "app/ui/import_sheet/import_sheet_state.hpp"
#include "app/ui/new_project/new_project_state.hpp"
#include "app/ui/project_settings/project_settings_state.hpp"
#include "app/ui/scene_rename/scene_rename_state.hpp"
#include "app/ui/track_rename/track_rename_state.hpp"
#include "app/ui/workspace/model_handles.hpp"
#include "app/ui/workspace/workspace_parts.hpp"
#include "gui/core/app.hpp"
#include "gui/core/window.hpp"
#include "model/session/document_mark.hpp"
#include "model/session/session_event.hpp"
#include "model/tracks/selection.hpp"

namespace velmora {
class Theme;
struct ImportedEvents;
struct SessionDocument;
namespace delivery::job {
struct WrittenFile;
}
namespace delivery {
struct ArtifactSource;
}
struct ScoreExport;
enum class ScoreRefusal : std::uint8_t;
}  // namespace velmora

namespace velmora::ui {

struct EditView;
struct MixView;
struct SessionView;
struct DeliverView;
struct LedgerPanel;
struct LibraryPanel;
struct ChainPanel;
struct PianoRollPanel;
struct AutomationPanel;
struct ScopeView;
class TimecodeInput;
class TextField;
struct CounterSecond;
struct SaveLine;

enum class WorkspaceView : std::uint8_t { Edit = 0, Mix = 1, Session = 2 };
enum class BottomSlot : std::uint8_t { Follow = 0, PianoRoll = 1, Chain = 2, Automation = 3 };

// The save status of the window's project.
struct ProjectStatus {
    enum class Kind : std::uint8_t { Unsaved, Saving, Saved, Failed };
    using enum Kind;
    Kind kind = Kind::Unsaved;
    std::string message;  // Failed only

    static ProjectStatus failed(std::string message) { return {Kind::Failed, std::move(message)}; }
    friend bool operator==(const ProjectStatus&, const ProjectStatus&) = default;
};

// The open question how to take a multichannel file: the arrival and the highlighted choice.
struct ChannelQuestion {
    std::uint64_t arrival = 0;
    std::size_t choice = 0;
    friend bool operator==(const ChannelQuestion&, const ChannelQuestion&) = default;
};

class Workspace : public WindowModels {
public:
    using Cx = gui::Context<Workspace>;

    // Builds the root view of `window` from the opened parts; only ever the root-view
    // constructor of the window being opened.
    static Workspace create(WorkspaceParts parts, std::optional<std::filesystem::path> project_root,
                            gui::Window& window, Cx& cx);

    Workspace(Workspace&&) noexcept;
    Workspace& operator=(Workspace&&) noexcept;
    ~Workspace();

    // ---- panel state
    void set_view(WorkspaceView next, gui::Window& window, Cx& cx);
    void close_modals(Cx& cx);
    void toggle_chain(Cx& cx);
    void toggle_automation_manager(Cx& cx);

    // Closes the other sheets and opens the import sheet for an arrival's events at the
    // plan's place.
    void open_import_sheet_at(std::string label, std::shared_ptr<const ImportedEvents> events,
                              std::uint64_t first, std::uint64_t second, std::uint64_t third, Cx& cx);

    // Closes the other sheets and opens the rename of an existing track: a focused field
    // holding its name, whose Enter dispatches RenameTrack. A missing track: nothing.
    void open_track_rename(TrackId track, gui::Window& window, Cx& cx);
    // Closes the other sheets and opens the rename of a scene: a focused field holding its
    // name, whose Enter dispatches RenameScene for that index. Past the scene list: nothing.
    void open_scene_rename(std::uint64_t scene, gui::Window& window, Cx& cx);

    // ---- the import sheet
    // Closes the other sheets and opens the import sheet on what reading `file_name` gave,
    // landing at the playhead: one row per track of the file, each to a new track.
    void open_import_sheet(std::string file_name, EventImportResult read, Cx& cx);
    // The sheet's forward key: inspect to map; map commits the import and shows its report;
    // the report, or a file that was not read, closes the sheet.
    void advance_import(Cx& cx);
    // Drops the open import sheet, importing nothing before its report; answers whether one
    // was open.
    bool dismiss_import_sheet(Cx& cx);
    // Steps the destination of the row of `source` to the next the session offers.
    void cycle_import_destination(std::uint64_t source, Cx& cx);
    // Asks for one event file, reads it in the background and opens the import sheet on it.
    void import_events(gui::Window& window, Cx& cx);
    // One group of the conform report: 0 preserved, 1 approximated, 2 dropped.
    static gui::Div render_report(const import::ImportReport& report, std::size_t group, const Theme& theme);

    // Moves the preview of files dragged in from another program to the pointer; the first
    // move starts reading them, one after another, as the session's arrivals.
    void arrival_move(gui::Point position, const gui::ExternalPaths& paths, gui::Window& window, Cx& cx);

    // ---- files coming in
    // Asks for media files and imports them one after another in the background.
    void import_media(gui::Window& window, Cx& cx);
    // The same, and the first probed file with audio becomes the sampler's source.
    void import_sampler_source(DeviceId device, gui::Window& window, Cx& cx);
    // Carries out the drop plan of the current drag, if there is one.
    void commit_drop(Cx& cx);

    // The playhead's reading in the editor's clock mode, as the counter shows it.
    std::string clock_reading(gui::App& app) const;

    // ---- projects
    // Asks for a project folder and opens it in a window of its own; a failure becomes this
    // window's failed status.
    void open_project(gui::Window& window, Cx& cx);
    // Writes the session into the project folder, asking for one first when there is none.
    void save_project(gui::Window& window, Cx& cx);
    // Makes `root` the project folder: recorded takes go to its "assets/takes".
    void adopt_project_root(std::filesystem::path root, Cx& cx);
    // Whether the session's document has changes its project folder does not hold.
    bool has_unsaved_edits(gui::App& app) const;
    // Before the window closes: with unsaved edits, asks whether to save them. `answer(true)`
    // once the window may go (the save written, or not wanted), `answer(false)` to keep it.
    // A close asked while one is waiting here is dropped.
    void ask_before_closing(gui::Window& window, std::function<void(bool)> answer, Cx& cx);

    // The new-project sheet: a name and a folder; create writes the project and opens it in
    // a window of its own.
    void open_new_project(gui::Window& window, Cx& cx);
    void create_project(gui::Window& window, Cx& cx);
    void choose_project_location(gui::Window& window, Cx& cx);
    void set_project_location(std::filesystem::path location, Cx& cx);
    bool dismiss_new_project(Cx& cx);

    // The project-settings sheet, applied as one session edit.
    void open_project_settings(gui::Window& window, Cx& cx);
    void apply_project_settings(Cx& cx);
    bool dismiss_project_settings(Cx& cx);
    // One labelled field of the settings sheet, in a box spaced by the type scale.
    static gui::Div settings_field(std::string_view label, const gui::Entity<TextField>& field,
                                   gui::Window& window, const Theme& theme);

    // ---- deliveries
    // Adds "{label} {n}" (n: the artifact count plus one) rendering `source` at the playhead;
    // when it lands, selects it in the delivery view and shows the delivery window.
    void deliver_preset(std::string_view label, delivery::ArtifactSource source, gui::Window& window, Cx& cx);
    // A stem of the selection's one track, selected and shown; nothing without that track.
    void stem_from_selection(gui::Window& window, Cx& cx);
    // A mix artifact covering the editor's time range, selected and shown; nothing without one.
    void export_time_selection(gui::Window& window, Cx& cx);
    // Raises this project's delivery window, or opens it.
    void show_deliver_window(gui::Window& window, Cx& cx);
    // Delivers every enabled artifact, or only `artifact`'s files, unless the pre-flight check
    // of the whole delivery fails: then the first failing finding is the failed status.
    void start_export(std::optional<ArtifactId> artifact, Cx& cx);
    // Renders the artifact's first planned file without writing it, to read its loudness.
    void measure_artifact(ArtifactId artifact, Cx& cx);
    // Asks for the delivery folder; the answer is remembered and written into from now on.
    void choose_delivery_folder(gui::Window& window, Cx& cx);

    // ---- scores
    // Shows a refusal; for a prepared score, asks where to put it and writes it in the
    // background, remembering the folder.
    void write_score(std::expected<ScoreExport, ScoreRefusal> outcome, gui::Window& window, Cx& cx);

    // ---- the context menu
    void open_context_menu(std::vector<context_menu::MenuItem> rows, float x, float y, Cx& cx);
    void dismiss_context_menu(Cx& cx);
    bool close_context_submenu(Cx& cx);
    void hover_context_menu_item(const context_menu::RowPath& path, Cx& cx);
    void move_context_menu_focus(std::ptrdiff_t step, Cx& cx);
    std::optional<gui::BoxedAction> take_context_menu_action(Cx& cx);
    bool open_focused_context_submenu(Cx& cx);
    void focus_first_context_menu_item(Cx& cx);

    // ---- drawing and routing
    gui::AnyElement render(gui::Window& window, Cx& cx);
    // One listener per handled action type on the root's dispatch node: each reaches the
    // Workspace weakly, reads the playhead just before a session command and drops its result.
    void install_command_routes(gui::DispatchNode& node, gui::Window& window, Cx& cx) const;

    // The names of the construction steps, in the order they ran.
    const std::vector<std::string_view>& construction() const { return construction_; }

    // ---- model objects and services
    // (session, editor, transport, live_input, control_state, drag_state, help, learn and
    // plugin_inspection come with WindowModels)
    gui::Entity<delivery::Export> export_job;
    gui::Entity<waveform::WaveformController> waveforms;
    gui::Entity<mcp_host::McpHost> mcp;
    std::shared_ptr<const import::MediaProbe> media_probe;
    std::shared_ptr<EventImport> event_import;
    startup::StartupReport startup;
    PlatformCapabilities capabilities;
    StampSource stamps;
    std::optional<std::filesystem::path> project_root;
    gui::FocusHandle focus_handle;

    // ---- views and panels
    gui::Entity<EditView> edit_view;
    gui::Entity<MixView> mix_view;
    gui::Entity<SessionView> session_view;
    gui::Entity<DeliverView> deliver_view;
    gui::Entity<LedgerPanel> ledger_panel;
    gui::Entity<LibraryPanel> library_panel;
    gui::Entity<ChainPanel> chain_panel;
    gui::Entity<PianoRollPanel> piano_roll;
    gui::Entity<AutomationPanel> automation_panel;
    gui::Entity<ScopeView> scope;
    gui::Entity<TimecodeInput> counter;
    gui::Entity<CounterSecond> counter_second;

    // ---- interface state
    WorkspaceView view = WorkspaceView::Edit;
    BottomSlot bottom_slot = BottomSlot::Follow;
    Selection seen_selection;
    std::optional<std::uint64_t> sampler_target;
    // While the hand holds the master fader: the history record its moves fold into.
    std::optional<std::uint64_t> master_ride;
    std::optional<std::size_t> track_picker;
    std::optional<ChannelQuestion> channel_question;
    std::optional<ImportSheetState> import_sheet;
    context_menu::ContextMenuHolder context_menu;
    std::optional<NewProjectState> new_project;
    std::optional<ProjectSettingsState> project_settings;
    std::optional<TrackRenameState> track_rename;
    std::optional<SceneRenameState> scene_rename;
    std::optional<gui::Task> arrival_task;
    ProjectStatus project_status;
    std::optional<std::string> status_message;
    bool mappings_open = false;
    bool share_open = false;
    bool mcp_panel_open = false;
    bool startup_notice_open = false;

private:
    Workspace() = default;
    // The fifteen registrations but the export's, in their order.
    void wire(gui::Window& window, Cx& cx);
    // The export job, writing into the settings' delivery folder, and its subscription.
    void create_export(std::shared_ptr<delivery::OfflineRender> renderer, Cx& cx);
    // Records a written delivery file in the session.
    void record_written(const delivery::job::WrittenFile& file, Cx& cx);
    // The playhead in the editor's clock mode, into the counter.
    void show_clock(Cx& cx);
    void on_editor_changed(Cx& cx);
    // What the root draws from the transport: its keys, the engine state and the room the
    // counter's second reading takes. The transport observation re-renders only when this changed.
    struct TransportLook {
        bool playing = false;
        bool looping = false;
        bool recording = false;
        std::uint8_t phase = 0;
        std::string status;
        std::size_t second_length = 0;  // the counter's second reading's length: its box's width
        friend bool operator==(const TransportLook&, const TransportLook&) = default;
    };
    TransportLook transport_look(gui::App& app) const;
    void on_session_event(const SessionEvent& event, Cx& cx);
    // The background save of `document` into `folder` (`first`: a folder just chosen, which
    // must not hold another project). Saves of one window are written one at a time, in the
    // order asked; the status follows the last one asked for.
    void write_project(SessionDocument document, DocumentMark mark, std::filesystem::path folder, bool first,
                       Cx& cx);
    // Unsaved or Saved, by whether the session's document is still the one last written to
    // the project folder or opened from it; a saving or failed status is left as it is.
    void follow_document(Cx& cx);
    // The answer of the close waiting here, given outside this update.
    void finish_close(bool go, Cx& cx);

    TransportLook seen_transport_;
    // What the page's own parts read of the editor: all of it but the viewport and the range
    // history. The views that show the timeline observe the editor themselves, so the editor
    // observation re-renders the page only when this changed.
    struct EditorLook;
    std::shared_ptr<const EditorLook> seen_editor_;
    std::vector<gui::Subscription> subscriptions_;
    std::vector<std::string_view> construction_;
    // The order of this window's saves, shared with their background writes.
    std::shared_ptr<SaveLine> save_line_;
    std::uint64_t saves_asked_ = 0;
    // Where the document stood when it was last written to the project folder, or when it
    // was opened from it; none while the folder holds nothing of this window.
    std::optional<DocumentMark> written_;
    std::uint64_t written_by_ = 0;  // the number of the save that wrote it
    // The close waiting on the question about unsaved edits, or on the save its answer asked
    // for (`saving`).
    struct PendingClose {
        std::function<void(bool)> answer;
        bool saving = false;
    };
    std::optional<PendingClose> closing_;
};

}  // namespace velmora::ui
