// The home view's launch board: the project to resume, the other recent
// projects and the built-in sample sessions, as rows with their texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "model/samples/sample_catalog.hpp"

namespace velmora::launch {

// One entry of the recent-projects list, measured by the home view.
struct RecentProject {
    std::optional<std::chrono::nanoseconds> age;  // since the folder was last touched
    std::string name;
    std::string location;  // shortened for display
    bool missing = false;  // the folder no longer holds a project document
};

// What opening a row opens: the recent project at a position of the list as
// given, or the sample with an id.
struct RecentTarget {
    std::size_t position = 0;
    friend bool operator==(const RecentTarget&, const RecentTarget&) = default;
};
struct SampleTarget {
    std::string id;
    friend bool operator==(const SampleTarget&, const SampleTarget&) = default;
};
struct LaunchTarget {
    using Recent = RecentTarget;
    using Sample = SampleTarget;
    std::variant<Recent, Sample> value;
    friend bool operator==(const LaunchTarget&, const LaunchTarget&) = default;
};

struct LaunchRow {
    std::string title;
    std::string subtitle;
    std::string detail;  // empty for recent projects
    std::string when;    // how long ago or a remark; empty for samples
    LaunchTarget target;
    bool openable = true;  // false for a project that was moved or deleted

    friend bool operator==(const LaunchRow&, const LaunchRow&) = default;
};

struct LaunchBoard {
    std::optional<LaunchRow> resume;
    std::vector<LaunchRow> recent;
    std::vector<LaunchRow> samples;

    // Projects still there first (each group in the given order); the first of
    // them becomes `resume`. Samples in catalogue order.
    static LaunchBoard assemble(std::vector<RecentProject> recent,
                                std::span<const samples::SampleProject> samples);
};

// "just now", "1 min ago", "5 mins ago", "3 hours ago", "2 days ago", "1 week ago".
std::string elapsed(std::uint64_t seconds);

}  // namespace velmora::launch
