/*
 * Turns a node's configuration, and a request pulled through a graph of nodes, into 128-bit
 * content hashes. hash_node_config_core seeds and finishes a hasher of its own, while the fold
 * functions append to one the caller owns, so the order of their writes is part of the result.
 * hash_request_walk feeds the node's own part first and then that of each input pin. For a
 * connected pin the upstream node hashes the request with a fresh hasher, and just its finished
 * value enters the caller's.
 */
#include "kestrel/kestrel-implementations/support/request_hash.hpp"

#include <algorithm>

#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel {

namespace {

void write_id(KEHasher& hasher, const Uuid& id) {
    hasher.write_u64(16);
    hasher.write(id.data(), id.size());
}

void write_hash(KEHasher& hasher, Hash128 hash) {
    // The low 64 bits go first: a hash of value 1 feeds 1, then 0.
    hasher.write_u64(static_cast<std::uint64_t>(hash));
    hasher.write_u64(static_cast<std::uint64_t>(hash >> 64));
}

void write_timestamp(KEHasher& hasher, const Timestamp& time) {
    hasher.write_i64(time.whole_samples());
    time.timebase.hash(hasher);
}

template <class T, class From>
std::shared_ptr<T> as_interface(const std::shared_ptr<From>& object) {
    // Null in gives null out, so a missing sender ends in the same flag 0 as a sender that is no
    // output pin.
    if (!object) return nullptr;
    return query_interface_from_shared<T>(std::shared_ptr<IUnknown>(object), T::IID);
}

}  // namespace

void fold_sorted_domains(const std::optional<std::vector<InterfaceId>>& domains, KEHasher& hasher) {
    if (!domains) {
        hasher.write_u8(0);
        return;
    }
    // An empty list differs from no list: it feeds 1 and then a count of 0, where no list feeds a
    // single 0.
    hasher.write_u8(1);
    // Sorting a copy leaves the caller's order alone and makes {B, A} hash like {A, B}. Duplicates
    // stay: {A, A} feeds a count of 2.
    std::vector<InterfaceId> sorted = *domains;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const InterfaceId& a, const InterfaceId& b) { return a.uuid < b.uuid; });
    hasher.write_u64(sorted.size());
    for (const InterfaceId& domain : sorted) write_id(hasher, domain.uuid);
}

Hash128 hash_node_config_core(INode& node) {
    KEHasher hasher = KEHasher::with_seed(kNodeConfigHashSeed);
    hasher.write_u64(static_cast<std::uint64_t>(node.get_node_type()));
    write_id(hasher, node.get_primary_interface_id().uuid);
    if (std::optional<Uuid> identity = node.query_type_identity()) {
        hasher.write_u8(1);
        write_id(hasher, *identity);
    } else {
        hasher.write_u8(0);
    }
    const IHashable::Version version = node.get_version();
    hasher.write_u32(version.major);
    hasher.write_u32(version.minor);
    write_hash(hasher, node.get_properties().content_hash());

    const auto inputs = node.get_input_pins();
    hasher.write_u64(inputs.size());
    for (const auto& pin : inputs) {
        auto base = as_interface<IBaseInputPin>(pin);
        // A pin that does not answer IBaseInputPin feeds the byte 0, like one without a list, so
        // it still has its place in the sequence.
        fold_sorted_domains(base ? base->query_accepted_domains() : std::nullopt, hasher);
    }
    const auto outputs = node.get_output_pins();
    hasher.write_u64(outputs.size());
    for (const auto& pin : outputs) {
        auto base = as_interface<IBaseOutputPin>(pin);
        fold_sorted_domains(base ? base->query_produced_domains() : std::nullopt, hasher);
        write_hash(hasher, pin->get_properties_hash());
    }
    return hasher.finish_u128();
}

KestrelResult<void> fold_node_hash_with_core(INode& node, KEHasher& hasher, Hash128 core) {
    write_hash(hasher, core);
    if (auto hashed = node.hash_private_data(hasher); !hashed) return hashed;
    if (auto controllable = query_interface_from_shared<IControllable>(node.shared_self())) {
        if (auto hashed = controllable->hash_controls(hasher); !hashed) return hashed;
    }
    const Timestamp offset = node.get_slice_offset();
    // A zero offset feeds nothing, not even a flag, so such a node hashes from its core, private
    // data and controls alone.
    if (offset.nanosecond_key() != 0) write_timestamp(hasher, offset);
    return {};
}

KestrelResult<void> fold_node_request_core(INode& node, const std::shared_ptr<IUnknown>& sender,
                                           const LocalRequest& request, KEHasher& hasher) {
    if (auto hashed = node.hash(hasher); !hashed) return hashed;
    if (auto pin = as_interface<IOutputPin>(sender)) {
        hasher.write_u8(1);
        write_hash(hasher, pin->get_properties_hash());
    } else {
        hasher.write_u8(0);
    }
    write_timestamp(hasher, request.local_timestamp);
    hasher.write_u64(request.duration());
    return {};
}

KestrelResult<void> fold_upstream_request(IInputPin& pin, const LocalRequest& request, KEHasher& hasher) {
    std::shared_ptr<IOutputPin> upstream = pin.query_connected_output_pin();
    if (!upstream) {
        hasher.write_u8(0);
        return {};
    }
    hasher.write_u8(1);
    std::shared_ptr<INode> node = upstream->query_parent_node();
    if (!node) {
        return std::unexpected(KESTREL_ERROR(
            InvalidState, "kestrel_implementations::support::request_hash::fold_upstream_request",
            "upstream output pin has no parent node for the request-hash walk"));
    }
    KEHasher fresh = KEHasher::with_seed(kUpstreamRequestHashSeed);
    std::shared_ptr<IRequestListProcessor> sender;
    // The query is just a test; what is handed on is the pin itself, converted to the interface.
    if (upstream->query_interface(IRequestListProcessor::IID) != nullptr) sender = upstream;
    auto hash = node->hash_request(sender, request, fresh);
    if (!hash) return std::unexpected(hash.error());
    write_hash(hasher, *hash);
    return {};
}

KestrelResult<Hash128> hash_request_walk(INode& node, const std::shared_ptr<IUnknown>& sender,
                                         const LocalRequest& request, KEHasher& hasher) {
    // On an error the hasher has already taken part of the input, so the caller cannot go on using
    // its state.
    if (auto folded = fold_node_request_core(node, sender, request, hasher); !folded)
        return std::unexpected(folded.error());
    for (const auto& pin : node.get_input_pins()) {
        if (auto folded = fold_upstream_request(*pin, request, hasher); !folded)
            return std::unexpected(folded.error());
    }
    return hasher.finish_u128();
}

}  // namespace kestrel
