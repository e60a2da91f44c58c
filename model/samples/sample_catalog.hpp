// The built-in sample projects the home view offers, each with the builder of
// its session.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/numbers.hpp"
#include "model/session/session.hpp"

namespace velmora::samples {

// The text that names a sample project ("events", "chain"); shown as it stands.
using SampleId = std::string_view;

struct SampleProject {
    SampleId id;            // looked up by SampleCatalog::find
    std::string_view name;  // also the project folder's name
    std::string_view blurb;
    std::array<std::string_view, 3> highlights;
    Session (*builder)(num::u128 seed, std::string name) = nullptr;

    // The folder the project is written to.
    std::string directory_name() const { return std::string(name); }
    // A new session made by the builder from the seed and the project's name.
    Session build(num::u128 seed) const { return builder(seed, std::string(name)); }
};

struct SampleCatalog {
    // "events" and "chain", in that order.
    static const std::array<SampleProject, 2>& all();
    // The project with exactly that id (case matters), or nullptr.
    static const SampleProject* find(SampleId id);
};

}  // namespace velmora::samples
