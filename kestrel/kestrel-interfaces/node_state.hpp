#pragma once
// A node's lifecycle state, its kind and its execution mode: the values every node, pin and
// executor of the engine graph speaks in.

#include <cstdint>
#include <string_view>

namespace kestrel {

// Ordered: the aggregate of a node's pins and the upstream walk compare states by this order.
enum class NodeState : std::uint8_t {
    Uninitialized = 0,
    Initialized = 1,
    Negotiating = 2,
    Connected = 3,
    Prepared = 4,
    Running = 5,
    Completed = 6,
    Failed = 7,
};

// The state's name ("Uninitialized" ... "Failed"); the text form used in every message.
std::string_view debug(NodeState state) noexcept;

// A node's kind; the values are fixed and 6 is not used.
enum class NodeType : std::uint8_t {
    Source = 0,
    Sink = 1,
    Filter = 2,
    UpstreamSwitch = 3,
    DownstreamSwitch = 4,
    Tee = 5,
    Splitter = 7,
    Combiner = 8,
};

// The kind's name ("Source" ... "Combiner").
std::string_view debug(NodeType type) noexcept;

// How many input and output pins a kind admits (checked mode only); kUnlimited for "any number".
inline constexpr std::uint32_t kUnlimitedPins = 0xFFFF'FFFFu;
std::uint32_t max_input_pins(NodeType type) noexcept;
std::uint32_t max_output_pins(NodeType type) noexcept;

// Default (tag 0, no parameters) or Parameterized (tag 1, two parameters). The engine only stores,
// compares and forwards the parameters.
struct ExecutionMode {
    enum class Tag : std::uint32_t { Default = 0, Parameterized = 1 };
    Tag tag = Tag::Default;
    std::uint32_t first = 0;
    std::uint32_t second = 0;

    static constexpr ExecutionMode default_mode() noexcept { return ExecutionMode{}; }
    static constexpr ExecutionMode parameterized(std::uint32_t a, std::uint32_t b) noexcept {
        return ExecutionMode{Tag::Parameterized, a, b};
    }

    // Equal tags and, for Parameterized, equal parameters.
    friend constexpr bool operator==(const ExecutionMode& a, const ExecutionMode& b) noexcept {
        if (a.tag != b.tag) return false;
        return a.tag == Tag::Default || (a.first == b.first && a.second == b.second);
    }
};

}  // namespace kestrel
