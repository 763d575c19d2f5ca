#include "local_api/local_api.hpp"

#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "local_api/token_file.hpp"
#include "base/logging.hpp"
#include "base/settings.hpp"

#include "vellumtide/http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <system_error>

namespace vellumtide::desktop::local_api {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
namespace http = platform::http;
using namespace asio::experimental::awaitable_operators;
using logging::Level;

constexpr std::string_view log_target = "vellumtide_desktop::local_api";
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
/// One connection's whole exchange: reading, routing and writing.
constexpr auto exchange_limit = std::chrono::seconds(5);
constexpr std::size_t read_step = 2048;

http::ServerLimits server_limits() {
    http::ServerLimits limits;
    // Every client is on this PC, so nearly all share one address; any local user can connect, so what
    // another user's callers may hold is small and gives way to their newer ones, while this user's scripts
    // are never closed for room before their grace, and a script with the token is admitted as soon as its
    // head is read.
    limits.connection_slots = connection_slots;
    limits.slots_per_address = connection_slots;
    limits.own_unadmitted = own_unadmitted;
    limits.own_grace = own_grace;
    limits.others_unadmitted = others_unadmitted;
    limits.others_unadmitted_per_user = others_unadmitted_per_user;
    limits.first_byte_wait = exchange_limit;
    limits.head_wait = exchange_limit;
    limits.answer_wait = exchange_limit;
    limits.head_limit = head_limit;
    limits.unparsed_limit = head_limit + read_step;
    return limits;
}

/// What every connection's handler shares: the host and the facilities, never the server's own state.
struct RouterParts {
    core_host::CoreHost& host;
    Facilities facilities;
};

class ApiHandler final : public http::Handler {
public:
    ApiHandler(std::shared_ptr<const RouterParts> parts, std::string token, std::uint16_t port)
        : m_parts(std::move(parts)), m_token(std::move(token)), m_port(port) {}

    asio::awaitable<void> serve(http::PlainStream& stream, http::Request& request) override {
        // The head was read within its own wait; the rest of the exchange has a limit of its own: the
        // stream's for reading the body and writing the answer, and a timer raced with an answer that waits.
        const auto deadline = std::chrono::steady_clock::now() + exchange_limit;
        stream.expires_at(deadline);
        co_await exchange(stream, request, deadline);
    }
    asio::awaitable<void> serve(http::TlsStream&, http::Request&) override { co_return; }

    // What `exchange` answers without a body or a wait, here without a coroutine or a turn of the queue: the
    // refusals from the head, and the endpoints that answer from what the PC holds.
    std::optional<std::string> answer_at_once(const beast::http::request_header<>& head,
                                              const asio::ip::tcp::endpoint&) override {
        ApiRequest api = request_of(head);
        if (auto refused = admission(api, m_token, m_port)) return response_bytes(*refused);
        auto answer = answer_now(m_parts->host, m_parts->facilities, api);
        if (!answer) return std::nullopt;
        return response_bytes(*answer);
    }

private:
    asio::awaitable<void> exchange(http::PlainStream& stream, http::Request& request,
                                   std::chrono::steady_clock::time_point deadline) {
        ApiRequest api = request_of(request.head.get());
        ApiResponse answer;
        // Nothing of the body is read, and no memory spent on it, before the head shows who asks.
        if (auto refused = admission(api, m_token, m_port)) {
            answer = std::move(*refused);
        } else {
            request.admit();
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(content_length(api.headers), body_limit));
            // The body grows with what arrives, never to what the head announces.
            auto buffered = request.buffer.data();
            const auto taken = std::min(wanted, buffered.size());
            api.body.append(static_cast<const char*>(buffered.data()), taken);
            request.buffer.consume(taken);
            std::array<char, read_step> step{};
            while (api.body.size() < wanted) {
                const auto ask = std::min(step.size(), wanted - api.body.size());
                auto [ec, n] = co_await stream.async_read_some(asio::buffer(step.data(), ask), tuple_awaitable);
                // A sender that stops early is answered on what it sent; any other failure ends the exchange.
                if (ec == asio::error::eof) break;
                if (ec) co_return;
                api.body.append(step.data(), n);
            }
            if (answers_at_once(api)) {
                auto routing = route(m_parts->host, m_parts->facilities, std::move(api));
                answer = co_await std::move(routing);
            } else {
                asio::steady_timer limit(co_await asio::this_coro::executor, deadline);
                auto routing = route(m_parts->host, m_parts->facilities, std::move(api));
                auto waiting = limit.async_wait(tuple_awaitable);
                auto routed = co_await (std::move(routing) || std::move(waiting));
                // Past the limit the connection closes unanswered.
                if (routed.index() != 0) co_return;
                answer = std::move(std::get<0>(routed));
            }
        }
        const std::string bytes = response_bytes(answer);
        // An answer the socket takes whole at once needs no wait, and awaiting a write would still cost a turn
        // of the runtime's queue; what it does not take is written within the exchange's limit. What it takes
        // is held back until the server's close that follows, so the answer and its end leave as one segment
        // and the script is woken once.
        std::size_t sent = 0;
        const auto n = ::send(stream.socket().native_handle(), bytes.data(), bytes.size(),
                              MSG_MORE | MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent = static_cast<std::size_t>(n);
        if (sent < bytes.size())
            (void)co_await asio::async_write(stream, asio::buffer(bytes) + sent, tuple_awaitable);
    }

    std::shared_ptr<const RouterParts> m_parts;
    std::string m_token;
    std::uint16_t m_port;
};

}  // namespace

struct LocalApi::State : std::enable_shared_from_this<LocalApi::State> {
    State(core_host::CoreHost& h, fs::path dir, Facilities f)
        : host(h), data_dir(std::move(dir)), parts(std::make_shared<RouterParts>(RouterParts{h, std::move(f)})) {}

    core_host::CoreHost& host;
    fs::path data_dir;
    std::shared_ptr<const RouterParts> parts;

    // One change at a time, start to end: every save of the preferences asks for one, from pool threads, and
    // two at once would bind twice and have the later one's words stand over the earlier one's outcome.
    std::mutex applying;

    mutable std::mutex mutex;
    // The one running server, its port and its token; replacing it stops the one it replaces.
    std::unique_ptr<http::Server> running;
    std::uint16_t running_port = 0;
    std::string running_token;
    Status status;
    std::function<void(const Status&)> listener;

    void change(const std::function<void(Status&)>& edit) {
        std::function<void(const Status&)> tell;
        Status now;
        {
            std::lock_guard lock(mutex);
            Status before = status;
            edit(status);
            if (status == before) return;
            now = status;
            tell = listener;
        }
        if (tell) tell(now);
    }

    void failed(std::uint16_t port, std::string error) {
        change([&](Status& s) {
            s.failed_port = port;
            s.error = std::move(error);
        });
    }

    void apply(const fs::path& folder, std::uint16_t port_setting, bool enabled) {
        std::lock_guard one_at_a_time(applying);
        apply_locked(folder, port_setting, enabled);
    }

    // The saved settings, read under the same lock as they are applied: a read that lost the race to a newer
    // save would otherwise be applied after it, and leave the server as the older save had it.
    void apply_saved() {
        std::lock_guard one_at_a_time(applying);
        const auto saved = settings::load(data_dir);
        apply_locked(data_dir, saved.local_api_port, saved.local_api_enabled);
    }

    void apply_locked(const fs::path& folder, std::uint16_t port_setting, bool enabled);

    void stop(const fs::path& folder) {
        std::unique_ptr<http::Server> stopped;
        {
            std::lock_guard lock(mutex);
            stopped = std::move(running);
            running_port = 0;
            running_token.clear();
        }
        // Left behind, the file would hand whoever listens on that port next the token and the script's request.
        std::error_code ignored;
        fs::remove(folder / token_file_name, ignored);
        stopped.reset();
        change([](Status& s) { s.listening.reset(); });
    }
};

LocalApi::LocalApi(const DesktopContext& context, Facilities facilities)
    : m_state(std::make_shared<State>(context.host, context.data_dir, std::move(facilities))) {}

LocalApi::~LocalApi() {
    std::lock_guard one_at_a_time(m_state->applying);
    m_state->stop(m_state->data_dir);
}

void LocalApi::State::apply_locked(const fs::path& folder, std::uint16_t port_setting, bool enabled) {
    const std::uint16_t port = port_setting == 0 ? default_port : port_setting;
    if (!enabled) {
        stop(folder);
        change([](Status& s) {
            s.enabled = false;
            s.failed_port = 0;
            s.error.clear();
        });
        return;
    }
    change([](Status& s) { s.enabled = true; });
    std::string token;
    {
        std::lock_guard lock(mutex);
        if (running && running_port == port) {
            if (read_token_file(folder) == TokenFile{port, running_token}) return;
            token = running_token;
        } else if (running) {
            // A move keeps the token: scripts holding it follow the file to the new port.
            token = running_token;
        }
    }
    if (token.empty()) {
        // Every start makes a new token, so one a script ever sent elsewhere is worth nothing here.
        auto made = make_token();
        if (!made) {
            logging::log(log_target, Level::Warn, "can't write api-token.json", {{"error", made.error().message}});
            failed(port, made.error().message);
            return;
        }
        token = std::move(*made);
    }
    bool rebind = true;
    {
        std::lock_guard lock(mutex);
        rebind = !(running && running_port == port);
    }
    std::unique_ptr<http::Server> server;
    if (rebind) {
        server = std::make_unique<http::Server>(host.runtime().executor(), nullptr, server_limits(),
                                                std::make_shared<ApiHandler>(parts, token, port));
        auto bound = server->bind(asio::ip::address_v4::loopback(), port);
        if (!bound) {
            logging::log(log_target, Level::Warn, "can't bind local automation API",
                         {{"port", std::to_string(port)}, {"error", bound.error()}});
            // The file names only a port this program holds: another user's listener there would be handed
            // the token by every script that follows it. A server still running elsewhere keeps its own.
            bool still_running = false;
            {
                std::lock_guard lock(mutex);
                still_running = running != nullptr;
            }
            if (!still_running) {
                std::error_code ignored;
                fs::remove(folder / token_file_name, ignored);
            }
            failed(port, bound.error());
            return;
        }
    }
    // Published only once the port is ours and listening: connections wait in its queue until `start`.
    if (auto written = write_token_file(folder, port, token); !written) {
        const auto why = platform::files::describe(written.error());
        logging::log(log_target, Level::Warn, "can't write api-token.json", {{"error", why}});
        failed(port, why);
        return;
    }
    if (!server) {
        change([](Status& s) {
            s.failed_port = 0;
            s.error.clear();
        });
        return;
    }
    server->start();
    std::unique_ptr<http::Server> replaced;
    {
        std::lock_guard lock(mutex);
        replaced = std::move(running);
        running = std::move(server);
        running_port = port;
        running_token = token;
    }
    replaced.reset();
    change([&](Status& s) {
        s.listening = port;
        s.failed_port = 0;
        s.error.clear();
    });
    logging::log(log_target, Level::Info, "started local automation API",
                 {{"addr", "127.0.0.1:" + std::to_string(port)}});
}

void LocalApi::apply(const fs::path& data_dir, std::uint16_t port_setting, bool enabled) {
    m_state->apply(data_dir, port_setting, enabled);
}

void LocalApi::apply_settings(const settings::Settings& s) {
    apply(m_state->data_dir, s.local_api_port, s.local_api_enabled);
}

void LocalApi::refresh_token_file() { m_state->apply_saved(); }

void LocalApi::refresh_soon() {
    asio::post(m_state->host.runtime().blocking_executor(), [weak = std::weak_ptr<State>(m_state)] {
        if (auto state = weak.lock()) state->apply_saved();
    });
}

void LocalApi::stop() {
    std::lock_guard one_at_a_time(m_state->applying);
    m_state->stop(m_state->data_dir);
}

Status LocalApi::status() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->status;
}

void LocalApi::on_status(std::function<void(const Status&)> listener) {
    std::lock_guard lock(m_state->mutex);
    m_state->listener = std::move(listener);
}

}  // namespace vellumtide::desktop::local_api
