#include "local_api/local_api.hpp"

#include "context.hpp"
#include "core_host.hpp"
#include "local_api/token_file.hpp"
#include "logging.hpp"
#include "settings.hpp"

#include "vellumtide/http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>

#include <array>
#include <chrono>
#include <system_error>

namespace vellumtide::desktop::local_api {

namespace {

namespace asio = boost::asio;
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
    // Every client is on this PC, so they all share one address; a bound stays against a runaway script.
    limits.connection_slots = 1024;
    limits.slots_per_address = 1024;
    limits.first_byte_wait = exchange_limit;
    limits.head_wait = exchange_limit;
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
    ApiHandler(std::shared_ptr<const RouterParts> parts, std::string token)
        : m_parts(std::move(parts)), m_token(std::move(token)) {}

    asio::awaitable<void> serve(http::PlainStream& stream, http::Request& request) override {
        // The head was read within its own wait; the rest of the exchange has a limit of its own.
        stream.expires_never();
        asio::steady_timer limit(co_await asio::this_coro::executor, exchange_limit);
        auto exchanging = exchange(stream, request);
        auto waiting = limit.async_wait(tuple_awaitable);
        (void)co_await (std::move(exchanging) || std::move(waiting));
    }
    asio::awaitable<void> serve(http::TlsStream&, http::Request&) override { co_return; }

private:
    asio::awaitable<void> exchange(http::PlainStream& stream, http::Request& request) {
        ApiRequest api = request_of(request.head.get());
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(content_length(api.headers), body_limit));
        if (wanted > 0) {
            api.body.reserve(wanted);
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
        }
        ApiResponse answer;
        if (auto refused = admission(api, m_token)) {
            answer = std::move(*refused);
        } else {
            auto routing = route(m_parts->host, m_parts->facilities, std::move(api));
            answer = co_await std::move(routing);
        }
        const std::string bytes = response_bytes(answer);
        (void)co_await asio::async_write(stream, asio::buffer(bytes), tuple_awaitable);
    }

    std::shared_ptr<const RouterParts> m_parts;
    std::string m_token;
};

}  // namespace

struct LocalApi::State : std::enable_shared_from_this<LocalApi::State> {
    State(core_host::CoreHost& h, fs::path dir, Facilities f)
        : host(h), data_dir(std::move(dir)), parts(std::make_shared<RouterParts>(RouterParts{h, std::move(f)})) {}

    core_host::CoreHost& host;
    fs::path data_dir;
    std::shared_ptr<const RouterParts> parts;

    mutable std::mutex mutex;
    // The one running server and the port it is bound to; replacing it stops the one it replaces.
    std::unique_ptr<http::Server> running;
    std::uint16_t running_port = 0;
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

    /// Binds and, once bound, takes the slot over from any server running before.
    void serve(std::string token, std::uint16_t port) {
        auto server = std::make_unique<http::Server>(host.runtime().executor(), nullptr, server_limits(),
                                                     std::make_shared<ApiHandler>(parts, token));
        auto bound = server->bind(asio::ip::address_v4::loopback(), port);
        if (!bound) {
            logging::log(log_target, Level::Warn, "can't bind local automation API",
                         {{"port", std::to_string(port)}, {"error", bound.error()}});
            failed(port, bound.error());
            return;
        }
        server->start();
        (void)write_token_file(data_dir, *bound, token);
        std::unique_ptr<http::Server> replaced;
        {
            std::lock_guard lock(mutex);
            replaced = std::move(running);
            running = std::move(server);
            running_port = *bound;
        }
        replaced.reset();
        change([&](Status& s) {
            s.listening = *bound;
            s.failed_port = 0;
            s.error.clear();
        });
        logging::log(log_target, Level::Info, "started local automation API",
                     {{"addr", "127.0.0.1:" + std::to_string(*bound)}});
    }

    void apply(const fs::path& folder, std::uint16_t port_setting, bool enabled);

    void stop() {
        std::unique_ptr<http::Server> stopped;
        {
            std::lock_guard lock(mutex);
            stopped = std::move(running);
            running_port = 0;
        }
        stopped.reset();
        change([](Status& s) { s.listening.reset(); });
    }
};

LocalApi::LocalApi(const DesktopContext& context, Facilities facilities)
    : m_state(std::make_shared<State>(context.host, context.data_dir, std::move(facilities))) {}

LocalApi::~LocalApi() { m_state->stop(); }

void LocalApi::State::apply(const fs::path& folder, std::uint16_t port_setting, bool enabled) {
    const std::uint16_t port = port_setting == 0 ? default_port : port_setting;
    if (!enabled) {
        stop();
        std::error_code ignored;
        fs::remove(folder / token_file_name, ignored);
        change([](Status& s) {
            s.enabled = false;
            s.failed_port = 0;
            s.error.clear();
        });
        return;
    }
    change([](Status& s) { s.enabled = true; });
    {
        std::lock_guard lock(mutex);
        if (running && running_port == port && read_token_file(folder)) return;
    }
    std::string token;
    if (auto file = read_token_file(folder)) {
        token = std::move(file->token);
    } else {
        auto made = make_token();
        if (!made) {
            logging::log(log_target, Level::Warn, "can't write api-token.json", {{"error", made.error().message}});
            failed(port, made.error().message);
            return;
        }
        token = std::move(*made);
    }
    if (auto written = write_token_file(folder, port, token); !written) {
        const auto why = platform::files::describe(written.error());
        logging::log(log_target, Level::Warn, "can't write api-token.json", {{"error", why}});
        failed(port, why);
        return;
    }
    // A new attempt: what the last one said no longer holds.
    change([](Status& s) {
        s.failed_port = 0;
        s.error.clear();
    });
    auto self = shared_from_this();
    asio::post(host.runtime().executor(),
               [self, token = std::move(token), port]() mutable { self->serve(std::move(token), port); });
}

void LocalApi::apply(const fs::path& data_dir, std::uint16_t port_setting, bool enabled) {
    m_state->apply(data_dir, port_setting, enabled);
}

void LocalApi::apply_settings(const settings::Settings& s) {
    apply(m_state->data_dir, s.local_api_port, s.local_api_enabled);
}

void LocalApi::refresh_token_file() {
    const auto saved = settings::load(m_state->data_dir);
    apply(m_state->data_dir, saved.local_api_port, saved.local_api_enabled);
}

void LocalApi::refresh_soon() {
    asio::post(m_state->host.runtime().blocking_executor(), [weak = std::weak_ptr<State>(m_state)] {
        if (auto state = weak.lock()) {
            const auto saved = settings::load(state->data_dir);
            state->apply(state->data_dir, saved.local_api_port, saved.local_api_enabled);
        }
    });
}

void LocalApi::stop() { m_state->stop(); }

Status LocalApi::status() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->status;
}

void LocalApi::on_status(std::function<void(const Status&)> listener) {
    std::lock_guard lock(m_state->mutex);
    m_state->listener = std::move(listener);
}

}  // namespace vellumtide::desktop::local_api
