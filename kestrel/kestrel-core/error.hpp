// The engine's one error value and its kinds.
//
// Every fallible engine operation returns `KestrelResult<T>` (std::expected<T, KestrelError>).
// An error records the raising site: the source file (path below the kestrel folder, without
// extension), the module-qualified function path, and the line. Use the KESTREL_ERROR macro, which
// captures file and line:
//
//   return std::unexpected(KESTREL_ERROR(InvalidArgument, "kestrel_core::types::ratio::Ratio::new",
//                                        fmt::format("denominator is zero: {}", n)));
//
// or `kestrel::make_error(kind, message, function)`, which captures file and line through
// std::source_location.
#pragma once

#include <cstdint>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>

namespace kestrel {

// The kind of an engine failure. The order is the value's ordinal.
enum class ErrorType : std::uint8_t {
    InvalidArgument = 0,
    InvalidState = 1,
    NotImplemented = 2,
    IOError = 3,
    PropertyError = 4,
    InterfaceError = 5,
    InternalError = 6,
    ResourceError = 7,
    InvalidSchema = 8,
    InvalidControlAddress = 9,
    InvalidControlValue = 10,
    RequiresNegotiation = 11,
    Unknown = 12,
};

// The kind's name exactly as declared ("InvalidArgument" ... "Unknown").
std::string_view display(ErrorType kind) noexcept;

class KestrelError {
public:
    // Creates the error. On the first creation in the process the LOG_ALL_KESTREL_ERRORS switch is
    // read; when it is exactly "1", every created error is logged at error level with target
    // "kestrel_core::types::kestrel_error". Never fails.
    KestrelError(ErrorType error_type, std::string message, std::string_view file, std::string_view function,
                 std::uint32_t line);

    ErrorType error_type() const noexcept { return error_type_; }
    const std::string& message() const noexcept { return message_; }
    std::string_view file() const noexcept { return file_; }
    std::string_view function() const noexcept { return function_; }
    std::uint32_t line() const noexcept { return line_; }

    // One-line object form (display and debug alike):
    // {"type":"IOError", "message":"disk", "file":"src/a", "function":"m::f", "line":7}
    // The message, file and function are JSON-escaped (quotes, backslashes, control characters), so
    // a message can never break the line or forge another record.
    std::string display() const;
    std::string debug() const { return display(); }

    friend bool operator==(const KestrelError&, const KestrelError&) = default;

private:
    ErrorType error_type_;
    std::string message_;
    std::string_view file_;      // static text
    std::string_view function_;  // static text
    std::uint32_t line_;
};

template <class T>
using KestrelResult = std::expected<T, KestrelError>;

namespace detail {
// The compiled source path reduced to the part below the last "kestrel/" folder, without its
// extension: ".../kestrel/kestrel-core/error.cpp" -> "kestrel-core/error". Paths outside a kestrel
// folder keep everything, minus the extension.
constexpr std::string_view source_path(std::string_view full) noexcept {
    constexpr std::string_view marker = "/kestrel/";
    std::size_t at = full.rfind(marker);
    if (at != std::string_view::npos) full.remove_prefix(at + marker.size());
    std::size_t slash = full.rfind('/');
    std::size_t dot = full.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        full = full.substr(0, dot);
    return full;
}
}  // namespace detail

// Creates an error whose file and line come from the call site. `function` must be static text.
inline KestrelError make_error(ErrorType kind, std::string message, std::string_view function,
                               std::source_location where = std::source_location::current()) {
    return KestrelError(kind, std::move(message), detail::source_path(where.file_name()), function,
                        where.line());
}

}  // namespace kestrel

// KESTREL_ERROR(Kind, "module::path::function", message) -> kestrel::KestrelError
#define KESTREL_ERROR(kind, function, message)                              \
    ::kestrel::KestrelError(                                                \
        ::kestrel::ErrorType::kind, (message),                              \
        [] {                                                                \
            constexpr auto path = ::kestrel::detail::source_path(__FILE__); \
            return path;                                                    \
        }(),                                                                \
        (function), static_cast<std::uint32_t>(__LINE__))
