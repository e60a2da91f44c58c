/*
 * Forwards request-list phases to the output pin upstream and answers property and domain
 * questions from up to three places: values committed on the pin, the downstream input it mirrors,
 * and a walk up the graph. Links to other objects sit in detail_ under lock_, and methods take a
 * reference under the lock, then release it before sending a phase, walking upstream or signalling
 * the node. A phase needs a live upstream connection. Successful connections and disconnections
 * move a process-wide count, while upstream answers are memoized per pin in the node states that
 * base_pin_memo_answers lists.
 */
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <typeinfo>

#include <fmt/format.h>

#include "base/dynamic_type.hpp"
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"

namespace kestrel {

// The argument must be a string literal, because the macro joins adjacent literals into one
// qualified name for error reports.
#define KESTREL_INPUT_PIN_FN(name) "kestrel_implementations::support::base_input_pin::BaseInputPin::" name

namespace {

// One table serves both query_interface and get_supported_interface_ids, so the two answers cannot
// drift apart.
constexpr std::array<const InterfaceId*, 3> kBaseInputPinSupported{&IID_IBaseInputPin, &IID_IInputPin,
                                                                   &IID_IRequestListProcessor};

// One counter for the whole process rather than one per pin: a reader learns that some link moved,
// not which one.
std::atomic<std::uint64_t> wiring_generation{0};

bool contains(const std::vector<InterfaceId>& domains, const InterfaceId& domain) {
    for (const InterfaceId& d : domains) {
        if (d == domain) return true;
    }
    return false;
}

}  // namespace

std::string join_domain_names(const std::vector<InterfaceId>& domains) {
    std::string out;
    for (const InterfaceId& d : domains) {
        // The separator goes in only once some text is there, so names X, Y and Z become "X, Y, Z"
        // and an empty list gives an empty string.
        if (!out.empty()) out += ", ";
        out += d.name;
    }
    return out;
}

// A state added here makes upstream answers last until invalidate_upstream_resolution empties the
// memo, so it must be one in which that call follows a change upstream.
bool base_pin_memo_answers(NodeState state) noexcept {
    return state == NodeState::Connected || state == NodeState::Prepared || state == NodeState::Running ||
           state == NodeState::Completed;
}

std::uint64_t base_pin_wiring_generation() noexcept {
    // The acquire load pairs with the increment in note_base_pin_rewired: a caller that sees the
    // new count also sees the link change made before it.
    return wiring_generation.load(std::memory_order_acquire);
}

void note_base_pin_rewired() noexcept { wiring_generation.fetch_add(1, std::memory_order_acq_rel); }

BaseInputPin::BaseInputPin(const Uuid& pin_id) { pin_id_.store(pin_id); }

std::shared_ptr<BaseInputPin> BaseInputPin::create() { return create_with_id(new_v4_uuid()); }

std::shared_ptr<BaseInputPin> BaseInputPin::create_with_id(const Uuid& pin_id) {
    return std::make_shared<BaseInputPin>(pin_id);
}

std::shared_ptr<IUnknown> construct_baseinputpin() { return BaseInputPin::create(); }

IUnknown* BaseInputPin::query_interface(const InterfaceId& iid) {
    return answer_query(this, kBaseInputPinSupported, iid);
}

std::span<const InterfaceId* const> BaseInputPin::get_supported_interface_ids() const {
    return kBaseInputPinSupported;
}

// ------------------------------------------------------------------ phases

KestrelResult<std::shared_ptr<IRequestListProcessor>> BaseInputPin::upgrade_upstream() const {
    // Both references are filled under the lock and used after it, so the upstream pin is
    // questioned without lock_ held and stays alive meanwhile.
    std::shared_ptr<IOutputPin> upstream;
    std::shared_ptr<IRequestListProcessor> cast;
    {
        std::shared_lock guard(lock_);
        // The cast shares the upstream pin's ownership: it lives exactly while the pin does.
        cast = detail_.upstream_processor.upgrade();
        if (cast && detail_.upstream_base != nullptr) return cast;
        if (detail_.upstream_output) upstream = detail_.upstream_output->lock();
        // An upstream that was set but has been destroyed ends up null here, like one never
        // connected, and both give the InvalidState error below.
        if (!upstream) cast.reset();
    }
    if (!upstream) {
        return std::unexpected(KESTREL_ERROR(InvalidState, KESTREL_INPUT_PIN_FN("upgrade_upstream"),
                                             "Input pin is not connected to an output pin"));
    }
    // The pin is asked whether it answers as a processor on every call, as the cast would ask it.
    std::shared_ptr<IRequestListProcessor> processor;
    // A stored cast is reused and a missing one is queried afresh. If the pin answers null,
    // processor stays empty and the result is InterfaceError, even when a cast was stored.
    if (upstream->query_interface(IID_IRequestListProcessor) != nullptr)
        processor = cast ? std::move(cast) : query_interface_from_shared<IRequestListProcessor>(upstream);
    if (!processor) {
        return std::unexpected(
            KESTREL_ERROR(InterfaceError, KESTREL_INPUT_PIN_FN("upgrade_upstream"),
                          "Connected output pin does not implement IRequestListProcessor"));
    }
    return processor;
}

// Two routes lead upstream. With a live BaseOutputPin the call goes straight to its executor and
// that pin replaces the sender passed in; otherwise it goes to the upstream pin's own phase method
// with the sender unchanged. Both run after lock_ is released, so a phase that leads back to this
// pin does not meet a lock held here.
template <class Call>
KestrelResult<void> BaseInputPin::forward_upstream(const std::shared_ptr<IUnknown>& sender, Call&& call) {
    BaseOutputPin* base = nullptr;
    std::shared_ptr<IOutputPin> held;
    {
        std::shared_lock guard(lock_);
        base = detail_.upstream_base;
        // The optional needs no test: connecting and disconnecting change upstream_base and
        // upstream_output under one exclusive lock, so a non-null base implies a set reference.
        // lock() still gives null once the pin is destroyed, and base must then not be touched.
        if (base != nullptr) held = detail_.upstream_output->lock();
    }
    // The one reference taken names the pin as sender and keeps it, and so its executor link,
    // alive for the call.
    if (held)
        return base->forward_to_executor(std::shared_ptr<IUnknown>(std::move(held)),
                                         std::forward<Call>(call));
    auto upstream = upgrade_upstream();
    if (!upstream) return std::unexpected(std::move(upstream.error()));
    return call(**upstream, sender);
}

// The five phases differ only in the method they name. Each lambda captures by reference, so it
// has to run before the phase method returns.
KestrelResult<void> BaseInputPin::prepare_range(const std::shared_ptr<IUnknown>& sender,
                                                const TimeRange& range, const PlayRate& rate,
                                                const SharedRequestList& list) {
    return forward_upstream(sender, [&](IRequestListProcessor& to, const std::shared_ptr<IUnknown>& from) {
        return to.prepare_range(from, range, rate, list);
    });
}

KestrelResult<void> BaseInputPin::reserve(const std::shared_ptr<IUnknown>& sender,
                                          const SharedRequestList& list) {
    return forward_upstream(sender, [&](IRequestListProcessor& to, const std::shared_ptr<IUnknown>& from) {
        return to.reserve(from, list);
    });
}

KestrelResult<void> BaseInputPin::execute(const std::shared_ptr<IUnknown>& sender,
                                          const SharedRequestList& list) {
    return forward_upstream(sender, [&](IRequestListProcessor& to, const std::shared_ptr<IUnknown>& from) {
        return to.execute(from, list);
    });
}

KestrelResult<void> BaseInputPin::cancel(const std::shared_ptr<IUnknown>& sender,
                                         const SharedRequestList& list) {
    return forward_upstream(sender, [&](IRequestListProcessor& to, const std::shared_ptr<IUnknown>& from) {
        return to.cancel(from, list);
    });
}

KestrelResult<void> BaseInputPin::complete_range(const std::shared_ptr<IUnknown>& sender,
                                                 const SharedRequestList& list) {
    return forward_upstream(sender, [&](IRequestListProcessor& to, const std::shared_ptr<IUnknown>& from) {
        return to.complete_range(from, list);
    });
}

// ------------------------------------------------------------------ identity and links

std::shared_ptr<INode> BaseInputPin::query_parent_node() const {
    std::shared_lock guard(lock_);
    return detail_.parent_node ? detail_.parent_node->lock() : nullptr;
}

Uuid BaseInputPin::get_pin_id() const { return pin_id_.load(); }

void BaseInputPin::set_pin_id(const Uuid& pin_id) {
    std::unique_lock guard(lock_);
    pin_id_.store(pin_id);
}

// The three references change under one exclusive lock, so no reader holding lock_ sees the parent
// link of one node beside the policy of another.
void BaseInputPin::set_parent_node(const std::shared_ptr<INode>& node) {
    std::unique_lock guard(lock_);
    detail_.property_policy = QueriedInterface<INodePropertyPolicy>::construct(node);
    detail_.hash_invalidation = QueriedInterface<INodeHashInvalidation>::construct(node);
    detail_.parent_node = std::weak_ptr<INode>(node);
}

KestrelResult<void> BaseInputPin::connect_to_output_pin(const std::shared_ptr<IOutputPin>& pin) {
    // Built before the lock is taken, so whatever the query does on the other pin happens outside
    // lock_.
    auto processor = QueriedInterface<IRequestListProcessor>::construct(pin);
    std::unique_lock guard(lock_);
    // The test is on the optional, not on whether the pin still lives: after the upstream is
    // destroyed, a new connection is refused until disconnect_from_output_pin has run.
    if (detail_.upstream_output) {
        return std::unexpected(KESTREL_ERROR(InvalidState, KESTREL_INPUT_PIN_FN("connect_to_output_pin"),
                                             "Input pin is already connected to an output pin"));
    }
    detail_.upstream_output = std::weak_ptr<IOutputPin>(pin);
    detail_.upstream_processor = std::move(processor);
    // The type must match exactly before the pointer is kept, because forward_upstream then
    // bypasses the pin's own phase methods. A null pin fails the first test and leaves no
    // shortcut.
    detail_.upstream_base = pin && velmora::dynamic_type(*pin) == typeid(BaseOutputPin)
                                ? dynamic_cast<BaseOutputPin*>(pin.get())
                                : nullptr;
    // The count moves after the link is in place, so whoever sees the new number finds the new
    // link. A refused connection returns earlier and leaves the count alone.
    guard.unlock();
    note_base_pin_rewired();
    return {};
}

// Succeeds, and moves the count, even when nothing was connected. The raw pointer is cleared
// together with the weak reference that tells whether it may be used.
KestrelResult<void> BaseInputPin::disconnect_from_output_pin() {
    {
        std::unique_lock guard(lock_);
        detail_.upstream_output.reset();
        detail_.upstream_processor = {};
        detail_.upstream_base = nullptr;
    }
    note_base_pin_rewired();
    return {};
}

std::shared_ptr<IOutputPin> BaseInputPin::query_connected_output_pin() const {
    return query_connected_output_pin_internal();
}

std::shared_ptr<IOutputPin> BaseInputPin::query_connected_output_pin_internal() const {
    std::shared_lock guard(lock_);
    return detail_.upstream_output ? detail_.upstream_output->lock() : nullptr;
}

std::vector<MediaType> BaseInputPin::get_media_types() const {
    std::shared_ptr<IOutputPin> upstream = query_connected_output_pin_internal();
    return upstream ? upstream->get_media_types() : std::vector<MediaType>{};
}

void BaseInputPin::mirror_downstream_of(const std::shared_ptr<IOutputPin>& pin) {
    std::unique_lock guard(lock_);
    detail_.mirrored_output = std::weak_ptr<IOutputPin>(pin);
}

// The weak reference is copied out so that the other pin is asked with lock_ released. Null covers
// no mirror set, a mirrored pin that is gone, and nothing connected below it.
std::shared_ptr<IInputPin> BaseInputPin::query_mirrored_downstream_input() const {
    std::optional<std::weak_ptr<IOutputPin>> mirrored;
    {
        std::shared_lock guard(lock_);
        mirrored = detail_.mirrored_output;
    }
    if (!mirrored) return nullptr;
    std::shared_ptr<IOutputPin> output = mirrored->lock();
    return output ? output->query_connected_input_pin() : nullptr;
}

void BaseInputPin::signal_hash_invalidation() const {
    std::shared_ptr<INodeHashInvalidation> node;
    {
        std::shared_lock guard(lock_);
        node = detail_.hash_invalidation.upgrade();
    }
    if (node) node->invalidate_node_hash();
}

// ------------------------------------------------------------------ domains

void BaseInputPin::set_domain_defaults(const std::vector<PinDomainArm>& arms) {
    {
        std::unique_lock guard(lock_);
        detail_.domain_defaults = arms;
    }
    signal_hash_invalidation();
}

KestrelResult<void> BaseInputPin::set_accepted_domains(const std::vector<InterfaceId>& domains) {
    if (domains.empty()) {
        return std::unexpected(KESTREL_ERROR(InvalidArgument, KESTREL_INPUT_PIN_FN("set_accepted_domains"),
                                             "an accept set must name at least one domain"));
    }
    {
        std::unique_lock guard(lock_);
        detail_.accepted_domains = domains;
    }
    signal_hash_invalidation();
    return {};
}

// Sources are tried in falling priority: the explicit accept set, the defaults resolved for the
// current upstream media, then the mirrored input's own answer. The defaults are resolved on each
// call, so the result can change with the upstream's media types. nullopt means no restriction to
// set_property_value.
std::optional<std::vector<InterfaceId>> BaseInputPin::query_accepted_domains() const {
    std::optional<std::vector<InterfaceId>> accepted;
    std::vector<PinDomainArm> defaults;
    {
        std::shared_lock guard(lock_);
        accepted = detail_.accepted_domains;
        defaults = detail_.domain_defaults;
    }
    if (accepted) return accepted;
    if (!defaults.empty()) {
        std::optional<MediaType> media;
        std::vector<MediaType> upstream_media = get_media_types();
        // Media counts as known only when exactly one type arrives. An upstream with both video
        // and audio gives size 2 and an unconnected pin gives 0, so media stays empty in both
        // cases.
        if (upstream_media.size() == 1) media = upstream_media.front();
        std::vector<InterfaceId> domains = resolve_pin_domains(defaults, PinDomainSide::Accept, media);
        if (!domains.empty()) return domains;
    }
    if (std::shared_ptr<IInputPin> mirrored = query_mirrored_downstream_input()) {
        auto base = query_interface_from_shared<IBaseInputPin>(mirrored);
        if (!base) return std::nullopt;
        return base->query_accepted_domains();
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ property values

KestrelResult<void> BaseInputPin::set_property_value(const Property& value) {
    if (const InterfaceId* domain = value.get<PropertyId::Domain>()) {
        // Checked before lock_ is taken here, because query_accepted_domains takes it itself and
        // may go on to ask other pins.
        if (auto accepted = query_accepted_domains(); accepted && !contains(*accepted, *domain)) {
            return std::unexpected(
                KESTREL_ERROR(InvalidArgument, KESTREL_INPUT_PIN_FN("set_property_value"),
                              fmt::format("input pin accepts domain(s) [{}]; {} was proposed",
                                          join_domain_names(*accepted), domain->name)));
        }
    }
    Uuid pin_id;
    std::shared_ptr<INodePropertyPolicy> policy;
    {
        std::shared_lock guard(lock_);
        pin_id = pin_id_.load();
        policy = detail_.property_policy.upgrade();
    }
    if (policy) {
        if (auto vetted = policy->set_input_property_value(pin_id, value); !vetted) return vetted;
    }
    std::optional<Property> mirrored;
    // The downstream requirement is read before the exclusive lock, as the query runs through
    // other pins. Domain is left out because mirrored accept sets are handled by
    // query_accepted_domains.
    if (value.get_id() != PropertyId::Domain) {
        if (std::shared_ptr<IInputPin> downstream = query_mirrored_downstream_input()) {
            mirrored = downstream->query_property_value(value.get_id());
        }
    }
    {
        std::unique_lock guard(lock_);
        const auto& stored = detail_.properties.get_object();
        // A committed value is not overwritten: an equal proposal succeeds, a different one is
        // refused until remove_property_value takes the old one out. With 5 stored, 5 passes and 6
        // fails. The mirrored requirement counts only when nothing is stored.
        if (auto it = stored.find(value.get_id()); it != stored.end()) {
            if (!(it->second == value)) {
                return std::unexpected(KESTREL_ERROR(InvalidArgument,
                                                     KESTREL_INPUT_PIN_FN("set_property_value"),
                                                     fmt::format("input pin requires {} but {} was proposed",
                                                                 it->second.display(), value.display())));
            }
        } else if (mirrored && !(*mirrored == value)) {
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, KESTREL_INPUT_PIN_FN("set_property_value"),
                fmt::format("input pin mirrors a downstream requirement of {} but {} was proposed",
                            mirrored->display(), value.display())));
        } else {
            detail_.properties.get_object_mut()[value.get_id()] = value;
        }
    }
    signal_hash_invalidation();
    return {};
}

std::optional<Property> BaseInputPin::query_property_value(PropertyId id) const {
    {
        std::shared_lock guard(lock_);
        const auto& stored = detail_.properties.get_object();
        if (auto it = stored.find(id); it != stored.end()) return it->second;
    }
    if (id == PropertyId::Domain) return std::nullopt;
    std::shared_ptr<IInputPin> downstream = query_mirrored_downstream_input();
    return downstream ? downstream->query_property_value(id) : std::nullopt;
}

PropertiesMap BaseInputPin::get_properties() const {
    PropertiesMap copy;
    {
        std::shared_lock guard(lock_);
        copy = PropertiesMap(detail_.properties.get_object());
    }
    if (std::shared_ptr<IInputPin> downstream = query_mirrored_downstream_input()) {
        PropertiesMap mirrored = downstream->get_properties();
        for (const auto& [id, property] : mirrored.get_object()) {
            // The pin's own values win and Domain is never mirrored: own {P=1} with downstream
            // {P=2, Q=3, Domain} gives {P=1, Q=3}.
            if (id == PropertyId::Domain || copy.get_object().contains(id)) continue;
            copy.get_object_mut().emplace(id, property);
        }
    }
    return copy;
}

std::optional<Property> BaseInputPin::remove_property_value(PropertyId id) {
    std::unique_lock guard(lock_);
    if (!detail_.properties.get_object().contains(id)) return std::nullopt;
    auto& map = detail_.properties.get_object_mut();
    // extract hands over the map node, so the value is moved out to the caller rather than copied.
    auto node = map.extract(id);
    return std::move(node.mapped());
}

void BaseInputPin::invalidate_upstream_resolution() {
    std::unique_lock guard(lock_);
    detail_.resolved_inputs.clear();
    resolution_generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<Property> BaseInputPin::query_input_property_value(PropertyId id) const {
    std::shared_ptr<INode> node = query_parent_node();
    // Without a live parent node, or in a state the memo does not cover, the memo is neither read
    // nor filled.
    if (!node || !base_pin_memo_answers(node->get_node_state())) return walk_upstream_for(id);
    {
        std::shared_lock guard(lock_);
        if (auto it = detail_.resolved_inputs.find(id); it != detail_.resolved_inputs.end())
            return it->second;
    }
    std::optional<Property> found = walk_upstream_for(id);
    {
        std::unique_lock guard(lock_);
        // A miss is stored too: nullopt in the memo records that the walk found nothing, and later
        // queries return it without walking again.
        detail_.resolved_inputs[id] = found;
        resolution_generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    return found;
}

std::optional<Property> BaseInputPin::walk_upstream_for(PropertyId id) const {
    std::shared_ptr<IOutputPin> upstream = query_connected_output_pin_internal();
    if (!upstream) return std::nullopt;
    if (auto own = upstream->query_property_value(id)) return own;
    std::shared_ptr<INode> node = upstream->query_parent_node();
    if (!node) return std::nullopt;
    // Each input is followed to the top of its branch before the next is tried. If the node has
    // inputs A and B, a value far above A is found before one directly above B. The pins on the
    // way may answer from their own memos.
    for (const std::shared_ptr<IInputPin>& input : node->get_input_pins()) {
        if (auto found = input->query_input_property_value(id)) return found;
    }
    return std::nullopt;
}

}  // namespace kestrel
