#include "vellumtide/adb/usb/elevated.hpp"

#include "tunnel.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include <charconv>

namespace vellumtide::adb::elevated_usb {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
namespace utf8 = platform::encoding::utf8;
using asio::ip::tcp;
using protocol::ErrorCode;
using protocol::Message;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t drain_chunk = 1024;

/// Reads a setup command's output to its end; the I/O error's text on failure.
asio::awaitable<std::expected<void, std::string>> read_to_end(tcp::socket& output) {
    std::array<char, drain_chunk> sink{};
    while (true) {
        auto [error, n] = co_await output.async_read_some(asio::buffer(sink), use_tuple);
        if (error == asio::error::eof) {
            co_return std::expected<void, std::string>{};
        }
        if (error) {
            co_return std::unexpected(error.message());
        }
    }
}

struct FirstLine {
    std::string line;
    /// What came after the line, already read.
    std::string rest;
};

/// The helper's first line (all of the output when it ends before a newline); the I/O error's text on failure.
asio::awaitable<std::expected<FirstLine, std::string>> read_first_line(tcp::socket& output) {
    std::string buffer;
    auto [error, size] = co_await asio::async_read_until(output, asio::dynamic_buffer(buffer, max_line_bytes), '\n',
                                                         use_tuple);
    if (error && error != asio::error::eof && error != asio::error::not_found) {
        co_return std::unexpected(error.message());
    }
    const std::size_t line_end = error ? buffer.size() : size;
    FirstLine first{buffer.substr(0, line_end), buffer.substr(line_end)};
    if (!utf8::is_valid(first.line)) {
        co_return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    co_return first;
}

/// Holds the helper's connection open, throwing its output away, until it ends or `abort` fires.
asio::awaitable<void> drain_helper_output(tcp::socket output, runtime::CancellationToken abort) {
    auto drain = [](tcp::socket& socket) -> asio::awaitable<int> {
        (void)co_await read_to_end(socket);
        co_return 0;
    };
    std::vector<asio::awaitable<int>> tasks;
    tasks.push_back(drain(output));
    runtime::FirstOfOptions options;
    options.token = std::move(abort);
    (void)co_await runtime::first_of(std::move(tasks), std::move(options));
    boost::system::error_code ignored;
    output.close(ignored);
}

Message ready_reply(std::optional<std::uint64_t> request_id, std::uint16_t port) {
    Message reply{std::string(ready_type)};
    protocol::cbor::Writer writer;
    writer.map(1).key("port").uint(port);
    reply.b = writer.take();
    reply.re = request_id;
    return reply;
}

/// The helper's announced port, or the reason the start failed.
asio::awaitable<std::expected<std::uint16_t, std::string>> run_start(const StartInputs& in) {
    const auto shutdown = in.node->shutdown_token();
    const AdbClient client(in.entry.adb_server, AdbBounds{.token = shutdown});
    auto& clock = in.node->clock();
    for (const auto& grant : in.request.grants) {
        auto shell = co_await client.shell(in.entry.serial, grant);
        if (!shell) {
            co_return std::unexpected(shell.error().message());
        }
        auto finished = co_await usb::bounded_step(clock, grant_limit, shutdown, read_to_end(*shell));
        if (!finished) {
            co_return std::unexpected(grant + " didn't finish");
        }
        if (!*finished) {
            co_return std::unexpected(std::move(finished->error()));
        }
    }
    auto command = helper_command(in.request.apk, in.request.token);
    if (!command) {
        co_return std::unexpected(std::move(command.error()));
    }
    auto helper = co_await client.shell(in.entry.serial, std::move(*command));
    if (!helper) {
        co_return std::unexpected(helper.error().message());
    }
    auto first = co_await usb::bounded_step(clock, start_limit, shutdown, read_first_line(*helper));
    if (!first) {
        co_return std::unexpected(std::string("the helper didn't start in time"));
    }
    if (!*first) {
        co_return std::unexpected(std::move(first->error()));
    }
    const auto trimmed = std::string(utf8::trim((*first)->line));
    const auto port = parse_ready_line(trimmed);
    if (!port) {
        co_return std::unexpected("the helper said " + trimmed);
    }
    // The helper keeps running while its shell connection is open; the drain task owns it from here. What it
    // already sent after the line is output like the rest, to be thrown away.
    // The helper's connection also closes when the node shuts down.
    const auto abort = in.node->shutdown_token().child();
    in.node->spawn_task("elevated usb helper", drain_helper_output(std::move(*helper), abort));
    in.link->put_elevated_helper(in.session->peer(), abort);
    co_return *port;
}

}  // namespace

std::expected<std::string, std::string> helper_command(std::string_view apk, std::string_view token) {
    if (apk.find(':') != std::string_view::npos || apk.find('\'') != std::string_view::npos) {
        return std::unexpected(std::string("the package path can't be used in a class path"));
    }
    std::string command = "CLASSPATH='";
    command += apk;
    command += "' app_process /system/bin ";
    command += helper_class;
    command += ' ';
    command += token;
    return command;
}

std::optional<std::uint16_t> parse_ready_line(std::string_view line) {
    line = utf8::trim(line);
    constexpr std::string_view ready = "ready ";
    if (!line.starts_with(ready)) {
        return std::nullopt;
    }
    auto digits = line.substr(ready.size());
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

asio::awaitable<void> start(StartInputs inputs) {
    auto started = co_await run_start(inputs);
    Message reply;
    if (started) {
        reply = ready_reply(inputs.request_id, *started);
    } else {
        spdlog::info("couldn't start Elevated over USB peer={} reason=\"{}\"", inputs.session->peer().short_form(),
                     started.error());
        reply = Message::error(ErrorCode(ErrorCode::Kind::Internal), started.error());
        reply.re = inputs.request_id;
    }
    (void)co_await inputs.session->send(std::move(reply));  // a phone gone meanwhile gets nothing
}

}  // namespace vellumtide::adb::elevated_usb
