/*
 * Turns measured recent projects and the sample catalogue into display rows. assemble() orders the
 * projects, words their age through elapsed(), lifts the first one that can be opened into
 * `resume`, and then adds the samples.
 */
#include "model/launch/launch_board.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velmora::launch {

// Counts are rounded down to the largest unit that fits, so 119 seconds is "1 min ago" and 13 days
// is "1 week ago".
std::string elapsed(std::uint64_t s) {
    if (s < 60) return "just now";
    std::uint64_t n = 0;
    const char* unit = "";
    if (s < 3600) {
        n = s / 60;
        unit = "min";
    } else if (s < 86400) {
        n = s / 3600;
        unit = "hour";
    } else if (s < 604800) {
        n = s / 86400;
        unit = "day";
    } else {
        n = s / 604800;
        unit = "week";
    }
    if (n == 1) return fmt::format("1 {} ago", unit);
    return fmt::format("{} {}s ago", n, unit);
}

LaunchBoard LaunchBoard::assemble(std::vector<RecentProject> recent,
                                  std::span<const samples::SampleProject> samples) {
    std::vector<std::size_t> order(recent.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Positions are reordered instead of the entries, because each row's target must keep the
    // position in the list as given.
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !recent[i].missing; });

    LaunchBoard board;
    for (std::size_t i : order) {
        RecentProject& p = recent[i];
        LaunchRow row;
        row.title = std::move(p.name);
        row.subtitle = std::move(p.location);
        row.target = LaunchTarget{LaunchTarget::Recent{i}};
        row.openable = !p.missing;
        if (p.missing) {
            row.when = "moved or deleted";
        } else if (p.age) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*p.age).count();
            // A negative age, from a time stamp in the future, counts as 0 and reads "just now".
            row.when = elapsed(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
        }
        board.recent.push_back(std::move(row));
    }
    // Projects still there come first, so a front row that cannot be opened means that none can,
    // and `resume` stays empty.
    if (!board.recent.empty() && board.recent.front().openable) {
        board.resume = std::move(board.recent.front());
        board.recent.erase(board.recent.begin());
    }
    for (const samples::SampleProject& sample : samples) {
        LaunchRow row;
        row.title = std::string(sample.name);
        row.subtitle = std::string(sample.blurb);
        row.detail = fmt::format("{}", fmt::join(sample.highlights, " \u00b7 "));
        row.target = LaunchTarget{LaunchTarget::Sample{std::string(sample.id)}};
        board.samples.push_back(std::move(row));
    }
    return board;
}

}  // namespace velmora::launch
