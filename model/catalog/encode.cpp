/*
 * Builds the JSON tree in two steps: members_as_added copies a brief and its children in order,
 * then encode passes the finished tree to json::protocol_value, which settles repeated names.
 */
#include "model/catalog/encode.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/json/protocol_value.hpp"

namespace velmora::catalog {
namespace {

// Every member as added, repeats included; the caller settles the repeats once for the tree.
json::Value members_as_added(const Brief& brief) {
    std::vector<json::Member> members;
    // The two extra places are for "name" and the optional "contains".
    members.reserve(brief.facts.size() + 2);
    members.push_back(json::Member{"name", {}, json::Value::string(brief.name), {}});
    for (const auto& [key, value] : brief.facts)
        members.push_back(json::Member{key, {}, json::Value::string(value), {}});
    if (!brief.contains.empty()) {
        std::vector<json::Value> children;
        children.reserve(brief.contains.size());
        // Recurses into this function rather than encode, so the settling pass is not run again
        // for each nested brief.
        for (const Brief& child : brief.contains) children.push_back(members_as_added(child));
        members.push_back(json::Member{"contains", {}, json::Value::array(children), {}});
    }
    return json::Value::object(members);
}

}  // namespace

json::Value encode(const Brief& brief) { return json::protocol_value(members_as_added(brief)); }

}  // namespace velmora::catalog
