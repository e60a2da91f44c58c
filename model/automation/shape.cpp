/*
 * Writes a shape as text, Bend with its tension in brackets and the others bare.
 */
#include "model/automation/shape.hpp"

namespace velmora {

std::string Shape::debug() const {
    switch (kind) {
        case Kind::Hold: return "Hold";
        case Kind::Linear: return "Linear";
        case Kind::Bend: return "Bend(" + tension.debug() + ")";
    }
    return {};
}

}  // namespace velmora
