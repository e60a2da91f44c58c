// A window's editor over a real session, with a counter of its notifications.
#pragma once

#include <memory>
#include <type_traits>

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

    explicit EditorRig(Session initial);

    const Editor& ed() const;
    const Session& doc() const;

    // Runs f(Editor&, Context&) and gives the number of notifications it caused; the
    // update itself is compiled once, in editor_rig.cpp.
    template <class F>
    int run(F&& f) {
        using G = std::remove_reference_t<F>;
        return run_through(
            const_cast<void*>(static_cast<const void*>(std::addressof(f))),
            [](void* g, Editor& e, gui::Context<Editor>& cx) { (*static_cast<G*>(g))(e, cx); });
    }
    int run_through(void* f, void (*call)(void*, Editor&, gui::Context<Editor>&));
    // Applies one session operation; gives the editor's notifications it caused.
    int apply(SessionOp op);
    int undo();
    int redo();
};

}  // namespace velmora::editing::testing
