// Background inspection of a window's plug-in devices: whenever the session changes, every
// hosted device whose stored parameters have no reading yet is inspected once on a
// background task, and the reading is handed back to the session.
//
// For each device at most one inspection runs; a new parameter list replaces (cancels) the
// running one, a device that leaves the session has its inspection cancelled and is
// forgotten, and a parameter list whose inspection failed is not asked again until it
// changes. The session and this object are held weakly by the background work, so an answer
// arriving after the window closed changes nothing. Everything but the inspector's own call
// runs on the UI thread.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "gui/core/app.hpp"
#include "model/ids.hpp"
#include "model/plugins/identity.hpp"

namespace velmora {
struct Session;
namespace plugins {
class PluginInspector;
struct PluginRequest;
}  // namespace plugins

class PluginInspection {
public:
    // A device's stored parameters as an inspection request carries them. Equal only when
    // pair by pair the ids and the values compare equal (a NaN never does).
    using Snapshot = std::vector<std::pair<plugins::ParamId, double>>;

    // Observes the session for as long as both live and polls once. Without an inspector
    // nothing is ever inspected.
    static gui::Entity<PluginInspection> create(gui::Entity<Session> session,
                                                std::shared_ptr<const plugins::PluginInspector> inspector,
                                                gui::App& app);

    PluginInspection(PluginInspection&&) noexcept;
    PluginInspection& operator=(PluginInspection&&) noexcept;
    ~PluginInspection();

    // Brings the running inspections in line with the session's requests.
    void poll(const gui::Entity<Session>& session, gui::Context<PluginInspection>& cx);

    const std::shared_ptr<const plugins::PluginInspector>& inspector() const { return inspector_; }
    // The devices with an inspection running, and the parameters it was asked for.
    const std::map<DeviceId, Snapshot>& asked() const { return asked_; }
    // The devices whose last inspection failed, and the parameters it failed for.
    const std::map<DeviceId, Snapshot>& failed() const { return failed_; }
    // How many inspection tasks are held.
    std::size_t pending() const { return pending_.size(); }

private:
    explicit PluginInspection(std::shared_ptr<const plugins::PluginInspector> inspector);
    gui::Task ask(const plugins::PluginRequest& request, gui::Context<PluginInspection>& cx);

    std::shared_ptr<const plugins::PluginInspector> inspector_;
    gui::WeakEntity<Session> session_;
    gui::Subscription observing_;
    std::map<DeviceId, gui::Task> pending_;
    std::map<DeviceId, Snapshot> asked_;
    std::map<DeviceId, Snapshot> failed_;
};

}  // namespace velmora
