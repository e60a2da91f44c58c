// The arrangement's rows in a window for tests (test-only): an EditView over a session built
// from a value, with a transport on a fake playback backend, whose rows a test root places in
// a row stack that scrolls; the test sets the view's probes itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/shell/theme.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/testing/fakes_fwd.hpp"
#include "gui/core/testing/test_window.hpp"
#include "model/session/session.hpp"

namespace velmora::ui::testing {

// A column of the given height holding the row stack, scrolled by `scroll`; it redraws when
// the view notifies. With `probes`, the view's probes are laid out as its page places them: a
// 20-point strip over the rows whose part right of the header column holds the timeline probe,
// then the rows probe above the stack.
struct RowsHost {
    gui::Entity<EditView> view;
    float height = 600;
    float scroll = 0;
    bool probes = false;
    gui::AnyElement render(gui::Window& window, gui::Context<RowsHost>& cx);
};

// The test root, holding the rows' host.
struct RowsRoot {
    gui::Entity<RowsHost> host;
    gui::AnyElement render(gui::Window& window, gui::Context<RowsRoot>& cx);
};

class EditRowsRig {
public:
    explicit EditRowsRig(Session session, Theme theme = Theme::dark(), gui::Size size = {1000, 600},
                         bool probes = false);
    ~EditRowsRig();

    gui::testing::TestWindow& tw() { return *tw_; }
    gui::App& app() { return tw_->app(); }
    gui::Entity<EditView> view() const { return host_->read(const_cast<EditRowsRig*>(this)->app()).view; }
    const EditView& read() { return view().read(app()); }
    gui::Entity<Session> session() const { return *session_; }
    gui::Entity<editing::Editor> editor() const { return *editor_; }
    gui::Entity<transport::Transport> transport() const { return *transport_; }

    // The view that draws the rows: it renders exactly when the edit view notifies.
    gui::EntityId rows_id() const { return host_->entity_id(); }
    // The engine reports playing (or stopped) at `position`.
    void engine_at(std::uint64_t position, bool playing);
    // Scrolls the rows by `offset` points and draws until idle.
    void scroll_to(float offset);
    // Draws until idle.
    void settle() { tw_->run_until_idle(); }

    std::shared_ptr<playback::testing::FakePlaybackBackend> backend;
    // The transport's session (its record plan) and audio input (its capture previews).
    std::shared_ptr<transport::testing::FakeTransportSession> transport_session;
    std::shared_ptr<routing::testing::FakeAudioInput> audio_input;

private:
    gui::Size size_;
    std::unique_ptr<gui::testing::TestWindow> tw_;
    std::optional<gui::Entity<RowsRoot>> root_;
    std::optional<gui::Entity<RowsHost>> host_;
    std::optional<gui::Entity<Session>> session_;
    std::optional<gui::Entity<editing::Editor>> editor_;
    std::optional<gui::Entity<transport::Transport>> transport_;
    std::shared_ptr<void> keep_;  // the transport's fakes
};

}  // namespace velmora::ui::testing
