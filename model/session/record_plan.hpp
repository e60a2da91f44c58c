// What a recording will do (the record plan) or why it cannot start (a record
// refusal), and the plan for playing live notes through the monitored track.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/effects/native_event_processor.hpp"
#include "model/ids.hpp"
#include "model/routing/audio_input.hpp"
#include "model/time/meter.hpp"
#include "model/time/samples.hpp"
#include "model/time/tempo.hpp"

namespace velmora {

struct Session;

// One armed audio lane and the input it records from.
struct AudioRecordTarget {
    routing::InputEndpoint endpoint;
    TrackId track = 0;

    friend bool operator==(const AudioRecordTarget&, const AudioRecordTarget&) = default;
};

// The lanes a recording captures; at least one target.
struct RecordPlan {
    std::optional<TrackId> event_target;   // the lane a MIDI take records onto
    std::vector<AudioRecordTarget> audio;  // in track order

    // The one target's track name (or "1 lane" when it is gone), else "{n} lanes".
    std::string label(const Session& session) const;

    friend bool operator==(const RecordPlan&, const RecordPlan&) = default;
};

// Why recording cannot start.
struct RecordRefusal {
    struct NothingArmed {
        friend bool operator==(const NothingArmed&, const NothingArmed&) = default;
    };
    struct AudioUnavailable {
        std::uint64_t skipped = 0;  // audio lanes
        friend bool operator==(const AudioUnavailable&, const AudioUnavailable&) = default;
    };
    struct InputNotConnected {
        std::string track;
        std::string device;  // the device reference's label
        friend bool operator==(const InputNotConnected&, const InputNotConnected&) = default;
    };
    struct InputOutOfRange {
        std::string track;
        std::uint32_t wanted = 0;  // highest channel index plus one (65536 for index 65535)
        std::string device;
        std::uint16_t channels = 0;
        friend bool operator==(const InputOutOfRange&, const InputOutOfRange&) = default;
    };

    std::variant<NothingArmed, AudioUnavailable, InputNotConnected, InputOutOfRange> value;

    // "arm a track to record", "this build cannot record audio · 3 lanes skipped",
    // "{track} records from {device}, which is not connected",
    // "{track} wants input {n} and {device} has {2 channels}".
    std::string label() const;

    friend bool operator==(const RecordRefusal&, const RecordRefusal&) = default;
};

// The project timing the live MIDI path needs.
struct LiveTiming {
    Samples tc_start{};
    double frame_rate = 30.0;
    Tempo tempo{};
    std::uint32_t sample_rate = 48000;
    Meter meter{};

    friend bool operator==(const LiveTiming&, const LiveTiming&) = default;
};

// The live target's note effects (chain order) with the session's timing.
struct LiveMonitorPlan {
    std::vector<effects::NativeEventProcessor> processors;
    LiveTiming timing;

    friend bool operator==(const LiveMonitorPlan&, const LiveMonitorPlan&) = default;
};

}  // namespace velmora
