// The kind of signal a port carries (events, audio, control, picture) and its name.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/enum_name.hpp"

namespace velmora::devices {

// The kind of signal a port carries; also a track's input domain.
enum class Domain : std::uint8_t { Events = 0, Audio = 1, Control = 2, Picture = 3 };

inline constexpr std::array<std::string_view, 4> kDomainNames{"Events", "Audio", "Control", "Picture"};

constexpr std::string_view name(Domain d) { return enum_name(d, kDomainNames); }

inline constexpr std::array<std::string_view, 4> kDomainWords{"events", "audio", "control", "picture"};

// The domain as texts shown to people write it: "events", "audio", "control", "picture".
constexpr std::string_view word(Domain d) { return enum_name(d, kDomainWords); }

}  // namespace velmora::devices
