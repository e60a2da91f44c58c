// The application's asset source: the three vector icons compiled into the program, served
// by exact path from the program's own memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/core/assets.hpp"

namespace velmora {

class Assets final : public gui::AssetSource {
public:
    // The icon whose path equals `path` byte for byte; none for any other path.
    std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override;
    // The paths that begin with `prefix`, in table order (knob pointer, loop, velocity).
    std::vector<std::string> list(std::string_view prefix) const override;
};

}  // namespace velmora
