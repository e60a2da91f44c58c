// What the delivery actions do, one function per action, for every window that handles them:
// the project window's Workspace and the delivery window's root call the same ones. Each
// session command reads the playhead as its ledger position, and a refused edit is dropped,
// leaving the session as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/app.hpp"
#include "model/ids.hpp"

namespace velmora::delivery {
struct DeliveryFix;
enum class SheetKey : std::uint8_t;
}  // namespace velmora::delivery
namespace velmora::gui {
class Window;
}
namespace velmora::ui {
struct DeliverView;
}

namespace velmora::ui::delivery_actions {

// The models the delivery actions change, shared by the project window and the delivery window.
struct DeliveryModels {
    const gui::Entity<Session>& session;
    const gui::Entity<transport::Transport>& transport;
    const gui::Entity<delivery::Export>& export_job;
    const gui::Entity<DeliverView>& view;
};

// "Artifact {n + 1}" over the mix, at the end of a set of n.
void add_artifact(const DeliveryModels& m, gui::App& app);
void apply_fix(const DeliveryModels& m, const delivery::DeliveryFix& fix, gui::App& app);
void cancel_export(const DeliveryModels& m, gui::App& app);
void duplicate_artifact(const DeliveryModels& m, ArtifactId id, gui::App& app);
void move_artifact(const DeliveryModels& m, ArtifactId id, std::size_t to, gui::App& app);
void remove_artifact(const DeliveryModels& m, ArtifactId id, gui::App& app);
void rename_artifact(const DeliveryModels& m, ArtifactId id, std::string name, gui::App& app);
void step_artifact(const DeliveryModels& m, ArtifactId id, delivery::SheetKey key, gui::App& app);
// The delivery view shows `id`; the session is not touched.
void select_artifact(const DeliveryModels& m, ArtifactId id, gui::App& app);
void locate_playhead(const DeliveryModels& m, std::uint64_t at, gui::App& app);

// The models of the project window `w`.
DeliveryModels models_of(const Workspace& w);

// The quick starts, minted by the project window's Workspace, selected and shown in its
// delivery window: "Mixdown {n}" over the mix; "Stems {n}", one file per track of every track.
void deliver_mixdown(Workspace& w, gui::Window& window, gui::Context<Workspace>& cx);
void deliver_stems(Workspace& w, gui::Window& window, gui::Context<Workspace>& cx);

}  // namespace velmora::ui::delivery_actions
