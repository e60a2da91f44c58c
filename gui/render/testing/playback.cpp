/*
 * Derives a playback frame from a base display list, which stays unchanged. Items are copied in
 * order, so they paint as before, except that two texts are reshaped on the way. A waveform and a
 * playhead are then added on top. The result depends only on the arguments, so the same `n` gives
 * the same frame.
 */
#include "gui/render/testing/playback.hpp"

#include <cmath>
#include <memory>

#include <fmt/format.h>

namespace velmora::gui::render::testing {

DisplayList playback_frame(const DisplayList& base, const TextSystem& text, int n) {
    DisplayList out;
    int readings = 0;
    const GlobalElementId transport{{ElementId("transport")}};
    for (const auto& item : base.items()) {
        const auto* id = base.element_of(item);
        // Element numbers belong to the list that interned them, so each id is interned again in
        // `out`.
        const std::uint32_t element = id != nullptr ? out.intern(*id) : DisplayList::kNoElement;
        if (const auto* t = std::get_if<TextLine>(&item.op); t != nullptr && t->line && readings < 2 &&
                                                             id != nullptr &&
                                                             id->display().starts_with("track-header")) {
            // The first two header texts become level readings that change every frame.
            TextLine changed = *t;
            const Font font = t->line->runs.empty() ? Font{"Ioskeley Mono"} : t->line->runs.front().font;
            // Frame 5 gives "-6.5 dB" for the first reading and "-6.6 dB" for the second.
            changed.line = std::make_shared<const ShapedLine>(text.shape_line(
                fmt::format("{:.1f} dB", -6.0 - 0.1 * (n + readings)), t->line->font_size, font, t->color));
            out.push(std::move(changed), element);
            ++readings;
            continue;
        }
        out.push(item.op, element);
    }
    const std::uint32_t element = out.intern(transport);
    // The scope strip: a waveform along the top right that moves every frame.
    PathBuilder scope;
    // 61 points, 3 px apart from x = 1200 to 1380, with y between 8 and 28. As `i + n` is the
    // phase, each frame shows the last one's curve moved one point left.
    for (int i = 0; i <= 60; ++i) {
        const float x = 1200.0f + static_cast<float>(i) * 3.0f;
        const float y = 18.0f + 10.0f * std::sin(static_cast<float>(i + n) * 0.4f);
        if (i == 0)
            scope.move_to({x, y});
        else
            scope.line_to({x, y});
    }
    if (auto path = scope.build())
        out.push(PathOp{std::move(*path), Stroke{1.5f, {}}, {0.3f, 0.9f, 0.6f, 1}}, element);
    // The playhead, 1 px further every frame.
    out.push(Quad{{{400.0f + static_cast<float>(n), 36}, {1, 864}}, {1, 0.3f, 0.2f, 0.9f}, {}, {}, {}},
             element);
    return out;
}

}  // namespace velmora::gui::render::testing
