/*
 * Pins how settings text becomes a Settings value and goes back to text. Most tests pass a literal
 * to Settings::decode and inspect the Reading it returns: the settings, the issues found and
 * whether the file may be written. Damage is contained by level: unreadable text gives defaults
 * throughout, an unreadable section loses that section, and a value out of range is repaired
 * alone. Issues are compared by their label() wording and order, so rewording a message or moving
 * a check shows up here. The later tests cover encoding, path comparison and the legacy readers,
 * which return a value or a single error instead of a list of issues.
 */
#include "app/shell/settings.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::settings {
namespace {

// Comparing whole label lists checks number, order and wording at once, and a failed expectation
// prints readable sentences instead of Issue objects.
std::vector<std::string> labels(const std::vector<Issue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.label());
    return out;
}

using Labels = std::vector<std::string>;

// Compared byte for byte with the output of encode(): two-space indent, fixed section order, whole
// floats written with ".0", unset options as null, empty lists as [] on one line. The raw string
// closes on a line of its own, so the final newline is part of the expected text.
const char* const kDefaultsText = R"({
  "$schema": "settings.schema.json",
  "format": 1,
  "appearance": {
    "theme": "system",
    "type_scale": "default"
  },
  "layout": {
    "ledger_open": false,
    "ledger_width": 240.0,
    "library_open": false,
    "library_width": 256.0,
    "library_shelf": "effects"
  },
  "projects": {
    "recent": [],
    "restore": [],
    "location": null
  },
  "deliver": {
    "destination": null
  },
  "scores": {
    "destination": null
  },
  "updates": {
    "check_on_launch": true,
    "last_checked": null,
    "skipped": null
  }
}
)";

// Missing sections are no issue, and encode() writes them out in full rather than only what the
// input held.
TEST(SettingsDocument, EmptyObjectIsAllDefaultsAndWritesTheWholeDocument) {
    const Reading r = Settings::decode("{}");
    EXPECT_TRUE(r.issues.empty());
    EXPECT_TRUE(r.writable);
    EXPECT_TRUE(r.settings.known().matches(Settings{}));
    EXPECT_EQ(r.settings.encode().value(), kDefaultsText);
}

// Text that doesn't parse and JSON whose top level isn't an object end the same way: exactly one
// FileUnreadable issue, default settings, and writable still true.
TEST(SettingsDocument, WholeFileFailures) {
    struct Case {
        const char* text;
        // nullptr leaves the wording unpinned. It is used for the text with a // note, which only
        // has to be refused as a whole, because JSON has no comments.
        const char* label;
    };
    const Case cases[] = {
        {"", "settings could not be read (EOF while parsing a value at line 1 column 0); using defaults"},
        {"not json", "settings could not be read (expected ident at line 1 column 2); using defaults"},
        {"[1, 2]", "settings could not be read (the file is not a JSON object); using defaults"},
        {"null", "settings could not be read (the file is not a JSON object); using defaults"},
        {"{\"layout\": {} // note\n}", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Reading r = Settings::decode(c.text);
        // Has to be an ASSERT: the next lines index issues[0], which would be out of bounds on an
        // empty list.
        ASSERT_EQ(r.issues.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<Issue::FileUnreadable>(r.issues[0].kind));
        if (c.label) {
            EXPECT_EQ(r.issues[0].label(), c.label);
        }
        EXPECT_TRUE(r.writable);
        EXPECT_TRUE(r.settings.known().matches(Settings{}));
    }
    // The second member is the place the old file was moved to. With it set, the label ends in
    // "starting fresh, the old file is at ..." instead of the "using defaults" seen in the cases
    // above.
    Issue kept{Issue::FileUnreadable{"bad", std::filesystem::path("/h/settings.unreadable.json")}};
    EXPECT_EQ(
        kept.label(),
        "settings could not be read (bad); starting fresh, the old file is at /h/settings.unreadable.json");
}

// A section is read as one unit, and its first bad value makes one SectionUnreadable issue that
// carries the parser's reason. null isn't taken as "use the default" for a section, a list or a
// boolean, although optional paths such as `location` do accept it.
TEST(SettingsDocument, SectionsFallBackOnTheirOwn) {
    struct Case {
        const char* text;
        Labels labels;
    };
    // In the last case the section is written as an array of field values in order. Layout has
    // five fields, so the complaint about trailing characters concerns the sixth element, 1; the
    // five before it were accepted.
    const Case cases[] = {
        {R"({"layout": {"ledger_open": true, "ledger_width": "300"}})",
         {"settings: `layout` could not be read (invalid type: string \"300\", expected f32); using its "
          "defaults"}},
        {R"({"appearance": {"theme": "Dark"}, "layout": {"ledger_open": true}})",
         {"settings: `appearance` could not be read (unknown variant `Dark`, expected one of `system`, "
          "`light`, "
          "`dark`); using its defaults"}},
        {R"({"appearance": null, "layout": {"ledger_open": true}})",
         {"settings: `appearance` could not be read (invalid type: null, expected struct Appearance); using "
          "its "
          "defaults"}},
        {R"({"projects": {"recent": null}})",
         {"settings: `projects` could not be read (invalid type: null, expected a sequence); using its "
          "defaults"}},
        {R"({"projects": {"recent": [3]}})",
         {"settings: `projects` could not be read (invalid type: integer `3`, expected path string); using "
          "its "
          "defaults"}},
        {R"({"layout": {"ledger_open": null}})",
         {"settings: `layout` could not be read (invalid type: null, expected a boolean); using its "
          "defaults"}},
        {R"({"updates": {"skipped": 2}})",
         {"settings: `updates` could not be read (invalid type: integer `2`, expected a string); using its "
          "defaults"}},
        {R"({"layout": [true, 300, false, 200, "media", 1]})",
         {"settings: `layout` could not be read (trailing characters); using its defaults"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Reading r = Settings::decode(c.text);
        EXPECT_EQ(labels(r.issues), c.labels);
        // at(0) throws if the list is empty. The label comparison above is only an EXPECT, so
        // execution gets here even when no issue was reported.
        EXPECT_TRUE(std::holds_alternative<Issue::SectionUnreadable>(r.issues.at(0).kind));
        EXPECT_TRUE(r.writable);
    }
    // The section that failed keeps all its defaults; the others are read.
    const Reading r = Settings::decode(R"({"appearance": {"theme": "dark", "type_scale": "Huge"},
                                          "layout": {"ledger_open": true}})");
    EXPECT_EQ(r.settings.appearance, Appearance{});
    EXPECT_TRUE(r.settings.layout.ledger_open);
    const Reading mixed = Settings::decode(R"({"layout": {"ledger_open": true, "ledger_width": "300"}})");
    // ledger_open was given as true and is valid by itself, yet the bad width after it brings it
    // back to false. Nothing read before the failure leaks into the result.
    EXPECT_FALSE(mixed.settings.layout.ledger_open);
}

// Covers the accepted spellings of a section. In the array form, fields left off the end take
// their defaults: [true, 300] sets ledger_open and ledger_width, and the other three stay as they
// are in Settings{}.
TEST(SettingsDocument, SectionForms) {
    Reading r = Settings::decode(R"({"layout": [true, 300]})");
    EXPECT_TRUE(r.issues.empty());
    EXPECT_TRUE(r.settings.layout.ledger_open);
    EXPECT_EQ(r.settings.layout.ledger_width, 300.0f);
    EXPECT_EQ(r.settings.layout.library_width, 256.0f);
    EXPECT_EQ(r.settings.layout.library_shelf, ShelfSetting::Effects);

    // A key given twice counts once, with its last value; unknown keys are dropped.
    r = Settings::decode(R"({"layout": {"ledger_width": 300, "zoom": 2, "ledger_width": 300.5},
                             "appearance": {"theme": "light", "type_scale": "huge"},
                             "updates": {}, "projects": {"location": null, "recent": ["/a", "/b"]},
                             "deliver": {"destination": "out"}, "scores": {"destination": "/s"}})");
    // Neither the unknown `zoom` nor the repeated `ledger_width` raises an issue here. The legacy
    // readers at the end of the file refuse a repeated key.
    EXPECT_TRUE(r.issues.empty());
    EXPECT_EQ(r.settings.layout.ledger_width, 300.5f);
    EXPECT_EQ(r.settings.appearance.theme, ThemeSetting::Light);
    EXPECT_EQ(r.settings.appearance.type_scale, TypeScaleSetting::Huge);
    // An empty section object behaves like a missing section, so the flag is true by default.
    EXPECT_TRUE(r.settings.updates.check_on_launch);
    EXPECT_EQ(r.settings.projects.recent, (std::vector<std::filesystem::path>{"/a", "/b"}));
    // A relative path passes for `deliver`, while the same kind of path is rejected for
    // `projects.location` and `scores.destination` in ValidationRepairsInOrder.
    EXPECT_EQ(r.settings.deliver.destination, std::filesystem::path("out"));  // not checked
    EXPECT_EQ(r.settings.scores.destination, std::filesystem::path("/s"));
}

// Only an integer above the current number marks a file as newer. Lower, negative, fractional,
// quoted and null formats pass silently and leave the file writable. 2.0 belongs to them too: it
// is written as a fraction, so it doesn't count as format 2.
TEST(SettingsDocument, FormatNumbers) {
    Reading r = Settings::decode(R"({"format": 2, "layout": {"ledger_open": true}})");
    EXPECT_EQ(labels(r.issues), Labels{"settings were written by a newer build (format 2); reading what is "
                                       "understood and leaving the file alone"});
    EXPECT_FALSE(r.writable);
    EXPECT_TRUE(r.settings.layout.ledger_open);
    // The decoded settings carry this build's number, not the 2 from the file. That the file is
    // newer is told by writable and the issue alone.
    EXPECT_EQ(r.settings.format, FORMAT);
    for (const char* text :
         {R"({"format": 1})", R"({"format": 0})", R"({"format": "1"})", R"({"format": -3})",
          R"({"format": 1.5})", R"({"format": 2.0})", R"({"format": null})"}) {
        SCOPED_TRACE(text);
        r = Settings::decode(text);
        EXPECT_TRUE(r.issues.empty());
        EXPECT_TRUE(r.writable);
    }
}

// The input deliberately lists its keys out of order, with `scores` first and `appearance` last.
// Issues still come out in a fixed order: the format, then unreadable sections, then repaired
// values by section, layout before projects before scores.
TEST(SettingsDocument, ValidationRepairsInOrder) {
    std::string recent;
    // Builds "/p1", "/p2" and so on up to "/p15", each in quotes. The inner parentheses make the
    // right operand a std::string; without them two char pointers would be added, which doesn't
    // compile.
    for (int i = 1; i <= 15; ++i) recent += (i > 1 ? ", " : "") + ("\"/p" + std::to_string(i) + "\"");
    const Reading r = Settings::decode(R"({"format": 3, "scores": {"destination": "rel"},
        "projects": {"location": "Music/Projects", "recent": [)" +
                                       recent + R"(]},
        "layout": {"ledger_width": 1e39, "library_width": 100},
        "appearance": 7})");
    EXPECT_EQ(
        labels(r.issues),
        (Labels{
            "settings were written by a newer build (format 3); reading what is understood and leaving the "
            "file alone",
            "settings: `appearance` could not be read (invalid type: integer `7`, expected struct "
            "Appearance); using its defaults",
            "settings: `layout.ledger_width` was inf, outside what this build accepts; using 240",
            "settings: `layout.library_width` was 100, outside what this build accepts; using 190",
            "settings: `projects.recent` was 15 entries, outside what this build accepts; using 12 entries",
            "settings: `projects.location` was unusable (Music/Projects is not an absolute path); using its "
            "default",
            "settings: `scores.destination` was unusable (rel is not an absolute path); using its default",
        }));
    // 1e39 is beyond the float range of about 3.4e38 and turns into inf, which is replaced by the
    // default 240 and not by the upper bound 520. The finite 100 below goes to its nearest bound,
    // 190.
    EXPECT_EQ(r.settings.layout.ledger_width, 240.0f);
    EXPECT_EQ(r.settings.layout.library_width, 190.0f);
    // The list is cut at the end: the first twelve stay in order, and /p13 to /p15 are dropped.
    ASSERT_EQ(r.settings.projects.recent.size(), 12u);
    EXPECT_EQ(r.settings.projects.recent.front(), "/p1");
    EXPECT_EQ(r.settings.projects.recent.back(), "/p12");
    EXPECT_FALSE(r.settings.projects.location);
    EXPECT_FALSE(r.settings.scores.destination);
}

// Finite widths move to the nearest bound and the bounds themselves are valid, so 180 and 520
// raise nothing. NaN and the infinities go to the default 240: -inf doesn't become 180, and NaN
// compares false with both bounds, so a plain clamp would let it through.
TEST(SettingsDocument, ClampWidth) {
    struct Case {
        float width;
        float expected;
        const char* label;  // nullptr: no issue
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {600, 520, "settings: `layout.ledger_width` was 600, outside what this build accepts; using 520"},
        {180, 180, nullptr},
        {520, 520, nullptr},
        {300.7f, 300.7f, nullptr},
        {179.5f, 180,
         "settings: `layout.ledger_width` was 179.5, outside what this build accepts; using 180"},
        {nan, 240, "settings: `layout.ledger_width` was NaN, outside what this build accepts; using 240"},
        {-inf, 240, "settings: `layout.ledger_width` was -inf, outside what this build accepts; using 240"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<Issue> issues;
        float w = c.width;
        // Changes w in place and adds at most one issue, which is labelled with the name passed
        // first.
        clamp_width("layout.ledger_width", w, kLedgerWidth, issues);
        EXPECT_EQ(w, c.expected);
        EXPECT_EQ(labels(issues), c.label ? Labels{c.label} : Labels{});
    }
    // Both ends of the library range are inside it, as with the ledger range.
    for (float w : {190.0f, 420.0f}) {
        std::vector<Issue> issues;
        clamp_width("layout.library_width", w, kLibraryWidth, issues);
        EXPECT_TRUE(issues.empty());
    }
    // The same repair reached through decode, which shows that the field is tied to the right
    // range and name.
    const Reading r = Settings::decode(R"({"layout": {"ledger_width": 600}})");
    EXPECT_EQ(labels(r.issues),
              Labels{"settings: `layout.ledger_width` was 600, outside what this build accepts; using 520"});
    EXPECT_EQ(r.settings.layout.ledger_width, 520.0f);
}

// Unknown top-level keys survive a rewrite, placed after the known sections and sorted, so `aa`
// comes before `zz`. Inside them the order is untouched: `b` stays ahead of `a`. An unknown key
// within a known section, here `zoom`, is lost, and `$schema` is reset to the standard value.
TEST(SettingsDocument, UnknownKeysAndSchemaOnRewrite) {
    const Reading r = Settings::decode(R"({"zz": {"b": 1, "a": [true]}, "$schema": "elsewhere.json",
        "layout": {"zoom": 2, "ledger_width": 300.7}, "aa": 1.50, "updates": {"last_checked": "2026-01-02T03:04:05Z"}})");
    ASSERT_TRUE(r.issues.empty());
    // Numbers are written from their values, not copied from the source, so 1.50 becomes 1.5. The
    // width must be printed as a float: 300.7f widened to double would read 300.70001220703125.
    EXPECT_EQ(r.settings.encode().value(), R"({
  "$schema": "settings.schema.json",
  "format": 1,
  "appearance": {
    "theme": "system",
    "type_scale": "default"
  },
  "layout": {
    "ledger_open": false,
    "ledger_width": 300.7,
    "library_open": false,
    "library_width": 256.0,
    "library_shelf": "effects"
  },
  "projects": {
    "recent": [],
    "restore": [],
    "location": null
  },
  "deliver": {
    "destination": null
  },
  "scores": {
    "destination": null
  },
  "updates": {
    "check_on_launch": true,
    "last_checked": "2026-01-02T03:04:05Z",
    "skipped": null
  },
  "aa": 1.5,
  "zz": {
    "b": 1,
    "a": [
      true
    ]
  }
}
)");
}

// A POSIX path may hold any bytes, but JSON text must be Unicode, and 0xff never occurs in UTF-8.
// One such path makes the whole encode() fail, so no partial document is returned.
TEST(SettingsDocument, PathsThatAreNotTextCannotBeEncoded) {
    Settings s;
    s.projects.recent.push_back(std::filesystem::path(std::string("/a/\xff")));
    EXPECT_EQ(s.encode().error(), "path contains invalid UTF-8 characters");
}

// Trailing slashes, doubled slashes and "." parts don't count, but the root and the number of
// components do. The plain == of std::filesystem::path would call "/a/b" and "/a/b/" different.
TEST(SettingsDocument, PathsCompareByComponents) {
    EXPECT_TRUE(same_path("/a/b", "/a/b/"));
    EXPECT_TRUE(same_path("/a/b", "/a//b"));
    EXPECT_TRUE(same_path("/a/b", "/a/./b"));
    EXPECT_FALSE(same_path("/a/b", "/a/c"));
    EXPECT_FALSE(same_path("/a/b", "a/b"));
    EXPECT_FALSE(same_path("/a/b", "/a/b/c"));

    Settings a;
    a.projects.recent = {"/a/b"};
    a.unknown.emplace("zz", json::Value::boolean(true));
    a.schema = "other";
    Settings b;
    b.projects.recent = {"/a/b/"};
    // The two differ in an unknown key, in the schema text and in a trailing slash. None of these
    // counts as a difference between known settings.
    EXPECT_TRUE(a.known().matches(b));
    b.layout.ledger_width = 241;
    EXPECT_FALSE(a.known().matches(b));
    b = Settings{};
    // The same path in `restore` instead of `recent` is a difference: each list is compared with
    // its own counterpart.
    b.projects.restore = {"/a/b"};
    EXPECT_FALSE(a.known().matches(b));
    // NaN is unequal even to itself, so settings holding one never match, not even their own copy.
    // clamp_width is what replaces such a width.
    Settings nan;
    nan.layout.library_width = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(nan.known().matches(nan));
}

TEST(SettingsDocument, LegacyFiles) {
    auto layout = LegacyLayout::read_json(R"({"ledger_open": true, "ledger_width": 300})");
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->ledger_open);
    // Tests only that a result is present. The ledger_open inside it is false, which doesn't make
    // the result itself false.
    EXPECT_TRUE(LegacyLayout::read_json("[false]"));
    EXPECT_EQ(LegacyLayout::read_json("{}").error().display(),
              "missing field `ledger_open` at line 1 column 2");
    EXPECT_EQ(LegacyLayout::read_json("[]").error().display(),
              "invalid length 0, expected struct LegacyLayout with 1 element at line 1 column 2");
    // Column 35 is the closing quote of the second key: the first key ends at column 14, its value
    // at 20, and the repeat runs from 23 to 35. The error comes before the second value is read.
    EXPECT_EQ(LegacyLayout::read_json(R"({"ledger_open": true, "ledger_open": false})").error().display(),
              "duplicate field `ledger_open` at line 1 column 35");

    auto projects = LegacyProjects::read_json(R"({"recent": ["/a"]})");
    ASSERT_TRUE(projects);
    EXPECT_EQ(projects->recent, std::vector<std::filesystem::path>{"/a"});
    EXPECT_TRUE(projects->restore.empty());
    // The outer array is the struct in positional form and the inner one is its `recent` list.
    // `restore` may be left out in this form as well.
    projects = LegacyProjects::read_json(R"([["/a"]])");
    ASSERT_TRUE(projects);
    EXPECT_EQ(projects->recent.size(), 1u);
    EXPECT_EQ(LegacyProjects::read_json(R"({"recent": ["/a"], "recent": []})").error().display(),
              "duplicate field `recent` at line 1 column 27");
    // A lone string isn't taken as a list of one path.
    EXPECT_FALSE(LegacyProjects::read_json(R"({"recent": "/a"})"));
}

}  // namespace
}  // namespace velmora::settings
