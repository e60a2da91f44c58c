// An operation made from its payload, and dropped: the 75-way variant code made once for
// the program. Copies, moves and the comparison have a file each (session_op_copies.cpp,
// session_op_moves.cpp, session_op_compare.cpp), so each file compiles quickly.
#include <utility>

#include "model/session/session_op.hpp"

namespace velmora {

#define VELMORA_SESSION_OP_CONSTRUCTOR(Name) \
    SessionOp::SessionOp(op::Name payload) : value(std::in_place_type<op::Name>, std::move(payload)) {}
VELMORA_SESSION_OP_KINDS(VELMORA_SESSION_OP_CONSTRUCTOR)
#undef VELMORA_SESSION_OP_CONSTRUCTOR

SessionOp::~SessionOp() = default;

}  // namespace velmora
