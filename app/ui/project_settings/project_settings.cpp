// The project-settings sheet's entry and status line, and the Workspace's operations on the
// sheet: opening it filled from the session, and applying it as one session edit.
#include <utility>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/project_settings/project_settings_state.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/project_sheets.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "base/text.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace project_settings {

// The switch has no default, so a compiler can warn when a new problem lacks a text. The views
// refer to string literals and stay valid for the whole run.
std::string_view problem_text(FieldProblem problem) {
    switch (problem) {
        case FieldProblem::Tempo: return "the tempo is a number of beats per minute, like 96 or 93.75.";
        case FieldProblem::Meter: return "the meter is beats over a note value, like 4/4 or 7/8.";
        case FieldProblem::Key: return "the key is a tonic and a mode, like C major, Eb major or F# minor.";
        case FieldProblem::TimecodeStart: return "the timecode start reads HH:MM:SS:FF at this frame rate.";
        case FieldProblem::Length: return "the length is a duration, like 3:00 or 1:04:30.";
    }
    return "";
}

// The first case that applies wins: an entry that does not read gives its hint and blocks apply,
// then a locked rate shows its notice in place of the change line. An unchanged entry can still be
// applied, which just closes the sheet.
Verdict verdict(const SettingsEntry& entry, const ProjectSettings& current, bool rate_locked) {
    auto read = entry.read(current);
    if (!read) return {std::string(problem_text(read.error())), false};
    if (rate_locked) return {std::string(kRateFixed), true};
    // The change line, names the user typed included, in lower case.
    return {text::to_lower(
                ProjectSettings::change_description(current, *read).value_or(std::string(kNothingChanged))),
            true};
}

}  // namespace project_settings

SettingsEntry ProjectSettingsState::entry(const gui::App& app) const {
    // A field that was never made is an empty handle, so it is tested before it is read.
    auto text = [&](Field f) { return fields[f] ? fields[f].read(app).value() : std::string(); };
    SettingsEntry e;
    e.name = text(Name);
    e.tempo = text(Tempo);
    e.meter = text(Meter);
    e.key = text(Key);
    e.tc_start = text(TimecodeStart);
    e.length = text(Length);
    e.frame_rate = frame_rate;
    e.sample_rate = sample_rate;
    e.bit_depth = bit_depth;
    return e;
}

project_settings::Verdict ProjectSettingsState::verdict(const gui::App& app,
                                                        const ProjectSettings& current) const {
    const SettingsEntry typed = entry(app);
    if (refused) {
        // Compares the settings as read, not the typed text, so an edit that reads the same keeps
        // the refusal on show. Since refused is not cleared by typing, going to another value and
        // back shows it again. Apply stays enabled, so the same entry can be tried again.
        auto read = typed.read(current);
        if (read && *read == *refused) return {refusal, true};
    }
    return project_settings::verdict(typed, current, rate_locked);
}

void Workspace::open_project_settings(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    close_modals(cx);
    const Session& s = session.read(app);
    const ProjectSettings current = s.settings();
    // Must outlive the loop below, whose table holds pointers to these strings.
    const PrintedSettings printed = current.printed();

    ProjectSettingsState sheet;
    sheet.sample_rate = current.sample_rate;
    sheet.bit_depth = current.bit_depth;
    sheet.frame_rate = current.frame_rate;
    // Worked out once, on opening: the open sheet keeps this answer even if tracks or media come
    // or go meanwhile.
    sheet.rate_locked = !s.tracks.empty() || !s.media.empty();

    // The rows must follow the order of Field, because the loop's index picks both the row and the
    // slot in fields. Row 1, for instance, builds the Tempo field with "120" and then fills it
    // with the printed tempo.
    const std::pair<const char*, const std::string*> made[ProjectSettingsState::kFields] = {
        {"project name", &printed.name},
        {"120", &printed.tempo},
        {"4/4", &printed.meter},
        {"C major", &printed.key},
        {"00:00:00:00", &printed.tc_start},
        {"3:00.000", &printed.length},
    };
    for (std::size_t i = 0; i < ProjectSettingsState::kFields; ++i) {
        auto field = app.insert(TextField(made[i].first));
        field.update(app, [&](TextField& f, gui::Context<TextField>& fcx) { f.fill(*made[i].second, fcx); });
        // Both subscriptions are stored in the sheet, so they end with it when project_settings is
        // reset.
        sheet.watches[i] = cx.observe(field, [](Workspace&, const auto&, Cx& wcx) { wcx.notify(); });
        // Enter in any field applies the whole sheet, in this window while it is open.
        sheet.submits[i] = cx.template subscribe<TextFieldEvent>(
            field, [&windows = window.windows(), id = window.id()](Workspace&, const auto&,
                                                                   const TextFieldEvent&, Cx&) {
                // Looked up by id at each Enter, since the window may have closed since the sheet
                // opened. The window list itself is captured by reference and has to outlive the
                // subscription.
                gui::Window* target = windows.get(id);
                if (target == nullptr || target->is_closed()) return;
                (void)target->dispatch_action(gui::boxed(actions::ApplyProjectSettings{}));
            });
        sheet.fields[i] = std::move(field);
    }
    // Has to come before the move on the next line, which empties the local sheet's field handles.
    window.focus(sheet.fields[ProjectSettingsState::Name].read(app).focus);
    project_settings = std::move(sheet);
    cx.notify();
}

// Ends in one of three ways: the sheet closes because nothing changed or the session took the
// edit, it stays open with the session's refusal, or it stays as it was because the entry does not
// read.
void Workspace::apply_project_settings(Cx& cx) {
    if (!project_settings) return;
    gui::App& app = cx.app();
    const ProjectSettings current = session.read(app).settings();
    auto read = project_settings->entry(app).read(current);
    // Nothing needs reporting here, as the verdict already gives the hint for an entry that does
    // not read.
    if (!read) return;
    // An entry that changes nothing has nothing to commit: the sheet just closes.
    if (*read == current) {
        project_settings.reset();
        cx.notify();
        return;
    }
    // Read before the session is entered, so the edit gets the transport's position as a plain
    // number.
    const std::uint64_t at = transport.read(app).position();
    auto applied = session.update(
        app, [&](Session& s, gui::Context<Session>& scx) { return s.set_settings(*read, at, scx); });
    // The update runs code outside this function, after which the sheet may have been closed.
    // Without this second test, storing a refusal would write through an empty optional.
    if (!project_settings) {
        cx.notify();
        return;
    }
    if (applied) {
        project_settings.reset();
    } else {
        // A refusal keeps what was typed and says why in the status line.
        project_settings->refusal = applied.error().display();
        // Kept in the form the verdict compares against. It is moved last, once the session has
        // finished with the value.
        project_settings->refused = std::move(*read);
    }
    cx.notify();
}

gui::Div Workspace::settings_field(std::string_view label, const gui::Entity<TextField>& field,
                                   gui::Window& window, const Theme& theme) {
    gui::Div box;
    box.style.direction = gui::FlexDirection::Column;
    box.style.padding = gui::Edges<float>::all(theme.spacing(1));
    box.style.gap_y = theme.spacing(1);
    box.child(project_settings::field_stack(label, field, window, theme));
    return box;
}

// Returns whether there was a sheet to close, so a caller can tell a real dismissal from a call
// that did nothing. The typed texts are dropped with the state; the session is not touched.
bool Workspace::dismiss_project_settings(Cx& cx) {
    if (!project_settings) return false;
    project_settings.reset();
    cx.notify();
    return true;
}

}  // namespace velmora::ui
