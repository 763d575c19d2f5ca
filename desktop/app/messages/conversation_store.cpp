/*
 * Holds the state behind the messages page: a phone's SMS conversations, the chats kept in the
 * local store, the open conversation, a staged attachment and the send in progress. Operations on
 * Conversations change one ConversationsState through with_state, notify the host, and spawn
 * coroutines that ask the phone; build_view then turns the state into the JSON values the page
 * shows. Loading coroutines carry the generation they started under, so an answer that arrives
 * after a reset leaves the new lists alone. A refresh wanted while the same one is running sets an
 * "again" flag, and the running coroutine starts one more when it ends. Pictures and recordings
 * are written to the cache folder, and the state holds their paths.
 */
#include "messages/conversation_store.hpp"

#include "bridge/app.hpp"
#include "home/home_summary.hpp"
#include "core_host/core_host.hpp"
#include "notifications/notifications.hpp"
#include "vellumtide/core/clipboard/otp.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/files/local_file.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <QCoreApplication>

#include "base/logging.hpp"
#include "base/os_text.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <span>
#include <thread>
#include <tuple>

namespace vellumtide::desktop::messages {

namespace requests = core::requests;
using protocol::DeviceId;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::messages";

// Passes the length along, so a view that is part of a longer string, with no terminator of its
// own, converts correctly.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

/// The one-time code a received text carries, for the bubble's copy-code button; null when there is none.
QJsonValue code_in(std::string_view body) {
    const auto code = core::otp::find_code(body);
    return code ? QJsonValue(q(*code)) : QJsonValue();
}

std::string trimmed(std::string_view text) { return std::string(ascii_trim(text)); }

bool blank(std::string_view text) { return trimmed(text).empty(); }

// The path goes through QUrl, which adds the file scheme and escapes what a URL can't hold; the
// bare path would not do as a URL in the view.
QString file_url(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
}

void notify(core_host::CoreHost& host) { host.notify(state::mask_messages); }

// Milliseconds since 1970, never below 0 even when the clock is set earlier. send_chat_reply
// negates this value to mark a pending row, which works only while the value isn't negative.
std::int64_t now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::max<std::int64_t>(ms, 0);
}

/// Writes `data` to `path` whole; false on any failure.
bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    // A phone's messages and pictures are the user's alone.
    return platform::files::write_private(path, data).has_value();
}

// True when the folder can be written to. The inner call's result is true when it failed, hence
// the negation; an empty path is refused before anything is created.
bool make_folder(const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    return !platform::files::make_private_folder(folder);
}

// Starts a fresh state for another phone. The generation is carried over and raised, say from 4 to
// 5, so coroutines spawned under 4 find a mismatch and leave the new phone's lists alone. Read
// marks come back from that phone's file, because the phone's own unread counts don't know what
// was opened here.
void reset_for(ConversationsState& s, const DeviceId& device, const std::filesystem::path& folder) {
    const auto generation = s.generation + 1;
    s = ConversationsState{};
    s.generation = generation;
    s.device = device;
    s.read_marks = load_read_marks(read_marks_path(folder, device));
}

std::optional<std::filesystem::path> cache_image(const std::filesystem::path& folder, const std::string& name,
                                                 const std::vector<std::uint8_t>& bytes) {
    // The callers put a hash of the content into the name, so an existing file of the same name
    // and size is taken as the same picture and not written again. If the size can't be read,
    // file_size gives its largest value, which doesn't match, and the file is rewritten.
    const auto path = folder / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == bytes.size()) return path;
    if (!write_file(path, bytes)) return std::nullopt;
    return path;
}

// The key is mixed in so that two conversations with identical pictures get two files. keep_image
// and the clean-up passes delete a file as soon as one entry lets go of it, which would take a
// shared file away from the other entry.
std::uint64_t hash_of(std::string_view key, const std::vector<std::uint8_t>& bytes) {
    return fnv1a(key) ^ fnv1a(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

/// Copies the code of a text that has just arrived, whichever phone the page follows.
boost::asio::awaitable<void> check_newest_sms_code(std::shared_ptr<core::node::Node> node, DeviceId device,
                                                   std::shared_ptr<notifications::Notifications> notices) {
    // The phone lists its conversations newest first: the first one is all that is looked at.
    auto asked = requests::sms_threads(node, device, 1);
    auto result = co_await std::move(asked);
    if (!result) co_return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto code = newest_sms_code(*result, now);
    if (!code) co_return;
    notices->auto_copy_code(*code);
}

// Several kinds share one sentence because to the user they are the same thing: the phone can't be
// reached. A kind without its own case gets the general text, so a new kind still shows something.
std::string send_failure_text(const core::RequestError& error) {
    using Kind = core::RequestError::Kind;
    switch (error.kind()) {
    case Kind::NotPaired:
    case Kind::Offline:
    case Kind::TimedOut: return "The phone isn't connected.";
    case Kind::Denied: return "Messages are turned off for this phone.";
    case Kind::Unsupported:
        return "The phone doesn't send texts for this PC. Allow it in the Vellumtide app on the phone.";
    case Kind::TooLarge: return "That attachment or message is too large (MMS supports up to 900 KB).";
    default: return "The phone couldn't send it.";
    }
}

// Kept apart from send_failure_text because a refusal here concerns the phone's notifications, not
// its messages, and the general failure suggests a dismissed notification.
std::string reply_failure_text(const core::RequestError& error) {
    using Kind = core::RequestError::Kind;
    switch (error.kind()) {
    case Kind::NotPaired:
    case Kind::Offline:
    case Kind::TimedOut: return "The phone isn't connected.";
    case Kind::Denied: return "Notifications are turned off for this phone.";
    default: return "Couldn't send that reply. The notification may have been dismissed on your phone.";
    }
}

}  // namespace

// Records the newest picture for a key and deletes the file it replaces. This relies on names that
// change with the content: an unchanged picture has the same path and returns early, before the
// removal, which would otherwise delete the file still in use. A failed removal is ignored and
// leaves a stray file in the cache.
void keep_image(std::unordered_map<std::string, std::filesystem::path>& images, const std::string& key,
                const std::filesystem::path& path) {
    auto [it, added] = images.try_emplace(key, path);
    if (added || it->second == path) return;
    std::error_code ignored;
    std::filesystem::remove(it->second, ignored);
    it->second = path;
}


// --- values ---------------------------------------------------------------------------------------------

std::string number_key(std::string_view number) {
    // Reduces a number to its last nine digits, so forms with and without a country code compare
    // equal: "+1 (555) 010-0199" and "5550100199" both give "550100199". Shorter numbers stay
    // whole, and text without digits gives an empty key, which start_chat checks for.
    std::string digits;
    for (const char c : number) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits.size() > 9 ? digits.substr(digits.size() - 9) : digits;
}

// Decides whether a copy of the marks may still be written. Tickets are compared per phone: if
// tickets 5 and 6 were taken and 6 is written first, 5 is refused when its thread gets its turn,
// so it can't put older marks back. save_marks holds m_marks_mutex around this call, as it does
// when it takes a ticket.
bool MarkSaves::admit(const DeviceId& device, std::uint64_t taken) {
    auto& written = m_written[device];
    if (taken < written) return false;
    written = taken;
    return true;
}

std::string size_text(std::uint64_t bytes) {
    // Kilobytes are rounded to the nearest by adding half a unit: 1500 bytes give 2012 / 1024 = "1
    // KB", and 1536 give 2048 / 1024 = "2 KB". Just under the megabyte bound the text reads "1024
    // KB".
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1048576) return std::to_string((bytes + 512) / 1024) + " KB";
    // Not printf: the program runs under the user's locale, which may write the decimal point as a comma.
    char text[32];
    // The largest 64-bit size is about 17.6 million million megabytes, 16 characters with its one
    // decimal, so 32 are enough and the error code needs no check. 1572864 bytes read "1.5 MB".
    const auto written = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / 1048576.0,
                                       std::chars_format::fixed, 1);
    return std::string(text, written.ptr) + " MB";
}

std::string_view media_extension(std::string_view mime) {
    // Keys are searched for anywhere in the type and the first match wins, so "audio/3gpp" is
    // caught by "3gp" and "audio/mpeg" by "mpeg". A type that matches nothing, "image/jpeg" among
    // them, gets "jpg". The result comes from this table, never from the incoming text, so it can
    // go into a file name as it is.
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"png", "png"}, {"gif", "gif"}, {"webp", "webp"}, {"mp4", "m4a"}, {"m4a", "m4a"}, {"aac", "m4a"},
        {"mpeg", "mp3"}, {"mp3", "mp3"}, {"ogg", "ogg"}, {"wav", "wav"}, {"amr", "amr"}, {"3gp", "3gp"}};
    for (const auto& [key, extension] : table) {
        if (mime.find(key) != std::string_view::npos) return extension;
    }
    return "jpg";
}

// 64-bit FNV-1a: xor a byte in, then multiply, with unsigned overflow wrapping as the algorithm
// expects. Names in the cache folder are built from it, so a change here means pictures already
// cached are no longer found under their names and are written again.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t seed) {
    std::uint64_t hash = seed;
    for (const char c : bytes) {
        // The cast matters for bytes of 0x80 and up: where char is signed they would widen to a
        // negative number and flip the upper bits of the hash as well.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Pads with zeros to a fixed width, so 255 becomes fourteen zeros and "ff". The buffer holds the
// 16 digits and the terminator.
std::string hex16(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The part id comes from the phone and is only hashed, so no character of it reaches the path. The
// device goes in too, because two phones may use the same part id. trim_part_files finds these
// files by the "sms-part-" prefix, so the two must change together.
std::string part_file_name(const DeviceId& device, std::string_view part_id, std::string_view mime) {
    return "sms-part-" + hex16(fnv1a(device.to_string() + " " + std::string(part_id))) + "." +
           std::string(media_extension(mime));
}

// Chats and SMS conversations share the open id and the thread_images map, and this prefix is what
// tells them apart. An id without it is treated as an SMS conversation everywhere here.
bool is_chat_id(std::string_view id) { return id.starts_with("chat:"); }

bool is_safe_picture(std::span<const std::uint8_t> bytes) {
    // At most 8192 by 8192 and 40 million pixels: more than any phone photo sent as MMS.
    constexpr qint64 max_side = 8192;
    constexpr qint64 max_pixels = 40'000'000;
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // The buffer refers to the byte array and the reader to the buffer, so this order of
    // declaration matters: each is destroyed before the one it reads from.
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&buffer);
    // Goes by the bytes alone, since there is no file name here to hint at a format.
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) return false;
    // Takes the dimensions without decoding the picture, so a small file that claims a huge canvas
    // is turned down before memory is spent on its pixels. A format that can't tell its size
    // yields an invalid one and is refused as well.
    const QSize size = reader.size();
    // Both limits are needed: 8000 by 6000 is within the side limit but has 48 million pixels and
    // fails, while 8000 by 5000 has exactly 40 million and passes.
    return size.isValid() && size.width() > 0 && size.height() > 0 && size.width() <= max_side &&
           size.height() <= max_side && qint64(size.width()) * size.height() <= max_pixels;
}

// Judges by the opening bytes alone and doesn't decode the recording, so a true result says what
// the content begins as, not that it will play. Empty or very short data matches nothing and gives
// false.
bool is_safe_audio(std::span<const std::uint8_t> bytes) {
    // Compares a marker at an offset after checking that the data reaches that far, so short input
    // is a plain mismatch and not a read past the end.
    const auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    if (starts("#!AMR") || starts("ID3") || starts("OggS")) return true;
    // RIFF is a container used for more than sound. The form name after the four-byte length, at
    // offset 8, is what makes it a WAVE file, so at least 12 bytes are needed.
    if (starts("RIFF") && starts("WAVE", 8)) return true;
    if (starts("ftyp", 4)) return true;  // MP4 audio (m4a) and 3GPP
    // An MPEG audio or AAC (ADTS) frame: eleven set sync bits.
    return bytes.size() >= 4 && bytes[0] == 0xff && (bytes[1] & 0xe0) == 0xe0;
}

// The prefix test is case-sensitive and needs the slash. build_view sorts parts into images,
// audios and others by the same prefixes; if the two drifted apart, parts would be fetched that no
// list shows, or shown without ever being fetched.
bool is_media_part(std::string_view mime) {
    return mime.size() >= 6 && (mime.starts_with("image/") || mime.starts_with("audio/"));
}

// The enumerator's value is the index, so the words must stay in the order of LoadStatus. A new
// enumerator needs a word at its own place, or the lookup reads the wrong entry or runs past the
// end.
QString status_word(LoadStatus status) {
    static const char* words[] = {"idle", "loading", "ready", "offline", "off", "unsupported", "failed"};
    return QString::fromLatin1(words[static_cast<std::size_t>(status)]);
}

// Turns a failed request into the state the page shows. Kinds without a case of their own, such as
// TooLarge, end as Failed.
LoadStatus status_of(const core::RequestError& error) {
    using Kind = core::RequestError::Kind;
    switch (error.kind()) {
    case Kind::NotPaired:
    case Kind::Offline:
    case Kind::TimedOut: return LoadStatus::Offline;
    case Kind::Denied: return LoadStatus::Off;
    case Kind::Unsupported: return LoadStatus::Unsupported;
    default: return LoadStatus::Failed;
    }
}

namespace {

/// The oldest held messages beyond the bound go; the view pages no further back.
void bound_held(ConversationsState& s) {
    // The list is newest first, so the tail is the oldest part. At exactly the bound nothing is
    // erased, but more is still cleared: a further page would be cut off again at once, and
    // load_older stops at the same size.
    if (s.sms_messages.size() < max_held_messages) return;
    s.sms_messages.erase(s.sms_messages.begin() + static_cast<std::ptrdiff_t>(max_held_messages), s.sms_messages.end());
    s.more = false;
}

}  // namespace

// Joins a page from the phone, newest first, with what is held. An older page is appended. A
// newest page replaces the part of the list it covers and leaves older pages, already paged in,
// behind it. A page of at least page_size rows is taken as a sign that more exist.
void merge_page(ConversationsState& s, std::vector<SmsRecord> page, bool older) {
    const bool full = page.size() >= page_size;
    if (older) {
        std::ranges::move(page, std::back_inserter(s.sms_messages));
        s.more = full;
        bound_held(s);
        return;
    }
    // The oldest date in the page marks where the held rows go on. With 90, 80, 70 and 60 held and
    // a page of 100, 90 and 80, the cutoff is 80: 70 and 60 stay, the rest comes from the page. An
    // empty page covers nothing, so the largest value keeps every row the phone had sent.
    const auto cutoff = page.empty() ? std::numeric_limits<std::int64_t>::max() : page.back().date;
    std::vector<SmsRecord> failed;
    std::vector<SmsRecord> kept;
    for (auto& row : s.sms_messages) {
        // Local rows are echoes of texts sent from here. A failed one exists nowhere else and must
        // survive for retry; any other echo is dropped, since the phone's own record of the
        // message takes its place.
        const bool local = row.id.starts_with("local:");
        if (local && row.status == "failed") {
            failed.push_back(std::move(row));
        } else if (!local && row.date < cutoff) {
            kept.push_back(std::move(row));
        }
    }
    const bool kept_any = !kept.empty();
    s.sms_messages = std::move(page);
    std::ranges::move(kept, std::back_inserter(s.sms_messages));
    if (!failed.empty()) {
        std::ranges::move(failed, std::back_inserter(s.sms_messages));
        // Failed echoes were put at the end and have to move to their dates, since the rest of the
        // code relies on newest first. The stable sort keeps rows of equal date in their order,
        // the phone's before the echoes.
        std::ranges::stable_sort(s.sms_messages, std::greater<>{}, &SmsRecord::date);
    }
    // A short page proves there is nothing older only when no older rows were kept. When some
    // were, the earlier answer to an older page already settled more, so it is left as it is.
    if (full) {
        s.more = true;
    } else if (!kept_any) {
        s.more = false;
    }
    bound_held(s);
}

namespace {

/// Calls `f` with each image and audio part of the held messages, newest first, up to `max_part_files`.
template <typename F>
void each_counted_part(const ConversationsState& s, F&& f) {
    // Parts count whether or not their file has been fetched. That way parts_to_fetch and
    // parts_in_use walk the same set, and a file is not fetched only to be trimmed as unused right
    // after. The count is compared before it is raised, so exactly max_part_files parts reach f.
    std::size_t counted = 0;
    for (const auto& m : s.sms_messages) {
        for (const auto& p : m.parts) {
            if (!is_media_part(p.mime)) continue;
            if (counted++ == max_part_files) return;
            f(p);
        }
    }
}

}  // namespace

// Parts that already have a path are left out, so refreshing an open conversation asks only for
// what is new. The type goes along because load_messages checks the content against it.
std::vector<std::pair<std::string, std::string>> parts_to_fetch(const ConversationsState& s) {
    std::vector<std::pair<std::string, std::string>> ids;
    each_counted_part(s, [&](const SmsPart& p) {
        if (!s.part_paths.contains(p.id)) ids.emplace_back(p.id, p.mime);
    });
    return ids;
}

// Lists the files that trim_part_files must spare. Parts whose file is not there yet add nothing.
PartFiles parts_in_use(const ConversationsState& s) {
    PartFiles files;
    each_counted_part(s, [&](const SmsPart& p) {
        if (const auto found = s.part_paths.find(p.id); found != s.part_paths.end())
            files.insert(found->second.native());
    });
    return files;
}

// Works from the given state alone, without asking the store or the phone, so it can run after any
// change. Conversations come out newest first and messages oldest first.
MessagesView build_view(const ConversationsState& s) {
    MessagesView v;
    v.device = s.device ? q(s.device->to_string()) : QString();
    v.status = s.status;
    // Only an SMS conversation is loaded from the phone and has a loading status of its own. A
    // chat is read from the local store, so it shows Idle.
    v.thread_status = s.open && !is_chat_id(*s.open) ? s.thread_status : LoadStatus::Idle;
    const auto image = [&](const std::unordered_map<std::string, std::filesystem::path>& map,
                           const std::string& key) {
        const auto found = map.find(key);
        return found == map.end() ? QString() : file_url(found->second);
    };
    const auto app_label = [](const core::store::ChatThread& t) {
        return q(blank(t.app_name) ? t.app : t.app_name);
    };
    struct Entry {
        std::int64_t date;
        std::string id;
        QJsonObject object;
    };
    std::vector<Entry> entries;
    const auto& filter = s.app_filter;
    // An empty filter lets both kinds through, "sms" leaves out the chats, and any other value is
    // an app key that leaves out SMS and the chats of other apps.
    if (filter.empty() || filter == "sms") {
        for (const auto& t : s.sms_threads) {
            const auto mark = s.read_marks.find(t.id);
            // The phone doesn't know what was read here, so a mark at or past the conversation's
            // newest date overrides its count. With a mark of 1000 and a date of 1000 the view
            // shows 0; a text dated 1200 brings the phone's count back.
            const bool seen = mark != s.read_marks.end() && mark->second >= t.date;
            std::string addresses;
            for (std::size_t i = 0; i < t.addresses.size(); ++i) addresses += (i ? ", " : "") + t.addresses[i];
            QJsonObject o{{"id", q(t.id)},
                          {"title", q(home::thread_title(t))},
                          {"addresses", q(addresses)},
                          {"snippet", q(t.snippet)},
                          {"date", static_cast<qint64>(t.date)},
                          {"unread", seen ? 0 : static_cast<qint64>(t.unread)},
                          {"group", t.addresses.size() > 1},
                          {"photo", image(s.thread_images, t.id)},
                          {"isChat", false},
                          {"app", ""},
                          {"appName", "SMS"},
                          {"appIcon", ""},
                          {"canReply", true},
                          {"lastSender", ""},
                          {"active", true}};
            entries.push_back({t.date, t.id, std::move(o)});
        }
    }
    if (filter != "sms") {
        for (const auto& t : s.chat_threads) {
            if (!filter.empty() && t.app != filter) continue;
            QJsonObject o{{"id", q(t.thread_id)},
                          {"title", q(t.title)},
                          {"addresses", ""},
                          {"snippet", q(t.snippet)},
                          {"date", static_cast<qint64>(t.updated_ms)},
                          {"unread", static_cast<qint64>(t.unread)},
                          {"group", t.is_group},
                          {"photo", image(s.thread_images, t.thread_id)},
                          {"isChat", true},
                          {"app", q(t.app)},
                          {"appName", app_label(t)},
                          {"appIcon", image(s.app_icons, t.app)},
                          {"canReply", t.reply_action_id.has_value() && t.active},
                          {"lastSender", q(t.last_sender.value_or(""))},
                          {"active", t.active}};
            entries.push_back({t.updated_ms, t.thread_id, std::move(o)});
        }
    }
    // Equal dates are settled by id, so two conversations of the same moment don't swap places
    // from one view to the next.
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
        return a.date != b.date ? a.date > b.date : a.id < b.id;
    });
    for (auto& e : entries) v.threads.append(std::move(e.object));

    v.available_apps.append(QJsonObject{{"key", ""}, {"label", "All"}});
    v.available_apps.append(QJsonObject{{"key", "sms"}, {"label", "SMS"}});
    std::vector<std::string> seen_apps;
    for (const auto& t : s.chat_threads) {
        // Each app gets one filter entry, labelled by the first of its chats in the list. Chats
        // without an app key get none, because an empty key already stands for "All".
        if (t.app.empty() || std::ranges::find(seen_apps, t.app) != seen_apps.end()) continue;
        seen_apps.push_back(t.app);
        v.available_apps.append(QJsonObject{{"key", q(t.app)}, {"label", app_label(t)}});
    }
    v.has_chat_threads = !s.chat_threads.empty();

    const std::string open = s.open.value_or("");
    v.thread = q(open);
    // Points into the state's own list and stays null when nothing is open, when a chat is open,
    // or when the open conversation isn't in the list yet. The code below must allow for that.
    const SmsThread* sms_open = nullptr;
    if (s.open && !is_chat_id(open)) {
        const auto found = std::ranges::find(s.sms_threads, open, &SmsThread::id);
        if (found != s.sms_threads.end()) sms_open = &*found;
    }
    if (s.open && is_chat_id(open)) {
        v.current_is_chat = true;
        // The open chat may be missing from the stored list. The view then falls back to a general
        // name and allows no reply, since there is no reply action to use.
        const auto found = std::ranges::find(s.chat_threads, open, &core::store::ChatThread::thread_id);
        v.current_app_name = found == s.chat_threads.end() || blank(found->app_name) ? QStringLiteral("Chat") : q(found->app_name);
        v.current_can_reply = found != s.chat_threads.end() && found->active && found->reply_action_id.has_value();
        v.current_is_group = found != s.chat_threads.end() && found->is_group;
        // Sorts a copy, as the state is read-only here. Pending replies carry negative ids, so at
        // equal times they come before stored rows; the same sign gives them the "pending" status
        // below.
        auto sorted = s.chat_messages;
        std::ranges::stable_sort(sorted, [](const auto& a, const auto& b) {
            return a.time_ms != b.time_ms ? a.time_ms < b.time_ms : a.id < b.id;
        });
        for (const auto& m : sorted) {
            const bool named = !m.self_sent && m.sender && !blank(*m.sender);
            v.messages.append(QJsonObject{{"id", QString::number(m.id)},
                                          {"body", q(m.text)},
                                          {"date", static_cast<qint64>(m.time_ms)},
                                          {"outgoing", m.self_sent},
                                          {"status", m.id < 0 ? "pending" : ""},
                                          {"images", QJsonArray{}},
                                          {"audios", QJsonArray{}},
                                          {"attachments", 0},
                                          {"sender", named ? QJsonValue(q(trimmed(*m.sender))) : QJsonValue()},
                                          {"code", m.self_sent ? QJsonValue() : code_in(m.text)}});
        }
    } else {
        // This branch also serves the composer for a new number, with no conversation open; the
        // page then needs an app name and permission to write all the same.
        v.current_app_name = QStringLiteral("SMS");
        v.current_can_reply = true;
        v.current_is_group = sms_open && sms_open->addresses.size() > 1;
        v.more = s.more;
        v.loading_older = s.loading_older;
        v.older_answered = s.older_answered;
        // Held rows are newest first, so walking backwards gives the same oldest-first order as
        // the chat branch.
        for (auto it = s.sms_messages.rbegin(); it != s.sms_messages.rend(); ++it) {
            const auto& m = *it;
            QJsonArray images;
            QJsonArray audios;
            int others = 0;
            for (const auto& p : m.parts) {
                const auto path = s.part_paths.find(p.id);
                // A part whose file isn't there yet is still listed, with an empty URL, so the
                // message already shows how many pictures or recordings it has before they arrive.
                const QString url = path == s.part_paths.end() ? QString() : file_url(path->second);
                if (p.mime.size() >= 6 && p.mime.starts_with("image/")) {
                    images.append(url);
                } else if (p.mime.size() >= 6 && p.mime.starts_with("audio/")) {
                    audios.append(QJsonObject{{"url", url}, {"mime", q(p.mime)}, {"size", q(size_text(p.size))}});
                } else {
                    ++others;
                }
            }
            QJsonValue sender;
            // The sender matters only in a group, and current_is_group is true here only when
            // sms_open was found, which is what permits using the pointer in the loop below. The
            // raw address is the fallback.
            if (!m.outgoing && v.current_is_group) {
                sender = q(m.address);
                const auto key = number_key(m.address);
                for (std::size_t k = 0; k < sms_open->addresses.size(); ++k) {
                    // Addresses are compared by number_key, because the message and the
                    // conversation may write the same number differently. Names are matched by
                    // position and that list may be shorter, hence the bounds check.
                    if (number_key(sms_open->addresses[k]) != key) continue;
                    if (k < sms_open->names.size() && !blank(sms_open->names[k])) sender = q(sms_open->names[k]);
                    break;
                }
            }
            v.messages.append(QJsonObject{{"id", q(m.id)},
                                          {"body", q(m.body)},
                                          {"date", static_cast<qint64>(m.date)},
                                          {"outgoing", m.outgoing},
                                          {"status", q(m.status.value_or(""))},
                                          {"images", images},
                                          {"audios", audios},
                                          {"attachments", others},
                                          {"sender", sender},
                                          {"code", m.outgoing ? QJsonValue() : code_in(m.body)}});
        }
    }
    v.sending = s.sending;
    v.compose_to = q(s.compose_to.value_or(""));
    v.compose_name = q(s.compose_name.value_or(""));
    v.app_filter = q(s.app_filter);
    if (s.attachment) {
        v.has_attachment = true;
        v.attachment_preview = q(s.attachment->preview);
        v.attachment_name = q(s.attachment->name);
        v.attachment_size = q(s.attachment->size_text);
        v.attachment_error = q(s.attachment->error);
    }
    return v;
}

// --- read marks and cache files -------------------------------------------------------------------------

std::filesystem::path cache_folder(const core_host::CoreHost& host) { return host.data_dir() / "cache" / "images"; }

// The name starts with "sms-", so delete_cache_files removes the marks together with the pictures,
// matching clear_cache, which empties them in memory. It doesn't start with "sms-part-", so
// trimming leaves it alone.
std::filesystem::path read_marks_path(const std::filesystem::path& folder, const DeviceId& device) {
    return folder / ("sms-seen-" + device.to_string() + ".json");
}

std::map<std::string, std::int64_t> load_read_marks(const std::filesystem::path& file) {
    std::map<std::string, std::int64_t> marks;
    // A phone's marks are a few dozen short entries; a larger file is not ours.
    const auto text = platform::files::read_kept(file, {.max_bytes = 4 * 1024 * 1024, .aside_suffix = ".bad"});
    // A missing or unreadable file is the same as having no marks: the phone's own unread counts
    // are shown.
    if (!text) return marks;
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(*text));
    if (!doc.isObject()) return marks;
    const auto object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The default of 0.5 makes anything that isn't a number fail the whole-number test as
        // well. One bad entry discards the entire file, so marks are never taken from a
        // half-broken one. Dates in milliseconds are far below the point where a double stops
        // holding whole numbers exactly.
        const double value = it.value().toDouble(0.5);
        if (!it.value().isDouble() || value != static_cast<double>(static_cast<std::int64_t>(value))) return {};
        marks[it.key().toStdString()] = static_cast<std::int64_t>(value);
    }
    return marks;
}

std::string read_marks_text(const std::map<std::string, std::int64_t>& marks) {
    // Builds the JSON by hand, with dates as plain digits, for example {"7":1000,"9":2000}. A text
    // longer than the opening brace means an entry is already there, so a comma is due.
    std::string text = "{";
    for (const auto& [id, date] : marks) {
        if (text.size() > 1) text += ",";
        text += '"';
        for (const char c : id) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                text += '\\';
                text += c;
            } else if (u < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                text += escaped;
            } else {
                text += c;
            }
        }
        text += "\":" + std::to_string(date);
    }
    return text + "}";
}

std::size_t delete_cache_files(const std::filesystem::path& folder) {
    std::size_t deleted = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (const auto& entry : it) {
        const auto name = entry.path().filename().string();
        // Deletes only names this code gives out: conversation pictures, parts and read marks
        // under "sms-", staged attachments under "mms-", avatars and app icons under "chat-".
        // Other files in the folder stay. A new kind of cached file needs one of these prefixes to
        // be cleared.
        if (!(name.starts_with("sms-") || name.starts_with("mms-") || name.starts_with("chat-"))) continue;
        std::error_code removed;
        if (std::filesystem::remove(entry.path(), removed)) ++deleted;
    }
    return deleted;
}

std::size_t trim_part_files(const std::filesystem::path& folder, std::size_t keep, const PartFiles& in_use) {
    // Runs after every fetched part: only a folder over its bound pays for reading the files' times.
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (const auto& entry : it)
        if (entry.path().filename().native().starts_with("sms-part-")) found.push_back(entry.path());
    if (found.size() <= keep) return 0;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> parts;
    parts.reserve(found.size());
    for (auto& path : found) {
        std::error_code time_ec;
        const auto time = std::filesystem::last_write_time(path, time_ec);
        // A file whose time can't be read, for instance because it has just gone, is left out.
        // That can bring the count under the bound, which is why it is tested again below.
        if (!time_ec) parts.emplace_back(time, std::move(path));
    }
    if (parts.size() <= keep) return 0;
    // Pairs sort by time first, so the files written longest ago are the first to go.
    std::ranges::sort(parts);
    std::size_t deleted = 0;
    for (const auto& [time, path] : parts) {
        // Files in use are skipped but still count towards the total. With a bound of 3 and five
        // files, the oldest in use, the second and third oldest are deleted and the loop stops at
        // 5 - 2 = 3.
        if (parts.size() - deleted <= keep) break;
        if (in_use.contains(path.native())) continue;
        std::error_code removed;
        if (std::filesystem::remove(path, removed)) ++deleted;
    }
    return deleted;
}

// --- operations -----------------------------------------------------------------------------------------

boost::asio::awaitable<void> Conversations::load_messages(std::shared_ptr<Conversations> self,
                                                          core_host::CoreHost& host,
                                                          std::shared_ptr<core::node::Node> node, DeviceId device,
                                                          std::string thread, std::optional<std::int64_t> before,
                                                          std::uint64_t generation) {
    // Reads one page of a conversation: the newest when before is empty, otherwise the page that
    // precedes that date. The page is merged first and shown, and its pictures and recordings are
    // then fetched one by one, with a new view after each.
    auto asked = requests::sms_messages(node, device, thread, before, page_size);
    auto result = co_await std::move(asked);
    bool again = false;
    const auto parts = self->with_state([&](ConversationsState& s) {
        // This bookkeeping comes before the check for a stale answer, since a mark left set would
        // hold back later requests. The refresh mark is cleared only if it still names this run: a
        // fetch for another conversation may have put its own there.
        if (before) {
            s.loading_older = false;
            ++s.older_answered;
        } else if (s.messages_refreshing == std::pair(generation, thread)) {
            again = std::exchange(s.messages_again, false);
            s.messages_refreshing.reset();
        }
        // The user may have switched conversation or phone during the wait. The page then belongs
        // to nothing on show and is dropped, and the empty list means no parts are asked for.
        if (s.generation != generation || s.open != thread) return std::vector<std::pair<std::string, std::string>>{};
        if (!result) {
            logging::log(log_target, logging::Level::Debug, "can't read a conversation", {{"error", result.error().message()}});
            // An older page that failed leaves what is shown, and the composer, as they were. A newest page
            // that failed says so in the conversation's pane; the list, when it has conversations, stays usable.
            if (before) {
                s.older_failed = true;
            } else {
                s.thread_status = status_of(result.error());
                if (s.chat_threads.empty() && s.sms_threads.empty()) s.status = s.thread_status;
            }
            return std::vector<std::pair<std::string, std::string>>{};
        }
        if (!before) s.thread_status = LoadStatus::Ready;
        s.older_failed = false;
        merge_page(s, std::move(*result), before.has_value());
        return parts_to_fetch(s);
    });
    notify(host);
    // However many refreshes were wanted during the wait, one more covers them all. It goes
    // through fetch_messages, which looks up the conversation open now.
    if (again) self->fetch_messages(host, std::nullopt);
    // The node may have gone away during the wait; then no parts are asked for.
    if (!host.try_node()) co_return;
    const auto folder = cache_folder(host);
    for (const auto& [id, mime] : parts) {
        auto asked_part = requests::sms_part(node, device, id);
        auto content = co_await std::move(asked_part);
        // One part that can't be fetched doesn't stop the others. It has no path, so
        // parts_to_fetch lists it again at the next page.
        if (!content) continue;
        // A part said to be an image is kept only when its content is one.
        if (mime.starts_with("image/") && !is_safe_picture(content->data)) continue;
        // A voice note is handed to the system's player on a click: only a recording is kept, never another
        // kind of file dressed as one.
        if (mime.starts_with("audio/") && !is_safe_audio(content->data)) continue;
        // The file ending follows the type delivered with the content, which may differ from the
        // type in the message list.
        const auto path = folder / part_file_name(device, id, content->mime);
        if (!make_folder(folder) || !write_file(path, content->data)) continue;
        // What the folder keeps is what the open conversation's newest parts show; the parts of messages no
        // longer held, or too old to count, may go, and are asked for again should they be shown again.
        PartFiles in_use;
        // A part fetched for a conversation no longer open is trimmed against what the open one shows, so it
        // does not stay past the bound until the next fetch.
        const bool current = self->with_state([&](ConversationsState& s) {
            // Only the generation is compared, not the open conversation. A path fetched for a
            // conversation left in the meantime is entered here and taken out again just below,
            // because parts_in_use doesn't list it.
            const bool same = s.generation == generation;
            if (same) s.part_paths[id] = path;
            in_use = parts_in_use(s);
            // Paths that trimming may delete are forgotten first, so the view can't point at a
            // file that is gone and the part can be asked for again. Parts of texts sent from here
            // stay: their ids were made on this PC and the phone couldn't supply them.
            std::erase_if(s.part_paths, [&](const auto& entry) {
                return !entry.first.starts_with("local-part:") && !in_use.contains(entry.second.native());
            });
            return same;
        });
        (void)trim_part_files(folder, max_part_files, in_use);
        // After a reset the remaining parts belong to a list that no longer exists.
        if (!current) co_return;
        notify(host);
    }
}

boost::asio::awaitable<void> Conversations::reply_chat(std::shared_ptr<Conversations> self,
                                                       core_host::CoreHost& host,
                                                       std::shared_ptr<core::node::Node> node, DeviceId device,
                                                       std::string thread, std::string text) {
    // Sends the reply through the phone, then reads the chats again from the local store whether
    // or not it worked. A store that can't be read counts as empty.
    auto replying = requests::reply_chat(node, device, thread, std::move(text));
    auto result = co_await std::move(replying);
    auto& store = host.store();
    auto threads = store.chat_threads(device).value_or(std::vector<core::store::ChatThread>{});
    auto rows = store.chat_messages(device, thread, 100).value_or(std::vector<core::store::ChatMessage>{});
    self->with_state([&](ConversationsState& s) {
        // Cleared before the check on the phone, so the composer isn't held up when the page has
        // moved to another phone. The stored rows replace the shown ones only after a success, and
        // that also takes away the pending row send_chat_reply had added.
        s.sending = false;
        if (s.device != device) return;
        s.chat_threads = std::move(threads);
        if (result && s.open == thread) s.chat_messages = std::move(rows);
    });
    notify(host);
    if (!result) host.app().toast(reply_failure_text(result.error()));
}

void Conversations::set_pending(std::optional<std::vector<std::string>> keys) {
    // Holds the number keys of a conversation to open as soon as load_threads finds it in the
    // phone's list. It has its own mutex because it is kept outside ConversationsState and is read
    // and set by coroutines as well as by page actions.
    std::lock_guard lock(m_pending_mutex);
    m_pending_open = std::move(keys);
}

std::optional<std::vector<std::string>> Conversations::pending() const {
    std::lock_guard lock(m_pending_mutex);
    return m_pending_open;
}

void Conversations::save_marks(std::filesystem::path folder, std::map<std::string, std::int64_t> marks,
                               DeviceId device) {
    // A copy older than one already written for the same phone is dropped, so each phone's file ends with its
    // newest marks.
    if (folder.empty()) return;
    // The ticket is taken here, on the caller's thread, so tickets follow the order of the calls.
    // The writing threads may start in any order.
    const auto taken = [this] {
        std::lock_guard lock(m_marks_mutex);
        return m_mark_saves.take();
    }();
    // Writing on a thread of its own keeps the disk from holding up the caller, which is inside
    // with_state when it comes from update_mark. The thread is detached, so it holds a shared
    // pointer that keeps the mutex and tickets alive until it ends.
    std::thread([self = shared_from_this(), folder = std::move(folder), marks = std::move(marks), device, taken] {
        // Held through the write as well, so two threads can't write the same file at once and the
        // check for age stays true until the file is complete.
        std::lock_guard lock(self->m_marks_mutex);
        if (!self->m_mark_saves.admit(device, taken)) return;
        (void)make_folder(folder);
        const auto text = read_marks_text(marks);
        if (!write_file(read_marks_path(folder, device),
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
            logging::log(log_target, logging::Level::Debug, "can't save which texts were read");
        }
    }).detach();
}

void Conversations::update_mark(ConversationsState& s, const std::string& id, const std::filesystem::path& folder) {
    // Expects to be called from within with_state. A chat, or a conversation not in the list yet,
    // has no date to mark and is passed over.
    const auto found = std::ranges::find(s.sms_threads, id, &SmsThread::id);
    if (found == s.sms_threads.end()) return;
    auto mark = s.read_marks.find(id);
    // A mark moves only forward: with a mark of 1200 and a newest text of 1000 nothing changes,
    // and no file is written. A real change saves all of the phone's marks, since the file is
    // written as a whole.
    if (mark != s.read_marks.end() && mark->second >= found->date) return;
    s.read_marks[id] = found->date;
    if (s.device) save_marks(folder, s.read_marks, *s.device);
}

boost::asio::awaitable<void> Conversations::load_threads(std::shared_ptr<Conversations> self,
                                                         core_host::CoreHost& host,
                                                         std::shared_ptr<core::node::Node> node, DeviceId device,
                                                         std::uint64_t generation) {
    auto asked = requests::sms_threads(node, device, threads_asked);
    auto result = co_await std::move(asked);
    // The phone is asked for 60; a longer answer is not kept.
    if (result && result->size() > threads_asked) result->resize(threads_asked);
    // Pictures are checked and written before the state is touched, so with_state isn't held up by
    // the disk. The paths wait here until the answer proves current.
    std::unordered_map<std::string, std::filesystem::path> photos;
    if (result) {
        const auto folder = cache_folder(host);
        if (make_folder(folder)) {
            for (const auto& t : *result) {
                if (!t.photo || !is_safe_picture(*t.photo)) continue;
                const auto name = "sms-" + hex16(hash_of(device.to_string() + " " + t.id, *t.photo)) + ".jpg";
                if (auto path = cache_image(folder, name, *t.photo)) photos[t.id] = *path;
            }
        }
    }
    // The home page's digest is kept from the same list: the phone is not asked twice.
    if (result) home::store_home_threads(host, device, *result);
    bool again = false;
    self->with_state([&](ConversationsState& s) {
        // Cleared before the generation check, so a run that has become stale still lets go of its
        // own mark. A mark set by a newer generation is left alone.
        if (s.threads_refreshing == generation) {
            again = std::exchange(s.threads_again, false);
            s.threads_refreshing.reset();
        }
        if (s.generation != generation) return;
        if (result) {
            // The new list must be in place before the clean-up below, which looks up each
            // picture's conversation in it. With the old list, pictures of conversations that have
            // gone would stay and new ones would be deleted.
            s.sms_threads = std::move(*result);
            for (auto& [id, path] : photos) keep_image(s.thread_images, id, path);
            // A conversation no longer listed takes its picture along: a phone naming new conversations
            // each time would otherwise fill the cache.
            std::erase_if(s.thread_images, [&](const auto& entry) {
                // Chat pictures share this map but are looked after by sync_chat, so they are
                // passed over. The file is removed inside the predicate, at the moment its entry
                // is given up.
                if (is_chat_id(entry.first) || std::ranges::find(s.sms_threads, entry.first, &SmsThread::id) !=
                                                   s.sms_threads.end())
                    return false;
                std::error_code ignored;
                std::filesystem::remove(entry.second, ignored);
                return true;
            });
            s.status = LoadStatus::Ready;
        } else {
            logging::log(log_target, logging::Level::Debug, "can't list conversations", {{"error", result.error().message()}});
            // Stored chats can be read without the phone, so as long as there are some the page
            // stays usable, and the failure shows only when the list would be empty.
            s.status = s.chat_threads.empty() ? status_of(result.error()) : LoadStatus::Ready;
        }
    });
    notify(host);
    if (again) self->refresh_threads(host);
    const auto pending = self->pending();
    if (!pending) co_return;
    const auto chosen = self->with_state([&](ConversationsState& s) -> std::optional<std::string> {
        for (const auto& t : s.sms_threads) {
            std::vector<std::string> keys;
            // The whole list of keys must match in order, so a group isn't mistaken for a
            // conversation with one of its members. If nothing matches yet, the wish stays for the
            // next refresh.
            std::ranges::transform(t.addresses, std::back_inserter(keys), [](const auto& a) { return number_key(a); });
            if (keys == *pending) return t.id;
        }
        return std::nullopt;
    });
    if (chosen) {
        // Cleared before opening; otherwise each later refresh would bring the user back to this
        // conversation.
        self->set_pending(std::nullopt);
        self->open_thread(host, *chosen);
    }
}

boost::asio::awaitable<void> Conversations::deliver(std::shared_ptr<Conversations> self, core_host::CoreHost& host,
                                                    std::shared_ptr<core::node::Node> node, DeviceId device,
                                                    std::vector<std::string> to, std::string text,
                                                    std::string local_id,
                                                    std::vector<protocol::SmsAttachment> attachments,
                                                    std::uint64_t moves) {
    // The recipients are copied into the request because their keys are needed again below, when
    // the conversation has to be found in the phone's list.
    auto sending = requests::sms_send(node, device, protocol::SmsSend{to, text, std::move(attachments)});
    auto result = co_await std::move(sending);
    self->with_state([&](ConversationsState& s) {
        s.sending = false;
        if (result) return;
        // The echo is looked up by id because the list may have changed during the wait, and it
        // may no longer be there. Marking it failed is what lets merge_page keep it and retry
        // accept it. After a success it stays pending until the phone's newest page replaces it.
        auto echo = std::ranges::find(s.sms_messages, local_id, &SmsRecord::id);
        if (echo != s.sms_messages.end()) echo->status = "failed";
    });
    notify(host);
    if (!result) {
        host.app().toast(send_failure_text(result.error()));
        co_return;
    }
    // The phone lists its sent message a moment after it answered.
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(600));
    co_await pause.async_wait(boost::asio::use_awaitable);
    const bool open = self->with_state([](ConversationsState& s) { return s.open.has_value(); });
    // A text to a new number has no conversation to show until the phone lists one. It is opened
    // later only if the user hasn't moved since: sent at move 7 and closed since, the counter
    // reads 8 and the page stays where it is.
    if (!open && self->m_moves.load() == moves) {
        std::vector<std::string> keys;
        std::ranges::transform(to, std::back_inserter(keys), [](const auto& a) { return number_key(a); });
        self->set_pending(std::move(keys));
    }
    self->refresh_threads(host);
    if (open) self->fetch_messages(host, std::nullopt);
}

void Conversations::open(core_host::CoreHost& host, const DeviceId& device) {
    const auto folder = cache_folder(host);
    const bool changed = with_state([&](ConversationsState& s) {
        // Lets on_messages_changed refresh again after trim_held let everything go. It is done
        // even when the phone is the same, because that is the case after a trim. The refresh
        // below then fills the lists.
        s.dropped = false;
        if (s.device == device) return false;
        reset_for(s, device, folder);
        return true;
    });
    if (changed) notify(host);
    refresh_threads(host);
}

void Conversations::open_thread(core_host::CoreHost& host, const std::string& id) {
    const auto folder = cache_folder(host);
    // Counts the user's moves, so deliver can tell that the page has gone elsewhere since a text
    // was sent.
    ++m_moves;
    with_state([&](ConversationsState& s) {
        s.compose_to.reset();
        s.compose_name.reset();
        if (s.open != id) {
            auto taken = std::exchange(s.sms_messages, {});
            if (s.open && !is_chat_id(*s.open)) {
                // An earlier copy of the same conversation goes first, so each has at most one
                // entry. New copies are added at the end, which leaves the one left longest ago in
                // front, and that is the one dropped when the cache is over its bound.
                std::erase_if(s.message_cache, [&](const auto& e) { return e.first == *s.open; });
                // Only the newest page is kept for coming back: the rest is paged in again.
                if (taken.size() > page_size) taken.erase(taken.begin() + page_size, taken.end());
                if (!taken.empty()) s.message_cache.emplace_back(*s.open, std::move(taken));
                if (s.message_cache.size() > cached_conversations) s.message_cache.erase(s.message_cache.begin());
            }
            s.open = id;
            const auto cached = std::ranges::find(s.message_cache, id, &std::pair<std::string, std::vector<SmsRecord>>::first);
            // The cached page is moved out and shown as Ready at once, while the fetch below
            // brings it up to date. Without a copy the pane shows Loading.
            if (cached != s.message_cache.end()) {
                s.sms_messages = std::move(cached->second);
                s.message_cache.erase(cached);
            }
            s.chat_messages.clear();
            // Until the newest page has answered it isn't known whether older messages exist;
            // merge_page sets this again.
            s.more = false;
            s.older_failed = false;
            s.attachment.reset();
            s.thread_status = s.sms_messages.empty() ? LoadStatus::Loading : LoadStatus::Ready;
        }
        // Runs also when the conversation was already open, so texts that came in since then count
        // as read.
        update_mark(s, id, folder);
    });
    // A chat comes from the local store. sync_chat reads it and notifies, so nothing is asked of
    // the phone here.
    if (is_chat_id(id)) {
        sync_chat(host);
        return;
    }
    notify(host);
    fetch_messages(host, std::nullopt);
}

// Besides emptying the pane this drops a pending wish to open a conversation; otherwise a list
// arriving late would open one the user has just left. A send under way goes on.
void Conversations::close_thread(core_host::CoreHost& host) {
    ++m_moves;
    set_pending(std::nullopt);
    with_state([](ConversationsState& s) {
        s.open.reset();
        s.thread_status = LoadStatus::Idle;
        s.compose_to.reset();
        s.compose_name.reset();
        s.sms_messages.clear();
        s.chat_messages.clear();
        s.more = false;
        s.attachment.reset();
    });
    notify(host);
}

void Conversations::start_chat(core_host::CoreHost& host, const DeviceId& device, std::string number, std::string name) {
    number = trimmed(number);
    name = trimmed(name);
    if (number.empty()) return;
    ++m_moves;
    const auto key = number_key(number);
    const auto folder = cache_folder(host);
    const auto found = with_state([&](ConversationsState& s) -> std::optional<std::string> {
        // Another phone means another list, so the state starts anew before the search; no match
        // can come from the previous phone's conversations.
        if (s.device != device) reset_for(s, device, folder);
        // A number without a digit has no key to compare, and no composer is set up for it.
        if (key.empty()) return std::nullopt;
        for (const auto& t : s.sms_threads) {
            // Only conversations with a single address count, so writing to one person never lands
            // in a group that person belongs to.
            if (t.addresses.size() == 1 && number_key(t.addresses[0]) == key) {
                s.compose_to.reset();
                s.compose_name.reset();
                return t.id;
            }
        }
        s.open.reset();
        s.thread_status = LoadStatus::Idle;
        s.sms_messages.clear();
        s.chat_messages.clear();
        s.more = false;
        s.compose_to = number;
        // A name that merely repeats the number adds nothing, so the composer then shows the
        // number alone.
        s.compose_name = name.empty() || name == number ? std::nullopt : std::optional(name);
        return std::nullopt;
    });
    if (found) {
        set_pending(std::nullopt);
        open_thread(host, *found);
    } else {
        // The held list may be out of date. Should the refresh below bring a conversation with
        // this number, load_threads opens it in place of the empty composer.
        if (!key.empty()) set_pending(std::vector<std::string>{key});
        notify(host);
    }
    refresh_threads(host);
}

// Shows the stored chats first, since they need no answer from the phone, then asks for the SMS
// list. One request per generation runs at a time: a second call during it sets threads_again and
// returns. After a reset the mark no longer matches the generation, so a new request starts at
// once.
void Conversations::refresh_threads(core_host::CoreHost& host) {
    sync_chat(host);
    auto node = host.try_node();
    const auto [device, generation, ask] = with_state([&](ConversationsState& s) {
        // Loading is shown only while there is nothing to show; a refresh behind a filled list
        // doesn't disturb it.
        if (s.sms_threads.empty() && s.chat_threads.empty()) s.status = LoadStatus::Loading;
        bool ask = s.device && node;
        if (ask && s.threads_refreshing == s.generation) {
            s.threads_again = true;
            ask = false;
        } else if (ask) {
            s.threads_refreshing = s.generation;
        }
        return std::tuple(s.device, s.generation, ask);
    });
    if (!device) return;
    notify(host);
    if (ask) host.spawn(load_threads(shared_from_this(), host, std::move(node), *device, generation));
}

void Conversations::fetch_messages(core_host::CoreHost& host, std::optional<std::int64_t> before) {
    auto node = host.try_node();
    const auto [device, open, generation, ask] = with_state([&](ConversationsState& s) {
        bool ask = true;
        // Only the newest page is limited to one request at a time, per generation and
        // conversation. An older page is guarded by loading_older and goes ahead even while the
        // newest is being refreshed.
        if (!before && node && s.device && s.open && !is_chat_id(*s.open)) {
            auto key = std::pair(s.generation, *s.open);
            if (s.messages_refreshing == key) {
                s.messages_again = true;
                ask = false;
            } else {
                s.messages_refreshing = std::move(key);
            }
        }
        return std::tuple(s.device, s.open, s.generation, ask);
    });
    if (!ask) return;
    if (device && open && is_chat_id(*open)) {
        sync_chat(host);
    } else if (node && device && open) {
        host.spawn(load_messages(shared_from_this(), host, std::move(node), *device, *open, before, generation));
        return;
    }
    // Nothing will answer, so nothing would clear the mark that an older page is on its way.
    if (before) {
        with_state([](ConversationsState& s) {
            s.loading_older = false;
            ++s.older_answered;
        });
        notify(host);
    }
}

// Asks for the page before the oldest held row, unless a reason speaks against it. shown_oldest is
// the id of the oldest row the view has: if the list already reaches further back, the view must
// catch up first, or one scroll would ask for two pages.
void Conversations::load_older(core_host::CoreHost& host, std::string_view shown_oldest) {
    std::string_view held_back;
    const auto before = with_state([&](ConversationsState& s) -> std::optional<std::int64_t> {
        held_back = s.loading_older                              ? "a page is loading"
                    : s.older_failed                             ? "the last page failed"
                    : !s.more                                    ? "no more messages"
                    : s.open && is_chat_id(*s.open)              ? "a chat"
                    : s.sms_messages.empty()                     ? "no messages"
                    : s.sms_messages.size() >= max_held_messages ? "as far back as the view goes"
                    : s.sms_messages.back().id != shown_oldest   ? "older messages came in"
                                                                 : "";
        if (!held_back.empty()) return std::nullopt;
        // Set in the same with_state call as the tests, so a second call sees the page as already
        // on its way. fetch_messages or load_messages clears it.
        s.loading_older = true;
        return s.sms_messages.back().date;
    });
    if (!before) {
        logging::log(log_target, logging::Level::Debug, "older messages not asked for", {{"reason", std::string(held_back)}});
        return;
    }
    logging::log(log_target, logging::Level::Info, "asking for older messages", {{"before", std::to_string(*before)}});
    notify(host);
    fetch_messages(host, before);
}

// After a failed older page load_older refuses to ask, so that scrolling doesn't repeat the
// failure over and over. This lifts the block and asks for nothing itself.
void Conversations::retry_older() {
    with_state([](ConversationsState& s) { s.older_failed = false; });
}

// Copies the stored chats, their pictures and the open chat's messages into the state. Files are
// written before the state is touched, and the open chat is then marked read and read again.
// Without a phone or a node nothing changes.
void Conversations::sync_chat(core_host::CoreHost& host) {
    const auto device = with_state([](ConversationsState& s) { return s.device; });
    auto node = host.try_node();
    if (!device || !node) return;
    auto& store = host.store();
    auto threads = store.chat_threads(*device).value_or(std::vector<core::store::ChatThread>{});
    std::unordered_map<std::string, std::filesystem::path> avatars;
    std::unordered_map<std::string, std::filesystem::path> icons;
    const auto folder = cache_folder(host);
    if (make_folder(folder)) {
        const auto who = device->to_string() + " ";
        for (const auto& t : threads) {
            if (t.avatar && !t.avatar->empty()) {
                const auto& a = *t.avatar;
                // The first four bytes of the PNG signature decide the ending; anything else is
                // named as a JPEG.
                const bool png = a.size() >= 4 && a[0] == 0x89 && a[1] == 0x50 && a[2] == 0x4E && a[3] == 0x47;
                const auto name = "chat-avatar-" + hex16(hash_of(who + t.thread_id, a)) + (png ? ".png" : ".jpg");
                if (auto path = cache_image(folder, name, a)) avatars[t.thread_id] = *path;
            }
            // An icon belongs to the app, not the chat, so once it has a file the app's further
            // chats are skipped.
            if (t.app_icon && !t.app_icon->empty() && !icons.contains(t.app)) {
                const auto name = "chat-app-" + hex16(hash_of(who + t.app, *t.app_icon)) + ".png";
                if (auto path = cache_image(folder, name, *t.app_icon)) icons[t.app] = *path;
            }
        }
    }
    const auto open_chat = with_state([&](ConversationsState& s) -> std::optional<std::string> {
        s.chat_threads = std::move(threads);
        for (auto& [k, p] : avatars) keep_image(s.thread_images, k, p);
        for (auto& [k, p] : icons) keep_image(s.app_icons, k, p);
        // Pictures of chats and apps no longer stored go with them.
        const auto drop = [](const auto& entry) {
            std::error_code ignored;
            std::filesystem::remove(entry.second, ignored);
            return true;
        };
        std::erase_if(s.thread_images, [&](const auto& entry) {
            // The order of the conditions matters: drop deletes the file, so it comes last and is
            // reached only for a chat picture whose chat is gone. SMS pictures in the same map
            // stop at the first test.
            return is_chat_id(entry.first) &&
                   std::ranges::find(s.chat_threads, entry.first, &core::store::ChatThread::thread_id) ==
                       s.chat_threads.end() &&
                   drop(entry);
        });
        std::erase_if(s.app_icons, [&](const auto& entry) {
            return std::ranges::find(s.chat_threads, entry.first, &core::store::ChatThread::app) ==
                       s.chat_threads.end() &&
                   drop(entry);
        });
        // Statuses below Ready are idle and loading, and stored chats end both. A failure such as
        // offline ranks above Ready and stays, so that news about the phone isn't hidden.
        if (!s.chat_threads.empty() && s.status < LoadStatus::Ready) s.status = LoadStatus::Ready;
        // When the last chat of the filtered app is gone its filter entry disappears too. Keeping
        // the filter would leave an empty list with no entry selected.
        if (!s.app_filter.empty() && s.app_filter != "sms" &&
            std::ranges::none_of(s.chat_threads, [&](const auto& t) { return t.app == s.app_filter; })) {
            s.app_filter.clear();
        }
        return s.open && is_chat_id(*s.open) ? s.open : std::nullopt;
    });
    if (open_chat) {
        (void)store.mark_thread_read(*device, *open_chat);
        auto rows = store.chat_messages(*device, *open_chat, 100).value_or(std::vector<core::store::ChatMessage>{});
        // Read once more after marking, so the list shows the opened chat without its unread
        // count.
        auto fresh = store.chat_threads(*device).value_or(std::vector<core::store::ChatThread>{});
        with_state([&](ConversationsState& s) {
            s.chat_threads = std::move(fresh);
            // The user may have opened something else while the store was being read; these rows
            // then don't belong in the pane.
            if (s.open == open_chat) s.chat_messages = std::move(rows);
        });
    }
    notify(host);
}

void Conversations::filter_by_app(core_host::CoreHost& host, std::string app) {
    app = trimmed(app);
    const bool changed = with_state([&](ConversationsState& s) {
        if (s.app_filter == app) return false;
        s.app_filter = std::move(app);
        return true;
    });
    if (changed) notify(host);
}

/// A retry sends the text alone and leaves a staged attachment for the next message.
void Conversations::send_echoed(core_host::CoreHost& host, std::vector<std::string> to, const std::string& text,
                                const std::string* replaces) {
    const auto time = now_ms();
    const auto counter = ++m_send_counter;
    const auto moves = m_moves.load();
    // The counter tells apart two texts sent in the same millisecond. merge_page, retry and
    // deliver recognise an echo by the "local:" prefix or by the whole id.
    const auto local_id = "local:" + std::to_string(time) + ":" + std::to_string(counter);
    std::vector<protocol::SmsAttachment> attachments;
    const auto device = with_state([&](ConversationsState& s) -> std::optional<DeviceId> {
        // An attachment over the limit has an error and no data, so it can't be sent. With no
        // sendable attachment and a blank text the call ends before anything has changed.
        const bool sendable =
            replaces == nullptr && s.attachment && s.attachment->error.empty() && !s.attachment->data.empty();
        if (!sendable && blank(text)) return std::nullopt;
        std::optional<StagedAttachment> staged;
        if (sendable) staged = std::move(s.attachment);
        // Moving from the optional leaves it engaged, so it has to be emptied explicitly. This
        // also takes away an attachment that was refused, once a text goes out without it.
        if (replaces == nullptr) s.attachment.reset();
        if (replaces != nullptr) std::erase_if(s.sms_messages, [&](const SmsRecord& m) { return m.id == *replaces; });
        s.sending = true;
        s.compose_to.reset();
        s.compose_name.reset();
        SmsRecord echo{local_id, s.open.value_or(""), "", text, {}, "pending", time, true};
        // Recipients are joined with ", ", and retry splits at the same separator to get them
        // back.
        for (std::size_t i = 0; i < to.size(); ++i) echo.address += (i ? ", " : "") + to[i];
        if (staged) {
            const auto part_id = "local-part:" + std::to_string(time) + ":" + std::to_string(counter);
            if (staged->staged) s.part_paths[part_id] = *staged->staged;
            echo.parts.push_back({part_id, staged->mime, staged->data.size()});
            attachments.push_back({staged->mime, std::move(staged->data)});
        }
        // The echo goes to the front, where the newest rows are. A first text to a new number has
        // no open conversation to show it in and gets none.
        if (s.open) s.sms_messages.insert(s.sms_messages.begin(), std::move(echo));
        if (!s.device) s.sending = false;
        return s.device;
    });
    if (!device) return;
    notify(host);
    auto node = host.try_node();
    if (!node) {
        with_state([](ConversationsState& s) { s.sending = false; });
        notify(host);
        return;
    }
    host.spawn(deliver(shared_from_this(), host, std::move(node), *device, std::move(to), text, local_id,
                       std::move(attachments), moves));
}

void Conversations::send(core_host::CoreHost& host, std::vector<std::string> to, const std::string& text) {
    send_echoed(host, std::move(to), text, nullptr);
}

bool Conversations::retry(core_host::CoreHost& host, const std::string& local_id) {
    const auto failed = with_state([&](ConversationsState& s) -> std::optional<SmsRecord> {
        const auto echo = std::ranges::find(s.sms_messages, local_id, &SmsRecord::id);
        // Only an echo that has failed may be sent again; a pending one may still arrive, and
        // would then be sent twice. The record is copied out because send_echoed removes the
        // original.
        if (echo == s.sms_messages.end() || !echo->id.starts_with("local:") || echo->status != "failed") {
            return std::nullopt;
        }
        return *echo;
    });
    // The echo keeps only an attachment's id, type and size, not its bytes. A message that had no
    // text therefore has nothing left to send again.
    if (!failed || blank(failed->body)) return false;
    // The echo lists its recipients as send() joined them.
    std::vector<std::string> to;
    for (std::string_view rest = failed->address; !rest.empty();) {
        // "5550100199, 5550100142" gives two recipients. Without a further separator substr takes
        // everything that is left, and the empty rest ends the loop.
        const auto comma = rest.find(", ");
        to.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 2);
    }
    if (to.empty()) return false;
    send_echoed(host, std::move(to), failed->body, &local_id);
    return true;
}

void Conversations::send_chat_reply(core_host::CoreHost& host, const std::string& text) {
    const auto body = trimmed(text);
    if (body.empty()) return;
    const auto time = now_ms();
    const auto [device, thread] = with_state([&](ConversationsState& s) {
        s.sending = true;
        if (s.device && s.open) {
            core::store::ChatMessage pending;
            // The negative id marks the row as pending, which build_view reads from the sign. Zero
            // has no negative, so a time of 0 becomes -1.
            pending.id = time == 0 ? -1 : -time;
            pending.peer = *s.device;
            pending.thread_id = *s.open;
            pending.text = body;
            pending.time_ms = time;
            pending.self_sent = true;
            s.chat_messages.push_back(std::move(pending));
        }
        return std::pair(s.device, s.open);
    });
    auto node = host.try_node();
    if (!device || !thread || !node) {
        with_state([](ConversationsState& s) { s.sending = false; });
        notify(host);
        return;
    }
    notify(host);
    host.spawn(reply_chat(shared_from_this(), host, std::move(node), *device, *thread, body));
}

void Conversations::attach_file(core_host::CoreHost& host, std::string name, std::string mime, std::vector<std::uint8_t> data) {
    // The size text is made before the data is moved away, so a refused file can still tell its
    // size.
    StagedAttachment a{std::move(name), std::move(mime), {}, {}, size_text(data.size()), {}, {}};
    const auto folder = cache_folder(host);
    if (make_folder(folder)) {
        const auto path = folder / ("mms-stage-" +
                                    hex16(fnv1a(std::string_view(reinterpret_cast<const char*>(data.data()),
                                                                 data.size()))) +
                                    "." + std::string(media_extension(a.mime)));
        std::error_code ec;
        // The name is a hash of the content, so staging the same file again finds the copy already
        // there. If it can't be written, the attachment can still be sent but has no preview.
        if (std::filesystem::exists(path, ec) || write_file(path, data)) a.staged = path;
    }
    if (a.staged && !a.mime.starts_with("audio/")) a.preview = file_url(*a.staged).toStdString();
    // Only a file within the limit hands over its bytes. A larger one stays visible with its name,
    // size and error, and send_echoed sees the missing data and leaves it out.
    if (data.size() > max_attachment_bytes) {
        a.error = QCoreApplication::translate("Messages", "Attachment is %1 (MMS supports up to 900 KB)").arg(q(a.size_text)).toStdString();
    } else {
        a.data = std::move(data);
    }
    with_state([&](ConversationsState& s) { s.attachment = std::move(a); });
    notify(host);
}

// For a file that was refused before its bytes were at hand. It takes the place of whatever was
// staged, and having an error and no data it can't be sent.
void Conversations::set_attachment_error(core_host::CoreHost& host, std::string name, std::string error) {
    with_state([&](ConversationsState& s) {
        s.attachment = StagedAttachment{std::move(name), {}, {}, {}, {}, std::move(error), {}};
    });
    notify(host);
}

void Conversations::clear_attachment(core_host::CoreHost& host) {
    const bool had = with_state([](ConversationsState& s) { return std::exchange(s.attachment, std::nullopt).has_value(); });
    if (had) notify(host);
}

// Deletes the files, then everything in the state that might point at them. The raised generation
// keeps answers still on their way from filling the emptied lists. The phone followed and the open
// conversation stay, so a later refresh can load them again.
void Conversations::clear_cache(core_host::CoreHost& host) {
    (void)delete_cache_files(cache_folder(host));
    with_state([](ConversationsState& s) {
        ++s.generation;
        s.sms_threads.clear();
        s.chat_threads.clear();
        s.sms_messages.clear();
        s.chat_messages.clear();
        s.part_paths.clear();
        s.thread_images.clear();
        s.app_icons.clear();
        s.message_cache.clear();
        s.read_marks.clear();
        s.attachment.reset();
        s.more = false;
        s.loading_older = false;
        s.older_failed = false;
    });
    notify(host);
}

std::optional<std::string> newest_sms_code(const std::vector<SmsThread>& threads, std::int64_t now_ms) {
    if (threads.empty()) return std::nullopt;
    const auto& first = threads.front();
    // Compared this way round so that a hostile date cannot overflow the subtraction.
    if (first.unread == 0 || first.date < now_ms - 59'999) return std::nullopt;
    return core::otp::find_code(first.snippet);
}

void Conversations::on_messages_changed(core_host::CoreHost& host,
                                        const std::shared_ptr<notifications::Notifications>& notices,
                                        const DeviceId& device) {
    // Comes before the check on the followed phone, because codes are copied from any phone, even
    // when the page follows another.
    if (notices && notices->auto_copy_on()) {
        if (auto node = host.try_node()) host.spawn(check_newest_sms_code(std::move(node), device, notices));
    }
    // After trim_held the phone is still named but no longer counts as followed. Refreshing it
    // would fill the memory again that was just given up.
    const auto [followed, open] = with_state(
        [&](ConversationsState& s) { return std::pair(s.device == device && !s.dropped, s.open.has_value()); });
    if (!followed) return;
    refresh_threads(host);
    if (open) fetch_messages(host, std::nullopt);
}

std::string_view trim_word(Trim trim) {
    switch (trim) {
    case Trim::Empty: return "empty";
    case Trim::Dropped: return "dropped";
    case Trim::Busy: return "busy";
    }
    return "empty";
}

Trim Conversations::trim_held(core_host::CoreHost* host) {
    const Trim done = with_state([](ConversationsState& s) {
        // A staged attachment and a text being sent exist nowhere else, so nothing is dropped
        // while either is there.
        if (s.sending || s.attachment) return Trim::Busy;
        if (s.sms_threads.empty() && s.chat_threads.empty() && s.sms_messages.empty() && s.chat_messages.empty() &&
            s.message_cache.empty() && s.part_paths.empty() && s.thread_images.empty() && s.app_icons.empty() &&
            !s.open && s.status == LoadStatus::Idle)
            return Trim::Empty;
        // Keeps what can't be asked of the phone again: which phone is followed and what was read.
        // The raised generation keeps answers on their way from filling the state anew, and
        // dropped stays set until the page calls open.
        auto device = s.device;
        auto marks = std::move(s.read_marks);
        const auto generation = s.generation + 1;
        s = ConversationsState{};
        s.generation = generation;
        s.device = std::move(device);
        s.read_marks = std::move(marks);
        s.dropped = true;
        return Trim::Dropped;
    });
    if (done == Trim::Dropped && host != nullptr) notify(*host);
    return done;
}

void Conversations::forget_device(core_host::CoreHost& host, const DeviceId& device) {
    // Cached names hold hashes, so they don't tell which phone a file belongs to. The files of all
    // phones go, and a followed phone that stays has to be loaded again below.
    clear_cache(host);
    const auto followed = with_state([&](ConversationsState& s) -> std::optional<bool> {
        // Three outcomes: no value when no phone is followed, true when the removed one was
        // followed and the state has been reset, false when another is followed and needs its
        // lists back.
        if (!s.device) return std::nullopt;
        if (*s.device != device) return false;
        const auto generation = s.generation + 1;
        s = ConversationsState{};
        s.generation = generation;
        return true;
    });
    if (!followed) return;
    if (*followed) {
        notify(host);
        return;
    }
    refresh_threads(host);
    fetch_messages(host, std::nullopt);
}

namespace {

// Connects the node's events to the conversations: a change in a phone's messages refreshes them,
// a removed phone is forgotten. Other events pass without effect.
class MessagesStage : public core_host::EventStage {
public:
    MessagesStage(core_host::CoreHost& host, std::shared_ptr<Conversations> conversations,
                  std::shared_ptr<notifications::Notifications> notices)
        : m_host(host), m_conversations(std::move(conversations)), m_notices(std::move(notices)) {}
    void after_apply(const core::node::NodeEvent& event) override {
        if (const auto* changed = std::get_if<core::node::event::ChatChanged>(&event)) {
            m_conversations->on_messages_changed(m_host, m_notices, changed->peer);
        } else if (const auto* removed = std::get_if<core::node::event::PeerRemoved>(&event)) {
            m_conversations->forget_device(m_host, removed->peer);
        }
    }

private:
    // A plain reference, so the host must outlive this stage; the other two members are shared and
    // kept alive from here.
    core_host::CoreHost& m_host;
    std::shared_ptr<Conversations> m_conversations;
    // Copies a code that has just arrived, when its setting asks for that.
    std::shared_ptr<notifications::Notifications> m_notices;
};

}  // namespace

std::shared_ptr<core_host::EventStage> messages_stage(core_host::CoreHost& host,
                                                      std::shared_ptr<Conversations> conversations,
                                                      std::shared_ptr<notifications::Notifications> notices) {
    return std::make_shared<MessagesStage>(host, std::move(conversations), std::move(notices));
}

}  // namespace vellumtide::desktop::messages
