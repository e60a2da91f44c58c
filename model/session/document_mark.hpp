// Where a session's document stands in its history, to tell whether it is still the
// document last written.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora {

// The newest record on the session's undo stack, and how many changes no step of the
// history takes back (every ledger entry written: undo and redo write entries of their own
// rather than removing one). Two equal marks of one session name the same document.
struct DocumentMark {
    std::optional<std::uint64_t> newest;
    std::uint64_t lasting = 0;
    friend bool operator==(const DocumentMark&, const DocumentMark&) = default;
};

}  // namespace velmora
