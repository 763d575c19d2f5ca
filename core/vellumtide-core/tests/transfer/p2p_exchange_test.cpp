// Whole transfers between two peer-to-peer endpoints on loopback: the sender's attempts on streams of
// one connection, the receiver started per accepted stream as the stream router does.

#include "vellumtide/core/transfer/p2p_stream.hpp"

#include "transfer/recording_events.hpp"
#include "transfer/temp_folder.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/core/transfer/receiver.hpp"
#include "vellumtide/core/transfer/sender.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <random>

namespace vellumtide::core::transfer {
namespace {

namespace fs = std::filesystem;
namespace p2p = platform::p2p;
namespace runtime = platform::runtime;
using boost::asio::awaitable;
using protocol::DeviceId;
using protocol::Message;
using testing::read_file;
using testing::RecordingEvents;
using testing::TempFolder;
using testing::write_file;

// Real time, not a virtual clock: it bounds how long `Finished::wait_for` blocks before the test
// fails.
constexpr auto wait_limit = std::chrono::seconds(60);
// The sender's identity as `route` gives it to `receive_offer`. It is fixed and separate from the
// random endpoint key, so the resume test can work out the staging folder from it.
const DeviceId phone(DeviceId::Bytes{1, 1, 1});

// The generator is seeded once and shared by later calls without a lock, so call this from one
// thread. Separate draws give the two endpoints of a fixture different keys.
p2p::SecretKey random_secret() {
    static std::mt19937_64 rng(std::random_device{}());
    p2p::SecretKey key{};
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    return key;
}

// Port 0 lets the system pick a free port, so test runs side by side do not collide; `connect()`
// learns the chosen port from `local_addresses()`. Only IPv4 is bound.
p2p::Endpoint bind_loopback(runtime::Runtime& rt) {
    p2p::EndpointConfig config;
    config.secret_key = random_secret();
    config.ipv4 = boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0);
    config.ipv6.reset();
    auto endpoint = p2p::Endpoint::bind(rt.executor(), std::move(config));
    EXPECT_TRUE(endpoint) << endpoint.error().text;
    return std::move(*endpoint);
}

// The same seed gives the same bytes on each run, so a failure can be repeated; the cast keeps the
// low byte of each number drawn.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    std::mt19937 random(seed);
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

// Grants every capability and toggle, so that no policy decides the outcome of a transfer.
// Receives run on the runtime's worker threads, hence the lock around the pause list.
class AcceptAll final : public ReceiveHost {
public:
    bool has_capability(std::string_view) override { return true; }
    bool toggle_on(const DeviceId&, std::string_view) override { return true; }
    TransferControls register_transfer(const DeviceId&, std::string_view, runtime::CancellationToken token) override {
        std::lock_guard lock(m_mutex);
        // Each transfer gets its own pause switch, left at false. The deque grows without moving
        // its elements, so the senders that earlier transfers subscribed to stay where they are.
        m_pauses.emplace_back(false);
        return TransferControls{token, m_pauses.back().subscribe()};
    }
    bool park_paused_transfer(const DeviceId&, std::string_view, const Transfer&) override { return true; }
    void end_transfer(const DeviceId&, std::string_view) override {}
    void insert_timeline_entry(const ReceivedEntry&) override {}
    TransferEvents& events() override { return recorded; }

    RecordingEvents recorded;

private:
    std::mutex m_mutex;
    std::deque<runtime::WatchSender<bool>> m_pauses;
};

// Counts the receives that ended, so the test can wait for the far side.
class Finished {
public:
    void one() {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    // `count` is a running total since the fixture was built, not the number of new receives: a
    // second attempt has to wait for 2. Returns false if the limit passes first.
    bool wait_for(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, wait_limit, [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Takes the first frame off the stream to see what it carries, then hands the same stream on, so
// `receive_offer` starts reading at the frame after the header.
awaitable<void> route(ReceiveContext context, p2p::BiStream bi, Finished& finished) {
    auto stream = p2p_stream(std::move(bi));
    auto header = co_await read_frame(*stream);
    if (header && *header) {
        auto message = Message::decode(**header);
        if (message && message->t == type_stream) {
            auto receiving = receive_offer(context, phone, std::move(stream));
            co_await std::move(receiving);
        }
    }
    // Reached also when the header is missing, undecodable or of another type, so the count means
    // streams dealt with, not files received.
    finished.one();
}

// Each connection gets its own coroutine, so a new session is accepted even while an earlier one
// is still winding down. The loop ends when `accept` fails; `endpoint` and `finished` are held by
// reference and must outlive it.
awaitable<void> serve(p2p::Endpoint& endpoint, ReceiveContext context, Finished& finished) {
    while (true) {
        auto connection = co_await endpoint.accept();
        if (!connection) co_return;
        // The lambda takes what it needs as parameters because a coroutine keeps its parameters in
        // its own frame. Captures would live in the temporary lambda object, which is gone before
        // the detached coroutine finishes.
        boost::asio::co_spawn(
            co_await boost::asio::this_coro::executor,
            [](p2p::Connection conn, ReceiveContext ctx, Finished& done) -> awaitable<void> {
                while (true) {
                    auto bi = co_await conn.accept_bi();
                    if (!bi) co_return;
                    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, route(ctx, std::move(*bi), done),
                                          boost::asio::detached);
                }
            }(std::move(*connection), context, finished),
            boost::asio::detached);
    }
}

// Counts what the sender writes on each stream, and cuts the connection after a given total.
class CountingStream final : public FileStream {
public:
    // `written` belongs to the opener, so the total and the cut run across all streams of that
    // opener, and the opener must outlive them.
    CountingStream(std::unique_ptr<FileStream> inner, std::uint64_t& written, std::optional<std::uint64_t> cut_after,
                   p2p::Connection connection)
        : m_inner(std::move(inner)), m_written(written), m_cut_after(cut_after), m_connection(std::move(connection)) {}

    // Lets through exactly the bytes up to the limit, then closes the connection. With 100
    // written, a limit of 150 and 80 bytes to write, 50 go out and the caller gets `Lost`. Landing
    // exactly on the limit does not cut; the next non-empty write does, with nothing let through.
    // The total stays at or below the limit, which keeps the subtraction from wrapping.
    awaitable<std::expected<void, StreamError>> write(std::span<const std::uint8_t> bytes) override {
        if (m_cut_after && m_written + bytes.size() > *m_cut_after) {
            const auto allowed = static_cast<std::size_t>(*m_cut_after - m_written);
            auto head = co_await m_inner->write(bytes.first(allowed));
            if (head) m_written += allowed;
            // Closing the whole connection, not just the stream, ends the receiver's side too.
            // Bytes already accepted for sending may be lost with it.
            m_connection.close(0, "cut by the test");
            co_return std::unexpected(StreamError{StreamError::Kind::Lost, 0, "cut"});
        }
        auto written = co_await m_inner->write(bytes);
        if (written) m_written += bytes.size();
        co_return written;
    }
    // The blocks go as the sender hands them, so its reuse of the stream's spent blocks is what the digests check.
    awaitable<std::expected<void, StreamError>> write_blocks(std::vector<std::vector<std::uint8_t>> blocks) override {
        std::uint64_t size = 0;
        for (const auto& block : blocks) size += block.size();
        // A batch that would cross the limit goes block by block through `write`, which finds the
        // exact byte to cut at. With 100 written, a limit of 150 and two blocks of 40, the first
        // brings the total to 140 and the second is cut after 10 bytes.
        if (m_cut_after && m_written + size > *m_cut_after) {
            for (const auto& block : blocks) {
                auto written = co_await write(block);
                if (!written) co_return written;
            }
            co_return std::expected<void, StreamError>{};
        }
        auto written = co_await m_inner->write_blocks(std::move(blocks));
        if (written) m_written += size;
        co_return written;
    }
    std::vector<std::vector<std::uint8_t>> spare_blocks(std::size_t count) override {
        return m_inner->spare_blocks(count);
    }
    std::expected<void, StreamError> finish() override { return m_inner->finish(); }
    void reset(std::uint64_t code) override { m_inner->reset(code); }
    awaitable<std::expected<void, StreamError>> wait_received() override { return m_inner->wait_received(); }
    awaitable<std::expected<std::size_t, StreamError>> read_some(std::span<std::uint8_t> buffer) override {
        return m_inner->read_some(buffer);
    }
    void stop(std::uint64_t code) override { m_inner->stop(code); }

private:
    std::unique_ptr<FileStream> m_inner;
    std::uint64_t& m_written;
    std::optional<std::uint64_t> m_cut_after;
    p2p::Connection m_connection;
};

// Opens real peer-to-peer streams and wraps each in a `CountingStream`. Use a new one per session:
// the total and the cut limit then start afresh.
class CountingOpener final : public StreamOpener {
public:
    CountingOpener(p2p::Connection connection, std::optional<std::uint64_t> cut_after)
        : m_opener(connection), m_connection(connection), m_cut_after(cut_after) {}
    awaitable<std::expected<std::unique_ptr<FileStream>, StreamError>> open() override {
        auto opened = co_await m_opener.open();
        if (!opened) co_return std::unexpected(opened.error());
        co_return std::make_unique<CountingStream>(std::move(*opened), written, m_cut_after, m_connection);
    }
    // Everything written through this opener's streams, frames as well as file content. Read it
    // once the attempt has ended.
    std::uint64_t written = 0;

private:
    P2pStreamOpener m_opener;
    p2p::Connection m_connection;
    std::optional<std::uint64_t> m_cut_after;
};

// Runs both endpoints in one process: `pc` serves from construction on, and a test plays the phone
// by calling `prepare_files`, `make_job`, `connect` and `attempt` in turn.
class P2pExchange : public ::testing::Test {
protected:
    P2pExchange() {
        boost::asio::co_spawn(rt->executor(), serve(pc, context(), finished), boost::asio::detached);
    }
    // Closing the endpoints makes the pending accepts fail, so the serving loops can return. The
    // runtime is stopped here, before any member goes, because the detached coroutines still refer
    // to `pc`, `host`, `slots` and `finished`.
    ~P2pExchange() override {
        phone_side.close(0, "done");
        pc.close(0, "done");
        rt->stop();
    }

    // Partial files are staged under `pc-data`, apart from the folder where finished files land.
    ReceiveContext context() {
        return ReceiveContext{host, slots, *rt, runtime::steady_clock(), root.path() / "pc-data",
                              root.path() / "Downloads" / "Vellumtide"};
    }
    fs::path receive_folder() const { return root.path() / "Downloads" / "Vellumtide"; }

    p2p::Connection connect() {
        auto connection = rt->block_on(phone_side.connect(p2p::PeerAddress{pc.public_key(), pc.local_addresses()},
                                                          p2p::alpn_session, std::chrono::seconds(10)));
        EXPECT_TRUE(connection) << connection.error().text;
        return *connection;
    }

    // Each source is stored under its index, so the names and folders seen on the receiving side
    // can only have come from the offer. Returns void because the `ASSERT_` macros need it; a
    // failure leaves only this helper.
    void prepare_files(const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>& sources) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const auto& [name, folder, content] = sources[i];
            const fs::path path = root.path() / "phone" / std::to_string(i);
            write_file(path, content);
            auto handle = FileHandle::open_read(path.string());
            ASSERT_TRUE(handle);
            // The digest and size have to be taken before the handle is moved into the `SendFile`.
            auto digest = hash_file(handle->get());
            ASSERT_TRUE(digest);
            files.push_back(SendFile{name, folder, digest->blake3, digest->size,
                                     std::make_shared<const FileHandle>(std::move(*handle))});
            contents.push_back(content);
        }
    }

    // Waits for the far side as well as the sender, so the received files can be inspected on
    // return. `receives` is the total for the whole fixture, not for this attempt.
    SendOutcome attempt(TransferJob& job, StreamOpener& opener, int receives) {
        TransferControls controls{runtime::CancellationToken(), pause.subscribe()};
        auto outcome = rt->block_on(
            send_offer_and_data(SendContext{*rt, runtime::steady_clock(), sender_events}, files, job, opener, controls));
        EXPECT_TRUE(finished.wait_for(receives));
        return outcome;
    }

    // The id is chosen by the caller because the receiver's staging path depends on it. To resume,
    // pass the same job to the next attempt.
    TransferJob make_job(std::string id) {
        Transfer t;
        t.id = std::move(id);
        t.peer = DeviceId(DeviceId::Bytes{2});
        return TransferJob(sender_events, runtime::steady_clock(), std::move(t));
    }

    // Encodes the stream header and the offer just as they are sent, to learn how many bytes come
    // before file content. Call it after `prepare_files`, since the offer's length depends on the
    // files.
    std::uint64_t preamble_bytes(const std::string& id) const {
        FilesOffer offer;
        offer.id = id;
        for (const auto& f : files) offer.files.push_back(OfferFile{f.name, f.size, f.folder, f.blake3});
        return protocol::frame::encode(stream_header_message().encode())->size() +
               protocol::frame::encode(offer_message(offer).encode())->size();
    }

    // Members are destroyed in reverse order: the endpoints go before the runtime they run on, and
    // the folder goes last, after the open file handles.
    TempFolder root;
    std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::start({.worker_threads = 2, .blocking_threads = 2}).value();
    p2p::Endpoint pc = bind_loopback(*rt);
    p2p::Endpoint phone_side = bind_loopback(*rt);
    AcceptAll host;
    ReceiveSlots slots;
    Finished finished;
    RecordingEvents sender_events;
    runtime::WatchSender<bool> pause{false};
    std::vector<SendFile> files;
    std::vector<std::string> contents;
};

TEST_F(P2pExchange, FolderOfThreeFilesLandsWithEqualDigests) {
    // An empty file, one larger than the rest and one in a subfolder share a single offer. The odd
    // size, 12,582,919 bytes, is no multiple of any even block size, so the last block is a short
    // one.
    prepare_files({{"empty.txt", "Album", ""},
                   {"big.bin", "Album", random_bytes(12 * 1024 * 1024 + 7, 11)},
                   {"small.txt", "Album/2024", "small"}});
    CountingOpener opener(connect(), std::nullopt);
    auto job = make_job("p2p-folder-transfer1");
    EXPECT_EQ(attempt(job, opener, 1), SendOutcome::of(SendOutcome::Kind::Done));
    const fs::path album = receive_folder() / "Album";
    EXPECT_EQ(read_file(album / "empty.txt"), "");
    // The two fallbacks differ so that two missing digests do not compare as equal.
    EXPECT_EQ(part_file_digest(album / "big.bin", files[1].size).value_or(""), files[1].blake3.value_or("-"));
    EXPECT_EQ(read_file(album / "2024" / "small.txt"), "small");
}

TEST_F(P2pExchange, ConnectionCutHalfwayResumesWithOnlyTheMissingBytes) {
    constexpr std::size_t size = 16 * 1024 * 1024 + 3;
    prepare_files({{"video.mp4", std::nullopt, random_bytes(size, 12)}});
    const std::string id = "p2p-resumed-transfer";
    const std::uint64_t preamble = preamble_bytes(id);
    auto job = make_job(id);
    {
        // The limit counts the preamble too, so adding it puts the cut at 8,388,609 of the
        // 16,777,219 content bytes.
        CountingOpener cut(connect(), preamble + size / 2);
        EXPECT_EQ(attempt(job, cut, 1), SendOutcome::of(SendOutcome::Kind::Interrupted));
    }
    const fs::path part = staging_folder(root.path() / "pc-data", phone, id) / "0.part";
    // Measured between the attempts: the first receive has ended, so the size no longer changes,
    // and the second has not begun.
    const std::uint64_t kept = fs::file_size(part);
    // Something must have been kept, or the next attempt would be a plain resend. It may be less
    // than half, as the close can drop bytes on their way.
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, size / 2);

    CountingOpener next(connect(), std::nullopt);  // the next session
    EXPECT_EQ(attempt(job, next, 2), SendOutcome::of(SendOutcome::Kind::Done));
    // An exact count, so one resent byte would fail it. If 8,000,000 bytes were kept, the second
    // session writes the preamble and 8,777,219 more.
    EXPECT_EQ(next.written, preamble + (size - kept));
    EXPECT_EQ(read_file(receive_folder() / "video.mp4"), contents[0]);
}

}  // namespace
}  // namespace vellumtide::core::transfer
