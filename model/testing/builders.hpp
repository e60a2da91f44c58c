// Builders the model's tests share: notes and curve points from plain numbers.
#pragma once

#include <cstdint>

#include "model/automation/curve.hpp"
#include "model/events/note.hpp"

namespace velmora::test {

// A note with id `id`, start and length in ticks, key `key` detuned by `cents`,
// and velocity `velocity`; release and voice stay 0.
Note note(std::uint64_t id, std::uint64_t start, std::uint64_t length, std::uint8_t key = 60,
          std::uint16_t velocity = 100, std::int16_t cents = 0);

// A curve breakpoint at sample `at` with level `value`, its segment leaving in `shape`.
automation::Breakpoint bp(automation::PointId id, std::uint64_t at, std::uint16_t value,
                          Shape shape = Shape::Hold);

}  // namespace velmora::test
