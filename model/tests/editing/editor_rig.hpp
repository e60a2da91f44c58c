// A window's editor over a real session, with a counter of its notifications.
#pragma once

#include <utility>

#include "gui/core/app.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"
#include "model/testing/session_fixture.hpp"

namespace velmora::editing::testing {

struct EditorRig {
    gui::App app;
    gui::Entity<Session> session;
    gui::Entity<Editor> editor;
    int notes = 0;
    gui::Subscription counting;

    explicit EditorRig(Session initial) {
        session = app.insert(std::move(initial));
        editor = app.make<Editor>([&](gui::Context<Editor>& cx) { return Editor::create(session, cx); });
        counting = app.observe(editor, [this](const auto&, gui::App&) { ++notes; });
    }

    const Editor& ed() const { return editor.read(app); }
    const Session& doc() const { return session.read(app); }

    // Runs f(Editor&, Context&) and gives the number of notifications it caused.
    template <class F>
    int run(F&& f) {
        const int before = notes;
        editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) { f(e, cx); });
        return notes - before;
    }
    // Applies one session operation; gives the editor's notifications it caused.
    int apply(SessionOp op) {
        const int before = notes;
        session.update(app, [&](Session& s, gui::Context<Session>& cx) {
            EXPECT_TRUE(s.try_apply(std::move(op), 0, cx).has_value());
        });
        return notes - before;
    }
    int undo() {
        const int before = notes;
        session.update(app, [&](Session& s, gui::Context<Session>& cx) { s.undo(0, cx); });
        return notes - before;
    }
    int redo() {
        const int before = notes;
        session.update(app, [&](Session& s, gui::Context<Session>& cx) { s.redo(0, cx); });
        return notes - before;
    }
};

}  // namespace velmora::editing::testing
