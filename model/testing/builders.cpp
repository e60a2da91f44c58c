/*
 * Wraps plain integers in the model's unit types by position, so a change in the field order of
 * Note or Breakpoint has to be matched here.
 */
#include "model/testing/builders.hpp"

namespace velmora::test {

Note note(std::uint64_t id, std::uint64_t start, std::uint64_t length, std::uint8_t key,
          std::uint16_t velocity, std::int16_t cents) {
    return Note{NoteId{id},      Ticks{start}, Ticks{length}, Pitch{key, cents},
                Level{velocity}, Level{0},     VoiceId{0}};
}

automation::Breakpoint bp(automation::PointId id, std::uint64_t at, std::uint16_t value, Shape shape) {
    return automation::Breakpoint{id, Samples{at}, Level{value}, shape};
}

}  // namespace velmora::test
