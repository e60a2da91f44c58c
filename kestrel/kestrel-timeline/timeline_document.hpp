// The timeline document: the engine's own JSON form of an authored timeline (its id, declared
// format, overlap policy, tracks, clips, sources, times, streams, channel statements, audio and
// filter controls). Built from a timeline as a tree of records, refusing every value the grammar
// cannot express; the records then write themselves. Times are whole counts of video frames or
// audio samples at a rate the timeline declares, never seconds. This layer writes no file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrel/kestrel-core/channel_positions.hpp"
#include "kestrel/kestrel-core/error.hpp"
#include "kestrel/kestrel-core/media_properties.hpp"
#include "kestrel/kestrel-core/time.hpp"
#include "kestrel/kestrel-timeline/authoring.hpp"

namespace velmora::json {
class Writer;
}

namespace kestrel {

class Timeline;

// One time under a key stem: "{stem}_s", "{stem}_v_smp", "{stem}_a_smp", each when present.
struct SerializedTime {
    std::optional<double> seconds;
    std::optional<std::int64_t> video_ticks;
    std::optional<std::int64_t> audio_samples;

    void write_fields(velmora::json::Writer& out, std::string_view stem) const;
    friend bool operator==(const SerializedTime&, const SerializedTime&) = default;
};

struct SerializedControlPoint {
    SerializedTime offset;
    double value = 0.0;
    std::optional<std::string> interp;  // "hold" or "linear"

    void write_json(velmora::json::Writer& out) const;
};

struct SerializedAudioGateKeyframe {
    SerializedTime offset;
    bool value = false;

    void write_json(velmora::json::Writer& out) const;
};

// A bare number, or {"keyframes": [...]}.
struct SerializedGain {
    std::variant<double, std::vector<SerializedControlPoint>> value;
    void write_json(velmora::json::Writer& out) const;
};

// A bare boolean, or {"keyframes": [...]}.
struct SerializedAudioGate {
    std::variant<bool, std::vector<SerializedAudioGateKeyframe>> value;
    void write_json(velmora::json::Writer& out) const;
};

struct SerializedCoefficient {
    std::optional<std::uint32_t> index;
    std::optional<std::string> channel;
    std::optional<double> value;
    std::optional<std::vector<SerializedControlPoint>> keyframes;

    void write_json(velmora::json::Writer& out) const;
};

struct SerializedPosition {
    std::optional<std::uint32_t> index;
    std::optional<std::string> channel;
    std::vector<SerializedCoefficient> coefficients;

    void write_json(velmora::json::Writer& out) const;
};

struct SerializedAudio {
    std::optional<SerializedGain> gain;
    std::optional<SerializedAudioGate> mute;
    std::optional<SerializedAudioGate> solo;
    std::vector<SerializedPosition> positions;

    void write_json(velmora::json::Writer& out) const;
};

struct SerializedControls {
    std::optional<SerializedAudio> audio;
    void write_json(velmora::json::Writer& out) const;
};

struct SerializedMidiNote {
    SerializedTime start;
    SerializedTime duration;
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;

    void write_json(velmora::json::Writer& out) const;
};

struct SerializedMidi {
    std::vector<SerializedMidiNote> notes;
    void write_json(velmora::json::Writer& out) const;
};

struct SerializedClipVideo {
    std::optional<std::uint64_t> stream;
    void write_json(velmora::json::Writer& out) const;
};

struct SerializedClipAudio {
    std::optional<std::uint64_t> stream;
    std::optional<ChannelSplitList> split;
    std::optional<ChannelPositions> positions;

    void write_json(velmora::json::Writer& out) const;
};

struct SerializedControlValue {
    std::variant<bool, double, std::string, std::vector<double>, std::vector<SerializedControlPoint>> value;
    void write_json(velmora::json::Writer& out) const;
};

struct SerializedFilter {
    std::optional<std::string> id;
    // Group name (a root token) to control key to value; both in ascending byte order.
    std::map<std::string, std::map<std::string, SerializedControlValue>> groups;

    void write_json(velmora::json::Writer& out) const;
};

struct SerializedClip {
    std::optional<std::string> id;
    std::optional<std::string> path;
    std::optional<std::string> synthetic;
    std::optional<SerializedMidi> midi;
    SerializedTime start;
    SerializedTime duration;
    SerializedTime offset;
    std::optional<bool> play_video;
    std::optional<bool> play_audio;
    std::optional<SerializedClipVideo> video;
    std::optional<SerializedClipAudio> audio;
    std::optional<SerializedControls> controls;
    std::optional<std::vector<SerializedFilter>> filters;

    void write_json(velmora::json::Writer& out) const;
};

struct SerializedTrack {
    std::optional<std::string> id;
    std::int32_t index = 0;
    std::optional<bool> enabled;
    std::vector<SerializedClip> clips;
    std::optional<SerializedControls> controls;

    void write_json(velmora::json::Writer& out) const;
};

// The rates a time can be denominated in: the declared video frame timebase and one tick per
// declared audio sample.
struct TimeExportContext {
    std::optional<Timebase> video;
    std::optional<Timebase> audio;

    struct Denominated {
        MediaType media = MediaType::Video;
        std::int64_t count = 0;
    };

    static TimeExportContext from_format(const std::optional<TimelineFormat>& format);
    // The time as a whole count of video ticks when it lands on one exactly, else of audio
    // samples; InvalidArgument when it fits neither.
    KestrelResult<Denominated> export_time(const Timestamp& t, std::string_view label,
                                           std::string_view field) const;
    // The same, as the record's time keys.
    KestrelResult<SerializedTime> export_serialized(const Timestamp& t, std::string_view label,
                                                    std::string_view field) const;
};

struct TimelineDocument {
    std::optional<std::string> uuid;
    std::optional<TimelineFormat> format;
    std::optional<std::string> overlap_policy;  // "overwrite"; absent for the default
    std::vector<SerializedTrack> tracks;

    static KestrelResult<TimelineDocument> from_timeline(const Timeline& timeline);

    void write_json(velmora::json::Writer& out) const;
    // The document's text; pretty output indents by two spaces.
    std::string to_json(bool pretty) const;
};

namespace timeline_document {

KestrelResult<SerializedTrack> export_track(const authoring::Track& track, const TimeExportContext& context);
KestrelResult<SerializedAudioGate> export_gate(const AuthoredValue& value, const TimeExportContext& context,
                                               std::string_view name, std::string_view label);
KestrelResult<std::vector<SerializedAudioGateKeyframe>> export_gate_points(
    const std::vector<ClipControlPoint>& points, const TimeExportContext& context, std::string_view name,
    std::string_view label);
KestrelResult<std::vector<SerializedControlPoint>> export_keyframe_points(
    const std::vector<ClipControlPoint>& points, const TimeExportContext& context, std::string_view name,
    std::string_view label);
// "L", "R", "C", "LFE", "LS", "RS", "LRS", "RRS", "LTM", "RTM" for 0 to 9.
KestrelResult<std::string> canonical_channel_name(std::uint64_t index, std::string_view field,
                                                  std::string_view label);

KestrelResult<void> export_source(const ClipDescriptor& clip, const TimeExportContext& context,
                                  std::string_view label, SerializedClip& out);
KestrelResult<std::optional<SerializedControls>> export_clip_audio_clause(const ClipDescriptor& clip,
                                                                          const TimeExportContext& context,
                                                                          std::string_view label);
// One filter control: its key and value.
KestrelResult<std::pair<std::string, SerializedControlValue>> export_control_value(
    const ControlWrite& write, const TimeExportContext& context, std::string_view label);
KestrelError clause_value_error(std::string_view label, std::string_view control, std::string_view takes);

}  // namespace timeline_document
}  // namespace kestrel
