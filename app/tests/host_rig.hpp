// A workspace window's agent server without a window: a session and a transport (on fakes of
// the engine side) on a headless app, a private socket folder, and the host, with counts of
// its notifications and change events.
#pragma once

#include <memory>
#include <optional>

#include "app/mcp_host.hpp"
#include "gui/core/app.hpp"
#include "mcp/wire/testing/wire_testing.hpp"
#include "model/session/session.hpp"
#include "model/testing/transport_rig.hpp"

namespace velmora::mcp_host::testing {

struct HostRig {
    mcp::wire::testing::RuntimeDir dir;  // first: the host's socket goes here
    velmora::testing::TransportRig engine;
    gui::App& app = engine.app;
    gui::Entity<Session> session = app.insert(Session::blank(1, "Song"));
    gui::Entity<McpHost> host;
    int notified = 0;
    int changes = 0;
    gui::Subscription notify_sub;
    gui::Subscription change_sub;

    HostRig() {
        host = McpHost::create(app, session, engine.transport);
        notify_sub = app.observe(host, [this](const gui::Entity<McpHost>&, gui::App&) { ++notified; });
        change_sub = app.subscribe<McpHostChanged>(
            host, [this](const gui::Entity<McpHost>&, const McpHostChanged&, gui::App&) { ++changes; });
        app.run_until_idle();
        notified = 0;
        changes = 0;
    }

    const McpHost& read() const { return host.read(app); }
    template <class F>
    void act(F&& f) {
        host.update(app, [&](McpHost& h, McpHost::Cx& cx) { f(h, cx); });
        app.run_until_idle();
    }
    void advance(gui::Duration by) { engine.clock->advance(by); }
};

}  // namespace velmora::mcp_host::testing
