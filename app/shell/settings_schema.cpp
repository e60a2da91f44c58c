/*
 * Builds the schema by driving one JSON writer from the top of the document to the bottom.
 * schema_text opens the root object and writes one property per settings section, each a reference
 * plus a default, then calls definitions, which writes the $defs those references point to. The
 * small helpers each emit one shape of property, so the order of calls is the order of keys in the
 * output. Section defaults are written by the settings types themselves, while property names,
 * allowed values and boolean defaults are literals here and have to change together with the
 * settings code.
 */
#include "app/shell/settings_schema.hpp"

#include <initializer_list>
#include <string_view>

#include <fmt/core.h>

#include "app/shell/settings.hpp"
#include "base/json/read.hpp"

namespace velmora::settings {

namespace {

// Every schema object lists "description", "type" and "format" first, then "properties",
// then the other keywords in the order they are added.
void description(json::Writer& w, std::string_view text) {
    w.key("description");
    w.string(text);
}

void type(json::Writer& w, std::string_view name) {
    w.key("type");
    w.string(name);
}

// Writes the type as the array ["string", "null"], which accepts either. With plain "string" an
// editor would mark a stored null as an error.
void nullable_string(json::Writer& w) {
    w.key("type");
    w.begin_array();
    w.string("string");
    w.string("null");
    w.end_array();
}

// Turns "Layout" into "#/$defs/Layout". The name is not checked against what definitions writes,
// so both spellings must be kept equal by hand.
void reference(json::Writer& w, std::string_view definition) {
    w.key("$ref");
    w.string(fmt::format("#/$defs/{}", definition));
}

// Writes the array alone, so the caller must have written its key just before.
void strings(json::Writer& w, std::initializer_list<std::string_view> values) {
    w.begin_array();
    for (auto v : values) w.string(v);
    w.end_array();
}

// Runs body at once, between the opening and closing of the object, so callers' lambdas may
// capture locals by reference. A body must close whatever it opens, or the end_object here would
// close the wrong level.
template <class F>
void object(json::Writer& w, std::string_view key, F body) {
    w.key(key);
    w.begin_object();
    body();
    w.end_object();
}

// An empty text leaves the description out altogether instead of writing an empty one.
void boolean_property(json::Writer& w, std::string_view key, bool fallback, std::string_view text = {}) {
    object(w, key, [&] {
        if (!text.empty()) description(w, text);
        type(w, "boolean");
        w.field("default", fallback);
    });
}

// JSON Schema has no float type, so the type is "number" and the width is only noted in "format".
void float_property(json::Writer& w, std::string_view key, float fallback) {
    object(w, key, [&] {
        type(w, "number");
        w.key("format");
        w.string("float");
        w.field("default", fallback);
    });
}

// The null default fits the property only because nullable_string lists "null" among the types.
void nullable_property(json::Writer& w, std::string_view key, std::string_view text) {
    object(w, key, [&] {
        description(w, text);
        nullable_string(w);
        w.key("default");
        w.null();
    });
}

// The nested "items" object restricts each entry to a string; the list itself has no length limit
// and defaults to an empty array.
void path_list_property(json::Writer& w, std::string_view key, std::string_view text) {
    object(w, key, [&] {
        description(w, text);
        type(w, "array");
        object(w, "items", [&] { type(w, "string"); });
        w.key("default");
        w.begin_array();
        w.end_array();
    });
}

// The default is whatever a default-constructed Section writes, so it follows the settings type
// without a second list here. write_json must emit exactly one value, because it directly follows
// a key. A "default" beside "$ref" is allowed in draft 2020-12; drafts before 2019-09 ignored the
// neighbours of a reference.
template <class Section>
void section_property(json::Writer& w, std::string_view key, std::string_view definition) {
    object(w, key, [&] {
        reference(w, definition);
        w.key("default");
        Section{}.write_json(w);
    });
}

// The fallback must be one of the strings the referenced definition allows. Callers get it from
// spelling(), so it follows the enumerator.
void enum_property(json::Writer& w, std::string_view key, std::string_view definition,
                   std::string_view fallback) {
    object(w, key, [&] {
        reference(w, definition);
        w.key("default");
        w.string(fallback);
    });
}

// The properties callback runs inside the "properties" object and should write nothing but
// property entries. No "required" list is written, so a file that leaves out some keys still
// validates.
template <class F>
void section_definition(json::Writer& w, std::string_view name, std::string_view text, F properties) {
    object(w, name, [&] {
        description(w, text);
        type(w, "object");
        object(w, "properties", properties);
    });
}

// References go by name, so a definition may be used before it is written: Appearance points to
// ThemeSetting, which comes after it.
void definitions(json::Writer& w) {
    object(w, "$defs", [&] {
        section_definition(
            w, "Appearance",
            "What the window looks like. Both values used to live only in memory: the theme followed the "
            "operating "
            "system with no way to pin it, and the type scale went back to its default at every launch, so a "
            "low-vision user had to set it again on every start.",
            [&] {
                enum_property(w, "theme", "ThemeSetting", spelling(ThemeSetting::System));
                enum_property(w, "type_scale", "TypeScaleSetting", spelling(TypeScaleSetting::Default));
            });
        object(w, "ThemeSetting", [&] {
            description(
                w,
                "Light, dark, or whatever the operating system says. The stored choice rather than the live "
                "palette, which carries ninety resolved colours that do not belong in a preferences file.");
            // The choices are split so that "system" can carry a description of its own, which a
            // single enum has no place for. oneOf accepts a value only when exactly one branch
            // matches, so the branches must not share a spelling: "dark" matches the first alone,
            // "system" the second alone.
            w.key("oneOf");
            w.begin_array();
            w.begin_object();
            type(w, "string");
            w.key("enum");
            strings(w, {"light", "dark"});
            w.end_object();
            w.begin_object();
            description(w, "Follow the operating system, and keep following it when it changes.");
            type(w, "string");
            w.key("const");
            w.string("system");
            w.end_object();
            w.end_array();
        });
        object(w, "TypeScaleSetting", [&] {
            description(
                w,
                "The printed size of the interface, mirroring the theme's type scale. A separate "
                "enumeration, "
                "so that the stored spelling is decided by the settings and renaming a step in the theme "
                "cannot invalidate stored settings.");
            type(w, "string");
            w.key("enum");
            strings(w, {"compact", "default", "large", "huge"});
        });
        section_definition(
            w, "Layout",
            "How this person arranges the workspace. Never part of a project, never an operation, "
            "never undoable.",
            [&] {
                boolean_property(w, "ledger_open", false,
                                 "The Ledger starts collapsed to its narrow gutter: by default the "
                                 "timeline owns the width until the user asks for the column.");
                // Only the fallback of the width is published, without a minimum or maximum, so an
                // editor accepts any number here.
                float_property(w, "ledger_width", kLedgerWidth.fallback);
                boolean_property(w, "library_open", false);
                float_property(w, "library_width", kLibraryWidth.fallback);
                enum_property(w, "library_shelf", "ShelfSetting", spelling(ShelfSetting::Effects));
            });
        object(w, "ShelfSetting", [&] {
            description(w, "Which Library shelf a new window opens on, mirroring the Library's shelves.");
            // Split like ThemeSetting, so that the default shelf can explain itself; "effects"
            // must therefore stay out of the enum list.
            w.key("oneOf");
            w.begin_array();
            w.begin_object();
            type(w, "string");
            w.key("enum");
            strings(w, {"events", "instruments", "media"});
            w.end_object();
            w.begin_object();
            description(w, "The default, because an audio effect chain is the one chain every session has.");
            type(w, "string");
            w.key("const");
            w.string("effects");
            w.end_object();
            w.end_array();
        });
        section_definition(
            w, "Projects",
            "Which projects this person had and has. Taken over from the older project lists file.", [&] {
                // The formatted text is a temporary that lives until this call ends, which is
                // enough because the helper writes it before returning. The cap is stated in words
                // only, so a longer list still validates.
                path_list_property(
                    w, "recent",
                    fmt::format("Most recent first, capped at {} entries (RECENT_MAX).", RECENT_MAX));
                path_list_property(w, "restore", "What was open when the app last quit, reopened on launch.");
                nullable_property(
                    w, "location",
                    "The folder new projects are made in and where an opened sample lands. Null means "
                    "nobody has chosen: the fallback is computed from the environment and never "
                    "stored.");
            });
        section_definition(
            w, "Deliver",
            "Where deliveries land, and nothing else about them. Per-user because a path on one disk "
            "is not a fact about the piece, while what a project produces is stored in the project.",
            [&] {
                nullable_property(w, "destination",
                                  "The folder the last export wrote to and the one the next export "
                                  "opens on. Null until somebody chooses one.");
            });
        section_definition(
            w, "Scores",
            "Where an exported score lands, and nothing else about it. Per-user for the same reason, "
            "and separate from \"deliver\" because the two folders answer different questions.",
            [&] {
                nullable_property(w, "destination",
                                  "The folder the last score was written to and the one the next "
                                  "save dialog opens on. Null until somebody exports one.");
            });
        section_definition(
            w, "Updates",
            "The update checker's small local memory: a preference rather than project state, because "
            "checking a "
            "published release manifest changes neither a project nor its undo history, and its 24-hour "
            "throttle "
            "must survive a relaunch.",
            [&] {
                boolean_property(w, "check_on_launch", true);
                // The time format is stated in the description only; the schema itself accepts any
                // string or null.
                nullable_property(
                    w, "last_checked",
                    "An RFC 3339 time in UTC of the last check that reached the feed. Null means never.");
                nullable_property(w, "skipped", "The release the person declined; a newer one asks again.");
            });
    });
}

}  // namespace

// Reads no input and no state, so every call in one build gives the same text.
std::string schema_text() {
    json::Writer w(true);
    w.begin_object();
    w.key("$schema");
    w.string("https://json-schema.org/draft/2020-12/schema");
    w.key("title");
    w.string("Velmora settings");
    description(w, fmt::format("Preferences for Velmora. Format {}.", FORMAT));
    type(w, "object");
    object(w, "properties", [&] {
        // This "$schema" is a key of the settings file and holds the schema's file name. The one
        // written above is the keyword that names the dialect of the schema itself.
        object(w, "$schema", [&] {
            description(
                w,
                "Editor hint naming this schema. Rewritten on every save, so a hand-made file gains it the "
                "first time the program writes.");
            type(w, "string");
            w.key("default");
            w.string(kSchemaFileName);
        });
        // The outer "format" is the settings file's own key, the inner one the schema keyword. The
        // keyword only annotates; the minimum of 0 is what rules out negative numbers.
        object(w, "format", [&] {
            description(w, "Which shape the rest of the file is in (FORMAT).");
            type(w, "integer");
            w.key("format");
            w.string("uint32");
            w.key("minimum");
            w.u64(0);
            w.key("default");
            w.u64(FORMAT);
        });
        // For "layout" the result is a "$ref" to "#/$defs/Layout" followed by the complete default
        // section.
        section_property<Appearance>(w, "appearance", "Appearance");
        section_property<Layout>(w, "layout", "Layout");
        section_property<Projects>(w, "projects", "Projects");
        section_property<Deliver>(w, "deliver", "Deliver");
        section_property<Scores>(w, "scores", "Scores");
        section_property<Updates>(w, "updates", "Updates");
    });
    // Also what JSON Schema assumes when the keyword is absent; stated openly, it tells a reader
    // that unknown top-level keys are accepted.
    w.key("additionalProperties");
    w.boolean(true);
    definitions(w);
    w.end_object();
    return w.take();
}

}  // namespace velmora::settings
