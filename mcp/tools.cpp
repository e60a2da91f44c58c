/*
 * Serves the agent protocol's three tools: `look` reads the session, `commands` lists what can be
 * run, and `do` runs one command. call_tool picks the handler by name, and the handler turns JSON
 * arguments into a Scope, or into a Command with its Args, before handing them to the catalog.
 * What the catalog returns is encoded as JSON and wrapped by content() as a tool result. A request
 * that cannot be met comes back as a result marked as an error, while std::unexpected is kept for
 * a call without a usable tool name. No state is kept here between calls; the session and
 * transport are reached through `app` each time.
 */
#include "mcp/tools.hpp"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/protocol_value.hpp"
#include "base/json/write.hpp"
#include "base/narrow.hpp"
#include "model/catalog/encode.hpp"
#include "model/catalog/look.hpp"
#include "model/catalog/readers.hpp"
#include "model/catalog/run.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::mcp {
namespace {

using json::Member;
using json::Value;

// Copies the view into an owned string first, so the Value does not depend on the caller's buffer.
Value str(std::string_view s) { return Value::string(std::string(s)); }

// An object of the given members, in the given order.
Value object(std::initializer_list<std::pair<std::string_view, Value>> members) {
    // The elements of an initializer_list are const, so each value is copied into its Member here.
    // A std::move at a call site only spares the copy into the list itself.
    std::vector<Member> out;
    out.reserve(members.size());
    for (const auto& [key, value] : members) out.push_back(Member{std::string(key), {}, value, {}});
    return Value::object(out);
}

Value array(std::vector<Value> items) { return Value::array(items); }

// A property schema with just a type and a text: typed("integer", "Track id") gives {"type":
// "integer", "description": "Track id"}.
Value typed(std::string_view type, std::string_view description) {
    return object({{"type", str(type)}, {"description", str(description)}});
}

// Describes `look` to the client. It has no `required` member, because which ids are needed
// depends on the value of `at`; read_scope makes that check when the call arrives.
Value look_schema() {
    std::vector<Value> scopes;
    // These names must stay in step with the comparisons in read_scope. A name added only here
    // would be offered and then refused; one added only there would work but never be advertised.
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

// The empty `properties` object says the tool takes no arguments; call_tool accordingly passes
// none to list_commands.
Value commands_schema() {
    return object({
        {"name", str("commands")},
        {"description",
         str("List the commands `do` accepts, with their arguments and whether each one undoes. "
             "Read this before the first `do`.")},
        {"inputSchema", object({{"type", str("object")}, {"properties", object({})}})},
    });
}

// Only `command` is marked required. `on` and `args` may be left out, in which case run_do leaves
// the matching Args fields unset. The schema of `args` names no members, since they differ by
// command and are listed by describe_command.
Value do_schema() {
    // One bare integer schema is copied into the three id members. `scene` gets its own text
    // because it is a position that shifts when scenes move, not an id.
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

using namespace catalog;

// Builds a tool result with isError set, so the client receives the reason as ordinary content and
// not as a protocol error. Both the argument readers' texts and the catalog's own refusals go out
// this way.
Value refusal(std::string reason) {
    return content(object({{"status", str("refused")}, {"reason", Value::string(std::move(reason))}}), true);
}

// A member of an object, or nullptr when the value is not an object or lacks it.
const Value* member(const Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// Takes a pointer so that the result of member() can be passed straight in: an absent member is
// simply not whole. A number of any class but Unsigned fails too, so -1 is not accepted.
bool is_whole(const Value* v) {
    return v != nullptr && v->is_number() && v->number_class() == json::NumberClass::Unsigned;
}

// Absent and unusable values both give nullopt, and callers cannot tell them apart. With "track":
// "5", a string, read_scope sees no track and answers that the reading needs `track`.
std::optional<std::uint64_t> whole(const Value* v) {
    if (!is_whole(v)) return std::nullopt;
    return v->as_u64();
}

// Keeps the value modulo 2^32: anything below 4294967296 passes unchanged, and 4294967297 becomes
// 1.
std::uint32_t low_32_bits(std::uint64_t v) { return static_cast<std::uint32_t>(v & 0xFFFF'FFFFU); }

// Reads one argument into its field; the refusal text when it cannot be read.
std::optional<std::string> read_arg(const ArgSpec& spec, const Value& v, const Session& session, Args& out) {
    const std::string_view n = spec.name;
    // The pattern arrives as a parameter, so fmt cannot check it at compile time and needs
    // fmt::runtime. Each text passed in must be a valid pattern whose `{}` takes the argument's
    // name; for a spec named `on`, the first one reads "`on` is true or false".
    auto wrong = [&](std::string_view text) { return fmt::format(fmt::runtime(text), n); };
    // Each case checks the JSON type before calling an accessor such as as_string or as_u64, then
    // writes one field of `out` and returns nullopt for success. On a refusal the field is left as
    // it was.
    switch (spec.kind) {
        case ArgKind::Flag:
            if (!v.is_bool()) return wrong("`{}` is true or false");
            out.on = v.as_bool();
            return std::nullopt;
        case ArgKind::Decibels:
        // Decibels and Pan share the `level` field, so if one command listed both, the later spec
        // would overwrite the earlier.
        case ArgKind::Pan:
            if (!v.is_number()) return wrong("`{}` is a number");
            out.level = num::to_f32(v.as_f64());
            return std::nullopt;
        case ArgKind::Position: {
            if (!v.is_string()) return wrong("`{}` is a written position");
            // The written position is parsed against the session, which is the reason read_arg
            // takes one; no other case uses it.
            auto at = parse_time(v.as_string(), session);
            if (!at) return fmt::format("`{}` is not a position this session can read", v.as_string());
            out.position = *at;
            return std::nullopt;
        }
        case ArgKind::Edge: {
            if (!v.is_string()) return wrong("`{}` is \"start\" or \"end\"");
            auto edge = parse_edge(v.as_string());
            if (!edge) return fmt::format("`{}` is not an edge — it is start or end", v.as_string());
            out.edge = *edge;
            return std::nullopt;
        }
        case ArgKind::TickOffset:
            if (!is_whole(&v)) return wrong("`{}` is a whole number of ticks");
            out.offset = v.as_u64();
            return std::nullopt;
        case ArgKind::TickLength:
            if (!is_whole(&v)) return wrong("`{}` is a whole number of ticks");
            out.length = v.as_u64();
            return std::nullopt;
        case ArgKind::Name:
            if (!v.is_string()) return wrong("`{}` is a name");
            // Text arguments are held as shared, read-only strings, so copying the pointer does
            // not copy the text. This matters most for the XML kinds below, which can be long.
            out.name = std::make_shared<const std::string>(v.as_string());
            return std::nullopt;
        // Stores the whole result of parse_key, including the "project" form that names no key of
        // its own. The Key case below accepts less.
        case ArgKind::SectionKey: {
            if (!v.is_string()) return wrong("`{}` is a written key");
            auto key = parse_key(v.as_string());
            if (!key)
                return fmt::format(
                    "`{}` is not a key — a tonic and a mode, like \"Eb major\", or \"project\" to follow the "
                    "project's",
                    v.as_string());
            out.section_key = *key;
            return std::nullopt;
        }
        case ArgKind::Key: {
            if (!v.is_string()) return wrong("`{}` is a written key");
            auto key = parse_key(v.as_string());
            // get_if gives null when the parsed value holds an alternative other than Key, so text
            // that is fine for a section can still be refused here, with the same message as text
            // that does not parse. The pointer looks into `key`, so the value must be copied out
            // before this block ends.
            const Key* plain = key ? std::get_if<Key>(&key->value) : nullptr;
            if (plain == nullptr)
                return fmt::format("`{}` is not a key — a tonic and a mode, like \"Eb major\"",
                                   v.as_string());
            out.key = *plain;
            return std::nullopt;
        }
        case ArgKind::Bpm: {
            if (!v.is_number()) return wrong("`{}` is a number of beats per minute");
            const double bpm = v.as_f64();
            // Written as !(bpm > 0.0) because every comparison with NaN is false, so NaN is
            // refused along with 0 and negative numbers. Infinity passes that test and is caught
            // by isfinite.
            if (!(bpm > 0.0) || !std::isfinite(bpm)) return wrong("`{}` is a tempo greater than zero");
            out.bpm = Tempo::from(bpm);
            return std::nullopt;
        }
        case ArgKind::Meter: {
            if (!v.is_string()) return wrong("`{}` is a meter such as \"7/8\"");
            auto meter = Meter::parse(v.as_string());
            if (!meter) return fmt::format("`{}` is not a supported meter", v.as_string());
            out.meter = *meter;
            return std::nullopt;
        }
        case ArgKind::SendRow:
            if (!is_whole(&v)) return wrong("`{}` is a send row, counted from 0");
            out.send = v.as_u64();
            return std::nullopt;
        case ArgKind::Template: {
            if (!v.is_string()) return wrong("`{}` is a template name");
            auto t = parse_template(v.as_string());
            if (!t) return fmt::format("`{}` is not a track template this session offers", v.as_string());
            out.track_template = *t;
            return std::nullopt;
        }
        // Goes to `to_track`, apart from the `track` that run_do fills from `on`, so a command can
        // name both the track it acts on and a second one.
        case ArgKind::Track:
            if (!is_whole(&v)) return wrong("`{}` is a track id, from a session reading");
            out.to_track = v.as_u64();
            return std::nullopt;
        case ArgKind::EventsXml:
            if (!v.is_string()) return wrong("`{}` is an event sequence, as XML");
            out.xml = std::make_shared<const std::string>(v.as_string());
            return std::nullopt;
        case ArgKind::FromMeasure:
            if (!is_whole(&v)) return wrong("`{}` is a measure number, counted from 1");
            out.from = low_32_bits(v.as_u64());
            return std::nullopt;
        case ArgKind::MeasureCount:
            if (!is_whole(&v)) return wrong("`{}` is a whole number of measures");
            out.count = low_32_bits(v.as_u64());
            return std::nullopt;
        case ArgKind::ScoreXml:
            if (!v.is_string()) return wrong("`{}` is a score, as MusicXML");
            out.score = std::make_shared<const std::string>(v.as_string());
            return std::nullopt;
        case ArgKind::Token:
            if (!is_whole(&v)) return wrong("`{}` is the number a score reading printed");
            out.token = v.as_u64();
            return std::nullopt;
        // The `ref` text must parse as an item reference; the refusal ends with the catalog's own
        // sentence, so that wording is kept in one place.
        case ArgKind::LibraryItem: {
            if (!v.is_string()) return wrong("`{}` is a row's `ref`");
            auto item = parse_item_ref(v.as_string());
            if (!item)
                return fmt::format("`{}` is not a library row's `ref` — {}", v.as_string(), kFindRowSentence);
            out.item = *item;
            return std::nullopt;
        }
        case ArgKind::Param:
            if (!is_whole(&v)) return wrong("`{}` is the number a device reading printed");
            out.param = v.as_u64();
            return std::nullopt;
        case ArgKind::ParamValue:
            if (!v.is_number()) return wrong("`{}` is a number from 0 to 1");
            out.value = v.as_f64();
            return std::nullopt;
    }
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point out a new ArgKind. A kind without a case would end up here and count as read, with no
    // field written.
    return std::nullopt;
}

// Walks the catalog by index, so the listing has the catalog's order and a new command appears
// without a change here.
Value list_commands() {
    std::vector<Value> entries;
    entries.reserve(kCommandCount);
    for (std::size_t i = 0; i < kCommandCount; ++i) entries.push_back(describe_command(command_at(i)));
    return content(object({{"commands", array(std::move(entries))}}), false);
}

// ---- "look": the arguments read into a scope, and the session read through it
std::expected<Scope, std::string> read_scope(const Value& arguments) {
    const Value* at = member(arguments, "at");
    // A missing `at`, or one that is not a string, falls back to `session`, so empty arguments
    // give a session reading. A string that matches no scope is refused at the end instead. The
    // view points into `arguments` or a literal, and so must not outlive the call.
    const std::string_view name = at != nullptr && at->is_string() ? at->as_string() : "session";
    // Both ids are read before the scope is known; scopes that do not use them ignore them, so a
    // stray `clip` on a `library` reading does no harm.
    const std::optional<std::uint64_t> track = whole(member(arguments, "track"));
    const std::optional<std::uint64_t> clip = whole(member(arguments, "clip"));
    const auto refuse = [](std::string text) { return std::unexpected(std::move(text)); };
    constexpr std::string_view kNeedsTrack = "this reading needs `track`";

    if (name == "session") return Scope{Scope::Session{}};
    if (name == "scenes") return Scope{Scope::Scenes{}};
    if (name == "library") return Scope{Scope::Library{}};
    if (name == "track" || name == "chain") {
        if (!track) return refuse(std::string(kNeedsTrack));
        if (name == "track") return Scope{Scope::Track{*track}};
        return Scope{Scope::Chain{*track}};
    }
    if (name == "clip" || name == "score") {
        // `track` is checked before `clip`, so when both are missing the refusal names `track`. A
        // clip is found by the pair of ids, not by its own id alone.
        if (!track) return refuse(std::string(kNeedsTrack));
        if (!clip) return refuse(fmt::format("looking at a {} needs `clip`, from a track reading", name));
        if (name == "clip") return Scope{Scope::Clip{*track, *clip}};
        // Missing page bounds become 1 and 0, and a value that is not whole is treated as missing.
        // Given only "from": 5, the call is Measures::create(5, 0), and any adjustment of the pair
        // is left to create().
        const std::uint32_t from = low_32_bits(whole(member(arguments, "from")).value_or(1));
        const std::uint32_t count = low_32_bits(whole(member(arguments, "count")).value_or(0));
        return Scope{Scope::Score{*track, *clip, Measures::create(from, count)}};
    }
    if (name == "device") {
        const std::optional<std::uint64_t> device = whole(member(arguments, "device"));
        if (!device) return refuse("looking at a device needs `device`, from a chain reading");
        return Scope{Scope::Device{*device}};
    }
    if (name == "shelf") {
        const Value* shelf = member(arguments, "shelf");
        if (shelf == nullptr || !shelf->is_string())
            return refuse("looking at a shelf needs `shelf`, from a library reading");
        // The name is resolved to a Shelf here, so an unknown shelf gets its own refusal and never
        // reaches look().
        const std::optional<library::Shelf> found = parse_shelf(shelf->as_string());
        if (!found)
            return refuse(fmt::format("no shelf called `{}` — see `look` at `library`", shelf->as_string()));
        return Scope{Scope::Shelf{*found}};
    }
    return refuse(fmt::format("no scope called `{}`", name));
}

// Reads in two steps, each with its own refusal: read_scope rejects arguments that do not form a
// scope, and look() returns nothing when a well-formed scope finds nothing in the session.
Value run_look(const Value& arguments, const gui::Entity<Session>& session,
               const gui::Entity<transport::Transport>& transport, gui::App& app) {
    const std::expected<Scope, std::string> scope = read_scope(arguments);
    if (!scope) return refusal(scope.error());
    const std::optional<Brief> reading = look(*scope, session.read(app), transport.read(app));
    // Reached, for example, with the id of a track that does not exist: the number was valid, so
    // read_scope let it through.
    if (!reading) return refusal("nothing here by that id — take a session reading first");
    return content(encode(*reading), false);
}

// The command is resolved first because it decides which argument specs apply. All reading comes
// before run(), so a refusal while reading arguments means the command was not started.
Value run_do(const Value& arguments, const gui::Entity<Session>& session,
             const gui::Entity<transport::Transport>& transport, gui::App& app) {
    const Value* name = member(arguments, "command");
    if (name == nullptr || !name->is_string()) return refusal("`do` needs a command");
    const std::optional<Command> command = from_name(name->as_string());
    if (!command) return refusal(fmt::format("no command called `{}` — see `commands`", name->as_string()));

    Args args;
    // Ids that are missing or not whole stay unset without a refusal here; it is left to run() to
    // deal with a target it needs. If `on` is not an object, member() finds nothing in it and all
    // four stay unset.
    if (const Value* on = member(arguments, "on")) {
        args.track = whole(member(*on, "track"));
        args.clip = whole(member(*on, "clip"));
        args.device = whole(member(*on, "device"));
        args.scene = whole(member(*on, "scene"));
    }
    if (const Value* given = member(arguments, "args")) {
        // The session is borrowed only for parsing; the reference goes out of scope before run()
        // receives the session entity.
        const Session& s = session.read(app);
        // Loops over the command's specs and not over the given members, so a member the command
        // does not list is ignored.
        for (const ArgSpec& spec : catalog::args(*command)) {
            const Value* v = member(*given, spec.name);
            // An absent argument is not refused at this point: its field stays unset for run() to
            // see. The first argument that cannot be read ends the call.
            if (v == nullptr) continue;
            if (auto refused = read_arg(spec, *v, s, args)) return refusal(std::move(*refused));
        }
    }

    // A refused outcome becomes an error result carrying its reason. Every other kind is a
    // success, with the status word and the outcome's text as description.
    const Outcome outcome = run(*command, args, session, transport, app);
    if (outcome.kind() == Outcome::Kind::Refused) return refusal(*outcome.text());
    return content(object({{"status", str(outcome.status())}, {"description", str(*outcome.text())}}), false);
}

}  // namespace

// The names inside these three schemas must match the ones call_tool compares against.
json::Value tool_schemas() { return array({look_schema(), commands_schema(), do_schema()}); }

// The value is serialized first and then stored as a string, so the client gets JSON inside JSON
// and has to parse `text` again to use it. isError is always present, false on success.
json::Value content(const json::Value& value, bool is_error) {
    json::Writer pretty(true);
    pretty.value(json::protocol_value(value));
    Value item = object({{"type", str("text")}, {"text", Value::string(pretty.take())}});
    return object({{"content", array({std::move(item)})}, {"isError", Value::boolean(is_error)}});
}

// Type and note come from the spec's kind alone, so two arguments of the same kind differ only by
// name. That name is the key run_do looks up in `args`.
json::Value describe_arg(const catalog::ArgSpec& spec) {
    return object({{"name", str(spec.name)},
                   {"type", str(catalog::json_type(spec.kind))},
                   {"note", Value::string(catalog::note(spec.kind))}});
}

json::Value describe_command(catalog::Command command) {
    std::vector<Value> args;
    // The call must be qualified: the local vector `args` hides the catalog function of the same
    // name.
    for (const catalog::ArgSpec& spec : catalog::args(command)) args.push_back(describe_arg(spec));
    return object({{"command", str(catalog::name(command))},
                   {"does", str(catalog::summary(command))},
                   {"on", str(catalog::target(command))},
                   {"tier", str(catalog::tier(command))},
                   {"history", str(catalog::history_line(command))},
                   {"args", array(std::move(args))}});
}

// Only a missing or non-string tool name and an unknown tool give std::unexpected. Refusals by the
// tools themselves are returned as values, so a caller must look at isError to notice them.
std::expected<json::Value, std::string> call_tool(const json::Value& params,
                                                  const gui::Entity<Session>& session,
                                                  const gui::Entity<transport::Transport>& transport,
                                                  gui::App& app) {
    const json::Value* name = member(params, "name");
    if (name == nullptr || !name->is_string()) return std::unexpected(std::string("tools/call needs a name"));
    const json::Value* given = member(params, "arguments");
    // Absent arguments are replaced by an empty object. `look` then reads the session, and `do`
    // refuses because it has no command.
    const json::Value arguments = given != nullptr ? *given : object({});
    const std::string_view tool = name->as_string();
    if (tool == "commands") return list_commands();
    if (tool == "look") return run_look(arguments, session, transport, app);
    if (tool == "do") return run_do(arguments, session, transport, app);
    return std::unexpected(fmt::format("unknown tool `{}`", tool));
}

}  // namespace velmora::mcp
