#pragma once
// Content hashes of nodes and requests.
//
// The node configuration hash (IHashable::hash) covers a node's kind, identity, version,
// properties, the resource domains of its pins, its private data, its controls and its slice
// offset. The request hash (IRequestProcessor::hash_request) covers the node's hash, the sending
// output pin's properties, the request's time and length and, recursively, the request hash of
// every upstream node, so equal work can be recognised and cached results reused.
//
// Integers feed as little-endian bytes, flags as one byte, a 16-byte identifier as its length 16
// (8 bytes) followed by its bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestrel/kestrel-core/hasher.hpp"
#include "kestrel/kestrel-interfaces/interfaces.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

// The letters of "NodeHash".
inline constexpr std::uint64_t kNodeConfigHashSeed = 0x4E6F646548617368ull;
// The letters of "Request" and a zero byte.
inline constexpr std::uint64_t kUpstreamRequestHashSeed = 0x5265717565737400ull;

// Byte 0 for no list; else byte 1, the count, and the 16-byte identifiers in ascending bytewise order.
void fold_sorted_domains(const std::optional<std::vector<InterfaceId>>& domains, KEHasher& hasher);

// Kind, primary interface, type identity, version, properties and pin domains, seeded with
// kNodeConfigHashSeed. Nodes keep it in a MemoizedHash.
Hash128 hash_node_config_core(INode& node);

// The core, the node's private data, its controls (when it answers IControllable) and a non-zero
// slice offset.
KestrelResult<void> fold_node_hash_with_core(INode& node, KEHasher& hasher, Hash128 core);

// The node's full hash, the sending output pin's properties hash, the local timestamp and the
// request's length.
KestrelResult<void> fold_node_request_core(INode& node, const std::shared_ptr<IUnknown>& sender,
                                           const LocalRequest& request, KEHasher& hasher);

// Byte 0 for an unconnected pin; else byte 1 and the upstream node's request hash (fresh hasher
// seeded with kUpstreamRequestHashSeed, the upstream output pin as sender).
KestrelResult<void> fold_upstream_request(IInputPin& pin, const LocalRequest& request, KEHasher& hasher);

// fold_node_request_core, then fold_upstream_request for every input pin in the node's order.
KestrelResult<Hash128> hash_request_walk(INode& node, const std::shared_ptr<IUnknown>& sender,
                                         const LocalRequest& request, KEHasher& hasher);

}  // namespace kestrel
