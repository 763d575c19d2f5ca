#include "obs/obs_client.hpp"

#include "i18n.hpp"
#include "os_text.hpp"

#include "vellumtide/crypto/blake3.hpp"
#include "vellumtide/crypto/sha256.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/json_nesting.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <openssl/sha.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace vellumtide::desktop::obs {

namespace {

using nlohmann::json;
namespace base64 = platform::encoding::base64;

constexpr std::string_view request_id = "vellumtide-deck";
constexpr std::string_view accept_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::uint8_t op_text = 1;
constexpr std::uint8_t op_close = 8;
constexpr std::uint8_t op_ping = 9;
constexpr std::uint8_t op_pong = 10;
constexpr int password_close_code = 4009;

std::string_view trim(std::string_view s) { return ascii_trim(s, " \t\r\n"); }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string system_text(int error) { return std::strerror(error); }

/// "op" as the integer `n`: a number written without fraction or exponent.
bool op_is(const json& message, int n) {
    if (!message.is_object()) return false;
    const auto op = message.find("op");
    if (op == message.end() || !op->is_number_integer()) return false;
    return op->is_number_unsigned() ? op->get<std::uint64_t>() == static_cast<std::uint64_t>(n)
                                    : op->get<std::int64_t>() == n;
}

/// One socket, closed however the call ends.
class Socket {
public:
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    /// Connects to 127.0.0.1:port within the step limit; false when that failed.
    bool connect(std::uint16_t port) {
        m_fd = platform::files::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!m_fd) return false;
        const int fd = m_fd.get();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            if (errno != EINPROGRESS) return false;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(step_limit.count())) != 1) return false;
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
        // Failures to set these leave the defaults, as the Part allows.
        const timeval limit{0, static_cast<suseconds_t>(step_limit.count() * 1000)};
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const int on = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
    }

    /// Writes everything; the system's text when it could not.
    ObsResult<void> write(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::send(m_fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected(ObsError{ObsError::Kind::Lost, system_text(n < 0 ? errno : EPIPE)});
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    /// One receive of up to `size` bytes: the count (0 at the end of the stream), or the error number.
    std::expected<std::size_t, int> receive(std::uint8_t* into, std::size_t size) {
        while (true) {
            const auto n = ::recv(m_fd.get(), into, std::min<std::size_t>(size, std::numeric_limits<int>::max()), 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
    }

    /// Exactly `count` bytes; false on an error, the time limit or the end of the stream.
    bool read_exact(std::uint8_t* into, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            auto got = receive(into + done, count - done);
            if (!got || *got == 0) return false;
            done += *got;
        }
        return true;
    }

private:
    platform::files::UniqueFd m_fd;
};

struct Texts {
    const Translate& translate;
    std::string tr(std::string_view text) const { return translate ? translate("Obs", text) : std::string(text); }
};

constexpr std::string_view no_answer = "OBS didn't answer in time.";
constexpr std::string_view closed = "OBS closed the connection.";

/// Reads frames until a text frame, answering pings; its JSON value, or the text for the user.
ObsResult<json> read_message(Socket& socket) {
    while (true) {
        std::array<std::uint8_t, 2> header{};
        if (!socket.read_exact(header.data(), header.size())) return std::unexpected(ObsError{ObsError::Kind::Lost, std::string(no_answer)});
        std::uint64_t length = header[1] & 0x7F;
        if (length == 126) {
            std::array<std::uint8_t, 2> ext{};
            if (!socket.read_exact(ext.data(), ext.size())) return std::unexpected(ObsError{ObsError::Kind::Lost, std::string(no_answer)});
            length = (std::uint64_t{ext[0]} << 8) | ext[1];
        } else if (length == 127) {
            std::array<std::uint8_t, 8> ext{};
            if (!socket.read_exact(ext.data(), ext.size())) return std::unexpected(ObsError{ObsError::Kind::Lost, std::string(no_answer)});
            length = 0;
            for (const auto b : ext) length = (length << 8) | b;
            if (length > frame_limit) return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS sent an oversized message."});
        }
        std::array<std::uint8_t, 4> mask{};
        const bool masked = (header[1] & 0x80) != 0;
        if (masked && !socket.read_exact(mask.data(), mask.size())) return std::unexpected(ObsError{ObsError::Kind::Lost, std::string(no_answer)});
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
        if (!payload.empty() && !socket.read_exact(payload.data(), payload.size()))
            return std::unexpected(ObsError{ObsError::Kind::Lost, std::string(no_answer)});
        if (masked)
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
        const std::uint8_t opcode = header[0] & 0x0F;
        if (opcode == op_ping) {
            if (auto sent = socket.write(encode_frame(op_pong, payload)); !sent) return std::unexpected(sent.error());
            continue;
        }
        if (opcode == op_close) {
            if (payload.size() >= 2 && ((payload[0] << 8) | payload[1]) == password_close_code)
                return std::unexpected(ObsError{
                    ObsError::Kind::Password, "OBS rejected the password. Check it in Settings › Shortcuts & Rules › OBS Studio."});
            return std::unexpected(ObsError{ObsError::Kind::Lost, std::string(closed)});
        }
        if (opcode != op_text) continue;
        if (!platform::encoding::json::nesting_within(payload))
            return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS sent unreadable data."});
        try {
            // JSON's own white space is exactly what may follow the value.
            return json::parse(payload.begin(), payload.end());
        } catch (const json::exception&) {
            return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS sent unreadable data."});
        }
    }
}

ObsResult<void> send_message(Socket& socket, const json& message) {
    std::string text;
    try {
        text = message.dump();
    } catch (const json::exception&) {
        // A tile's scene name that is not UTF-8.
        return std::unexpected(ObsError{ObsError::Kind::Failed, "the request is not valid text"});
    }
    return socket.write(encode_frame(op_text, bytes_of(text)));
}

std::string expected_accept(std::string_view key) {
    const std::string joined = std::string(key) + std::string(accept_guid);
    std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
    ::SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest.data());
    return base64::encode(digest);
}

/// Whether a line of the head names the accept value we expect.
bool accepted(std::string_view head, std::string_view expected) {
    while (!head.empty()) {
        const auto end = head.find('\n');
        auto line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (ascii_lower(trim(line.substr(0, colon))) == "sec-websocket-accept" && trim(line.substr(colon + 1)) == expected)
            return true;
    }
    return false;
}

}  // namespace

Request request_of(std::string_view action) {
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
    for (const auto& [alias, type] : aliases)
        if (lowered == alias) return Request{std::string(type), json::object()};
    return Request{std::string(action), json::object()};
}

std::array<std::uint8_t, 16> nonce() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // 128 bits little-endian: a 64-bit count of nanoseconds with eight zero bytes above it.
    const std::uint64_t time = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    int local = 0;
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local));
    std::array<std::uint8_t, 28> input{};
    for (int i = 0; i < 8; ++i) input[i] = static_cast<std::uint8_t>(time >> (8 * i));
    for (int i = 0; i < 4; ++i) input[16 + i] = static_cast<std::uint8_t>(pid >> (8 * i));
    for (int i = 0; i < 8; ++i) input[20 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    const auto digest = platform::crypto::blake3(input);
    std::array<std::uint8_t, 16> out{};
    std::copy_n(digest.begin(), out.size(), out.begin());
    return out;
}

std::vector<std::uint8_t> encode_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + 14);
    frame.push_back(static_cast<std::uint8_t>(0x80 | (opcode & 0x0F)));
    const auto n = payload.size();
    if (n <= 125) {
        frame.push_back(static_cast<std::uint8_t>(0x80 | n));
    } else if (n <= 65535) {
        frame.push_back(0xFE);
        frame.push_back(static_cast<std::uint8_t>(n >> 8));
        frame.push_back(static_cast<std::uint8_t>(n));
    } else {
        frame.push_back(0xFF);
        for (int i = 7; i >= 0; --i) frame.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i)));
    }
    const auto key = nonce();
    frame.insert(frame.end(), key.begin(), key.begin() + 4);
    for (std::size_t i = 0; i < n; ++i) frame.push_back(payload[i] ^ key[i % 4]);
    return frame;
}

std::string auth_response(std::string_view password, std::string_view salt, std::string_view challenge) {
    const auto sha = [](std::string_view text) {
        auto digest = platform::crypto::sha256(bytes_of(text));
        return digest ? base64::encode(*digest) : std::string();
    };
    const std::string secret = sha(std::string(password) + std::string(salt));
    return sha(secret + std::string(challenge));
}

ObsResult<void> request(std::string_view action, const Connection& connection, const Translate& translate) {
    if (auto answer = query(action, connection, translate); !answer) return std::unexpected(std::move(answer.error()));
    return {};
}

ObsResult<json> query(std::string_view action, const Connection& connection, const Translate& translate) {
    const Texts texts{translate};
    const auto wanted = request_of(action);
    Socket socket;
    if (!socket.connect(connection.port)) {
        const std::vector<std::string> port{std::to_string(connection.port)};
        return std::unexpected(ObsError{ObsError::Kind::Unreachable,
                                        i18n::fill_args(texts.tr("OBS isn't reachable on port %1. Turn on its WebSocket server."), port)});
    }
    const auto key_bytes = nonce();
    const std::string key = base64::encode(key_bytes);
    const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(connection.port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: obswebsocket.json\r\n\r\n";
    if (auto sent = socket.write(bytes_of(upgrade)); !sent) return std::unexpected(sent.error());

    // A byte at a time, so OBS's first frame stays in the socket for the frame reader.
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
        std::uint8_t byte = 0;
        auto got = socket.receive(&byte, 1);
        if (!got) return std::unexpected(ObsError{ObsError::Kind::Lost, system_text(got.error())});
        if (*got == 0) return std::unexpected(ObsError{ObsError::Kind::Lost, std::string(closed)});
        head.push_back(static_cast<char>(byte));
        if (!head.ends_with("\r\n\r\n") && head.size() > head_limit) return std::unexpected(ObsError{ObsError::Kind::NotObs, std::string(closed)});
    }
    head = to_text(head);
    if (head.size() < 12 || !head.starts_with("HTTP/1.1 101")) return std::unexpected(ObsError{ObsError::Kind::NotObs, "OBS refused the connection."});
    if (!accepted(head, expected_accept(key))) return std::unexpected(ObsError{ObsError::Kind::NotObs, texts.tr("The service on that port isn't OBS.")});

    auto hello = read_message(socket);
    if (!hello) return std::unexpected(hello.error());
    if (!op_is(*hello, 0)) return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS sent an unexpected greeting."});
    json identify = {{"eventSubscriptions", 0}, {"rpcVersion", 1}};
    const auto d = hello->find("d");
    if (d != hello->end() && d->is_object() && d->contains("authentication")) {
        const auto& auth = (*d)["authentication"];
        if (!auth.is_object() || !auth.contains("challenge") || !auth.contains("salt") || !auth["challenge"].is_string() ||
            !auth["salt"].is_string())
            return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS sent an unreadable login challenge."});
        if (!connection.password || connection.password->empty())
            return std::unexpected(
                ObsError{ObsError::Kind::Password, "OBS asks for a password. Add it in Settings › Shortcuts & Rules › OBS Studio."});
        identify["authentication"] = auth_response(*connection.password, auth["salt"].get<std::string>(),
                                                   auth["challenge"].get<std::string>());
    }
    if (auto sent = send_message(socket, {{"d", identify}, {"op", 1}}); !sent) return std::unexpected(sent.error());
    auto identified = read_message(socket);
    if (!identified) return std::unexpected(identified.error());
    if (!op_is(*identified, 2)) return std::unexpected(ObsError{ObsError::Kind::Protocol, "OBS didn't accept the connection."});

    const json message = {
        {"d", {{"requestData", wanted.data}, {"requestId", request_id}, {"requestType", wanted.type}}}, {"op", 6}};
    if (auto sent = send_message(socket, message); !sent) return std::unexpected(sent.error());
    auto answer = read_message(socket);
    if (!answer) return std::unexpected(answer.error());
    const json* status = nullptr;
    if (answer->is_object()) {
        const auto ad = answer->find("d");
        if (ad != answer->end() && ad->is_object()) {
            const auto rs = ad->find("requestStatus");
            if (rs != ad->end() && rs->is_object()) status = &*rs;
        }
    }
    if (op_is(*answer, 7) && status != nullptr && status->contains("result") && (*status)["result"] == true) {
        const auto& ad = (*answer)["d"];
        const auto data = ad.find("responseData");
        return data != ad.end() && data->is_object() ? *data : json::object();
    }
    std::string comment = "the request failed";
    if (status != nullptr && status->contains("comment") && (*status)["comment"].is_string())
        comment = (*status)["comment"].get<std::string>();
    const std::vector<std::string> args{comment};
    return std::unexpected(ObsError{ObsError::Kind::Failed, i18n::fill_args(texts.tr("OBS: %1"), args)});
}

}  // namespace vellumtide::desktop::obs
