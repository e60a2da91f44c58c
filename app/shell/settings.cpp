/*
 * Turns settings text into typed sections and back. Decoding parses the text, takes each known key
 * out of a working list of members, reads it through that section's Codec, keeps what is left as
 * unknown keys and finally repairs the values. Problems do not stop the work once the text is an
 * object: they are collected as issues beside settings that can be used. Encoding writes the
 * sections in a fixed order and the unknown keys after them. The Codec specializations stand
 * between the two halves of the settings namespace because they use the helpers above and must be
 * declared before the read_json methods use them.
 */
#include "app/shell/settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/core.h>

#include "base/float_text.hpp"
#include "base/json/json.hpp"
#include "base/overloaded.hpp"

namespace velmora::settings {

namespace fs = std::filesystem;

namespace {

// The order in these three tables must follow the enumerators in the header, because spelling()
// indexes them by the enum's value: TypeScaleSetting::Large is 2 and gives "large". The same
// tables are used for reading, so a changed spelling affects files already written.
constexpr std::array<std::string_view, 3> kThemeNames{"system", "light", "dark"};
constexpr std::array<std::string_view, 4> kTypeScaleNames{"compact", "default", "large", "huge"};
constexpr std::array<std::string_view, 4> kShelfNames{"events", "instruments", "effects", "media"};

// The components that decide equality: "." after the first component and the empty name a
// trailing separator leaves are not counted; repeated separators never make a component.
std::vector<std::string> components(const fs::path& p) {
    // Purely textual: the disk is not consulted, links are not followed and ".." stays a
    // component. "/a/./b/" gives "/", "a", "b".
    std::vector<std::string> out;
    for (const auto& part : p) {
        const std::string& text = part.native();
        if (text.empty()) continue;
        // A leading "." is kept, so "./a" and "a" count as different.
        if (text == "." && !out.empty()) continue;
        out.push_back(text);
    }
    return out;
}

// Order and length count: the same folders in another order are a difference.
bool same_paths(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
    return std::ranges::equal(a, b, [](const fs::path& x, const fs::path& y) { return same_path(x, y); });
}

bool same_optional_path(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Both sides are either set or empty here, so testing one is enough before dereferencing both.
    return !a || same_path(*a, *b);
}

// Accepts any string, even an empty or relative one; whether a folder is usable is not decided
// here.
std::expected<fs::path, json::Error> read_path(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(json::Error::invalid_type(v, "path string"));
    return fs::path(std::string(v.as_string()));
}

std::expected<std::optional<fs::path>, json::Error> read_optional_path(const json::Value& v) {
    // Null is a successful reading of "no folder", the counterpart of what write_optional_path
    // writes. The outer expected carries failure, the inner optional carries absence.
    if (v.is_null()) return std::optional<fs::path>{};
    auto p = read_path(v);
    if (!p) return std::unexpected(std::move(p.error()));
    return std::optional<fs::path>(std::move(*p));
}

// All or nothing: one item that is not a string fails the whole list instead of being skipped.
std::expected<std::vector<fs::path>, json::Error> read_paths(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::Error::invalid_type(v, "a sequence"));
    const auto items = v.items();
    std::vector<fs::path> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto p = read_path(items[i]);
        // The item's error is passed on together with the array and the index, so that its
        // position can be related to the enclosing document.
        if (!p) return std::unexpected(json::fix_position(std::move(p.error()), v, i));
        out.push_back(std::move(*p));
    }
    // Checked only after the items, so a bad item is reported ahead of the array being cut short.
    if (v.is_cut_short()) return std::unexpected(json::detail::fault_of(v));
    return out;
}

// Writes the path's own bytes unchecked. Text that is not UTF-8 is noticed by the writer and
// turned into a failure at the end of Settings::encode.
void write_path(json::Writer& w, const fs::path& p) { w.string(p.native()); }

void write_optional_path(json::Writer& w, const std::optional<fs::path>& p) {
    if (p) {
        write_path(w, *p);
    } else {
        w.null();
    }
}

void write_paths(json::Writer& w, const std::vector<fs::path>& paths) {
    w.begin_array();
    for (const auto& p : paths) write_path(w, p);
    w.end_array();
}

// Wraps a name table as a reader that field_with_or can call. The lambda holds the table by
// reference, so pass only arrays that outlive it, such as the constants above; a temporary would
// dangle.
template <class E, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
    return [&names](const json::Value& v) { return json::read_enum<E>(v, names); };
}

}  // namespace

}  // namespace velmora::settings

namespace velmora::json {

using namespace velmora::settings;

// In each of these readers, keep the calls in the order of the struct's fields: a section may also
// be given as an array of values in that order, so swapping two calls would change what such a
// file means. The fallbacks repeat the defaults in the header and must be kept equal to them, or a
// missing key and a missing section would give different settings.
template <>
struct Codec<Appearance> {
    static std::expected<Appearance, Error> read(const Value& v) {
        Appearance out;
        StructReader r(v, "Appearance");
        r.field_with_or("theme", out.theme, ThemeSetting::System, enum_reader<ThemeSetting>(kThemeNames));
        r.field_with_or("type_scale", out.type_scale, TypeScaleSetting::Default,
                        enum_reader<TypeScaleSetting>(kTypeScaleNames));
        return r.finish(std::move(out));
    }
};

template <>
struct Codec<Layout> {
    // Widths are taken as they come; the bounds are applied later by Settings::validate, so an
    // excessive width costs only itself and not the whole section.
    static std::expected<Layout, Error> read(const Value& v) {
        Layout out;
        StructReader r(v, "Layout");
        r.field_or("ledger_open", out.ledger_open, false);
        r.field_or("ledger_width", out.ledger_width, kLedgerWidth.fallback);
        r.field_or("library_open", out.library_open, false);
        r.field_or("library_width", out.library_width, kLibraryWidth.fallback);
        r.field_with_or("library_shelf", out.library_shelf, ShelfSetting::Effects,
                        enum_reader<ShelfSetting>(kShelfNames));
        return r.finish(std::move(out));
    }
};

template <>
struct Codec<Projects> {
    static std::expected<Projects, Error> read(const Value& v) {
        Projects out;
        StructReader r(v, "Projects");
        // A missing list reads as empty, which is not an error.
        r.field_with_or("recent", out.recent, std::vector<fs::path>{}, read_paths);
        r.field_with_or("restore", out.restore, std::vector<fs::path>{}, read_paths);
        r.field_with_or("location", out.location, std::optional<fs::path>{}, read_optional_path);
        return r.finish(std::move(out));
    }
};

template <>
struct Codec<Deliver> {
    static std::expected<Deliver, Error> read(const Value& v) {
        Deliver out;
        StructReader r(v, "Deliver");
        r.field_with_or("destination", out.destination, std::optional<fs::path>{}, read_optional_path);
        return r.finish(std::move(out));
    }
};

template <>
struct Codec<Scores> {
    static std::expected<Scores, Error> read(const Value& v) {
        Scores out;
        StructReader r(v, "Scores");
        r.field_with_or("destination", out.destination, std::optional<fs::path>{}, read_optional_path);
        return r.finish(std::move(out));
    }
};

template <>
struct Codec<Updates> {
    static std::expected<Updates, Error> read(const Value& v) {
        Updates out;
        StructReader r(v, "Updates");
        r.field_or("check_on_launch", out.check_on_launch, true);
        // No fallback is named for these two, unlike the field above; an unset value is a normal
        // state here.
        r.optional("last_checked", out.last_checked);
        r.optional("skipped", out.skipped);
        return r.finish(std::move(out));
    }
};

template <>
struct Codec<LegacyLayout> {
    static std::expected<LegacyLayout, Error> read(const Value& v) {
        LegacyLayout out;
        StructReader r(v, "LegacyLayout");
        // Required, unlike the fields of the current sections: a document without it is an error,
        // not a closed ledger.
        r.field("ledger_open", out.ledger_open);
        return r.finish(std::move(out));
    }
};

template <>
struct Codec<LegacyProjects> {
    static std::expected<LegacyProjects, Error> read(const Value& v) {
        LegacyProjects out;
        StructReader r(v, "LegacyProjects");
        r.field_with_or("recent", out.recent, std::vector<fs::path>{}, read_paths);
        r.field_with_or("restore", out.restore, std::vector<fs::path>{}, read_paths);
        return r.finish(std::move(out));
    }
};

}  // namespace velmora::json

namespace velmora::settings {

// Builds both component lists on every call, which is fine for the short lists kept here.
bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// The value must be one of the enumerators; the array access is unchecked.
std::string_view spelling(ThemeSetting value) { return kThemeNames[static_cast<std::size_t>(value)]; }
std::string_view spelling(TypeScaleSetting value) { return kTypeScaleNames[static_cast<std::size_t>(value)]; }
std::string_view spelling(ShelfSetting value) { return kShelfNames[static_cast<std::size_t>(value)]; }

// ---- sections

std::expected<Appearance, json::Error> Appearance::read_json(const json::Value& v) {
    return json::from_value<Appearance>(v);
}

// Writes every field, defaults included, so the file shows each setting that can be changed. The
// other sections do the same.
void Appearance::write_json(json::Writer& w) const {
    w.begin_object();
    w.key("theme");
    w.string(spelling(theme));
    w.key("type_scale");
    w.string(spelling(type_scale));
    w.end_object();
}

// Writes the key and then the value, so the caller must have an object open, as Settings::encode
// does. The key must be the one Settings::decode takes, or the section would come back as an
// unknown key and read as defaults.
void Appearance::write_json_entry(json::Writer& w) const {
    w.key("appearance");
    write_json(w);
}

std::expected<Layout, json::Error> Layout::read_json(const json::Value& v) {
    return json::from_value<Layout>(v);
}

void Layout::write_json(json::Writer& w) const {
    w.begin_object();
    w.field("ledger_open", ledger_open);
    w.field("ledger_width", ledger_width);
    w.field("library_open", library_open);
    w.field("library_width", library_width);
    w.key("library_shelf");
    w.string(spelling(library_shelf));
    w.end_object();
}

void Layout::write_json_entry(json::Writer& w) const {
    w.key("layout");
    write_json(w);
}

std::expected<Projects, json::Error> Projects::read_json(const json::Value& v) {
    return json::from_value<Projects>(v);
}

void Projects::write_json(json::Writer& w) const {
    w.begin_object();
    w.key("recent");
    write_paths(w, recent);
    w.key("restore");
    write_paths(w, restore);
    w.key("location");
    // An unset folder is written as null instead of being left out.
    write_optional_path(w, location);
    w.end_object();
}

void Projects::write_json_entry(json::Writer& w) const {
    w.key("projects");
    write_json(w);
}

std::expected<Deliver, json::Error> Deliver::read_json(const json::Value& v) {
    return json::from_value<Deliver>(v);
}

void Deliver::write_json(json::Writer& w) const {
    w.begin_object();
    w.key("destination");
    write_optional_path(w, destination);
    w.end_object();
}

void Deliver::write_json_entry(json::Writer& w) const {
    w.key("deliver");
    write_json(w);
}

std::expected<Scores, json::Error> Scores::read_json(const json::Value& v) {
    return json::from_value<Scores>(v);
}

void Scores::write_json(json::Writer& w) const {
    w.begin_object();
    w.key("destination");
    write_optional_path(w, destination);
    w.end_object();
}

void Scores::write_json_entry(json::Writer& w) const {
    w.key("scores");
    write_json(w);
}

std::expected<Updates, json::Error> Updates::read_json(const json::Value& v) {
    return json::from_value<Updates>(v);
}

void Updates::write_json(json::Writer& w) const {
    w.begin_object();
    w.field("check_on_launch", check_on_launch);
    w.field("last_checked", last_checked);
    w.field("skipped", skipped);
    w.end_object();
}

void Updates::write_json_entry(json::Writer& w) const {
    w.key("updates");
    write_json(w);
}

// The legacy types start from text and not from a parsed value, because each was a whole file of
// its own and not a section of one.
std::expected<LegacyLayout, json::Error> LegacyLayout::read_json(std::string_view text) {
    return json::from_str<LegacyLayout>(text);
}

std::expected<LegacyProjects, json::Error> LegacyProjects::read_json(std::string_view text) {
    return json::from_str<LegacyProjects>(text);
}

// ---- issues

std::string Issue::label() const {
    // The visitor needs a lambda for every alternative of the variant; adding a new kind of issue
    // without one does not compile.
    return std::visit(
        Overloaded{
            [](const FileUnreadable& i) {
                // Reading::unreadable leaves kept_at empty, so this longer wording appears only
                // once a caller has filled in where the old file went.
                if (i.kept_at)
                    return fmt::format(
                        "settings could not be read ({}); starting fresh, the old file is at {}", i.reason,
                        i.kept_at->native());
                return fmt::format("settings could not be read ({}); using defaults", i.reason);
            },
            [](const SectionUnreadable& i) {
                return fmt::format("settings: `{}` could not be read ({}); using its defaults", i.section,
                                   i.reason);
            },
            [](const OutOfRange& i) {
                return fmt::format("settings: `{}` was {}, outside what this build accepts; using {}", i.key,
                                   i.was, i.using_);
            },
            [](const Unusable& i) {
                return fmt::format("settings: `{}` was unusable ({}); using its default", i.key, i.reason);
            },
            [](const NewerFormat& i) {
                return fmt::format(
                    "settings were written by a newer build (format {}); reading what is understood and "
                    "leaving "
                    "the file alone",
                    i.format);
            },
        },
        kind);
}

// ---- reading

Reading Reading::unreadable(std::string reason) {
    Reading r;
    r.issues.push_back(Issue{Issue::FileUnreadable{std::move(reason), std::nullopt}});
    return r;
}

namespace {

// Takes `key` out of the object's members: its last value, or nothing.
std::optional<json::Value> take(std::vector<json::Member>& members, std::string_view key) {
    // Each match overwrites the one before, so with "layout" given twice the second value is
    // returned, and both are removed.
    std::optional<json::Value> out;
    std::erase_if(members, [&](json::Member& m) {
        if (m.key != key) return false;
        out = std::move(m.value);
        return true;
    });
    return out;
}

template <class Section>
void read_section(std::vector<json::Member>& members, std::string_view key, Section& out,
                  std::vector<Issue>& issues) {
    auto value = take(members, key);
    // An absent section is not an issue; the defaults already in `out` stand.
    if (!value) return;
    auto read = Section::read_json(*value);
    if (read) {
        out = std::move(*read);
    } else {
        // `out` is left untouched, so it still holds its defaults. The key has been taken out all
        // the same, which keeps the bad value from reaching the unknown keys and being written a
        // second time under the same name.
        issues.push_back(Issue{Issue::SectionUnreadable{std::string(key), read.error().display()}});
    }
}

}  // namespace

Reading Settings::decode(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return Reading::unreadable(parsed.error().display());
    if (!parsed->is_object()) return Reading::unreadable("the file is not a JSON object");

    Reading reading;
    const auto members_view = parsed->members();
    // A copy, because the steps below consume the list: each one removes its key, and what remains
    // at the end is by definition unknown.
    std::vector<json::Member> members(members_view.begin(), members_view.end());

    // Dropped on purpose: encode writes its own "$schema", and keeping this one would give the key
    // twice.
    take(members, "$schema");
    if (auto format = take(members, "format")) {
        // The class test comes first so that as_u64 is asked only of unsigned integers. The upper
        // limit keeps the cast exact: 4294967296 would otherwise become 0. A "format" of 1, or one
        // that is a string, adds no issue.
        if (format->is_number() && format->number_class() == json::NumberClass::Unsigned &&
            format->as_u64() >= 2 && format->as_u64() <= UINT32_MAX) {
            reading.issues.push_back(Issue{Issue::NewerFormat{static_cast<std::uint32_t>(format->as_u64())}});
            reading.writable = false;
        }
    }

    // Sections are independent: a broken "layout" does not keep "projects" from being read.
    Settings& s = reading.settings;
    read_section(members, "appearance", s.appearance, reading.issues);
    read_section(members, "layout", s.layout, reading.issues);
    read_section(members, "projects", s.projects, reading.issues);
    read_section(members, "deliver", s.deliver, reading.issues);
    read_section(members, "scores", s.scores, reading.issues);
    read_section(members, "updates", s.updates, reading.issues);

    // Must follow all the takes above, or known sections would land here too. For a repeated key
    // the last value wins, as in take.
    for (auto& m : members) s.unknown.insert_or_assign(std::move(m.key), std::move(m.value));

    // Runs on the finished sections, so its findings come after those for the format and the
    // sections.
    auto checked = validate(s);
    reading.issues.insert(reading.issues.end(), std::make_move_iterator(checked.begin()),
                          std::make_move_iterator(checked.end()));
    return reading;
}

// ---- checks

void clamp_width(std::string_view key, float& width, WidthBounds bounds, std::vector<Issue>& issues) {
    const float old = width;
    // The finite test comes first because clamping a NaN has no useful result. With the ledger
    // bounds 180, 240, 520: 100 becomes 180, 600 becomes 520, and an infinity becomes 240, not
    // 520.
    const float next = std::isfinite(old) ? std::clamp(old, bounds.minimum, bounds.maximum) : bounds.fallback;
    // A NaN never equals itself, so it is always replaced and reported.
    if (next == old) return;
    issues.push_back(
        Issue{Issue::OutOfRange{std::string(key), float_text::display(old), float_text::display(next)}});
    width = next;
}

namespace {

void clear_relative(std::string_view key, std::optional<fs::path>& folder, std::vector<Issue>& issues) {
    // An unset folder is fine and gives no issue. An empty path is not absolute, so it is cleared.
    if (!folder || folder->is_absolute()) return;
    // The message quotes the folder, so it has to be built before the reset.
    issues.push_back(Issue{
        Issue::Unusable{std::string(key), fmt::format("{} is not an absolute path", folder->native())}});
    folder.reset();
}

}  // namespace

// Repairs in place, and a second run on the result reports nothing, since every repaired value
// passes its own check.
std::vector<Issue> Settings::validate(Settings& s) {
    std::vector<Issue> issues;
    clamp_width("layout.ledger_width", s.layout.ledger_width, kLedgerWidth, issues);
    clamp_width("layout.library_width", s.layout.library_width, kLibraryWidth, issues);
    // With 14 entries the issue says "14 entries" and "12 entries", and the two at the end, the
    // oldest, are dropped.
    if (s.projects.recent.size() > RECENT_MAX) {
        issues.push_back(
            Issue{Issue::OutOfRange{"projects.recent", fmt::format("{} entries", s.projects.recent.size()),
                                    fmt::format("{} entries", RECENT_MAX)}});
        s.projects.recent.resize(RECENT_MAX);
    }
    clear_relative("projects.location", s.projects.location, issues);
    clear_relative("scores.destination", s.scores.destination, issues);
    return issues;
}

KnownSettings Settings::known() const { return KnownSettings(*this); }

// Takes copies, so the snapshot keeps the old values while the settings it came from are changed.
KnownSettings::KnownSettings(const Settings& s)
    : format_(s.format),
      appearance_(s.appearance),
      layout_(s.layout),
      projects_(s.projects),
      deliver_(s.deliver),
      scores_(s.scores),
      updates_(s.updates) {}

// Compares paths by components, so rewriting "/a/b/" as "/a/b" is no change, while moving an entry
// to the front of "recent" is. A new field in a section that holds paths has to be added here by
// hand; the sections without paths are covered by their defaulted comparison.
bool KnownSettings::matches(const Settings& s) const {
    return format_ == s.format && appearance_ == s.appearance && layout_ == s.layout &&
           same_paths(projects_.recent, s.projects.recent) &&
           same_paths(projects_.restore, s.projects.restore) &&
           same_optional_path(projects_.location, s.projects.location) &&
           same_optional_path(deliver_.destination, s.deliver.destination) &&
           same_optional_path(scores_.destination, s.scores.destination) && updates_ == s.updates;
}

// ---- writing

std::expected<std::string, std::string> Settings::encode() const {
    json::Writer w(true);
    w.begin_object();
    w.key("$schema");
    w.string(kSchemaFileName);
    // Writes the constant, not the `format` member, so the text carries the format this code
    // produces.
    w.field("format", FORMAT);
    appearance.write_json_entry(w);
    layout.write_json_entry(w);
    projects.write_json_entry(w);
    deliver.write_json_entry(w);
    scores.write_json_entry(w);
    updates.write_json_entry(w);
    // Keys that decode did not recognize survive a rewrite, placed last and sorted by name,
    // wherever they stood in the file.
    for (const auto& [key, value] : unknown) {
        w.key(key);
        w.value(value);
    }
    w.end_object();
    // Asked once after everything is written, because the writer remembers bad text instead of
    // stopping at it. One such path fails the whole encoding, and no partial text is returned.
    if (w.invalid_text()) return std::unexpected("path contains invalid UTF-8 characters");
    std::string text = w.take();
    text += '\n';
    return text;
}

}  // namespace velmora::settings
