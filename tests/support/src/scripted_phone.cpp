/*
 * Plays the phone's end of a session from a script, over an endpoint bound to loopback, so that a
 * test decides what the PC under test hears back. create binds the endpoint, pair_with puts the
 * phone in the PC's store, and connect dials, swaps hellos and starts read_loop on the runtime.
 * From then on read_loop records what the PC sends and answers it, from a responder the test set
 * or else with a default. The test's thread and that coroutine share one State, with a mutex over
 * the parts both of them change.
 */
#include "vellumtide/test_support/scripted_phone.hpp"

#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/core/node/hello.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <map>
#include <mutex>
#include <random>

namespace vellumtide::test_support {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
namespace runtime = platform::runtime;
using protocol::Message;

// dial and read_loop take their own copy of the shared_ptr to this, so a read_loop that outlasts
// the destructor's wait still has live state under it.
struct ScriptedPhone::State {
    std::optional<p2p::Endpoint> endpoint;
    std::optional<p2p::Connection> connection;
    std::optional<p2p::BiStream> control;
    ScriptedPhoneOptions options;
    protocol::DeviceInfo device = device_of(Role::Phone);
    runtime::CancellationToken stop;

    // Guards received, responders and silent. The endpoint, connection and control are not under
    // it: create and connect fill them in before read_loop starts.
    mutable std::mutex mutex;
    std::vector<Message> received;
    std::map<std::string, Responder> responders;
    bool silent = false;
    std::optional<std::future<void>> reader_done;
};

namespace {

constexpr auto connect_limit = std::chrono::seconds(10);

p2p::SecretKey random_secret() {
    std::random_device device;
    p2p::SecretKey key{};
    for (auto& byte : key) {
        byte = static_cast<std::uint8_t>(device());
    }
    return key;
}

asio::awaitable<std::expected<void, std::string>> write_message(p2p::SendStream& stream, const Message& message) {
    const auto bytes = message.encode();
    auto written = co_await protocol::frame::write_frame(stream, std::span<const std::uint8_t>(bytes));
    if (!written) {
        co_return std::unexpected(written.error().message());
    }
    co_return std::expected<void, std::string>{};
}

// The id is what marks a message as wanting an answer, so one without it gets none. A ping with
// the body {ts: 5} gets a pong with ts 5, or ts 0 if the body or the key is missing. Other
// requests get a plain ok.
std::optional<Message> default_answer(const Message& request) {
    if (!request.id) {
        return std::nullopt;
    }
    if (request.t == "ping") {
        std::uint64_t ts = 0;
        if (request.b) {
            protocol::cbor::Reader reader(*request.b);
            if (auto map = reader.enter_map(); map) {
                // An error from has_next counts as the end of the map. The value of a key other
                // than ts has to be skipped, or the next read_key would start in the middle of a
                // pair.
                while (reader.has_next(*map).value_or(false)) {
                    auto key = reader.read_key();
                    if (key && *key == "ts") {
                        ts = reader.read_uint().value_or(0);
                    } else if (!reader.skip()) {
                        break;
                    }
                }
            }
        }
        protocol::cbor::Writer body;
        body.map(1).key("ts").uint(ts);
        return reply_to(request, "pong", body.take());
    }
    return reply_to(request, std::string(protocol::type_ok));
}

asio::awaitable<void> park(runtime::CancellationToken stop) { co_await stop.cancelled(); }

// Handles one message at a time: the answer is written before the next frame is read. It returns
// when the stream ends or fails, and parks when the phone is silent or stopped.
asio::awaitable<void> read_loop(std::shared_ptr<ScriptedPhone::State> state) {
    auto& stream = *state->control;
    while (!state->stop.is_cancelled()) {
        {
            // The lock's scope closes before the co_await below, as the coroutine may resume on
            // another thread and a std::mutex must be unlocked by the thread that locked it.
            std::lock_guard lock(state->mutex);
            if (state->silent) {
                break;
            }
        }
        auto frame = co_await protocol::frame::read_frame(stream.recv);
        if (!frame || !*frame) {
            co_return;
        }
        auto message = protocol::Message::decode(**frame);
        // A frame that does not decode is dropped unanswered, and the session goes on.
        if (!message) {
            continue;
        }
        std::optional<Message> answer;
        {
            // Silence is checked a second time because go_silent may have been called while
            // read_frame was waiting. The message that ended the wait is then neither recorded nor
            // answered.
            std::lock_guard lock(state->mutex);
            if (state->silent) {
                break;
            }
            // Pings stay out of received, so they don't count towards wait_received, but a
            // responder set for them still runs.
            if (message->t != "ping") {
                state->received.push_back(*message);
            }
            if (auto found = state->responders.find(message->t); found != state->responders.end()) {
                // Runs with the mutex held, so a responder must not call on, go_silent, received
                // or take on this phone: that would lock the same mutex twice. An empty result
                // sends nothing, which leaves the request unanswered.
                answer = found->second(*message);
            } else {
                answer = default_answer(*message);
            }
        }
        if (answer) {
            auto written = co_await write_message(stream.send, *answer);
            if (!written) {
                co_return;
            }
        }
    }
    // Silent: keep the stream open and unread until the phone is dropped.
    co_await park(state->stop);
}

asio::awaitable<std::expected<void, std::string>> dial(std::shared_ptr<ScriptedPhone::State> state,
                                                       asio::ip::udp::endpoint to, p2p::PublicKey key) {
    p2p::PeerAddress address{key, {to}};
    auto connection = co_await state->endpoint->connect(address, p2p::alpn_session, connect_limit);
    if (!connection) {
        co_return std::unexpected("connect: " + connection.error().text);
    }
    auto stream = co_await connection->open_bi();
    if (!stream) {
        co_return std::unexpected("open: " + stream.error().text);
    }
    core::node::Hello hello;
    hello.app = "0.1.0-test";
    hello.device = state->device;
    hello.caps = state->options.caps;
    hello.power = protocol::PowerLevel::Assist;
    const Message hello_frame = core::node::hello_message(hello);
    if (auto sent = co_await write_message(stream->send, hello_frame); !sent) {
        co_return std::unexpected("hello: " + sent.error());
    }
    auto frame = co_await protocol::frame::read_frame(stream->recv);
    if (!frame || !*frame) {
        co_return std::unexpected(std::string("no hello from the PC"));
    }
    auto answer = protocol::Message::decode(**frame);
    if (!answer || answer->t != core::node::hello_type) {
        co_return std::unexpected(std::string("the PC did not answer with its hello"));
    }
    // Stored only once the PC's hello has arrived, so a failed dial leaves connection and control
    // as they were.
    state->connection.emplace(std::move(*connection));
    state->control.emplace(std::move(*stream));
    co_return std::expected<void, std::string>{};
}

}  // namespace

Message reply_to(const Message& request, std::string type, std::optional<std::vector<std::uint8_t>> body) {
    Message reply{std::move(type)};
    reply.re = request.id;
    reply.b = std::move(body);
    return reply;
}

std::expected<std::unique_ptr<ScriptedPhone>, std::string> ScriptedPhone::create(runtime::Runtime& rt,
                                                                                 ScriptedPhoneOptions options) {
    std::unique_ptr<ScriptedPhone> phone(new ScriptedPhone());
    phone->m_runtime = &rt;
    phone->m_state = std::make_shared<State>();
    p2p::EndpointConfig config;
    config.secret_key = options.secret ? *options.secret : random_secret();
    config.transport = options.transport;
    // Port 0 lets the system pick a free port, so several phones can run at once.
    config.ipv4 = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    config.ipv6.reset();
    auto endpoint = p2p::Endpoint::bind(rt.executor(), config);
    if (!endpoint) {
        return std::unexpected("bind: " + endpoint.error().text);
    }
    phone->m_state->endpoint.emplace(std::move(*endpoint));
    phone->m_state->options = std::move(options);
    return phone;
}

// The order matters: cancelling wakes a parked read_loop, but one waiting in read_frame does not
// look at the token, so the connection is closed too. The endpoint is closed after the reader has
// had its time to finish. A phone whose bind failed has no endpoint and skips these steps.
ScriptedPhone::~ScriptedPhone() {
    if (!m_state) {
        return;
    }
    m_state->stop.cancel();
    if (m_state->connection) {
        m_state->connection->close(0, "test over");
    }
    if (m_state->reader_done) {
        (void)m_state->reader_done->wait_for(std::chrono::seconds(20));
    }
    if (m_state->endpoint) {
        m_state->endpoint->close(0, "test over");
    }
}

protocol::DeviceId ScriptedPhone::id() const { return protocol::DeviceId(m_state->endpoint->public_key()); }

// Takes effect in the next pair_with, which stores the description, and the next connect, which
// sends it in the hello. Call it before both.
void ScriptedPhone::describe_as(protocol::DeviceInfo device) { m_state->device = std::move(device); }

std::expected<void, std::string> ScriptedPhone::pair_with(TestNode& pc) {
    const auto now = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    auto saved = pc.node().store().save_peer(id(), m_state->device, now);
    if (!saved) {
        return std::unexpected(saved.error().message());
    }
    return {};
}

std::expected<void, std::string> ScriptedPhone::connect(TestNode& pc) {
    // Read before dialling, because the count carries over from earlier sessions: if it was 1, the
    // wait below needs 2, and a finish from last time can't satisfy it.
    const auto pushes_before = pc.catch_up()->pushes_finished(id());
    auto dialled = m_runtime->block_on(dial(m_state, pc.address(), pc.id().bytes()));
    if (!dialled) {
        return dialled;
    }
    // Started after dial has read the hello, so the stream has one reader at a time.
    m_state->reader_done = asio::co_spawn(m_runtime->executor(), read_loop(m_state), asio::use_future);
    const auto phone = id();
    if (!eventually(*m_runtime, [&] { return pc.node().session(phone) != nullptr; }, std::chrono::seconds(10))) {
        return std::unexpected(std::string("the PC did not admit the phone"));
    }
    // What the PC pushes to every new session has all been queued before the test goes on, so that it never
    // mixes with what the test makes the PC send.
    if (!eventually(
            *m_runtime, [&] { return pc.catch_up()->pushes_finished(phone) > pushes_before; },
            std::chrono::seconds(10))) {
        return std::unexpected(std::string("the PC did not finish bringing the phone up to date"));
    }
    return {};
}

void ScriptedPhone::on(std::string type, Responder responder) {
    std::lock_guard lock(m_state->mutex);
    m_state->responders.insert_or_assign(std::move(type), std::move(responder));
}

void ScriptedPhone::go_silent() {
    std::lock_guard lock(m_state->mutex);
    m_state->silent = true;
}

// Needs a connect that succeeded, since the control stream exists only from then on.
std::expected<void, std::string> ScriptedPhone::send(const Message& message) {
    return m_runtime->block_on(write_message(m_state->control->send, message));
}

std::vector<Message> ScriptedPhone::received() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->received;
}

// Empties the record as it returns it, so a later wait_received counts from zero again.
std::vector<Message> ScriptedPhone::take() {
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->received, {});
}

bool ScriptedPhone::wait_received(std::size_t count, std::chrono::milliseconds limit) {
    return eventually(*m_runtime, [&] { return received().size() >= count; }, limit);
}

// Gives nothing both when the phone never connected and when the limit passes with the connection
// still open.
std::optional<std::string> ScriptedPhone::wait_closed(std::chrono::milliseconds limit) {
    if (!m_state->connection) {
        return std::nullopt;
    }
    auto& connection = *m_state->connection;
    if (!eventually(*m_runtime, [&] { return connection.close_reason().has_value(); }, limit)) {
        return std::nullopt;
    }
    return connection.close_reason()->text();
}

}  // namespace vellumtide::test_support
