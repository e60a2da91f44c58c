// The MIDI input of one workspace window: every MIDI source the platform lists,
// opened at start and as sources come and go, each under a source id of its own
// (never reused: a source that returns gets a new one). Its notes and other
// messages become live events for the live-input model and the live-event
// processor; controller messages of enabled ports become control-surface inputs.
//
// Threads: the live-event processor ("velmora-live-events"), the port watcher
// ("velmora-midi-source-watch", a pass every 500 ms) and the platform's threads,
// which run the port callbacks. Every operation is callable from any thread.
// Nothing fails to the caller: problems are warning log lines and leave fewer
// sources.
//
// Destroying the input sends Shutdown to the processor (not waited for), stops
// the watcher after at most the pass in progress, then closes every source.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/midi/midi_platform.hpp"
#include "gui/core/channel.hpp"
#include "model/control/surface.hpp"
#include "model/live/event_input.hpp"

namespace velmora::playback {
class PlaybackBackend;
}

namespace velmora::engine {

struct MidiInputState;
class MidiPortWatcher;

// The two interfaces both name a `subscribe`; these sides give each its own name.
class EventInputSide : public live::EventInput {
public:
    gui::Receiver<live::LiveEvent> subscribe() final { return subscribe_events(); }
    virtual gui::Receiver<live::LiveEvent> subscribe_events() = 0;
};

class ControlSurfaceSide : public control::ControlSurface {
public:
    gui::Receiver<control::SurfaceInput> subscribe() final { return subscribe_surface_inputs(); }
    virtual gui::Receiver<control::SurfaceInput> subscribe_surface_inputs() = 0;
};

struct MidiInputSetup {
    // None: the ALSA sequencer.
    std::shared_ptr<MidiPlatform> platform;
    std::chrono::milliseconds watch_period{500};
};

class MidiDeviceInput final : public EventInputSide, public ControlSurfaceSide {
public:
    // `generic_ports`: the port names that act as control surfaces. `backend`
    // plays what the live-event processor makes of the events.
    static std::shared_ptr<MidiDeviceInput> spawn(std::vector<std::string> generic_ports,
                                                  std::shared_ptr<playback::PlaybackBackend> backend,
                                                  MidiInputSetup setup = {});
    ~MidiDeviceInput() override;
    MidiDeviceInput(const MidiDeviceInput&) = delete;
    MidiDeviceInput& operator=(const MidiDeviceInput&) = delete;

    // live::EventInput
    std::vector<live::InputSource> sources() const override;
    gui::Receiver<live::LiveEvent> subscribe_events() override;
    gui::Receiver<std::monostate> subscribe_sources() override;
    void monitor(const live::LiveEvent& event) override;
    void set_monitoring(const live::LiveMonitoringPlan& plan) override;

    // control::ControlSurface
    std::vector<control::SurfaceDevice> devices() const override;
    void set_enabled_devices(std::vector<std::string> port_names) override;
    void set_claims(control::SurfaceId surface, std::vector<control::ElementClaim> claims) override;
    void set_learn_capture(bool on) override;
    gui::Receiver<std::monostate> subscribe_devices() override;
    gui::Receiver<control::SurfaceInput> subscribe_surface_inputs() override;
    void display(control::SurfaceId surface, control::SurfaceDisplay rows) override;

    // Runs one watcher pass now and returns when it is done; nothing without a
    // watcher.
    void watch_pass_now();

private:
    MidiDeviceInput() = default;

    std::shared_ptr<MidiInputState> state_;
    std::unique_ptr<MidiPortWatcher> watcher_;
};

}  // namespace velmora::engine
