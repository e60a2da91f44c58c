/*
 * Checks how a hosted plugin record and the plugin state inside it are read from JSON and written
 * back. State has tagged forms and an untagged one, and a refusal depends on the route: inside a
 * record it becomes one general message, while a direct read keeps its own cause. The tables cover
 * accepted forms, refusals and the exact text written.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/devices/devices_json.hpp"
#include "model/plugins/plugins_json.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::plugins {
namespace {

using devices::HostedPlugin;

constexpr const char* kUntagged = "data did not match any variant of untagged enum PluginStateWire";

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Puts the state text into a minimal record, so that it is read through the record's own state
// field. EXPECT is used because ASSERT returns without a value and does not compile in a function
// that must return one. After a failure the caller gets a default record and its comparison still
// runs.
HostedPlugin read_hosted(const std::string& state_json) {
    auto r = json::from_str<HostedPlugin>(R"({"id":"clap:x","state":)" + state_json + "}");
    EXPECT_TRUE(r) << state_json << ": " << r.error().display();
    return r ? *r : HostedPlugin{};
}

TEST(PluginsState, StateFormsRead) {
    struct Case {
        const char* state;
        std::optional<PluginState> expected;
    };
    // Object forms may carry extra keys, which are skipped, and array forms give the fields in
    // order. A controller left out reads as empty bytes. An empty `full_state` is still a state,
    // unlike `null`, which reads as none.
    const Case cases[] = {
        {"null", std::nullopt},
        {R"({"vst3":{"component":"Zm9v","controller":"YmFy"}})",
         PluginState{Vst3State{bytes("foo"), bytes("bar")}}},
        {R"({"vst3":{"component":"Zm9v"}})", PluginState{Vst3State{bytes("foo"), {}}}},
        {R"({"vst3":["Zm9v"]})", PluginState{Vst3State{bytes("foo"), {}}}},
        {R"({"vst3":["Zm9v","YmFy"]})", PluginState{Vst3State{bytes("foo"), bytes("bar")}}},
        {R"({"au":{"full_state":""}})", PluginState{AudioUnitState{{}}}},
        {R"({"au":["Zm9v"]})", PluginState{AudioUnitState{bytes("foo")}}},
        {R"({"unknown":{"scheme":"clap","blob":"Zm9v","x":1}})",
         PluginState{UnknownState{"clap", bytes("foo")}}},
        {R"({"unknown":["clap","Zm9v"]})", PluginState{UnknownState{"clap", bytes("foo")}}},
        // The untagged legacy form is VST3 state.
        {R"({"component":"Zm9v","controller":"YmFy"})", PluginState{Vst3State{bytes("foo"), bytes("bar")}}},
        {R"({"component":"Zm9v"})", PluginState{Vst3State{bytes("foo"), {}}}},
        {R"({"component":"Zm9v","extra":[1,2]})", PluginState{Vst3State{bytes("foo"), {}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_hosted(c.state).state, c.expected) << c.state;
    auto missing = json::from_str<HostedPlugin>(R"({"id":"clap:x"})");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->state);
}

TEST(PluginsState, StateRefusalsAreTheUntaggedMessage) {
    // `component` is required in both vst3 forms, and two tags in one object or a repeated key are
    // refused. `vst4` is not a known tag and its object has no top-level `component`, so neither
    // form fits.
    const char* cases[] = {
        R"({"controller":"YmFy"})",
        R"({})",
        R"("Zm9v")",
        R"(["Zm9v"])",
        R"({"vst3":{"component":"Zm9"}})",    // padding missing
        R"({"vst3":{"component":"Zm9v!"}})",  // outside the alphabet
        R"({"vst3":{"component":"Zm 9v"}})",  // white space
        R"({"vst3":{"component":"Zh=="}})",   // unused bits
        R"({"component":"Zh=="})",
        R"({"vst3":{"component":"Zm9v"},"au":{"full_state":"Zm9v"}})",
        R"({"vst3":{"component":"Zm9v","component":"Zm9v"}})",
        R"({"au":{}})",
        R"({"unknown":{"scheme":"x"}})",
        R"({"vst4":{"component":"Zm9v"}})",
        R"({"component":"Zm9v","component":"Zm9v"})",
    };
    for (const char* c : cases) {
        auto r = json::from_str<HostedPlugin>(std::string(R"({"id":"clap:x","state":)") + c + "}");
        ASSERT_FALSE(r) << c;
        EXPECT_EQ(r.error().message, kUntagged) << c;
    }
    // The message is placed as the JSON reader places a record's own refusal:
    // after the value, or at the holder's closing brace when the value is last.
    EXPECT_EQ(
        json::from_str<HostedPlugin>(R"({"id":"clap:x","state":{"controller":"YmFy"}})").error().display(),
        std::string(kUntagged) + " at line 1 column 45");
    // With state first, `{"state":` takes 9 columns and the state object 21, so column 30 is the
    // state's own closing brace. In the check above the state is last and ends at column 44, and
    // the error is placed on the outer brace at column 45.
    EXPECT_EQ(
        json::from_str<HostedPlugin>(R"({"state":{"controller":"YmFy"},"id":"clap:x"})").error().display(),
        std::string(kUntagged) + " at line 1 column 30");
    // Text that is not JSON fails with the reader's own syntax error.
    auto broken = json::from_str<HostedPlugin>(R"({"id":"clap:x","state":{"vst3":)");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message, kUntagged);
    // The Base64 refusal itself, where a bytes field is read directly.
    auto direct = json::from_str<PluginState>(R"({"au":{"full_state":"Zg"}})");
    ASSERT_FALSE(direct);
    // Bad padding inside a record gives kUntagged instead, as the table above shows, so this text
    // needs a direct read of PluginState.
    EXPECT_EQ(direct.error().message, "plugin state is base64");
}

TEST(PluginsState, StateWriteForms) {
    // An empty controller is left out, and a missing one reads as empty, so the round trip holds.
    // An empty `full_state` has to be written, since `{"au":{}}` is refused on reading.
    EXPECT_EQ(json::to_string(PluginState{Vst3State{bytes("foo"), {}}}), R"({"vst3":{"component":"Zm9v"}})");
    EXPECT_EQ(json::to_string(PluginState{Vst3State{bytes("foo"), bytes("ba")}}),
              R"({"vst3":{"component":"Zm9v","controller":"YmE="}})");
    EXPECT_EQ(json::to_string(PluginState{AudioUnitState{{}}}), R"({"au":{"full_state":""}})");
    EXPECT_EQ(json::to_string(PluginState{UnknownState{"clap", bytes("f")}}),
              R"({"unknown":{"scheme":"clap","blob":"Zg=="}})");
    for (const auto& s :
         {PluginState{Vst3State{bytes("foo"), {}}}, PluginState{AudioUnitState{bytes("\x00\xff")}},
          PluginState{UnknownState{"", {}}}}) {
        EXPECT_EQ(json::from_str<PluginState>(json::to_string(s)), s);
    }
}

TEST(PluginsState, HostedPluginForms) {
    HostedPlugin h;
    h.id = StoredPluginId::known(*PluginId::parse("vst3:000102030405060708090A0B0C0D0E0F"));
    // Fields still at their defaults are left out, so a record with just an id is written as a
    // single key.
    EXPECT_EQ(json::to_string(h), R"({"id":"vst3:000102030405060708090A0B0C0D0E0F"})");
    EXPECT_EQ(json::from_str<HostedPlugin>(json::to_string(h)), h);
    h.path = "/x/Verb.vst3";
    h.name = "Verb";
    h.vendor = "Acme";
    h.state = PluginState{Vst3State{bytes("s"), {}}};
    h.params = {{3, 0.5}, {9, 1.0}};
    EXPECT_EQ(
        json::to_string(h),
        R"({"id":"vst3:000102030405060708090A0B0C0D0E0F","path":"/x/Verb.vst3","name":"Verb","vendor":"Acme",)"
        R"("state":{"vst3":{"component":"cw=="}},"params":[{"id":3,"normalized":0.5},{"id":9,"normalized":1.0}]})");
    EXPECT_EQ(json::from_str<HostedPlugin>(json::to_string_pretty(h)), h);

    struct Case {
        const char* text;
        std::string error;
    };
    // `uid` is read as another name for `id`, so giving both, in either order, is a duplicate of
    // `id`. In array form the fields after the id may be missing, but an empty array is refused.
    // Text that stops early reports the end of input, not the missing `id` or the untagged state
    // message.
    const Case cases[] = {
        {R"({"uid":"clap:x"})", ""},
        {R"({"id":"clap:x","path":null,"name":"","vendor":""})", ""},
        {R"(["clap:x"])", ""},
        {R"({"uid":"clap:x","id":"clap:y"})", "duplicate field `id`"},
        {R"({"id":"clap:x","uid":"clap:y"})", "duplicate field `id`"},
        {R"({"uid":"clap:x","uid":"clap:y"})", "duplicate field `id`"},
        {R"({"id":"clap:x","id":"clap:y"})", "duplicate field `id`"},
        {R"({"name":"x"})", "missing field `id`"},
        {R"({"name":"x")", "EOF while parsing an object"},
        {R"({"uid":"clap:x","state":{"vst3")", "EOF while parsing an object"},
        {R"([])", "invalid length 0, expected struct HostedPlugin with 6 elements"},
        {R"("x")", "invalid type: string \"x\", expected struct HostedPlugin"},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<HostedPlugin>(c.text);
        if (c.error.empty()) {
            // The text after << is built only when the check fails, so `r.error()` is not called
            // on a good result.
            ASSERT_TRUE(r) << c.text << ": " << r.error().display();
            EXPECT_EQ(r->id.text(), "clap:x");
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message, c.error) << c.text;
        }
    }
}

}  // namespace
}  // namespace velmora::plugins
