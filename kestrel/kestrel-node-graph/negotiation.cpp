/*
 * Makes an output pin and an input pin agree on property values and splices converters between
 * them when the output cannot produce what the input wants. A loop finds the first unmet property,
 * tries the registered converters for it one after another, and moves the tail of the chain past
 * the one that works, until the whole target can be met; a last pass then commits the values on
 * the final link. Both pins must already be connected, because a trial begins by disconnecting
 * them and gives up if that fails. Trials read the shared Chain, and only the loop advances it.
 */
#include "kestrel/kestrel-node-graph/negotiation.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kestrel/kestrel-object-system/converter_registry.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::negotiation {

// Joins adjacent string literals at compile time, so the argument must itself be a literal.
#define KESTREL_NEGOTIATION_FN(name) "kestrel_node_graph::negotiation::" name

namespace {

using Converters = std::vector<std::shared_ptr<IConverter>>;

KestrelError invalid(std::string message, const char* function) {
    return make_error(ErrorType::InvalidArgument, std::move(message), function);
}

bool contains(std::span<const PropertyId> ids, PropertyId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Gives an empty string when no value was rejected, so the error text can append the result
// without a check.
std::string last_rejection(const std::optional<std::string>& message) {
    return message ? fmt::format(" — last rejection: {}", *message) : std::string();
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (const std::string& t : texts) {
        if (!out.empty()) out += separator;
        out += t;
    }
    return out;
}

// Tells whether an offer covers one wanted value without changing a pin. A range comparison that
// yields no answer counts as not met, which sends the property to a converter.
bool offer_meets(const AvailablePropertyValues& offer, const Property& wanted) {
    switch (offer.kind()) {
        case AvailablePropertyValues::Kind::NotCarried: return false;
        case AvailablePropertyValues::Kind::Any: return true;
        case AvailablePropertyValues::Kind::Values: {
            const auto& values = offer.listed_values();
            return std::find(values.begin(), values.end(), wanted) != values.end();
        }
        case AvailablePropertyValues::Kind::Range:
            return Property::in_range(wanted, *offer.range_min(), *offer.range_max()).value_or(false);
    }
    return false;
}

// The first input and first output pin of a converter's node.
std::shared_ptr<IInputPin> first_input(const std::shared_ptr<INode>& node) {
    // A node without pins gives null, which the splicing code turns into an error before it
    // touches a link.
    auto pins = node->get_input_pins();
    return pins.empty() ? nullptr : pins.front();
}
std::shared_ptr<IOutputPin> first_output(const std::shared_ptr<INode>& node) {
    auto pins = node->get_output_pins();
    return pins.empty() ? nullptr : pins.front();
}

}  // namespace

// ------------------------------------------------------------------ one property

AvailablePropertyValues producible_value(const std::shared_ptr<IOutputPin>& output, PropertyId id) {
    // A committed value narrows the offer to that one value. A pin that advertises a range but has
    // already settled on 44100 reports just 44100, so a target of 48000 counts as unmet and leads
    // to a converter.
    if (auto committed = output->query_property_value(id))
        return AvailablePropertyValues::values({*committed});
    return output->get_available_property_values(id);
}

// Settles one property on a link. For Any and Range the downstream pin's wish decides, with the
// upstream value as a fallback; for a list, the upstream preference is tried first and the
// downstream pin may refuse. It reads the advertised offer, not producible_value, so a value
// already held upstream serves only as a preference or fallback.
KestrelResult<void> match_and_commit(const std::shared_ptr<IOutputPin>& upstream,
                                     const std::shared_ptr<IInputPin>& downstream, PropertyId id) {
    AvailablePropertyValues offer = upstream->get_available_property_values(id);
    const std::string_view name = display(id);
    switch (offer.kind()) {
        case AvailablePropertyValues::Kind::NotCarried:
            return std::unexpected(
                invalid(fmt::format("negotiation: the upstream output does not carry {}", name),
                        KESTREL_NEGOTIATION_FN("match_and_commit")));
        case AvailablePropertyValues::Kind::Any:
        case AvailablePropertyValues::Kind::Range: {
            std::optional<Property> wanted = downstream->query_property_value(id);
            if (!wanted) wanted = upstream->query_property_value(id);
            const bool any = offer.kind() == AvailablePropertyValues::Kind::Any;
            if (!wanted) {
                return std::unexpected(invalid(
                    any ? fmt::format("negotiation: the upstream output is Any for {} but neither side "
                                      "states a value",
                                      name)
                        : fmt::format(
                              "negotiation: the upstream output offers a Range for {} but neither side "
                              "states a value",
                              name),
                    KESTREL_NEGOTIATION_FN("match_and_commit::{{closure}}")));
            }
            // The check also covers a value that came from the upstream fallback. A comparison
            // without an answer is treated as outside the range.
            if (!any &&
                !Property::in_range(*wanted, *offer.range_min(), *offer.range_max()).value_or(false)) {
                return std::unexpected(invalid(
                    fmt::format(
                        "negotiation: the wanted {} value is outside the upstream output's advertised range",
                        name),
                    KESTREL_NEGOTIATION_FN("match_and_commit")));
            }
            // The upstream pin goes first, so its refusal returns before the downstream pin is
            // changed.
            if (auto up = upstream->set_property_value(*wanted); !up) return up;
            return downstream->set_property_value(*wanted);
        }
        case AvailablePropertyValues::Kind::Values: {
            const auto& set = offer.listed_values();
            std::optional<Property> preferred = upstream->query_property_value(id);
            // A held value that is not in the advertised list is dropped as a preference. With the
            // list A, B, C and a held B, the candidates become B, A, C; with a held D they stay A,
            // B, C.
            if (preferred && std::find(set.begin(), set.end(), *preferred) == set.end()) preferred.reset();
            std::vector<Property> candidates;
            if (preferred) candidates.push_back(*preferred);
            for (const Property& v : set) {
                if (!preferred || !(v == *preferred)) candidates.push_back(v);
            }
            std::optional<std::string> last;
            for (const Property& candidate : candidates) {
                // The downstream pin is asked first because its refusal only moves the loop to the
                // next candidate. The upstream pin is given a value only after the downstream pin
                // took it. An empty list falls through to the error with no last rejection.
                auto accepted = downstream->set_property_value(candidate);
                if (accepted) return upstream->set_property_value(candidate);
                last = accepted.error().message();
            }
            return std::unexpected(invalid(fmt::format("negotiation: the downstream input rejected every "
                                                       "value the upstream output offers for {}{}",
                                                       name, last_rejection(last)),
                                           KESTREL_NEGOTIATION_FN("match_and_commit")));
        }
    }
    return {};
}

// Answers false only when both sides are known and share nothing: the input states its accepted
// domains and the offer is a list. In the other cases it answers true and leaves the decision to
// the later commit, so no converter is spliced on a mere lack of information.
bool can_deliver_domain(const AvailablePropertyValues& offer, const std::shared_ptr<IInputPin>& input) {
    auto base = query_interface_from_shared<IBaseInputPin>(input);
    if (!base) return true;
    auto accepted = base->query_accepted_domains();
    if (!accepted || offer.kind() != AvailablePropertyValues::Kind::Values) return true;
    for (const Property& value : offer.listed_values()) {
        const InterfaceId* domain = value.get<PropertyId::Domain>();
        if (domain && std::find(accepted->begin(), accepted->end(), *domain) != accepted->end()) return true;
    }
    return false;
}

// Passes the domain on to the next input. When the tail can name concrete values itself, both pins
// are committed; otherwise the values known from further up the chain are proposed to the
// downstream pin alone, and the tail is left unchanged.
KestrelResult<void> propose_chain_domain(const std::shared_ptr<IOutputPin>& tail,
                                         const AvailablePropertyValues& offer,
                                         const std::shared_ptr<IInputPin>& downstream) {
    if (producible_value(tail, PropertyId::Domain).kind() == AvailablePropertyValues::Kind::Values) {
        return match_and_commit(tail, downstream, PropertyId::Domain);
    }
    // Without a concrete list there is nothing to propose, and this counts as success with the
    // downstream domain left as it was.
    if (offer.kind() != AvailablePropertyValues::Kind::Values) return {};
    std::optional<std::string> last;
    for (const Property& value : offer.listed_values()) {
        auto accepted = downstream->set_property_value(value);
        if (accepted) return {};
        last = accepted.error().message();
    }
    return std::unexpected(
        invalid(fmt::format("negotiation: the downstream input rejected every {} value the chain delivers{}",
                            display(PropertyId::Domain), last_rejection(last)),
                KESTREL_NEGOTIATION_FN("propose_chain_domain")));
}

// Copies values held by the source pin to the destination pin, for properties the converter
// between them does not change. The target supplies only the set of ids; its wanted values are not
// used here. Domain is left out because it has its own proposal step, and an id with no value on
// the source is skipped.
KestrelResult<void> relay_passthrough_values(const std::shared_ptr<IOutputPin>& source,
                                             const std::shared_ptr<IOutputPin>& destination,
                                             const std::vector<PropertyId>& excluded,
                                             const PropertiesMap& target) {
    for (const auto& [id, wanted] : target.get_object()) {
        if (id == PropertyId::Domain || contains(excluded, id)) continue;
        if (auto value = source->query_property_value(id)) {
            if (auto committed = destination->set_property_value(*value); !committed) return committed;
        }
    }
    return {};
}

// ------------------------------------------------------------------ seeding

KestrelResult<void> seed_canonical_audio(const std::shared_ptr<IInputPin>& input, std::uint64_t rate,
                                         std::uint64_t channels, AudioSampleFormat format,
                                         AudioChannelPacking packing) {
    // The first refusal ends the seeding, and values set before it are not taken back.
    for (const Property& value :
         {Property::of<PropertyId::AudioSampleRate>(rate), Property::of<PropertyId::AudioChannels>(channels),
          Property::of<PropertyId::AudioSampleFormat>(format),
          Property::of<PropertyId::AudioChannelPacking>(packing)}) {
        if (auto committed = input->set_property_value(value); !committed) return committed;
    }
    return {};
}

// States no AudioChannels, unlike seed_canonical_audio, so the channel count stays whatever the
// input already says.
KestrelResult<void> seed_canonical_audio_native_channels(const std::shared_ptr<IInputPin>& input,
                                                         std::uint64_t rate, AudioSampleFormat format,
                                                         AudioChannelPacking packing) {
    for (const Property& value : {Property::of<PropertyId::AudioSampleRate>(rate),
                                  Property::of<PropertyId::AudioSampleFormat>(format),
                                  Property::of<PropertyId::AudioChannelPacking>(packing)}) {
        if (auto committed = input->set_property_value(value); !committed) return committed;
    }
    return {};
}

// Commits the dimensions, then the pixel format, then the frame rate, and returns at the first
// refusal without trying the rest. The two rate arguments go into the Timebase in the order given.
KestrelResult<void> seed_canonical_video(const std::shared_ptr<IInputPin>& input, std::uint32_t width,
                                         std::uint32_t height, PixelFormat format, std::int32_t rate_first,
                                         std::uint32_t rate_second) {
    if (auto d =
            input->set_property_value(Property::of<PropertyId::VideoDimensions>(Dimensions{width, height}));
        !d)
        return d;
    if (auto f = input->set_property_value(Property::of<PropertyId::VideoPixelFormat>(std::move(format))); !f)
        return f;
    return input->set_property_value(
        Property::of<PropertyId::VideoNominalFrameRate>(Timebase{rate_first, rate_second}));
}

// ------------------------------------------------------------------ converters

KestrelResult<std::shared_ptr<INode>> converter_node(const std::shared_ptr<IConverter>& converter) {
    // Pins are reached through INode, so a converter that does not answer that interface cannot be
    // wired into a chain.
    auto node = query_interface_from_shared<INode>(converter);
    if (!node) {
        return std::unexpected(make_error(ErrorType::InterfaceError,
                                          "negotiation: converter does not implement INode",
                                          KESTREL_NEGOTIATION_FN("converter_node::{{closure}}")));
    }
    return node;
}

// Finds the pin that becomes the chain's new tail after a splice, or the pin of a prefix whose
// domain is to be read. Like the splicing code, it uses the first output pin.
KestrelResult<std::shared_ptr<IOutputPin>> converter_output_pin(
    const std::shared_ptr<IConverter>& converter) {
    auto node = converter_node(converter);
    if (!node) return std::unexpected(std::move(node.error()));
    auto pin = first_output(*node);
    if (!pin) {
        return std::unexpected(make_error(ErrorType::InvalidState,
                                          "negotiation: spliced converter has no output pin",
                                          KESTREL_NEGOTIATION_FN("converter_output_pin::{{closure}}")));
    }
    return pin;
}

namespace {

// Disconnects a pair, the second call only when the first succeeded; errors are ignored.
void unwire(const std::shared_ptr<IOutputPin>& output, const std::shared_ptr<IInputPin>& input) {
    if (output->disconnect_from_input_pin()) (void)input->disconnect_from_output_pin();
}
// Connects input to output, then output to input (the second only when the first succeeded).
void rewire(const std::shared_ptr<IInputPin>& input, const std::shared_ptr<IOutputPin>& output) {
    if (input->connect_to_output_pin(output)) (void)output->connect_to_input_pin(input);
}

// Connects in the same order as rewire but reports the first failure, because a trial cannot go on
// over a half-made link.
KestrelResult<void> wire(const std::shared_ptr<IInputPin>& input, const std::shared_ptr<IOutputPin>& output) {
    if (auto a = input->connect_to_output_pin(output); !a) return a;
    return output->connect_to_input_pin(input);
}

// Progress of one negotiation. The trial functions take it by reference but do not assign to it,
// so a failed trial leaves the next one the same starting point.
struct Chain {
    // What the downstream input wanted at the start, copied before a trial can commit other values
    // on that pin.
    PropertiesMap target;
    // What the chain can deliver for each property in the target. Every target id has an entry,
    // which the at() call in the loop relies on.
    std::map<PropertyId, AvailablePropertyValues> offers;
    // The last known domain offer along the chain. It is kept apart from the offers because the
    // target need not state a domain, and because a tail that does not carry one still passes on
    // what came from upstream.
    AvailablePropertyValues domains = AvailablePropertyValues::not_carried();
    // The output pin at the end of the chain so far: the original upstream pin at first, then the
    // output of the last spliced converter.
    std::shared_ptr<IOutputPin> tail;
};

// The domain converter between the tail and a candidate's input, when the input cannot take the
// chain's domain.
KestrelResult<std::shared_ptr<IConverter>> try_splice_input_edge_prefix(
    const ConverterConstructor& constructor, const std::shared_ptr<IConverter>& prefix, Chain& chain,
    const std::shared_ptr<IInputPin>& c_in, std::span<const PropertyId> converted) {
    const char* fn = KESTREL_NEGOTIATION_FN("try_splice_input_edge_prefix::{{closure}}");
    auto node = converter_node(prefix);
    if (!node) return std::unexpected(std::move(node.error()));
    auto p_in = first_input(*node);
    if (!p_in) {
        return std::unexpected(make_error(ErrorType::InvalidState,
                                          "negotiation: input-edge prefix converter has no input pin", fn));
    }
    auto p_out = first_output(*node);
    if (!p_out) {
        return std::unexpected(make_error(ErrorType::InvalidState,
                                          "negotiation: input-edge prefix converter has no output pin", fn));
    }
    // Read before anything is negotiated, so that the rollback removes only a domain that this
    // trial added.
    const bool had_domain = c_in->query_property_value(PropertyId::Domain).has_value();
    // At this point the candidate's input is wired straight to the tail. That link is opened and
    // the prefix placed inside it, so the path becomes tail, prefix, candidate.
    if (auto a = chain.tail->disconnect_from_input_pin(); !a) return std::unexpected(std::move(a.error()));
    if (auto b = c_in->disconnect_from_output_pin(); !b) return std::unexpected(std::move(b.error()));
    if (auto w = wire(p_in, chain.tail); !w) return std::unexpected(std::move(w.error()));
    if (auto w = wire(c_in, p_out); !w) return std::unexpected(std::move(w.error()));

    auto input_side = [&]() -> KestrelResult<void> {
        // The candidate's converted properties are matched between the tail and the candidate
        // directly, across the prefix. A property the tail does not carry is skipped, since
        // match_and_commit would report it as an error.
        for (PropertyId id : converted) {
            if (producible_value(chain.tail, id).kind() == AvailablePropertyValues::Kind::NotCarried)
                continue;
            if (auto m = match_and_commit(chain.tail, c_in, id); !m) return m;
        }
        return {};
    };
    auto out_domain = [&]() {
        return propose_chain_domain(p_out, producible_value(p_out, PropertyId::Domain), c_in);
    };
    auto in_domain = [&]() { return propose_chain_domain(chain.tail, chain.domains, p_in); };
    auto run = [&]() -> KestrelResult<void> {
        // Order 0 settles what the prefix must deliver before its input is told what arrives. Any
        // other order commits the input first, so the output offer is read with the input domain
        // already in place.
        if (constructor.get_negotiation_order() == 0) {
            if (auto r = input_side(); !r) return r;
            if (auto r = out_domain(); !r) return r;
            if (auto r = in_domain(); !r) return r;
        } else {
            if (auto r = in_domain(); !r) return r;
            if (auto r = input_side(); !r) return r;
            if (auto r = out_domain(); !r) return r;
        }
        // What the prefix converts itself is excluded; the other target properties are copied from
        // the tail to the prefix's output.
        auto kp = constructor.get_converted_properties();
        return relay_passthrough_values(chain.tail, p_out, std::vector<PropertyId>(kp.begin(), kp.end()),
                                        chain.target);
    };
    // The direct link between the tail and the candidate is put back, because both the next prefix
    // trial and the caller's own rollback start from it.
    if (auto r = run(); !r) {
        unwire(chain.tail, p_in);
        unwire(p_out, c_in);
        rewire(c_in, chain.tail);
        // A domain left over from the failed prefix would make the next trial read had_domain as
        // true and keep it.
        if (!had_domain) {
            if (auto base = query_interface_from_shared<IBaseInputPin>(c_in))
                base->remove_property_value(PropertyId::Domain);
        }
        return std::unexpected(std::move(r.error()));
    }
    return prefix;
}

// Settles the link into a candidate converter and adds a domain converter in front of it when
// needed. A null pointer in the result is a success and means that no prefix was required;
// otherwise the result is the prefix now wired in.
KestrelResult<std::shared_ptr<IConverter>> negotiate_input_side_with_domain_recovery(
    Chain& chain, const std::shared_ptr<IInputPin>& c_in, std::span<const PropertyId> converted) {
    // A candidate that converts the domain itself needs no prefix, and neither does one whose
    // input may take a domain the chain delivers.
    if (!contains(converted, PropertyId::Domain) && !can_deliver_domain(chain.domains, c_in)) {
        std::vector<std::string> failures;
        // The first domain converter whose trial succeeds is used. Failures are collected with the
        // converter's name, so the final error can list why each one was turned down.
        for (const auto& constructor : get_converter_constructors_for(PropertyId::Domain)) {
            std::string_view name = constructor->get_interface_id().name;
            std::shared_ptr<IConverter> prefix = constructor->construct();
            if (!prefix) {
                failures.push_back(fmt::format("{}: constructor missing", name));
                continue;
            }
            auto spliced = try_splice_input_edge_prefix(*constructor, prefix, chain, c_in, converted);
            if (spliced) return spliced;
            failures.push_back(fmt::format("{}: {}", name, spliced.error().message()));
        }
        return std::unexpected(invalid(
            fmt::format(
                "negotiation: the candidate's input accepts none of the chain's {} values, and no registered "
                "{} converter bridges its input edge{}",
                display(PropertyId::Domain), display(PropertyId::Domain),
                failures.empty() ? std::string() : fmt::format(" — {}", join(failures, "; "))),
            KESTREL_NEGOTIATION_FN("negotiate_input_side_with_domain_recovery")));
    }
    for (PropertyId id : converted) {
        if (producible_value(chain.tail, id).kind() == AvailablePropertyValues::Kind::NotCarried) continue;
        if (auto m = match_and_commit(chain.tail, c_in, id); !m) return std::unexpected(std::move(m.error()));
    }
    // A candidate that converts the domain had it dealt with in the loop above. For the others the
    // domain merely passes by and is proposed here.
    if (!contains(converted, PropertyId::Domain)) {
        if (auto d = propose_chain_domain(chain.tail, chain.domains, c_in); !d)
            return std::unexpected(std::move(d.error()));
    }
    return std::shared_ptr<IConverter>();
}

// One converter trial: splices it between the tail and the downstream input; rolls back on failure.
KestrelResult<std::shared_ptr<IConverter>> try_splice_candidate(
    const ConverterConstructor& constructor, const std::shared_ptr<IConverter>& converter, Chain& chain,
    const std::shared_ptr<IInputPin>& downstream) {
    const char* fn = KESTREL_NEGOTIATION_FN("try_splice_candidate::{{closure}}");
    auto node = converter_node(converter);
    if (!node) return std::unexpected(std::move(node.error()));
    auto c_in = first_input(*node);
    if (!c_in) {
        return std::unexpected(
            make_error(ErrorType::InvalidState, "negotiation: spliced converter has no input pin", fn));
    }
    auto c_out = first_output(*node);
    if (!c_out) {
        return std::unexpected(
            make_error(ErrorType::InvalidState, "negotiation: spliced converter has no output pin", fn));
    }
    // The link between the tail and the downstream input is opened, and the candidate takes its
    // place with its first input and first output pin.
    if (auto a = chain.tail->disconnect_from_input_pin(); !a) return std::unexpected(std::move(a.error()));
    if (auto b = downstream->disconnect_from_output_pin(); !b) return std::unexpected(std::move(b.error()));
    if (auto w = wire(c_in, chain.tail); !w) return std::unexpected(std::move(w.error()));
    if (auto w = wire(downstream, c_out); !w) return std::unexpected(std::move(w.error()));

    auto converted = constructor.get_converted_properties();
    // Set by input_side, and read by the rollback to learn what the tail is wired to.
    std::shared_ptr<IConverter> prefix;
    auto output_side = [&]() -> KestrelResult<void> {
        for (PropertyId id : converted) {
            // A property the target does not mention is not matched on the output side, since
            // nothing downstream asks for it.
            if (!chain.target.get_object().contains(id)) continue;
            if (auto m = match_and_commit(c_out, downstream, id); !m) return m;
        }
        return {};
    };
    auto input_side = [&]() -> KestrelResult<void> {
        auto p = negotiate_input_side_with_domain_recovery(chain, c_in, converted);
        if (!p) return std::unexpected(std::move(p.error()));
        prefix = *p;
        return {};
    };
    auto run = [&]() -> KestrelResult<void> {
        // Order 0 fixes the output to the downstream wish first and then negotiates the input; any
        // other value does the reverse. The sequence matters because a commit on one side may
        // change what the converter offers on the other.
        if (constructor.get_negotiation_order() == 0) {
            if (auto r = output_side(); !r) return r;
            if (auto r = input_side(); !r) return r;
        } else {
            if (auto r = input_side(); !r) return r;
            if (auto r = output_side(); !r) return r;
        }
        // Values the converter does not change are carried over to its output. If the target
        // states a sample rate and a channel count and the converter changes only the rate, the
        // channel count held by the tail is copied here.
        for (const auto& [id, wanted] : chain.target.get_object()) {
            if (id == PropertyId::Domain || contains(converted, id)) continue;
            if (auto value = chain.tail->query_property_value(id)) {
                if (auto r = c_out->set_property_value(*value); !r) return r;
            }
        }
        return {};
    };
    if (auto r = run(); !r) {
        // With a prefix the tail feeds the prefix, so two links must be cut. Without one the tail
        // feeds the candidate directly, which is also the state that a failed prefix trial
        // restores.
        if (prefix) {
            auto prefix_node = query_interface_from_shared<INode>(prefix);
            auto p_in = prefix_node ? first_input(prefix_node) : nullptr;
            auto p_out = prefix_node ? first_output(prefix_node) : nullptr;
            if (p_in && p_out) {
                unwire(chain.tail, p_in);
                unwire(p_out, c_in);
            }
        } else {
            unwire(chain.tail, c_in);
        }
        unwire(c_out, downstream);
        // The next candidate starts by disconnecting exactly this pair, so the pair has to be
        // joined again.
        rewire(downstream, chain.tail);
        return std::unexpected(std::move(r.error()));
    }
    return prefix;
}

// Unwires every spliced converter and connects the original pins again.
void unsplice(const Converters& spliced, const std::shared_ptr<IOutputPin>& upstream,
              const std::shared_ptr<IInputPin>& downstream) {
    (void)upstream->disconnect_from_input_pin();
    (void)downstream->disconnect_from_output_pin();
    for (const auto& converter : spliced) {
        auto node = query_interface_from_shared<INode>(converter);
        if (!node) continue;
        // All pins of each converter are disconnected, which also cuts the links between
        // neighbouring converters. The results are ignored so that one refusal does not keep the
        // rest from being undone.
        for (const auto& in : node->get_input_pins()) (void)in->disconnect_from_output_pin();
        for (const auto& out : node->get_output_pins()) (void)out->disconnect_from_input_pin();
    }
    rewire(downstream, upstream);
}

// Runs the whole negotiation and records each accepted converter in the caller's list as it goes,
// so that the caller can still undo them when an error is returned.
KestrelResult<Converters> negotiate(const std::shared_ptr<IOutputPin>& upstream,
                                    const std::shared_ptr<IInputPin>& downstream, Converters& spliced) {
    Chain chain;
    // The target is copied once and not read again, so values committed on the downstream pin
    // during trials do not move the goal.
    chain.target = downstream->get_properties();
    for (const auto& [id, wanted] : chain.target.get_object())
        chain.offers.insert_or_assign(id, producible_value(upstream, id));
    chain.domains = producible_value(upstream, PropertyId::Domain);
    chain.tail = upstream;

    // Each pass deals with one unmet property. If upstream can only give 44100 and the target
    // wants 48000, the first pass splices a rate converter and re-reads the offer from its output;
    // the next pass finds the rate met and goes on to whatever is left.
    for (;;) {
        std::optional<PropertyId> unmet;
        for (const auto& [id, wanted] : chain.target.get_object()) {
            if (!offer_meets(chain.offers.at(id), wanted)) {
                unmet = id;
                break;
            }
        }
        // The domain is checked only after the stated properties are met, and also when the target
        // does not mention a domain.
        if (!unmet && !can_deliver_domain(chain.domains, downstream)) unmet = PropertyId::Domain;
        if (!unmet) break;

        auto constructors = get_converter_constructors_for(*unmet);
        if (constructors.empty()) {
            return std::unexpected(invalid(
                fmt::format(
                    "negotiation: no registered converter changes {}; the source cannot reach the canonical "
                    "target",
                    display(*unmet)),
                KESTREL_NEGOTIATION_FN("negotiate_connection")));
        }
        std::vector<std::string> failures;
        std::shared_ptr<IConverter> chosen;
        std::shared_ptr<IConverter> prefix;
        std::span<const PropertyId> converted;
        // Converters are tried in the order the registry returns them, each as a newly constructed
        // object, and the first successful trial ends the search.
        for (const auto& constructor : constructors) {
            std::string_view name = constructor->get_interface_id().name;
            std::shared_ptr<IConverter> converter = constructor->construct();
            if (!converter) {
                failures.push_back(fmt::format("{}: constructor missing", name));
                continue;
            }
            auto trial = try_splice_candidate(*constructor, converter, chain, downstream);
            if (!trial) {
                failures.push_back(fmt::format("{}: {}", name, trial.error().message()));
                continue;
            }
            chosen = converter;
            prefix = *trial;
            converted = constructor->get_converted_properties();
            break;
        }
        if (!chosen) {
            return std::unexpected(invalid(fmt::format("negotiation: every registered converter for {} "
                                                       "failed to negotiate against the target — {}",
                                                       display(*unmet), join(failures, "; ")),
                                           KESTREL_NEGOTIATION_FN("negotiate_connection")));
        }
        // The chosen converter is part of the link from here on, also when a later step fails.
        if (prefix) spliced.push_back(prefix);
        // The prefix, if there is one, was added just before, so the list runs from upstream to
        // downstream.
        spliced.push_back(chosen);

        auto new_tail = converter_output_pin(chosen);
        if (!new_tail) return std::unexpected(std::move(new_tail.error()));
        if (auto s = (*new_tail)->set_state(NodeState::Negotiating); !s)
            return std::unexpected(std::move(s.error()));
        // Only properties the converter changes get a new offer. The others keep the offer
        // recorded earlier, because their values pass through.
        for (PropertyId id : converted) {
            if (chain.target.get_object().contains(id))
                chain.offers.insert_or_assign(id, producible_value(*new_tail, id));
        }
        // The domain is updated from upstream to downstream: the old tail, then the prefix, then
        // the chosen converter, each replacing the one before when it has something to say. The
        // old tail is read again because the trial may have committed a domain on it.
        if (auto old = producible_value(chain.tail, PropertyId::Domain);
            old.kind() == AvailablePropertyValues::Kind::Values) {
            chain.domains = old;
        }
        if (prefix) {
            auto prefix_out = converter_output_pin(prefix);
            if (!prefix_out) return std::unexpected(std::move(prefix_out.error()));
            if (auto p = producible_value(*prefix_out, PropertyId::Domain);
                p.kind() != AvailablePropertyValues::Kind::NotCarried) {
                chain.domains = p;
            }
        }
        if (auto n = producible_value(*new_tail, PropertyId::Domain);
            n.kind() != AvailablePropertyValues::Kind::NotCarried) {
            chain.domains = n;
        }
        // The tail moves last, since the domain update above still needs the old one.
        chain.tail = *new_tail;
    }

    // Commits the target on the last link. When no converter was needed, this is where the two
    // original pins first receive their values. Properties the tail does not carry are skipped.
    for (const auto& [id, wanted] : chain.target.get_object()) {
        if (producible_value(chain.tail, id).kind() == AvailablePropertyValues::Kind::NotCarried) continue;
        if (auto m = match_and_commit(chain.tail, downstream, id); !m)
            return std::unexpected(std::move(m.error()));
    }
    // Runs even when the target states no domain, so the downstream input still learns what the
    // chain delivers.
    if (auto d = propose_chain_domain(chain.tail, chain.domains, downstream); !d)
        return std::unexpected(std::move(d.error()));
    return spliced;
}

}  // namespace

// On success the result lists the spliced converters from upstream to downstream; an empty list
// means the two pins agreed directly.
KestrelResult<Converters> negotiate_connection(const std::shared_ptr<IOutputPin>& upstream,
                                               const std::shared_ptr<IInputPin>& downstream) {
    Converters spliced;
    auto result = negotiate(upstream, downstream, spliced);
    // A failed negotiation leaves the link as it found it: no converter that nobody holds stays
    // wired between the two pins.
    if (!result && !spliced.empty()) unsplice(spliced, upstream, downstream);
    return result;
}

}  // namespace kestrel::negotiation
