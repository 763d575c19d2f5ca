#include "notifications/notification_store.hpp"

#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "notifications/notifications.hpp"
#include "base/logging.hpp"
#include "base/os_text.hpp"
#include "base/shortened_wait.hpp"
#include "base/strict_json.hpp"
#include "base/threads.hpp"

#include "vellumtide/core/clipboard/otp.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

namespace vellumtide::desktop::notification_store {

namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using json = nlohmann::ordered_json;
using Level = logging::Level;

constexpr std::string_view target = "vellumtide_desktop::notification_store";
// Changes within this span go to disk in one write.
constexpr auto default_save_delay = std::chrono::seconds(2);
constexpr auto prune_interval = std::chrono::seconds(600);
// Bounds on what a start reads back: the rules hold a line or two per app; the history at most 300 entries,
// which leaves each of them over 200 KiB.
constexpr platform::files::FileKind rules_kind{.max_bytes = 4 * 1024 * 1024, .aside_suffix = ".bad"};
constexpr platform::files::FileKind history_kind{.max_bytes = 64 * 1024 * 1024, .aside_suffix = ".bad"};

/// An entry of the history as it stood at a save, and what that save wrote for it.
struct Filed {
    state::HistoryEntry raw;
    state::HistoryEntry written;
};
using FiledKey = std::tuple<protocol::DeviceId, std::string, std::int64_t>;

/// The saving of one program's files, shared by the threads and the listener that `start` made.
struct Saving {
    explicit Saving(DesktopContext c) : context(std::move(c)) {}
    DesktopContext context;
    std::atomic<bool> pending{false};
    std::mutex write_mutex;  // one save reads the state and writes at a time, so the newest state is written last
    // The last save's entries (under write_mutex): one unchanged since is not redacted again, since the code
    // finder reads every text of it and a busy phone changes the history many times a second.
    std::map<FiledKey, Filed> filed;
};

// ---- writing ------------------------------------------------------------------------------------

class Writer {
public:
    void raw(std::string_view text) { m_out += text; }
    void string(std::string_view text) {
        m_out += '"';
        // Runs that need no escape go in whole: the history file is written again on every change.
        std::size_t plain = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x20 && c != '"' && c != '\\') continue;
            m_out.append(text.substr(plain, i - plain));
            plain = i + 1;
            switch (c) {
            case '"': m_out += "\\\""; break;
            case '\\': m_out += "\\\\"; break;
            case '\b': m_out += "\\b"; break;
            case '\t': m_out += "\\t"; break;
            case '\n': m_out += "\\n"; break;
            case '\f': m_out += "\\f"; break;
            case '\r': m_out += "\\r"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                m_out += "\\u00";
                m_out += hex[u >> 4];
                m_out += hex[u & 15];
            }
            }
        }
        m_out.append(text.substr(plain));
        m_out += '"';
    }
    void number(std::int64_t n) { m_out += std::to_string(n); }
    void unsigned_number(std::uint64_t n) { m_out += std::to_string(n); }
    void boolean(bool b) { m_out += b ? "true" : "false"; }
    void bytes(std::span<const std::uint8_t> data) {
        m_out += '[';
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i != 0) m_out += ',';
            m_out += std::to_string(data[i]);
        }
        m_out += ']';
    }
    /// Starts a member of the object being written.
    void key(std::string_view name) {
        if (m_first) m_first = false;
        else m_out += ',';
        string(name);
        m_out += ':';
    }
    void open_object() {
        m_out += '{';
        m_first = true;
    }
    void close_object() {
        m_out += '}';
        m_first = false;
    }
    void open_array() {
        m_out += '[';
        m_first = true;
    }
    void close_array() {
        m_out += ']';
        m_first = false;
    }
    /// Before an element of the array being written.
    void element() {
        if (m_first) m_first = false;
        else m_out += ',';
    }
    /// Writes `items` as an array of objects, each filled by `write`.
    template <typename Items, typename Write>
    void objects(const Items& items, Write write) {
        open_array();
        for (const auto& item : items) {
            element();
            open_object();
            write(item);
            close_object();
        }
        close_array();
    }
    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
    bool m_first = true;
};

void write_notification(Writer& w, const protocol::Notification& n) {
    w.open_object();
    w.key("key"), w.string(n.key);
    w.key("app"), w.string(n.app);
    w.key("app_name"), w.string(n.app_name);
    if (n.title) w.key("title"), w.string(*n.title);
    if (n.text) w.key("text"), w.string(*n.text);
    if (n.sub) w.key("sub"), w.string(*n.sub);
    w.key("when"), w.number(n.when);
    w.key("actions");
    w.objects(n.actions, [&](const auto& a) {
        w.key("id"), w.string(a.id);
        w.key("title"), w.string(a.title);
        w.key("reply"), w.boolean(a.reply);
    });
    w.key("silent"), w.boolean(n.silent);
    if (n.ongoing) w.key("ongoing"), w.boolean(true);
    if (n.icon) w.key("icon"), w.bytes(*n.icon);
    if (n.image) w.key("image"), w.bytes(*n.image);
    if (n.live) {
        const auto& l = *n.live;
        w.key("live");
        w.open_object();
        w.key("v"), w.unsigned_number(l.v);
        if (l.progress) w.key("progress"), w.unsigned_number(*l.progress);
        if (l.max) w.key("max"), w.unsigned_number(*l.max);
        if (l.indeterminate) w.key("indeterminate"), w.boolean(true);
        if (l.chip) w.key("chip"), w.string(*l.chip);
        if (!l.segments.empty()) {
            w.key("segments");
            w.objects(l.segments, [&](const auto& s) {
                w.key("length"), w.unsigned_number(s.length);
                if (s.color) w.key("color"), w.unsigned_number(*s.color);
            });
        }
        if (!l.points.empty()) {
            w.key("points");
            w.objects(l.points, [&](const auto& p) {
                w.key("position"), w.unsigned_number(p.position);
                if (p.color) w.key("color"), w.unsigned_number(*p.color);
            });
        }
        if (l.chronometer) w.key("chronometer"), w.boolean(true);
        if (l.countdown) w.key("countdown"), w.boolean(true);
        w.close_object();
    }
    if (n.conversation) {
        const auto& c = *n.conversation;
        w.key("conversation");
        w.open_object();
        w.key("v"), w.unsigned_number(c.v);
        w.key("title"), w.string(c.title);
        if (c.group) w.key("group"), w.boolean(true);
        if (c.avatar) w.key("avatar"), w.bytes(*c.avatar);
        if (!c.messages.empty()) {
            w.key("messages");
            w.objects(c.messages, [&](const auto& m) {
                if (m.sender) w.key("sender"), w.string(*m.sender);
                w.key("text"), w.string(m.text);
                w.key("time"), w.number(m.time);
                if (m.self_sent) w.key("self_sent"), w.boolean(true);
                if (m.avatar) w.key("avatar"), w.bytes(*m.avatar);
            });
        }
        w.close_object();
    }
    w.close_object();
}

std::expected<void, platform::files::SaveError> write_atomically(const fs::path& path, const std::string& content) {
    fs::path temporary = path;
    temporary.replace_extension("json.tmp");
    return platform::files::save_atomically(path, content, platform::files::SaveOptions(0600, temporary));
}

// ---- reading ------------------------------------------------------------------------------------

struct Refused {
    std::string why;
};

[[noreturn]] void refuse(std::string why) { throw Refused{std::move(why)}; }

ReadError malformed(std::string why) { return {ReadError::Kind::Malformed, std::move(why)}; }
ReadError invalid(std::string why) { return {ReadError::Kind::Invalid, std::move(why)}; }

/// The members of an object, each known name at most once (the strict parser already refused repeats).
const json& object(const json& v, std::string_view what) {
    if (!v.is_object()) refuse(std::string(what) + " is not an object");
    return v;
}

const json* member(const json& o, std::string_view name) {
    auto it = o.find(std::string(name));
    return it == o.end() ? nullptr : &*it;
}

const json& required(const json& o, std::string_view name) {
    const json* v = member(o, name);
    if (v == nullptr) refuse("missing \"" + std::string(name) + "\"");
    return *v;
}

std::string text(const json& v, std::string_view name) {
    if (!v.is_string()) refuse("\"" + std::string(name) + "\" is not a string");
    return v.get<std::string>();
}

bool boolean(const json& v, std::string_view name) {
    if (!v.is_boolean()) refuse("\"" + std::string(name) + "\" is not true or false");
    return v.get<bool>();
}

std::int64_t i64(const json& v, std::string_view name) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    refuse("\"" + std::string(name) + "\" is not a 64-bit integer");
}

std::uint32_t u32(const json& v, std::string_view name) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
        v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(v.get<std::int64_t>());
    refuse("\"" + std::string(name) + "\" is not an unsigned 32-bit integer");
}

std::vector<std::uint8_t> bytes(const json& v, std::string_view name) {
    std::vector<std::uint8_t> out;
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        out.assign(s.begin(), s.end());
        return out;
    }
    if (!v.is_array()) refuse("\"" + std::string(name) + "\" is not bytes");
    out.reserve(v.size());
    for (const auto& b : v) {
        if (!b.is_number_integer() || b.is_number_float()) refuse("\"" + std::string(name) + "\" holds a non-byte");
        const auto n = b.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(b.get<std::uint64_t>(), 256))
                                              : b.get<std::int64_t>();
        if (n < 0 || n > 255) refuse("\"" + std::string(name) + "\" holds a value beyond a byte");
        out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

/// An optional member: absent or null is none.
template <typename F>
auto optional_of(const json& o, std::string_view name, F read) -> std::optional<decltype(read(o, name))> {
    const json* v = member(o, name);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return read(*v, name);
}

const json* list(const json& o, std::string_view name) {
    const json* v = member(o, name);
    if (v == nullptr) return nullptr;
    if (!v->is_array()) refuse("\"" + std::string(name) + "\" is not an array");
    return v;
}

protocol::Notification read_notification(const json& v) {
    const auto& o = object(v, "a notification");
    protocol::Notification n;
    n.key = text(required(o, "key"), "key");
    n.app = text(required(o, "app"), "app");
    n.app_name = text(required(o, "app_name"), "app_name");
    n.title = optional_of(o, "title", text);
    n.text = optional_of(o, "text", text);
    n.sub = optional_of(o, "sub", text);
    n.when = i64(required(o, "when"), "when");
    if (const json* actions = list(o, "actions")) {
        for (const auto& a : *actions) {
            const auto& ao = object(a, "an action");
            protocol::NotificationAction action;
            action.id = text(required(ao, "id"), "id");
            action.title = text(required(ao, "title"), "title");
            if (const json* r = member(ao, "reply")) action.reply = boolean(*r, "reply");
            n.actions.push_back(std::move(action));
        }
    }
    if (const json* s = member(o, "silent")) n.silent = boolean(*s, "silent");
    if (const json* s = member(o, "ongoing")) n.ongoing = boolean(*s, "ongoing");
    n.icon = optional_of(o, "icon", bytes);
    n.image = optional_of(o, "image", bytes);
    if (const json* lv = member(o, "live"); lv != nullptr && !lv->is_null()) {
        const auto& lo = object(*lv, "\"live\"");
        protocol::NotificationLive l;
        if (const json* x = member(lo, "v")) l.v = u32(*x, "v");
        l.progress = optional_of(lo, "progress", u32);
        l.max = optional_of(lo, "max", u32);
        if (const json* x = member(lo, "indeterminate")) l.indeterminate = boolean(*x, "indeterminate");
        l.chip = optional_of(lo, "chip", text);
        if (const json* segments = list(lo, "segments")) {
            for (const auto& s : *segments) {
                const auto& so = object(s, "a segment");
                l.segments.push_back({u32(required(so, "length"), "length"), optional_of(so, "color", u32)});
            }
        }
        if (const json* points = list(lo, "points")) {
            for (const auto& p : *points) {
                const auto& po = object(p, "a point");
                l.points.push_back({u32(required(po, "position"), "position"), optional_of(po, "color", u32)});
            }
        }
        if (const json* x = member(lo, "chronometer")) l.chronometer = boolean(*x, "chronometer");
        if (const json* x = member(lo, "countdown")) l.countdown = boolean(*x, "countdown");
        n.live = std::move(l);
    }
    if (const json* cv = member(o, "conversation"); cv != nullptr && !cv->is_null()) {
        const auto& co = object(*cv, "\"conversation\"");
        protocol::NotificationConversation c;
        if (const json* x = member(co, "v")) c.v = u32(*x, "v");
        c.title = text(required(co, "title"), "title");
        if (const json* x = member(co, "group")) c.group = boolean(*x, "group");
        c.avatar = optional_of(co, "avatar", bytes);
        if (const json* messages = list(co, "messages")) {
            for (const auto& m : *messages) {
                const auto& mo = object(m, "a message");
                protocol::NotificationChatMessage message;
                message.sender = optional_of(mo, "sender", text);
                message.text = text(required(mo, "text"), "text");
                message.time = i64(required(mo, "time"), "time");
                if (const json* x = member(mo, "self_sent")) message.self_sent = boolean(*x, "self_sent");
                message.avatar = optional_of(mo, "avatar", bytes);
                c.messages.push_back(std::move(message));
            }
        }
        n.conversation = std::move(c);
    }
    return n;
}

/// The files are plain UTF-8: a byte-order mark is a sign of a file written by something else.
bool has_bom(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF"); }


bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A text naming more codes than this has every run of digits masked instead of one code at a time.
constexpr std::size_t max_code_rounds = 32;

/// Masks every place `code` stands in `text` as a whole run of digits, and as two halves split by a dash or a
/// space (the forms the code finder reads as one code); whether it stood anywhere.
bool mask_code(std::string& text, const std::string& code) {
    bool masked = false;
    const auto mask_all = [&](const std::string& form) {
        for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
            const auto end = at + form.size();
            if ((at > 0 && is_digit(text[at - 1])) || (end < text.size() && is_digit(text[end]))) continue;
            std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(at), form.size(), '*');
            masked = true;
        }
    };
    mask_all(code);
    if (code.size() == 6 || code.size() == 8) {
        const auto half = code.size() / 2;
        for (const char between : {'-', ' '}) mask_all(code.substr(0, half) + between + code.substr(half));
    }
    return masked;
}

/// Masks every run of three or more digits.
void mask_digit_runs(std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_digit(text[end])) ++end;
        if (end - i >= 3) std::fill(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(end), '*');
        i = end;
    }
}

/// Masks every run of four to eight digits: codes in a form the finder does not read.
void mask_code_length_runs(std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_digit(text[end])) ++end;
        if (end - i >= 4 && end - i <= 8)
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(end), '*');
        i = end;
    }
}

/// Codes of letters and digits, and digits in spaced groups, near an English keyword: forms the finder does not
/// offer to copy, masked all the same.
std::string mask_keyword_codes(std::string_view text) {
    static constexpr std::array<std::string_view, 9> keywords{"code", "otp", "pin", "passcode", "password",
                                                               "verification", "verify", "one-time", "2fa"};
    // In ASCII alone: the program runs in the user's locale, where a Turkish 'I' would miss "pin" and the bytes
    // of a UTF-8 letter would count as letters of a word.
    const std::string lower = ascii_lower(text);
    if (std::ranges::none_of(keywords, [&](std::string_view k) { return lower.find(k) != std::string::npos; }))
        return std::string(text);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto word_char = [&](char c) { return digit(c) || upper(c) || (c >= 'a' && c <= 'z'); };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!word_char(text[i])) {
            out += text[i++];
            continue;
        }
        // One word, with a single dash or space between two runs of three digits taken as part of it.
        std::size_t end = i;
        while (end < text.size() && word_char(text[end])) ++end;
        std::size_t word_end = end;
        if (end - i == 3 && end + 4 <= text.size() && (text[end] == '-' || text[end] == ' ') &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(end),
                        digit)) {
            std::size_t next = end + 1;
            std::size_t next_end = next;
            while (next_end < text.size() && digit(text[next_end])) ++next_end;
            if (next_end - next == 3 && (next_end == text.size() || !word_char(text[next_end]))) word_end = next_end;
        }
        const std::string_view word = text.substr(i, word_end - i);
        std::size_t digits = 0;
        std::size_t letters = 0;
        bool lower_case = false;
        for (const char c : word) {
            if (digit(c)) ++digits;
            else if (upper(c)) ++letters;
            else if (word_char(c)) lower_case = true;
        }
        const std::size_t length = digits + letters;
        if (digits > 0 && !lower_case && length >= 4 && length <= 8) out += std::string(word.size(), '*');
        else out += word;
        i = word_end;
    }
    return out;
}

}  // namespace

std::string redact_codes(std::string_view text_in) {
    std::string text(text_in);
    // Each round masks the code the finder names, so the next round finds the one after it.
    std::size_t rounds = 0;
    for (auto code = core::otp::find_code(text); code; code = core::otp::find_code(text)) {
        if (++rounds > max_code_rounds || !mask_code(text, *code)) {
            mask_digit_runs(text);
            break;
        }
    }
    return mask_keyword_codes(text);
}

state::HistoryEntry for_file(state::HistoryEntry entry) {
    auto& n = entry.notification;
    if (n.title) n.title = redact_codes(*n.title);
    if (n.text) n.text = redact_codes(*n.text);
    if (n.sub) n.sub = redact_codes(*n.sub);
    if (n.conversation)
        for (auto& m : n.conversation->messages) m.text = redact_codes(m.text);
    // A code the toast finds only with the title before the text ("Código" over "482913").
    for (std::size_t round = 0; round < max_code_rounds; ++round) {
        const auto code = notifications::one_time_code(n);
        if (!code) break;
        bool masked = false;
        for (auto* field : {&n.title, &n.text, &n.sub})
            if (*field) masked = mask_code(**field, *code) || masked;
        if (!masked) {
            if (n.text) mask_digit_runs(*n.text);
            break;
        }
    }
    // Whatever form a code takes, a notification that speaks of one keeps no run of a code's length.
    const auto speaks_of_code = [&] {
        for (const auto* field : {&n.title, &n.text, &n.sub})
            if (*field && core::otp::holds_keyword(**field)) return true;
        return false;
    };
    if (speaks_of_code())
        for (auto* field : {&n.title, &n.text, &n.sub})
            if (*field) mask_code_length_runs(**field);
    if (n.conversation)
        for (auto& m : n.conversation->messages)
            if (core::otp::holds_keyword(m.text)) mask_code_length_runs(m.text);
    return entry;
}

std::string_view rule_word(AppRule rule) {
    switch (rule) {
    case AppRule::Show: return "show";
    case AppRule::Quiet: return "quiet";
    case AppRule::Hidden: return "hidden";
    }
    return "show";
}

std::optional<AppRule> rule_of(std::string_view word) {
    if (word == "show") return AppRule::Show;
    if (word == "quiet") return AppRule::Quiet;
    if (word == "hidden") return AppRule::Hidden;
    return std::nullopt;
}

std::string encode_rules(const Rules& rules) {
    Writer w;
    w.open_object();
    w.key("history"), w.boolean(rules.history);
    w.key("apps");
    w.open_object();
    for (const auto& [id, entry] : rules.apps) {
        w.key(id);
        w.open_object();
        w.key("name"), w.string(entry.name);
        w.key("rule"), w.string(rule_word(entry.rule));
        w.key("expanded"), w.boolean(entry.expanded);
        w.close_object();
    }
    w.close_object();
    w.close_object();
    return w.take();
}

std::string encode_history(const std::vector<state::HistoryEntry>& history) {
    Writer w;
    w.objects(history, [&](const state::HistoryEntry& h) {
        w.key("device"), w.bytes(h.device.bytes());
        w.key("notification");
        write_notification(w, h.notification);
        w.key("removedAt"), w.number(h.removed_at);
    });
    return w.take();
}

std::expected<Rules, ReadError> parse_rules(std::string_view bytes_in) {
    if (has_bom(bytes_in)) return std::unexpected(malformed("a byte-order mark"));
    auto parsed = strict_json::parse(bytes_in);
    if (!parsed) return std::unexpected(malformed(std::move(parsed.error().message)));
    for (const auto& d : parsed->duplicates) {
        // The same app twice: the later entry stands. Any other repeat is a damaged file.
        if (d.object != "/apps") return std::unexpected(malformed("\"" + d.key + "\" occurs twice"));
    }
    try {
        const auto& o = object(parsed->value, "the rules");
        Rules rules;
        if (const json* h = member(o, "history")) rules.history = boolean(*h, "history");
        if (const json* apps = member(o, "apps")) {
            const auto& ao = object(*apps, "\"apps\"");
            for (const auto& [id, value] : ao.items()) {
                const auto& eo = object(value, "an app entry");
                AppEntry entry;
                if (const json* x = member(eo, "name")) entry.name = text(*x, "name");
                if (const json* x = member(eo, "rule")) {
                    const auto word = text(*x, "rule");
                    const auto rule = rule_of(word);
                    if (!rule) refuse("unknown rule \"" + word + "\"");
                    entry.rule = *rule;
                }
                if (const json* x = member(eo, "expanded")) entry.expanded = boolean(*x, "expanded");
                rules.apps[id] = std::move(entry);
            }
        }
        return rules;
    } catch (const Refused& r) {
        return std::unexpected(invalid(r.why));
    } catch (const json::exception& e) {
        return std::unexpected(invalid(e.what()));
    }
}

std::expected<std::vector<state::HistoryEntry>, ReadError> parse_history(std::string_view bytes_in) {
    if (has_bom(bytes_in)) return std::unexpected(malformed("a byte-order mark"));
    auto parsed = strict_json::parse_unique(bytes_in);
    if (!parsed) return std::unexpected(malformed(std::move(parsed.error().message)));
    try {
        if (!parsed->is_array()) refuse("the history is not an array");
        std::vector<state::HistoryEntry> out;
        out.reserve(parsed->size());
        for (const auto& v : *parsed) {
            const auto& o = object(v, "a history entry");
            const auto device = bytes(required(o, "device"), "device");
            if (!required(o, "device").is_array()) refuse("\"device\" is not an array");
            auto id = protocol::DeviceId::from_bytes(device);
            if (!id) refuse("\"device\" is not 32 bytes");
            state::HistoryEntry entry;
            entry.device = *id;
            entry.notification = read_notification(required(o, "notification"));
            entry.removed_at = i64(required(o, "removedAt"), "removedAt");
            out.push_back(std::move(entry));
        }
        return out;
    } catch (const Refused& r) {
        return std::unexpected(invalid(r.why));
    } catch (const json::exception& e) {
        return std::unexpected(invalid(e.what()));
    }
}

std::expected<void, platform::files::SaveError> save_rules(const fs::path& path, const Rules& rules) {
    return write_atomically(path, encode_rules(rules));
}

std::expected<void, platform::files::SaveError> save_history(const fs::path& path, const std::vector<state::HistoryEntry>& history) {
    return write_atomically(path, encode_history(history));
}

Rules rules_of(const state::AppState& state) {
    Rules rules;
    rules.history = state.history_enabled;
    for (const auto& [id, name] : state.notification_apps) rules.apps[id].name = name;
    for (const auto& [id, word] : state.app_rules) rules.apps[id].rule = rule_of(word).value_or(AppRule::Show);
    for (const auto& id : state.toggled_groups) rules.apps[id].expanded = true;
    return rules;
}

void apply_rules(const Rules& rules, state::AppState& state) {
    state.history_enabled = rules.history;
    for (const auto& [id, entry] : rules.apps) {
        if (!entry.name.empty()) state.notification_apps[id] = entry.name;
        if (entry.expanded) state.toggled_groups.insert(id);
        if (entry.rule != AppRule::Show) state.app_rules[id] = std::string(rule_word(entry.rule));
    }
}

void load(const fs::path& data_dir, state::AppState& state, std::int64_t now) {
    Rules rules;
    const auto rules_path = data_dir / rules_file;
    if (auto text = files::read_kept(rules_path, rules_kind)) {
        if (auto read = parse_rules(*text)) rules = std::move(*read);
        else {
            logging::log(target, Level::Warn, "unreadable; starting over",
                         {{"error", read.error().message}, {"file", rules_path.string()}});
            files::set_aside(rules_path, rules_kind, read.error().message);
        }
    }
    apply_rules(rules, state);
    if (!state.history_enabled) return;
    const auto history_path = data_dir / history_file;
    std::vector<state::HistoryEntry> history;
    if (auto text = files::read_kept(history_path, history_kind)) {
        if (auto read = parse_history(*text)) history = std::move(*read);
        else {
            logging::log(target, Level::Warn, "unreadable; starting over",
                         {{"error", read.error().message}, {"file", history_path.string()}});
            files::set_aside(history_path, history_kind, read.error().message);
        }
    }
    // A file written before the history kept only what its rows show still holds pictures and conversations.
    for (auto& entry : history) entry.notification = state::for_history(std::move(entry.notification));
    state.history = std::move(history);
    state.prune_history(now);
}

namespace {

/// Writes both files from the state now (the body of a scheduled save, after its delay).
void save(Saving& saving) {
    saving.pending.store(false);
    auto& host = saving.context.host;
    Rules rules;
    std::vector<state::HistoryEntry> history;
    std::lock_guard writing(saving.write_mutex);
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        rules = rules_of(shared.state);
        history = shared.state.history;
    }
    std::map<FiledKey, Filed> filed;
    for (auto& entry : history) {
        FiledKey key{entry.device, entry.notification.key, entry.removed_at};
        const auto before = saving.filed.find(key);
        auto written = before != saving.filed.end() && before->second.raw == entry ? before->second.written
                                                                                   : for_file(entry);
        filed.try_emplace(std::move(key), Filed{std::move(entry), written});
        entry = std::move(written);
    }
    saving.filed = std::move(filed);
    const auto& dir = saving.context.data_dir;
    if (auto saved = save_rules(dir / rules_file, rules); !saved)
        logging::log(target, Level::Warn, "can't save notification rules",
                     {{"error", platform::files::describe(saved.error())}});
    const auto history_path = dir / history_file;
    if (rules.history && !history.empty()) {
        if (auto saved = save_history(history_path, history); !saved)
            logging::log(target, Level::Warn, "can't save notification history",
                         {{"error", platform::files::describe(saved.error())}});
    } else {
        std::error_code ec;
        fs::remove(history_path, ec);
        if (ec) logging::log(target, Level::Warn, "can't save notification history", {{"error", ec.message()}});
    }
}

/// The gathering span: two seconds, unless VELLUMTIDE_TEST_NOTIFICATION_SAVE_MS names a shorter one in
/// milliseconds, which tests that await the written files set so as not to sit out the span each time.
std::chrono::milliseconds save_delay() {
    static const auto delay = [] {
        const char* text = std::getenv("VELLUMTIDE_TEST_NOTIFICATION_SAVE_MS");
        return shortened_wait(text != nullptr ? std::optional<std::string_view>(text) : std::nullopt,
                              default_save_delay);
    }();
    return delay;
}

void schedule_save(const std::shared_ptr<Saving>& saving) {
    if (saving->pending.exchange(true)) return;
    auto started = threads::spawn_named("save-notifications", [saving] {
        std::this_thread::sleep_for(save_delay());
        save(*saving);
    });
    if (!started) saving->pending.store(false);
}

}  // namespace

void start(const DesktopContext& context) {
    const auto saving = std::make_shared<Saving>(context);
    auto pruning = threads::spawn_named("prune-history", [saving] {
        auto& host = saving->context.host;
        while (true) {
            std::this_thread::sleep_for(prune_interval);
            bool changed = false;
            {
                auto& shared = host.shared();
                std::lock_guard lock(shared.state_mutex);
                const auto before = shared.state.history.size();
                shared.state.prune_history(saving->context.unix_ms());
                changed = shared.state.history.size() != before;
            }
            if (changed) host.notify(state::mask_history);
        }
    });
    if (!pruning)
        logging::log(target, Level::Warn, "history won't be trimmed while running",
                     {{"error", pruning.error().message()}});
    schedule_save(saving);
    context.state().listen(state::mask_history | state::mask_notification_apps, [saving] {
        schedule_save(saving);
        return true;
    });
}

void clear_history(const fs::path& data_dir) {
    std::error_code ec;
    fs::remove(data_dir / history_file, ec);
    const auto images = data_dir / "cache" / "images";
    for (fs::directory_iterator it(images, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        // The message, chat and photo features keep their pictures in the same cache.
        if (name.starts_with("sms-") || name.starts_with("mms-") || name.starts_with("chat-") ||
            name.starts_with("photo-"))
            continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

}  // namespace vellumtide::desktop::notification_store
