/*
 * Finds the address records of other keys through a TXT source and answers from those already
 * accepted. `resolve` asks the source, offers each answer to `m_book`, which does the checking,
 * and returns what the book then holds. `addresses` doesn't wait for the network: it returns the
 * held record and, when that is missing or old, starts `resolve` in the background for later
 * callers. `m_mutex` guards just the fetch states and is not held during a question or a callback.
 */
#include "vellumtide/addressing/resolver.hpp"

#include "vellumtide/encoding/zbase32.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <spdlog/spdlog.h>

namespace vellumtide::platform::addressing {

namespace asio = boost::asio;

asio::awaitable<std::expected<std::vector<std::vector<std::string>>, Error>> DnsTxtSource::txt(std::string name) {
    co_return co_await query_txt(m_server, std::move(name), m_limit);
}

// Publisher and resolver both build the name here; if they differed, published records would not
// be found.
std::string record_name(const PublicKey& key, std::string_view origin) {
    return encoding::zbase32::encode(key) + "." + std::string(origin);
}

std::shared_ptr<RecordResolver> RecordResolver::create(asio::any_io_executor executor, std::string name,
                                                       std::string origin, std::unique_ptr<TxtSource> source,
                                                       Options options, Found on_found) {
    return std::shared_ptr<RecordResolver>(new RecordResolver(std::move(executor), std::move(name), std::move(origin),
                                                              std::move(source), options, std::move(on_found)));
}

RecordResolver::RecordResolver(asio::any_io_executor executor, std::string name, std::string origin,
                               std::unique_ptr<TxtSource> source, Options options, Found on_found)
    : m_executor(std::move(executor)),
      m_name(std::move(name)),
      m_origin(std::move(origin)),
      m_source(std::move(source)),
      m_options(options),
      m_on_found(std::move(on_found)) {}

std::vector<asio::ip::udp::endpoint> RecordResolver::addresses(const p2p::PublicKey& key) const {
    const auto held = m_book.find(key, std::chrono::system_clock::now());
    // Expiry is wall clock time, but refresh and retry are measured on the steady clock, so
    // setting the system clock doesn't disturb them.
    const auto now = std::chrono::steady_clock::now();
    bool fetch = false;
    {
        std::lock_guard lock(m_mutex);
        // A key seen for the first time gets a default state, whose zero time means it was never
        // asked for.
        auto& state = m_fetches[key];
        const bool fresh = held && now - state.at < m_options.refresh;
        // With a refresh of 60 s and a retry of 10 s, a record fetched 20 s ago is fresh and
        // starts nothing. With no record held, 20 s since the last attempt allows a fetch and 5 s
        // doesn't.
        const bool too_soon = state.at != std::chrono::steady_clock::time_point{} && now - state.at < m_options.retry;
        if (!state.running && !fresh && !too_soon) {
            // Set under the lock that covered the test, so calls at the same moment start one
            // fetch between them.
            state.running = true;
            state.at = now;
            fetch = true;
        }
    }
    if (fetch) {
        // Asked from inside a dial: answer with what is held, and fetch for the next attempt.
        auto self = std::const_pointer_cast<RecordResolver>(shared_from_this());
        asio::co_spawn(
            m_executor,
            [self, key]() -> asio::awaitable<void> {
                // The result can be dropped: `resolve` has put the record in the book and logged a
                // failure. The captured pointer keeps the resolver alive until then.
                auto found = co_await self->resolve(key);
                (void)found;
            },
            [name = m_name](std::exception_ptr error) {
                if (error) spdlog::error("addressing record fetch failed resolver={}", name);
            });
    }
    return held ? held->direct : std::vector<asio::ip::udp::endpoint>{};
}

// Starts no fetch of its own, so it is empty until `resolve` or an earlier `addresses` has brought
// a record in.
std::vector<asio::ip::udp::endpoint> RecordResolver::relayed_addresses(const p2p::PublicKey& key) const {
    const auto held = m_book.find(key, std::chrono::system_clock::now());
    return held ? held->relayed : std::vector<asio::ip::udp::endpoint>{};
}

asio::awaitable<std::expected<AddressRecord, Error>> RecordResolver::resolve(PublicKey key) {
    const auto name = record_name(key, m_origin);
    auto records = co_await m_source->txt(name);
    {
        std::lock_guard lock(m_mutex);
        auto& state = m_fetches[key];
        // Cleared on failure as well, or `addresses` would never fetch this key again. The time is
        // that of the answer, so the retry delay counts from the end of the attempt.
        state.running = false;
        state.at = std::chrono::steady_clock::now();
    }
    if (!records) {
        spdlog::debug("addressing record fetch failed resolver={} name={} error=\"{}\"", m_name, name,
                      records.error().text);
        co_return std::unexpected(std::move(records.error()));
    }
    std::optional<Error> refused;
    bool replaced = false;
    for (const auto& strings : *records) {
        auto taken = m_book.offer(key, join_txt(strings), std::chrono::system_clock::now());
        if (taken) {
            replaced = true;
        } else {
            // A forged record says more than a stale one.
            if (!refused || (refused->kind == Error::Kind::Stale && taken.error().kind != Error::Kind::Stale)) {
                refused = taken.error();
            }
            spdlog::debug("addressing record ignored resolver={} name={} error=\"{}\"", m_name, name,
                          taken.error().text);
        }
    }
    // Called once per `resolve` however many records were taken, and not for an unchanged record,
    // which the book refuses as stale.
    if (replaced && m_on_found) {
        m_on_found(key);
    }
    // A held record wins over refusals: fetching an unchanged record again is a success, and a
    // forged one beside it does no harm.
    if (auto held = m_book.find(key, std::chrono::system_clock::now())) {
        co_return *held;
    }
    if (refused) co_return std::unexpected(std::move(*refused));
    // Reached when the source answered with no records at all.
    co_return std::unexpected(Error{Error::Kind::Malformed, "no addressing record at " + name});
}

std::optional<AddressRecord> RecordResolver::record(const PublicKey& key) const {
    return m_book.find(key, std::chrono::system_clock::now());
}

}  // namespace vellumtide::platform::addressing
