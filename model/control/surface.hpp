// The control-surface driver interface and the values it shares with the
// control-surface state: elements, inputs, claims, display rows and events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gui/core/channel.hpp"
#include "model/control/glue.hpp"

namespace velmora::control {

using SurfaceId = std::uint32_t;
// Names one control element of a surface ("fader.1", "vpot.1", "btn.play");
// compared byte-wise.
using ElementId = std::string;

struct SurfaceElement {
    ElementId element;
    SurfaceId surface = 0;

    friend auto operator<=>(const SurfaceElement&, const SurfaceElement&) = default;
    friend bool operator==(const SurfaceElement&, const SurfaceElement&) = default;
};

struct SurfaceDevice {
    std::string name;  // the input port's name
    SurfaceId id = 0;

    friend bool operator==(const SurfaceDevice&, const SurfaceDevice&) = default;
};

// One decoded input; `touch` is absent for elements that cannot sense touch.
struct SurfaceInput {
    SurfaceValue value;
    ElementId element;
    SurfaceId surface = 0;
    std::optional<bool> touch;

    friend bool operator==(const SurfaceInput&, const SurfaceInput&) = default;
};

// Tells the driver how to decode one element.
struct ElementClaim {
    ElementId element;
    encoding::Encoding encoding = encoding::Encoding::Absolute;

    friend bool operator==(const ElementClaim&, const ElementClaim&) = default;
};

struct SurfaceElementDisplay {
    ElementId element;
    std::string label;
    std::string text;
    std::optional<Level> value;

    friend bool operator==(const SurfaceElementDisplay&, const SurfaceElementDisplay&) = default;
};

using SurfaceDisplay = std::vector<SurfaceElementDisplay>;

// The driver of the connected surfaces, shared between the UI thread and the
// driver's own threads, which push inputs and device notifications into the
// channels handed out by the two subscribe calls.
class ControlSurface {
public:
    virtual ~ControlSurface() = default;

    // The surfaces present and enabled now.
    virtual std::vector<SurfaceDevice> devices() const = 0;
    // Exactly the named input ports act as surfaces from now on.
    virtual void set_enabled_devices(std::vector<std::string> port_names) = 0;
    // Claimed elements of the surface are decoded with their claim's coding,
    // the others as Absolute.
    virtual void set_claims(SurfaceId surface, std::vector<ElementClaim> claims) = 0;
    // While on, every raw value is reported as an absolute level, claims ignored.
    virtual void set_learn_capture(bool on) = 0;
    // One empty notification per change of the device list.
    virtual gui::Receiver<std::monostate> subscribe_devices() = 0;
    virtual gui::Receiver<SurfaceInput> subscribe() = 0;
    // Shows the rows on the surface; a driver without displays ignores them.
    virtual void display(SurfaceId surface, SurfaceDisplay rows) = 0;
};

// What one element on one surface drives.
struct SurfaceBinding {
    SurfaceTarget target;
    SurfaceElement element;
    Glue glue;

    friend bool operator==(const SurfaceBinding&, const SurfaceBinding&) = default;
};

// A parameter move, the end of a parameter gesture, or a command.
struct SurfaceEvent {
    struct Move {
        automation::ParamRef param;
        Level value;
        bool touching = true;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Release {
        automation::ParamRef param;
        friend bool operator==(const Release&, const Release&) = default;
    };
    struct Command {
        SurfaceCommand command;
        friend bool operator==(const Command&, const Command&) = default;
    };

    std::variant<Move, Release, Command> value;
    friend bool operator==(const SurfaceEvent&, const SurfaceEvent&) = default;
};

// An input forwarded unapplied while MIDI learn captures.
struct RawSurfaceInput {
    SurfaceInput input;
    friend bool operator==(const RawSurfaceInput&, const RawSurfaceInput&) = default;
};

}  // namespace velmora::control
