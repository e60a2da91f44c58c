// History records: the unit of undo and redo, generic over the operation type and
// the description type.
//
// HistoryRecord<Op, Description>
//   forward       the operations as applied, in application order
//   inverse       exactly one operation per forward operation; inverse[i] undoes forward[i]
//   description   what the record shows in history
//   id            unique within one history owner
//
//   single(id, op, inverse, description)          one-element lists.
//   group(id, forward, inverse, description)      the lists as given; lists of different
//       lengths stop the program ("history records require one inverse per forward
//       operation").
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace velmora {

template <class Op, class Description>
struct HistoryRecord {
    std::vector<Op> forward;
    std::vector<Op> inverse;
    Description description{};
    std::uint64_t id = 0;

    static HistoryRecord single(std::uint64_t id, Op op, Op undo, Description description) {
        HistoryRecord record;
        record.forward.push_back(std::move(op));
        record.inverse.push_back(std::move(undo));
        record.description = std::move(description);
        record.id = id;
        return record;
    }

    static HistoryRecord group(std::uint64_t id, std::vector<Op> forward, std::vector<Op> inverse,
                               Description description) {
        invariant(forward.size() == inverse.size(),
                  "history records require one inverse per forward operation");
        HistoryRecord record;
        record.forward = std::move(forward);
        record.inverse = std::move(inverse);
        record.description = std::move(description);
        record.id = id;
        return record;
    }

    friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

}  // namespace velmora
