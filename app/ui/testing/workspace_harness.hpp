// A project window for tests (test-only): a Workspace as the root of a TestWindow over a
// session built from a value, with a fake playback backend behind its transport, fake MIDI,
// audio and control-surface drivers, and the theme and control-surface map installed. The
// headless platform answers clipboard and picker requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/startup_report.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/testing/assertion_failures.hpp"
#include "app/ui/testing/fakes_fwd.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "gui/core/testing/test_window.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui::testing {

struct WorkspaceOptions {
    // Defined in the harness's own file: the members' copies, moves and destructors are compiled
    // there once, not in every test that builds options.
    WorkspaceOptions();
    WorkspaceOptions(const WorkspaceOptions&);
    WorkspaceOptions(WorkspaceOptions&&) noexcept;
    WorkspaceOptions& operator=(const WorkspaceOptions&);
    WorkspaceOptions& operator=(WorkspaceOptions&&) noexcept;
    ~WorkspaceOptions();

    Session session = Session::blank(1, "Song");
    // The project folder the window was opened from; none: a session never saved.
    std::optional<std::filesystem::path> project_root;
    startup::StartupReport startup;
    Theme theme = Theme::dark();
    gui::Size size{1440, 900};
    // MIDI inputs besides the computer keyboard.
    std::vector<live::InputSource> midi_sources;
    // Generic MIDI ports of the control-surface map.
    std::vector<std::string> generic_ports;
    // Whether the agent tool server is left listening.
    bool agent_listening = false;
    // What measures text (it outlives the harness); none: the fixed advances.
    const gui::TextSystem* text = nullptr;
    // The window's media probe and event-file reader; none: no tool and no reader.
    std::shared_ptr<const import::MediaProbe> media_probe;
    std::shared_ptr<EventImport> event_import;
    // What renders deliveries; none renders nothing.
    std::shared_ptr<delivery::OfflineRender> offline_render;
    // What deliveries are stamped with; empty: the system clock and environment.
    StampSource stamps;
    // What renders clip waveform tiles; none: every request ends with no tiles.
    waveform::WaveformRenderer waveform_renderer;
    // What the transport plays through; none: the harness's fake `backend`.
    std::shared_ptr<playback::PlaybackBackend> engine;
    // The session the transport serves, made over the window's session; none: the harness's
    // fake `transport_session`.
    std::function<std::shared_ptr<transport::TransportSession>(gui::App&, const gui::Entity<Session>&)>
        transport_session;
};

// The default options over `session`.
WorkspaceOptions with_session(Session session);

class WorkspaceHarness {
public:
    explicit WorkspaceHarness(WorkspaceOptions options = {});
    ~WorkspaceHarness();

    gui::testing::TestWindow& tw() { return *tw_; }
    gui::App& app() { return tw_->app(); }
    gui::Entity<Workspace> workspace() const { return *workspace_; }
    const Workspace& w() { return workspace_->read(app()); }

    // f(Workspace&, Workspace::Cx&), then the app runs and frames are drawn until idle.
    template <class F>
    decltype(auto) edit(F&& f) {
        return settled([&] { return workspace_->update(app(), std::forward<F>(f)); });
    }
    template <class F>
    decltype(auto) edit_session(F&& f) {
        return settled([&] { return w().session.update(app(), std::forward<F>(f)); });
    }
    template <class F>
    decltype(auto) edit_editor(F&& f) {
        return settled([&] { return w().editor.update(app(), std::forward<F>(f)); });
    }

    const Session& session() { return w().session.read(app()); }
    const editing::Editor& editor() { return w().editor.read(app()); }
    const transport::Transport& transport() { return w().transport.read(app()); }

    // Installs the default keymap in the App, as the workstation does at start, without the
    // user's keymap file. Every entry must make a binding, which needs the action types
    // registered first (the test binary's main does that).
    ::testing::AssertionResult bind_default_keys();

    // The engine reports playing (or stopped) at `position`.
    void engine_at(std::uint64_t position, bool playing = false);
    // Another project window in the same program over `options.session`, built as this one
    // (the program's theme, preferences and control-surface map made afresh); its Workspace.
    // w() and the harness's fakes stay those of the first window.
    gui::Entity<Workspace> open_project(WorkspaceOptions options);

    // Runs queued work and draws until idle.
    void settle() { tw_->run_until_idle(); }
    // A frame at the window's size.
    void draw() { tw_->draw(size_); }

    // Dispatches `action` through the root's command routes alone (no focused view takes it
    // first), then settles.
    gui::Dispatched route(gui::BoxedAction action);
    template <class A>
    gui::Dispatched route(A action) {
        return route(gui::boxed(std::move(action)));
    }

    // What a command leaves behind it: history records, ledger entries and the status text.
    struct Trace {
        std::size_t undo = 0;
        std::size_t ledger = 0;
        std::optional<std::string> status;
    };
    Trace trace();
    // Nothing was added since `before`: no record, no ledger entry, no status text.
    ::testing::AssertionResult left_no_trace(const Trace& before);
    // Exactly one record since `before`, and one ledger entry at `at`.
    ::testing::AssertionResult left_one_record_at(const Trace& before, std::uint64_t at);
    // Exactly one record since `before`, no ledger entry and no status text (an edit the
    // ledger does not keep: the mix, routing, trims).
    ::testing::AssertionResult left_record_only(const Trace& before);

    // The fakes the window is built over, made by the constructor.
    std::shared_ptr<playback::testing::FakePlaybackBackend> backend;
    std::shared_ptr<live::FakeEventInput> midi;
    std::shared_ptr<routing::testing::FakeAudioInput> audio;
    std::shared_ptr<control::testing::FakeControlSurface> surface;
    // What the transport asks of the session: its parameter decisions and edits.
    std::shared_ptr<transport::testing::FakeTransportSession> transport_session;

private:
    template <class F>
    decltype(auto) settled(F&& f) {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            f();
            settle();
        } else {
            decltype(auto) result = f();
            settle();
            return result;
        }
    }

    gui::Size size_;
    // Builds a project window's root view from the options.
    std::function<gui::AnyView(gui::Window&, gui::App&, WorkspaceOptions&)> make_root_;
    // The window (and its App) outlives the Workspace handle.
    std::unique_ptr<gui::testing::TestWindow> tw_;
    std::optional<gui::Entity<Workspace>> workspace_;
};

}  // namespace velmora::ui::testing
