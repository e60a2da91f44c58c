/*
 * Checks parameter references against a small in-memory session: converting domain values to
 * 16-bit levels, printing levels, looking up labels, steps and current values, letting a binding
 * replace the stored value, and the JSON forms. The fake session answers lookups from two maps
 * that the tests change directly, so a change takes effect on the next call. Most tests start from
 * a fresh fixture and none share state. A reference holds only ids, which is why it can outlive
 * the track or device it names; several rows cover that case.
 */
#include <map>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "model/automation/automation_json.hpp"
#include "model/automation/session_view.hpp"
#include "model/devices/catalog.hpp"
#include "model/testing/assertion_failures.hpp"

namespace velmora::automation {
namespace {

using devices::Device;

// Backing store for one track. The session view points into the chain held here instead of copying
// it, so the entry has to stay in the map while a view of it is in use.
struct FakeTrack {
    float volume_db = 0.0f;
    float pan = 0.0f;
    devices::Chain chain;
    bool automation_off = false;
    std::vector<Binding> bindings;
};

// A session of a few tracks, their chains and the plug-in readings.
class FakeSession final : public SessionView {
public:
    // Tracks and plug-in readings are kept apart so that a test can remove the readings while the
    // hosted device itself stays in its chain.
    std::map<TrackId, FakeTrack> tracks;
    std::map<DeviceId, plugins::PluginReading> readings;

    // An unknown id gives an empty result, which is how the tests stand in for a deleted track.
    std::optional<TrackParams> track(TrackId id) const override {
        auto it = tracks.find(id);
        if (it == tracks.end()) return std::nullopt;
        return TrackParams{it->second.volume_db, it->second.pan, &it->second.chain, it->second.automation_off,
                           it->second.bindings};
    }
    // Searches the chains of all tracks, because the caller passes no track. A reference naming
    // the wrong track can therefore still find its device and show a label, although it gets no
    // value. The chain's own lookup also reaches devices nested in a rack.
    const Device* device(DeviceId id) const override {
        for (const auto& [_, t] : tracks)
            if (const auto* d = t.chain.device(id)) return d;
        return nullptr;
    }
    const plugins::PluginReading* reading(DeviceId id) const override {
        auto it = readings.find(id);
        return it == readings.end() ? nullptr : &it->second;
    }
    std::optional<std::string> param_display(DeviceId device_id, plugins::ParamId param,
                                             double value) const override {
        // The qualified name is needed because this member hides the free function of the same
        // name. Either pointer may be null here: an unknown device has neither a device nor a
        // reading, and the text is then a dash.
        return automation::param_display(device(device_id), reading(device_id), param, value);
    }
};

// Builds a hosted device the way a scan result would, under the id the caller chooses. The parsed
// plug-in id is dereferenced without a check, so the literal must remain one that parses.
Device hosted_device(DeviceId id) {
    plugins::ScannedPlugin scanned;
    scanned.name = "Verb";
    scanned.kind = plugins::PluginKind::Effect;
    scanned.id = *plugins::PluginId::parse("vst3:000102030405060708090A0B0C0D0E0F");
    return scanned.build_device(id);
}

// Track 1: synth 10, hosted 11 (reading: param 5 automatable with default
// 0.25, param 6 not automatable, param 7 without default), a rack 12 holding a
// bypassed synth 13. Track 2 exists with an empty chain.
FakeSession fixture() {
    // Volume and pan are chosen so that both give the level 49151: (-6 + 60) / 72 and (0.5 + 1) /
    // 2 are each 0.75. Entries 4 and 5 of the catalog must remain the synth and the rack, because
    // the labels and steps expected below depend on them.
    FakeSession s;
    FakeTrack t;
    t.volume_db = -6.0f;
    t.pan = 0.5f;
    t.chain.spine.push_back(devices::CATALOG[4].build(10));
    t.chain.spine.push_back(hosted_device(11));
    Device rack = devices::CATALOG[5].build(12);
    Device inner = devices::CATALOG[4].build(13);
    // The bypass flag has to be set before the synth goes into the rack, and the rack filled
    // before it goes into the track. Both insertions copy, so later changes to these local objects
    // would not reach the session.
    inner.bypassed = true;
    rack.container_mut()->slots[0].chain.spine.push_back(inner);
    t.chain.spine.push_back(rack);
    // The track is moved into the session once its chain is complete, and the local one is not
    // used afterwards.
    s.tracks[1] = std::move(t);
    s.tracks[2] = FakeTrack{};
    plugins::PluginReading r;
    r.params.push_back({5, "mix", "%", {}, 0.25, 0, true, false, false});
    r.params.push_back({6, "meter", "", {}, 0.5, 0, false, false, true});
    r.params.push_back({7, "mode", "", {}, std::nullopt, 3, true, false, false});
    // Only the hosted device gets a reading. The built-in synths and the rack work without one,
    // which the value table below relies on.
    s.readings[11] = r;
    return s;
}

// Volume is linear in decibels from -60 to +12 and pan is linear from -1 to 1; values beyond the
// volume range are clamped. For 0 dB, 60 / 72 * 65535 = 54612.5, which rounds up to 54613. Centre
// pan gives 32767.5 and rounds up to 32768. A value that is not a number becomes level 0. No
// session is needed, because the kind of target alone decides the range.
TEST(AutomationParamRef, FromDomainTable) {
    struct Case {
        ParamRef ref;
        float value;
        std::uint16_t expected;
    };
    const auto vol = ParamRef::track_volume(1);
    const auto pan = ParamRef::track_pan(1);
    const auto dev = ParamRef::device_param(1, 10, 1);
    const Case cases[] = {
        {vol, -70.0f, 0},
        {vol, -60.0f, 0},
        {vol, -6.0f, 49151},
        {vol, 0.0f, 54613},
        {vol, 6.0f, 60074},
        {vol, 12.0f, 65535},
        {vol, 20.0f, 65535},
        {pan, -1.0f, 0},
        {pan, -0.5f, 16384},
        {pan, 0.0f, 32768},
        {pan, 0.5f, 49151},
        {pan, 1.0f, 65535},
        {dev, 0.5f, 32768},
        {dev, std::numeric_limits<float>::quiet_NaN(), 0},
        {ParamRef::device_bypass(1, 10), 1.0f, 65535},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ref.from_domain(c.value).value, c.expected) << c.value;
}

// Printing turns a level back into domain units, so rounding shows near the limits. Level 54613
// lies just above 0 dB and prints +0.0, while 54612 lies just below and prints -0.0, the sign
// coming from the unrounded value. Bypass switches at half range: 32767 is still active and 32768
// is bypassed.
TEST(AutomationParamRef, PrintTable) {
    const FakeSession s = fixture();
    struct Case {
        ParamRef ref;
        std::uint16_t level;
        std::string expected;
    };
    const Case cases[] = {
        {ParamRef::track_volume(1), 0, "-60.0 dB"},
        {ParamRef::track_volume(1), 54613, "+0.0 dB"},
        {ParamRef::track_volume(1), 65535, "+12.0 dB"},
        {ParamRef::track_volume(1), 32768, "-24.0 dB"},
        {ParamRef::track_volume(1), 54612, "-0.0 dB"},
        {ParamRef::track_pan(1), 0, "L100"},
        {ParamRef::track_pan(1), 65535, "R100"},
        {ParamRef::track_pan(1), 32768, "C"},
        {ParamRef::device_bypass(1, 10), 32767, "active"},
        {ParamRef::device_bypass(1, 10), 32768, "bypassed"},
        {ParamRef::device_param(1, 10, 1), 65535, "100%"},  // the synth's cutoff
        {ParamRef::device_param(1, 10, 0), 65535, "square"},
        {ParamRef::device_param(1, 11, 5), 32768, "50%"},   // the reading's fallback text
        {ParamRef::device_param(1, 99, 1), 100, "\u2014"},  // nothing known
    };
    for (const auto& c : cases) EXPECT_EQ(c.ref.print(s, Level{c.level}), c.expected) << c.level;
    // Pan is rounded to whole percent before the side is chosen. Thus -0.375 is 37.5 and becomes
    // L38, while 0.004 is 0.4, rounds to zero and prints C instead of R0. A value that is not a
    // number is shown as the centre too.
    EXPECT_EQ(print_pan(-0.375f), "L38");
    EXPECT_EQ(print_pan(0.5f), "R50");
    EXPECT_EQ(print_pan(-1.0f), "L100");
    EXPECT_EQ(print_pan(0.004f), "C");
    EXPECT_EQ(print_pan(std::numeric_limits<float>::quiet_NaN()), "C");
}

// Having a value and being bindable are separate questions. The meter has a default of 0.5 and so
// a value, but cannot be automated; the mode parameter can be automated but has neither a stored
// value nor a default. For the stepped voices parameter, 31710 is step 15 of 31: 15 / 31 * 65535 =
// 31710.48. A device named through the wrong track keeps its label but has no value and cannot be
// bound.
TEST(AutomationParamRef, LabelStepsScalarBindableTable) {
    FakeSession s = fixture();
    struct Case {
        const char* what;
        ParamRef ref;
        std::string label;
        std::uint32_t steps;
        std::optional<std::uint16_t> scalar;
        bool bindable;
    };
    const Case cases[] = {
        {"volume", ParamRef::track_volume(1), "vol", 0, 49151, true},
        {"pan", ParamRef::track_pan(1), "pan", 0, 49151, true},
        {"volume of a gone track", ParamRef::track_volume(9), "vol", 0, std::nullopt, false},
        {"bypass", ParamRef::device_bypass(1, 10), "bypass", 1, 0, true},
        {"bypass nested, bypassed", ParamRef::device_bypass(1, 13), "bypass", 1, 65535, true},
        {"bypass of a gone track", ParamRef::device_bypass(9, 10), "bypass", 1, std::nullopt, false},
        {"synth osc", ParamRef::device_param(1, 10, 0), "osc", 3, 0, true},
        {"synth cutoff", ParamRef::device_param(1, 10, 1), "cutoff", 0, 65535, true},
        {"nested synth voices", ParamRef::device_param(1, 13, 4), "voices", 31, 31710, true},
        {"hosted with default", ParamRef::device_param(1, 11, 5), "mix", 0, 16384, true},
        {"hosted not automatable", ParamRef::device_param(1, 11, 6), "meter", 0, 32768, false},
        {"hosted without default", ParamRef::device_param(1, 11, 7), "mode", 3, std::nullopt, true},
        {"hosted unlisted", ParamRef::device_param(1, 11, 8), "\u2014", 0, std::nullopt, false},
        {"device on another track", ParamRef::device_param(2, 10, 1), "cutoff", 0, std::nullopt, false},
        {"deleted device", ParamRef::device_param(1, 99, 1), "\u2014", 0, std::nullopt, false},
        {"rack macro", ParamRef::device_param(1, 12, 0), "\u2014", 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ref.label(s), c.label) << c.what;
        EXPECT_EQ(c.ref.steps(s), c.steps) << c.what;
        const auto v = c.ref.scalar(s);
        // Presence is compared first and the levels only when both exist, so a row with one side
        // missing fails with its label instead of dereferencing an empty value.
        EXPECT_EQ(v.has_value(), c.scalar.has_value()) << c.what;
        if (v && c.scalar) {
            EXPECT_EQ(v->value, *c.scalar) << c.what;
        }
        EXPECT_EQ(c.ref.bindable(s), c.bindable) << c.what;
    }
    // A stored hosted value wins over the default.
    s.tracks[1].chain.hosted_mut(11)->set_param(5, 1.0);
    // Parameter 5 gave 16384 in the table from its default of 0.25. The stored 1.0 now replaces it
    // and gives the full level.
    EXPECT_EQ(ParamRef::device_param(1, 11, 5).scalar(s)->value, 65535);
    // Without a reading a hosted parameter has no value, even when stored.
    s.readings.clear();
    // The value stored above is still in the chain at this point, so the empty result comes from
    // the missing reading alone.
    EXPECT_FALSE(ParamRef::device_param(1, 11, 5).scalar(s));
}

// Three bindings sit on track 1: one for pan with an empty curve, then two for volume with levels
// 100 and 9. The order matters, since the volume bindings test which of two matches is used and
// the pan binding tests falling back to the stored value.
TEST(AutomationParamRef, ParamValueUsesTheBindingOnlyWhileAutomationActs) {
    FakeSession s = fixture();
    const auto vol = ParamRef::track_volume(1);
    auto curve = Curve({Breakpoint{1, Samples{0}, Level{100}, Shape::Hold}});
    s.tracks[1].bindings = {
        Binding{ControlSource{Curve()}, ParamRef::track_pan(1), 65535},
        Binding{ControlSource{curve}, vol, 65535},
        Binding{ControlSource{Curve({Breakpoint{1, Samples{0}, Level{9}, Shape::Hold}})}, vol, 65535}};
    EXPECT_EQ(param_value(s, vol, Samples{10})->value, 100);  // the first binding for the target acts
    EXPECT_EQ(param_value(s, ParamRef::track_pan(1), Samples{10})->value, 49151);  // no points: static value
    s.tracks[1].automation_off = true;
    // With automation switched off for the track, the volume goes back from the curve's 100 to the
    // stored -6 dB, which is 54 / 72 * 65535 = 49151.
    EXPECT_EQ(param_value(s, vol, Samples{10})->value, 49151);
    EXPECT_FALSE(param_value(s, ParamRef::track_volume(9), Samples{10}));
    // The switch is still off here, so finding a binding does not depend on automation being
    // active. The result is compared by address: it points to the element in the session's own
    // vector and would dangle if that vector were reallocated.
    EXPECT_EQ(find_binding(s, vol), &s.tracks[1].bindings[1]);
}

TEST(AutomationParamRef, IdentityAndHashing) {
    const auto a = ParamRef::device_param(1, 2, 3);
    const auto b = ParamRef::device_param(1, 2, 4);
    EXPECT_NE(a, b);
    EXPECT_NE(ParamRef::track_volume(1), ParamRef::track_pan(1));
    // Ordering looks at the kind of target before the ids. Pan on track 9 sorts before a device
    // parameter on track 1, although its track id is larger.
    EXPECT_LT(ParamRef::track_pan(9), ParamRef::device_param(1, 0, 0));
    // The third element equals the first, so the set keeps two. This holds only if equal
    // references also hash equally and the parameter id takes part in the comparison.
    std::unordered_set<ParamRef> set{a, b, ParamRef::device_param(1, 2, 3)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(AutomationParamRef, JsonForms) {
    struct Case {
        const char* text;
        ParamRef expected;
    };
    // Accepted spellings: device targets may be objects with keys in any order and unknown keys
    // skipped, or arrays in the order track, device, parameter. The largest 64-bit track id must
    // survive exactly, which a detour through a double would not allow.
    const Case ok[] = {
        {R"({"TrackVolume":5})", ParamRef::track_volume(5)},
        {R"({"TrackPan":18446744073709551615})", ParamRef::track_pan(18446744073709551615ull)},
        {R"({"DeviceParam":{"param":3,"x":[1],"device":2,"track":1}})", ParamRef::device_param(1, 2, 3)},
        {R"({"DeviceParam":[1,2,3]})", ParamRef::device_param(1, 2, 3)},
        {R"({"DeviceBypass":{"track":1,"device":2}})", ParamRef::device_bypass(1, 2)},
        {R"({"DeviceBypass":[1,2]})", ParamRef::device_bypass(1, 2)},
    };
    for (const auto& c : ok) {
        auto r = json::from_str<ParamRef>(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().display();
        EXPECT_EQ(*r, c.expected) << c.text;
    }
    // Writing uses the object form with named keys for device targets, even though the array form
    // is also accepted on reading.
    EXPECT_EQ(json::to_string(ParamRef::device_param(1, 2, 3)),
              R"({"DeviceParam":{"track":1,"device":2,"param":3}})");
    EXPECT_EQ(json::to_string(ParamRef::device_bypass(1, 2)), R"({"DeviceBypass":{"track":1,"device":2}})");
    EXPECT_EQ(json::to_string(ParamRef::track_volume(7)), R"({"TrackVolume":7})");

    // The same shapes read from a value that was parsed whole first.
    for (const auto& c : ok) {
        // Going through a generic value must not lose anything either, including the exact 64-bit
        // id in the second row.
        auto parsed = json::parse(c.text);
        ASSERT_TRUE(parsed);
        auto r = json::from_value<ParamRef>(*parsed);
        ASSERT_TRUE(r) << c.text << ": " << r.error().display();
        EXPECT_EQ(*r, c.expected) << c.text;
    }

    struct Bad {
        const char* text;
        const char* message;  // the reader's message, without its position
    };
    // Variant names are case-sensitive. A bare name without data is refused with a message that
    // depends on the variant: track targets wrap a single id, device targets have several fields.
    // A target must have exactly one key, so an empty object and one with two variants both end in
    // the same short message.
    const Bad bad[] = {
        {R"({"trackVolume":5})",
         "unknown variant `trackVolume`, expected one of `TrackVolume`, `TrackPan`, "
         "`DeviceParam`, `DeviceBypass`"},
        {R"({"devicebypass":[1,2]})",
         "unknown variant `devicebypass`, expected one of `TrackVolume`, `TrackPan`, "
         "`DeviceParam`, `DeviceBypass`"},
        {R"("TrackVolume")", "invalid type: unit variant, expected newtype variant"},
        {R"("DeviceParam")", "invalid type: unit variant, expected struct variant"},
        {R"({"DeviceParam":{"track":1,"track":1,"device":2,"param":3}})", "duplicate field `track`"},
        {R"({"DeviceParam":{"track":1,"device":2}})", "missing field `param`"},
        {R"({"DeviceBypass":{"device":2}})", "missing field `track`"},
        {R"({"DeviceParam":[1,2]})",
         "invalid length 2, expected struct variant ParamRef::DeviceParam with 3 elements"},
        {R"({"DeviceBypass":[1]})",
         "invalid length 1, expected struct variant ParamRef::DeviceBypass with 2 elements"},
        {R"({"DeviceBypass":[1,2,3]})", "trailing characters"},
        {R"({"DeviceParam":5})", "invalid type: integer `5`, expected struct variant ParamRef::DeviceParam"},
        {R"({"DeviceBypass":"x"})",
         "invalid type: string \"x\", expected struct variant ParamRef::DeviceBypass"},
        {R"({"TrackVolume":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"TrackVolume":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"DeviceParam":{"track":1,"device":-2,"param":3}})", "invalid value: integer `-2`, expected u64"},
        {R"({})", "expected value"},
        {R"(5)", "expected value"},
        {R"({"TrackVolume":1,"TrackPan":2})", "expected value"},
        {R"({"DeviceParam":{"track":1,"device":2,"param":3},"TrackPan":1})", "expected value"},
        // A fault inside the variant's data is found before the second key.
        {R"({"DeviceParam":{"track":"x"},"TrackPan":1})", "invalid type: string \"x\", expected u64"},
    };
    for (const auto& c : bad) {
        auto r = json::from_str<ParamRef>(c.text);
        ASSERT_FALSE(r) << c.text;
        // Only the message is compared, which keeps the rows free of columns; the display text
        // with its position is added to the failure output.
        EXPECT_EQ(r.error().message, c.message) << c.text << " -> " << r.error().display();
    }
    // The column points to the bracket that closes the short array, the 20th character, where the
    // third element turns out to be missing, and not to the outer brace after it.
    EXPECT_EQ(json::from_str<ParamRef>(R"({"DeviceParam":[1,2]})").error().display(),
              "invalid length 2, expected struct variant ParamRef::DeviceParam with 3 elements at line 1 "
              "column 20");
}

}  // namespace
}  // namespace velmora::automation
