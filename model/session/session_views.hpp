// The session seen through the narrow read-only views that parameter references,
// bindings and routing walks read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/automation/session_view.hpp"
#include "model/routing/route_walk.hpp"

namespace velmora {

struct Session;

// Tracks' volume, pan, chain, automation mode and bindings; devices; plug-in readings.
class SessionParamsView final : public automation::SessionView {
public:
    explicit SessionParamsView(const Session& session) : session_(session) {}

    std::optional<automation::TrackParams> track(TrackId id) const override;
    const devices::Device* device(DeviceId id) const override;
    const plugins::PluginReading* reading(DeviceId id) const override;
    std::optional<std::string> param_display(DeviceId device, plugins::ParamId param,
                                             double normalized) const override;

private:
    const Session& session_;
};

// Tracks' order, outputs and sends.
class SessionRoutingView final : public routing::TrackRoutingView {
public:
    explicit SessionRoutingView(const Session& session) : session_(session) {}

    std::vector<TrackId> track_order() const override;
    std::optional<routing::TrackOutput> output(TrackId track) const override;
    std::vector<routing::TrackSend> sends(TrackId track) const override;

private:
    const Session& session_;
};

}  // namespace velmora
