#pragma once
// The followed phone's text conversations as the PC shows them: one record behind one mutex, held by the
// Conversations object the program's entry makes; the tasks that fill it from the phone (conversation list, pages
// of messages, MMS parts), sending with a local echo, read marks kept on this PC, the image cache files of this
// module and clearing them, and the view the messages page reads. Every change is followed by the notify, with
// the messages mask, of the core host the operation was handed.

#include "vellumtide/core/telephony/conversations.hpp"
#include "vellumtide/core/store/chat.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <QJsonArray>
#include <QString>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vellumtide::core::node {
class Node;
}
namespace vellumtide::desktop::core_host {
class CoreHost;
class EventStage;
}
namespace vellumtide::desktop::notifications {
class Notifications;
}

namespace vellumtide::desktop::messages {

using core::requests::SmsPart;
using core::requests::SmsRecord;
using core::requests::SmsThread;

inline constexpr std::uint32_t threads_asked = 60;
inline constexpr std::uint32_t page_size = 100;
inline constexpr std::size_t cached_conversations = 16;
inline constexpr std::size_t max_attachment_bytes = 921'600;
/// The most messages of the open conversation held: twenty pages, as far back as the view pages. A phone that
/// keeps reporting new messages moves the oldest out instead of growing the list.
inline constexpr std::size_t max_held_messages = 2'000;

enum class LoadStatus : std::uint8_t { Idle, Loading, Ready, Offline, Off, Unsupported, Failed };

struct StagedAttachment {
    std::string name;
    std::string mime;
    std::vector<std::uint8_t> data;
    std::string preview;
    std::string size_text;
    std::string error;
    std::optional<std::filesystem::path> staged;
};

struct ConversationsState {
    std::vector<SmsThread> sms_threads;
    std::vector<core::store::ChatThread> chat_threads;
    std::vector<SmsRecord> sms_messages;  // newest first
    std::vector<core::store::ChatMessage> chat_messages;
    std::string app_filter;
    std::vector<std::pair<std::string, std::vector<SmsRecord>>> message_cache;  // oldest first
    std::optional<std::string> open;
    std::optional<std::string> compose_to;
    std::optional<std::string> compose_name;
    std::optional<StagedAttachment> attachment;
    std::unordered_map<std::string, std::filesystem::path> part_paths;
    std::unordered_map<std::string, std::filesystem::path> thread_images;
    std::unordered_map<std::string, std::filesystem::path> app_icons;
    std::map<std::string, std::int64_t> read_marks;
    std::uint64_t generation = 0;
    std::optional<protocol::DeviceId> device;
    bool more = false;
    bool loading_older = false;
    /// An older page failed: no further one is asked for until the reader moves the view again (a
    /// phone gone offline fails at once, and a view still at its top would ask again for ever).
    bool older_failed = false;
    /// How many older pages have been answered, failed ones included. A page answered at once can clear
    /// `loading_older` before the window ever saw it set; this count still moves.
    std::uint64_t older_answered = 0;
    bool sending = false;
    LoadStatus status = LoadStatus::Idle;
    /// How the open SMS conversation's newest page went; the list's `status` stays as its own load left it, so
    /// a conversation that failed once leaves the composer of the next one working.
    LoadStatus thread_status = LoadStatus::Idle;
    /// The refreshes on their way (generation, and conversation for the messages): a notice that comes while
    /// one is asked marks it to be asked once more when it is answered, instead of asking again at once.
    std::optional<std::uint64_t> threads_refreshing;
    bool threads_again = false;
    std::optional<std::pair<std::uint64_t, std::string>> messages_refreshing;
    bool messages_again = false;
    /// The lists were let go with the window: a change on the phone asks for nothing until the page opens again.
    bool dropped = false;
};

// --- values ---------------------------------------------------------------------------------------------

/// The comparison key of a phone number: its ASCII digits, the last nine of them when there are more.
[[nodiscard]] std::string number_key(std::string_view number);
/// "512 B", "2 KB", "1.5 MB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);
/// The file extension of a cached MMS part or staged attachment from its MIME text.
[[nodiscard]] std::string_view media_extension(std::string_view mime);
/// 64-bit FNV-1a as 16 lower-case hex digits.
[[nodiscard]] std::uint64_t fnv1a(std::string_view bytes, std::uint64_t seed = 0xcbf29ce484222325ULL);
[[nodiscard]] std::string hex16(std::uint64_t value);
/// "sms-part-<hash of device and part id>.<extension>".
[[nodiscard]] std::string part_file_name(const protocol::DeviceId& device, std::string_view part_id,
                                         std::string_view mime);
[[nodiscard]] bool is_chat_id(std::string_view id);
/// Whether a phone's picture may be kept and shown: Qt's readers recognise it from its content (whatever its
/// name or stated type) and its size is sane, so a hostile file can't make the page decode something huge.
[[nodiscard]] bool is_safe_picture(std::span<const std::uint8_t> bytes);
/// Whether a phone's voice note looks like a recording by its first bytes (AMR, MP3 or AAC frames, Ogg, WAV,
/// MP4 or 3GPP), so a click hands the system's player a recording and nothing else.
[[nodiscard]] bool is_safe_audio(std::span<const std::uint8_t> bytes);
/// Records `path` as the picture of `key`; the file it replaces is deleted, as the names carry the content and a
/// phone sending a changed photo each time would otherwise fill the cache.
void keep_image(std::unordered_map<std::string, std::filesystem::path>& images, const std::string& key,
                const std::filesystem::path& path);
/// Whether a part of this MIME type is downloaded (images and audio, lower-case prefix only).
[[nodiscard]] bool is_media_part(std::string_view mime);
/// The word QML sees for a status.
[[nodiscard]] QString status_word(LoadStatus status);
[[nodiscard]] LoadStatus status_of(const core::RequestError& error);

/// The one-time code of a text that has just arrived: only the first conversation of the phone's list counts,
/// when it has unread messages and its last message is under a minute old at `now_ms` (or dated ahead of it).
[[nodiscard]] std::optional<std::string> newest_sms_code(const std::vector<SmsThread>& threads, std::int64_t now_ms);
/// Merges a page into the held messages (newest first). A refresh (no cursor) replaces the newer end,
/// keeps older held rows and the failed local echoes; an older page is appended. Sets `more`. At most
/// `max_held_messages` stay, the newest; with older ones dropped, `more` is true.
void merge_page(ConversationsState& s, std::vector<SmsRecord> page, bool older);
/// Ids of the image and audio parts of the held messages without a local copy, in held order, among the
/// newest `max_part_files` such parts: the folder keeps no more, so older ones show without their file.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parts_to_fetch(const ConversationsState& s);
/// Part files by their full path's text: looked up once per file of the folder, for every part fetched.
using PartFiles = std::unordered_set<std::filesystem::path::string_type>;
/// The files of the parts `parts_to_fetch` looks at that have one: what the part folder must keep.
[[nodiscard]] PartFiles parts_in_use(const ConversationsState& s);

/// What the messages page shows, built from the locked record; no I/O.
struct MessagesView {
    QString device;
    LoadStatus status = LoadStatus::Idle;
    LoadStatus thread_status = LoadStatus::Idle;
    QJsonArray threads;
    QString thread;
    QJsonArray messages;
    bool more = false;
    bool loading_older = false;
    std::uint64_t older_answered = 0;
    bool sending = false;
    QString compose_to;
    QString compose_name;
    QString app_filter;
    QJsonArray available_apps;
    bool has_chat_threads = false;
    bool current_is_chat = false;
    QString current_app_name;
    bool current_can_reply = false;
    bool current_is_group = false;
    bool has_attachment = false;
    QString attachment_preview;
    QString attachment_name;
    QString attachment_size;
    QString attachment_error;
    bool operator==(const MessagesView&) const = default;
};
[[nodiscard]] MessagesView build_view(const ConversationsState& s);

// --- read marks and cache files -------------------------------------------------------------------------

/// The folder all files of this module live in ("cache/images" of the host's data folder).
[[nodiscard]] std::filesystem::path cache_folder(const core_host::CoreHost& host);
[[nodiscard]] std::filesystem::path read_marks_path(const std::filesystem::path& folder,
                                                    const protocol::DeviceId& device);
/// The marks in the file; empty when missing or not an object of integers.
[[nodiscard]] std::map<std::string, std::int64_t> load_read_marks(const std::filesystem::path& file);
[[nodiscard]] std::string read_marks_text(const std::map<std::string, std::int64_t>& marks);
/// Orders the saves of the marks files, which run on threads of their own and may overlap: a save taken
/// before one already written for the same phone is stale. Not locked: its user holds a mutex.
class MarkSaves {
public:
    /// Numbers a new save, in the order saves are asked for.
    [[nodiscard]] std::uint64_t take() noexcept { return ++m_taken; }
    /// Whether save `taken` for `device` is still to be written; records it as written when it is.
    [[nodiscard]] bool admit(const protocol::DeviceId& device, std::uint64_t taken);

private:
    std::uint64_t m_taken = 0;
    std::map<protocol::DeviceId, std::uint64_t> m_written;
};
/// Deletes this module's files ("sms-", "mms-", "chat-" names) from `folder`; how many.
std::size_t delete_cache_files(const std::filesystem::path& folder);
/// How many fetched message parts the folder keeps: a phone can name new parts without end.
inline constexpr std::size_t max_part_files = 400;
/// Deletes the oldest fetched part files ("sms-part-" names) beyond `keep`, never one in `in_use`; how many.
std::size_t trim_part_files(const std::filesystem::path& folder, std::size_t keep, const PartFiles& in_use);

// --- operations (any thread; never hold the lock across the network) ------------------------------------
// Each asks the phone through `host`'s node, keeps its files in `host`'s data folder and tells `host`'s
// listeners of the change; `host` outlives the tasks they start on its runtime.

/// What trimming a record did: nothing was held, it was emptied, or it was left alone while in use.
enum class Trim : std::uint8_t { Empty, Dropped, Busy };
[[nodiscard]] std::string_view trim_word(Trim trim);

/// The conversations record and what the operations that follow the user's moves keep between calls: the
/// conversation started here that opens once the phone lists it, the order of the read-mark saves, the numbering
/// of local echoes and a count of the user's moves. The entry makes one and hands it to the messages page, the
/// palette, the storage settings, the working-set trim and the messages stage; a test makes its own. The tasks
/// and threads it starts keep it.
class Conversations : public std::enable_shared_from_this<Conversations> {
public:
    /// Runs `f` on the record under its lock and gives what it returns; `f` must not reach the record again.
    template <typename F>
    decltype(auto) with_state(F&& f) {
        std::lock_guard lock(m_state_mutex);
        return std::forward<F>(f)(m_state);
    }

    void open(core_host::CoreHost& host, const protocol::DeviceId& device);
    void open_thread(core_host::CoreHost& host, const std::string& id);
    void close_thread(core_host::CoreHost& host);
    void start_chat(core_host::CoreHost& host, const protocol::DeviceId& device, std::string number,
                    std::string name);
    void refresh_threads(core_host::CoreHost& host);
    /// Sends `text` (and the staged attachment when it can be sent) to `to` with a local echo in the open
    /// conversation that turns "failed" when the phone refuses.
    void send(core_host::CoreHost& host, std::vector<std::string> to, const std::string& text);
    /// Sends the text of the failed local echo `local_id` again to its recipients; the new echo takes the failed
    /// one's place, so the list holds one copy. False when no failed echo of that id with a text is held.
    bool retry(core_host::CoreHost& host, const std::string& local_id);
    /// The phone reported changed messages: the page's lists are refreshed when they show that phone, and a
    /// code that has just arrived on it is copied through `notices` when its setting asks for that (none: never).
    void on_messages_changed(core_host::CoreHost& host, const std::shared_ptr<notifications::Notifications>& notices,
                             const protocol::DeviceId& device);
    /// A paired phone was removed.
    void forget_device(core_host::CoreHost& host, const protocol::DeviceId& device);

    void fetch_messages(core_host::CoreHost& host, std::optional<std::int64_t> before);
    /// `shown_oldest` is the oldest message the view holds: when older ones have come in since, the view has
    /// yet to show them and nothing is asked.
    void load_older(core_host::CoreHost& host, std::string_view shown_oldest);
    /// The reader moved the view: an older page that failed may be asked for again.
    void retry_older();
    void sync_chat(core_host::CoreHost& host);
    void filter_by_app(core_host::CoreHost& host, std::string app);
    /// Replies in the open chat conversation through the phone notification it came from; a pending copy shows
    /// until the store holds the reply.
    void send_chat_reply(core_host::CoreHost& host, const std::string& text);
    /// Stages an attachment; over the MMS limit it keeps only its name, size and the refusal.
    void attach_file(core_host::CoreHost& host, std::string name, std::string mime, std::vector<std::uint8_t> data);
    void set_attachment_error(core_host::CoreHost& host, std::string name, std::string error);
    void clear_attachment(core_host::CoreHost& host);
    /// Deletes this module's cache files and empties the lists, marks and maps; the followed phone stays.
    void clear_cache(core_host::CoreHost& host);
    /// Lets the lists, pages and picture maps go while no window shows them, unless a send or a staged attachment
    /// is under way; the followed phone and its read marks stay, so what follows that phone in the background
    /// goes on, and the page loads the lists again when it opens. Answers still on their way are dropped (a new
    /// generation). `host`, when given, is told of the change.
    Trim trim_held(core_host::CoreHost* host);

private:
    /// `replaces` names a failed echo that the new one takes the place of.
    void send_echoed(core_host::CoreHost& host, std::vector<std::string> to, const std::string& text,
                     const std::string* replaces);
    void set_pending(std::optional<std::vector<std::string>> keys);
    [[nodiscard]] std::optional<std::vector<std::string>> pending() const;
    /// Stores the conversation's date as its mark when that moves it on; starts the save.
    void update_mark(ConversationsState& s, const std::string& id, const std::filesystem::path& folder);
    void save_marks(std::filesystem::path folder, std::map<std::string, std::int64_t> marks,
                    protocol::DeviceId device);
    // The tasks keep `self` until they end.
    static boost::asio::awaitable<void> load_threads(std::shared_ptr<Conversations> self, core_host::CoreHost& host,
                                                     std::shared_ptr<core::node::Node> node,
                                                     protocol::DeviceId device, std::uint64_t generation);
    static boost::asio::awaitable<void> load_messages(std::shared_ptr<Conversations> self, core_host::CoreHost& host,
                                                      std::shared_ptr<core::node::Node> node,
                                                      protocol::DeviceId device, std::string thread,
                                                      std::optional<std::int64_t> before, std::uint64_t generation);
    static boost::asio::awaitable<void> deliver(std::shared_ptr<Conversations> self, core_host::CoreHost& host,
                                                std::shared_ptr<core::node::Node> node, protocol::DeviceId device,
                                                std::vector<std::string> to, std::string text, std::string local_id,
                                                std::vector<protocol::SmsAttachment> attachments, std::uint64_t moves);
    static boost::asio::awaitable<void> reply_chat(std::shared_ptr<Conversations> self, core_host::CoreHost& host,
                                                   std::shared_ptr<core::node::Node> node, protocol::DeviceId device,
                                                   std::string thread, std::string text);

    std::mutex m_state_mutex;
    ConversationsState m_state;  // under m_state_mutex
    mutable std::mutex m_pending_mutex;
    std::optional<std::vector<std::string>> m_pending_open;  // number keys of a conversation started here
    std::mutex m_marks_mutex;
    MarkSaves m_mark_saves;  // under m_marks_mutex
    std::atomic<std::uint64_t> m_send_counter{0};
    // Goes up whenever a conversation is opened, closed or started: a new message's conversation opens by itself
    // only while the user has not moved on since sending it (a second new message, say, must keep its recipient).
    std::atomic<std::uint64_t> m_moves{0};
};

/// The name the messages record's operations are handed to an engine under.
inline constexpr const char* qml_part = "vellumtide.messages";

/// A reaction stage: a phone's "messages changed" refreshes what the page shows of it (and copies a code that has
/// just arrived through `notices` when its setting asks for that; none: never), and a removed phone takes its
/// cached conversations with it. Runs on `host`'s event loop; the work it starts never waits there.
[[nodiscard]] std::shared_ptr<core_host::EventStage> messages_stage(
    core_host::CoreHost& host, std::shared_ptr<Conversations> conversations,
    std::shared_ptr<notifications::Notifications> notices = nullptr);

}  // namespace vellumtide::desktop::messages
