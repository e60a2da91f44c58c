/*
 * Converts control addresses between dotted text and identifiers, and checks them against the
 * registered control structure. Parsing resolves the root token first, then each segment within
 * that root, treats the last segment as the control and those before it as nests, and finally
 * validates the result. Resolving a segment shows only that its token exists and carries an index
 * when it needs one; whether each hop is a declared child of its parent is left to validation.
 * Addresses assembled directly in code can be passed to the same validation.
 */
#include "kestrel/kestrel-core/control_address.hpp"

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace kestrel {

namespace {

constexpr std::string_view kParse = "kestrel_core::types::control::ControlAddress::from_str";
constexpr std::string_view kResolve = "kestrel_core::types::control::resolve_segment";
constexpr std::string_view kValidate = "kestrel_core::types::control::validate_address";

KestrelError address_error(std::string message, std::string_view function,
                           std::source_location where = std::source_location::current()) {
    // The default argument is evaluated where address_error is called, so the error records the
    // failing check's location rather than this helper's.
    return make_error(ErrorType::InvalidControlAddress, std::move(message), function, where);
}

// Structure is declared per id and not per index, so the indices are left out here and checked
// separately.
std::vector<Uuid> nest_uuids(const std::vector<ControlNestId>& nests) {
    std::vector<Uuid> out;
    out.reserve(nests.size());
    for (const auto& n : nests) out.push_back(n.uuid);
    return out;
}

}  // namespace

// Under the mixer's root, "mute" gives index 0 and "input[2]" gives index 2, while "input" fails
// for lack of an index and "mute[0]" fails because a single id takes no brackets, not even with 0.
KestrelResult<std::pair<Uuid, std::uint32_t>> resolve_segment(const Uuid& root, std::string_view segment) {
    const std::size_t bracket = segment.find('[');
    if (bracket == std::string_view::npos) {
        auto found = query_control_uuid(root, segment);
        if (!found)
            return std::unexpected(
                address_error(fmt::format("unknown control token '{}'", segment), kResolve));
        if (found->second == IdKind::Indexed) {
            return std::unexpected(address_error(
                fmt::format("control token '{}' is an open list and needs an index, e.g. '{}[0]'", segment,
                            segment),
                kResolve));
        }
        return std::pair{found->first, std::uint32_t{0}};
    }
    // The segment cannot be empty here, as a bracket was found in it. Requiring ']' at the end
    // also makes it at least bracket + 2 long, so the length computed below cannot wrap.
    if (segment.back() != ']') {
        return std::unexpected(address_error(
            fmt::format("control address segment '{}' has '[' without a closing ']'", segment), kResolve));
    }
    const std::string_view token = segment.substr(0, bracket);
    // In "input[2]" the bracket is at 5 and the size is 8, which leaves one character starting at
    // 6.
    const std::string_view index_text = segment.substr(bracket + 1, segment.size() - bracket - 2);
    auto index = velmora::num::parse_int<std::uint32_t>(index_text);
    if (!index) {
        return std::unexpected(address_error(
            fmt::format("control address segment '{}' has a non-numeric index", segment), kResolve));
    }
    auto found = query_control_uuid(root, token);
    if (!found)
        return std::unexpected(address_error(fmt::format("unknown control token '{}'", token), kResolve));
    if (found->second == IdKind::Single) {
        return std::unexpected(address_error(
            fmt::format("control token '{}' is a single id and cannot carry an index", token), kResolve));
    }
    return std::pair{found->first, *index};
}

KestrelResult<ControlAddress> ControlAddress::from_str(std::string_view text) {
    if (text.empty()) return std::unexpected(address_error("empty control address", kParse));
    const std::size_t dot = text.find('.');
    // Without a dot, find returns npos and substr takes the whole text, so a lone root token gets
    // as far as the empty-slots check.
    const std::string_view root_segment = text.substr(0, dot);
    if (root_segment.find('[') != std::string_view::npos) {
        return std::unexpected(address_error(
            fmt::format("control address root segment '{}' must be a bare root token, not indexed",
                        root_segment),
            kParse));
    }
    auto root = query_root_uuid(root_segment);
    if (!root) {
        return std::unexpected(
            address_error(fmt::format("unknown control root token '{}'", root_segment), kParse));
    }
    std::vector<std::pair<Uuid, std::uint32_t>> slots;
    if (dot != std::string_view::npos) {
        std::string_view rest = text.substr(dot + 1);
        // The segment after the last dot is resolved before the loop ends, so a trailing dot sends
        // an empty token to the lookup instead of being ignored.
        while (true) {
            const std::size_t next = rest.find('.');
            auto slot = resolve_segment(*root, rest.substr(0, next));
            if (!slot) return std::unexpected(slot.error());
            slots.push_back(*slot);
            if (next == std::string_view::npos) break;
            rest = rest.substr(next + 1);
        }
    }
    if (slots.empty()) {
        return std::unexpected(
            address_error(fmt::format("control address '{}' names a root but no control", text), kParse));
    }
    ControlAddress address;
    address.root = ControlRootId{*root};
    // Stops one short of the end: "audio_mixer.input[1].master" yields the nest input[1] and the
    // control master.
    for (std::size_t i = 0; i + 1 < slots.size(); ++i) {
        address.nests.push_back(ControlNestId{{slots[i].first, slots[i].second}});
    }
    address.control = ControlId{{slots.back().first, slots.back().second}};
    // Needed because tokens are looked up per root, not per parent: "audio_mixer.mute" uses known
    // tokens, yet mute is not declared directly under the root.
    if (auto valid = validate_address(address); !valid) return std::unexpected(valid.error());
    return address;
}

std::string ControlAddress::display() const {
    std::string out = root.display();
    for (const auto& nest : nests) {
        out += '.';
        out += nest.display();
    }
    out += '.';
    out += control.display();
    return out;
}

bool is_address_nesting_valid(const ControlAddress& address) {
    return is_address_structure_valid(address.root.uuid, nest_uuids(address.nests), address.control.uuid);
}

// Tests a chain of nests alone, with no control at its end.
bool is_valid_nest_path(const ControlRootId& root, const std::vector<ControlNestId>& nests) {
    return is_nest_path_structure_valid(root.uuid, nest_uuids(nests));
}

KestrelResult<void> validate_address(const ControlAddress& address) {
    if (!is_address_nesting_valid(address)) {
        return std::unexpected(address_error(
            fmt::format("control address '{}' is not structurally valid: a nest hop or its control is not a "
                        "declared child of its parent",
                        address.display()),
            kValidate));
    }
    auto check = [&](const ControlSlotId& slot) -> KestrelResult<void> {
        // Index 0 is valid for both kinds of id, so the registry lookup is skipped.
        if (slot.index == 0) return {};
        auto token = query_control_token(slot.uuid);
        // resolve_segment already refuses this in text, so the check matters for addresses built
        // in code. Indexed ids get no upper limit here.
        if (token && token->second == IdKind::Single) {
            return std::unexpected(address_error(fmt::format("control address '{}' is invalid: single id "
                                                             "'{}' carries index {} (single ids are index 0)",
                                                             address.display(), token->first, slot.index),
                                                 kValidate));
        }
        return {};
    };
    // Outer nests are checked first and the control last, so the first offender from the root is
    // the one reported.
    for (const auto& nest : address.nests) {
        if (auto ok = check(nest); !ok) return ok;
    }
    return check(address.control);
}

}  // namespace kestrel
