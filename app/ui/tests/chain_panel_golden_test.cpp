// The device chain panel drawn with the real fonts against its golden image: an events track
// with an arpeggiator, a sampler holding a generated sample with its markers and key range, and
// an effect with two inputs whose side input is fed from another track.
#include <gtest/gtest.h>

#include "app/shell/assets.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/testing/generated_tiles.hpp"
#include "app/ui/testing/workspace_harness.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/svg_icons.hpp"
#include "gui/render/testing/golden.hpp"
#include "model/editing/editor.hpp"
#include "model/testing/session_builder.hpp"

namespace velmora::ui {
namespace {

constexpr AssetId kSample = 77;

Session chain_scene() {
    velmora::testing::SessionBuilder b;
    b.lane(1, "Kick")
        .lane(2, "Keys", devices::Domain::Events)
        .catalog_device(2, 0, 40)
        .catalog_device(2, 3, 41);
    b.edit(2, [](Track& t) {
        auto& sampler = std::get<devices::NativeSampler>(t.chain.spine[1].kind);
        sampler.source = kSample;
        sampler.start = 0.1;
        sampler.loop_point = 0.6;
        sampler.key_low = 36;
        sampler.key_high = 72;
        sampler.root = 48;
        devices::Device ducker;
        ducker.id = 42;
        ducker.name = "ducker";
        ducker.kind = devices::NativeKind{};
        ducker.inputs = {{"in", devices::Domain::Audio}, {"side", devices::Domain::Audio}};
        ducker.outputs = {{"out", devices::Domain::Audio}};
        t.chain.spine.push_back(std::move(ducker));
        t.chain.edges.push_back(devices::Edge{42, 1, true, "Kick"});
    });
    b.with([](Session& s) {
        s.assets[kSample] = AssetRecord{"/samples/pad.wav", AssetState::Online};
        import::MediaProfile profile;
        profile.name = "pad";
        profile.locator = "/samples/pad.wav";
        import::AudioStream stream;
        stream.sample_rate = 48000;
        stream.frames = 96000;
        profile.audio.push_back(stream);
        s.media.push_back(ImportedMedia{kSample, profile});
    });
    return b.build();
}

TEST(ChainPanelGolden, ArpeggiatorSamplerAndATwoInputEffect) {
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    testing::WorkspaceOptions o = testing::with_session(chain_scene());
    o.text = &gui::render::testing::golden_text();
    testing::WorkspaceHarness h(std::move(o));
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.selection = Selection::one_track(2);
        cx.notify();
    });
    h.draw();
    h.w().waveforms.update(h.app(),
                           [](waveform::WaveformController& w, waveform::WaveformController::Cx& cx) {
                               waveform::testing::cache_wanted_tiles(w);
                               cx.notify();
                           });
    h.settle();
    Assets assets;
    gui::render::SvgIcons icons(assets);
    gui::render::testing::expect_golden(h.tw(), "goldens/chain_panel@1x.png", &icons);
}

}  // namespace
}  // namespace velmora::ui
