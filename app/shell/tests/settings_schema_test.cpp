/*
 * Checks the JSON Schema text for the settings file, both its exact shape and its agreement with
 * what Settings encodes. The shape tests compare key lists and compact text, so they fail on a
 * reordering as well as on a changed value. The agreement tests pass encoded settings and
 * hand-written documents through Checker, a small validator that walks schema and document
 * together. The last test checks that launching writes the schema even when the settings file is
 * not valid JSON.
 */
#include "app/shell/settings_schema.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/settings.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/tests/shell_rig.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"

namespace velmora::settings {
namespace {

using Keys = std::vector<std::string>;

// Returns the keys in the order the object holds them, which makes the comparisons sensitive to
// order.
Keys keys_of(const json::Value& v) {
    Keys out;
    for (const auto& m : v.members()) out.push_back(m.key);
    return out;
}

// Gives a value a text form that can be compared. Checker uses it as its equality test for enum
// and const.
std::string compact(const json::Value& v) {
    json::Writer w;
    w.value(v);
    return w.take();
}

// A checker of the keywords the settings schema uses: $ref, type, enum, const, oneOf,
// properties, additionalProperties and items.
class Checker {
public:
    explicit Checker(const json::Value& root) : root_(root) {}

    bool valid(const json::Value& doc) const { return check(root_, doc); }

private:
    // Stops at the first keyword that fails and skips keywords the schema lacks, so an empty
    // schema accepts any value. Nested values are checked by recursion.
    bool check(const json::Value& schema, const json::Value& v) const {
        if (const auto* ref = schema.find("$ref")) {
            // Cuts off the fixed prefix, so "#/$defs/Layout" becomes "Layout". References must
            // have this form and name an existing definition.
            const std::string_view name = ref->as_string().substr(std::string_view("#/$defs/").size());
            // A match does not end the check, because keywords that stand beside $ref apply as
            // well.
            if (!check(*root_.find("$defs")->find(name), v)) return false;
        }
        if (const auto* type = schema.find("type")) {
            bool any = false;
            // The type may be one name or a list of them. With ["string","null"], as for
            // `skipped`, matching either one is enough.
            if (type->is_string()) {
                any = is_type(type->as_string(), v);
            } else {
                for (const auto& t : type->items()) any = any || is_type(t.as_string(), v);
            }
            if (!any) return false;
        }
        if (const auto* values = schema.find("enum")) {
            bool any = false;
            for (const auto& e : values->items()) any = any || compact(e) == compact(v);
            if (!any) return false;
        }
        if (const auto* value = schema.find("const"); value && compact(*value) != compact(v)) return false;
        if (const auto* options = schema.find("oneOf")) {
            int matched = 0;
            // Counts the matches because oneOf asks for exactly one. For the theme, "dark" matches
            // only the enum option and "system" only the const option, while "Dark" matches
            // neither and is refused.
            for (const auto& o : options->items()) matched += check(o, v) ? 1 : 0;
            if (matched != 1) return false;
        }
        // Applies to objects alone; the type keyword is what refuses other values. Properties
        // missing from the document are not reported.
        if (const auto* properties = schema.find("properties"); properties && v.is_object()) {
            for (const auto& m : v.members()) {
                // A key the schema names is checked against its own schema. Only an unnamed key
                // falls through to additionalProperties, where an absent keyword or true lets it
                // pass.
                if (const auto* p = properties->find(m.key)) {
                    if (!check(*p, m.value)) return false;
                } else if (const auto* extra = schema.find("additionalProperties");
                           extra && !extra->as_bool()) {
                    return false;
                }
            }
        }
        if (const auto* items = schema.find("items"); items && v.is_array()) {
            for (const auto& item : v.items())
                if (!check(*items, item)) return false;
        }
        return true;
    }

    static bool is_type(std::string_view type, const json::Value& v) {
        if (type == "object") return v.is_object();
        if (type == "array") return v.is_array();
        if (type == "string") return v.is_string();
        if (type == "boolean") return v.is_bool();
        if (type == "null") return v.is_null();
        if (type == "number") return v.is_number();
        // Goes by the class of the number, so 1.5 is a number but not an integer, and {"format":
        // 1.5} is refused.
        if (type == "integer") return v.is_number() && v.number_class() != json::NumberClass::Float;
        // An unknown type name matches nothing, so a keyword this checker does not understand
        // shows up as a failure.
        return false;
    }

    // Kept whole because $ref is looked up from the root's $defs at any depth. It is a reference,
    // so the schema must outlive the checker.
    const json::Value& root_;
};

TEST(SettingsSchema, TheRootCarriesTitleDescriptionAndDefinitionsInOrder) {
    const std::string text = schema_text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '}');  // no final newline
    const json::Value schema = json::parse(text).value();
    EXPECT_EQ(keys_of(schema), (Keys{"$schema", "title", "description", "type", "properties",
                                     "additionalProperties", "$defs"}));
    EXPECT_EQ(schema.find("$schema")->as_string(), "https://json-schema.org/draft/2020-12/schema");
    EXPECT_EQ(schema.find("title")->as_string(), "Velmora settings");
    EXPECT_EQ(schema.find("description")->as_string(), "Preferences for Velmora. Format 1.");
    // Unknown keys are allowed at the root, which is what lets settings that carry an extra `zz`
    // key validate below.
    EXPECT_TRUE(schema.find("additionalProperties")->as_bool());
    EXPECT_EQ(keys_of(*schema.find("properties")), (Keys{"$schema", "format", "appearance", "layout",
                                                         "projects", "deliver", "scores", "updates"}));
    EXPECT_EQ(keys_of(*schema.find("$defs")),
              (Keys{"Appearance", "ThemeSetting", "TypeScaleSetting", "Layout", "ShelfSetting", "Projects",
                    "Deliver", "Scores", "Updates"}));
    // Searches the whole text, so no object at any depth can demand a key and a file with only
    // some sections stays valid.
    EXPECT_EQ(text.find("required"), std::string::npos);

    const json::Value& format = *schema.find("properties")->find("format");
    EXPECT_EQ(keys_of(format), (Keys{"description", "type", "format", "minimum", "default"}));
    EXPECT_EQ(compact(format), R"({"description":"Which shape the rest of the file is in (FORMAT).",)"
                               R"("type":"integer","format":"uint32","minimum":0,"default":1})");
}

TEST(SettingsSchema, DefaultsAreTheSectionDefaults) {
    const json::Value schema = json::parse(schema_text()).value();
    const json::Value document = json::parse(Settings{}.encode().value()).value();
    // Looks up each root property by key in the encoded default settings, so every property needs
    // both a `default` in the schema and a written counterpart.
    for (const auto& m : schema.find("properties")->members()) {
        SCOPED_TRACE(m.key);
        EXPECT_EQ(compact(*m.value.find("default")), compact(*document.find(m.key)));
    }
    const auto* layout = schema.find("$defs")->find("Layout")->find("properties");
    EXPECT_EQ(compact(*layout->find("ledger_width")),
              R"({"type":"number","format":"float","default":240.0})");
    EXPECT_EQ(compact(*schema.find("$defs")->find("Projects")->find("properties")->find("restore")),
              R"({"description":"What was open when the app last quit, reopened on launch.","type":"array",)"
              R"("items":{"type":"string"},"default":[]})");
    EXPECT_EQ(compact(*schema.find("$defs")->find("Updates")->find("properties")->find("skipped")),
              R"({"description":"The release the person declined; a newer one asks again.",)"
              R"("type":["string","null"],"default":null})");
}

TEST(SettingsSchema, EnumerationsListTheStoredSpellings) {
    const json::Value schema = json::parse(schema_text()).value();
    const json::Value& defs = *schema.find("$defs");
    // Spellings without a description share one enum, while a described one gets its own const
    // entry beside it. TypeScaleSetting has no described spelling and is therefore a bare enum.
    EXPECT_EQ(compact(*defs.find("ThemeSetting")->find("oneOf")),
              R"([{"type":"string","enum":["light","dark"]},)"
              R"({"description":"Follow the operating system, and keep following it when it changes.",)"
              R"("type":"string","const":"system"}])");
    const json::Value& shelf = *defs.find("ShelfSetting")->find("oneOf");
    EXPECT_EQ(compact(shelf.items()[0]), R"({"type":"string","enum":["events","instruments","media"]})");
    EXPECT_EQ(keys_of(shelf.items()[1]), (Keys{"description", "type", "const"}));
    EXPECT_EQ(shelf.items()[1].find("const")->as_string(), "effects");
    EXPECT_EQ(compact(*defs.find("TypeScaleSetting")->find("enum")),
              R"(["compact","default","large","huge"])");
}

TEST(SettingsSchema, WrittenFilesAreValidAgainstIt) {
    const json::Value schema = json::parse(schema_text()).value();
    const Checker checker(schema);
    // Moves several fields off their defaults at once: two enumerations, a list of paths, a
    // location, `skipped` as a string instead of null, and an unknown root key.
    Settings s;
    s.appearance.theme = ThemeSetting::Dark;
    s.layout.library_shelf = ShelfSetting::Media;
    s.projects.recent = {"/a"};
    s.projects.location = "/music";
    s.updates.skipped = "2.0";
    s.unknown.emplace("zz", json::Value::boolean(true));
    EXPECT_TRUE(checker.valid(json::parse(s.encode().value()).value()));
    EXPECT_TRUE(checker.valid(json::parse(Settings{}.encode().value()).value()));
    for (auto spelling : {"system", "light", "dark"}) {
        const std::string doc = std::string(R"({"appearance": {"theme": ")") + spelling + "\"}}";
        EXPECT_TRUE(checker.valid(json::parse(doc).value())) << doc;
    }
    // Each document breaks one rule: a shelf that is not listed, a theme in the wrong case, a
    // number where a path string belongs, and a fraction for the integer format.
    for (const char* doc :
         {R"({"layout": {"library_shelf": "drums"}})", R"({"appearance": {"theme": "Dark"}})",
          R"({"projects": {"recent": [1]}})", R"({"format": 1.5})"}) {
        EXPECT_FALSE(checker.valid(json::parse(doc).value())) << doc;
    }
}

TEST(SettingsSchema, WrittenAtLaunchEvenWhenTheSettingsCannotBeRead) {
    log::Capture log{"velmora::settings=trace"};
    shell_testing::HomeRig rig;
    shell_testing::write_text(rig.settings_file(), "{ not json");
    init(rig.app());
    // Time is not advanced after init(), so the schema has to be written by init() itself and not
    // by the delayed save.
    const json::Value schema =
        json::parse(shell_testing::read_text(rig.config() / "settings.schema.json")).value();
    EXPECT_EQ(schema.find("title")->as_string(), "Velmora settings");
}

}  // namespace
}  // namespace velmora::settings
