// One live value of a track header that follows the track's automation at the transport's
// position and redraws by itself: the pan as text (kind 0) or the volume as a bar (kind 1).
#pragma once

#include <cstdint>

#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "model/ids.hpp"

namespace velmora {
struct Session;
namespace transport {
class Transport;
}
}  // namespace velmora

namespace velmora::gui {
class Window;
}

namespace velmora::ui {

inline constexpr std::uint8_t kPanReading = 0;
inline constexpr std::uint8_t kVolumeReading = 1;

// The volume in dB at `at`: the automated value where the track's volume is automated,
// else the stored volume; none when the track is gone.
std::optional<float> header_volume_db(const Session& session, TrackId track, std::uint64_t at);
// The pan at `at`, as the volume.
std::optional<float> header_pan(const Session& session, TrackId track, std::uint64_t at);
// How much of the fader a volume fills: −60 dB empty, +12 dB full.
float volume_fraction(float db);

struct LiveHeaderReading {
    using Cx = gui::Context<LiveHeaderReading>;

    gui::Entity<Session> session;
    gui::Entity<transport::Transport> transport;
    TrackId track = 0;
    std::uint8_t kind = kPanReading;

    // Redraws on every notification of the session and of the transport.
    static LiveHeaderReading create(TrackId track, std::uint8_t kind, gui::Entity<Session> session,
                                    gui::Entity<transport::Transport> transport, Cx& cx);

    gui::AnyElement render(gui::Window& window, Cx& cx);
};

}  // namespace velmora::ui
