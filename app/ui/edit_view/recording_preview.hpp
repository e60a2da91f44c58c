// The takes being recorded, drawn in their track's lane before any clip exists: an audio take
// as a growing block with its live waveform, an event take as a block with its notes, both
// labelled "REC" and bordered in the alarm colour.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gui/core/app.hpp"
#include "gui/core/element.hpp"
#include "model/editor/viewport.hpp"
#include "model/ids.hpp"
#include "model/waveform/waveform.hpp"

namespace velmora {
class Theme;
namespace transport {
class Transport;
struct AudioRecordingPreview;
struct EventRecordingPreview;
}  // namespace transport
}  // namespace velmora

namespace velmora::ui {

// Where an audio take is drawn: its start and length in project samples, the visible part
// as offsets from its start, and the envelope of that part.
struct AudioTakeBlock {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    std::vector<waveform::WaveformBin> envelope;
};

// The block of a take recording at its own rate into a project at `project_rate`, with one
// envelope bucket per point of a timeline `timeline_width` wide; none without frames, at a
// rate of 0, or with no part in view.
std::optional<AudioTakeBlock> audio_take_block(const transport::AudioRecordingPreview& preview,
                                               const editor::Viewport& viewport, std::uint32_t project_rate,
                                               float timeline_width);

// Whether the event take is drawn in the lane of `track`: it records there, has a length and
// reaches into the view.
bool event_take_shown(const transport::EventRecordingPreview& take, TrackId track,
                      const editor::Viewport& viewport);

gui::Div recording_clip(std::uint64_t start, std::uint64_t length, std::uint64_t visible_offset,
                        std::uint64_t visible_end, std::vector<waveform::WaveformBin> envelope,
                        const editor::Viewport& viewport, std::uint32_t colour_index, const Theme& theme);

gui::Div midi_recording_clip(const transport::EventRecordingPreview& take, const editor::Viewport& viewport,
                             std::uint32_t colour_index, const Theme& theme);

// Adds the track's audio take block, then its event take block, to a lane.
void add_recording_previews(gui::Div& lane, const gui::Entity<transport::Transport>& transport,
                            const gui::App& app, TrackId track, std::uint32_t colour_index,
                            const editor::Viewport& viewport, std::uint32_t project_rate,
                            float timeline_width, const Theme& theme);

}  // namespace velmora::ui
