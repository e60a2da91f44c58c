// What writing a sample project gives: the session, the store's summary and the media that
// could not be copied.
#pragma once

#include <string>
#include <vector>

#include "model/session/project_store.hpp"

namespace velmora::samples {

struct Materialized {
    Session session;
    ProjectSummary summary;
    // The stored asset paths that kept their place, in the order met.
    std::vector<std::string> did_not_travel;
};

}  // namespace velmora::samples
