// One row of a device's parameter list as the device panel, the help articles
// and the agent catalogue show it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/plugins/identity.hpp"

namespace velmora::devices {

// One position of a stepped parameter: its text and its normalized value k / steps.
struct ParamOption {
    std::string label;
    double value = 0.0;
    friend bool operator==(const ParamOption&, const ParamOption&) = default;
};

struct ParamRow {
    plugins::ParamId id = 0;
    std::optional<double> value;       // normalized 0..1; none when unknown
    std::vector<ParamOption> options;  // one per position of a stepped parameter
    std::string name;
    std::string display;  // the value as people read it
    friend bool operator==(const ParamRow&, const ParamRow&) = default;
};

}  // namespace velmora::devices
