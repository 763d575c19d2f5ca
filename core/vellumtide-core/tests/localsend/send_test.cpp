// The sending side of LocalSend against a scripted receiver on loopback (plain HTTP): what each answer to the
// offer and to an upload makes of the send, what goes on the wire, and a cancel in the middle of a file's body
// telling the receiver with one cancel request.

#include "localsend/client.hpp"
#include "vellumtide/core/localsend/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace vellumtide::core::localsend {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Kind = SendOutcome::Kind;

/// One request as the receiver read it: the request line and the body (or as much of it as it read).
struct Seen {
    std::string line;
    std::string body;
};

/// A receiver that answers each connection in turn with the next scripted step.
class ScriptedReceiver {
public:
    /// Given the request head; reads what it wants of the body and answers. The socket closes after.
    using Step = std::function<void(tcp::socket&, const std::string& head, std::string already)>;

    // The thread starts in the body, when all members exist. Started from the initialiser list,
    // run() could use m_mutex, m_changed or m_seen before they were built.
    explicit ScriptedReceiver(std::vector<Step> steps) : m_steps(std::move(steps)) {
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedReceiver() {
        // Wakes an accept still waiting for a step the sender never reached.
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        // Joining before the members go keeps a running step from using them. What a step captures
        // by reference must likewise outlive the receiver.
        m_thread.join();
    }
    /// Keeps a connection open, unread, until the receiver goes.
    void hold(tcp::socket s) {
        std::lock_guard lock(m_mutex);
        m_held.push_back(std::move(s));
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }

    // Called by steps on the receiver's thread, while the test's thread reads through seen() and
    // await(); m_mutex guards the list between them.
    void record(Seen seen) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(std::move(seen));
        m_changed.notify_all();
    }
    [[nodiscard]] std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    /// Waits until `n` requests were seen.
    void await(std::size_t n) {
        // Has no time limit: if the requests never come, the test hangs here instead of failing.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_seen.size() >= n; });
    }

    // Completes the body from what arrived together with the head. With a length of 10 and 4 bytes
    // already there, it asks for at most 6 more, so it never waits for bytes beyond the body. A
    // missing header counts as length 0, and a connection that ends early gives a short body, not
    // an error.
    static std::string content_of(tcp::socket& s, const std::string& head, std::string already) {
        const auto at = head.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        while (already.size() < length) {
            char buf[65536];
            boost::system::error_code ec;
            const auto n = s.read_some(asio::buffer(buf, std::min(sizeof buf, length - already.size())), ec);
            if (ec) break;
            already.append(buf, n);
        }
        return already;
    }
    static void answer(tcp::socket& s, int status, const std::string& body = {}) {
        const std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // A write error is dropped, since the sender may already have closed its end.
        boost::system::error_code ec;
        asio::write(s, asio::buffer(text), ec);
    }

private:
    // Serves one connection per step, in order and never two at once. A connection that breaks
    // before its head is complete still uses up its step, and a failed accept, as after the
    // destructor's shutdown, ends the loop.
    void run() {
        for (auto& step : m_steps) {
            boost::system::error_code ec;
            tcp::socket s(m_io);
            m_acceptor.accept(s, ec);
            if (ec) return;
            std::string data;
            asio::read_until(s, asio::dynamic_buffer(data), "\r\n\r\n", ec);
            if (ec) continue;
            // read_until may take in more than the head. For a head followed by "abc", the head
            // runs up to and including the blank line, and "abc" goes to the step as the start of
            // the body.
            const auto end = data.find("\r\n\r\n") + 4;
            // The socket closes when it goes out of scope after the step, unless the step moved it
            // into hold().
            step(s, data.substr(0, end), data.substr(end));
        }
    }

    // Never run, because the receiver makes only blocking calls. It stands first so that it is
    // destroyed last, after the acceptor and the held sockets that refer to it.
    asio::io_context m_io;
    // Port 0 lets the system pick a free port. The acceptor listens as soon as it is built, so a
    // sender may connect before the thread reaches accept.
    tcp::acceptor m_acceptor{m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    // Read once from the acceptor, so it must be declared after it. It does not change later, and
    // port() needs no lock.
    std::uint16_t m_port = m_acceptor.local_endpoint().port();
    std::vector<Step> m_steps;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
    std::vector<tcp::socket> m_held;
};

class Sending : public testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("ls-send-" + random_id());
        fs::create_directories(m_root);
        for (int i = 0; i < 2; ++i) m_threads.emplace_back([this] { m_io.run(); });
    }
    // The threads are joined before the folder goes and before m_io is destroyed; destroying a
    // thread that is still joinable would end the program.
    void TearDown() override {
        m_work.reset();
        m_io.stop();
        for (auto& t : m_threads) t.join();
        fs::remove_all(m_root);
    }

    // Writes size bytes of repeating a to z and describes them with the id "f_" plus the position,
    // so position 2 gives "f_2". The scripted answers refer to files by these ids. The stream is
    // closed by the time the caller has the result.
    SendFile file(const std::string& name, std::size_t size, int position) {
        const auto path = m_root / name;
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
        return {"f_" + std::to_string(position), name, path, size};
    }

    // Starts the coroutine on m_io's threads and blocks the caller in get() until it ends, so a
    // test that must act during the send has to call this from another thread. An exception from
    // the coroutine comes out of get(). The scheme "HTTP" is upper case on purpose of the rule
    // that letter case does not matter.
    SendOutcome send(std::uint16_t port, std::vector<SendFile> files, platform::runtime::CancellationToken cancel = {},
                     SendHooks hooks = {}) {
        InfoDto own;
        own.alias = "Test PC";
        own.fingerprint = std::string(64, 'a');
        // On a strand, as the node runs it: the sender races its waits, which must not run at once.
        return asio::co_spawn(asio::make_strand(m_io),
                              send_files(client_tls_config(), own, Target{"127.0.0.1", port, "HTTP", std::nullopt},
                                         std::move(files), std::move(cancel), std::move(hooks)),
                              asio::use_future)
            .get();
    }

    fs::path m_root;
    asio::io_context m_io;
    // Keeps run() from returning while there is nothing to do: the threads start in SetUp, before
    // any send is posted.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work{m_io.get_executor()};
    std::vector<std::thread> m_threads;
};

struct OfferCase {
    const char* name;
    int status;
    const char* body;
    SendOutcome expected;
    bool accepted;
};

// The outcome alone does not tell a 204 from an accepted offer with no files wanted: both end in a
// default SendOutcome. The accepted hook tells them apart, as it must run for the second and not
// for the first. A 200 whose body is not a valid record must not run it either.
TEST_F(Sending, TheAnswerToTheOfferDecidesTheSend) {
    const auto other = [](const char* text) { return SendOutcome{Kind::Failed, transfer::FailReason::other(text)}; };
    const auto of = [](transfer::FailReason::Kind k) { return SendOutcome{Kind::Failed, transfer::FailReason::of(k)}; };
    const std::vector<OfferCase> cases = {
        {"nothing wanted", 204, "", SendOutcome{}, false},
        {"unauthorised", 401, "", of(transfer::FailReason::Kind::Denied), false},
        {"forbidden", 403, "", of(transfer::FailReason::Kind::Denied), false},
        {"conflict", 409, "", other("LocalSend prepare-upload status 409"), false},
        {"not a record", 200, "{\"files\":3}", other("invalid prepare-upload response"), false},
        {"accepted, no file wanted", 200, R"({"sessionId":"s1","files":{}})", SendOutcome{}, true},
    };
    for (const auto& c : cases) {
        // The script has one step, the offer, since none of these answers leads to an upload.
        // Capturing c by reference is fine because the receiver ends within the same round of the
        // loop.
        ScriptedReceiver receiver({[&c](tcp::socket& s, const std::string& head, std::string already) {
            (void)ScriptedReceiver::content_of(s, head, std::move(already));
            ScriptedReceiver::answer(s, c.status, c.body);
        }});
        bool accepted = false;
        SendHooks hooks;
        hooks.accepted = [&] { accepted = true; };
        const auto outcome = send(receiver.port(), {file("a.txt", 10, 0)}, {}, hooks);
        EXPECT_EQ(outcome, c.expected) << c.name;
        EXPECT_EQ(accepted, c.accepted) << c.name;
    }
}

// The session id and tokens hold characters with a meaning in a URL, so they must be
// percent-encoded: "s 1+/x" becomes s%201%2B%2Fx, with the space as %20 and not as a plus sign.
TEST_F(Sending, OnlyTheAcceptedFilesAreUploadedWithTheirTokensEncoded) {
    // The steps are built before the receiver exists, so they reach it through this pointer. It is
    // set before send() makes the first connection, and so before a step can use it.
    ScriptedReceiver* self = nullptr;
    std::vector<ScriptedReceiver::Step> steps;
    steps.push_back([&](tcp::socket& s, const std::string& head, std::string already) {
        auto body = ScriptedReceiver::content_of(s, head, std::move(already));
        self->record({head.substr(0, head.find("\r\n")), body});
        ScriptedReceiver::answer(s, 200, R"({"sessionId":"s 1+/x","files":{"f_0":"tok 0","f_2":"t2"}})");
    });
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value, because the step runs after the loop variable is gone.
        // The first upload gets 201 and the second 200, and both must count as success.
        steps.push_back([&, i](tcp::socket& s, const std::string& head, std::string already) {
            auto body = ScriptedReceiver::content_of(s, head, std::move(already));
            self->record({head.substr(0, head.find("\r\n")), body});
            ScriptedReceiver::answer(s, i == 0 ? 201 : 200);
        });
    }
    ScriptedReceiver receiver(std::move(steps));
    self = &receiver;
    const auto outcome =
        send(receiver.port(), {file("a.txt", 100'000, 0), file("skip.txt", 5, 1), file("empty.txt", 0, 2)});
    EXPECT_EQ(outcome, SendOutcome{});
    // Each step records before it answers, so once send() has returned with success, all three
    // requests are in the list.
    const auto seen = receiver.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].line, "POST /api/localsend/v2/prepare-upload HTTP/1.1");
    EXPECT_NE(seen[0].body.find("\"fileName\":\"skip.txt\""), std::string::npos) << "every file is offered";
    EXPECT_EQ(seen[1].line, "POST /api/localsend/v2/upload?sessionId=s%201%2B%2Fx&fileId=f_0&token=tok%200 HTTP/1.1");
    // More than the 65536-byte buffer of content_of, so the body takes several reads to arrive.
    EXPECT_EQ(seen[1].body.size(), 100'000u);
    EXPECT_EQ(seen[2].line, "POST /api/localsend/v2/upload?sessionId=s%201%2B%2Fx&fileId=f_2&token=t2 HTTP/1.1");
    // An accepted file of zero bytes still gets its own upload request, with an empty body.
    EXPECT_EQ(seen[2].body, "");
}

TEST_F(Sending, AFailedUploadAndAFileThatShrankEndTheSendWithTheirReasons) {
    struct Case {
        const char* name;
        int upload_status;
        std::size_t size_on_disk;
        const char* reason;
    };
    // In the first case the file matches its offered size and the status ends the send: a 302 is a
    // failure and is not followed. In the second the receiver would say 200, but the file is 10
    // bytes short of the 1000 offered, and that reason must win.
    for (const Case c : {Case{"redirect", 302, 1000, "upload failed with HTTP 302"},
                         Case{"shrank", 200, 990, "file ended early"}}) {
        ScriptedReceiver* self = nullptr;
        std::vector<ScriptedReceiver::Step> steps;
        steps.push_back([&](tcp::socket& s, const std::string& head, std::string already) {
            (void)ScriptedReceiver::content_of(s, head, std::move(already));
            ScriptedReceiver::answer(s, 200, R"({"sessionId":"s","files":{"f_0":"t"}})");
        });
        steps.push_back([&](tcp::socket& s, const std::string& head, std::string already) {
            auto body = ScriptedReceiver::content_of(s, head, std::move(already));
            self->record({head.substr(0, head.find("\r\n")), body});
            ScriptedReceiver::answer(s, c.upload_status);
        });
        ScriptedReceiver receiver(std::move(steps));
        self = &receiver;
        auto f = file("a.bin", c.size_on_disk, 0);
        f.size = 1000;  // as measured when the send was made
        EXPECT_EQ(send(receiver.port(), {f}), (SendOutcome{Kind::Failed, transfer::FailReason::other(c.reason)}))
            << c.name;
    }
}

// A receiver whose answer is a chunked body with a chunk-size line that never ends: the sender gives up on
// the answer long before it has taken the whole line, for the offer's answer as for the info request's.
TEST_F(Sending, AnAnswerWithAnEndlessChunkSizeLineIsNotReadToItsEnd) {
    // An upper bound for the push, so the test still ends if the sender keeps on reading.
    constexpr std::size_t pushed = 64 * 1024 * 1024;
    const auto endless = [](tcp::socket& s, const std::string& head, std::string already) {
        (void)ScriptedReceiver::content_of(s, head, std::move(already));
        const std::string start = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Every byte is a valid hex digit and no line end follows, so the chunk size never becomes
        // complete.
        const std::string line(64 * 1024, '1');
        boost::system::error_code ec;
        // Writing stops at the first error, which comes once the sender has closed its end, or at
        // the bound. The count includes bytes that only reached socket buffers, so it is compared
        // with the full 64 MiB and not with a tight limit.
        std::size_t taken = asio::write(s, asio::buffer(start), ec);
        while (!ec && taken < pushed) taken += asio::write(s, asio::buffer(line), ec);
        return taken;
    };
    // How much of the answer the receiver pushed while `ask` ran; read once the receiver's thread has ended.
    const auto pushed_while = [&](const std::function<void(std::uint16_t)>& ask) {
        std::size_t taken = 0;
        {
            // The inner block matters: the receiver's destructor joins its thread, and only then
            // is taken final and free to be read here.
            ScriptedReceiver receiver({[&](tcp::socket& s, const std::string& head, std::string already) {
                taken = endless(s, head, std::move(already));
            }});
            ask(receiver.port());
        }
        return taken;
    };
    EXPECT_LT(pushed_while([&](std::uint16_t port) { EXPECT_EQ(send(port, {file("a.txt", 10, 0)}).kind, Kind::Failed); }),
              pushed)
        << "the offer's answer";
    EXPECT_LT(pushed_while([&](std::uint16_t port) {
                  // fetch_info is started directly because send() covers only the offer and the
                  // uploads. It reports the broken answer as an empty result.
                  const auto info = asio::co_spawn(asio::make_strand(m_io),
                                                   fetch_info(client_tls_config(), Target{"127.0.0.1", port, "http", {}}),
                                                   asio::use_future)
                                        .get();
                  EXPECT_FALSE(info.has_value());
              }),
              pushed)
        << "the info answer";
}

TEST_F(Sending, ACancelInTheMiddleOfABodyTellsTheReceiverOnceAndEndsCancelled) {
    // send() takes the token by value, so cancel() on this one must also reach the copy held by
    // the running send.
    platform::runtime::CancellationToken cancel;
    ScriptedReceiver* self = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool body_started = false;
    std::vector<ScriptedReceiver::Step> steps;
    steps.push_back([&](tcp::socket& s, const std::string& head, std::string already) {
        (void)ScriptedReceiver::content_of(s, head, std::move(already));
        ScriptedReceiver::answer(s, 200, R"({"sessionId":"lss 1/2","files":{"f_0":"t"}})");
    });
    steps.push_back([&](tcp::socket& s, const std::string& head, std::string already) {
        // Reads a little of the body, then stops reading: the sender's writes stall until it is cancelled.
        while (already.empty()) {
            char buf[4096];
            boost::system::error_code ec;
            const auto n = s.read_some(asio::buffer(buf), ec);
            if (ec) break;
            already.append(buf, n);
        }
        // Recorded before body_started is set, so the upload is sure to be the first entry when
        // the test cancels.
        self->record({head.substr(0, head.find("\r\n")), already});
        {
            std::lock_guard lock(m);
            body_started = true;
        }
        cv.notify_all();
        // Moving the socket away keeps the connection open. If it closed here, the sender would
        // see a write error and could fail before it was cancelled.
        self->hold(std::move(s));
    });
    // Reads only the head and sends no answer, so the send must end without one.
    steps.push_back([&](tcp::socket& s, const std::string& head, std::string already) {
        (void)s, (void)already;
        self->record({head.substr(0, head.find("\r\n")), {}});
    });
    ScriptedReceiver receiver(std::move(steps));
    self = &receiver;
    // send() blocks until the outcome is known, so it runs on a thread of its own while this one
    // waits for the body to start and then cancels.
    auto outcome = std::async(std::launch::async, [&] {
        return send(receiver.port(), {file("big.bin", 64 * 1024 * 1024, 0)}, cancel);
    });
    {
        std::unique_lock lock(m);
        // The flag covers a notification that comes before the wait begins.
        cv.wait(lock, [&] { return body_started; });
    }
    cancel.cancel();
    EXPECT_EQ(outcome.get(), (SendOutcome{Kind::Cancelled, {}}));
    // The cancel is sent without waiting for an answer: the receiver may read it after the send has ended.
    receiver.await(2);
    const auto seen = receiver.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].line, "POST /api/localsend/v2/cancel?sessionId=lss%201%2F2 HTTP/1.1");
}

}  // namespace
}  // namespace vellumtide::core::localsend
