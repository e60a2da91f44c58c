#include "mcp/tools.hpp"

#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velmora::mcp {
namespace {

using json::Member;
using json::Value;

Value str(std::string_view s) { return Value::string(std::string(s)); }

// An object of the given members, in the given order.
Value object(std::initializer_list<std::pair<std::string_view, Value>> members) {
    std::vector<Member> out;
    out.reserve(members.size());
    for (const auto& [key, value] : members) out.push_back(Member{std::string(key), {}, value, {}});
    return Value::object(out);
}

Value array(std::vector<Value> items) { return Value::array(items); }

Value typed(std::string_view type, std::string_view description) {
    return object({{"type", str(type)}, {"description", str(description)}});
}

Value look_schema() {
    std::vector<Value> scopes;
    for (std::string_view s :
         {"session", "track", "clip", "chain", "device", "score", "scenes", "library", "shelf"})
        scopes.push_back(str(s));
    Value properties = object({
        {"at", object({{"type", str("string")},
                       {"enum", array(std::move(scopes))},
                       {"description", str("What to read. Defaults to `session`.")}})},
        {"track", typed("integer", "Track id, required when `at` is `track`, `clip` or `chain`.")},
        {"clip", typed("integer",
                       "Clip id, required when `at` is `clip` or `score`. A clip reading carries its whole "
                       "sequence as XML under `events`, which `set_events` takes back; a `score` reading "
                       "engraves one page as MusicXML, with the `token` `set_score` takes back.")},
        {"from",
         typed("integer",
               "First measure of a score page, counted from 1. Only when `at` is `score`; defaults to 1.")},
        {"count",
         typed("integer",
               "How many measures the page covers. Only when `at` is `score`. Capped, and the reading "
               "says `total` so you can page through the rest.")},
        {"device", typed("integer",
                         "Device id, required when `at` is `device` — from a `chain` reading. It names every "
                         "parameter the device has, with the `ref` `set_param` takes back.")},
        {"shelf",
         typed("string",
               "Shelf name, required when `at` is `shelf` — one of the names a `library` reading lists.")},
    });
    return object({
        {"name", str("look")},
        {"description",
         str("Read the open Velmora session. One scope per call, and scopes do not nest: `session` names its "
             "tracks, a track names its clips and its devices, a clip carries everything it plays, `chain` "
             "opens "
             "a track's devices, `device` opens one device's parameters, `score` engraves an event clip a "
             "page "
             "at a time, `scenes` names the session's sections in order, and `library` names its shelves. To "
             "see inside something, look at it.")},
        {"inputSchema", object({{"type", str("object")}, {"properties", std::move(properties)}})},
    });
}

Value commands_schema() {
    return object({
        {"name", str("commands")},
        {"description",
         str("List the commands `do` accepts, with their arguments and whether each one undoes. "
             "Read this before the first `do`.")},
        {"inputSchema", object({{"type", str("object")}, {"properties", object({})}})},
    });
}

Value do_schema() {
    Value integer = object({{"type", str("integer")}});
    Value on_properties = object({
        {"track", integer},
        {"clip", integer},
        {"device", integer},
        {"scene",
         typed("integer",
               "A scene's position in a `scenes` reading, counted from 0 — a scene has no id, so read "
               "the scenes again after moving one.")},
    });
    Value properties = object({
        {"command", typed("string", "A name from `commands`.")},
        {"on",
         object({{"type", str("object")},
                 {"description", str("What to run it against, when the command needs one. A clip is named "
                                     "by both ids, as every clip edit names one.")},
                 {"properties", std::move(on_properties)}})},
        {"args", typed("object", "The command's own arguments, as `commands` lists them.")},
    });
    return object({
        {"name", str("do")},
        {"description",
         str("Run one command from `commands` against the open session. Document commands land "
             "as a single undoable edit and report the history line they wrote.")},
        {"inputSchema", object({{"type", str("object")},
                                {"required", array({str("command")})},
                                {"properties", std::move(properties)}})},
    });
}

}  // namespace

json::Value tool_schemas() { return array({look_schema(), commands_schema(), do_schema()}); }

std::expected<json::Value, std::string> call_tool(const json::Value& params, const gui::Entity<Session>&,
                                                  const gui::Entity<transport::Transport>&, gui::App&) {
    const json::Value* name = params.find("name");
    if (name == nullptr || !name->is_string()) return std::unexpected(std::string("tools/call needs a name"));
    return std::unexpected(fmt::format("unknown tool `{}`", name->as_string()));
}

}  // namespace velmora::mcp
