#include "model/events/resolved.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velmora {

std::string NoteInstance::debug() const {
    return fmt::format("NoteInstance {{ source: {}, pass: {}, generation: {} }}", source.debug(), pass,
                       generation);
}

std::string ResolvedNote::debug() const {
    return fmt::format(
        "ResolvedNote {{ instance: {}, start: {}, length: {}, pitch: {}, velocity: {}, release: "
        "{}, voice: {} }}",
        instance.debug(), start.debug(), length.debug(), pitch.debug(), velocity.debug(), release.debug(),
        voice.debug());
}

std::string ResolvedControl::debug() const {
    return fmt::format("ResolvedControl {{ at: {}, target: {}, value: {}, voice: {}, shape: {} }}",
                       at.debug(), target.debug(), value.debug(), voice.debug(), shape.debug());
}

std::string ResolvedEvents::debug() const {
    return fmt::format("ResolvedEvents {{ notes: {}, controls: {} }}", text::debug(notes),
                       text::debug(controls));
}

}  // namespace velmora
