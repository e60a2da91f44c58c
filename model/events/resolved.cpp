/*
 * Puts resolved events in order, prints them for logs and plays them through parallel branches.
 * play_branches gives each branch a copy of the notes it takes with their controls, then merges
 * the results and sorts them with the two functions above it. Channel controls pass around the
 * branches, so their number does not grow with the number of branches. Each debug method builds
 * its text from the debug forms of its fields.
 */
#include "model/events/resolved.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "model/events/resolved_order.hpp"

namespace velmora {

std::string NoteInstance::debug() const {
    return fmt::format("NoteInstance {{ source: {}, pass: {}, generation: {} }}", source.debug(), pass,
                       generation);
}

std::string ResolvedNote::debug() const {
    return fmt::format(
        "ResolvedNote {{ instance: {}, start: {}, length: {}, pitch: {}, velocity: {}, release: "
        "{}, voice: {} }}",
        instance.debug(), start.debug(), length.debug(), pitch.debug(), velocity.debug(), release.debug(),
        voice.debug());
}

std::string ResolvedControl::debug() const {
    return fmt::format("ResolvedControl {{ at: {}, target: {}, value: {}, voice: {}, shape: {} }}",
                       at.debug(), target.debug(), value.debug(), voice.debug(), shape.debug());
}

std::string ResolvedEvents::debug() const {
    return fmt::format("ResolvedEvents {{ notes: {}, controls: {} }}", text::debug(notes),
                       text::debug(controls));
}

bool is_note_control(const ResolvedControl& c) { return c.target.kind == ResolvedTarget::Note; }

void sort_by_start(std::vector<ResolvedNote>& notes) {
    std::stable_sort(notes.begin(), notes.end(), [](const ResolvedNote& a, const ResolvedNote& b) {
        // Notes at one start are ordered by instance: source id, then pass, then generation.
        if (a.start != b.start) return a.start < b.start;
        return a.instance < b.instance;
    });
}

void sort_by_time(std::vector<ResolvedControl>& controls) {
    std::stable_sort(controls.begin(), controls.end(),
                     [](const ResolvedControl& a, const ResolvedControl& b) { return a.at < b.at; });
}

ResolvedEvents play_branches(const ResolvedEvents& events, std::size_t branches,
                             const std::function<bool(std::size_t, const ResolvedNote&)>& takes,
                             const std::function<ResolvedEvents(std::size_t, ResolvedEvents)>& run) {
    ResolvedEvents out;
    // These copies are the channel controls of the result.
    for (const auto& c : events.controls)
        if (!is_note_control(c)) out.controls.push_back(c);
    for (std::size_t b = 0; b < branches; ++b) {
        ResolvedEvents input;
        for (const auto& n : events.notes)
            if (takes(b, n)) input.notes.push_back(n);
        // run is not called for a branch without notes, so it can count on at least one.
        if (input.notes.empty()) continue;
        for (const auto& c : events.controls) {
            // The whole instance has to match, not only the source note, so a control from another
            // loop pass is left behind.
            const bool keep = !is_note_control(c) ||
                              std::any_of(input.notes.begin(), input.notes.end(),
                                          [&](const ResolvedNote& n) { return n.instance == c.target.note; });
            if (keep) input.controls.push_back(c);
        }
        ResolvedEvents result = run(b, std::move(input));
        for (auto& n : result.notes) out.notes.push_back(std::move(n));
        // A branch's channel controls are dropped, even if it changed them. The input's are
        // already in out, and two branches would otherwise add each of them twice more.
        for (auto& c : result.controls)
            if (is_note_control(c)) out.controls.push_back(std::move(c));
    }
    // A note that two branches take can come back twice with one instance. Both stay, in branch
    // order, because the sort is stable.
    sort_by_start(out.notes);
    sort_by_time(out.controls);
    return out;
}

}  // namespace velmora
