/*
 * Reads and writes a segment shape as a bare name, or as an object holding the tension when the
 * shape is a bend.
 */
#include "model/events/shape_json.hpp"

#include <array>

#include "base/json/json.hpp"

namespace velmora::json {

namespace {
// The reader switches on positions in this list, so its order is tied to the case numbers below.
constexpr std::array<std::string_view, 3> kShapeNames = {"Hold", "Linear", "Bend"};
}

std::expected<velmora::Shape, Error> Codec<velmora::Shape>::read(const Value& v) {
    VariantReader r(v, kShapeNames);
    auto index = r.variant();
    if (!index) return std::unexpected(std::move(index.error()));
    switch (*index) {
        case 0:
        case 1: {
            if (auto u = r.unit(); !u) return std::unexpected(std::move(u.error()));
            return velmora::Shape{*index == 0 ? velmora::Shape::Hold : velmora::Shape::Linear};
        }
        // Index 2, "Bend", is the one left. Its number is read as an int8 and then held to the
        // tension range, so 120 becomes 100 instead of being refused.
        default: {
            auto t = r.newtype<std::int8_t>();
            if (!t) return std::unexpected(std::move(t.error()));
            return velmora::Shape::bend(velmora::Tension::try_from(*t));
        }
    }
}

void Codec<velmora::Shape>::write(Writer& w, const velmora::Shape& s) {
    switch (s.kind) {
        case velmora::Shape::Hold: w.string("Hold"); break;
        case velmora::Shape::Linear: w.string("Linear"); break;
        case velmora::Shape::Bend:
            w.begin_object();
            w.field("Bend", s.tension.value);
            w.end_object();
            break;
    }
}

}  // namespace velmora::json
