// Operations moved. The assignment drops the old value and moves the new one in, so the
// variant's own move assignment (another 75-way table) is never made.
#include <memory>
#include <new>
#include <utility>

#include "model/session/session_op.hpp"

namespace velmora {

SessionOp::SessionOp(SessionOp&& other) noexcept
    : value(*::new (static_cast<void*>(storage_)) Value(std::move(other.value))) {}

SessionOp& SessionOp::operator=(SessionOp&& other) noexcept {
    if (this == &other) return *this;
    std::destroy_at(&value);
    std::construct_at(&value, std::move(other.value));
    return *this;
}

}  // namespace velmora
