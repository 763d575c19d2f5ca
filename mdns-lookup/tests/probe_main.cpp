// A lookup in a process of its own, for tests that run it inside a network namespace. It publishes
// the given endpoint data, prints "ready", then one line per discovery event, each with the
// monotonic time in milliseconds, and stops (sending goodbyes) when its standard input closes.

#include "vellumtide/mdns/lookup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

namespace {

namespace asio = boost::asio;
using namespace vellumtide::mdns;

// Wall-clock changes do not move this clock, and on Linux processes on one host normally share its
// starting point, so times from several probes can be compared. 12 s and 345,678,901 ns give
// 12345.
long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// A missing relay or user text prints as "-", but an empty address list leaves nothing after
// "addrs=". With several relays the last one is printed.
void print_event(const MdnsEvent& event) {
    if (const auto* d = std::get_if<MdnsDiscovered>(&event)) {
        std::string addrs, relay = "-", user = "-";
        for (const auto& a : d->endpoint_info.data.addresses) {
            if (const auto* e = std::get_if<asio::ip::udp::endpoint>(&a)) {
                if (!addrs.empty()) addrs += ",";
                // IPv6 addresses get brackets so that the port's colon stays distinct from those
                // of the address.
                addrs += (e->address().is_v6() ? "[" + e->address().to_string() + "]" : e->address().to_string()) + ":" +
                         std::to_string(e->port());
            } else if (const auto* r = std::get_if<RelayUrl>(&a)) {
                relay = r->url;
            }
        }
        if (d->endpoint_info.data.user_data) user = *d->endpoint_info.data.user_data;
        std::printf("discovered %s %lld addrs=%s relay=%s user=%s\n", peer_id(d->endpoint_info.endpoint_id).c_str(),
                    now_ms(), addrs.c_str(), relay.c_str(), user.c_str());
    } else {
        std::printf("expired %s %lld\n", peer_id(std::get<MdnsExpired>(event).endpoint_id).c_str(), now_ms());
    }
    // Output to a pipe is normally block-buffered, so without the flush a waiting test would not
    // see the line in time.
    std::fflush(stdout);
}

// Takes its own handle by value because it needs one only to subscribe. The flag is shared with
// the coroutine that watches standard input.
asio::awaitable<void> watch_events(std::optional<MdnsAddressLookup> lookup, std::shared_ptr<bool> stop) {
    auto events = co_await lookup->subscribe();
    lookup.reset();  // the stream must not keep the lookup alive
    while (true) {
        auto e = co_await events.next();
        // An empty result ends the stream; once the flag is set, an event that still arrives is
        // dropped unprinted.
        if (!e || *stop) co_return;
        print_event(*e);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string id_text, service = "vellumtide";
    long cadence_ms = 700;
    EndpointData data;
    // Options are read as key and value pairs, hence the step of two. Repeated --addr and --relay
    // options add up, while for the others the last value wins.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--id") id_text = value;
        else if (key == "--service") service = value;
        else if (key == "--cadence-ms") cadence_ms = std::stol(value);
        else if (key == "--relay") data.addresses.emplace_back(RelayUrl{value});
        else if (key == "--user-data") data.user_data = value;
        else if (key == "--addr") {
            // Splitting at the last colon keeps IPv6 whole: "[::1]:4433" gives "[::1]" and 4433,
            // and the brackets are then removed for make_address.
            const auto colon = value.rfind(':');
            std::string host = value.substr(0, colon);
            if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
            data.addresses.emplace_back(asio::ip::udp::endpoint(asio::ip::make_address(host),
                                                                static_cast<std::uint16_t>(std::stoi(value.substr(colon + 1)))));
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    auto id = parse_peer_id(id_text);
    if (!id) {
        std::fprintf(stderr, "bad --id: %s\n", id.error().c_str());
        return 2;
    }
    spdlog::set_default_logger(spdlog::stderr_color_mt("probe"));  // standard output carries the results
    if (const char* level = std::getenv("SPDLOG_LEVEL")) spdlog::set_level(spdlog::level::from_str(level));

    // Declared before the lookup and the descriptor, so it is destroyed after these users of its
    // executor.
    asio::io_context io;
    MdnsLookupOptions options;
    options.service_name = service;
    options.cadence = std::chrono::milliseconds(cadence_ms);
    options.interface_filter = mdns_interface_filter;
    auto lookup = MdnsAddressLookup::create(io.get_executor(), *id, options);
    if (!lookup) {
        std::fprintf(stderr, "lookup failed: %s\n", lookup.error().text.c_str());
        return 1;
    }
    lookup->publish(data);
    auto stop = std::make_shared<bool>(false);
    // Only queued here: the coroutine starts when io.run() does, after the "ready" line has been
    // printed.
    asio::co_spawn(io, watch_events(*lookup, stop), asio::detached);
    std::printf("ready %s %lld\n", peer_id(*id).c_str(), now_ms());
    std::fflush(stdout);

    // The descriptor object closes what it owns, so it gets a duplicate and descriptor 0 stays
    // open.
    asio::posix::stream_descriptor in(io, ::dup(0));
    // Moved into an optional so that the input coroutine can give up main's handle while the loop
    // is still running.
    std::optional<MdnsAddressLookup> held = std::move(*lookup);
    // Capturing by reference works because main's locals outlive io.run(), which drives this
    // coroutine.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // The bytes read are discarded; only the end of input or another read error matters.
            // Redirecting the error to ec ends the loop normally instead of throwing, so the
            // shutdown steps below it still run.
            char buf[256];
            boost::system::error_code ec;
            while (!ec) co_await in.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            *stop = true;
            held.reset();  // goodbyes go out as the loop and engine stop
        },
        asio::detached);
    // Returns once no work is left on the context, so "stopped" is printed only after both
    // coroutines have finished.
    io.run();
    std::printf("stopped %lld\n", now_ms());
    return 0;
}
