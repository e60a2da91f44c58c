// Background inspection of the window's plug-ins: for now it only holds the session and the
// inspector it will ask; it starts no work of its own.
#pragma once

#include <memory>
#include <utility>

#include "gui/core/app.hpp"

namespace velmora {
struct Session;
namespace plugins {
class PluginInspector;
}

class PluginInspection {
public:
    PluginInspection(gui::Entity<Session> session, std::shared_ptr<plugins::PluginInspector> inspector)
        : session_(std::move(session)), inspector_(std::move(inspector)) {}

    static gui::Entity<PluginInspection> create(gui::Entity<Session> session,
                                                std::shared_ptr<plugins::PluginInspector> inspector,
                                                gui::App& app) {
        return app.insert(PluginInspection(std::move(session), std::move(inspector)));
    }

    const gui::Entity<Session>& session() const { return session_; }
    const std::shared_ptr<plugins::PluginInspector>& inspector() const { return inspector_; }

private:
    gui::Entity<Session> session_;
    std::shared_ptr<plugins::PluginInspector> inspector_;
};

}  // namespace velmora
