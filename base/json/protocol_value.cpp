/*
 * Rebuilds a parsed value from the inside out: arrays and objects are made anew from converted
 * children, one recursive call per nesting level, and scalars other than -0 come back as they are.
 */
#include "base/json/protocol_value.hpp"

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::json {

Value protocol_value(const Value& v) {
    switch (v.kind()) {
        case Kind::Array: {
            std::vector<Value> items;
            items.reserve(v.items().size());
            for (const Value& item : v.items()) items.push_back(protocol_value(item));
            Value out = Value::array(items);
            // A rebuilt value takes over the source's positions, which readers use to place their
            // errors.
            out.set_positions(v.before(), v.end());
            return out;
        }
        case Kind::Object: {
            std::vector<Member> members;
            members.reserve(v.members().size());
            std::unordered_map<std::string_view, std::size_t> place;
            for (const Member& m : v.members()) {
                // The index stored is the slot the next push_back fills: for keys b, a, b the map
                // holds b=0, a=1, and the second b overwrites slot 0.
                auto [at, fresh] = place.try_emplace(m.key, members.size());
                if (fresh) {
                    members.push_back(Member{m.key, m.key_end, protocol_value(m.value), m.after_value});
                } else {
                    members[at->second].value = protocol_value(m.value);
                }
            }
            Value out = Value::object(members);
            out.set_positions(v.before(), v.end());
            return out;
        }
        case Kind::Number:
            // An integer type has no negative zero, so -0 arrives as Big digits; other Big numbers
            // fall through unchanged.
            if (v.number_class() == NumberClass::Big && v.big_digits() == "-0") {
                Value out = Value::float_number(-0.0);
                out.set_positions(v.before(), v.end());
                return out;
            }
            return v;
        default: return v;
    }
}

}  // namespace velmora::json
