/*
 * Fetches plugin parameters for a session's devices in the background. Each change of the session
 * leads to `poll`, which compares the session's current requests with three maps keyed by device:
 * running tasks, the values being asked about and the values that failed. New or changed requests
 * start a task through `ask`, whose answer is written back into the session.
 */
#include "app/shell/plugin_inspection.hpp"

#include <algorithm>
#include <expected>

#include "base/log.hpp"
#include "model/devices/scanning.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {
constexpr std::string_view kPluginInspectionTarget = "velmora::plugin_inspection";
}  // namespace

PluginInspection::PluginInspection(std::shared_ptr<const plugins::PluginInspector> inspector)
    : inspector_(std::move(inspector)) {}
PluginInspection::PluginInspection(PluginInspection&&) noexcept = default;
PluginInspection& PluginInspection::operator=(PluginInspection&&) noexcept = default;
PluginInspection::~PluginInspection() = default;

gui::Entity<PluginInspection> PluginInspection::create(
    gui::Entity<Session> session, std::shared_ptr<const plugins::PluginInspector> inspector, gui::App& app) {
    return app.make<PluginInspection>([&](gui::Context<PluginInspection>& cx) {
        PluginInspection self(std::move(inspector));
        // A weak handle, so this object does not keep the session alive.
        self.session_ = session.downgrade();
        self.observing_ = cx.observe(session, [](PluginInspection& me, const gui::Entity<Session>& s,
                                                 gui::Context<PluginInspection>& mcx) { me.poll(s, mcx); });
        // The observer hears only of later changes, so requests already waiting are picked up
        // here.
        self.poll(session, cx);
        return self;
    });
}

void PluginInspection::poll(const gui::Entity<Session>& session, gui::Context<PluginInspection>& cx) {
    // Without an inspector the object stays idle.
    if (!inspector_) return;
    const std::vector<plugins::PluginRequest> requests = session.read(cx).plugin_requests();

    // Devices no longer asked for: cancel their inspections and forget them.
    const auto listed = [&](DeviceId device) {
        return std::ranges::any_of(requests, [&](const auto& r) { return r.device == device; });
    };
    // Forgetting failures as well means a device that leaves the list and returns is asked about
    // again, even with the same values.
    std::erase_if(pending_, [&](const auto& entry) { return !listed(entry.first); });
    std::erase_if(asked_, [&](const auto& entry) { return !listed(entry.first); });
    std::erase_if(failed_, [&](const auto& entry) { return !listed(entry.first); });

    for (const plugins::PluginRequest& request : requests) {
        // The same question is already running. Changed values fall through and replace it.
        if (auto it = asked_.find(request.device); it != asked_.end() && it->second == request.values)
            continue;
        if (auto it = failed_.find(request.device); it != failed_.end() && it->second == request.values)
            continue;
        asked_.insert_or_assign(request.device, request.values);
        // Replacing the device's older task cancels it.
        pending_.insert_or_assign(request.device, ask(request, cx));
    }
}

gui::Task PluginInspection::ask(const plugins::PluginRequest& request, gui::Context<PluginInspection>& cx) {
    using Answer = std::expected<plugins::PluginReading, plugins::PluginInspectError>;
    return cx.background_spawn(
        [inspector = inspector_, request]() -> Answer { return inspector->inspect(request); },
        [session = session_, device = request.device, snapshot = request.values](
            PluginInspection& self, Answer answer, gui::Context<PluginInspection>& done) {
            // After a success nothing here holds back a repeat: if the session still lists the
            // device, the next `poll` asks again.
            self.asked_.erase(device);
            if (!answer) {
                // Stored with the values that were asked about, so `poll` tries again only once
                // they differ.
                self.failed_.insert_or_assign(device, snapshot);
                VELMORA_WARN(kPluginInspectionTarget, "vst3 inspect: {}", answer.error().display());
                return;
            }
            (void)session.update(done, [&](Session& s, gui::Context<Session>& scx) {
                s.set_device_params(device, std::move(*answer), scx);
            });
        });
}

}  // namespace velmora
