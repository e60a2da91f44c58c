/*
 * Turns the facts read from an event file into what the user sees and chooses around an import.
 * Inspection rows describe the file before the commit, a plan's rows say where each part goes as
 * its destination steps through a cycle, and the report compares file, plan and session once the
 * plan is settled. Parts are matched to the file by index and to existing tracks by id, so a stale
 * index or id is met as an ordinary case. Note, lane and message totals saturate instead of
 * wrapping.
 */
#include "model/import/import_plan.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/scores/imported.hpp"

namespace velmora::import {

std::string_view label(ArrivalChoice choice) {
    return choice == ArrivalChoice::Split ? "split to mono tracks" : "keep as one track";
}

std::string blurb(ArrivalChoice choice, std::uint16_t channels) {
    return choice == ArrivalChoice::Split
               ? fmt::format("{} tracks, one per channel — separate sources", channels)
               : fmt::format("one {}-channel track — one piece of material", channels);
}

// With candidates 7 and 9, repeated calls give new track, 7, 9, skip and new track again. Without
// candidates, new track and skip alternate.
ImportDestination next_destination(const ImportDestination& current, DestinationCandidates candidates) {
    switch (current.kind) {
        case ImportDestination::NewTrack:
            return candidates.empty() ? ImportDestination::skip()
                                      : ImportDestination::existing(candidates.front().first);
        case ImportDestination::Existing: {
            const auto at =
                std::ranges::find(candidates, current.track, &std::pair<TrackId, std::string>::first);
            // The end test comes first because std::next may not be applied to the end iterator. A
            // track that left the list has no place to continue from, so it takes the same way out
            // as the last one.
            if (at == candidates.end() || std::next(at) == candidates.end()) return ImportDestination::skip();
            return ImportDestination::existing(std::next(at)->first);
        }
        case ImportDestination::Skip: break;
    }
    return ImportDestination::new_track();
}

std::string destination_label(const ImportDestination& destination, DestinationCandidates candidates) {
    switch (destination.kind) {
        case ImportDestination::NewTrack: return "new track";
        case ImportDestination::Skip: return "skip";
        case ImportDestination::Existing: break;
    }
    const auto at = std::ranges::find(candidates, destination.track, &std::pair<TrackId, std::string>::first);
    return at == candidates.end() ? std::string("gone") : at->second;
}

void ImportPlan::set_destination(std::uint64_t source, const ImportDestination& destination) {
    const auto row = std::ranges::find(rows, source, &ImportRow::source);
    if (row != rows.end()) row->destination = destination;
}

std::vector<InspectionRow> inspection(const ImportedEvents& events, const ClockBasis& timing) {
    std::uint64_t notes = 0;
    double longest = 0.0;
    for (const ImportedTrack& track : events.tracks) {
        notes = num::saturating_add<std::uint64_t>(notes, track.events.notes().size());
        // Without a resolution ticks can't become time, so the part adds its notes but no length.
        // If this holds for the file, the length shown is zero.
        if (events.ppq == 0) continue;
        // Ticks over ppq give beats, 60 over the tempo gives seconds per beat, and the sample rate
        // turns seconds into samples. A part of 1920 ticks at 480 ppq is 4 beats, which at 120 BPM
        // is 2 seconds, or 96000 samples at 48 kHz. The tempo is the session's, even when the file
        // states another.
        const double samples = static_cast<double>(track.events.source().length.value) /
                               static_cast<double>(events.ppq) * (60.0 / timing.tempo.value) *
                               static_cast<double>(timing.sample_rate);
        // Parts run side by side from a common start, so the longest one, not their sum, is the
        // length.
        longest = std::max(longest, num::round_half_away(samples));
    }
    const std::size_t tracks = events.tracks.size();
    std::vector<InspectionRow> rows;
    rows.push_back({"tracks", tracks == 1 ? std::string("1") : fmt::format("{} parts", tracks)});
    rows.push_back({"notes", fmt::to_string(notes)});
    const Samples length{num::saturating_cast<std::uint64_t>(longest)};
    rows.push_back({"length", Clock(Clock::Time).format_at(length, timing, Samples{0})});
    rows.push_back({"resolution", fmt::format("{} ppq", events.ppq)});
    std::string tempo = "not stated";
    if (events.tempo) {
        const Tempo file = Tempo::from(*events.tempo);
        // The file's value is compared after Tempo::from, in the form the session's tempo has, so
        // the second wording appears only when those two forms differ.
        tempo = file == timing.tempo
                    ? fmt::format("{} BPM", file.label())
                    : fmt::format("{} BPM · the session is {}", file.label(), timing.tempo.label());
    }
    rows.push_back({"tempo", std::move(tempo)});
    if (events.tempo_changes > 0)
        rows.push_back({"tempo changes", fmt::format("{} · not kept", events.tempo_changes)});
    std::uint64_t omitted = 0;
    for (const auto& [kind, count] : events.omissions) omitted = num::saturating_add(omitted, count);
    if (omitted > 0) rows.push_back({"not kept", fmt::format("{} messages", omitted)});
    return rows;
}

ImportReport ImportReport::of(const ImportedEvents& events, const ImportPlan& plan, const ClockBasis& timing,
                              Key key) {
    std::vector<std::size_t> kept;
    for (const ImportRow& row : plan.rows) {
        // A row pointing past the file's tracks counts as not kept, which also keeps every index
        // used below in range. Two rows with the same source are both kept and their notes are
        // counted twice.
        if (row.destination.kind != ImportDestination::Skip && row.source < events.tracks.size()) {
            kept.push_back(static_cast<std::size_t>(row.source));
        }
    }
    std::uint64_t notes = 0;
    std::uint64_t lanes = 0;
    for (std::size_t i : kept) {
        notes = num::saturating_add<std::uint64_t>(notes, events.tracks[i].events.notes().size());
        lanes = num::saturating_add<std::uint64_t>(lanes, events.tracks[i].events.lanes().size());
    }

    ImportReport report;
    auto line = [&](std::string text, std::uint64_t count, ConformKind kind) {
        report.lines.push_back(ConformLine{std::move(text), count, kind});
    };
    // Written even when the count is 0, unlike the notes and lanes lines, so a report always has a
    // first line.
    line("tracks", kept.size(), ConformKind::Preserved);
    if (notes > 0) line("notes", notes, ConformKind::Preserved);
    if (lanes > 0) line("controller lanes", lanes, ConformKind::Preserved);

    std::optional<Tempo> file_tempo;
    if (events.tempo) file_tempo = Tempo::from(*events.tempo);
    if (file_tempo) {
        // An adopted tempo is reported even when it equals the session's. One not adopted is
        // reported only when it differs, since an equal tempo leaves nothing approximated.
        if (plan.adopt_tempo) {
            line(fmt::format("tempo · the session is now {} BPM", file_tempo->label()), 1,
                 ConformKind::Preserved);
        } else if (*file_tempo != timing.tempo) {
            line(fmt::format("the file's {} BPM · playing at the session's {}", file_tempo->label(),
                             timing.tempo.label()),
                 1, ConformKind::Approximated);
        }
    }
    // Follows the tempo's pattern, but compares with the key in force at the plan's position,
    // which the caller passes in.
    if (events.key) {
        if (plan.adopt_key) {
            line("key · the session is now in " + events.key->display_text(), 1, ConformKind::Preserved);
        } else if (*events.key != key) {
            line(fmt::format("the file's {} · written in the session's {}", events.key->display_text(),
                             key.display_text()),
                 1, ConformKind::Approximated);
        }
    }
    // The plan has no choice to adopt a meter, so a differing one can only be approximated.
    if (events.meter && *events.meter != timing.meter) {
        line(fmt::format("the file's {} · counted in the session's {}", events.meter->text(),
                         timing.meter.text()),
             1, ConformKind::Approximated);
    }
    for (const auto& [kind, count] : events.adjustments)
        line(std::string(label(kind)), count, ConformKind::Approximated);
    if (events.tempo_changes > 0) {
        line("tempo changes · the import will drift from bar one", events.tempo_changes,
             ConformKind::Dropped);
    }
    // The set makes the search below quick and folds repeated sources. A part is skipped when no
    // kept row names it, whether its row says skip, or it has no row at all.
    const std::set<std::size_t> named(kept.begin(), kept.end());
    std::uint64_t skipped_notes = 0;
    for (std::size_t i = 0; i < events.tracks.size(); ++i) {
        if (!named.contains(i)) {
            skipped_notes =
                num::saturating_add<std::uint64_t>(skipped_notes, events.tracks[i].events.notes().size());
        }
    }
    if (skipped_notes > 0) line("notes on tracks you skipped", skipped_notes, ConformKind::Dropped);
    // Omissions are held for the file as a whole, so they are listed in full even when the plan
    // skips some tracks.
    std::uint64_t omitted = 0;
    for (const auto& [kind, count] : events.omissions) {
        line(std::string(label(kind)), count, ConformKind::Dropped);
        omitted = num::saturating_add(omitted, count);
    }

    // One kept track reads "1 track", while 0 and 2 read "0 tracks" and "2 tracks".
    report.summary = fmt::format("{} · {} track{}", plan.name, kept.size(), kept.size() == 1 ? "" : "s");
    // The summary names a stated tempo in every case, also when it equals the session's and no
    // line above mentions it.
    if (file_tempo) {
        report.summary +=
            fmt::format(" · {} BPM ({})", file_tempo->label(), plan.adopt_tempo ? "adopted" : "not adopted");
    }
    if (events.tempo_changes > 0)
        report.summary += fmt::format(" · {} tempo changes not kept", events.tempo_changes);
    if (omitted > 0) report.summary += fmt::format(" · {} messages not kept", omitted);
    return report;
}

// Counts of unlike things are added together: 2 tracks, 40 notes and an adopted tempo make 43
// preserved.
std::uint64_t ImportReport::count(ConformKind kind) const {
    std::uint64_t total = 0;
    for (const ConformLine& l : lines) {
        if (l.kind == kind) total = num::saturating_add(total, l.count);
    }
    return total;
}

}  // namespace velmora::import
