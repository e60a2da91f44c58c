// The device face and the port badge: the kind label and converted domain judged from ports,
// the count and connection badges, and the full and compact faces drawn in a test window.
#include "app/ui/widgets/device_face.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/widgets/port_badge.hpp"
#include "model/devices/device.hpp"

namespace velmora::ui {
namespace {

using devices::Domain;
using devices::Port;
using testing::SceneWindow;
using testing::WidgetScene;

// The builder below gives this id to the devices it makes, and an edge counts as the device's own
// when it carries the same id. The badge test uses 99 for an edge that must be left out.
constexpr DeviceId kFx = 7;

// Fixes the id and the native kind so that a test case differs only in ports and name. A case that
// needs another kind overwrites d.kind on the returned value.
devices::Device device(std::vector<Port> inputs, std::vector<Port> outputs, std::string name = "Gate") {
    devices::Device d;
    d.id = kFx;
    d.name = std::move(name);
    d.kind = devices::NativeKind{};
    d.inputs = std::move(inputs);
    d.outputs = std::move(outputs);
    return d;
}

const Port kAudio{"in", Domain::Audio};
const Port kSide{"side", Domain::Audio};
const Port kEvents{"in", Domain::Events};
const Port kOut{"out", Domain::Audio};

// The port is an index into the inputs or the outputs, chosen by the input flag, so edge(kFx, 1,
// true, "Kick") names the second input. Nothing here checks the index, which lets a case pass one
// beyond the list.
devices::Edge edge(DeviceId d, std::uint64_t port, bool input, std::string peer) {
    return devices::Edge{d, port, input, std::move(peer)};
}

// A count appears only when a side has more than one port: three inputs and two outputs give 2 + 1
// = "3 ports". The connection text needs both an extra port and an edge of this device, so the
// plain one in, one out case shows nothing although it has an edge.
TEST(PortBadge, CountsExtraPortsAndListsTheDevicesEdges) {
    struct Case {
        const char* what;
        devices::Device dev;
        std::vector<devices::Edge> edges;
        std::optional<std::string> count;
        std::optional<std::string> connections;
    };
    // The connection text keeps the order of the edges instead of putting inputs first, as "aux →
    // Bus · in ← Snare" shows. An index with no port behind it becomes a dash and the peer is
    // still listed.
    const std::vector<Case> cases{
        {"one in, one out",
         device({kAudio}, {kOut}),
         {edge(kFx, 0, true, "Kick")},
         std::nullopt,
         std::nullopt},
        {"two in, one out",
         device({kAudio, kSide}, {kOut}),
         {edge(kFx, 1, true, "Kick")},
         "1 port",
         "side ← Kick"},
        {"an index beyond the inputs",
         device({kAudio, kSide}, {kOut}),
         {edge(kFx, 5, true, "Kick")},
         "1 port",
         "— ← Kick"},
        {"outputs, other devices' edges left out",
         device({kAudio}, {kOut, {"aux", Domain::Audio}}),
         {edge(kFx, 1, false, "Bus"), edge(99, 0, true, "Elsewhere"), edge(kFx, 0, true, "Snare")},
         "1 port",
         "aux → Bus · in ← Snare"},
        {"three extra, no edges", device({kAudio, kSide, kSide}, {kOut, kOut}), {}, "3 ports", std::nullopt},
        {"no ports at all", device({}, {}), {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devices::Chain chain({c.dev}, c.edges);
        EXPECT_EQ(port_badge_text(chain, c.dev, PortBadge::Count), c.count);
        EXPECT_EQ(port_badge_text(chain, c.dev, PortBadge::Connections), c.connections);
        // The drawn badge must exist exactly when its text does, so a device without extra ports
        // gets no empty badge.
        EXPECT_EQ(port_badge(chain, c.dev, PortBadge::Count, Theme::dark()).has_value(), c.count.has_value());
    }
}

// The converted domain is the output's domain when no input shares it: events in and audio out
// give Audio, audio in and audio out give none. The label is judged separately, so a generator
// converts to Audio and is still "unknown".
TEST(DeviceFace, KindAndConvertedDomainFollowThePorts) {
    struct Case {
        const char* what;
        devices::Device dev;
        std::string_view kind;
        std::optional<Domain> converted;
    };
    // The rack has the same ports as the audio effect case, which shows that the container kind
    // decides the label before the ports are looked at.
    devices::Device rack = device({kAudio}, {kOut});
    rack.kind = devices::ContainerKind{};
    const std::vector<Case> cases{
        {"container", rack, "container", std::nullopt},
        {"no output", device({kAudio}, {}), "unknown", std::nullopt},
        {"control out", device({kAudio}, {{"cv", Domain::Control}}), "modulator", Domain::Control},
        {"picture out", device({kAudio}, {{"pic", Domain::Picture}}), "unknown", Domain::Picture},
        {"instrument", device({kEvents}, {kOut}), "instrument", Domain::Audio},
        {"audio effect", device({kAudio}, {kOut}), "audio effect", std::nullopt},
        {"generator", device({}, {kOut}), "unknown", Domain::Audio},
        {"audio from control", device({{"cv", Domain::Control}}, {kOut}), "unknown", Domain::Audio},
        {"event processor", device({kEvents}, {{"out", Domain::Events}}), "event processor", std::nullopt},
        {"events from audio", device({kAudio}, {{"out", Domain::Events}}), "unknown", Domain::Events},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(device_kind_label(c.dev), c.kind);
        EXPECT_EQ(converted_domain(c.dev), c.converted);
    }
}

// The fixed id lets both face tests find this element by name and measure where the face put it.
gui::Div power(const Theme& theme) {
    gui::Div p;
    p.id = gui::ElementId("power");
    p.style.size = {gui::px(20), gui::px(10)};
    p.style.background = theme.on();
    return p;
}

TEST(DeviceFace, TheFullFaceShowsNameBadgesKindRowsAndConnections) {
    const devices::Device dev = device({kAudio, kSide}, {kOut}, "Ducker");
    const devices::Chain chain({dev}, {edge(kFx, 1, true, "Kick")});
    // The scene callback captures the chain and the device by reference, so both are declared
    // before the window and outlive it.
    SceneWindow w(Theme::dark(),
                  [&](gui::Window&, gui::Context<WidgetScene>&, const Theme& theme) -> gui::AnyElement {
                      std::vector<gui::AnyElement> rows;
                      gui::Div row;
                      row.id = gui::ElementId("row");
                      row.child(gui::text("depth"));
                      rows.emplace_back(std::move(row));
                      return device_face(gui::ElementId("device", kFx), chain, dev, false, std::move(rows),
                                         power(theme), theme);
                  });
    // The kind label is upper case on the face, while device_kind_label returns it in lower case.
    // The row's "depth" is not part of this text; it is read under the row's own id on the next
    // line.
    EXPECT_EQ(w.tw().text(gui::ElementId("device", kFx)), "Ducker\n1 port\nAUDIO EFFECT\nside ← Kick");
    EXPECT_EQ(w.tw().text("row"), "depth");
    const auto face = w.tw().bounds(gui::ElementId("device", kFx));
    ASSERT_TRUE(face);
    EXPECT_EQ(face->size.width, kDeviceFaceWidth);
    // The power element sits in the top row, after the name; the row comes after the kind.
    const auto p = w.tw().bounds("power");
    const auto r = w.tw().bounds("row");
    // Both bounds are optional and are dereferenced below, so the test has to stop here if either
    // element was not laid out.
    ASSERT_TRUE(p && r);
    EXPECT_LT(p->top(), r->top());
    EXPECT_GT(p->left(), face->left() + face->size.width / 2);
}

TEST(DeviceFace, TheCompactFaceIsOneRowOfNameCountAndPower) {
    struct Case {
        TypeScale scale;
        float height;
    };
    // The height follows the type scale, so a change to the theme's type steps has to be matched
    // in these numbers.
    const Case cases[] = {
        {TypeScale::Compact, 20}, {TypeScale::Default, 22}, {TypeScale::Large, 26}, {TypeScale::Huge, 29}};
    // Two inputs and two outputs make 1 + 1 = 2 extra ports, which the compact face shortens to
    // "·2". The edge given to the chain below must not appear, because the compact text has no
    // connection line.
    devices::Device dev = device({kAudio, kSide}, {kOut, kOut}, "Ducker");
    dev.bypassed = true;
    const devices::Chain chain({dev}, {edge(kFx, 1, true, "Kick")});
    for (const Case& c : cases) {
        const Theme theme = Theme::dark().with_type_scale(c.scale);
        SceneWindow w(
            theme, [&](gui::Window&, gui::Context<WidgetScene>&, const Theme& t) -> gui::AnyElement {
                return device_face(gui::ElementId("insert", kFx), chain, dev, true, {}, power(t), t);
            });
        const gui::ElementId id("insert", kFx);
        EXPECT_EQ(w.tw().text(id), "Ducker\n·2");
        ASSERT_TRUE(w.tw().bounds(id));
        EXPECT_EQ(w.tw().bounds(id)->size.height, c.height);
        // The helper has to agree with the height just measured, so that code which asks for it
        // gets the size the face really takes.
        EXPECT_EQ(compact_face_height(theme), c.height);
        // A bypassed device's name is drawn in the bypassed text colour.
        const auto lines = w.lines(id);
        // The name is the first line drawn, so front() is its colour; front() on an empty list
        // would be undefined, hence the assert.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().color, theme.bypassed_text());
    }
}

}  // namespace
}  // namespace velmora::ui
