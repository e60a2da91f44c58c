#include "kestrel/kestrel-interfaces/node_state.hpp"

namespace kestrel {

std::string_view debug(NodeState state) noexcept {
    switch (state) {
        case NodeState::Uninitialized: return "Uninitialized";
        case NodeState::Initialized: return "Initialized";
        case NodeState::Negotiating: return "Negotiating";
        case NodeState::Connected: return "Connected";
        case NodeState::Prepared: return "Prepared";
        case NodeState::Running: return "Running";
        case NodeState::Completed: return "Completed";
        case NodeState::Failed: return "Failed";
    }
    return "Unknown";
}

std::string_view debug(NodeType type) noexcept {
    switch (type) {
        case NodeType::Source: return "Source";
        case NodeType::Sink: return "Sink";
        case NodeType::Filter: return "Filter";
        case NodeType::UpstreamSwitch: return "UpstreamSwitch";
        case NodeType::DownstreamSwitch: return "DownstreamSwitch";
        case NodeType::Tee: return "Tee";
        case NodeType::Splitter: return "Splitter";
        case NodeType::Combiner: return "Combiner";
    }
    return "Unknown";
}

std::uint32_t max_input_pins(NodeType type) noexcept {
    switch (type) {
        case NodeType::Source: return 0;
        case NodeType::Filter:
        case NodeType::DownstreamSwitch:
        case NodeType::Tee:
        case NodeType::Splitter: return 1;
        case NodeType::Sink:
        case NodeType::UpstreamSwitch:
        case NodeType::Combiner: return kUnlimitedPins;
    }
    return kUnlimitedPins;
}

std::uint32_t max_output_pins(NodeType type) noexcept {
    switch (type) {
        case NodeType::Sink: return 0;
        case NodeType::Filter:
        case NodeType::UpstreamSwitch:
        case NodeType::Combiner: return 1;
        case NodeType::Source:
        case NodeType::DownstreamSwitch:
        case NodeType::Tee:
        case NodeType::Splitter: return kUnlimitedPins;
    }
    return kUnlimitedPins;
}

}  // namespace kestrel
