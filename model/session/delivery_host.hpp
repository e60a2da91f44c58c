// What pre-flight knows about the machine a delivery runs on: the renderer's
// layouts and rates, the platform's capabilities, the readings measured so far
// and the writer of the chosen folder; and the sample span an artifact's range
// covers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "model/delivery/loudness_spec.hpp"
#include "model/delivery/offline_render.hpp"
#include "model/ids.hpp"
#include "model/routing/channel_layout.hpp"
#include "model/session/platform_capabilities.hpp"

namespace velmora {

struct Session;

namespace delivery {
class AudioWriter;
struct RangeSpan;
}  // namespace delivery

struct DeliveryHost {
    std::vector<routing::ChannelLayout> layouts;  // empty without a renderer
    std::optional<delivery::RateSupport> rates;   // none without a renderer
    PlatformCapabilities capabilities;
    std::vector<std::pair<ArtifactId, delivery::LoudnessReading>> measured;
    std::shared_ptr<const delivery::AudioWriter> writer;  // none until a folder is chosen
    bool writes_audio = true;
};

// The span's first sample and its end (the end never before the start), without
// handles: Timeline 0 to the session length, Content 0 to the content's end,
// Marked its start to the larger of its start and end.
std::pair<std::uint64_t, std::uint64_t> delivery_span(const Session& session,
                                                      const delivery::RangeSpan& span);

}  // namespace velmora
