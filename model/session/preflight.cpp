// Pre-flight: a delivery and its plan read against the session and the machine,
// answered as findings with levels, places and fixes.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "model/delivery/audio_writer.hpp"
#include "model/delivery/delivery_plan.hpp"
#include "model/session/delivery_host.hpp"
#include "model/session/session.hpp"

namespace velmora {

namespace {

using delivery::DeliveryFix;
using delivery::Finding;
using delivery::FindingLevel;

// The braces fill Finding by position as artifact, place, fix, text and level, which is not the
// parameter order, so fields moved in Finding have to be moved here too.
Finding finding(FindingLevel level, std::string text, std::optional<DeliveryFix> fix = std::nullopt,
                std::optional<ArtifactId> artifact = std::nullopt, std::optional<Samples> at = std::nullopt) {
    return Finding{artifact, at, fix, std::move(text), level};
}

// Both ranges are half-open, so touching is not overlapping: a clip from 100 to 200 against a
// range from 200 to 300 passes the first test but fails the second, as 200 is not above 200.
bool overlaps(const Clip& clip, std::uint64_t start, std::uint64_t end) {
    return clip.timeline.start.value < end && clip.timeline.end().value > start;
}

// The divisor is a double so the fraction survives: 44100 gives 44.1, where integer division would
// give 44.
double khz(std::uint32_t hz) { return hz / 1000.0; }

}  // namespace

// Runs the checks in a fixed sequence, each appending to one list, and regroups that list by level
// at the end. The session is only read: fixes are attached to the findings as values and none is
// applied here. Coverage and file names come from the plan as given, so the plan has to be built
// from this same delivery and session state.
std::vector<delivery::Finding> Session::preflight(const delivery::Delivery& set,
                                                  const delivery::DeliveryPlan& plan,
                                                  const DeliveryHost& host) const {
    std::vector<Finding> out;
    // The plan's track ids are looked up afresh, and one the session no longer resolves still
    // gives a readable finding instead of a null dereference.
    auto name_of = [&](TrackId tid) -> std::string {
        const Track* t = track(tid);
        return t != nullptr ? t->name : std::string("a missing track");
    };
    // True once one enabled artifact renders something other than the full mix. It gates the solo
    // and sends checks, so a delivery of mixes alone gets neither finding.
    const bool has_stem = std::ranges::any_of(set.artifacts, [](const delivery::ExportArtifact& a) {
        return a.enabled && a.source.kind != delivery::ArtifactSource::Mix;
    });
    auto any_track = [&](auto&& pred) {
        return std::ranges::any_of(tracks, [&](const auto& entry) { return pred(entry.second); });
    };

    // Solo and how the stems cover the lanes.
    if (has_stem && any_track([](const Track& t) { return t.solo; }))
        out.push_back(finding(FindingLevel::Block, "solo is engaged, so stems outside it will be silent",
                              DeliveryFix::clear_solo()));
    // Uncovered tracks carry no artifact, place or fix, because the finding is about a track that
    // no stem holds.
    for (TrackId tid : plan.coverage.uncovered)
        out.push_back(finding(FindingLevel::Warn, fmt::format("{} isn't in any stem", name_of(tid))));
    // A track in three stems gives one finding that says 3, not three findings. Only the first
    // stem is attached as its artifact, and the emptiness test guards front(), which is undefined
    // on an empty list.
    for (const auto& [tid, stems] : plan.coverage.overlaps) {
        out.push_back(finding(
            FindingLevel::Block,
            fmt::format("{} is in {} stems, so the sum is louder than the mix", name_of(tid), stems.size()),
            std::nullopt, stems.empty() ? std::nullopt : std::optional<ArtifactId>(stems.front())));
    }
    for (TrackId tid : plan.coverage.silent)
        out.push_back(finding(FindingLevel::Warn,
                              fmt::format("{} is in a stem but can't be heard", name_of(tid)),
                              DeliveryFix::unmute(tid)));

    // One artifact at most prints the master chain.
    bool printing = false;
    // The first enabled artifact that prints is accepted and each later one is blocked. If A, B
    // and C all print, the findings and their bypass fixes name B and C, which leaves A as the one
    // that prints.
    for (const auto& a : set.artifacts) {
        if (!a.enabled || a.master_chain != delivery::MasterChain::Print) continue;
        if (printing)
            out.push_back(finding(FindingLevel::Block, "more than one artifact prints the master chain",
                                  DeliveryFix::bypass_master_chain(a.id), a.id));
        printing = true;
    }

    // Each enabled artifact on its own. Its range is read against the clips of
    // every track, not only the tracks it renders.
    for (const auto& a : set.artifacts) {
        if (!a.enabled) continue;
        std::vector<Finding> own;
        // Stamps this artifact's id on each finding, so the checks below pass only level, text,
        // fix and place.
        const auto add = [&](FindingLevel level, std::string text,
                             std::optional<DeliveryFix> fix = std::nullopt,
                             std::optional<Samples> at = std::nullopt) {
            own.push_back(finding(level, std::move(text), fix, a.id, at));
        };
        // These bounds serve both the range findings and the file check below. The file check
        // still runs when the range has zero length: a clip from 0 to 1000 overlaps a range from
        // 500 to 500.
        const auto [start, end] = delivery_span(*this, a.range.span);
        if (end <= start) {
            add(FindingLevel::Warn, fmt::format("{}'s range has zero length", a.name),
                DeliveryFix::range_to_content(a.id));
        } else if (tracks.empty() || !any_track([&](const Track& t) {
                       return std::ranges::any_of(t.clips,
                                                  [&](const Clip& c) { return overlaps(c, start, end); });
                   })) {
            add(FindingLevel::Warn, fmt::format("{}'s range is empty", a.name),
                DeliveryFix::range_to_content(a.id), Samples{start});
        }

        // One finding per asset and artifact. The set is new for each artifact, so a file that two
        // artifacts need is reported for both.
        std::set<AssetId> seen;
        for (TrackId tid : track_order) {
            const Track* t = track(tid);
            if (t == nullptr) continue;
            for (const Clip& clip : t->clips) {
                const MediaClip* on_file = clip.media();
                // The insert has to stay last. Placed before the overlap test, a clip outside the
                // range would mark its asset as seen and hide a later clip of the same file inside
                // it. The place reported is therefore the first overlapping clip, by track order
                // and then clip order.
                if (on_file == nullptr || !overlaps(clip, start, end) || !seen.insert(on_file->asset).second)
                    continue;
                const AssetRecord* record = asset(on_file->asset);
                // An asset with no record is reported as offline, like one in any state other than
                // Online or NeedsRelink.
                if (record != nullptr && record->state == AssetState::Online) continue;
                const bool relink = record != nullptr && record->state == AssetState::NeedsRelink;
                add(FindingLevel::Block,
                    fmt::format("a file inside {}'s range {}", a.name,
                                relink ? "needs relinking" : "is offline"),
                    std::nullopt, clip.timeline.start);
            }
        }

        // Convert to the rate the session already has is no conversion and gives no finding.
        if (a.format.rate.kind == delivery::RateChoice::Convert && a.format.rate.hz != sample_rate) {
            const std::string text = fmt::format("{} converts {:.1f} kHz to {:.1f} kHz", a.name,
                                                 khz(sample_rate), khz(a.format.rate.hz));
            // A missing rates object counts as unable to convert. With one that can write 48000 to
            // 44100, the finding is only a warning that says 48.0 kHz to 44.1 kHz.
            if (host.rates && host.rates->can_write(sample_rate, a.format.rate.hz))
                add(FindingLevel::Warn, text);
            else
                add(FindingLevel::Block, fmt::format("{} \u2014 and this build can't", text));
        }
        // An empty layout list skips this check instead of blocking every layout.
        if (!host.layouts.empty() && std::ranges::find(host.layouts, a.format.layout) == host.layouts.end())
            add(FindingLevel::Block, fmt::format("this build can't render {}", a.format.layout.identifier()));
        if (host.writer) {
            // Kept in a local so that the search and the end() it is compared with use the same
            // list.
            const auto containers = host.writer->containers();
            if (std::ranges::find(containers, a.format.container) == containers.end())
                add(FindingLevel::Block,
                    fmt::format("this build can't write {}", container_token(a.format.container)));
        }

        // The artifact's own loudness spec wins over the delivery's. With no spec in either, or no
        // reading for this artifact, there is no loudness finding at all, not even a Pass.
        const std::optional<delivery::LoudnessSpec>& spec = a.loudness ? a.loudness : set.loudness;
        const auto reading = std::ranges::find(host.measured, a.id, [](const auto& m) { return m.first; });
        if (spec && reading != host.measured.end()) {
            const delivery::LoudnessReading& r = reading->second;
            if (a.normalize.kind == delivery::Normalization::ToTarget) {
                // Normalizing shifts the true peak by the same gain as the loudness. A reading of
                // -20 LUFS with a peak of -3 dBTP and a target of -14 gives -3 - (-20 + 14) = 3
                // dBTP, which a ceiling of -1 blocks.
                const float predicted = r.true_peak_dbtp - (r.integrated_lufs - spec->target_lufs);
                if (predicted > spec->true_peak_ceiling_dbtp)
                    add(FindingLevel::Block,
                        fmt::format("normalizing {} to {} would put true peak at {} dBTP", a.name, spec->name,
                                    text::fixed_signed(predicted, 1)));
            }
            const auto misses = spec->misses(r);
            if (misses.empty()) add(FindingLevel::Pass, fmt::format("{} meets {}", a.name, spec->name));
            for (const auto& text : misses) add(FindingLevel::Warn, text);
        }
        std::ranges::move(own, std::back_inserter(out));
    }

    // Names repeated inside the plan, once per artifact.
    std::set<ArtifactId> reported;
    // The insert comes last, so disabled or non-colliding renders don't use up their artifact's
    // one report. The file named is the artifact's first colliding one.
    for (const auto& r : plan.renders) {
        if (!r.enabled || !r.collides || !reported.insert(r.artifact).second) continue;
        out.push_back(
            finding(FindingLevel::Block,
                    fmt::format("{} would write more than one file called {}", r.artifact_name, r.file_name),
                    DeliveryFix::suffix_collisions(r.artifact)));
    }

    // A file per track needs the track in its name.
    for (const auto& a : set.artifacts) {
        // Either placeholder is enough to skip the warning, although its text speaks only of the
        // track one.
        if (!a.enabled || a.source.kind != delivery::ArtifactSource::Each) continue;
        if (a.naming.pattern.find("{track}") != std::string::npos ||
            a.naming.pattern.find("{n}") != std::string::npos)
            continue;
        out.push_back(finding(
            FindingLevel::Warn,
            fmt::format("{}'s pattern has no {{track}}, so each file adds its track's name", a.name)));
    }

    // Files already in the folder, counted per artifact in delivery order.
    if (host.writer) {
        // A vector searched by artifact keeps the order of the plan, which a map keyed by id would
        // lose. Existing files from A, B and A give A with 2, then B with 1. The pointers refer
        // into plan.renders, which has to stay unchanged while they are used.
        std::vector<std::pair<const delivery::PlannedRender*, std::size_t>> found;
        for (const auto& r : plan.renders) {
            if (!r.enabled || !host.writer->exists(r.file_name)) continue;
            auto it = std::ranges::find(found, r.artifact, [](const auto& f) { return f.first->artifact; });
            if (it == found.end())
                found.emplace_back(&r, 1);
            else
                ++it->second;
        }
        for (const auto& [render, count] : found) {
            const std::string base =
                count == 1 ? fmt::format("{}'s file is already there", render->artifact_name)
                           : fmt::format("{} of {}'s files are already there", count, render->artifact_name);
            const delivery::ExportArtifact* a = set.artifact(render->artifact);
            // The policy in the delivery decides, and the one carried by the render is used only
            // when the delivery has no such artifact. Only Refuse blocks and offers a fix; the
            // other two warn.
            switch (a != nullptr ? a->naming.on_collision : render->on_collision) {
                case delivery::OnCollision::Refuse:
                    out.push_back(
                        finding(FindingLevel::Block, base, DeliveryFix::suffix_collisions(render->artifact)));
                    break;
                case delivery::OnCollision::Suffix:
                    out.push_back(
                        finding(FindingLevel::Warn, fmt::format("{} \u2014 these get a suffix", base)));
                    break;
                case delivery::OnCollision::Overwrite:
                    out.push_back(
                        finding(FindingLevel::Warn, fmt::format("{} \u2014 they'll be replaced", base)));
                    break;
            }
        }
    }

    // What the render leaves out, and what this machine cannot play.
    if (has_stem && !tracks.empty() && any_track([](const Track& t) {
            // One enabled send on any track is enough, whether or not a stem renders that track.
            return std::ranges::any_of(t.sends, [](const routing::TrackSend& s) { return s.enabled; });
        }))
        out.push_back(
            finding(FindingLevel::Warn, "sends don't render yet, so these stems won't sum to the mix"));
    // Compatibility issues that are not audible are dropped, since they would not change what is
    // heard.
    for (const auto& issue : compatibility(host.capabilities))
        if (issue.audible) out.push_back(finding(FindingLevel::Warn, issue.text));
    if (!tracks.empty() && any_track([](const Track& t) {
            return std::ranges::any_of(t.slots, [](const std::optional<Clip>& c) { return c.has_value(); });
        }))
        out.push_back(finding(FindingLevel::Warn, "launcher clips won't be in the render"));

    // A renderer and a writable folder.
    if (!host.rates) out.push_back(finding(FindingLevel::Block, "this build can't render audio"));
    if (host.writer) {
        // The writer's own error label becomes the text of the finding.
        if (auto writable = host.writer->writable(); !writable)
            out.push_back(finding(FindingLevel::Block, writable.error().label()));
    } else {
        // A missing writer has two causes, and writes_audio tells them apart: a build that can
        // write lacks a folder, while the other cannot write at all.
        out.push_back(finding(FindingLevel::Block, host.writes_audio ? "no delivery folder chosen"
                                                                     : "this build can't write audio files"));
    }

    // The all-clear, then Block, Warn, Pass.
    if (std::ranges::none_of(out, [](const Finding& f) { return f.level != FindingLevel::Pass; }))
        out.push_back(finding(FindingLevel::Pass, "everything checks out"));
    // Every level, highest first; each pass keeps the order the checks found them in.
    std::vector<Finding> ordered;
    ordered.reserve(out.size());
    // A moved finding keeps its level and matches just one pass, so none is taken twice. A new
    // FindingLevel has to be listed here, or its findings are dropped from the result.
    for (const FindingLevel level : {FindingLevel::Block, FindingLevel::Warn, FindingLevel::Pass})
        for (Finding& f : out)
            if (f.level == level) ordered.push_back(std::move(f));
    return ordered;
}

}  // namespace velmora
