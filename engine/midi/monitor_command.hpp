// What the MIDI input hands its live-event processor thread.
#pragma once

#include <optional>
#include <variant>

#include "model/live/event_input.hpp"
#include "model/session/record_plan.hpp"

namespace velmora::engine {

struct MonitorCommand {
    // One event to play through the monitored track's note effects.
    struct Event {
        live::LiveEvent event;
    };
    // The monitored track's plan from now on, or none.
    struct Monitoring {
        std::optional<LiveMonitorPlan> plan;
    };
    // Release what sounds and end the thread.
    struct Shutdown {};

    std::variant<Event, Monitoring, Shutdown> value;
};

}  // namespace velmora::engine
