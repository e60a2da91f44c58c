/*
 * Shows an edit view's rows in a test window, with a small host in place of the page around them.
 * The window's root callback builds the entities in the order they depend on each other: session,
 * editor, transport and waveforms, then the view, then the host that redraws when the view
 * notifies. Tests change the fake backend or the host's scroll offset and then settle, which runs
 * the window until it is idle. The fakes are shared between the callback and the rig, so they
 * outlive the construction.
 */
#include "app/ui/testing/edit_rows_rig.hpp"

#include <utility>

#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/widgets/row_stack.hpp"
#include "model/editing/editor.hpp"
#include "model/live/live_input.hpp"
#include "model/playback/testing/fake_playback_backend.hpp"
#include "model/testing/fake_audio_input.hpp"
#include "model/testing/fake_event_input.hpp"
#include "model/testing/transport_rig.hpp"
#include "model/transport/testing/fake_transport_session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui::testing {

gui::AnyElement RowsHost::render(gui::Window& window, gui::Context<RowsHost>& cx) {
    gui::Div clip;
    clip.style.size = {gui::Length::full(), gui::Length::px(height)};
    clip.style.overflow_x = gui::Overflow::Hidden;
    clip.style.overflow_y = gui::Overflow::Hidden;
    clip.style.direction = gui::FlexDirection::Column;
    if (probes) {
        // The probe builders change the view and need its context, so each one runs inside an
        // update of the view.
        const auto probe = [&](auto make) {
            return view.update(cx.app(), [&](EditView& v, EditView::Cx& vcx) { return make(v, vcx); });
        };
        gui::Div strip;
        strip.style.flex_none();
        strip.style.size = {gui::Length::full(), gui::Length::px(20)};
        strip.style.direction = gui::FlexDirection::Row;
        gui::Div corner;
        corner.style.flex_none();
        // The spacer is as wide as the row headers, so the timeline probe starts at the same x as
        // the lanes' content.
        corner.style.size.width = gui::Length::px(view.read(cx.app()).header_width);
        strip.child(std::move(corner));
        gui::Div timeline;
        timeline.style.position = gui::Position::Relative;
        timeline.style.flex_1();
        // A minimum width of zero lets the timeline shrink below the width of its content instead
        // of pushing the strip wider.
        timeline.style.min_size.width = gui::Length::px(0);
        timeline.child(
            probe([&](EditView& v, EditView::Cx& vcx) { return v.timeline_probe_element(window, vcx); }));
        strip.child(std::move(timeline));
        clip.child(std::move(strip));
        clip.child(probe([&](EditView& v, EditView::Cx& vcx) { return v.rows_probe_element(window, vcx); }));
    }
    gui::Div holder;
    // The negative margin moves the stack up under the clip's hidden overflow: with a scroll of
    // 100, the content 100 points down sits at the top edge of the rows' area.
    holder.style.margin.top = -scroll;
    // Without this the column could squeeze the stack to the height that is left, and scrolling
    // would have nothing to reveal.
    holder.style.flex_none();
    holder.style.size.width = gui::Length::full();
    const editing::Editor& e = view.read(cx.app()).editor.read(cx.app());
    // The stack is told the height of all rows up front, while its callback builds just the rows
    // between the top and bottom it is given.
    const float total = e.rows(view.read(cx.app()).session.read(cx.app())).total();
    holder.child(std::unique_ptr<gui::CustomElement>(std::make_unique<RowStack>(
        window, cx.app(),
        [view = view](gui::Window& w, gui::App& app, float top, float bottom) {
            return view.update(
                app, [&](EditView& v, EditView::Cx& vcx) { return v.build_rows(w, vcx, top, bottom); });
        },
        total)));
    clip.child(std::move(holder));
    // The view's root follows the lane drags; here the rows' host stands in for it.
    (void)view.update(cx.app(), [&](EditView& v, EditView::Cx& vcx) { v.wire_lane_drags(clip, vcx); });
    return clip;
}

gui::AnyElement RowsRoot::render(gui::Window& window, gui::Context<RowsRoot>&) {
    gui::Style style;
    style.size = {gui::Length::full(), gui::Length::full()};
    return gui::embed(window, host, style);
}

namespace {

// The transport session can't be made with the other two fakes because it needs the app, so it
// stays null until the root callback runs.
struct Fakes {
    std::shared_ptr<live::FakeEventInput> midi = std::make_shared<live::FakeEventInput>();
    std::shared_ptr<routing::testing::FakeAudioInput> audio =
        std::make_shared<routing::testing::FakeAudioInput>();
    std::shared_ptr<transport::testing::FakeTransportSession> session;
};

}  // namespace

EditRowsRig::EditRowsRig(Session session, Theme theme, gui::Size size, bool probes)
    : backend(std::make_shared<playback::testing::FakePlaybackBackend>()), size_(size) {
    auto fakes = std::make_shared<Fakes>();
    // The type-erased pointer still destroys the fakes correctly and keeps their type private to
    // this source.
    keep_ = fakes;
    // The callback refers to the constructor's arguments and moves the session out of them, so it
    // may run just once, and before the constructor returns.
    auto root = [&, fakes](gui::Window&, gui::App& app) -> gui::AnyView {
        app.set_global<Theme>(theme);
        session_ = app.insert(std::move(session));
        editor_ = app.make<editing::Editor>(
            [&](editing::Editor::Cx& cx) { return editing::Editor::create(*session_, cx); });
        const auto live = live::LiveInput::create(fakes->midi, app);
        fakes->session = std::make_shared<transport::testing::FakeTransportSession>(app);
        transport_ = transport::Transport::create(app, fakes->session, backend, live, fakes->audio);
        transport_session = fakes->session;
        audio_input = fakes->audio;
        const auto drag = app.insert(SessionDragState(*session_));
        const auto help = app.insert(help::HelpMode{});
        const auto waveforms =
            app.make<waveform::WaveformController>([&](waveform::WaveformController::Cx& cx) {
                // The renderer reports success without sending a tile, so the rows are drawn
                // without waveform data and no audio is needed.
                return waveform::WaveformController::create(
                    *session_, *editor_,
                    [](const waveform::WaveformRenderRequest&, const waveform::StopCheck&,
                       const waveform::TileSink&) -> std::expected<void, std::string> { return {}; },
                    1, cx);
            });
        const auto view = app.make<EditView>([&](EditView::Cx& cx) {
            return EditView::create(*session_, *editor_, *transport_, drag, help, waveforms, {}, cx);
        });
        host_ = app.make<RowsHost>([&](gui::Context<RowsHost>& cx) {
            // The host builds its elements from the view, so a change in the view has to mark the
            // host for redrawing. The subscription is detached because no one keeps its handle.
            cx.observe(view, [](RowsHost&, const auto&, gui::Context<RowsHost>& hcx) {
                  hcx.notify();
              }).detach();
            return RowsHost{view, static_cast<float>(size_.height), 0, probes};
        });
        root_ = app.insert(RowsRoot{*host_});
        return *root_;
    };
    tw_ = std::make_unique<gui::testing::TestWindow>(root, size_);
    transport_session = fakes->session;
    audio_input = fakes->audio;
    tw_->draw(size_);
}

EditRowsRig::~EditRowsRig() = default;

void EditRowsRig::engine_at(std::uint64_t position, bool playing) {
    // The published state carries the snapshot revision that the transport holds now, so it
    // describes the current snapshot and not an earlier one.
    const auto revision = transport_->read(app()).snapshot_revision();
    backend->publish(velmora::testing::engine_state(
        playing ? playback::EnginePhase::Playing : playback::EnginePhase::Stopped, position, revision));
    settle();
}

void EditRowsRig::scroll_to(float offset) {
    host_->update(app(), [&](RowsHost& r, gui::Context<RowsHost>& cx) {
        r.scroll = offset;
        // The offset belongs to the host and the view knows nothing of it, so the host must ask
        // for the redraw itself.
        cx.notify();
    });
    settle();
}

}  // namespace velmora::ui::testing
