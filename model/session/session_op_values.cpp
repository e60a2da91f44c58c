// An operation made from its payload, and dropped: the 75-way variant code made once for
// the program. Copies, moves and the comparison have a file each (session_op_copies.cpp,
// session_op_moves.cpp, session_op_compare.cpp), so each file compiles quickly.
#include <array>
#include <memory>
#include <new>
#include <utility>

#include "model/session/session_op.hpp"

namespace velmora {

// The kind list, the kind numbers and the variant agree, and the variant fits its room.
#define VELMORA_SESSION_OP_CHECK(Name)                                                                      \
    static_assert(std::is_same_v<std::variant_alternative_t<op::KindOf<op::Name>::value, SessionOp::Value>, \
                                 op::Name>);
VELMORA_SESSION_OP_KINDS(VELMORA_SESSION_OP_CHECK)
#undef VELMORA_SESSION_OP_CHECK
static_assert(sizeof(SessionOp::Value) <= op::payload_size + op::payload_align);
static_assert(alignof(SessionOp::Value) <= op::payload_align);

#define VELMORA_SESSION_OP_CONSTRUCTOR(Name)          \
    SessionOp::SessionOp(op::Name payload)            \
        : value(*::new (static_cast<void*>(storage_)) \
                    Value(std::in_place_type<op::Name>, std::move(payload))) {}
VELMORA_SESSION_OP_KINDS(VELMORA_SESSION_OP_CONSTRUCTOR)
#undef VELMORA_SESSION_OP_CONSTRUCTOR

SessionOp::~SessionOp() { std::destroy_at(&value); }

std::size_t SessionOp::kind_number() const { return value.index(); }

const void* SessionOp::payload_if(std::size_t number) const {
    using Reader = const void* (*)(const Value&);
    static constexpr std::array<Reader, kind_count> readers{
#define VELMORA_SESSION_OP_READER(Name) \
    [](const Value& v) -> const void* { return std::get_if<op::Name>(&v); },
        VELMORA_SESSION_OP_KINDS(VELMORA_SESSION_OP_READER)
#undef VELMORA_SESSION_OP_READER
    };
    return number < kind_count ? readers[number](value) : nullptr;
}

}  // namespace velmora
