// The project window's side of deliveries: minting artifacts and showing them in the delivery
// window, starting and measuring renders through the window's export job, and the delivery
// folder.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/shell/settings_store.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/deliver_window/deliver_window.hpp"
#include "app/ui/workspace/deliveries.hpp"
#include "app/ui/workspace/workspace.hpp"
#include "gui/core/platform.hpp"
#include "model/delivery/export_job.hpp"
#include "model/editing/editor.hpp"
#include "model/playback/snapshot.hpp"
#include "model/session/delivery_host.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

constexpr gui::Size kDeliverWindowSize{1280, 760};

// The spec each artifact's renders aim at: its own, else the delivery's; none with neither.
delivery::job::SpecOf loudness_lookup(const delivery::Delivery& d) {
    // The specs are copied into a map that the returned function owns, so the lookup does not
    // depend on the delivery after this call. With a delivery spec X, an artifact with its own
    // spec Y gets Y and one without gets X. An artifact with neither has no entry and reads as
    // none.
    std::map<ArtifactId, delivery::LoudnessSpec> specs;
    for (const auto& artifact : d.artifacts) {
        if (artifact.loudness) {
            specs.emplace(artifact.id, *artifact.loudness);
        } else if (d.loudness) {
            specs.emplace(artifact.id, *d.loudness);
        }
    }
    return [specs = std::move(specs)](ArtifactId id) -> std::optional<delivery::LoudnessSpec> {
        if (auto found = specs.find(id); found != specs.end()) return found->second;
        return std::nullopt;
    };
}

// The number the next artifact of the delivery takes in its name.
std::size_t next_number(const Workspace& w, gui::App& app) {
    // The count is read before the new artifact is added: with two artifacts in the delivery the
    // next name takes 3.
    return w.session.read(app).delivery.artifacts.size() + 1;
}

// Adds an artifact to the delivery, over `range` when one is given, then selects it in the
// delivery view and shows this project's delivery window. A refused artifact or range shows
// nothing; a refused range leaves the artifact without one.
void mint(Workspace& w, std::string name, delivery::ArtifactSource source,
          std::optional<std::pair<Samples, Samples>> range, gui::Window& window, Workspace::Cx& cx) {
    gui::App& app = cx.app();
    const std::uint64_t at = w.transport.read(app).position();
    // The count from before the add lets the update below confirm that the list really grew. Only
    // then is its last element taken to be the new artifact.
    const std::size_t before = w.session.read(app).delivery.artifacts.size();
    std::optional<ArtifactId> minted;
    w.session.update(app, [&](Session& s, gui::Context<Session>& scx) {
        if (!s.add_artifact(std::move(name), std::move(source), at, scx)) return;
        if (s.delivery.artifacts.size() <= before) return;
        const ArtifactId added = s.delivery.artifacts.back().id;
        // `minted` is set only after the range was accepted. A refusal leaves it empty, and the
        // function then ends before the selection and the window are touched.
        if (range && !s.mark_artifact_range(added, range->first, range->second, at, scx)) return;
        minted = added;
    });
    if (!minted) return;
    // The selection is set before the window is shown, so a newly opened window already has the
    // new artifact selected.
    w.deliver_view.update(app, [&](DeliverView& v, gui::Context<DeliverView>& vcx) {
        v.selected = *minted;
        vcx.notify();
    });
    w.show_deliver_window(window, cx);
}

}  // namespace

void Workspace::deliver_preset(std::string_view label, delivery::ArtifactSource source, gui::Window& window,
                               Cx& cx) {
    // The label and the number make the name: "Stems" in a delivery of three artifacts becomes
    // "Stems 4". No range is passed, so none is marked.
    mint(*this, fmt::format("{} {}", label, next_number(*this, cx.app())), std::move(source), std::nullopt,
         window, cx);
}

void Workspace::stem_from_selection(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const std::optional<TrackId> track = editor.read(app).selection.track();
    if (!track) return;
    // The pointer leads into the session, which `mint` is about to update. It is used only to
    // build the name, and that string is complete before `mint` runs. A track named "Bass" gives
    // "Bass stem"; an id the session does not find gives plain "Stem".
    const Track* found = session.read(app).track(*track);
    delivery::ArtifactSource source;
    source.kind = delivery::ArtifactSource::Group;
    source.members = {*track};
    mint(*this, found ? fmt::format("{} stem", found->name) : std::string("Stem"), std::move(source),
         std::nullopt, window, cx);
}

void Workspace::export_time_selection(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const auto& range = editor.read(app).range;
    if (!range) return;
    // The two ends are copied into a pair here, so `mint` does not depend on the editor's range.
    // The source stays as its type's defaults make it.
    mint(*this, fmt::format("Range {}", next_number(*this, app)), delivery::ArtifactSource{},
         std::pair{range->start, range->end}, window, cx);
}

void Workspace::show_deliver_window(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    gui::Windows& windows = window.windows();
    const gui::EntityId self = cx.entity_id();
    // Only this project's delivery window: another project's shows another delivery set.
    for (const gui::WindowHandle& handle : windows.windows()) {
        // Starts false for each window and turns true only when the root is a DeliverWindow whose
        // workspace has this entity's id. A window with another kind of root is passed over.
        bool ours = false;
        (void)handle.update([&](gui::Window& open) {
            const auto root = open.root().downcast<DeliverWindow>();
            ours = root && root->read(app).workspace.entity_id() == self;
        });
        // An open delivery window is brought forward instead of a second one being made, and the
        // search ends there.
        if (ours) {
            windows.activate(handle.id());
            return;
        }
    }
    const gui::FocusHandle focus = deliver_view.read(app).focus;
    // The builder below moves `root` out through a reference to this local, so it has to run at
    // most once and before this function returns.
    DeliverWindow root{cx.weak_entity(), deliver_view, session, transport, export_job, drag_state};
    auto opened = windows.open_window(
        {"Velmora \u2014 Deliver", kDeliverWindowSize, true,
         [&root](gui::Window&, gui::App& a) -> gui::AnyView { return a.insert(std::move(root)); }});
    // A window that could not be opened is not reported.
    if (opened) (void)opened->update([&](gui::Window& open) { open.focus(focus); });
}

void Workspace::start_export(std::optional<ArtifactId> artifact, Cx& cx) {
    gui::App& app = cx.app();
    const PlatformCapabilities caps = capabilities;
    const Session& s = session.read(app);
    // The plan covers every artifact at first, because pre-flight judges it whole; it is narrowed
    // to one artifact only further down.
    delivery::DeliveryPlan plan = s.delivery_plan(s.delivery, delivery_stamp(stamps));
    const DeliveryHost host = delivery_host(export_job.read(app), caps);
    // The check looks at the whole delivery, also when one artifact is delivered.
    std::optional<std::string> refusal;
    for (const auto& finding : s.preflight(s.delivery, plan, host)) {
        // The first blocking finding decides and supplies the text shown as the project's status.
        // Findings of other levels do not stop the export.
        if (finding.level == delivery::FindingLevel::Block) {
            refusal = finding.text;
            break;
        }
    }
    if (refusal) {
        project_status = ProjectStatus::failed(std::move(*refusal));
        cx.notify();
        return;
    }
    // Trimming comes after the check, so a blocking finding about another artifact stops this one
    // too. If A has two renders and B has one, asking for A leaves two; with no artifact given,
    // all three stay.
    if (artifact)
        std::erase_if(plan.renders,
                      [&](const delivery::PlannedRender& r) { return r.artifact != *artifact; });
    const delivery::job::SpecOf spec_of = loudness_lookup(s.delivery);
    // The job receives a shared, read-only snapshot built at this moment, together with the plan
    // and the lookup, rather than the session itself.
    auto snapshot = std::make_shared<const playback::PlaybackSnapshot>(s.playback_snapshot());
    export_job.update(app, [&](delivery::Export& e, gui::Context<delivery::Export>& ecx) {
        e.start(std::move(plan), std::move(snapshot), spec_of, ecx);
    });
}

void Workspace::measure_artifact(ArtifactId artifact, Cx& cx) {
    gui::App& app = cx.app();
    const Session& s = session.read(app);
    const delivery::DeliveryPlan plan = s.delivery_plan(s.delivery, delivery_stamp(stamps));
    // Points into `plan`, which is const and outlives the pointer's use. The search stops at the
    // first match, so an artifact with several renders is measured by its first one.
    const delivery::PlannedRender* render = nullptr;
    for (const auto& r : plan.renders) {
        if (r.artifact == artifact) {
            render = &r;
            break;
        }
    }
    // An artifact with no render in the plan is left unmeasured, and nothing is reported.
    if (!render) return;
    std::optional<delivery::LoudnessSpec> spec;
    if (const auto* found = s.delivery.artifact(artifact))
        spec = found->loudness ? found->loudness : s.delivery.loudness;
    auto snapshot = std::make_shared<const playback::PlaybackSnapshot>(s.playback_snapshot());
    // The job takes its render by value, while `render` points into a plan that ends with this
    // function.
    delivery::PlannedRender copy = *render;
    export_job.update(app, [&](delivery::Export& e, gui::Context<delivery::Export>& ecx) {
        e.measure(std::move(copy), std::move(spec), std::move(snapshot), ecx);
    });
}

// Returns once the prompt has been requested; the folder changes later, in the callback. `windows`
// is held by reference through the callback and the spawned step, so it has to outlive both.
void Workspace::choose_delivery_folder(gui::Window& window, Cx& cx) {
    gui::PathPromptOptions options;
    options.files = false;
    options.directories = true;
    options.multiple = false;
    options.label = "Choose a delivery folder";
    gui::Windows& windows = window.windows();
    windows.platform().prompt_for_paths(
        std::move(options),
        [weak = cx.weak_entity(), &windows](std::optional<std::vector<std::string>> paths) {
            // A dismissed prompt, an empty list or an empty first path keeps the present folder.
            if (!paths || paths->empty() || paths->front().empty()) return;
            // The answer may come inside another update: the window takes it after that ends.
            windows.app()
                .spawn([weak, &windows, folder = std::filesystem::path(paths->front())](gui::App& app) {
                    (void)weak.update(app, [&](Workspace& w, Cx& wcx) {
                        // The folder goes to two places: the settings, from which
                        // `delivery_writer` can build a writer again, and the export job, whose
                        // current writer is replaced below. Changing only one would let the named
                        // folder and the one written to differ.
                        settings::update(windows,
                                         [&](settings::Settings& s) { s.deliver.destination = folder; });
                        w.export_job.update(app,
                                            [&](delivery::Export& e, gui::Context<delivery::Export>& ecx) {
                                                e.set_writer(delivery_writer_at(folder), ecx);
                                            });
                        wcx.notify();
                    });
                })
                .detach();
        });
}

}  // namespace velmora::ui
