// The mixer drawn with the real fonts against its golden image: the master strip and five strips
// (a bus with its feeds, a folder child, an expanded 5.1 track with its spatial fields, a track
// with sends and an automated one) under the open routing panel.
#include <gtest/gtest.h>

#include "app/shell/assets.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/svg_icons.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

using automation::ParamRef;
using routing::ChannelLayout;
using routing::ChannelRole;

// Builds a session in which each strip shows something different, so one image covers many drawing
// paths. Changing a value here changes the picture and calls for a new golden image.
Session five_strips() {
    return velmora::testing::SessionBuilder()
        .bus(1, "DRUMS")
        .lane(2, "KICK")
        .output(2, 1)
        .catalog_device(2, 3, 20)
        .lane(3, "AMBIENCE")
        .lane(4, "VOX")
        .catalog_device(4, 3, 40)
        .catalog_device(4, 4, 41)
        .send(4, 1, -6.5f)
        .send(4, 5, 0.0f)
        .edit(4,
              [](Track& t) {
                  // Sends are indexed in the order of the send calls, so index 1 is the one to
                  // track 5. The send to bus 1 keeps its own tap, and the strip shows both kinds
                  // of row.
                  t.sends[1].tap = routing::SendTap::Pre;
                  t.armed = true;
                  t.volume_db = -3.5f;
                  t.pan = -0.4f;
              })
        .lane(5, "PAD")
        .edit(5,
              [](Track& t) {
                  t.automation = AutomationMode::Read;
                  t.solo = true;
                  // One point at sample 0 with a Hold shape gives −9 dB at every later position,
                  // so the drawn level doesn't depend on where the playhead stands. The curve
                  // stores parameter values, hence the conversion from decibels.
                  t.bindings.push_back(automation::Binding{
                      automation::ControlSource{automation::Curve({
                          {1, Samples{0}, ParamRef::track_volume(5).from_domain(-9.0f), Shape{Shape::Hold}},
                      })},
                      ParamRef::track_volume(5), automation::Binding::full_depth});
              })
        .edit(2, [](Track& t) { t.muted = true; })
        .with([](Session& s) {
            s.master_db = -1.0f;
            s.multichannel.project_output.layout = ChannelLayout::surround51();
            // The call to at needs the audio declaration that lane(3) made; it throws for a track
            // without one.
            auto& a = s.multichannel.tracks.at(3);
            a.layout = ChannelLayout::surround51();
            // Format and panner are both derived from the layout, so the layout has to be assigned
            // first.
            a.format = routing::TrackFormat::fixed(a.layout);
            a.panner = routing::Panner::centred(a.layout);
            a.panner.positions[ChannelRole::Left].azimuth_degrees = -30.0f;
            a.panner.positions[ChannelRole::Right].azimuth_degrees = 30.0f;
            // Left and right above change their azimuth alone and keep the rest of the centred
            // position, whereas the surrounds are replaced whole. Their second values have
            // opposite signs, so the two fields are drawn differently.
            a.panner.positions[ChannelRole::LeftSurround] = {-110.0f, 20.0f, 0.0f, -3.0f};
            a.panner.positions[ChannelRole::RightSurround] = {110.0f, -20.0f, 0.0f, -3.0f};
            routing::Connection c;
            c.source = routing::Endpoint::track(3);
            c.destination = routing::Endpoint::project_output();
            c.matrix.source_channels = 6;
            c.matrix.destination_channels = 6;
            // Fills the diagonal from (0, 0) to (5, 5) at gain 0, six cells of a six by six
            // matrix, so each channel goes to the output channel of the same number.
            for (std::uint16_t i = 0; i < 6; ++i) c.matrix.cells.push_back({i, i, 0.0f});
            c.adaptation = routing::ChannelAdaptation::manual();
            s.multichannel.routing.connections.push_back(c);
        })
        .build();
}

TEST(MixerGolden, MasterAndFiveStripsUnderTheRoutingPanel) {
    // Text drawn with other fonts would not match the image, so the test is skipped, with the
    // library versions as the message, when the pinned fonts are absent.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    testing::WorkspaceOptions o;
    o.session = five_strips();
    o.text = &gui::render::testing::golden_text();
    testing::WorkspaceHarness h(std::move(o));
    h.edit([&](Workspace& w, Workspace::Cx& cx) { w.set_view(WorkspaceView::Mix, h.tw().window(), cx); });
    // The routing panel needs exactly one selected audio track to show a matrix. The selection is
    // written directly into the editor, so notify is what tells the views to redraw.
    h.edit_editor([](editing::Editor& e, gui::Context<editing::Editor>& cx) {
        e.selection = Selection::one_track(3);
        cx.notify();
    });
    // The chain panel folded down, so that the strips have the window's height.
    h.w().chain_panel.update(h.app(), [](ChainPanel& p, ChainPanel::Cx& cx) {
        p.open = false;
        cx.notify();
    });
    h.w().mix_view.update(h.app(), [&](MixView& v, MixView::Cx& cx) {
        // The strip starts collapsed, so one toggle opens it. A second toggle would close it
        // again.
        v.toggle_channel_strip(3, cx);
        v.set_routing_open(true, cx);
    });
    // Lets the changes notified above take effect before the window is captured.
    h.settle();
    Assets assets;
    gui::render::SvgIcons icons(assets);
    gui::render::testing::expect_golden(h.tw(), "goldens/mixer@1x.png", &icons);
}

}  // namespace
}  // namespace velmora::ui
