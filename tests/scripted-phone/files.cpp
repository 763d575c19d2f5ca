/*
 * Moves files between the phone and the PC in both directions. serve_stream reads the header of an
 * incoming stream and hands the stream on by its svc and op; a file offer goes to receive_files,
 * which checks it, charges it to a budget shared by the whole process, writes hashed part files
 * and renames them once all have passed. send_files is the opposite side: it hashes, offers, waits
 * for the accept, sends the bytes from the accepted offsets, ends its direction and waits for the
 * done message.
 */
#include "files.hpp"

#include "storage.hpp"
#include "hold.hpp"

#include "json_cbor.hpp"
#include "pc_viewer.hpp"

#include "vellumtide/core/transfer/messages.hpp"
#include "vellumtide/core/transfer/p2p_stream.hpp"
#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/crypto/blake3.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <array>
#include <atomic>
#include <fstream>
#include <random>

namespace vellumtide::scripted_phone {

namespace fs = std::filesystem;
namespace transfer = core::transfer;
using protocol::Message;

namespace {

constexpr std::size_t chunk_bytes = 64 * 1024;

// Lower case, two digits a byte: 0x0f gives "0f". receive_files compares the result as text with
// the hash in the offer.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

/// `text` is a literal: a string built for it would be a temporary of a co_await operand.
boost::asio::awaitable<void> refuse(transfer::FileStream& stream, protocol::ErrorCode::Kind kind, std::string_view text) {
    const Message reply = Message::error(protocol::ErrorCode(kind), text);
    auto writing = transfer::write_message(stream, reply);
    (void)co_await std::move(writing);
    (void)stream.finish();
    (void)co_await stream.wait_received();
}

/// Where a file of the offer lands: inside `inbox`, whatever the names say (they were checked, and this
/// checks again that nothing leads out).
std::optional<fs::path> target_of(const fs::path& inbox, const transfer::OfferFile& file) {
    fs::path relative = file.folder ? fs::path(*file.folder) / file.name : fs::path(file.name);
    // Normalising works on the text alone: "a/../b" becomes "b", while "a/../../b" becomes "../b"
    // and is refused for its first part. An absolute name replaces what stands before it when
    // joined, so the check below catches it too.
    relative = relative.lexically_normal();
    if (relative.is_absolute() || relative.empty() || *relative.begin() == "..") return std::nullopt;
    return inbox / relative;
}

/// What all transfers from the PC may hold together in one run, so the PC cannot fill the disk.
constexpr std::uint64_t max_received_in_all = 4 * max_received_bytes;
// It only grows: the bytes of a transfer that fails later stay charged.
std::atomic<std::uint64_t> received_in_all{0};

bool take_from_budget(std::uint64_t bytes) {
    auto now = received_in_all.load();
    do {
        // Written as a subtraction so that a huge request can't overflow a sum; now never exceeds
        // the limit, so the difference can't wrap. When another thread changed the counter, the
        // exchange reloads now and the test runs again.
        if (bytes > max_received_in_all - now) return false;
    } while (!received_in_all.compare_exchange_weak(now, now + bytes));
    return true;
}

/// The files of a transfer while it runs, written beside their names; removed unless the transfer completes.
struct Parts {
    // Same order as the saved list in receive_files: keep renames entry i here to the path in
    // entry i there.
    std::vector<fs::path> files;
    Parts() = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    // Covers the early returns that don't call drop themselves; after a successful keep the list
    // is empty and nothing is removed.
    ~Parts() { drop(); }
    /// Removes every part; before a failure is reported, so whoever hears of it finds nothing left.
    void drop() {
        std::error_code ec;
        for (const auto& file : files) fs::remove(file, ec);
        files.clear();
    }
    /// Renames every part to its file's name.
    bool keep(const std::vector<std::pair<fs::path, std::uint64_t>>& saved) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::error_code ec;
            fs::rename(files[i], saved[i].first, ec);
            if (ec) return false;
        }
        files.clear();
        return true;
    }
};

boost::asio::awaitable<void> receive_files(transfer::FileStream& stream, fs::path inbox, Emit emit) {
    auto frame = co_await transfer::read_frame(stream);
    if (!frame || !*frame) co_return;
    const auto offer = transfer::decode_offer(Message::decode(**frame));
    if (!offer || !transfer::is_valid_offer(*offer)) {
        emit("files-refused invalid offer");
        co_await refuse(stream, protocol::ErrorCode::Kind::BadMessage, "invalid offer");
        co_return;
    }
    std::uint64_t total = 0;
    // Each size is capped at one past the limit before it is added. A claimed size of 2^64 - 1
    // then counts as max_received_bytes + 1: still too large, but it can't wrap the sum to a small
    // number. An offer over the limit is refused before the budget is charged.
    for (const auto& file : offer->files) total += std::min(file.size, max_received_bytes + 1);
    if (total > max_received_bytes || !take_from_budget(total)) {
        emit("files-refused " + offer->id + " too large");
        co_await refuse(stream, protocol::ErrorCode::Kind::Busy, "not enough space");
        co_return;
    }
    // An offset of 0 for each file asks the sender for everything, which fits the truncation of
    // the part files below.
    const std::vector<std::uint64_t> have(offer->files.size(), 0);
    const Message accept = transfer::accept_message(have);
    auto accepting = transfer::write_message(stream, accept);
    if (!co_await std::move(accepting)) co_return;

    std::vector<std::uint8_t> buffer(chunk_bytes);
    std::vector<std::pair<fs::path, std::uint64_t>> saved;
    Parts parts;
    std::uint64_t received = 0;
    bool held = false;
    for (const auto& file : offer->files) {
        const auto target = target_of(inbox, file);
        if (!target) {
            co_await refuse(stream, protocol::ErrorCode::Kind::BadMessage, "invalid offer");
            co_return;
        }
        std::error_code ec;
        // An error here isn't checked: the file then fails to open, and the test after close
        // reports it.
        fs::create_directories(target->parent_path(), ec);
        const fs::path part = target->string() + ".part";
        // Listed before it is opened, so that the part file is removed whatever fails afterwards.
        parts.files.push_back(part);
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        platform::crypto::Blake3Hasher hasher;
        // An empty file skips the loop but still gets its part file.
        std::uint64_t left = file.size;
        while (left > 0) {
            co_await hold_point(received, offer->id, emit, held);
            // The files follow each other without a separator, so a read must not pass the end of
            // this one. With full reads, 100000 bytes come as 65536 and then 34464.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            auto got = co_await stream.read_some(std::span(buffer.data(), want));
            if (!got || *got == 0) {
                out.close();
                parts.drop();
                emit("files-failed " + offer->id + " the stream ended early");
                co_return;
            }
            out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(*got));
            hasher.update(std::span<const std::uint8_t>(buffer.data(), *got));
            left -= *got;
            received += *got;
        }
        out.close();
        // Stream errors stick, so this one test covers opening, writing and the flush in close.
        if (!out) {
            parts.drop();
            emit("files-failed " + offer->id + " can't save files");
            co_await refuse(stream, protocol::ErrorCode::Kind::Internal, "can't save files");
            co_return;
        }
        if (file.blake3 && *file.blake3 != hex(hasher.finalize())) {
            parts.drop();
            emit("files-failed " + offer->id + " blake3 integrity check failed");
            co_await refuse(stream, protocol::ErrorCode::Kind::BadMessage, "blake3 integrity check failed");
            co_return;
        }
        saved.emplace_back(*target, file.size);
    }
    // The sender ends its direction after the last byte; anything more is not the offer's.
    std::array<std::uint8_t, 1> extra{};
    auto end = co_await stream.read_some(extra);
    if (!end || *end != 0) {
        parts.drop();
        emit("files-failed " + offer->id + " more bytes than offered");
        co_await refuse(stream, protocol::ErrorCode::Kind::BadMessage, "more bytes than offered");
        co_return;
    }
    // Renaming waits until all files and the end of the stream have been checked, so no file takes
    // its final name while the transfer can still fail on its content. The events follow the
    // renames, so a listener finds the files in place.
    if (!parts.keep(saved)) {
        co_await refuse(stream, protocol::ErrorCode::Kind::Internal, "can't save files");
        co_return;
    }
    for (const auto& [path, size] : saved) emit("file-received " + std::to_string(size) + " " + path.string());
    const Message done{std::string(transfer::type_done)};
    auto finishing = transfer::write_message(stream, done);
    (void)co_await std::move(finishing);
    (void)stream.finish();
    (void)co_await stream.wait_received();
    emit("files-received " + offer->id + " " + std::to_string(saved.size()));
}

std::string random_id() {
    std::random_device device;
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string id = "phone-";
    // 36 leaves out the terminating zero of letters.
    for (int i = 0; i < 16; ++i) id += letters[device() % 36];
    return id;
}

}  // namespace

boost::asio::awaitable<void> serve_stream(platform::p2p::BiStream bi, fs::path inbox, Emit emit,
                                          std::function<void()> cut) {
    auto stream = transfer::p2p_stream(std::move(bi));
    auto frame = co_await transfer::read_frame(*stream);
    if (!frame || !*frame) co_return;
    auto header = Message::decode(**frame);
    std::string svc;
    std::string op;
    // A header that can't be read leaves both names empty, which leads to the fallback at the
    // bottom.
    if (header && header->t == transfer::type_stream && header->b) {
        if (auto body = to_json(*header->b); body && body->is_object()) {
            svc = body->value("svc", "");
            op = body->value("op", "");
        }
    }
    if (svc == transfer::stream_svc && op == transfer::stream_op) {
        // Awaited here because receive_files holds a reference to the stream this function owns.
        auto receiving = receive_files(*stream, std::move(inbox), std::move(emit));
        co_await std::move(receiving);
        co_return;
    }
    if (svc == "mirror" && op == "video") {
        // The PC's screen runs for as long as it is shared; the other streams do not wait behind it.
        const auto executor = co_await boost::asio::this_coro::executor;
        // The stream goes along by move, because this function returns at once and would otherwise
        // destroy it.
        boost::asio::co_spawn(executor, view_pc_screen(std::move(stream), std::move(emit)), boost::asio::detached);
        co_return;
    }
    if (svc == "storage") {
        auto serving = serve_storage_stream(*stream, op, std::move(emit), std::move(cut));
        co_await std::move(serving);
        co_return;
    }
    emit("stream " + (svc.empty() ? "?" : svc) + " " + (op.empty() ? "?" : op));
    // No branch took this stream, so both directions are given up with code 0.
    stream->stop(0);
    stream->reset(0);
}

boost::asio::awaitable<std::expected<std::string, std::string>> send_files(
    platform::p2p::Connection& connection, std::vector<fs::path> files,
    std::optional<std::vector<protocol::RecordingMarker>> recording, bool open_on_arrival) {
    using Failed = std::unexpected<std::string>;
    transfer::FilesOffer offer;
    offer.id = random_id();
    offer.open_on_arrival = open_on_arrival;
    if (recording) {
        offer.recording = true;
        offer.markers = std::move(*recording);
    }
    for (const auto& path : files) {
        // First pass: the offer carries size and hash, so each file is read to its end before the
        // stream is opened. The second pass opens it again to send it.
        std::ifstream in(path, std::ios::binary);
        if (!in) co_return Failed("can't read " + path.string());
        platform::crypto::Blake3Hasher hasher;
        std::vector<char> buffer(chunk_bytes);
        std::uint64_t size = 0;
        // The last short block fails the read but still reports its bytes: 100000 bytes give
        // 65536, then 34464 with the stream failed, then 0, which ends the loop.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            const auto n = static_cast<std::size_t>(in.gcount());
            hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), n));
            size += n;
        }
        offer.files.push_back({path.filename().string(), size, std::nullopt, hex(hasher.finalize())});
    }
    if (!transfer::is_valid_offer(offer)) co_return Failed(std::string("these files can't be offered"));

    auto opened = co_await connection.open_bi();
    if (!opened) co_return Failed("open: " + opened.error().text);
    auto stream = transfer::p2p_stream(std::move(*opened));
    // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
    const Message header = transfer::stream_header_message();
    const Message offer_frame = transfer::offer_message(offer);
    auto writing_header = transfer::write_message(*stream, header);
    if (!co_await std::move(writing_header)) co_return Failed(std::string("the PC took no offer"));
    auto writing_offer = transfer::write_message(*stream, offer_frame);
    if (!co_await std::move(writing_offer)) co_return Failed(std::string("the PC took no offer"));
    // The lambda captures the stream by reference; each call is awaited in this function, so the
    // captures outlive it. An ended stream is told apart from a failed one.
    auto read_answer = [&]() -> boost::asio::awaitable<std::expected<Message, std::string>> {
        auto frame = co_await transfer::read_frame(*stream);
        if (!frame) co_return std::unexpected("the stream failed: " + frame.error().text);
        if (!*frame) co_return std::unexpected(std::string("the PC ended the stream"));
        auto message = Message::decode(**frame);
        if (!message) co_return std::unexpected(std::string("the PC's answer is not a message"));
        co_return std::move(*message);
    };
    auto describe = [](const Message& m) {
        if (!m.b) return m.t.str();
        auto body = to_json(*m.b);
        return m.t + " " + (body ? body->dump() : std::string("unreadable"));
    };
    auto answer = co_await read_answer();
    if (!answer) co_return Failed(answer.error());
    // A done in place of an accept counts as success, and no bytes are sent.
    if (answer->t == transfer::type_done) co_return offer.id;
    if (answer->t != transfer::type_accept) co_return Failed(describe(*answer));
    auto have = transfer::decode_accept(*answer);
    // The sending loop indexes the offsets and the offered files with the same i, so the counts
    // must match.
    if (!have || have->size() != offer.files.size()) co_return Failed(std::string("a bad answer to the offer"));

    std::vector<char> buffer(chunk_bytes);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        // An offset past the end is cut to the size: 5000 for a file of 1000 bytes gives start
        // 1000 and nothing left to send.
        const auto start = std::min((*have)[i], offer.files[i].size);
        in.seekg(static_cast<std::streamoff>(start));
        std::uint64_t left = offer.files[i].size - start;
        // Each read asks for no more than is still owed, so a file that grew is sent up to the
        // offered size, while one that shrank or can't be opened fails the read and leaves left
        // above zero.
        while (left > 0 && in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size())))) {
            const auto n = static_cast<std::size_t>(in.gcount());
            auto written = co_await stream->write(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), n));
            if (!written) co_return Failed("the stream failed: " + written.error().text);
            left -= n;
        }
        if (left > 0) co_return Failed(files[i].string() + " changed while it was sent");
    }
    // A receiver that reads to the end of the stream before it answers, as receive_files does,
    // needs this first; waiting for done without it would leave both sides waiting.
    if (auto finished = stream->finish(); !finished) co_return Failed("the stream failed: " + finished.error().text);
    auto closing = co_await read_answer();
    if (!closing) co_return Failed(closing.error());
    if (closing->t != transfer::type_done) co_return Failed(describe(*closing));
    co_return offer.id;
}

}  // namespace vellumtide::scripted_phone
