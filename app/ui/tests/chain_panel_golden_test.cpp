// The device chain panel drawn with the real fonts against its golden image: an events track
// whose chain holds an arpeggiator, the sampler with a generated sample's waveform, its start
// and loop markers and a key range, and an effect with two inputs, one of them connected.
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
#include "model/devices/device.hpp"
#include "model/editing/editor.hpp"
#include "model/testing/session_builder.hpp"
#include "model/tracks/selection.hpp"

namespace velmora::ui {
namespace {

using devices::Domain;

// Builds a session with an events track, sets up its device chain and compares the drawn chain
// panel with a stored image. The device and media builders supply the parts, and the test joins
// them through shared ids: the sampler's source names the media asset, and the edge names the
// effect. Selection, panel height and waveform tiles are all set before the harness settles and
// draws, because the comparison takes the window as last drawn.
constexpr TrackId kKeys = 2;
constexpr AssetId kKick = 700;

// Its id, 20, is repeated in the edge pushed onto the track's chain, so the two must change
// together. The second audio input gives the panel two inputs to show.
devices::Device ducker() {
    devices::Device d;
    d.id = 20;
    d.name = "Ducker";
    d.kind = devices::NativeKind{};
    d.inputs = {{"in", Domain::Audio}, {"side", Domain::Audio}};
    d.outputs = {{"out", Domain::Audio}};
    d.params = {{"depth"}, {"release"}};
    return d;
}

import::MediaProfile kick(){import::MediaProfile p;
p.name = "kick";
p.locator = "/samples/kick.wav";
p.container = "WAV";
import::AudioStream a;
a.codec = "PCM";
a.layout = routing::ChannelLayout::stereo();
a.sample_rate = 48000;
// 96000 frames at 48000 per second make a sample of two seconds.
a.frames = 96000;
p.audio.push_back(a);
return p;
}  // namespace

TEST(ChainPanelGolden, ArpeggiatorSamplerAndATwoInputEffect) {
    // Glyph shapes decide the pixels, so without the pinned fonts the test is skipped, not failed,
    // and reports the library versions.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    testing::WorkspaceOptions o;
    o.session = velmora::testing::SessionBuilder()
                    .lane(1, "VOX")
                    .lane(kKeys, "KEYS", Domain::Events)
                    .catalog_device(kKeys, 0, 11)
                    .catalog_device(kKeys, 3, 40)
                    .device(kKeys, ducker())
                    .with([](Session& s) {
                        // The same id keys the media entry, the asset record and the sampler's
                        // source. The record's path also repeats the locator set in kick().
                        s.media.push_back({kKick, kick()});
                        s.assets[kKick] = AssetRecord{"/samples/kick.wav", AssetState::Online};
                    })
                    .edit(kKeys,
                          [](Track& t) {
                              t.chain.push_edge({20, 1, true, "Kick"});
                              // Relies on the order in which the devices were added above: the
                              // sampler is second. If another kind of device stood at index 1,
                              // std::get would throw.
                              auto& sampler = std::get<devices::NativeSampler>(t.chain.spine[1].kind);
                              sampler.source = kKick;
                              sampler.start = 0.12;
                              sampler.loop_point = 0.6;
                              sampler.key_high = 64;
                              sampler.key_low = 32;
                              // The root, 48, lies midway in the key range of 32 to 64.
                              sampler.root = 48;
                          })
                    .build();
    // Set before the harness is built, since the options are moved into it on the next line.
    o.text = &gui::render::testing::golden_text();
    testing::WorkspaceHarness h(std::move(o));
    h.edit_editor([](editing::Editor& e, editing::Editor::Cx& cx) {
        e.selection = Selection::one_track(kKeys);
        cx.notify();
    });
    // Dragged to its tallest, so that the whole sampler face shows.
    h.w().chain_panel.update(h.app(), [](ChainPanel& p, ChainPanel::Cx& cx) { p.resize(420.0f, cx); });
    // Tiles are put straight into the controller's cache, so the waveform comes from generated
    // data and no sample file has to exist.
    h.w().waveforms.update(h.app(),
                           [](waveform::WaveformController& w, waveform::WaveformController::Cx& cx) {
                               waveform::testing::cache_wanted_tiles(w);
                               cx.notify();
                           });
    // Settling comes first so that the drawn frame includes the selection, the new height and the
    // cached tiles.
    h.settle();
    h.draw();
    Assets assets;
    gui::render::SvgIcons icons(assets);
    gui::render::testing::expect_golden(h.tw(), "goldens/chain_panel@1x.png", &icons);
}

}  // namespace velmora::ui
}  // namespace velmora::ui
