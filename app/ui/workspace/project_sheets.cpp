// The project sheets: a new project (a name, a folder, where it will be written), and the
// settings of this one (the fields, the three stepped values, what applying would change).
#include "app/ui/workspace/project_sheets.hpp"

#include <string>
#include <utility>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/new_project/new_project_state.hpp"
#include "app/ui/project_settings/project_settings_state.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/overlay_layer.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

namespace {

// A key labelled `label` dispatching A.
template <class A>
gui::Div action_key_of(const char* id, std::string label, const Theme& theme) {
    gui::Div k = sheet_key(id, label, theme);
    // The action is built here with no arguments, so A must be default-constructible and the key
    // can pass it no data about the click.
    dispatch_and_stop(k, gui::boxed(A{}));
    return k;
}

// The committing key: enabled, it dispatches A; disabled, it is sunken and takes no click.
template <class A>
gui::Div commit_key(const char* id, std::string_view label, bool enabled, const Theme& theme) {
    // action_key takes the opposite flag, hence the negation: enabled true passes false, and the
    // key is not drawn sunken.
    gui::Div k = action_key(id, label, !enabled, theme);
    // The look alone does not stop a click; leaving the dispatch off does. The id is the same in
    // both states.
    if (enabled) dispatch_and_stop(k, gui::boxed(A{}));
    return k;
}

// A row of `children` sharing the card's width equally.
gui::Div shared_row(const Theme& theme) {
    gui::Div row;
    row.style.gap_x = theme.spacing(3);
    return row;
}

gui::Div grown(gui::Div d) {
    // Growing from a basis of zero shares out the whole width, not just what the contents leave
    // over. In a row 210 px wide with a 10 px gap, two grown children get 100 px each, however
    // long their texts are.
    d.style.grow = 1;
    d.style.basis = gui::px(0);
    return d;
}

// The label and a line of controls after it.
gui::Div labelled_line(std::string_view label, const Theme& theme) {
    gui::Div line;
    line.style.align_items = gui::Align::Center;
    line.style.gap_x = theme.spacing(2);
    gui::Div caption = silk(label, theme);
    // A fixed width that may not shrink starts the controls of successive lines at the same x, and
    // keeps a long path beside the caption from squeezing it.
    caption.style.size.width = gui::px(64);
    caption.style.flex_none();
    line.child(std::move(caption));
    return line;
}

// The card's last lines: the status line, then cancel and the committing key; the card in
// its frame, closed by cancel and the backdrop alike.
gui::Div finish(Sheet sheet, gui::Div card, gui::Div status, const char* cancel_id, gui::Div commit,
                const SheetClose& clear, Workspace::Cx& cx, const Theme& theme) {
    // Children are laid out in the order they are added, so the status has to go in before the
    // keys, and cancel before the committing key.
    card.child(std::move(status));
    gui::Div keys = sheet_keys(theme);
    gui::Div cancel = sheet_key(cancel_id, "cancel", theme);
    // The handler holds the window weakly and is given the same clear as the frame below, so both
    // ways of closing drop the same state.
    close_on_click(cancel, cx.weak_entity(), clear);
    keys.child(std::move(cancel));
    keys.child(std::move(commit));
    card.child(std::move(keys));
    return sheet_frame(sheet, std::move(card), theme, cx.weak_entity(), clear);
}

}  // namespace

gui::Div new_project::create_key(bool enabled, const Theme& theme) {
    return commit_key<actions::CreateProject>("new-project-create", "create", enabled, theme);
}

// While the rate is unlocked this is a key that cycles it; once locked it is a plain line with the
// same label and no action.
gui::Div project_settings::rate_key(const ProjectSettingsState& state, const Theme& theme) {
    const std::string label = project::sample_rate_label(state.sample_rate);
    if (!state.rate_locked)
        return action_key_of<actions::CycleProjectSampleRate>("project-settings-rate", label, theme);
    gui::Div plain = sheet_line(label, theme);
    // The plain line takes the id the key would have had, so the element is found under one id
    // whether the rate is locked or not.
    plain.id = gui::ElementId("project-settings-rate");
    return plain;
}

gui::Div project_settings::apply_key(bool enabled, const Theme& theme) {
    return commit_key<actions::ApplyProjectSettings>("project-settings-apply", "apply", enabled, theme);
}

// Puts the label above its well instead of beside it, which suits two fields sharing a row.
gui::Div project_settings::field_stack(std::string_view label, const gui::Entity<TextField>& field,
                                       gui::Window& window, const Theme& theme) {
    gui::Div stack;
    stack.style.direction = gui::FlexDirection::Column;
    stack.style.gap_y = theme.spacing(1);
    stack.child(silk(label, theme));
    gui::Div w = field_well(theme);
    w.child(well_field(field, window, theme));
    stack.child(std::move(w));
    return stack;
}

Overlay render_new_project_sheet(const Workspace& w, gui::Window& window, Workspace::Cx& cx,
                                 const Theme& theme) {
    // State without its name field counts as closed, because the well below needs the field to
    // draw.
    if (!w.new_project || !w.new_project->name_field) return std::nullopt;
    const NewProjectState& state = *w.new_project;
    // Worked out once per render and used for both the status line and the create key, so the two
    // cannot disagree: a plan shows its folder and enables the key, a problem shows its text and
    // disables it.
    const auto planned = state.plan(cx.app());
    // Captures nothing and works on the Workspace it is handed when it runs, so it can outlive
    // this render's references. Resetting the optional is what closes the sheet.
    const auto clear = [](Workspace& ws) { ws.new_project.reset(); };

    gui::Div card = sheet_card(Sheet::NewProject, theme);
    card.child(sheet_title("new project", theme));

    gui::Div name = labelled_line("name", theme);
    gui::Div name_well = grown(field_well(theme));
    name_well.child(well_field(state.name_field, window, theme));
    name.child(std::move(name_well));
    card.child(std::move(name));

    gui::Div location = labelled_line("location", theme);
    gui::Div location_well = grown(field_well(theme));
    // The location is shown as text and not as a field; the key beside it dispatches the action
    // for choosing another.
    location_well.child(truncated_line(new_project::elide(state.location), theme.text(), theme.text_size(3)));
    location.child(std::move(location_well));
    location.child(action_key_of<actions::ChooseProjectLocation>("new-project-choose", "choose…", theme));
    card.child(std::move(location));

    gui::Div status;
    // A stored error takes the line ahead of the plan. It does not disable create, which looks
    // only at the plan, so with an error and a valid plan the user can press it again.
    if (state.error) {
        status = truncated_line(*state.error, theme.failure(), theme.text_size(0));
    } else if (planned) {
        status = truncated_line(new_project::elide(planned->folder), theme.muted_text(), theme.text_size(0));
    } else {
        status = truncated_line(std::string(new_project::problem_text(planned.error())), theme.muted_text(),
                                theme.text_size(0));
    }
    // Set after the branches because each of them replaces the whole element, which would discard
    // an id given earlier.
    status.id = gui::ElementId("new-project-status");
    return finish(Sheet::NewProject, std::move(card), std::move(status), "new-project-cancel",
                  new_project::create_key(planned.has_value(), theme), clear, cx, theme);
}

Overlay render_project_settings_sheet(const Workspace& w, gui::Window& window, Workspace::Cx& cx,
                                      const Theme& theme) {
    if (!w.project_settings || !w.project_settings->fields[ProjectSettingsState::Name]) return std::nullopt;
    const ProjectSettingsState& state = *w.project_settings;
    gui::App& app = cx.app();
    // The verdict is taken against the session's settings as they are at this render, and supplies
    // both the status text and whether apply is enabled.
    const auto verdict = state.verdict(app, w.session.read(app).settings());
    const auto clear = [](Workspace& ws) { ws.project_settings.reset(); };
    const auto field = [&](std::string_view label, ProjectSettingsState::Field f) {
        return project_settings::field_stack(label, state.fields[f], window, theme);
    };
    // Each side is grown, so the two columns stay equal whatever their fields hold. The first
    // argument is the left one.
    const auto pair = [&](gui::Div a, gui::Div b) {
        gui::Div row = shared_row(theme);
        row.child(grown(std::move(a)));
        row.child(grown(std::move(b)));
        return row;
    };

    gui::Div card = sheet_card(Sheet::ProjectSettings, theme);
    card.child(sheet_title("project settings", theme));
    card.child(Workspace::settings_field("name", state.fields[ProjectSettingsState::Name], window, theme));
    card.child(
        pair(field("tempo", ProjectSettingsState::Tempo), field("meter", ProjectSettingsState::Meter)));
    card.child(Workspace::settings_field("key", state.fields[ProjectSettingsState::Key], window, theme));

    card.child(sheet_title("recording", theme));
    gui::Div values = shared_row(theme);
    values.style.align_items = gui::Align::Center;
    // These three are added without being grown, so they keep their own widths. Only the rate can
    // turn into plain text; depth and frame rate stay keys.
    values.child(project_settings::rate_key(state, theme));
    values.child(action_key_of<actions::CycleProjectBitDepth>(
        "project-settings-depth", project::bit_depth_label(state.bit_depth), theme));
    values.child(action_key_of<actions::CycleProjectFrameRate>(
        "project-settings-fps", project::frame_rate_label(state.frame_rate), theme));
    card.child(std::move(values));
    card.child(pair(field("timecode start", ProjectSettingsState::TimecodeStart),
                    field("length", ProjectSettingsState::Length)));

    // The verdict's text is muted whether or not the settings can be applied; the apply key is
    // what shows the difference.
    gui::Div status = truncated_line(verdict.status, theme.muted_text(), theme.text_size(0));
    status.id = gui::ElementId("project-settings-status");
    return finish(Sheet::ProjectSettings, std::move(card), std::move(status), "project-settings-cancel",
                  project_settings::apply_key(verdict.can_apply, theme), clear, cx, theme);
}

}  // namespace velmora::ui
