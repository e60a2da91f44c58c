/*
 * Turns the selection, sample format, tempo, save status, active tool and help subject into the
 * short strings a status bar shows. The functions keep no state and don't call one another, so
 * they can be called in any order and at every render. Names are looked up by id in the session at
 * the time of the call, and an id that no longer resolves leads to a shorter text instead of an
 * error.
 */
#include "app/ui/workspace/status_text.hpp"

#include <fmt/format.h>

#include "app/ui/workspace/workspace.hpp"
#include "base/text.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

std::string selection_text(const Selection& selection, const Session& session) {
    const ClipSelection* clips = selection.clip_set();
    if (const auto track_id = selection.track()) {
        if (const Track* track = session.track(*track_id)) {
            if (!clips) return fmt::format("SEL {}", track->name);
            if (clips->size() > 1) return fmt::format("SEL {} · {} clips", track->name, clips->size());
            if (const auto single = clips->single()) {
                if (const Clip* clip = session.clip(*track_id, single->second))
                    return fmt::format("SEL {} · {}", track->name, clip->name);
            }
            // Reached when the clip set is empty, gives no single clip, or names a clip the
            // session no longer has. The track's name alone is still right in those cases.
            return fmt::format("SEL {}", track->name);
        }
    }
    // Also reached when a track is selected but the session doesn't know its id, so the counts
    // serve as the fallback.
    if (const TrackSelection* tracks = selection.track_set())
        return fmt::format("SEL — · {} tracks", tracks->size());
    if (clips) return fmt::format("SEL — · {} clips", clips->size());
    return "SEL —";
}

std::string sample_format_text(std::uint32_t sample_rate, std::uint8_t bit_depth) {
    // fmt prints an 8-bit integer as a number, not as a character, so bit_depth needs no cast.
    return fmt::format("{} KHZ · {}-BIT", sample_rate / 1000, bit_depth);
}

std::string tempo_text(double tempo) { return fmt::format("{}", tempo); }

std::string save_state_text(const ProjectStatus& status) {
    switch (status.kind) {
        case ProjectStatus::Unsaved: return "UNSAVED";
        case ProjectStatus::Saving: return "SAVING…";
        case ProjectStatus::Saved: return "SAVED";
        case ProjectStatus::Failed: return fmt::format("SAVE FAILED — {}", status.message);
    }
    // Reached only by a value outside the four kinds. The switch has no default, which lets a
    // compiler warn when a kind is added.
    return "UNSAVED";
}

// The views point at string literals, so callers may keep them without copying.
std::optional<std::string_view> tool_banner(editing::Tool tool) {
    switch (tool) {
        case editing::Tool::Range: return "RANGE · DRAG TO SELECT A STRETCH OF TIME";
        case editing::Tool::Blade: return "BLADE · CLICK A CLIP TO CUT IT";
        case editing::Tool::Pointer: return std::nullopt;
    }
    return std::nullopt;
}

std::string help_banner(const std::optional<help::HelpSubject>& subject) {
    if (!subject) return "HELP · POINT AT A CONTROL";
    return "HELP · " + text::to_upper(subject->legend().str());
}

}  // namespace velmora::ui
