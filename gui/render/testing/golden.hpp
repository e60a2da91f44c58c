// Golden images of whole windows: a TestWindow measured and drawn with the Pango text system
// and the pinned fonts at scale 1, compared with a PNG file.
#pragma once

#include <filesystem>

namespace velmora::gui::testing {
class TestWindow;
}

namespace velmora::gui::render {
class PangoTextSystem;
class SvgIcons;
}  // namespace velmora::gui::render

namespace velmora::gui::render::testing {

// The text system a golden's window must be made with (TestWindow's text-system
// constructor), so that what layout measured is what the painter draws.
const PangoTextSystem& golden_text();

// Draws the window at its viewport and scale 1, paints the frame and compares it with the
// PNG at `golden` (tolerance 2 a channel, no differing pixel). A mismatch fails the current
// test and writes <name>.actual.png and <name>.diff.png into the temporary folder
// "velmora-goldens"; VELMORA_UPDATE_GOLDENS=1 rewrites the golden instead. `icons` may be
// null (icons then draw nothing). Gives whether it matched.
bool expect_golden(gui::testing::TestWindow& window, const std::filesystem::path& golden,
                   SvgIcons* icons = nullptr);

}  // namespace velmora::gui::render::testing
