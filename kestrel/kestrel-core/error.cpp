/*
 * Builds the engine's error values, names their kinds and renders them as one-line JSON.
 * Construction may itself log the error, through the same display() that callers use.
 */
#include "kestrel/kestrel-core/error.hpp"

#include <cstdlib>
#include <mutex>

#include "base/json/value.hpp"
#include "base/log.hpp"

namespace kestrel {

namespace {

// Indexed by the ErrorType ordinal, so the order must follow the enum; a new kind needs its name
// at the same place.
constexpr std::string_view kKindNames[] = {
    "InvalidArgument",     "InvalidState",        "NotImplemented", "IOError",       "PropertyError",
    "InterfaceError",      "InternalError",       "ResourceError",  "InvalidSchema", "InvalidControlAddress",
    "InvalidControlValue", "RequiresNegotiation", "Unknown",
};

// LOG_ALL_KESTREL_ERRORS: read once, at the first error of the process.
bool log_all_errors() {
    static std::once_flag once;
    static bool enabled = false;
    // Errors may be created on several threads at once; call_once makes them all wait for the
    // single read.
    std::call_once(once, [] {
        const char* value = std::getenv("LOG_ALL_KESTREL_ERRORS");
        enabled = value != nullptr && std::string_view(value) == "1";
    });
    return enabled;
}

}  // namespace

std::string_view display(ErrorType kind) noexcept {
    auto index = static_cast<std::size_t>(kind);
    if (index >= std::size(kKindNames)) return "Unknown";
    return kKindNames[index];
}

KestrelError::KestrelError(ErrorType error_type, std::string message, std::string_view file,
                           std::string_view function, std::uint32_t line)
    : error_type_(error_type), message_(std::move(message)), file_(file), function_(function), line_(line) {
    // Members are initialised before the body runs, which display() relies on.
    if (log_all_errors()) {
        VELMORA_ERROR("kestrel_core::types::kestrel_error", "\"kestrel_error\": {}", display());
    }
}

std::string KestrelError::display() const {
    std::string out;
    out.reserve(message_.size() + file_.size() + function_.size() + 80);
    out += "{\"type\":\"";
    // The qualifier is needed: inside the class, plain display names the member. The kind names
    // are plain letters and need no escaping.
    out += kestrel::display(error_type_);
    out += "\", \"message\":";
    velmora::json::append_quoted(out, message_);
    out += ", \"file\":";
    velmora::json::append_quoted(out, file_);
    out += ", \"function\":";
    velmora::json::append_quoted(out, function_);
    out += ", \"line\":";
    out += std::to_string(line_);
    out += '}';
    return out;
}

}  // namespace kestrel
