// What the request-list executor's two source files share: the helpers both of them call, inline
// here so that the calls on every pass still inline where they did.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "kestrel/kestrel-core/uuid_words.hpp"
#include "kestrel/kestrel-implementations/support/request_list_executor.hpp"
#include "kestrel/kestrel-object-system/object_model.hpp"

namespace kestrel::executor_detail {

inline constexpr std::string_view kRequestListExecutorLogTarget =
    "kestrel_implementations::support::request_list_executor";
#define KESTREL_EXECUTOR_FN(name) \
    "kestrel_implementations::support::request_list_executor::RequestListExecutor::" name

// Once running, a phase usually finds nothing to move: its admission then needs no write lock.
// Kept by PinStates::recompute_aggregate, so a phase call reads one flag, not every pin's state.
inline bool pipeline_settled(const PinStates& pins) noexcept { return pins.settled; }

// The route of the registered output pin that is `sender`, or none.
inline const OutputRoute* registered_route(const RequestRouting& routing, const IUnknown* sender) {
    for (const auto& [id, route] : routing.output_pins) {
        if (static_cast<IUnknown*>(route.pin.get()) == sender) return &route;
    }
    return nullptr;
}

// The registered output pin that is `sender`, or none.
inline std::shared_ptr<IOutputPin> registered_output_pin(const RequestRouting& routing,
                                                         const IUnknown* sender) {
    const OutputRoute* route = registered_route(routing, sender);
    return route ? route->pin : nullptr;
}

// Some(<uuid>) or None.
inline std::string optional_id_text(const std::optional<Uuid>& id) {
    return id ? fmt::format("Some({})", uuid_to_string(*id)) : std::string("None");
}

// The object as T when it answers T's identifier.
template <class T, class From>
std::shared_ptr<T> executor_as_interface(const std::shared_ptr<From>& object) {
    if (!object) return nullptr;
    return query_interface_from_shared<T>(std::shared_ptr<IUnknown>(object), T::IID);
}

inline std::size_t list_size(const SharedRequestList& list) { return list->read()->size(); }

}  // namespace kestrel::executor_detail
