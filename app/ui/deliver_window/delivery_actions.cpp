/*
 * Turns each delivery action into one call on the model that owns the state: edits go to the
 * Session, cancelling to the export job, selection to the delivery view and locating to the
 * transport. Session edits share one helper that samples the playhead and passes it to the
 * command. The models are reached through the references in DeliveryModels, so the handles behind
 * them must outlive the call. The quick starts go to the Workspace instead, which needs the window
 * as well.
 */
#include "app/ui/deliver_window/delivery_actions.hpp"

#include <utility>

#include <fmt/format.h>

#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "model/delivery/export_job.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui::delivery_actions {

namespace {

// command(Session&, at, Context<Session>&) with the playhead read just before; its refusal is
// dropped.
template <class F>
void delivery_session_command(const DeliveryModels& m, gui::App& app, F&& command) {
    // Read before the update begins, so the command gets a plain number and needs no access to the
    // transport while the Session is being changed.
    const std::uint64_t at = m.transport.read(app).position();
    // The cast discards the command's result on purpose: callers cannot tell a refused edit from
    // one that was made.
    m.session.update(app, [&](Session& s, gui::Context<Session>& scx) { (void)command(s, at, scx); });
}

}  // namespace

void add_artifact(const DeliveryModels& m, gui::App& app) {
    delivery_session_command(m, app, [](Session& s, std::uint64_t at, gui::Context<Session>& scx) {
        // The number is the current count plus one, not an id: a set of 2 asks for "Artifact 3",
        // whatever the other names are.
        return s.add_artifact(fmt::format("Artifact {}", s.delivery.artifacts.size() + 1),
                              delivery::ArtifactSource{}, at, scx);
    });
}

void apply_fix(const DeliveryModels& m, const delivery::DeliveryFix& fix, gui::App& app) {
    delivery_session_command(m, app, [&](Session& s, std::uint64_t at, gui::Context<Session>& scx) {
        return s.apply_fix(fix, at, scx);
    });
}

void cancel_export(const DeliveryModels& m, gui::App& app) {
    m.export_job.update(app, [](delivery::Export& e, gui::Context<delivery::Export>& ecx) { e.cancel(ecx); });
}

void duplicate_artifact(const DeliveryModels& m, ArtifactId id, gui::App& app) {
    delivery_session_command(m, app, [&](Session& s, std::uint64_t at, gui::Context<Session>& scx) {
        return s.duplicate_artifact(id, at, scx);
    });
}

void move_artifact(const DeliveryModels& m, ArtifactId id, std::size_t to, gui::App& app) {
    delivery_session_command(m, app, [&](Session& s, std::uint64_t at, gui::Context<Session>& scx) {
        return s.move_artifact(id, to, at, scx);
    });
}

void remove_artifact(const DeliveryModels& m, ArtifactId id, gui::App& app) {
    delivery_session_command(m, app, [&](Session& s, std::uint64_t at, gui::Context<Session>& scx) {
        return s.remove_artifact(id, at, scx);
    });
}

void rename_artifact(const DeliveryModels& m, ArtifactId id, std::string name, gui::App& app) {
    delivery_session_command(m, app, [&](Session& s, std::uint64_t at, gui::Context<Session>& scx) {
        // Moves from the by-value parameter, which relies on the command running once per call.
        return s.edit_artifact(id, std::move(name), at, scx);
    });
}

void step_artifact(const DeliveryModels& m, ArtifactId id, delivery::SheetKey key, gui::App& app) {
    delivery_session_command(m, app, [&](Session& s, std::uint64_t at, gui::Context<Session>& scx) {
        return s.step_artifact(id, key, at, scx);
    });
}

void select_artifact(const DeliveryModels& m, ArtifactId id, gui::App& app) {
    m.view.update(app, [&](DeliverView& v, gui::Context<DeliverView>& vcx) {
        // The id is stored as given, without a check that the session has such an artifact.
        v.selected = id;
        vcx.notify();
    });
}

void locate_playhead(const DeliveryModels& m, std::uint64_t at, gui::App& app) {
    m.transport.update(app,
                       [&](transport::Transport& t, transport::Transport::Cx& tcx) { t.locate(at, tcx); });
}

DeliveryModels models_of(const Workspace& w) {
    // The result refers to the handles inside `w` and owns none, so use it while the Workspace
    // lives and do not store it.
    return {w.session, w.transport, w.export_job, w.deliver_view};
}

void deliver_mixdown(Workspace& w, gui::Window& window, gui::Context<Workspace>& cx) {
    w.deliver_preset("Mixdown", delivery::ArtifactSource{}, window, cx);
}

void deliver_stems(Workspace& w, gui::Window& window, gui::Context<Workspace>& cx) {
    delivery::ArtifactSource each;
    each.kind = delivery::ArtifactSource::Kind::Each;
    w.deliver_preset("Stems", std::move(each), window, cx);
}

}  // namespace velmora::ui::delivery_actions
