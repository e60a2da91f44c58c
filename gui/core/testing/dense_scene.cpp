/*
 * Builds the element tree of a busy arrangement window: a tool bar over a body of two scrolling
 * columns, track headers and clip lanes, with a menu deferred on top. dense_scene() calls the
 * small builders above it; each fills a Div that is then moved into its parent, so a child has to
 * be complete before it is handed over. Content depends only on the options and the loop indices,
 * with no random numbers or shared state, so equal options describe the same scene. The waveform
 * paths are not made up front: a clip stores a closure that builds its path once it is given its
 * bounds.
 */
#include "gui/core/testing/dense_scene.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "gui/core/display_list.hpp"
#include "gui/core/frame.hpp"

namespace velmora::gui::testing {

namespace {

// Serves both the tool bar and the menu. The strings are taken by value and moved on, and the
// caller may still change the returned Div before adding it, as the menu does with the height.
Div button(std::string id, std::string label) {
    Div d;
    d.id = ElementId(std::move(id));
    d.style.padding = {2, 8, 2, 8};
    d.style.border_widths = Edges<float>::all(1);
    d.style.border_color = rgb(0x444444);
    d.style.radii = Corners<float>::all(3);
    d.style.background = rgb(0x2a2a2a);
    d.style.hover = StyleRefinement{rgb(0x333333), {}, {}, {}};
    d.style.cursor = Cursor::PointingHand;
    d.style.align_items = Align::Center;
    d.child(Text{std::move(label)});
    return d;
}

Div toolbar() {
    Div bar;
    bar.id = ElementId("toolbar");
    bar.style.size.height = px(36);
    bar.style.padding = {4, 10, 4, 10};
    bar.style.gap_x = 6;
    bar.style.align_items = Align::Center;
    bar.style.background = rgb(0x1c1c1c);
    bar.style.border_widths.bottom = 1;
    bar.style.border_color = rgb(0x333333);
    const char* labels[] = {"Play", "Stop", "Record", "Loop", "Metronome", "Snap", "Grid 1/16", "Follow"};
    // The ids come from the labels, as in "tool-Play", so two equal labels would give two siblings
    // the same id.
    for (const char* label : labels) bar.child(button(fmt::format("tool-{}", label), label));
    // The empty growing box takes up the width the buttons leave, which pushes the readout to the
    // far end.
    Div spacer;
    spacer.style.grow = 1;
    bar.child(std::move(spacer));
    Div readout;
    readout.style.text.family = "Ioskeley Mono";
    readout.style.text.size = FontSize::px(15);
    readout.child(Text{"001.01.000  120.00 bpm  4/4"});
    bar.child(std::move(readout));
    return bar;
}

Div track_header(int t) {
    Div h;
    h.id = ElementId("track-header", static_cast<std::uint64_t>(t));
    // lane() uses the same 48 px, so a track's header and its lane are equally tall; change the
    // two together.
    h.style.size.height = px(48);
    h.style.padding = {4, 6, 4, 6};
    h.style.gap_x = 4;
    h.style.align_items = Align::Center;
    h.style.background = rgb(t % 2 ? 0x242424 : 0x202020);
    h.style.border_widths.bottom = 1;
    h.style.border_color = rgb(0x333333);
    Div name;
    name.style.grow = 1;
    // A zero minimum lets the name shrink below the width of its text, so that truncation comes
    // into play. In the 240 px column the name gets about 150 px: 12 go to padding, 42 to the
    // icons, 10 to the meter, 6 to the LED and 20 to the five gaps.
    name.style.min_size.width = px(0);
    name.style.overflow_x = Overflow::Hidden;
    name.style.text.wrap = false;
    name.style.text.truncate = Truncate::End;
    name.style.text.size = FontSize::px(12);
    name.child(Text{fmt::format("Track {} — Lead Vocal Double", t + 1)});
    h.child(std::move(name));
    for (const char* kind : {"mute", "solo", "arm"}) {
        Icon icon;
        icon.path = fmt::format("icons/{}.svg", kind);
        icon.tint = rgb(0xcccccc);
        icon.style.size = {px(14), px(14)};
        h.child(std::move(icon));
    }
    // A meter: two bars with a disc LED.
    Div meter;
    // Two bars of 4 px and the 2 px gap fill the 10 px width exactly.
    meter.style.size = {px(10), px(36)};
    meter.style.gap_x = 2;
    meter.style.align_items = Align::End;
    for (int c = 0; c < 2; ++c) {
        Div bar;
        // The remainder keeps the height between 30 and 99 percent and varies it by track and bar.
        // Track 9 gives 30 + 63 = 93 for its first bar and 30 + 76 % 70 = 36 for its second.
        bar.style.size = {px(4), percent(static_cast<float>(30 + (t * 7 + c * 13) % 70))};
        bar.style.background = rgb(0x3fbf5f);
        meter.child(std::move(bar));
    }
    h.child(std::move(meter));
    Div led;
    led.style.size = {px(6), px(6)};
    led.style.radii = Corners<float>::all(9999);
    led.style.background = rgb(0xf07d12);
    h.child(std::move(led));
    return h;
}

Div lane(int t, const DenseSceneOptions& o) {
    Div l;
    l.id = ElementId("lane", static_cast<std::uint64_t>(t));
    l.style.size.height = px(48);
    // Makes the lane the box against which its absolutely placed clips measure their insets and
    // widths.
    l.style.position = Position::Relative;
    l.style.background = rgb(t % 2 ? 0x1a1a1a : 0x171717);
    l.style.border_widths.bottom = 1;
    l.style.border_color = rgb(0x2a2a2a);
    // Clips get equal shares of the lane and fill nine tenths of them. With 24 clips, clip 3
    // starts at 0.125 of the width and ends at 0.1625, just before clip 4 at about 0.1667.
    const float span = 1.0f / static_cast<float>(o.clips_per_track);
    for (int c = 0; c < o.clips_per_track; ++c) {
        Div clip;
        // Numbering runs on across the lanes so that no two clips share an id: with 24 clips per
        // track, t = 2 and c = 3 give 2 * 24 + 3 = 51.
        clip.id = ElementId("clip", static_cast<std::uint64_t>(t * o.clips_per_track + c));
        clip.style.position = Position::Absolute;
        // The top and bottom insets together set the height; the right one stays unset because the
        // width is given next.
        clip.style.inset = {px(2), Length{}, px(2), fraction(span * static_cast<float>(c))};
        clip.style.size.width = fraction(span * 0.9f);
        clip.style.direction = FlexDirection::Column;
        clip.style.overflow_x = clip.style.overflow_y = Overflow::Hidden;
        clip.style.background = rgba(0x2f6fafcc);
        clip.style.border_widths = Edges<float>::all(1);
        clip.style.border_color = rgb(0x5f9fdf);
        clip.style.radii = Corners<float>::all(2);
        clip.style.text.size = FontSize::px(10);
        clip.style.text.wrap = false;
        clip.style.text.truncate = Truncate::End;
        clip.style.padding.left = 3;
        clip.child(Text{fmt::format("Take {}.{}", t + 1, c + 1)});
        const int points = o.waveform_points;
        // Shifts the sine so that neighbouring clips draw different curves; t = 1 and c = 2 give
        // 31 + 34 = 65.
        const int seed = t * 31 + c * 17;
        clip.child(Canvas{[] {
                              Style s;
                              s.grow = 1;
                              return s;
                          }(),
                          [points, seed](Bounds b, Frame& frame) {
                              // This body runs after lane() has returned, which is why points and
                              // seed are captured by value.
                              PathBuilder builder;
                              const float mid = b.top() + b.size.height / 2;
                              for (int i = 0; i < points; ++i) {
                                  // Dividing by points - 1 puts the first point on the left edge
                                  // and the last on the right: of 48 points, i = 47 gets the full
                                  // width.
                                  const float x = b.left() + b.size.width * static_cast<float>(i) /
                                                                 static_cast<float>(points - 1);
                                  // The swing is at most 45 percent of the height to either side
                                  // of the middle, so the points stay within the bounds.
                                  const float a = std::sin(static_cast<float>(i * 7 + seed) * 0.37f) *
                                                  b.size.height * 0.45f;
                                  if (i == 0) {
                                      builder.move_to({x, mid - a});
                                  } else {
                                      builder.line_to({x, mid - a});
                                  }
                              }
                              if (auto path = builder.build()) {
                                  frame.paint_path(std::move(*path), Stroke{1, {}}, rgb(0xcfe3ff));
                              }
                          }});
        l.child(std::move(clip));
    }
    return l;
}

Div ruler() {
    Div r;
    r.id = ElementId("ruler");
    r.style.size.height = px(24);
    r.style.background = rgb(0x1e1e1e);
    r.style.justify = Justify::SpaceBetween;
    r.style.align_items = Align::End;
    r.style.padding = {0, 4, 2, 4};
    r.style.text.size = FontSize::px(9);
    for (int bar = 1; bar <= 32; ++bar) r.child(Text{fmt::format("{}", bar)});
    return r;
}

}  // namespace

AnyElement dense_scene(const DenseSceneOptions& options) {
    Div root;
    root.id = ElementId("workspace");
    root.style.direction = FlexDirection::Column;
    root.style.size_full();
    root.style.background = rgb(0x141414);
    root.style.text.family = "Helvetica Neue";
    root.style.text.size = FontSize::px(13);
    root.style.text.color = rgb(0xf0eee9);
    root.child(toolbar());

    Div body;
    body.style.grow = 1;
    // Lets the body be shorter than its rows. Forty lanes of 48 px and the 24 px ruler ask for
    // 1944 px, while a 900 px window has 864 left under the tool bar; the columns scroll.
    body.style.min_size.height = px(0);

    Div headers;
    headers.id = ElementId("headers");
    headers.style.size.width = px(240);
    headers.style.direction = FlexDirection::Column;
    headers.style.overflow_y = Overflow::Scroll;
    Div lanes;
    lanes.id = ElementId("lanes");
    lanes.style.grow = 1;
    lanes.style.direction = FlexDirection::Column;
    lanes.style.overflow_x = lanes.style.overflow_y = Overflow::Scroll;
    // Added before the rows and inside the scrolling box, so the ruler sits above the lanes and
    // moves sideways with the clips.
    lanes.child(ruler());
    for (int t = 0; t < options.tracks; ++t) {
        headers.child(track_header(t));
        lanes.child(lane(t, options));
    }
    body.child(std::move(headers));
    body.child(std::move(lanes));
    root.child(std::move(body));

    // A context menu above it all.
    Div menu;
    menu.style.direction = FlexDirection::Column;
    menu.style.padding = Edges<float>::all(4);
    menu.style.min_size.width = px(210);
    menu.style.background = rgb(0x262626);
    menu.style.border_widths = Edges<float>::all(1);
    menu.style.border_color = rgb(0x444444);
    menu.style.radii = Corners<float>::all(6);
    for (std::uint64_t i = 0; i < 12; ++i) {
        Div row = button(fmt::format("menu-{}", i), fmt::format("Menu action {}", i));
        // Set after button() returns, which leaves the height open; twelve rows of 21 px make 252
        // px.
        row.style.size.height = px(21);
        menu.child(std::move(row));
    }
    root.child(Deferred{std::move(menu), {1300, 700}, 1, 8});
    return root;
}

}  // namespace velmora::gui::testing
