// Everything help mode can explain: one subject per control or panel of the
// workstation, some carrying the identity of what they point at (a track, a
// clip, a device, a send or scene position, a binding, a library row).
//
// Subjects are small values, compared structurally (kind and payload; the clip
// edge's flag counts): help mode compares them to tell whether the hovered
// subject changed. Each kind takes one payload shape; the factories below refuse
// a kind of another shape by stopping the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "model/editor/binding_ref.hpp"
#include "model/ids.hpp"
#include "model/playback/library_item.hpp"
#include "ui-kit/help.hpp"

namespace velmora::help {

// What a subject carries besides its kind.
enum class Payload : std::uint8_t {
    None,
    Track,          // a track
    TrackClip,      // a track and one of its clips
    ClipEdge,       // a track, a clip and which edge
    Binding,        // an automation binding
    TrackPosition,  // a track and a send or scene position
    Position,       // a scene position
    TrackDevice,    // a track and a device of its chain
    Item            // a library row
};

struct HelpSubject {
    // The subjects, in their fixed order (the index is the order).
    enum class Kind : std::uint8_t {
        ReturnToStart,
        Play,
        LoopRange,
        Record,
        Counter,
        OutputScope,
        LaunchQuantum,
        AddTrack,
        ViewSwitch,
        WhosHere,
        Share,
        Appearance,
        HelpMode,
        StatusBar,
        ControlMappings,
        MidiLearn,
        Ruler,
        Grid,
        CounterFormat,
        Scenes,
        TrackHeader,
        Folder,
        Instrument,
        Arm,
        Solo,
        Mute,
        Clip,
        ClipEdge,
        Lane,
        AutomationLane,
        AutomationToggle,
        CurveScale,
        TrackHeight,
        AutomationView,
        Blade,
        RangeTool,
        ChannelStrip,
        Inserts,
        Pan,
        Level,
        AutomationMode,
        Master,
        Output,
        Input,
        Send,
        ChannelFormat,
        SpatialPanner,
        RoutingMatrix,
        ProjectOutput,
        AutomationManager,
        Binding,
        ClipSlot,
        Scene,
        StopTrack,
        AddScene,
        StopAll,
        Agent,
        PianoRoll,
        Velocity,
        RollRuler,
        PlayedWindow,
        DeviceChain,
        Device,
        AddDevice,
        ThisPanel,
        ImportMidi,
        AdoptTempo,
        AdoptKey,
        ConformReport,
        NewTrackDrop,
        ChannelOrder,
        Library,
        Shelves,
        SearchLibrary,
        LibraryRow,
        LedgerStrip,
        LedgerFilter,
        Ledger,
        DeliverySet,
        PreFlight
    };
    using enum Kind;
    static constexpr std::size_t kKinds = 80;

    Kind kind = Kind::ReturnToStart;
    TrackId track = 0;                          // every shape with a track
    ClipId clip = 0;                            // TrackClip, ClipEdge
    DeviceId device = 0;                        // TrackDevice
    std::size_t position = 0;                   // TrackPosition (send or scene), Position (scene)
    bool end = false;                           // ClipEdge: the clip's end rather than its start
    std::optional<editor::BindingRef> binding;  // Binding
    std::optional<LibraryItem> item;            // Item

    // The payload shape of a kind.
    static Payload payload_of(Kind kind);

    static HelpSubject of(Kind kind);
    static HelpSubject of_track(Kind kind, TrackId track);
    static HelpSubject of_clip(Kind kind, TrackId track, ClipId clip);
    static HelpSubject clip_edge(TrackId track, ClipId clip, bool end);
    static HelpSubject of_binding(Kind kind, editor::BindingRef binding);
    static HelpSubject send(TrackId track, std::size_t position);
    static HelpSubject clip_slot(TrackId track, std::size_t scene);
    static HelpSubject scene(std::size_t scene);
    static HelpSubject of_device(TrackId track, DeviceId device);
    static HelpSubject library_row(LibraryItem item);

    // The subject's short title ("clip end", "plugin"); a library row's follows
    // its item's kind whether or not the item still exists.
    ui_kit::SharedText legend() const;

    friend bool operator==(const HelpSubject&, const HelpSubject&) = default;
};

}  // namespace velmora::help
