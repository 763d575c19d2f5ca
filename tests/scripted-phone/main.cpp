// A phone for end-to-end tests of the desktop program: a phone-role node with its own identity and data folder
// that pairs with a running program (by its link, or by comparing the six-digit code), then plays a script of
// phone behaviour. Commands come from a script file, then from standard input, one a line; what happens goes out
// on standard output, one event a line. The format is in README.md beside this file.

#include "hold.hpp"
#include "mirror_source.hpp"
#include "pc_viewer.hpp"
#include "storage.hpp"
#include "json_cbor.hpp"
#include "link.hpp"

#include "vellumtide/core/pairing/initiator.hpp"
#include "vellumtide/core/pairing/pairing_mode.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/pairing.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

// Plays the phone in end-to-end tests: each script line is split into a verb and its arguments,
// dispatched, and answered with one "ok" or "error" line on standard output. Pairing runs on a
// short-lived node, watched by a coroutine and completed by a finisher thread; that node has to be
// gone before the session is dialled as a Link, which later commands use. Events from the
// runtime's threads and from the script go through one shared, locked queue, which is also where
// "await" looks. The Phone keeps its settings and canned answers across sessions, so they must be
// set before the node or Link that copies them is made, except answers, which also reach a live
// Link.
extern char** environ;

namespace vellumtide::scripted_phone {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace node = core::node;
namespace status = node::event::pairing_status;
namespace ts = test_support;
using namespace std::chrono_literals;

// ---- output ---------------------------------------------------------------------------------------------------

/// Standard output, one event a line, kept also for the script's `await`. What nobody awaits is bounded.
class Events {
public:
    // Called from the script's thread, the finisher thread and the runtime's threads. Line breaks
    // become spaces first, so a text from the PC that holds one still makes a single event line.
    void emit(std::string line) {
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        // The lock covers both the write and the queue, so lines never interleave and the queue
        // has the order seen on standard output.
        std::lock_guard lock(m_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        // Standard output is buffered when it is a pipe; without the flush a test waiting for this
        // line could wait until the buffer fills.
        std::fflush(stdout);
        m_kept.push_back(std::move(line));
        if (m_kept.size() > max_kept) m_kept.pop_front();
        m_changed.notify_all();
    }

    /// Waits for an event whose first word is `word` (and, given, whose text contains `part`), taking it and
    /// every event before it; false after `limit`.
    bool await(const std::string& word, const std::string& part, std::chrono::seconds limit) {
        // The condition is tested before the first sleep, so an event that came before the "await"
        // command counts too. The wait gives up the mutex while asleep, which lets other threads
        // go on emitting.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (auto at = m_kept.begin(); at != m_kept.end(); ++at) {
                const auto first = at->substr(0, at->find(' '));
                // The first word must match exactly, while `part` may stand anywhere in the line;
                // an empty `part` is found in every line. "await paired" thus takes "paired ..."
                // but not "pair-failed ...".
                if (first == word && at->find(part) != std::string::npos) {
                    // Dropping the earlier events as well makes a script's awaits follow the order
                    // of events: after awaiting B, an A that came before B can't be awaited any
                    // more. The next "await" of the same word needs a newer event.
                    m_kept.erase(m_kept.begin(), at + 1);
                    return true;
                }
            }
            return false;
        });
    }

private:
    // Past this many unawaited lines the oldest are forgotten, so a late "await" can miss an event
    // that was printed long before.
    static constexpr std::size_t max_kept = 4096;
    // Guards m_kept and the writes to standard output. Nothing else is locked while it is held, so
    // emit can be called under either of the Phone's mutexes.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_kept;
};

// Made on first use, once even if several threads come at the same time, and shared by all of
// them. Callbacks can therefore emit without holding a pointer to the Phone.
Events& events() {
    static Events instance;
    return instance;
}

void emit(std::string line) { events().emit(std::move(line)); }

// ---- words ------------------------------------------------------------------------------------------------------

/// The first word of `text` and what follows it, spaces around trimmed.
std::pair<std::string, std::string> split_first(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    text.remove_prefix(begin);
    const auto end = text.find_first_of(" \t");
    // With no space after the word, `end` is npos and the whole text is the word. "call ringing
    // 555" gives "call" and "ringing 555"; the spaces inside the rest are kept, which JSON bodies
    // and message texts depend on.
    std::string first(text.substr(0, end));
    if (end == std::string_view::npos) return {first, {}};
    text.remove_prefix(end);
    const auto rest = text.find_first_not_of(" \t");
    if (rest == std::string_view::npos) return {first, {}};
    text.remove_prefix(rest);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return {first, std::string(text)};
}

// Splits on spaces and tabs with no quoting, so an argument can't hold a space. Commands that take
// free text use `rest` from split_first instead.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    // An empty first word marks the end, both for an empty text and after the last word. The pair
    // holds strings of its own, so `rest` can be overwritten with the result of the call that has
    // just read it.
    for (auto [first, rest] = split_first(text); !first.empty(); std::tie(first, rest) = split_first(rest)) {
        out.push_back(first);
    }
    return out;
}

std::expected<asio::ip::udp::endpoint, std::string> parse_address(const std::string& text) {
    // The last colon is the one before the port, since an IPv6 address has colons of its own:
    // "[::1]:4433" splits into "[::1]" and "4433", and the brackets are then taken off to leave
    // "::1".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::unexpected("not host:port: " + text);
    boost::system::error_code ec;
    auto host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // Takes numeric addresses only; a host name isn't looked up but sets `ec`, which is tested
    // together with the port below.
    const auto ip = asio::ip::make_address(host, ec);
    unsigned long port = 0;
    try {
        port = std::stoul(text.substr(colon + 1));
    } catch (...) {
        // Port 0 stands for "no usable number", so text that isn't a number, a number too large to
        // hold and a literal 0 all end in the same error.
        port = 0;
    }
    if (ec || port == 0 || port > 65535) return std::unexpected("not host:port: " + text);
    return asio::ip::udp::endpoint(ip, static_cast<std::uint16_t>(port));
}

/// A JSON text, or null for nothing.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> body_of(const std::string& text) {
    // Two levels of result: the outer one says whether the text was usable, the inner one whether
    // there is a body at all. An empty text is a success without a body, which callers that need
    // one must test for themselves.
    if (text.empty()) return std::optional<std::vector<std::uint8_t>>{};
    // With exceptions turned off the parser reports bad text as a discarded value, so the test
    // must come before the value is used.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected("not JSON: " + text);
    auto bytes = to_cbor(value);
    if (!bytes) return std::unexpected(bytes.error());
    return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

// Milliseconds since the Unix epoch by the wall clock, used for the dates in notifications and
// text threads.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- QR codes ---------------------------------------------------------------------------------------------------

/// The text of the QR code in a PNG, read by `zbarimg`, run directly (no shell) with its output in a pipe.
std::expected<std::string, std::string> decode_qr(const fs::path& png) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the spawned program. Only the copy made as its
    // standard output below survives, because a duplicated descriptor doesn't inherit the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string image = png.string();
    std::vector<std::string> args{"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", image};
    // The pointers lead into the strings of `args`, which must stay unchanged and alive until the
    // spawn call returns. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns an error number rather than setting errno, and looks the program up in PATH. The
    // parent's write end is closed right after, whether or not this worked: while it stayed open,
    // the read loop below would never see the end of the output.
    const int spawned = posix_spawnp(&pid, "zbarimg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::unexpected(std::string("can't run zbarimg"));
    }
    std::string text;
    char buffer[4096];
    // Reads to the end even when the text is already long enough and the rest is thrown away;
    // otherwise the program could block on a full pipe and the wait for its exit would never
    // return.
    for (ssize_t n = 0; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        // A link is short; more than this is not one.
        if (text.size() < 65'536) text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A program killed by a signal, a non-zero exit and an output of nothing but line ends all
    // count as no code found.
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0 || text.empty()) {
        return std::unexpected("no QR code in " + png.string());
    }
    // One code a line: the first one.
    return text.substr(0, text.find('\n'));
}

// ---- the phone --------------------------------------------------------------------------------------------------

std::string reason_text(const status::Failed& failed) {
    // The reason is either a ready text or one of the listed values. The text is tried first, so
    // the std::get below can't meet the wrong alternative.
    if (const auto* text = std::get_if<std::string>(&failed.reason)) return *text;
    switch (std::get<status::Reason>(failed.reason)) {
        case status::Reason::Denied: return "denied";
        case status::Reason::Declined: return "declined";
        case status::Reason::Expired: return "expired";
        case status::Reason::Unreachable: return "unreachable";
    }
    return "unknown";
}

/// The phone's key, made once and kept in its data folder.
std::expected<platform::p2p::SecretKey, std::string> load_or_make_key(const fs::path& file) {
    // The phone's device id comes from this key, so a data folder keeps its identity, and with it
    // its pairing, from run to run.
    platform::p2p::SecretKey key{};
    if (std::ifstream in(file, std::ios::binary); in) {
        in.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(key.size()));
        if (in.gcount() == static_cast<std::streamsize>(key.size())) return key;
        // A file that is too short is reported, not replaced: a new key would turn the phone into
        // another device that the PC hasn't paired with.
        return std::unexpected("a damaged key file: " + file.string());
    }
    std::random_device device;
    for (auto& byte : key) byte = static_cast<std::uint8_t>(device());
    // O_EXCL refuses a file that already exists, such as one the read above couldn't open, so a
    // key is never overwritten. Mode 0600 lets only the owner read it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("can't write " + file.string());
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    if (!written) return std::unexpected("can't write " + file.string());
    return key;
}

class Phone {
public:
    Phone(platform::runtime::Runtime& runtime, fs::path data, platform::p2p::SecretKey key)
        : m_runtime(runtime), m_data(std::move(data)), m_key(key) {
        // The public key is derived from the stored seed instead of being saved beside it, so the
        // two can't disagree.
        if (auto pair = platform::crypto::ed25519_from_seed(platform::crypto::Ed25519Seed(key))) m_public = pair->public_key;
        m_device = ts::device_of(ts::Role::Phone);
        m_device.name = "Scripted Phone";
        // What a phone with every permission granted offers without elevated power.
        m_caps = {"call.control",  "call.dial",     "call.log",   "call.state",     "clip.share",  "clip.write",
                  "contacts.read", "device.battery", "device.ring", "files.transfer", "link.open",   "media.control",
                  "notify.mirror", "notify.reply",  "photos.read", "sms.read",       "sms.send"};
    }
    ~Phone() { stop(); }

    [[nodiscard]] protocol::DeviceId id() const { return protocol::DeviceId(m_public); }

    /// Runs one script line; false to stop.
    bool run(const std::string& line) {
        // The verb picks the command; `rest` keeps the line's own spacing for commands that take
        // JSON or free text.
        const auto [verb, rest] = split_first(line);
        // Blank lines and comments print nothing, so a script's "ok" and "error" lines match its
        // commands one to one.
        if (verb.empty() || verb.front() == '#') return true;
        if (verb == "quit") return false;
        auto done = dispatch(verb, rest);
        if (done) {
            emit("ok " + verb);
        } else {
            // A failed command doesn't end the script: it is reported and the next line runs. Only
            // "quit" makes this function return false.
            emit("error " + verb + ": " + done.error());
        }
        return true;
    }

    // Can be called again when nothing is left to close; main calls it before its last event and
    // the destructor calls it once more.
    void stop() {
        std::unique_ptr<Link> link;
        {
            std::lock_guard lock(m_mutex);
            // The link is taken out under the lock but destroyed outside it. Its destructor waits
            // for the phone's tasks, and the finisher thread may need this mutex meanwhile to
            // store a link.
            link = std::move(m_link);
        }
        link.reset();
        end_pairing();
    }

private:
    using Done = std::expected<void, std::string>;

    // Runs on the script's thread and returns an error text without the verb, which `run` puts in
    // front. Settings such as the name, kind, caps, power and idle timeout are only stored here:
    // they are copied when a pairing node or a Link is made, so changing them doesn't touch one
    // that is already running.
    Done dispatch(const std::string& verb, const std::string& rest) {
        auto args = words(rest);
        if (verb == "name") {
            if (rest.empty()) return std::unexpected(std::string("a name is needed"));
            m_device.name = rest;
            return {};
        }
        if (verb == "kind") {
            // Plays another kind of device, another PC running the program say, as it announces itself.
            m_device.kind = protocol::parse_device_kind(rest);
            return {};
        }
        if (verb == "caps") {
            // Replaces the whole list, including the defaults; "caps" alone leaves the phone
            // offering nothing.
            m_caps = args;
            return {};
        }
        if (verb == "idle-timeout") {
            // A PC killed without a word is noticed only once this passes: a test of one sets it short.
            constexpr long least = 2'000, most = 60'000;
            long ms = 0;
            try {
                ms = std::stol(rest);
            } catch (...) {
                return std::unexpected("not a number of milliseconds: " + rest);
            }
            if (ms < least || ms > most) return std::unexpected("an idle timeout is 2000 to 60000 ms: " + rest);
            m_idle_timeout = std::chrono::milliseconds(ms);
            return {};
        }
        if (verb == "power") {
            // The level the next hello names: "basic", "assist" or "elevated".
            const auto level = protocol::parse_power_level(rest);
            if (level == protocol::PowerLevel::Unknown) return std::unexpected("unknown power level " + std::string(rest));
            m_power = level;
            return {};
        }
        if (verb == "pc") {
            // The new addresses replace the old ones. "pc" without arguments leaves the list
            // empty, which makes the connect after a pairing use the addresses the pairing node
            // learned.
            m_addresses.clear();
            for (const auto& a : args) {
                auto address = parse_address(a);
                if (!address) return std::unexpected(address.error());
                m_addresses.push_back(*address);
            }
            return {};
        }
        if (verb == "pair-link") return pair_link(rest);
        if (verb == "pair-code") return pair_code(rest);
        if (verb == "nearby") return nearby();
        if (verb == "confirm" || verb == "reject") return answer_code(verb == "confirm");
        if (verb == "connect") return connect(args.empty() ? std::optional<std::string>() : args[0]);
        if (verb == "disconnect") {
            std::unique_ptr<Link> link;
            {
                std::lock_guard lock(m_mutex);
                // Moved out under the lock and destroyed after it, as in `stop`; the event below
                // is therefore printed once the connection's tasks have ended.
                link = std::move(m_link);
            }
            if (!link) return std::unexpected(std::string("not connected"));
            link.reset();
            emit("disconnected by the script");
            return {};
        }
        if (verb == "await") {
            if (args.empty()) return std::unexpected(std::string("an event name is needed"));
            const auto [word, part] = split_first(rest);
            // Blocks the script but not the phone: the Link goes on answering the PC from the
            // runtime's threads. The remainder after the first word is matched as one piece of
            // text, spaces included.
            if (!events().await(word, part, 240s)) return std::unexpected("no " + rest);
            return {};
        }
        if (verb == "answer") return answer(rest);
        if (verb == "mic-tone") {
            // mic-tone HZ SECONDS [RATE [CODEC]]
            if (args.size() < 2) return std::unexpected(std::string("a frequency and a length are needed"));
            double hz = 0, seconds = 0;
            unsigned long rate = 48000;
            try {
                hz = std::stod(args[0]);
                seconds = std::stod(args[1]);
                if (args.size() > 2) rate = std::stoul(args[2]);
            } catch (...) {
                return std::unexpected("not a tone: " + rest);
            }
            // Held only while the tone is started, since play_tone doesn't wait for the end of it.
            // The callback runs later on a runtime thread and captures nothing, so it doesn't
            // depend on the Phone or its lock.
            std::lock_guard lock(m_mutex);
            if (!m_link || !m_link->live()) return std::unexpected(std::string("not connected"));
            // It plays beside the script, which goes on at once; its end is reported as it comes.
            return m_link->play_tone(Link::Tone::Microphone, hz, seconds, static_cast<std::uint32_t>(rate), 1,
                                     args.size() > 3 ? args[3] : std::string("pcm_s16le"),
                                     [](std::expected<std::string, std::string> sent) {
                                         emit(sent ? "mic-sent " + *sent : "mic-failed " + sent.error());
                                     });
        }
        if (verb == "mirror-tone") {
            // mirror-tone HZ SECONDS [RATE [CHANNELS]]
            if (args.size() < 2) return std::unexpected(std::string("a frequency and a length are needed"));
            double hz = 0, seconds = 0;
            unsigned long rate = 48000, channels = 2;
            try {
                hz = std::stod(args[0]);
                seconds = std::stod(args[1]);
                if (args.size() > 2) rate = std::stoul(args[2]);
                if (args.size() > 3) channels = std::stoul(args[3]);
            } catch (...) {
                return std::unexpected("not a tone: " + rest);
            }
            // Tested before the cast to one byte below, which would otherwise turn 258 into 2.
            if (channels < 1 || channels > 8) return std::unexpected("not a channel count: " + rest);
            std::lock_guard lock(m_mutex);
            if (!m_link || !m_link->live()) return std::unexpected(std::string("not connected"));
            return m_link->play_tone(Link::Tone::MirrorSound, hz, seconds, static_cast<std::uint32_t>(rate),
                                     static_cast<std::uint8_t>(channels), std::string("pcm_s16le"),
                                     [](std::expected<std::string, std::string> sent) {
                                         emit(sent ? "mirror-tone-sent " + *sent : "mirror-tone-failed " + sent.error());
                                     });
        }
        if (verb == "end-tones") {
            std::lock_guard lock(m_mutex);
            if (!m_link) return std::unexpected(std::string("not connected"));
            m_link->end_tones();
            return {};
        }
        // Each of these helpers returns an empty optional for a verb that isn't its own, and the
        // next one is tried. A filled one ends the search even when it holds an error.
        if (auto held = hold_command(verb, rest)) return *held;
        if (auto stored = storage_command(verb, rest)) return *stored;
        if (auto mirrored = mirror_command(verb, rest)) return *mirrored;
        if (auto viewed = pc_view_command(verb, rest, emit)) return *viewed;
        if (verb == "send" || verb == "request") {
            // Only the type is split off, so the JSON keeps its inner spaces. "request" differs
            // from "send" in carrying an id that the PC's reply can be matched to.
            const auto [type, json] = split_first(rest);
            if (type.empty()) return std::unexpected(std::string("a message type is needed"));
            auto body = body_of(json);
            if (!body) return std::unexpected(body.error());
            return send(type, std::move(*body), verb == "request");
        }
        if (verb == "remote-datagram" || verb == "remote-flood" || verb == "motion") {
            // remote-datagram JSON | remote-flood COUNT JSON | motion COUNT JSON: remote input as datagrams
            // (tag 1, then the event's CBOR) or on a motion stream of its own.
            std::size_t count = 1;
            // Without a count the whole rest is the JSON and one datagram is sent. For the other
            // two, "remote-flood 200 {...}" gives a count of 200 and the JSON after it.
            std::string json = rest;
            if (verb != "remote-datagram") {
                const auto [number, tail] = split_first(rest);
                try {
                    count = static_cast<std::size_t>(std::stoul(number));
                } catch (...) {
                    return std::unexpected("not a count: " + number);
                }
                json = tail;
            }
            auto body = body_of(json);
            // Two failures meet here: a text that isn't JSON, which brings its own error, and a
            // missing event, for which body_of succeeds with no body.
            if (!body || !*body) return std::unexpected(body ? std::string("an event is needed") : body.error());
            std::lock_guard lock(m_mutex);
            if (!m_link || !m_link->live()) return std::unexpected(std::string("not connected"));
            if (verb == "motion") {
                auto sent = m_link->send_motion(std::move(**body), count);
                if (!sent) return std::unexpected(sent.error());
                emit("sent-motion " + std::to_string(count));
                return {};
            }
            // The tag byte goes only into datagrams; a motion stream gets the bare body.
            std::vector<std::uint8_t> datagram{1};
            datagram.insert(datagram.end(), (*body)->begin(), (*body)->end());
            auto sent = m_link->send_datagrams(std::move(datagram), count);
            if (!sent) return std::unexpected(sent.error());
            // Reports how many the connection took, which may be fewer than were asked for, while
            // "sent-motion" repeats the count of the command.
            emit("sent-datagrams " + std::to_string(*sent));
            return {};
        }
        if (verb == "battery") {
            if (args.empty()) return std::unexpected(std::string("a level is needed"));
            Json body = Json::object();
            try {
                body["level"] = std::stoi(args[0]);
            } catch (...) {
                return std::unexpected("not a level: " + args[0]);
            }
            // Only the exact word "charging" in second place counts; anything else, or nothing,
            // means not charging.
            body["charging"] = args.size() > 1 && args[1] == "charging";
            return send_json("event.battery", body, false);
        }
        if (verb == "notify") {
            Json given = rest.empty() ? Json::object() : Json::parse(rest, nullptr, false);
            // Refuses both text that isn't JSON, which parses to a discarded value, and JSON of
            // another shape, such as a list, whose items couldn't be laid over the defaults.
            if (!given.is_object()) return std::unexpected("not a JSON object: " + rest);
            Json body = {{"key", "k" + std::to_string(++m_notifications)},
                         {"app", "org.example.chat"},
                         {"app_name", "Chat"},
                         {"title", "Hello"},
                         {"text", "A message from the scripted phone"},
                         {"when", now_ms()}};
            // The given fields replace the defaults one by one: with {"title": "Hi"} the app and
            // text stay as above. Giving the key of an earlier notification posts under that key
            // again; otherwise each gets a new one, "k1", "k2" and so on.
            for (const auto& [key, value] : given.items()) body[key] = value;
            return send_json("notify.posted", body, false);
        }
        if (verb == "unnotify") {
            if (args.size() != 1) return std::unexpected(std::string("a notification key is needed"));
            return send_json("notify.removed", Json{{"key", args[0]}}, false);
        }
        if (verb == "call") {
            // call <state> [number [name...]]
            if (args.empty()) return std::unexpected(std::string("a call state is needed"));
            // The id is fixed, so successive "call" commands describe one call moving from state
            // to state.
            Json body = {{"id", "call-1"}, {"state", args[0]}};
            if (args.size() > 1) body["number"] = args[1];
            // Skips the state and the number and takes all that is left, so a name may have
            // several words: "call ringing 555 Ann Lee" gives "Ann Lee", where args[2] would be
            // only "Ann".
            if (args.size() > 2) body["name"] = split_first(split_first(rest).second).second;
            return send_json("call.state", body, false);
        }
        if (verb == "clip") {
            if (rest.empty()) return std::unexpected(std::string("a text is needed"));
            return send_json("clip.set", Json{{"text", rest}}, true);
        }
        if (verb == "capture-with" || verb == "capture-with-sized" || verb == "capture-send" ||
            verb == "capture-send-sized" || verb == "capture-send-held") {
            // capture-with FILE MIME [NAME] | capture-with none | capture-with-sized SIZE FILE MIME [NAME] |
            // capture-send ID MODE FILE MIME [NAME] |
            // capture-send-sized SIZE ID MODE FILE MIME [NAME] (announcing SIZE bytes, whatever the file holds) |
            // capture-send-held SIZE ... (the same, the stream left open until the PC answers)
            std::optional<std::uint64_t> announced;
            if (verb == "capture-with-sized" || verb == "capture-send-sized" || verb == "capture-send-held") {
                if (args.empty()) return std::unexpected(std::string("a size is needed"));
                try {
                    announced = std::stoull(args[0]);
                } catch (...) {
                    return std::unexpected("not a size: " + args[0]);
                }
                // With the size taken out, the sized forms have the same argument positions as the
                // plain ones. "capture-send-sized 9000 r1 photo a.jpg image/jpeg" leaves "r1" as
                // the first argument and the file at index 2.
                args.erase(args.begin());
            }
            const bool send_now = verb != "capture-with" && verb != "capture-with-sized";
            std::unique_lock lock(m_mutex);
            if (!m_link) return std::unexpected(std::string("not connected"));
            // "none" means no picture only when it stands alone; followed by a type it is read as
            // a file name.
            if (!send_now && args.size() == 1 && args[0] == "none") {
                m_link->capture_with(std::nullopt);
                return {};
            }
            // The position of the file: an immediate capture has the request id and the mode in
            // front of it, a stored one starts with it.
            const std::size_t at = send_now ? 2 : 0;
            if (args.size() < at + 2) return std::unexpected(std::string("a file and a type are needed"));
            CapturePicture picture;
            std::ifstream in(args[at], std::ios::binary);
            if (!in) return std::unexpected("can't read " + args[at]);
            picture.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            picture.mime = args[at + 1];
            picture.name = args.size() > at + 2 ? args[at + 2] : std::string();
            picture.announced = announced;
            picture.hold = verb == "capture-send-held";
            if (!send_now) {
                m_link->capture_with(std::move(picture));
                return {};
            }
            // Waits for the PC's reply with the mutex held, so the script's next command runs
            // after the reply has been reported.
            auto replied = m_link->send_capture(args[0], args[1], std::move(picture));
            if (!replied) return std::unexpected(replied.error());
            emit("capture-reply " + *replied);
            return {};
        }
        if (verb == "send-file" || verb == "share-file") {
            if (args.empty()) return std::unexpected(std::string("a file is needed"));
            std::unique_lock lock(m_mutex);
            if (!m_link) return std::unexpected(std::string("not connected"));
            // Each word is a path of its own and all of them go as one transfer. "share-file"
            // differs only in asking the PC to open what arrives.
            std::vector<fs::path> files(args.begin(), args.end());
            auto sent = m_link->send_files(std::move(files), std::nullopt, verb == "share-file");
            if (!sent) return std::unexpected(sent.error());
            emit("files-sent " + *sent + " " + std::to_string(args.size()));
            return {};
        }
        if (verb == "send-recording") {
            // send-recording PATH [MS[:LABEL]]...
            if (args.empty()) return std::unexpected(std::string("a file is needed"));
            std::vector<protocol::RecordingMarker> markers;
            for (std::size_t i = 1; i < args.size(); ++i) {
                protocol::RecordingMarker marker;
                // Only the first colon separates, so a label may contain others: "1500:intro"
                // marks 1500 ms with the label "intro". Without a colon the whole word is the time
                // and the label stays unset.
                const auto colon = args[i].find(':');
                try {
                    marker.at_ms = std::stoull(args[i].substr(0, colon));
                } catch (...) {
                    return std::unexpected("not a marker: " + args[i]);
                }
                if (colon != std::string::npos) marker.label = args[i].substr(colon + 1);
                markers.push_back(std::move(marker));
            }
            std::unique_lock lock(m_mutex);
            if (!m_link) return std::unexpected(std::string("not connected"));
            auto sent = m_link->send_files({fs::path(args[0])}, std::move(markers));
            if (!sent) return std::unexpected(sent.error());
            emit("recording-sent " + *sent);
            return {};
        }
        if (verb == "sms") return sms(rest);
        if (verb == "sms-changed") {
            // Announces a change without touching the thread list that "sms" keeps; the thread is
            // named only if one is given.
            Json body = Json::object();
            if (!args.empty()) body["thread"] = args[0];
            return send_json("sms.changed", body, false);
        }
        return std::unexpected("unknown command " + verb);
    }

    Done send_json(const std::string& type, const Json& body, bool request) {
        auto bytes = to_cbor(body);
        if (!bytes) return std::unexpected(bytes.error());
        return send(type, std::move(*bytes), request);
    }

    Done send(const std::string& type, std::optional<std::vector<std::uint8_t>> body, bool request) {
        std::lock_guard lock(m_mutex);
        if (!m_link || !m_link->live()) return std::unexpected(std::string("not connected"));
        // Said before the bytes go out: the PC's reply, read on another thread, may otherwise be told first.
        auto sent = m_link->send(type, std::move(body), request, [&](std::optional<std::uint64_t> id) {
            emit("sent " + type + (id ? " id=" + std::to_string(*id) : std::string()));
        });
        if (!sent) return std::unexpected(sent.error());
        return {};
    }

    /// sms <thread> <address> <text>: a text message arrives. The thread list the PC asks for next ("sms.threads")
    /// holds it, newest thread first; the PC is told the thread changed.
    Done sms(const std::string& rest) {
        const auto [thread, tail] = split_first(rest);
        const auto [address, text] = split_first(tail);
        if (thread.empty() || address.empty() || text.empty()) {
            return std::unexpected(std::string("a thread, an address and a text are needed"));
        }
        auto found = std::find_if(m_threads.begin(), m_threads.end(),
                                  [&](const Json& t) { return t["id"] == thread; });
        // Copies the entry before the erase below, which invalidates `found`. A thread seen for
        // the first time starts with no addresses and nothing unread.
        Json entry = found == m_threads.end() ? Json{{"id", thread}, {"addresses", Json::array()}, {"unread", 0}}
                                              : *found;
        if (found != m_threads.end()) m_threads.erase(found);
        // An address is listed once however many messages come from it, while a second sender in
        // the same thread is added beside the first.
        if (std::find(entry["addresses"].begin(), entry["addresses"].end(), address) == entry["addresses"].end()) {
            entry["addresses"].push_back(address);
        }
        entry["unread"] = entry["unread"].get<std::uint32_t>() + 1;
        entry["date"] = now_ms();
        entry["snippet"] = text;
        // Taken out above and put back in front, the thread just written to always leads the list.
        // With threads 1 and 2 in that order, a message in 2 gives 2, 1.
        m_threads.insert(m_threads.begin(), std::move(entry));
        const Json list = {{"threads", m_threads}};
        // The new list must be in place before "sms.changed" goes out, because the PC may ask for
        // the threads as soon as it hears of the change. The type appears twice: first the request
        // being answered, then the type of the reply.
        if (auto answered = answer("sms.threads sms.threads " + list.dump()); !answered) return answered;
        return send_json("sms.changed", Json{{"thread", thread}}, false);
    }

    /// answer <type> <reply-type> [json] | answer <type> error <CODE> [message] | answer <type> none
    Done answer(const std::string& rest) {
        const auto [type, tail] = split_first(rest);
        const auto [reply, json] = split_first(tail);
        if (type.empty() || reply.empty()) return std::unexpected(std::string("a type and a reply are needed"));
        Canned canned;
        if (reply == "none") {
            // An empty type tells the Link to leave the request unanswered, which differs from an
            // error reply.
            canned.type.clear();
        } else if (reply == "error") {
            const auto [code, text] = split_first(json);
            if (code.empty()) return std::unexpected(std::string("an error code is needed"));
            auto bytes = to_cbor(Json{{"code", code}, {"msg", text}});
            if (!bytes) return std::unexpected(bytes.error());
            canned = {"error", std::move(*bytes)};
        } else {
            auto body = body_of(json);
            if (!body) return std::unexpected(body.error());
            canned = {reply, std::move(*body)};
        }
        std::lock_guard lock(m_mutex);
        // Kept here as well as in the Link, because a new Link starts without answers and
        // `connect` has to hand them over. That also lets a script set its answers before
        // connecting; a later answer for the same type replaces the earlier one.
        m_answers.insert_or_assign(type, canned);
        if (m_link) m_link->answer(type, canned);
        return {};
    }

    // ---- pairing ----

    /// The node that pairs: made for one pairing, gone before the session starts. `any_address`: reachable and
    /// announced on the machine's interfaces, as a phone waiting to be found is.
    Done start_node(bool any_address) {
        // The previous pairing must be finished first: its thread still uses m_outcome, and
        // assigning a new std::thread over a joinable one would end the program.
        end_pairing();
        ts::TestNodeOptions options;
        options.role = ts::Role::Phone;
        // The same folder that `connect` opens as a store, so a pairing made by this node can be
        // found by a later run that doesn't pair again.
        options.data_dir = m_data / "node";
        options.secret = m_key;
        options.device = m_device;
        if (any_address) options.bind_address = asio::ip::address_v4::any();
        fs::create_directories(options.data_dir);
        auto made = ts::TestNode::create(m_runtime, options);
        if (!made) return std::unexpected(made.error());
        std::lock_guard lock(m_node_mutex);
        m_node = std::move(*made);
        // The promise is shared with the watcher, which may outlive this call; the finisher thread
        // waits on its future.
        auto outcome = std::make_shared<std::promise<std::optional<protocol::DeviceId>>>();
        m_outcome = outcome->get_future();
        // Subscribes before any pairing is started or accepted, since the callers do that after
        // this returns; the watcher is thus in place for the first event.
        m_watch = asio::co_spawn(m_runtime.executor(), watch(m_node->node().subscribe(), outcome), asio::use_future);
        return {};
    }

    /// Reports the node's pairing events as they come; the first outcome (the PC paired, or a failure) is kept.
    static asio::awaitable<void> watch(node::EventReceiver receiver,
                                       std::shared_ptr<std::promise<std::optional<protocol::DeviceId>>> outcome) {
        bool told = false;
        auto tell = [&](std::optional<protocol::DeviceId> pc) {
            // A promise takes a value once and throws on a second, and a node can report more than
            // one outcome, for instance a failure after a pairing. Later ones are still printed
            // but not kept.
            if (!told) outcome->set_value(pc);
            told = true;
        };
        while (true) {
            auto got = co_await receiver.receive();
            if (!got) {
                // Lagging means that some events were missed, not that the stream ended, so the
                // watch goes on. Any other error ends the loop, as happens when the node goes
                // away.
                if (got.error().kind() == platform::runtime::RuntimeError::Kind::Lagged) continue;
                break;
            }
            if (const auto* route = std::get_if<node::event::NearbyRoute>(&*got)) {
                emit("found " + route->peer.to_string());
                continue;
            }
            const auto* pairing = std::get_if<node::event::Pairing>(&*got);
            if (pairing == nullptr) continue;
            if (const auto* code = std::get_if<status::Code>(&pairing->status)) {
                emit("code " + code->code);
            } else if (const auto* paired = std::get_if<status::Paired>(&pairing->status)) {
                emit("paired " + paired->peer.to_string() + " " + paired->device.name);
                tell(paired->peer);
            } else if (const auto* failed = std::get_if<status::Failed>(&pairing->status)) {
                emit("pair-failed " + reason_text(*failed));
                tell(std::nullopt);
            }
        }
        // Gives the finisher an answer even if the node ended without an outcome; without it,
        // joining that thread would wait forever.
        tell(std::nullopt);
    }

    Done pair_link(const std::string& given) {
        if (given.empty()) return std::unexpected(std::string("a link or a PNG is needed"));
        std::string text = given;
        // Whatever doesn't start like a link is taken as the path of a PNG, and the decoded text
        // is printed so the test can see it.
        if (!given.starts_with("vellumtide:")) {
            auto decoded = decode_qr(given);
            if (!decoded) return std::unexpected(decoded.error());
            text = *decoded;
            emit("link " + text);
        }
        // Parsed before start_node, so a bad link is refused without ending a pairing that is
        // already running.
        auto link = protocol::PairingLink::parse(text);
        if (!link) return std::unexpected("not a pairing link: " + text);
        if (auto started = start_node(false); !started) return started;
        // Addresses from the script come first, then those in the link. The joined list serves
        // this pairing only and isn't stored in m_addresses.
        std::vector<asio::ip::udp::endpoint> direct = m_addresses;
        for (const auto& a : link->addrs) direct.emplace_back(a.ip, a.port);
        run_pairing(core::pairing::connect_with_link(m_node->handle(), m_node->pairing(), std::move(*link),
                                                     std::move(direct)));
        return {};
    }

    Done pair_code(const std::string& given) {
        auto pc = protocol::DeviceId::from_str(given);
        if (!pc) return std::unexpected("not a device id: " + given);
        if (auto started = start_node(false); !started) return started;
        run_pairing(core::pairing::connect(m_node->handle(), m_node->pairing(), *pc, m_addresses));
        return {};
    }

    /// Waits to be found on the local network and picked by the PC: the node announces itself, takes pairing
    /// connections (as a phone showing its pairing view does) and reports the code to compare.
    Done nearby() {
        // The only pairing that binds to the machine's interfaces. The steps below build on one
        // another, and accepting comes last, so that the first connection from the PC already
        // finds the pairing being hosted.
        if (auto started = start_node(true); !started) return started;
        auto& node = m_node->node();
        if (auto announced = node.discovery().init(m_device.name); !announced) {
            return std::unexpected("local discovery: " + announced.error().message());
        }
        if (auto hosting = node.pairing_mode().start_hosting(); !hosting) {
            return std::unexpected(hosting.error().message());
        }
        node.start_accepting();
        emit("nearby " + std::to_string(m_node->address().port()));
        // Nothing to run on this side, since the PC starts the pairing; the finisher only waits
        // for the outcome.
        run_pairing(std::nullopt);
        return {};
    }

    Done answer_code(bool matches) {
        std::lock_guard lock(m_node_mutex);
        if (!m_node) return std::unexpected(std::string("no pairing runs"));
        // Passes on the verdict for both "confirm" and "reject"; what comes of it arrives later as
        // a "paired" or "pair-failed" event from the watcher.
        auto answered = m_node->node().pairing_mode().confirm_pairing_code(matches);
        if (!answered) return std::unexpected(answered.error().message());
        return {};
    }

    /// Runs the pairing (if this side starts it) on the runtime; once the PC is paired, the pairing node goes and
    /// the session is dialled.
    void run_pairing(std::optional<asio::awaitable<std::expected<void, core::RequestError>>> pairing) {
        std::optional<std::future<std::expected<void, core::RequestError>>> result;
        if (pairing) result = asio::co_spawn(m_runtime.executor(), std::move(*pairing), asio::use_future);
        // A thread of its own, because the wait for the outcome may last until a person or the
        // test confirms the code, and that confirmation comes through the script's thread.
        m_finisher = std::thread([this, result = std::move(result)]() mutable {
            const auto pc = m_outcome.get();
            // The pairing run ends before its node may go.
            if (result) result->wait();
            if (!pc) return;  // the watcher reported why
            m_paired_pc = pc;
            // Reached only after a successful pairing. The script's command was answered long
            // before, so a failure here has to print its own "error connect" line.
            if (auto connected = connect(std::nullopt, true); !connected) emit("error connect: " + connected.error());
        });
    }

    /// Ends the pairing node: its own session with the PC would answer in the PC's place.
    void end_pairing() {
        // The finisher can't join itself, so on that thread only the node is dropped. On other
        // threads the node goes first: that ends the watcher, which settles the outcome, which
        // lets the finisher return. Joining before that could wait for a code nobody will confirm.
        if (m_finisher.joinable() && m_finisher.get_id() != std::this_thread::get_id()) {
            // A pairing still waiting for its outcome ends with its node.
            drop_node();
            m_finisher.join();
        }
        // Covers a node that never got a finisher, as when "nearby" fails halfway; if the node is
        // already gone this does nothing.
        drop_node();
    }

    /// Where the pairing node heard the PC announce itself, or reached it.
    std::vector<asio::ip::udp::endpoint> learned_addresses(const protocol::DeviceId& pc) {
        std::lock_guard lock(m_node_mutex);
        std::vector<asio::ip::udp::endpoint> out;
        if (!m_node) return out;
        if (auto lan = m_node->node().discovery().tables().lan_addresses(pc)) out = lan->addresses;
        if (auto route = m_node->node().routes().local_route(pc)) out.push_back(*route);
        return out;
    }

    void drop_node() {
        std::unique_ptr<ts::TestNode> gone;
        {
            std::lock_guard lock(m_node_mutex);
            // The script's thread and the finisher may both get here; whoever takes the pointer
            // does the work and the other finds nothing. The node is destroyed outside the lock.
            gone = std::move(m_node);
        }
        if (!gone) return;
        // Turned off before the node goes, so that it doesn't dial the PC again while the session
        // is about to take its place.
        if (m_paired_pc) (void)gone->node().set_reconnect(*m_paired_pc, false);
        gone.reset();
        // Has to follow the reset: the watcher's loop ends only when the node's events do, so
        // waiting first would hang.
        if (m_watch.valid()) m_watch.wait();
    }

    // ---- the session ----

    /// Dials the paired PC (or `pc_id`) at the addresses given with `pc` or the link.
    Done connect(std::optional<std::string> pc_id, bool after_pairing = false) {
        // The order matters: addresses are read from the node before it is dropped, and the node
        // is dropped before the PC is dialled. Addresses given with "pc" win over learned ones,
        // which fill only an empty list and then stay for later connects.
        if (after_pairing) {
            // Without an address from the script, the PC is dialled where the pairing found it.
            if (m_addresses.empty() && m_paired_pc) m_addresses = learned_addresses(*m_paired_pc);
            drop_node();
        }
        protocol::DeviceId pc;
        // The PC is chosen in order: the id given with the command, the PC paired in this run,
        // then the first one in the store, which lets a second run with the same data folder
        // connect without pairing.
        if (pc_id) {
            auto parsed = protocol::DeviceId::from_str(*pc_id);
            if (!parsed) return std::unexpected("not a device id: " + *pc_id);
            pc = *parsed;
        } else if (m_paired_pc) {
            pc = *m_paired_pc;
        } else {
            auto store = core::store::Store::open(m_data / "node");
            if (!store) return std::unexpected("no store: " + store.error().message());
            auto peers = store->peers();
            if (!peers || peers->empty()) return std::unexpected(std::string("not paired"));
            pc = peers->front().id;
        }
        if (m_addresses.empty()) return std::unexpected(std::string("no address for the PC (pc host:port)"));
        LinkConfig config;
        config.secret = m_key;
        config.device = m_device;
        config.caps = m_caps;
        config.power = m_power;
        config.pc = pc;
        config.addresses = m_addresses;
        config.inbox = m_data / "received";
        config.idle_timeout = m_idle_timeout;
        // Dials and exchanges hellos without holding m_mutex, so other commands aren't blocked
        // while the PC is slow to answer.
        auto link = Link::connect(m_runtime, std::move(config), emit);
        if (!link) return std::unexpected(link.error());
        {
            // Handing over the answers and publishing the link happen under one lock. An "answer"
            // command from the script's thread therefore lands either in the map before it is
            // copied or on the finished link, never between the two.
            std::lock_guard lock(m_mutex);
            for (const auto& [type, canned] : m_answers) (*link)->answer(type, canned);
            m_link = std::move(*link);
        }
        emit("connected " + pc.to_string());
        return {};
    }

    platform::runtime::Runtime& m_runtime;
    fs::path m_data;
    platform::p2p::SecretKey m_key;
    platform::p2p::PublicKey m_public{};
    protocol::DeviceInfo m_device;
    std::vector<std::string> m_caps;
    protocol::PowerLevel m_power = protocol::PowerLevel::Assist;
    std::chrono::milliseconds m_idle_timeout{15'000};
    std::vector<asio::ip::udp::endpoint> m_addresses;
    // Set by the finisher once the pairing has succeeded. It chooses the PC for a "connect"
    // without an id and tells drop_node whose reconnecting to turn off.
    std::optional<protocol::DeviceId> m_paired_pc;
    std::map<std::string, Canned> m_answers;
    int m_notifications = 0;
    std::vector<Json> m_threads;  // the phone's text threads, newest first

    std::mutex m_node_mutex;  // the node, between the script's thread and the one that finishes a pairing
    std::unique_ptr<ts::TestNode> m_node;
    std::future<void> m_watch;
    std::future<std::optional<protocol::DeviceId>> m_outcome;
    std::thread m_finisher;

    // Guards m_link and m_answers. It is never held together with m_node_mutex, so the two have no
    // order to keep.
    std::mutex m_mutex;
    std::unique_ptr<Link> m_link;
};

int usage() {
    std::fputs("usage: vellumtide-scripted-phone --data-dir DIR [--script FILE] [--pc HOST:PORT]\n", stderr);
    return 2;
}

}  // namespace
}  // namespace vellumtide::scripted_phone

int main(int argc, char** argv) {
    using namespace vellumtide::scripted_phone;
    std::optional<fs::path> data;
    std::optional<fs::path> script;
    std::vector<std::string> first;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value, so one standing last is an error whatever its name.
        if (i + 1 >= argc) return usage();
        if (arg == "--data-dir") {
            data = argv[++i];
        } else if (arg == "--script") {
            script = argv[++i];
        } else if (arg == "--pc") {
            // Becomes a script line that runs before the script and standard input. Since "pc"
            // replaces the list, the last of several --pc options wins.
            first.push_back(std::string("pc ") + argv[++i]);
        } else {
            return usage();
        }
    }
    if (!data) return usage();
    // If the test closes its end of a pipe, a write then fails with an error instead of killing
    // the process, and the phone can still close its session.
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code ec;
    fs::create_directories(*data, ec);
    auto key = load_or_make_key(*data / "phone.key");
    if (!key) {
        std::fprintf(stderr, "%s\n", key.error().c_str());
        return 1;
    }
    auto runtime = vellumtide::platform::runtime::Runtime::start();
    if (!runtime) {
        std::fprintf(stderr, "no runtime: %s\n", runtime.error().message().c_str());
        return 1;
    }
    int code = 0;
    {
        // The inner block makes the Phone go before the runtime, to which it holds a reference and
        // on which its tasks run.
        Phone phone(**runtime, *data, *key);
        // The first event, printed before any command runs, so the test knows the phone's id
        // before pairing starts.
        emit("ready " + phone.id().to_string());
        bool going = true;
        for (const auto& line : first) going = going && phone.run(line);
        if (script) {
            std::ifstream in(*script);
            if (!in) {
                emit("error script: can't read " + script->string());
                // Only an unreadable script changes the exit code here, and it also keeps standard
                // input from being read. Commands that fail show up in the output alone.
                code = 1;
                going = false;
            }
            for (std::string line; going && std::getline(in, line);) going = phone.run(line);
        }
        // Standard input goes on where the script ended, unless the script said "quit". The end of
        // input closes the phone just as "quit" does.
        for (std::string line; going && std::getline(std::cin, line);) going = phone.run(line);
        // Done before the last event instead of being left to the destructor, so "bye" comes after
        // the session and the pairing have been closed.
        phone.stop();
        emit("bye");
    }
    return code;
}
