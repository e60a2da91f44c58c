/*
 * Sets up an app with one session and an editor over it, then counts that editor's notifications
 * through an observer. Each operation reads the counter, updates one entity and returns the
 * difference, which relies on observers having run by the time update returns. Session operations
 * therefore report only what the editor passed on.
 */
#include "model/tests/editing/editor_rig.hpp"

#include <utility>

#include <gtest/gtest.h>

#include "model/testing/assertion_failures.hpp"

namespace velmora::editing::testing {

EditorRig::EditorRig(Session initial) {
    session = app.insert(std::move(initial));
    editor = app.make<Editor>([&](gui::Context<Editor>& cx) { return Editor::create(session, cx); });
    counting = app.observe(editor, [this](const auto&, gui::App&) { ++notes; });
}

const Editor& EditorRig::ed() const { return editor.read(app); }

const Session& EditorRig::doc() const { return session.read(app); }

int EditorRig::run_through(void* f, void (*call)(void*, Editor&, gui::Context<Editor>&)) {
    const int before = notes;
    editor.update(app, [&](Editor& e, gui::Context<Editor>& cx) { call(f, e, cx); });
    return notes - before;
}

int EditorRig::apply(SessionOp op) {
    const int before = notes;
    session.update(app, [&](Session& s, gui::Context<Session>& cx) {
        // A refused operation fails the test here, but the count is still returned.
        EXPECT_TRUE(s.try_apply(std::move(op), 0, cx).has_value());
    });
    return notes - before;
}

int EditorRig::undo() {
    const int before = notes;
    session.update(app, [&](Session& s, gui::Context<Session>& cx) { s.undo(0, cx); });
    return notes - before;
}

int EditorRig::redo() {
    const int before = notes;
    session.update(app, [&](Session& s, gui::Context<Session>& cx) { s.redo(0, cx); });
    return notes - before;
}

}  // namespace velmora::editing::testing
