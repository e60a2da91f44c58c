// How the platform is asked to load an Audio Unit: the load mode with its authored text and the
// value the native layer takes, and the bridge's error type. Kept apart from the bridge so plug-in
// identities can hold a load mode cheaply.
//
//   LoadMode::parse(text)   "", "in_process" or "out_of_process"; anything else is refused with
//                           "{quoted text} is not a load mode: expected \"\", \"in_process\", or
//                           \"out_of_process\"".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrel::audio_unit {

// Every fallible Audio Unit operation gives its result or one of these; the display form is the text.
struct AudioUnitError {
    std::string text;
    const std::string& display() const noexcept { return text; }
};

struct LoadMode {
    enum Value : std::uint8_t { Default, InProcess, OutOfProcess };

    Value value = Default;

    constexpr LoadMode() = default;
    constexpr LoadMode(Value v) : value(v) {}  // NOLINT(google-explicit-constructor)

    static std::expected<LoadMode, AudioUnitError> parse(std::string_view text);
    // "", "in_process", "out_of_process".
    std::string_view text() const noexcept;
    // 0 lets the platform choose, 1 in process, 2 out of process.
    std::uint32_t shim_value() const noexcept { return value; }

    friend bool operator==(LoadMode, LoadMode) = default;
};

}  // namespace kestrel::audio_unit
