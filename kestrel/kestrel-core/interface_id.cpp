#include "kestrel/kestrel-core/interface_id.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>

#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

namespace kestrel {

namespace {

// Fresh ids are cut from a block of the system's random bytes that one getrandom call fills:
// libuuid pays several system calls and a reseed of the C library's generator for each id,
// and the pipeline makes one for every child request of every pass.
constexpr std::size_t kInterfaceIdRandomBlockBytes = 64 * sizeof(Uuid);

// A forked child starts with a copy of its parent's unused bytes: it must not hand out the ids
// the parent is about to, so every block drawn before a fork is dropped in the child.
std::atomic<std::uint64_t> interface_id_fork_generation{0};

struct InterfaceIdRandomBlock {
    std::array<unsigned char, kInterfaceIdRandomBlockBytes> bytes{};
    std::size_t used = kInterfaceIdRandomBlockBytes;
    std::uint64_t generation = 0;
};

bool fill_from_system_random(unsigned char* data, std::size_t size) {
    while (size != 0) {
        const ssize_t got = getrandom(data, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool take_random_uuid_bytes(unsigned char* out) {
    static const int fork_handler = pthread_atfork(
        nullptr, nullptr, [] { interface_id_fork_generation.fetch_add(1, std::memory_order_relaxed); });
    (void)fork_handler;
    thread_local InterfaceIdRandomBlock block;
    const std::uint64_t generation = interface_id_fork_generation.load(std::memory_order_relaxed);
    if (block.generation != generation) {
        block.generation = generation;
        block.used = block.bytes.size();
    }
    if (block.used == block.bytes.size()) {
        if (!fill_from_system_random(block.bytes.data(), block.bytes.size())) return false;
        block.used = 0;
    }
    std::memcpy(out, block.bytes.data() + block.used, sizeof(Uuid));
    std::memset(block.bytes.data() + block.used, 0, sizeof(Uuid));
    block.used += sizeof(Uuid);
    return true;
}

}  // namespace

Uuid new_v4_uuid() {
    Uuid out{};
    if (!take_random_uuid_bytes(out.data())) {
        uuid_generate_random(out.data());
        return out;
    }
    out[6] = static_cast<unsigned char>((out[6] & 0x0f) | 0x40);  // version 4
    out[8] = static_cast<unsigned char>((out[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return out;
}

std::string uuid_to_string(const Uuid& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[uuid[i] >> 4];
        out += kHex[uuid[i] & 0x0f];
    }
    return out;
}

std::string InterfaceId::debug() const {
    // The name is shown as a quoted string: quotes, backslashes and control characters escaped.
    std::string out = "InterfaceId { name: \"";
    for (char c : name) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    out += "\", uuid: ";
    out += uuid_to_string(uuid);
    out += " }";
    return out;
}

std::size_t UuidHash::operator()(const Uuid& uuid) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, uuid.data(), 8);
    std::memcpy(&b, uuid.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}

std::size_t InterfaceIdHash::operator()(const InterfaceId& id) const noexcept {
    return UuidHash{}(id.uuid) ^ (std::hash<std::string_view>{}(id.name) << 1);
}

}  // namespace kestrel
