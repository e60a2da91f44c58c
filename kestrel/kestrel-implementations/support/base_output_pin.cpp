/*
 * Sends phases arriving from downstream on to the executor the pin is wired to, naming this pin as
 * the sender, and keeps the properties, offered values and domains the pin declares. initialize
 * has to succeed in wiring the pin first, as it sets the executor, the parent node and the request
 * list. The executor link is read without a lock behind an atomic flag, while the contents of
 * detail_ are guarded by lock_. Pin state lives in the executor and is looked up by pin id.
 * Committing properties or changing the produced domains ends with a signal to the node to
 * invalidate its hash.
 */
#include "kestrel/kestrel-implementations/support/base_output_pin.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "base/error.hpp"
#include "kestrel/kestrel-core/rw_locked.hpp"
#include "kestrel/kestrel-implementations/support/base_input_pin.hpp"
#include "kestrel/kestrel-interfaces/requests.hpp"

namespace kestrel {

#define KESTREL_OUTPUT_PIN_FN(name) "kestrel_implementations::support::base_output_pin::BaseOutputPin::" name

namespace {

constexpr std::array<const InterfaceId*, 3> kBaseOutputPinSupported{&IID_IBaseOutputPin, &IID_IOutputPin,
                                                                    &IID_IRequestListProcessor};

// The first match in list order wins, and null means that no pin carries the media type. Entries
// must be non-null, since each one reached is dereferenced.
std::shared_ptr<IOutputPin> find_pin_with(const std::vector<std::shared_ptr<IOutputPin>>& pins,
                                          MediaType media) {
    for (const std::shared_ptr<IOutputPin>& pin : pins) {
        for (MediaType m : pin->get_media_types()) {
            if (m == media) return pin;
        }
    }
    return nullptr;
}

// The caller passes its own qualified name, so the report names the operation that was asked for.
KestrelError no_executor(const char* function) {
    return make_error(ErrorType::InvalidState, "No RequestListExecutor set on output pin", function);
}

}  // namespace

// A new pin gets a fresh id, which set_pin_id can replace. The executor's state calls use
// whichever id is current at the time.
BaseOutputPin::BaseOutputPin() { pin_id_.store(new_v4_uuid()); }

std::shared_ptr<BaseOutputPin> BaseOutputPin::create() { return std::make_shared<BaseOutputPin>(); }

std::shared_ptr<IUnknown> construct_baseoutputpin() { return BaseOutputPin::create(); }

IUnknown* BaseOutputPin::query_interface(const InterfaceId& iid) {
    return answer_query(this, kBaseOutputPinSupported, iid);
}

std::span<const InterfaceId* const> BaseOutputPin::get_supported_interface_ids() const {
    return kBaseOutputPinSupported;
}

// Works only while a shared_ptr owns the pin: in the constructor, or once the last owner is gone,
// weak_from_this gives nothing and the invariant check is reached.
std::shared_ptr<BaseOutputPin> BaseOutputPin::self() const {
    std::shared_ptr<const IUnknown> me = weak_from_this().lock();
    if (!me) velmora::invariant_broken("BaseOutputPin has been dropped");
    // The class is final and `me` owns this very object: share its ownership, no cast to look up.
    return std::shared_ptr<BaseOutputPin>(std::move(me), const_cast<BaseOutputPin*>(this));
}

// Same ownership rule as self(), but it stays at the IUnknown type the phases pass as sender, so
// only constness has to be removed.
std::shared_ptr<IUnknown> BaseOutputPin::self_as_sender() const {
    std::shared_ptr<const IUnknown> me = weak_from_this().lock();
    if (!me) velmora::invariant_broken("BaseOutputPin has been dropped");
    return std::const_pointer_cast<IUnknown>(std::move(me));
}

// ------------------------------------------------------------------ phases

KestrelResult<std::shared_ptr<IRequestListProcessor>> BaseOutputPin::upgrade_executor() const {
    // The acquire load pairs with the release store in initialize: once the flag reads true,
    // executor_ is fully written. It is not written again, because a second initialize is refused,
    // so it can be read here without lock_. A pin never wired and one whose executor is destroyed
    // both give null.
    std::shared_ptr<IRequestListProcessor> executor =
        executor_set_.load(std::memory_order_acquire) ? executor_.lock() : nullptr;
    if (!executor) return std::unexpected(no_executor(KESTREL_OUTPUT_PIN_FN("upgrade_executor")));
    return executor;
}

// The sender passed in is ignored in all five phases. The executor is told of this pin instead, so
// it knows which of its outputs is being asked, not who asked.
KestrelResult<void> BaseOutputPin::prepare_range(const std::shared_ptr<IUnknown>&, const TimeRange& range,
                                                 const PlayRate& rate, const SharedRequestList& list) {
    return forward_to_executor(self_as_sender(),
                               [&](IRequestListProcessor& executor, const std::shared_ptr<IUnknown>& me) {
                                   return executor.prepare_range(me, range, rate, list);
                               });
}

KestrelResult<void> BaseOutputPin::reserve(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) {
    return forward_to_executor(self_as_sender(),
                               [&](IRequestListProcessor& executor, const std::shared_ptr<IUnknown>& me) {
                                   return executor.reserve(me, list);
                               });
}

KestrelResult<void> BaseOutputPin::execute(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) {
    return forward_to_executor(self_as_sender(),
                               [&](IRequestListProcessor& executor, const std::shared_ptr<IUnknown>& me) {
                                   return executor.execute(me, list);
                               });
}

KestrelResult<void> BaseOutputPin::cancel(const std::shared_ptr<IUnknown>&, const SharedRequestList& list) {
    return forward_to_executor(self_as_sender(),
                               [&](IRequestListProcessor& executor, const std::shared_ptr<IUnknown>& me) {
                                   return executor.cancel(me, list);
                               });
}

KestrelResult<void> BaseOutputPin::complete_range(const std::shared_ptr<IUnknown>&,
                                                  const SharedRequestList& list) {
    return forward_to_executor(self_as_sender(),
                               [&](IRequestListProcessor& executor, const std::shared_ptr<IUnknown>& me) {
                                   return executor.complete_range(me, list);
                               });
}

// ------------------------------------------------------------------ wiring

KestrelResult<void> BaseOutputPin::initialize(const std::shared_ptr<IRequestListExecutor>& executor,
                                              std::optional<PropertiesMap> properties) {
    // The interface and node lookups come before any change to the pin, so a failure in either
    // leaves it unwired and open to another attempt.
    auto processor = query_interface_from_shared<IRequestListProcessor>(executor);
    if (!processor) {
        return std::unexpected(KESTREL_ERROR(InterfaceError, KESTREL_OUTPUT_PIN_FN("initialize"),
                                             "executor does not implement IRequestListProcessor"));
    }
    auto node = executor->get_owning_node();
    if (!node) return std::unexpected(std::move(node.error()));
    auto policy = QueriedInterface<INodePropertyPolicy>::construct(*node);
    auto invalidation = QueriedInterface<INodeHashInvalidation>::construct(*node);
    // The executor's lock is never taken under the pin's own.
    SharedRequestList request_list = executor->get_request_list();
    {
        std::unique_lock guard(lock_);
        // Tested under the exclusive lock, so of two racing calls only one gets past. A relaxed
        // load is enough because the flag is set under the same lock.
        if (executor_set_.load(std::memory_order_relaxed)) {
            return std::unexpected(KESTREL_ERROR(
                InvalidState, KESTREL_OUTPUT_PIN_FN("initialize"),
                "BaseOutputPin::initialize called twice — pin is already wired to an executor"));
        }
        detail_.parent_node = std::weak_ptr<INode>(*node);
        detail_.property_policy = policy;
        detail_.hash_invalidation = invalidation;
        // The reference must be written before the flag is set: upgrade_executor takes no lock and
        // relies on the flag alone to know that executor_ is ready.
        executor_ = std::weak_ptr<IRequestListProcessor>(processor);
        executor_set_.store(true, std::memory_order_release);
        detail_.request_list = std::move(request_list);
        // Without a map from the caller, properties already set on the pin stay as they are.
        if (properties) detail_.properties = std::move(*properties);
    }
    note_base_pin_rewired();
    // Registration comes last and outside lock_, so the executor receives a pin that is already
    // wired and may call back into it without meeting a lock held here.
    std::shared_ptr<IOutputPin> me = self();
    return executor->register_output_pin(me);
}

std::shared_ptr<INode> BaseOutputPin::query_parent_node_internal() const {
    std::shared_lock guard(lock_);
    return detail_.parent_node ? detail_.parent_node->lock() : nullptr;
}

Uuid BaseOutputPin::get_pin_id() const { return pin_id_.load(); }

void BaseOutputPin::set_pin_id(const Uuid& id) {
    std::unique_lock guard(lock_);
    pin_id_.store(id);
}

// Only the link on this side is recorded. The wiring count is not touched here; the input pin
// moves it when it records its own side.
KestrelResult<void> BaseOutputPin::connect_to_input_pin(const std::shared_ptr<IInputPin>& pin) {
    std::unique_lock guard(lock_);
    // A reference that was set still blocks a new connection after its pin is destroyed, even
    // though is_connected then says false. disconnect_from_input_pin frees the slot.
    if (detail_.downstream_input) {
        return std::unexpected(KESTREL_ERROR(InvalidState, KESTREL_OUTPUT_PIN_FN("connect_to_input_pin"),
                                             "Output pin is already connected to an input pin"));
    }
    detail_.downstream_input = std::weak_ptr<IInputPin>(pin);
    return {};
}

KestrelResult<void> BaseOutputPin::disconnect_from_input_pin() {
    std::unique_lock guard(lock_);
    detail_.downstream_input.reset();
    return {};
}

std::shared_ptr<IInputPin> BaseOutputPin::query_connected_input_pin() const {
    std::shared_lock guard(lock_);
    return detail_.downstream_input ? detail_.downstream_input->lock() : nullptr;
}

// Asks for a live pin, not just a recorded one, so it turns false as soon as the downstream pin is
// destroyed.
bool BaseOutputPin::is_connected() const { return query_connected_input_pin() != nullptr; }

// The pin adds nothing to the hash itself: it wraps the shared request in a LocalRequest and lets
// its node do the hashing, with the pin as sender so the node can tell which output is meant.
KestrelResult<Hash128> BaseOutputPin::hash_request(const SharedRequest& request, KEHasher& hasher) {
    std::shared_ptr<INode> node = query_parent_node_internal();
    if (!node) {
        return std::unexpected(KESTREL_ERROR(InvalidState, KESTREL_OUTPUT_PIN_FN("hash_request"),
                                             "Output pin does not have a parent node assigned"));
    }
    LocalRequest local = LocalRequest::new_with_global(request);
    std::shared_ptr<IRequestListProcessor> sender = self();
    return node->hash_request(sender, local, hasher);
}

// The id plays no part: every request gets the one list taken from the executor in initialize.
SharedRequestList BaseOutputPin::query_request_list(const RequestId&) const {
    std::shared_lock guard(lock_);
    return detail_.request_list;
}

KestrelResult<void> BaseOutputPin::set_state(NodeState state) {
    Uuid pin_id = get_pin_id();
    auto executor = upgrade_executor();
    // The error is built anew so that it names set_state rather than upgrade_executor.
    if (!executor) return std::unexpected(no_executor(KESTREL_OUTPUT_PIN_FN("set_state")));
    // The pin keeps its executor only as a phase processor, so the full executor interface has to
    // be queried before state or mode can be set.
    auto full = query_interface_from_shared<IRequestListExecutor>(*executor);
    if (!full) {
        return std::unexpected(
            KESTREL_ERROR(InterfaceError, KESTREL_OUTPUT_PIN_FN("set_state"),
                          "output pin's executor does not implement IRequestListExecutor"));
    }
    return full->set_pin_state(pin_id, state);
}

// Has no way to report an error, so a missing executor, or one without the full interface, reads
// as Uninitialized.
NodeState BaseOutputPin::get_state() const {
    Uuid pin_id = get_pin_id();
    auto executor = upgrade_executor();
    if (!executor) return NodeState::Uninitialized;
    auto full = query_interface_from_shared<IRequestListExecutor>(*executor);
    return full ? full->get_pin_state(pin_id) : NodeState::Uninitialized;
}

// Unlike set_state, no pin id is passed: the mode is set on the executor, not on this pin alone.
KestrelResult<void> BaseOutputPin::set_execution_mode(const ExecutionMode& mode) {
    auto executor = upgrade_executor();
    if (!executor) return std::unexpected(no_executor(KESTREL_OUTPUT_PIN_FN("set_execution_mode")));
    auto full = query_interface_from_shared<IRequestListExecutor>(*executor);
    if (!full) {
        return std::unexpected(
            KESTREL_ERROR(InterfaceError, KESTREL_OUTPUT_PIN_FN("set_execution_mode"),
                          "output pin's executor does not implement IRequestListExecutor"));
    }
    return full->set_execution_mode(mode);
}

// The node is upgraded under the lock but called after it. A node that reads its pins in response
// would otherwise run into lock_ while it is still held here.
void BaseOutputPin::signal_hash_invalidation() const {
    std::shared_ptr<INodeHashInvalidation> node;
    {
        std::shared_lock guard(lock_);
        node = detail_.hash_invalidation.upgrade();
    }
    if (node) node->invalidate_node_hash();
}

// ------------------------------------------------------------------ property values

PropertiesMap BaseOutputPin::get_properties() const {
    // The caller gets its own copy, so later changes on the pin do not show in it.
    std::shared_lock guard(lock_);
    return PropertiesMap(detail_.properties.get_object());
}

Hash128 BaseOutputPin::get_properties_hash() const {
    std::shared_lock guard(lock_);
    return detail_.properties.content_hash();
}

// The types follow from which stream index properties are present, whatever their values. With
// both present the result is Video then Audio, and with neither it is empty.
std::vector<MediaType> BaseOutputPin::get_media_types() const {
    std::shared_lock guard(lock_);
    std::vector<MediaType> out;
    const auto& map = detail_.properties.get_object();
    if (map.contains(PropertyId::VideoStreamIndex)) out.push_back(MediaType::Video);
    if (map.contains(PropertyId::AudioStreamIndex)) out.push_back(MediaType::Audio);
    return out;
}

std::optional<Property> BaseOutputPin::query_property_value(PropertyId id) const {
    std::shared_lock guard(lock_);
    const auto& map = detail_.properties.get_object();
    if (auto it = map.find(id); it != map.end()) return it->second;
    return std::nullopt;
}

// An explicitly declared set comes first, then the committed value as the single choice, then
// not_carried. With P=1 committed and nothing declared for P, the answer is just 1; after P is
// declared as 1 or 2, it is both.
AvailablePropertyValues BaseOutputPin::get_available_property_values(PropertyId id) const {
    std::shared_lock guard(lock_);
    if (auto it = detail_.available_values.find(id); it != detail_.available_values.end()) return it->second;
    const auto& map = detail_.properties.get_object();
    if (auto it = map.find(id); it != map.end()) return AvailablePropertyValues::values({it->second});
    return AvailablePropertyValues::not_carried();
}

KestrelResult<void> BaseOutputPin::set_property_value(const Property& value) {
    // The domain checks run before lock_ is taken here, because query_produced_domains takes it
    // itself.
    if (value.get_id() == PropertyId::Domain) {
        const InterfaceId* domain = value.get<PropertyId::Domain>();
        if (domain == nullptr) {
            return std::unexpected(
                KESTREL_ERROR(InvalidArgument, KESTREL_OUTPUT_PIN_FN("set_property_value"),
                              fmt::format("output pin: a non-concrete {} value cannot be committed",
                                          display(PropertyId::Domain))));
        }
        std::optional<std::vector<InterfaceId>> produced = query_produced_domains();
        // Without a produced set any concrete domain passes. With one, the value must be a member:
        // a pin that produces A and B refuses C.
        if (produced && std::find(produced->begin(), produced->end(), *domain) == produced->end()) {
            return std::unexpected(
                KESTREL_ERROR(InvalidArgument, KESTREL_OUTPUT_PIN_FN("set_property_value"),
                              fmt::format("output pin produces domain(s) [{}]; {} was proposed",
                                          join_domain_names(*produced), domain->name)));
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
        // A refusal by the node's policy is returned as it stands, before anything is stored. The
        // policy is called without lock_, so it may read this pin.
        if (auto vetted = policy->set_output_property_value(pin_id, value); !vetted) return vetted;
    }
    {
        std::unique_lock guard(lock_);
        // Replaces a value already stored, where an input pin would refuse a different one.
        detail_.properties.get_object_mut()[value.get_id()] = value;
    }
    signal_hash_invalidation();
    return {};
}

// Replaces the whole map at once: ids missing from the new map are gone afterwards. Neither the
// node's policy nor the produced set is consulted, so the caller answers for the contents.
void BaseOutputPin::set_properties(PropertiesMap properties) {
    {
        std::unique_lock guard(lock_);
        detail_.properties = std::move(properties);
    }
    signal_hash_invalidation();
}

// The entry for the id is replaced, not merged, and from then on takes precedence over the
// committed value in get_available_property_values.
KestrelResult<void> BaseOutputPin::set_available_property_values(PropertyId id,
                                                                 AvailablePropertyValues values) {
    std::unique_lock guard(lock_);
    detail_.available_values.insert_or_assign(id, std::move(values));
    return {};
}

// ------------------------------------------------------------------ domains

KestrelResult<void> BaseOutputPin::set_produced_domains(const std::vector<InterfaceId>& domains) {
    if (domains.empty()) {
        return std::unexpected(KESTREL_ERROR(InvalidArgument, KESTREL_OUTPUT_PIN_FN("set_produced_domains"),
                                             "a produce set must name at least one domain"));
    }
    {
        // The produced set, the offered Domain values and the committed Domain change under one
        // lock, so a reader never finds them out of step with each other.
        std::unique_lock guard(lock_);
        detail_.produced_domains = domains;
        std::vector<Property> offered;
        offered.reserve(domains.size());
        for (const InterfaceId& d : domains) offered.push_back(Property::of<PropertyId::Domain>(d));
        detail_.available_values.insert_or_assign(PropertyId::Domain,
                                                  AvailablePropertyValues::values(std::move(offered)));
        auto& map = detail_.properties.get_object_mut();
        // A single domain leaves nothing to choose and is committed at once. With several, an
        // earlier commitment is erased and one has to be chosen through set_property_value: {A}
        // commits A, while {A, B} offers both and commits neither.
        if (domains.size() == 1) {
            map.insert_or_assign(PropertyId::Domain, Property::of<PropertyId::Domain>(domains.front()));
        } else {
            map.erase(PropertyId::Domain);
        }
    }
    signal_hash_invalidation();
    return {};
}

// Undoes the three records that set_produced_domains writes. Afterwards Domain is reported as not
// carried, and set_property_value accepts any concrete domain as far as the pin is concerned.
void BaseOutputPin::clear_produced_domains() {
    {
        std::unique_lock guard(lock_);
        detail_.produced_domains.reset();
        detail_.available_values.erase(PropertyId::Domain);
        // The test comes first so that the mutable map is not asked for when there is nothing to
        // erase.
        if (detail_.properties.get_object().contains(PropertyId::Domain)) {
            detail_.properties.get_object_mut().erase(PropertyId::Domain);
        }
    }
    signal_hash_invalidation();
}

std::optional<std::vector<InterfaceId>> BaseOutputPin::query_produced_domains() const {
    std::shared_lock guard(lock_);
    return detail_.produced_domains;
}

void BaseOutputPin::set_domain_defaults(const std::vector<PinDomainArm>& arms) {
    // An existing produced set wins over defaults. That includes one made by an earlier call here,
    // so a second set of arms has no effect until clear_produced_domains has run.
    if (query_produced_domains()) return;
    std::optional<MediaType> media;
    std::vector<MediaType> produced_media = get_media_types();
    // The media type is passed on only when exactly one is present. It is read once, at this call:
    // the arms are not kept, so properties set later do not change the outcome, while an input pin
    // keeps its arms and resolves them on each query.
    if (produced_media.size() == 1) media = produced_media.front();
    std::vector<InterfaceId> domains = resolve_pin_domains(arms, PinDomainSide::Produce, media);
    if (domains.empty()) return;
    // set_produced_domains fails only for an empty list, which the line above has ruled out, so an
    // error here means a broken invariant rather than bad input.
    if (!set_produced_domains(domains)) {
        velmora::invariant_broken("a declaration arm is never empty — pin_domains! requires 1+ domains");
    }
}

// A pin that carries both audio and video can be the answer here and in find_video_output_pin
// alike.
std::shared_ptr<IOutputPin> find_audio_output_pin(const std::vector<std::shared_ptr<IOutputPin>>& pins) {
    return find_pin_with(pins, MediaType::Audio);
}

std::shared_ptr<IOutputPin> find_video_output_pin(const std::vector<std::shared_ptr<IOutputPin>>& pins) {
    return find_pin_with(pins, MediaType::Video);
}

}  // namespace kestrel
