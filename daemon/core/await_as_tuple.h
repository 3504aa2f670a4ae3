#pragma once
// The completion token that hands an awaited operation's outcome back as a tuple, error code
// included, instead of throwing it. Asio moved as_tuple out of its experimental namespace in
// 1.28 (Debian 13 ships 1.30, Debian 12 1.22).
#include <asio/use_awaitable.hpp>
#include <asio/version.hpp>

#if ASIO_VERSION >= 102800
#include <asio/as_tuple.hpp>
#else
#include <asio/experimental/as_tuple.hpp>
#endif

namespace lumenfold::core {

#if ASIO_VERSION >= 102800
inline constexpr auto await_as_tuple = asio::as_tuple(asio::use_awaitable);
#else
inline constexpr auto await_as_tuple = asio::experimental::as_tuple(asio::use_awaitable);
#endif

}  // namespace lumenfold::core
