#pragma once
// Streams for tests of the frame and packet readers: a read stream that hands out a fixed input
// in planned pieces, and a write stream that fails on demand.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vellumtide::protocol::test {

/// Delivers `data` in pieces: each read returns at most the next planned piece size, then eof.
class ChunkedReadStream {
public:
    using executor_type = boost::asio::any_io_executor;

    ChunkedReadStream(executor_type ex, std::vector<std::uint8_t> data, std::deque<std::size_t> plan = {},
                      boost::system::error_code at_end = boost::asio::error::eof)
        : m_ex(std::move(ex)), m_data(std::move(data)), m_plan(std::move(plan)), m_end(at_end) {}

    executor_type get_executor() const { return m_ex; }
    std::size_t consumed() const { return m_pos; }
    /// The read numbered `n` (from 0) fails once with "interrupted" before delivering anything.
    void interrupt_read(std::size_t n) { m_interrupt_at = n; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this, buffers](auto handler) {
                boost::system::error_code ec;
                std::size_t n = 0;
                if (m_interrupt_at && *m_interrupt_at == m_reads++) {
                    m_interrupt_at.reset();
                    ec = boost::asio::error::interrupted;
                } else if (m_pos >= m_data.size()) {
                    ec = m_end;
                } else {
                    std::size_t limit = m_data.size() - m_pos;
                    if (!m_plan.empty()) {
                        limit = std::min(limit, std::max<std::size_t>(m_plan.front(), 1));
                        m_plan.pop_front();
                    }
                    const std::size_t room = boost::asio::buffer_size(buffers);
                    n = boost::asio::buffer_copy(buffers, boost::asio::buffer(m_data.data() + m_pos, std::min(limit, room)));
                    m_pos += n;
                }
                boost::asio::post(m_ex, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
            },
            token);
    }

private:
    executor_type m_ex;
    std::vector<std::uint8_t> m_data;
    std::deque<std::size_t> m_plan;
    boost::system::error_code m_end;
    std::size_t m_pos = 0;
    std::size_t m_reads = 0;
    std::optional<std::size_t> m_interrupt_at;
};

/// Accepts writes of at most `per_write` bytes; the write numbered `fail_at` (from 0) fails with
/// `error`, or accepts zero bytes when `error` is empty.
class FaultyWriteStream {
public:
    using executor_type = boost::asio::any_io_executor;

    FaultyWriteStream(executor_type ex, std::size_t per_write, std::optional<std::size_t> fail_at = {},
                      boost::system::error_code error = {})
        : m_ex(std::move(ex)), m_per_write(per_write), m_fail_at(fail_at), m_error(error) {}

    executor_type get_executor() const { return m_ex; }
    const std::vector<std::uint8_t>& written() const { return m_written; }
    std::size_t writes() const { return m_writes; }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this, buffers](auto handler) {
                boost::system::error_code ec;
                std::size_t n = 0;
                if (m_fail_at && *m_fail_at == m_writes) {
                    ec = m_error;
                } else {
                    std::vector<std::uint8_t> tmp(std::min(boost::asio::buffer_size(buffers), m_per_write));
                    n = boost::asio::buffer_copy(boost::asio::buffer(tmp), buffers);
                    m_written.insert(m_written.end(), tmp.begin(), tmp.begin() + static_cast<std::ptrdiff_t>(n));
                }
                ++m_writes;
                boost::asio::post(m_ex, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
            },
            token);
    }

private:
    executor_type m_ex;
    std::size_t m_per_write;
    std::optional<std::size_t> m_fail_at;
    boost::system::error_code m_error;
    std::vector<std::uint8_t> m_written;
    std::size_t m_writes = 0;
};

/// Runs `make()`'s awaitable to completion on a fresh io_context, with a time limit; returns its
/// result. Throws when the limit passes first, so a reader that waits for bytes that never come
/// fails the test instead of hanging it.
template <class T, class Make>
T run_awaitable(Make make, std::chrono::seconds limit = std::chrono::seconds(10)) {
    boost::asio::io_context io;
    std::optional<T> result;
    boost::asio::co_spawn(io, make(io.get_executor()), [&](std::exception_ptr e, T value) {
        if (e) std::rethrow_exception(e);
        result.emplace(std::move(value));
    });
    io.run_for(limit);
    if (!result) throw std::runtime_error("operation did not finish in time");
    return std::move(*result);
}

}  // namespace vellumtide::protocol::test
