// The transport's containers and records, held apart from its class (Transport::State):
// only the transport's own files include this.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "gui/core/task.hpp"
#include "model/playback/snapshot.hpp"
#include "model/transport/transport.hpp"

namespace velmora::transport {

struct Transport::State {
    std::vector<gui::Subscription> subscriptions_;
    std::optional<playback::PlaybackSnapshot> pending_snapshot_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> loop_range_;

    // recording
    std::optional<LiveTake> live_take_;
    std::map<std::uint64_t, CaptureRecord> capture_takes_;
    std::map<std::uint64_t, AudioRecordingPreview> previews_;
    std::map<std::uint64_t, AudioPass> audio_passes_;

    // gestures
    std::optional<ParamPass> param_pass_;
    // Held controls whose moves edit the document: the edit each ride folds into.
    std::map<automation::ParamRef, std::uint64_t> rides_;
};

}  // namespace velmora::transport
