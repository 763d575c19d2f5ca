#pragma once
// A plain-HTTP client of the tests' own, connecting from any loopback address (127.0.0.2 is another host to
// the server): it sends exactly the bytes a hostile or a slow host would. Shared by every server's tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vellumtide::platform::http::test_client {

class RawClient {
public:
    explicit RawClient(std::uint16_t port, const char* from = "127.0.0.1") : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return;
        // A server that neither answers nor closes fails the test at this limit instead of hanging it.
        const timeval limit{20, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    [[nodiscard]] bool connected() const { return m_connected; }
    [[nodiscard]] int fd() const { return m_fd; }

    /// Sends `head`, then `filler` over and over up to `total` bytes in all; how many the server took.
    std::size_t send(std::string_view head, std::string_view filler = {}, std::size_t total = 0) {
        std::size_t sent = put(head);
        if (sent < head.size() || filler.empty()) return sent;
        std::string block;
        while (block.size() < 64 * 1024) block += filler;
        while (sent < total) {
            const auto want = std::min(block.size(), total - sent);
            const auto n = put(std::string_view(block).substr(0, want));
            sent += n;
            if (n < want) break;
        }
        return sent;
    }

    /// What the server answers until it closes; none when the limit passed first.
    std::optional<std::string> answer() {
        std::string out;
        char buf[16 * 1024];
        while (true) {
            const auto n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
            return out;  // closed, or reset after a refused push
        }
    }

    /// Whether an answer or the server's close has arrived, without waiting for one.
    [[nodiscard]] bool heard_back() const {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    std::size_t put(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    int m_fd;
    bool m_connected = false;
};

/// The status code of an answer's first line, 0 when there is none.
inline int status_of(std::string_view answer) {
    if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
    return std::stoi(std::string(answer.substr(9, 3)));
}

/// `count` callers on threads of their own, as a script's pool of threads: each connects at once and writes
/// `request` `late` after its connect. Returns once every one has its answer or has given up, with how many
/// answers had `status`; `meanwhile` is called on this thread until then, again after each caller's end and
/// every few milliseconds.
inline int late_callers(std::uint16_t port, const std::string& request, int count, std::chrono::milliseconds late,
                        int status, const std::function<void()>& meanwhile = {}) {
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    int answered = 0;
    std::vector<std::thread> pool;
    for (int i = 0; i < count; ++i) {
        pool.emplace_back([&] {
            RawClient client(port);
            bool right = false;
            if (client.connected()) {
                // The lateness is what is asked of the server, not a wait for it.
                std::this_thread::sleep_for(late);
                client.send(request);
                right = status_of(client.answer().value_or("")) == status;
            }
            std::lock_guard lock(mutex);
            ++done;
            if (right) ++answered;
            changed.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        while (done < count) {
            if (meanwhile) {
                lock.unlock();
                meanwhile();
                lock.lock();
            }
            changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return done == count; });
        }
    }
    for (auto& t : pool) t.join();
    return answered;
}

}  // namespace vellumtide::platform::http::test_client
