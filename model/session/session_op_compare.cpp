// Operations compared kind by kind: the 75-way comparison made once for the program.
#include "model/session/session_op.hpp"

namespace velmora {

bool operator==(const SessionOp& a, const SessionOp& b) { return a.value == b.value; }

}  // namespace velmora
