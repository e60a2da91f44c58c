// Ports of an interactive run that need no screen or user: a surface that shows nothing and asks to
// close once told to, and a transport source that gives no commands and notes when the run first
// stood paused (at the end of its content).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kestrel/kestrel-interfaces/transport_ports.hpp"

namespace kestrel::testing {

struct QuietSurface final : OutputSurface, InputEventSource {
    std::function<bool()> close;
    KestrelResult<void> present(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {
        return {};
    }
    InputEvent get_input_event() override {
        InputEvent event;
        event.close_requested = close && close();
        return event;
    }
};

struct IdleCommands final : TransportCommandSource {
    std::atomic<bool> paused{false};  // readable from other threads
    std::optional<std::chrono::steady_clock::time_point> paused_since;
    std::vector<TransportCommand> get_transport_commands(const TransportState& state) override {
        if (state.play_state == PlayState::Paused && !paused_since) {
            paused_since = std::chrono::steady_clock::now();
            paused = true;
        }
        return {};
    }
};

}  // namespace kestrel::testing
