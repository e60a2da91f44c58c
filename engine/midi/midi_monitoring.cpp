// Kept apart from the rest of the MIDI input: the plan's type comes with the
// transport's header, the widest the input needs.
#include "engine/midi/midi_device_input.hpp"
#include "engine/midi/midi_input_state.hpp"
#include "model/transport/transport.hpp"

namespace velmora::engine {

void MidiDeviceInput::set_monitoring(const live::LiveMonitoringPlan& plan) {
    (void)state_->ports->commands.send(MonitorCommand{MonitorCommand::Monitoring{plan.plan}});
}

}  // namespace velmora::engine
