// The per-user settings document: its sections, reading any text into usable settings with
// the findings made on the way, the checks that repair values, and the text written back.
//
//   Settings::decode(text)   never fails: a text that is not a JSON object gives defaults and
//                            one FileUnreadable; a section that cannot be read gives that
//                            section's defaults and one SectionUnreadable; "format" 2 or more
//                            reads what is understood and makes the reading not writable.
//   Settings::validate(s)    clamps the widths, cuts "recent" to RECENT_MAX and clears
//                            relative folders, in that order, reporting each change.
//   Settings::encode()       the file text: two-space pretty JSON and a final newline; fails
//                            only for a path that is not valid UTF-8.
//   KnownSettings::matches   whether a change altered anything this program writes (paths by
//                            components, widths as floats: NaN never matches).
//
// Sections are read from the parsed document: a key given twice in one section counts once,
// with its last value. A section may also be an array of its values in field order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/value.hpp"

namespace velmora::settings {

inline constexpr std::uint32_t FORMAT = 1;
inline constexpr std::size_t RECENT_MAX = 12;
inline constexpr std::string_view kSchemaFileName = "settings.schema.json";

// Two paths are equal when their components are: "/a/b", "/a/b/", "/a//b" and "/a/./b" are.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

enum class ThemeSetting : std::uint8_t { System, Light, Dark };
enum class TypeScaleSetting : std::uint8_t { Compact, Default, Large, Huge };
enum class ShelfSetting : std::uint8_t { Events, Instruments, Effects, Media };

// The stored spellings: "system", "compact", "effects", ...
std::string_view spelling(ThemeSetting value);
std::string_view spelling(TypeScaleSetting value);
std::string_view spelling(ShelfSetting value);

struct WidthBounds {
    float minimum;
    float fallback;
    float maximum;
};
inline constexpr WidthBounds kLedgerWidth{180, 240, 520};
inline constexpr WidthBounds kLibraryWidth{190, 256, 420};

struct Appearance {
    ThemeSetting theme = ThemeSetting::System;
    TypeScaleSetting type_scale = TypeScaleSetting::Default;

    static std::expected<Appearance, json::Error> read_json(const json::Value& v);
    void write_json(json::Writer& w) const;
    void write_json_entry(json::Writer& w) const;
    friend bool operator==(const Appearance&, const Appearance&) = default;
};

struct Layout {
    bool ledger_open = false;
    float ledger_width = kLedgerWidth.fallback;
    bool library_open = false;
    float library_width = kLibraryWidth.fallback;
    ShelfSetting library_shelf = ShelfSetting::Effects;

    static std::expected<Layout, json::Error> read_json(const json::Value& v);
    void write_json(json::Writer& w) const;
    void write_json_entry(json::Writer& w) const;
    friend bool operator==(const Layout&, const Layout&) = default;
};

struct Projects {
    std::vector<std::filesystem::path> recent;
    std::vector<std::filesystem::path> restore;
    std::optional<std::filesystem::path> location;

    static std::expected<Projects, json::Error> read_json(const json::Value& v);
    void write_json(json::Writer& w) const;
    void write_json_entry(json::Writer& w) const;
};

struct Deliver {
    std::optional<std::filesystem::path> destination;

    static std::expected<Deliver, json::Error> read_json(const json::Value& v);
    void write_json(json::Writer& w) const;
    void write_json_entry(json::Writer& w) const;
};

struct Scores {
    std::optional<std::filesystem::path> destination;

    static std::expected<Scores, json::Error> read_json(const json::Value& v);
    void write_json(json::Writer& w) const;
    void write_json_entry(json::Writer& w) const;
};

struct Updates {
    bool check_on_launch = true;
    std::optional<std::string> last_checked;
    std::optional<std::string> skipped;

    static std::expected<Updates, json::Error> read_json(const json::Value& v);
    void write_json(json::Writer& w) const;
    void write_json_entry(json::Writer& w) const;
    friend bool operator==(const Updates&, const Updates&) = default;
};

// One finding made while reading or checking the settings.
struct Issue {
    struct FileUnreadable {
        std::string reason;
        std::optional<std::filesystem::path> kept_at;
    };
    struct SectionUnreadable {
        std::string section;
        std::string reason;
    };
    struct OutOfRange {
        std::string key;
        std::string was;
        std::string using_;
    };
    struct Unusable {
        std::string key;
        std::string reason;
    };
    struct NewerFormat {
        std::uint32_t format;
    };
    std::variant<FileUnreadable, SectionUnreadable, OutOfRange, Unusable, NewerFormat> kind;

    std::string label() const;
};

class KnownSettings;
struct Reading;

struct Settings {
    std::string schema{kSchemaFileName};
    std::uint32_t format = FORMAT;
    Appearance appearance;
    Layout layout;
    Projects projects;
    Deliver deliver;
    Scores scores;
    Updates updates;
    // Every other top-level key of the file, as read, sorted by key.
    std::map<std::string, json::Value> unknown;

    static Reading decode(std::string_view text);
    static std::vector<Issue> validate(Settings& settings);
    KnownSettings known() const;
    // The file text; "path contains invalid UTF-8 characters" for a path that is not text.
    std::expected<std::string, std::string> encode() const;
};

// Corrects `width` in place: limited to the bounds when finite, the fallback otherwise; a
// change appends OutOfRange with `key`.
void clamp_width(std::string_view key, float& width, WidthBounds bounds, std::vector<Issue>& issues);

// What reading a settings file gave.
struct Reading {
    Settings settings;
    std::vector<Issue> issues;
    // False only for a file of a newer format, which is never rewritten.
    bool writable = true;

    // Default settings with one FileUnreadable carrying `reason`.
    static Reading unreadable(std::string reason);
};

// The part of the settings a change by this program can alter: all but "$schema" and the
// kept unknown keys.
class KnownSettings {
public:
    explicit KnownSettings(const Settings& s);
    bool matches(const Settings& s) const;

private:
    std::uint32_t format_;
    Appearance appearance_;
    Layout layout_;
    Projects projects_;
    Deliver deliver_;
    Scores scores_;
    Updates updates_;
};

// `layout.json` of older builds: its one required field.
struct LegacyLayout {
    bool ledger_open = false;
    // The whole text of the file; errors carry their line and column.
    static std::expected<LegacyLayout, json::Error> read_json(std::string_view text);
};

// `projects.json` of older builds.
struct LegacyProjects {
    std::vector<std::filesystem::path> recent;
    std::vector<std::filesystem::path> restore;
    static std::expected<LegacyProjects, json::Error> read_json(std::string_view text);
};

}  // namespace velmora::settings
