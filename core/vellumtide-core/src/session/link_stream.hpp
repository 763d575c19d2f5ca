#pragma once
// The halves of a link stream as Asio-style streams, so the frame reader and writer work on them.

#include "vellumtide/core/session/link.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>

#include <span>
#include <tuple>

namespace vellumtide::core::session::detail {

/// Reads of a receive half; the end of the stream is `eof`, a transport failure `connection_reset`.
struct RecvAdapter {
    RecvHalf& half;

    template <class MutableBuffer, class Token>
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> async_read_some(MutableBuffer buffer,
                                                                                              Token) {
        auto got = co_await half.read_some(
            std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer.data()), buffer.size()));
        if (!got) co_return std::tuple{boost::system::error_code(boost::asio::error::connection_reset), std::size_t{0}};
        if (*got == 0) co_return std::tuple{boost::system::error_code(boost::asio::error::eof), std::size_t{0}};
        co_return std::tuple{boost::system::error_code{}, *got};
    }
};

/// Writes of a send half, all bytes at once.
struct SendAdapter {
    SendHalf& half;

    template <class ConstBuffer, class Token>
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> async_write_some(ConstBuffer buffer,
                                                                                               Token) {
        auto put = co_await half.write(
            std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer.data()), buffer.size()));
        if (!put) co_return std::tuple{boost::system::error_code(boost::asio::error::connection_reset), std::size_t{0}};
        co_return std::tuple{boost::system::error_code{}, buffer.size()};
    }
};

}  // namespace vellumtide::core::session::detail
