// Holds every packet of one netfilter queue for a fixed time before letting it through: the link delay of the
// namespace lab on kernels without netem. Run inside the namespace whose rules queue the packets.
//
//   vellumtide-nfq-delay QUEUE DELAY_MS READY_FILE
//
// Creates READY_FILE once it is bound to the queue; ends on SIGTERM or SIGINT, letting held packets go.

// The C library's network headers first: the kernel's, which the queue library pulls in, defer to them.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
    std::uint32_t id;
    Clock::time_point due;
};

std::deque<Held> held;
std::chrono::milliseconds delay{0};
volatile std::sig_atomic_t stopping = 0;

int on_packet(nfq_q_handle*, nfgenmsg*, nfq_data* packet, void*) {
    if (const auto* header = nfq_get_msg_packet_hdr(packet)) {
        // One fixed delay keeps arrival order, so the queue stays sorted by due time.
        held.push_back(Held{ntohl(header->packet_id), Clock::now() + delay});
    }
    return 0;
}

void release_due(nfq_q_handle* queue, bool all) {
    const auto now = Clock::now();
    while (!held.empty() && (all || held.front().due <= now)) {
        (void)nfq_set_verdict(queue, held.front().id, NF_ACCEPT, 0, nullptr);
        held.pop_front();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s QUEUE DELAY_MS READY_FILE\n", argv[0]);
        return 2;
    }
    const auto queue_number = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
    delay = std::chrono::milliseconds(std::strtoul(argv[2], nullptr, 10));
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });

    nfq_handle* handle = nfq_open();
    if (handle == nullptr) {
        std::perror("nfq_open");
        return 1;
    }
    (void)nfq_unbind_pf(handle, AF_INET);
    if (nfq_bind_pf(handle, AF_INET) < 0) {
        std::perror("nfq_bind_pf");
        return 1;
    }
    nfq_q_handle* queue = nfq_create_queue(handle, queue_number, &on_packet, nullptr);
    if (queue == nullptr) {
        std::perror("nfq_create_queue");
        return 1;
    }
    // Only the verdicts matter: no packet bytes come up, and a bulk transfer's worth of packets may wait at once.
    if (nfq_set_mode(queue, NFQNL_COPY_META, 0) < 0 || nfq_set_queue_maxlen(queue, 65536) < 0) {
        std::perror("nfq_set_mode");
        return 1;
    }
    (void)nfnl_rcvbufsiz(nfq_nfnlh(handle), 16u << 20);
    const int fd = nfq_fd(handle);
    std::ofstream(argv[3]) << "ready\n";

    alignas(nlmsghdr) char buffer[65536];
    while (stopping == 0) {
        int timeout = -1;
        if (!held.empty()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(held.front().due - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(wait.count(), 0));
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, timeout);
        if (polled < 0 && errno != EINTR) {
            std::perror("poll");
            break;
        }
        if (polled > 0) {
            while (true) {
                const auto got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got < 0) {
                    // ENOBUFS: the kernel dropped messages (so their packets) for want of room; go on.
                    if (errno == ENOBUFS) continue;
                    break;
                }
                (void)nfq_handle_packet(handle, buffer, static_cast<int>(got));
            }
        }
        release_due(queue, false);
    }
    release_due(queue, true);
    nfq_destroy_queue(queue);
    nfq_close(handle);
    return 0;
}
