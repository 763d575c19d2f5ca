/*
 * Runs a single request against the OBS WebSocket server on this PC and blocks the calling thread
 * until it is over. `request` is `query` with the answer's data dropped; `query` starts the
 * coroutine `exchange` on an io_context of its own and runs that context to its end. `exchange`
 * works in the order the protocol fixes: open the socket, read the greeting, identify, read the
 * acceptance, send the request, read the answer. Each step can end the call with an `ObsError`,
 * which travels back as the unexpected side of the `ObsResult`.
 */
#include "obs/obs_client.hpp"

#include "base/i18n.hpp"
#include "base/os_text.hpp"

#include "vellumtide/crypto/sha256.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/json_nesting.hpp"
#include "vellumtide/http/websocket_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <vector>

namespace vellumtide::desktop::obs {

namespace {

using nlohmann::json;
namespace asio = boost::asio;
namespace base64 = platform::encoding::base64;
namespace http = platform::http;

// One fixed id is enough because a connection carries a single request, so there is no second
// answer to tell apart.
constexpr std::string_view request_id = "vellumtide-deck";
// Offered in the upgrade so that both sides exchange JSON in text messages, the only kind
// `read_message` hands on.
constexpr std::string_view subprotocol = "obswebsocket.json";
constexpr std::uint16_t password_close_code = 4009;

std::string_view trim(std::string_view s) { return ascii_trim(s, " \t\r\n"); }

// A view without a copy: the text behind `s` has to outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

/// "op" as the integer `n`: a number written without fraction or exponent.
bool op_is(const json& message, int n) {
    if (!message.is_object()) return false;
    const auto op = message.find("op");
    if (op == message.end() || !op->is_number_integer()) return false;
    // Each sign is read through its own type, so a huge unsigned value can't wrap round into a
    // match. A plain 2 parses as unsigned and takes the first branch, -1 takes the second, and 2.0
    // was already turned away as not an integer. The cast of `n` relies on callers passing no
    // negative number.
    return op->is_number_unsigned() ? op->get<std::uint64_t>() == static_cast<std::uint64_t>(n)
                                    : op->get<std::int64_t>() == n;
}

// Keeps a reference, so the `Translate` must outlive it; an empty function leaves the text as it
// is.
struct Texts {
    const Translate& translate;
    std::string tr(std::string_view text) const { return translate ? translate("Obs", text) : std::string(text); }
};

constexpr std::string_view no_answer = "OBS didn't answer in time.";
constexpr std::string_view closed = "OBS closed the connection.";

/// Why the connect or the upgrade failed, in the user's words.
ObsError upgrade_error(const http::WebSocketFailure& failure, std::uint16_t port, const Texts& texts) {
    using Kind = http::WebSocketError;
    switch (failure.kind) {
    case Kind::Unreachable: {
        // The port goes in after the translation, so the text looked up is the same for every
        // port.
        const std::vector<std::string> args{std::to_string(port)};
        return {ObsError::Kind::Unreachable,
                i18n::fill_args(texts.tr("OBS isn't reachable on port %1. Turn on its WebSocket server."), args)};
    }
    case Kind::Ended: return {ObsError::Kind::Lost, std::string(closed)};
    // A head without end: nothing OBS would send.
    case Kind::TooLarge: return {ObsError::Kind::NotObs, std::string(closed)};
    case Kind::Declined:
    case Kind::Malformed: return {ObsError::Kind::NotObs, "OBS refused the connection."};
    case Kind::NotWebSocket: return {ObsError::Kind::NotObs, texts.tr("The service on that port isn't OBS.")};
    default: return {ObsError::Kind::Lost, failure.reason};
    }
}

/// Reads messages until a text message (pings are answered on the way); its JSON value, or the text for the user.
asio::awaitable<ObsResult<json>> read_message(http::WebSocketClient& socket) {
    while (true) {
        auto message = co_await socket.read();
        if (!message) {
            const auto& failure = message.error();
            // The close code is what tells a rejected password from any other close. Kinds without
            // a case of their own are reported as OBS not answering.
            switch (failure.kind) {
            case http::WebSocketError::Closed:
                if (failure.close_code == password_close_code)
                    co_return std::unexpected(ObsError{
                        ObsError::Kind::Password, "OBS rejected the password. Check it in Settings › Shortcuts & Rules › OBS Studio."});
                co_return std::unexpected(ObsError{ObsError::Kind::Lost, std::string(closed)});
            case http::WebSocketError::TooLarge:
                co_return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS sent an oversized message."});
            case http::WebSocketError::Malformed:
                co_return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS sent unreadable data."});
            default: co_return std::unexpected(ObsError{ObsError::Kind::Lost, std::string(no_answer)});
            }
        }
        // A message that isn't text is dropped and the next one awaited.
        if (!message->text) continue;
        // The depth is checked on the raw text, before the parser builds a value from it; nesting
        // beyond the limit gives the same error as broken JSON.
        if (!platform::encoding::json::nesting_within(message->payload))
            co_return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS sent unreadable data."});
        try {
            // JSON's own white space is exactly what may follow the value.
            co_return json::parse(message->payload);
        } catch (const json::exception&) {
            co_return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS sent unreadable data."});
        }
    }
}

asio::awaitable<ObsResult<void>> send_message(http::WebSocketClient& socket, const json& message) {
    std::string text;
    // `dump` throws on a string that isn't UTF-8. Catching it here turns that into a `Failed`
    // result before anything is written, instead of an exception leaving the coroutine.
    try {
        text = message.dump();
    } catch (const json::exception&) {
        // A tile's scene name that is not UTF-8.
        co_return std::unexpected(ObsError{ObsError::Kind::Failed, "the request is not valid text"});
    }
    if (auto sent = co_await socket.write_text(text); !sent)
        co_return std::unexpected(ObsError{ObsError::Kind::Lost, std::move(sent.error().reason)});
    co_return ObsResult<void>{};
}

/// The whole exchange of `query` on the caller's own context.
asio::awaitable<ObsResult<json>> exchange(std::string_view action, const Connection& connection, const Texts& texts) {
    // The coroutine's parameters are a view and references, which its frame doesn't copy; `query`
    // keeps what they refer to alive until the exchange has ended.
    const auto wanted = request_of(action);
    http::WebSocketOptions options;
    options.subprotocol = std::string(subprotocol);
    // The limit holds for each wait, not for the call. Connect, upgrade, three reads and two
    // writes make seven waits, so a slow server can hold the caller for about 10.5 seconds, and
    // longer if messages that aren't text come in between.
    options.wait = step_limit;
    options.message_limit = message_limit;
    auto opened = co_await http::WebSocketClient::open("127.0.0.1", connection.port, options);
    if (!opened) co_return std::unexpected(upgrade_error(opened.error(), connection.port, texts));
    auto& socket = *opened;

    auto hello = co_await read_message(socket);
    if (!hello) co_return std::unexpected(hello.error());
    if (!op_is(*hello, 0)) co_return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS sent an unexpected greeting."});
    // Subscribing to no events keeps OBS from sending any between the request and its answer,
    // which matters because the next text message is taken for the answer.
    json identify = {{"eventSubscriptions", 0}, {"rpcVersion", 1}};
    const auto d = hello->find("d");
    // The greeting carries "authentication" only when the server wants a password; without it a
    // saved password is left unused.
    if (d != hello->end() && d->is_object() && d->contains("authentication")) {
        const auto& auth = (*d)["authentication"];
        // `auth` is const, and `operator[]` on a const json requires the key to exist, so the
        // `contains` tests have to come before the lookups.
        if (!auth.is_object() || !auth.contains("challenge") || !auth.contains("salt") || !auth["challenge"].is_string() ||
            !auth["salt"].is_string())
            co_return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS sent an unreadable login challenge."});
        // Ends the call before anything is sent, so a missing password gets its own message rather
        // than the one for a rejected password.
        if (!connection.password || connection.password->empty())
            co_return std::unexpected(
                ObsError{ObsError::Kind::Password, "OBS asks for a password. Add it in Settings › Shortcuts & Rules › OBS Studio."});
        identify["authentication"] = auth_response(*connection.password, auth["salt"].get<std::string>(),
                                                   auth["challenge"].get<std::string>());
    }
    const json identify_message = {{"d", identify}, {"op", 1}};
    if (auto sent = co_await send_message(socket, identify_message); !sent) co_return std::unexpected(sent.error());
    // A wrong password shows here: OBS closes the connection instead of answering, and
    // `read_message` turns the close code into a `Password` error.
    auto identified = co_await read_message(socket);
    if (!identified) co_return std::unexpected(identified.error());
    if (!op_is(*identified, 2)) co_return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS didn't accept the connection."});

    const json message = {
        {"d", {{"requestData", wanted.data}, {"requestId", request_id}, {"requestType", wanted.type}}}, {"op", 6}};
    if (auto sent = co_await send_message(socket, message); !sent) co_return std::unexpected(sent.error());
    auto answer = co_await read_message(socket);
    if (!answer) co_return std::unexpected(answer.error());
    // Points into `answer` and stays null unless "d" and its "requestStatus" are both objects, so
    // the code below can test it alone.
    const json* status = nullptr;
    if (answer->is_object()) {
        const auto ad = answer->find("d");
        if (ad != answer->end() && ad->is_object()) {
            const auto rs = ad->find("requestStatus");
            if (rs != ad->end() && rs->is_object()) status = &*rs;
        }
    }
    if (op_is(*answer, 7) && status != nullptr && status->contains("result") && (*status)["result"] == true) {
        // A non-null `status` has already proved that "d" is there and is an object.
        const auto& ad = (*answer)["d"];
        const auto data = ad.find("responseData");
        co_return data != ad.end() && data->is_object() ? *data : json::object();
    }
    // Also reached when the answer isn't op 7 or has no readable status; this text stands unless
    // OBS sent a comment of its own.
    std::string comment = "the request failed";
    if (status != nullptr && status->contains("comment") && (*status)["comment"].is_string())
        comment = (*status)["comment"].get<std::string>();
    const std::vector<std::string> args{comment};
    co_return std::unexpected(ObsError{ObsError::Kind::Failed, i18n::fill_args(texts.tr("OBS: %1"), args)});
}

}  // namespace

Request request_of(std::string_view action) {
    // Tested on the text as written, before any lower-casing, because a scene's name must keep its
    // case: "scene: Main " asks for the scene "Main".
    if (action.starts_with("scene:"))
        return Request{"SetCurrentProgramScene", {{"sceneName", std::string(trim(action.substr(6)))}}};
    const auto lowered = ascii_lower(action);
    const std::pair<std::string_view, std::string_view> aliases[] = {
        {"record", "ToggleRecord"},          {"togglerecord", "ToggleRecord"},
        {"pause", "ToggleRecordPause"},      {"togglerecordpause", "ToggleRecordPause"},
        {"stream", "ToggleStream"},          {"togglestream", "ToggleStream"},
        {"virtualcam", "ToggleVirtualCam"},  {"togglevirtualcam", "ToggleVirtualCam"},
        {"replay", "SaveReplayBuffer"},      {"savereplaybuffer", "SaveReplayBuffer"},
    };
    // An alias has to match as a whole: "Record" becomes "ToggleRecord", while "StartRecord"
    // matches none and is passed on below with its case kept.
    for (const auto& [alias, type] : aliases)
        if (lowered == alias) return Request{std::string(type), json::object()};
    return Request{std::string(action), json::object()};
}

std::string auth_response(std::string_view password, std::string_view salt, std::string_view challenge) {
    // Gives the base64 text of the digest, 44 characters for 32 bytes. The second round hashes
    // that text, not the raw digest.
    const auto sha = [](std::string_view text) {
        auto digest = platform::crypto::sha256(bytes_of(text));
        return digest ? base64::encode(*digest) : std::string();
    };
    // Salt and challenge go in exactly as received, without decoding, and after the text they are
    // joined to; another order gives a different answer.
    const std::string secret = sha(std::string(password) + std::string(salt));
    return sha(secret + std::string(challenge));
}

ObsResult<void> request(std::string_view action, const Connection& connection, const Translate& translate) {
    if (auto answer = query(action, connection, translate); !answer) return std::unexpected(std::move(answer.error()));
    return {};
}

ObsResult<json> query(std::string_view action, const Connection& connection, const Translate& translate) {
    const Texts texts{translate};
    // A context of the call's own: the socket is closed, and the exchange over, when it returns.
    asio::io_context io;
    // The future carries the result, or an exception the coroutine threw, which `get` throws again
    // here.
    auto answer = asio::co_spawn(io, exchange(action, connection, texts), asio::use_future);
    // Nothing else drives this context, so it has to run before `get`, which would otherwise wait
    // forever.
    io.run();
    return answer.get();
}

}  // namespace vellumtide::desktop::obs
