/*
 * Plays a phone's shared storage from one local folder, with failures switched on by script
 * commands. storage_command writes its settings into a single static state behind a mutex, and the
 * serving code reads them from there. Single requests are answered by storage_answer, while file
 * contents travel over streams through serve_storage_stream, which hands them to a read or a write
 * coroutine. The "storage" command has to come first: until a folder is set, single requests get
 * no answer and streams are refused as unsupported. Listings read the disk directly, whereas the
 * other operations go through FolderActions.
 */
#include "storage.hpp"

#include "hold.hpp"

#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/storage/storage_opener.hpp"
#include "vellumtide/core/storage/serve.hpp"
#include "vellumtide/core/storage/shared_folders.hpp"
#include "vellumtide/core/storage/wire.hpp"
#include "vellumtide/protocol/error_code.hpp"
#include "vellumtide/protocol/messages/decode.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <sys/stat.h>

namespace vellumtide::scripted_phone {

namespace fs = std::filesystem;
namespace storage = core::storage;
using protocol::ErrorCode;
using protocol::Message;

namespace {

// Joins the two storage interfaces over one SharedFolders, so opening, listing and changing files
// all work on the same root. Each override only forwards; the path rules are those of
// SharedFolders.
class FolderActions final : public storage::StorageOpener, public storage::SharedStorage {
public:
    // The root list comes from a callable that holds its own copy of the path. An existing object
    // therefore keeps its folder, and serving another one takes a new object.
    explicit FolderActions(fs::path folder)
        : m_shared([folder] { return std::optional(std::vector<storage::SharedRoot>{{"Internal", folder}}); }) {}
    std::expected<core::session::StorageFile, core::session::StorageError> open_storage_file(std::string_view path) override {
        return m_shared.open(path);
    }
    std::expected<std::vector<storage::StorageEntry>, core::session::StorageError> storage_list(std::string_view path) override {
        return m_shared.list(path);
    }
    std::expected<void, core::session::StorageError> storage_mkdir(std::string_view path) override {
        return m_shared.mkdir(path);
    }
    std::expected<void, core::session::StorageError> storage_rename(std::string_view from, std::string_view to) override {
        return m_shared.rename(from, to);
    }
    std::expected<void, core::session::StorageError> storage_delete(std::string_view path, bool confirmed) override {
        return m_shared.remove(path, confirmed);
    }
    std::expected<storage::StorageWriteDone, core::session::StorageError> storage_commit(
        std::string_view path, const fs::path& staged, std::optional<std::int64_t> modified) override {
        return m_shared.commit(path, staged, modified);
    }

private:
    storage::SharedFolders m_shared;
};

// What the commands set and the serving code reads. Hold mutex for every access, and copy out what
// is needed rather than keeping references, since a command may change any field between two steps
// of a stream.
struct Served {
    std::mutex mutex;
    // Null until the first "storage" command. Shared ownership lets a stream that has already
    // started finish on its old folder after a new one is set.
    std::shared_ptr<FolderActions> actions;
    fs::path staging;
    fs::path folder;
    // Number of file bytes a read stream sends before it is cut. Unset means reads are served
    // whole.
    std::optional<std::uint64_t> cut_after;
    /// Storage streams stop moving, the session left alive.
    bool stalled = false;
    /// Folders whose listing is refused while the files in them are still served.
    std::set<std::string> unlistable;
    /// Every listing answered with pages of long folder names that never end.
    bool endless = false;
};

Served& served() {
    static Served state;
    return state;
}

// Returns a counted copy, so the caller can use the folder after the lock is gone.
std::shared_ptr<FolderActions> actions() {
    std::lock_guard lock(served().mutex);
    return served().actions;
}

bool stalled() {
    std::lock_guard lock(served().mutex);
    return served().stalled;
}

/// Holds a stream while the phone stalls: said once, then looked at again every few milliseconds.
boost::asio::awaitable<void> while_stalled(const Emit& emit, const std::string& what) {
    // Without a stall this returns at once and emits nothing, so it is cheap to await before every
    // chunk. The arguments are references, which holds because callers await the call directly: a
    // temporary such as "read " + path lives until that await is over.
    if (!stalled()) co_return;
    emit("storage-stalled " + what);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // The flag is read afresh under the lock each round, so "storage-stall off" releases a waiting
    // stream within about 10 ms. Waiting on the timer rather than sleeping leaves the executor
    // free for the session's other work.
    while (stalled()) {
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

/// The phone's own listing of a folder of the served one: every name it holds, as a phone keeps them (names this
/// PC does not show among them), links left out; its top level is "Internal".
std::expected<std::vector<storage::StorageEntry>, ErrorCode::Kind> raw_listing(const fs::path& folder,
                                                                              std::string_view path) {
    if (path.empty()) return std::vector<storage::StorageEntry>{{"Internal", 0, 1'000, true}};
    if (path != "Internal" && !path.starts_with("Internal/")) return std::unexpected(ErrorCode::Kind::Denied);
    // 9 is the length of "Internal/": "Internal/Music/a" becomes "Music/a" below the served
    // folder.
    const fs::path place = path == "Internal" ? folder : folder / path.substr(9);
    std::error_code error;
    // symlink_status does not follow a link in the last position, so a link to a folder is
    // answered as not found, in line with links being left out of listings. A status that cannot
    // be read ends the same way.
    if (!fs::is_directory(fs::symlink_status(place, error))) return std::unexpected(ErrorCode::Kind::NotFound);
    std::vector<storage::StorageEntry> entries;
    for (fs::directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
        struct stat status {};
        // An entry may vanish between the directory step and this call; it is then left out
        // instead of failing the whole listing. lstat describes a link itself, which the next
        // check drops.
        if (::lstat(it->path().c_str(), &status) != 0) continue;
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) continue;
        const bool dir = S_ISDIR(status.st_mode);
        // Milliseconds since the epoch: 5 s and 250,000,000 ns give 5250. Times before 1970 come
        // out negative and are raised to 0 below.
        const std::int64_t modified =
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
        entries.push_back(storage::StorageEntry{it->path().filename().string(),
                                                dir ? 0 : static_cast<std::uint64_t>(status.st_size),
                                                std::max<std::int64_t>(modified, 0), dir});
    }
    return entries;
}

/// The long folder name `i` of an endless listing: 250 bytes.
std::string endless_name(std::uint64_t i) {
    // The number stands in front so that the padding cannot make two names equal: 7 gives "d7" and
    // 248 times "x". Even the largest 64-bit number needs only 21 characters with its "d", so
    // resize always pads and never cuts.
    std::string name = "d" + std::to_string(i);
    name.resize(250, 'x');
    return name;
}

/// A page of an endless listing from `offset`: as many long names as a frame holds, always with more to come.
Message endless_page(std::uint64_t offset) {
    constexpr std::size_t per_page = 3000;
    protocol::cbor::Writer w;
    // The counts given to map and array must match what is written after them: two keys here, four
    // for each entry. A new field needs its count raised too.
    w.map(2).key("entries").array(per_page);
    // The offset counts entries, not bytes: a request from 3000 gets d3000 to d5999, so successive
    // pages carry on without repeats.
    for (std::uint64_t i = offset; i < offset + per_page; ++i) {
        w.map(4).key("name").text(endless_name(i)).key("size").uint(0).key("modified").integer(1'000);
        w.key("is_dir").boolean(true);
    }
    w.key("more").boolean(true);
    Message page("storage.entries");
    page.b = w.take();
    return page;
}

// Ties the message to its request through re before sending. The write result is dropped, so a
// caller learns of a broken stream only from its own next operation on it.
boost::asio::awaitable<void> reply(core::transfer::FileStream& stream, Message message, std::optional<std::uint64_t> re) {
    message.re = re;
    (void)co_await core::transfer::write_message(stream, message);
}

// Answers with a meta message and then the raw file bytes on the same stream. The request and
// folder references must outlive the coroutine; serve_storage_stream keeps both in its own frame
// while it awaits.
boost::asio::awaitable<void> serve_read(core::transfer::FileStream& stream, const Message& request, FolderActions& folder,
                                        Emit emit, std::function<void()> cut) {
    std::string path;
    std::uint64_t offset = 0;
    // Unset means up to the end of the file, which differs from a given length of 0, where no
    // bytes follow the meta.
    std::optional<std::uint64_t> length;
    if (request.b) {
        protocol::cbor::Reader reader(*request.b);
        if (auto map = reader.enter_map(); map) {
            while (reader.has_next(*map).value_or(false)) {
                auto key = reader.read_key();
                if (!key) break;
                if (*key == "path") path = reader.read_text().value_or("");
                else if (*key == "offset") offset = reader.read_uint().value_or(0);
                else if (*key == "length") length = reader.read_uint().value_or(0);
                else if (!reader.skip()) break;
            }
        }
    }
    emit("storage-read " + path + " " + std::to_string(offset));
    auto file = folder.open_storage_file(path);
    if (!file) {
        auto replying = reply(stream, storage::error_reply(file.error()), request.id);
        co_await std::move(replying);
        (void)stream.finish();
        co_return;
    }
    // The comparison keeps the unsigned subtraction from wrapping when the offset lies past the
    // end. With size 1000, offset 900 and length 500, left is 100, and the meta announces that
    // number rather than the length asked for.
    std::uint64_t left = file->size > offset ? file->size - offset : 0;
    if (length) left = std::min(left, *length);
    Message meta("storage.read.meta");
    meta.b = storage::encode(storage::StorageReadMeta{file->size, static_cast<std::int64_t>(file->modified_ms), left});
    auto replying = reply(stream, std::move(meta), request.id);
    co_await std::move(replying);
    if (offset != 0 && !file->source->seek(offset)) co_return;
    std::optional<std::uint64_t> cut_after;
    {
        // The limit is read once, so a "storage-cut" given during a read affects only later
        // streams. The block releases the mutex before the next suspension, where a held lock
        // would block the commands.
        std::lock_guard lock(served().mutex);
        cut_after = served().cut_after;
    }
    std::uint64_t sent = 0;
    std::vector<std::uint8_t> chunk(65'536);
    while (left > 0) {
        co_await while_stalled(emit, "read " + path);
        auto got = file->source->read(std::span(chunk).first(static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()))));
        if (!got || *got == 0) break;
        std::size_t n = *got;
        // Shortens the last chunk so that the cut falls on the exact byte. With a limit of 100,000
        // and full chunks, 65,536 bytes go first and then 34,464. The count covers bytes sent on
        // this stream, not the position in the file.
        if (cut_after && sent + n >= *cut_after) n = static_cast<std::size_t>(*cut_after - sent);
        if (!co_await stream.write(std::span(chunk).first(n))) co_return;
        sent += n;
        left -= n;
        // Reaching the limit leaves the stream unfinished, so the other side does not get the
        // regular end. A file shorter than the limit never comes here and is served whole.
        if (cut_after && sent >= *cut_after) {
            emit("storage-cut " + path + " " + std::to_string(sent));
            cut();
            co_return;
        }
    }
    (void)stream.finish();
    (void)co_await stream.wait_received();
}

// Receives an upload into a staging file, tells the sender how much of it is already there, and
// places it in the served folder only once it is complete.
boost::asio::awaitable<void> serve_write(core::transfer::FileStream& stream, const Message& request,
                                         FolderActions& folder, Emit emit) {
    const std::span<const std::uint8_t> body =
        request.b ? std::span<const std::uint8_t>(*request.b) : std::span<const std::uint8_t>();
    auto offer = protocol::messages::decode_storage_write_offer(body);
    if (!offer || !protocol::messages::is_valid_storage_upload(*offer)) {
        auto replying = reply(stream, Message::error(ErrorCode(ErrorCode::Kind::BadMessage), "invalid storage.write"), request.id);
        co_await std::move(replying);
        (void)stream.finish();
        co_return;
    }
    fs::path staging;
    {
        std::lock_guard lock(served().mutex);
        staging = served().staging;
    }
    std::error_code error;
    fs::create_directories(staging, error);
    // The test's own uploads: one staging file per id is enough to show a resume.
    const fs::path part = staging / (std::to_string(std::hash<std::string>{}(offer->id + "\n" + offer->path)) + ".part");
    std::uint64_t have = fs::exists(part) ? fs::file_size(part) : 0;
    // More bytes than the offer names cannot be the start of this file, so the part is dropped and
    // the upload begins at 0.
    if (have > offer->size) {
        fs::remove(part, error);
        have = 0;
    }
    // Append mode keeps the earlier bytes and continues at their end, the position that the accept
    // message reports. It also creates the file, so an empty upload has something to commit.
    std::ofstream out(part, std::ios::binary | std::ios::app);
    Message accept("storage.write.accept");
    accept.b = storage::encode(storage::StorageWriteAccept{have});
    auto accepting = reply(stream, std::move(accept), request.id);
    co_await std::move(accepting);
    // A part that is already complete, or an offer of size 0, skips the loop and goes straight to
    // the commit.
    std::uint64_t received = have;
    std::vector<std::uint8_t> chunk(65'536);
    bool held = false;
    // Stored once all its bytes are here: the PC ends the stream only after the answer.
    while (received < offer->size) {
        co_await while_stalled(emit, "write " + offer->path);
        co_await hold_point(received, offer->id, emit, held);
        // Asks for up to one byte more than is missing, so that an oversized upload can be
        // noticed. With 90 of 100 bytes received the read may return 11, and 101 is over the size.
        auto got = co_await stream.read_some(std::span(chunk).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), offer->size - received + 1))));
        if (!got) {
            // Broken off by the PC (a reset) or the link: what arrived stays staged, nothing is placed.
            emit("storage-abandoned " + offer->path + " " + std::to_string(received));
            co_return;
        }
        // The sender ended the stream early. Nothing is committed, and the part stays for a later
        // offer.
        if (*got == 0) break;
        if (received + *got > offer->size) {
            out.close();
            // The surplus makes the whole part doubtful, so it is removed and the next attempt
            // starts from nothing.
            fs::remove(part, error);
            auto refusing = reply(stream, Message::error(ErrorCode(ErrorCode::Kind::BadMessage), "too many bytes sent"), request.id);
            co_await std::move(refusing);
            co_return;
        }
        // On disk as it comes: what arrived before a cut is the part a later upload resumes from.
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(*got));
        out.flush();
        received += *got;
    }
    // Closed before the commit, so that the stream no longer holds the file when it is placed.
    out.close();
    if (received < offer->size) co_return;
    auto committed = folder.storage_commit(offer->path, part, offer->modified);
    // Removed whether or not the commit succeeded, so after a refusal the next offer starts at 0.
    // The error code argument keeps a part that is already gone from throwing.
    fs::remove(part, error);
    if (committed) {
        Message done("storage.write.done");
        done.b = storage::encode(*committed);
        emit("storage-written " + offer->path + " " + std::to_string(committed->size));
        auto finishing = reply(stream, std::move(done), request.id);
        co_await std::move(finishing);
    } else {
        auto refusing = reply(stream, storage::error_reply(committed.error()), request.id);
        co_await std::move(refusing);
    }
    (void)stream.finish();
    (void)co_await stream.wait_received();
}

/// Sets `flag` of the served folder to what a switch command said ("on" or "off").
std::expected<void, std::string> set_switch(bool Served::*flag, std::string_view rest) {
    if (rest != "on" && rest != "off") return std::unexpected("on or off, not " + std::string(rest));
    std::lock_guard lock(served().mutex);
    served().*flag = rest == "on";
    return {};
}

}  // namespace

// Three outcomes: an empty optional for a verb not handled here, an inner error for a bad
// argument, and an inner success once the state is set.
std::optional<std::expected<void, std::string>> storage_command(std::string_view verb, std::string_view rest) {
    if (verb == "storage") {
        if (rest.empty()) return std::unexpected(std::string("a folder is needed"));
        const fs::path folder{std::string(rest)};
        if (!fs::is_directory(folder)) return std::unexpected("not a folder: " + std::string(rest));
        std::lock_guard lock(served().mutex);
        served().actions = std::make_shared<FolderActions>(folder);
        served().folder = folder;
        // For /tmp/phone this is /tmp/phone.staging, beside the folder rather than in it, so
        // unfinished parts stay out of its listings.
        served().staging = folder.parent_path() / (folder.filename().string() + ".staging");
        // Spelled out because a bare {} would make the optional itself empty, which means an
        // unknown verb.
        return std::expected<void, std::string>{};
    }
    if (verb == "storage-stall") return set_switch(&Served::stalled, rest);
    if (verb == "storage-unlistable") {
        std::lock_guard lock(served().mutex);
        // "off" clears the whole set; each other argument adds one folder. Paths are compared as
        // exact text, so "Internal/Music" does not cover the folders below it.
        if (rest == "off") served().unlistable.clear();
        else served().unlistable.insert(std::string(rest));
        return std::expected<void, std::string>{};
    }
    if (verb == "storage-endless") return set_switch(&Served::endless, rest);
    if (verb == "storage-cut") {
        std::uint64_t bytes = 0;
        const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), bytes);
        // The second test demands that the whole argument was used: "12k" parses as 12 but stops
        // at the "k" and is refused. Empty, negative and overflowing input fails the first.
        if (parsed.ec != std::errc() || parsed.ptr != rest.data() + rest.size()) {
            return std::unexpected("not a byte count: " + std::string(rest));
        }
        std::lock_guard lock(served().mutex);
        // 0 serves reads whole again.
        served().cut_after = bytes == 0 ? std::nullopt : std::optional(bytes);
        return std::expected<void, std::string>{};
    }
    return std::nullopt;
}

std::optional<Message> storage_answer(const Message& request) {
    const auto folder = actions();
    if (!folder) return std::nullopt;
    auto decoded = storage::decode_request(request);
    // The result has two layers. An empty outer one yields no answer at all, while an inner error
    // is a malformed request and gets a BadMessage reply with its text.
    if (!decoded) return std::nullopt;
    Message answer;
    if (const auto* list = *decoded ? std::get_if<storage::ListRequest>(&**decoded) : nullptr) {
        bool endless = false;
        bool unlistable = false;
        fs::path served_folder;
        {
            // All list settings are copied under one lock, so they belong together, and the disk
            // is read after it is released.
            std::lock_guard lock(served().mutex);
            endless = served().endless;
            unlistable = served().unlistable.contains(list->path);
            served_folder = served().folder;
        }
        // The top level stays as it is: the endless folders are the served folder and all below it.
        if (unlistable) {
            answer = Message::error(ErrorCode(ErrorCode::Kind::Denied), "access denied");
        } else if (endless && !list->path.empty()) {
            answer = endless_page(list->offset);
        } else if (auto entries = raw_listing(served_folder, list->path); entries) {
            // Sorted before the page is taken, because each request lists the folder anew and its
            // offset only makes sense against a repeatable order.
            storage::sort_entries(*entries);
            answer = storage::entries_reply(*entries, list->offset);
        } else {
            answer = Message::error(ErrorCode(entries.error()), entries.error() == ErrorCode::Kind::NotFound ? "not found" : "access denied");
        }
    } else {
        answer = *decoded ? storage::perform(folder.get(), **decoded).reply
                          : Message::error(ErrorCode(ErrorCode::Kind::BadMessage), decoded->error());
    }
    answer.re = request.id;
    return answer;
}

boost::asio::awaitable<void> serve_storage_stream(core::transfer::FileStream& stream, std::string op, Emit emit,
                                                  std::function<void()> cut) {
    // Held for the whole stream: the coroutines below take the folder by reference, and a
    // "storage" command meanwhile drops the shared state's own pointer.
    const auto folder = actions();
    auto frame = co_await core::transfer::read_frame(stream);
    // A failed read, a stream that ends without a frame or one that does not decode is left
    // without a reply, as there is no request id to answer.
    if (!frame || !*frame) co_return;
    auto request = Message::decode(**frame);
    if (!request) co_return;
    if (!folder) {
        auto refusing = reply(stream, Message::error(ErrorCode(ErrorCode::Kind::Unsupported), "storage not available"), request->id);
        co_await std::move(refusing);
        (void)stream.finish();
        co_return;
    }
    if (op == "read") {
        auto serving = serve_read(stream, *request, *folder, emit, std::move(cut));
        co_await std::move(serving);
    } else if (op == "write") {
        auto serving = serve_write(stream, *request, *folder, emit);
        co_await std::move(serving);
    }
}

}  // namespace vellumtide::scripted_phone
