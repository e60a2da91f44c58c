// Small builders that turn a list into a run of elements for a larger render: the send rows and
// the empty device slots of a channel strip, the channel-role header of the routing panel, and
// the banner rows of the status bar and the MIDI source rows of the toolbar. Each makes one
// element per item, in list order, and keeps nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/workspace/model_handles.hpp"
#include "gui/core/element.hpp"
#include "model/ids.hpp"
#include "model/routing/channel_layout.hpp"

namespace velmora {
class Theme;
struct Session;
}  // namespace velmora

namespace velmora::ui::mix_view {

// One send of a strip's track as its row shows it.
struct SendEntry {
    std::string level;  // send_level_text
    std::string target;
    std::size_t index = 0;
    bool enabled = true;
    bool pre_fader = false;
    std::optional<gui::Rgba> colour;  // none: the target is gone
};
// The entries of the track's sends, in send order; none for a missing track.
std::vector<SendEntry> send_entries(const Session& session, TrackId track, const Theme& theme);
// One row per entry, id ("send", track × 64 + index): a click toggles the send, a right press
// its tap, a mostly vertical scroll nudges its level by −0.125 dB a point.
std::vector<gui::Div> send_rows(TrackId track, const std::vector<SendEntry>& entries, const Theme& theme,
                                const gui::Entity<help::HelpMode>& help, gui::App& app);

// `count` slots showing "—"; the first shows "+{} more" instead when `overflow` is not 0.
std::vector<gui::Div> empty_device_slots(std::size_t count, std::size_t overflow, const Theme& theme);

// One 20-point cell per role with its label.
std::vector<gui::Div> routing_header_cells(const std::vector<routing::ChannelRole>& roles,
                                           const Theme& theme);

// A banner: its element id and its text.
struct Banner {
    std::string id;
    std::string text;
};
// One row per banner: a lit LED and the text.
std::vector<gui::Div> banner_rows(const std::vector<Banner>& banners, const Theme& theme);

// A MIDI port of the live input.
struct MidiSourceEntry {
    std::string name;
    std::uint32_t id = 0;
};
// One row per source, id ("midi-source", id): its name, then its "CTRL" key ("midi-surface",
// id), lit when the name is one of `enabled` byte for byte; a click on the key toggles the port
// as a control surface.
std::vector<gui::Div> midi_source_rows(const std::vector<MidiSourceEntry>& sources,
                                       const std::vector<std::string>& enabled, const Theme& theme);

}  // namespace velmora::ui::mix_view
