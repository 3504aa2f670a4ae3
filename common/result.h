#pragma once
// Failures are values: every fallible operation returns Result<T>.
#include <expected>
#include <string>
#include <utility>

namespace lumenfold {

struct Error {
    std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

// A failed Result: `return fail("could not open {}", path);` reads better with std::format at the call site,
// so this only wraps an already built message.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace lumenfold
