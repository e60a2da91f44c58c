// One finding of a delivery's pre-flight check: a short sentence with a level,
// optionally tied to an artifact and a timeline position, optionally offering a
// one-action fix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/delivery/delivery_fix.hpp"
#include "model/ids.hpp"
#include "model/time/samples.hpp"

namespace velmora::delivery {

// Pass: good news; Warn: worth knowing, the delivery can run; Block: it must not run.
enum class FindingLevel : std::uint8_t { Pass = 0, Warn = 1, Block = 2 };

struct Finding {
    std::optional<ArtifactId> artifact;
    std::optional<Samples> at;
    std::optional<DeliveryFix> fix;
    std::string text;
    FindingLevel level = FindingLevel::Pass;

    friend bool operator==(const Finding&, const Finding&) = default;
};

}  // namespace velmora::delivery
