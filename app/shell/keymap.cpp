/*
 * Turns keymap documents into key bindings in two stages: JSON becomes plain-text sections, then a
 * collector resolves each section's context, action names and keystrokes. A fault in the first
 * stage loses the whole document, one in the second only a section or a single entry. `init` sends
 * the embedded defaults and then the user's file through the same collector into one vector, so
 * the order of those two steps is the order of the bindings. The outcome is kept as an App global,
 * which `last_load` reads back.
 */
#include "app/shell/keymap.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/core.h>

#include "app/shell/read_file.hpp"
#include "base/json/read.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/user_folders.hpp"
#include "gui/core/action.hpp"
#include "gui/core/app.hpp"
#include "gui/core/key_context.hpp"

namespace velmora::json {

// Lets `json::from_str<std::vector<Section>>` decode its elements through `Section::read_json`. It
// has to be declared before `read_document`, which uses it.
template <>
struct Codec<keymap::Section> {
    static std::expected<keymap::Section, Error> read(const Value& v) {
        return keymap::Section::read_json(v);
    }
};

}  // namespace velmora::json

namespace velmora::keymap {

namespace fs = std::filesystem;

// Walks the member list rather than filling a map, which would merge repeated keys and lose their
// order: {"a": "X", "a": "Y"} gives (a, X), (a, Y).
std::expected<std::vector<BindingPair>, json::Error> ordered_bindings(const json::Value& bindings) {
    if (!bindings.is_object()) {
        return std::unexpected(json::Error::invalid_type(bindings, "a keystroke → action-name object"));
    }
    const auto members = bindings.members();
    std::vector<BindingPair> pairs;
    pairs.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto action = json::read<std::string>(members[i].value);
        if (!action) return std::unexpected(json::fix_position(std::move(action.error()), bindings, i));
        pairs.emplace_back(members[i].key, std::move(*action));
    }
    // Checked after the loop, so a bad value in a member already read is reported ahead of the
    // truncation.
    if (bindings.is_cut_short()) return std::unexpected(json::detail::fault_of(bindings));
    return pairs;
}

std::expected<Section, json::Error> Section::read_json(const json::Value& block) {
    Section section;
    json::StructReader r(block, "Section");
    r.nullable("context", section.context);
    r.field_with("bindings", section.bindings, [](const json::Value& v) { return ordered_bindings(v); });
    return r.finish(std::move(section));
}

std::expected<std::vector<Section>, json::Error> read_document(std::string_view text) {
    return json::from_str<std::vector<Section>>(text);
}

namespace {

// One document's bindings, keeping the first warning when asked.
class Collector {
public:
    Collector(std::string_view source, std::vector<gui::KeyBinding>& bindings, std::size_t& skipped)
        : source_(source), bindings_(bindings), skipped_(skipped) {}

    void run(std::string_view text) {
        auto document = read_document(text);
        // Returns before any section is handled, so a refused document leaves a warning but adds
        // nothing to `skipped_`.
        if (!document) {
            warn(fmt::format("keymap: {} is not a valid keymap: {}", source_, document.error().display()));
            return;
        }
        for (const Section& section : *document) block(section);
    }

    const std::string& first_warning() const { return first_warning_; }

private:
    void block(const Section& section) {
        // Stays null for a section without a context; otherwise all bindings of the section share
        // the one parsed predicate.
        std::shared_ptr<const gui::ContextPredicate> predicate;
        if (section.context) {
            auto parsed = gui::parse_predicate(*section.context);
            if (!parsed) {
                warn(fmt::format("keymap: {}: bad context {}: {}", source_, text::debug(*section.context),
                                 parsed.error().display()));
                // Without its context no entry can be used, so all count: a section of five
                // bindings adds 5, an empty one adds 0 yet still warns.
                skipped_ += section.bindings.size();
                return;
            }
            predicate = std::make_shared<const gui::ContextPredicate>(std::move(*parsed));
        }
        for (const auto& [keystroke, name] : section.bindings) {
            auto action = gui::build_action(name);
            if (!action) {
                warn(fmt::format("keymap: {}: unknown action {}: {}", source_, text::debug(name),
                                 action.error().display()));
                ++skipped_;
                continue;
            }
            auto binding = gui::KeyBinding::make(keystroke, std::move(*action), predicate);
            if (!binding) {
                warn(fmt::format("keymap: {}: bad keystroke {}: {}", source_, text::debug(keystroke),
                                 binding.error().display()));
                ++skipped_;
                continue;
            }
            bindings_.push_back(std::move(*binding));
        }
    }

    void warn(std::string message) {
        VELMORA_WARN(kLogTarget, "{}", message);
        // Logged first, because the message is moved from here. Later warnings reach only the log.
        if (first_warning_.empty()) first_warning_ = std::move(message);
    }

    // A view and two references: the caller's text, vector and counter must outlive the collector.
    std::string_view source_;
    std::vector<gui::KeyBinding>& bindings_;
    std::size_t& skipped_;
    std::string first_warning_;
};

}  // namespace

void collect(std::string_view text, std::string_view source, std::vector<gui::KeyBinding>& bindings,
             std::size_t& skipped) {
    // The collector's first warning is dropped here, so faults in the default keymap show only in
    // the log and the counter.
    Collector(source, bindings, skipped).run(text);
}

void init(gui::App& app) {
    std::vector<gui::KeyBinding> bindings;
    std::size_t skipped = 0;
    collect(default_keymap(), kDefaultSource, bindings, skipped);

    LoadResult result;
    // Beside the settings and the control-surface map: $XDG_CONFIG_HOME/velmora, else
    // $HOME/.config/velmora.
    if (const auto config = user_folders::config_dir()) {
        const fs::path path = *config / "keymap.json";
        auto text = shell::read_file(path);
        if (text && !text::is_valid_utf8(*text)) {
            std::string message =
                fmt::format("keymap: could not read {}: stream did not contain valid UTF-8", path.native());
            VELMORA_WARN(kLogTarget, "{}", message);
            result.user_problem = UserKeymapProblem{path, std::move(message), 0};
        } else if (text) {
            // The counter already holds the defaults' skips; with 2 before and 5 after, the user's
            // file accounts for 3.
            const std::size_t before = skipped;
            Collector collector(path.native(), bindings, skipped);
            collector.run(*text);
            // Tests the warning, not the count, since a refused document or an empty section with
            // a bad context skips 0 entries.
            if (!collector.first_warning().empty()) {
                result.user_problem = UserKeymapProblem{path, collector.first_warning(), skipped - before};
            }
        } else if (text.error() != std::errc::no_such_file_or_directory) {
            std::string message =
                fmt::format("keymap: could not read {}: {}", path.native(), os_error_text(text.error()));
            VELMORA_WARN(kLogTarget, "{}", message);
            result.user_problem = UserKeymapProblem{path, std::move(message), 0};
        }
    }

    VELMORA_INFO(kLogTarget, "keymap: {} bindings installed, {} entries skipped", bindings.size(), skipped);
    // The size is taken before `install` moves the vector away.
    result.installed = bindings.size();
    result.skipped = skipped;
    app.keymap().install(std::move(bindings));
    app.set_global(std::move(result));
}

std::optional<LoadResult> last_load(const gui::App& app) {
    // The global exists only after `init`, so it is tested before being read; the caller gets a
    // copy.
    if (!app.has_global<LoadResult>()) return std::nullopt;
    return app.global<LoadResult>();
}

}  // namespace velmora::keymap
