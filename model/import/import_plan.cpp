#include "model/import/import_plan.hpp"

#include <set>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "model/scores/imported.hpp"

namespace velmora::import {

std::string_view label(ArrivalChoice choice) {
    return choice == ArrivalChoice::Split ? "split to mono tracks" : "keep as one track";
}

ImportReport ImportReport::of(const ImportedEvents& events, const ImportPlan& plan, const ClockBasis& timing,
                              Key key) {
    std::vector<std::size_t> kept;
    for (const ImportRow& row : plan.rows) {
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
    line("tracks", kept.size(), ConformKind::Preserved);
    if (notes > 0) line("notes", notes, ConformKind::Preserved);
    if (lanes > 0) line("controller lanes", lanes, ConformKind::Preserved);

    std::optional<Tempo> file_tempo;
    if (events.tempo) file_tempo = Tempo::from(*events.tempo);
    if (file_tempo) {
        if (plan.adopt_tempo) {
            line(fmt::format("tempo · the session is now {} BPM", file_tempo->label()), 1,
                 ConformKind::Preserved);
        } else if (*file_tempo != timing.tempo) {
            line(fmt::format("the file's {} BPM · playing at the session's {}", file_tempo->label(),
                             timing.tempo.label()),
                 1, ConformKind::Approximated);
        }
    }
    if (events.key) {
        if (plan.adopt_key) {
            line("key · the session is now in " + events.key->display_text(), 1, ConformKind::Preserved);
        } else if (*events.key != key) {
            line(fmt::format("the file's {} · written in the session's {}", events.key->display_text(),
                             key.display_text()),
                 1, ConformKind::Approximated);
        }
    }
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
    const std::set<std::size_t> named(kept.begin(), kept.end());
    std::uint64_t skipped_notes = 0;
    for (std::size_t i = 0; i < events.tracks.size(); ++i) {
        if (!named.contains(i)) {
            skipped_notes =
                num::saturating_add<std::uint64_t>(skipped_notes, events.tracks[i].events.notes().size());
        }
    }
    if (skipped_notes > 0) line("notes on tracks you skipped", skipped_notes, ConformKind::Dropped);
    std::uint64_t omitted = 0;
    for (const auto& [kind, count] : events.omissions) {
        line(std::string(label(kind)), count, ConformKind::Dropped);
        omitted = num::saturating_add(omitted, count);
    }

    report.summary = fmt::format("{} · {} track{}", plan.name, kept.size(), kept.size() == 1 ? "" : "s");
    if (file_tempo) {
        report.summary +=
            fmt::format(" · {} BPM ({})", file_tempo->label(), plan.adopt_tempo ? "adopted" : "not adopted");
    }
    if (events.tempo_changes > 0)
        report.summary += fmt::format(" · {} tempo changes not kept", events.tempo_changes);
    if (omitted > 0) report.summary += fmt::format(" · {} messages not kept", omitted);
    return report;
}

std::uint64_t ImportReport::count(ConformKind kind) const {
    std::uint64_t total = 0;
    for (const ConformLine& l : lines) {
        if (l.kind == kind) total = num::saturating_add(total, l.count);
    }
    return total;
}

}  // namespace velmora::import
