/*
 * Builds the blocks that stand in a track's lane while a take is being recorded.
 * add_recording_previews is the way in: it asks the transport for the track's audio take and for
 * the event take, and adds a block for each one that reaches into the viewport. Audio goes through
 * audio_take_block first, which converts the take to project samples and fetches an envelope for
 * its visible part only, while event takes are used in the units they come in. Both kinds share
 * one frame and label, and everything is placed by fractions, so the blocks hold no state between
 * builds.
 */
#include "app/ui/edit_view/recording_preview.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "app/shell/theme.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/edit_view/clips.hpp"
#include "app/ui/edit_view/tracks.hpp"
#include "app/ui/edit_view/waveform.hpp"
#include "base/numbers.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using gui::px;

// Both spans exclude their end, so touching is not overlapping. For a viewport from 1000 with span
// 500, a take starting at 1500 is out, and so is one from 900 with length 100. The sums saturate,
// so a take near the top of the range does not wrap round and vanish.
bool reaches_into_view(std::uint64_t start, std::uint64_t length, const editor::Viewport& viewport) {
    return start < num::saturating_add(viewport.start.value, viewport.span) &&
           num::saturating_add(start, length) > viewport.start.value;
}

// Places the whole take, not just its visible part, as fractions of the lane's width. Children
// positioned by fractions of this block are therefore relative to the full take, and what they
// draw beyond its edges is cut off.
gui::Div take_frame(const char* id, std::uint64_t start, std::uint64_t length,
                    const editor::Viewport& viewport, std::uint32_t colour_index, const Theme& theme) {
    gui::Div block;
    block.id = gui::ElementId(id);
    auto& s = block.style;
    s.position = gui::Position::Absolute;
    s.inset.top = px(6);
    s.inset.bottom = px(6);
    s.inset.left = gui::Length::fraction(lane_fraction(start, viewport));
    s.size.width = gui::Length::fraction(
        static_cast<float>(drag::span_fraction(static_cast<double>(length), viewport.span)));
    s.radii = gui::Corners<float>::all(2);
    s.overflow_x = gui::Overflow::Hidden;
    s.overflow_y = gui::Overflow::Hidden;
    s.background = theme.clip_fill(colour_index, true);
    s.border_widths = gui::Edges<float>::all(1);
    s.border_color = theme.alarm();
    return block;
}

gui::Div rec_label(const Theme& theme) {
    gui::Div label;
    label.style.position = gui::Position::Absolute;
    label.style.inset.top = px(2);
    label.style.inset.left = px(5);
    label.style.text.family = std::string(theme.mono_font());
    label.style.text.size = gui::FontSize::px(theme.text_size(1));
    label.style.text.color = theme.alarm();
    label.child(gui::text("REC"));
    return label;
}

}  // namespace

std::optional<AudioTakeBlock> audio_take_block(const transport::AudioRecordingPreview& preview,
                                               const editor::Viewport& viewport, std::uint32_t project_rate,
                                               float timeline_width) {
    if (preview.sample_rate == 0) return std::nullopt;
    // Rescales the take's frames to the project's rate: 44100 frames recorded at 44100 Hz are
    // 48000 samples in a 48000 Hz project. The product is formed in 128 bits since it can pass 64
    // before the division brings it down, and a quotient still too large is held at the maximum.
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(preview.frames) * project_rate / preview.sample_rate;
    const std::uint64_t length = scaled > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(scaled);
    // The division rounds down, so a take that has only just begun can still have length 0: one
    // frame at 96000 Hz in a 48000 Hz project shows nothing yet.
    if (length == 0 || !reaches_into_view(preview.start, length, viewport)) return std::nullopt;
    const auto visible = viewport.visible_span(Samples{preview.start}, length);
    if (!visible) return std::nullopt;
    // If 24000 of the viewport's 96000 samples show the take, its share is 0.25, and a timeline
    // 800 points wide gets 200 buckets. Work thus follows the visible width rather than the length
    // of the recording.
    const double share = static_cast<double>(visible->length) / static_cast<double>(viewport.span);
    const double buckets = std::ceil(share * std::max(static_cast<double>(timeline_width), 1.0));
    // However thin the visible sliver or narrow the timeline, at least one bucket is requested.
    const auto n = static_cast<std::size_t>(std::max(buckets, 1.0));
    AudioTakeBlock block{
        preview.start, length, visible->skipped, num::saturating_add(visible->skipped, visible->length), {}};
    // The envelope is requested over the block's visible offsets, which count project samples from
    // the take's start, so the project rate goes along with them.
    for (const auto& column : preview.envelope(block.offset, block.end, n, project_rate))
        block.envelope.push_back({column.min, column.max, column.rms, column.clipped});
    return block;
}

bool event_take_shown(const transport::EventRecordingPreview& take, TrackId track,
                      const editor::Viewport& viewport) {
    // The elapsed length is taken as timeline samples directly, without the rate conversion an
    // audio take needs.
    return take.target == track && take.elapsed != 0 && reaches_into_view(take.start, take.elapsed, viewport);
}

gui::Div recording_clip(std::uint64_t start, std::uint64_t length, std::uint64_t visible_offset,
                        std::uint64_t visible_end, std::vector<waveform::WaveformBin> envelope,
                        const editor::Viewport& viewport, std::uint32_t colour_index, const Theme& theme) {
    gui::Div block = take_frame("audio-recording-preview", start, length, viewport, colour_index, theme);
    // Without an envelope the block still appears, with just its frame and label.
    if (!envelope.empty()) {
        // Spread over the whole block: the bins are placed by fractions of its width.
        gui::Canvas waveform =
            recording_waveform_path(std::move(envelope), visible_offset, visible_end, length, theme.alarm());
        waveform.style.position = gui::Position::Absolute;
        waveform.style.inset = gui::Edges<gui::Length>::all(px(0));
        block.child(std::move(waveform));
    }
    block.child(rec_label(theme));
    return block;
}

gui::Div midi_recording_clip(const transport::EventRecordingPreview& take, const editor::Viewport& viewport,
                             std::uint32_t colour_index, const Theme& theme) {
    gui::Div block =
        take_frame("midi-recording-preview", take.start, take.elapsed, viewport, colour_index, theme);
    // Note positions are divided by this length; the floor of 1 guards the division should a take
    // with no elapsed time be passed in.
    const double whole = static_cast<double>(std::max<std::uint64_t>(take.elapsed, 1));
    const gui::Rgba colour = note_bar_colour(colour_index, theme);
    for (const auto& note : take.notes) {
        gui::Div bar;
        auto& s = bar.style;
        s.position = gui::Position::Absolute;
        // Note starts count from the take's start: a note at 24000 in a take of 96000 sits at a
        // quarter of the block. As the take grows, the fractions shrink with it.
        s.inset.left = gui::Length::fraction(static_cast<float>(static_cast<double>(note.start) / whole));
        // A very short note keeps a visible width: 100 samples in a take of 100000 would be 0.001
        // of the block and is drawn as 0.003.
        s.size.width = gui::Length::fraction(
            static_cast<float>(std::max(static_cast<double>(note.length) / whole, 0.003)));
        s.inset.top = gui::Length::fraction(note_top_fraction(note.semitone));
        s.size.height = px(4);
        s.radii = gui::Corners<float>::all(1);
        s.background = colour;
        block.child(std::move(bar));
    }
    block.child(rec_label(theme));
    return block;
}

void add_recording_previews(gui::Div& lane, const gui::Entity<transport::Transport>& entity,
                            const gui::App& app, TrackId track, std::uint32_t colour_index,
                            const editor::Viewport& viewport, std::uint32_t project_rate,
                            float timeline_width, const Theme& theme) {
    const transport::Transport& transport = entity.read(app);
    // Audio takes are looked up by track, whereas the transport offers a single event take, which
    // event_take_shown matches against this lane's track.
    if (const auto* preview = transport.audio_recording_preview(track)) {
        if (auto b = audio_take_block(*preview, viewport, project_rate, timeline_width))
            lane.child(recording_clip(b->start, b->length, b->offset, b->end, std::move(b->envelope),
                                      viewport, colour_index, theme));
    }
    if (const auto take = transport.event_recording_preview();
        take && event_take_shown(*take, track, viewport))
        lane.child(midi_recording_clip(*take, viewport, colour_index, theme));
}

}  // namespace velmora::ui
