/*
 * Matches a request's method and path to a handler and turns the outcome into a JSON answer.
 * `route` tries `answer_now` first, which runs the quick handlers on the calling thread, and goes
 * on to the coroutine handlers only for the requests `answers_at_once` leaves out. A handler with
 * a body reads its fields through `Record`, checks `valid()`, resolves the device and then acts
 * through the node or a facility. The device list is shared with other threads and read under
 * `state_mutex`, which no handler holds across a `co_await`.
 */
#include "local_api/router.hpp"

#include "core_host/core_host.hpp"
#include "local_api/body.hpp"
#include "core_host/request_clients.hpp"

#include "vellumtide/core/clipboard/history.hpp"
#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/notifications/client.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/core/transfer/file_sends.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/store/timeline.hpp"
#include "vellumtide/core/transfer/send.hpp"
#include "base/os_text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <charconv>
#include <filesystem>
#include <mutex>
#include <span>
#include <variant>

namespace vellumtide::desktop::local_api {

namespace {

namespace fs = std::filesystem;
namespace requests = core::requests;
using nlohmann::json;

constexpr std::size_t history_in_answer = 20;

std::string_view trim(std::string_view s) { return ascii_trim(s, " \t\r\n"); }

// A missing field and one of nothing but whitespace count the same, so a script may send "" or "
// " for a value it doesn't have.
bool blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

// `body` has to be a JSON object: setting a key by name on an array or a string throws.
ApiResponse ok(json body = json::object()) {
    body["ok"] = true;
    return ApiResponse{.status = 200, .reason = "OK", .body = std::move(body)};
}

ApiResponse invalid_json() { return failure(400, "Bad Request", "invalid_json"); }
ApiResponse no_phone() { return failure(409, "Conflict", "no_phone"); }

// Connected links are named by their path. The two checks before it must cover every other
// alternative, because `std::get` throws when the variant holds something else.
std::string link_text(const core::node::LinkState& link) {
    if (std::holds_alternative<core::node::LinkOffline>(link)) return "offline";
    if (std::holds_alternative<core::node::LinkPending>(link)) return "connecting";
    return std::string(core::node::to_string(std::get<core::node::LinkConnected>(link).path));
}

bool connected(const core::node::LinkState& link) { return std::holds_alternative<core::node::LinkConnected>(link); }

ApiResponse devices(core_host::CoreHost& host) {
    json list = json::array();
    auto& shared = host.shared();
    // Held for the whole loop, since the entries are read in place and not copied first.
    std::lock_guard lock(shared.state_mutex);
    for (const auto& d : shared.state.devices) {
        // Stays null for a device without a status, so the "battery" key is present in each row.
        json battery = nullptr;
        if (d.status) battery = {{"charging", d.status->charging}, {"level", d.status->level}};
        list.push_back({{"battery", std::move(battery)},
                        {"id", d.device.to_string()},
                        {"link", link_text(d.link)},
                        {"name", d.info.name},
                        {"online", connected(d.link)},
                        {"platform", d.info.os}});
    }
    return ok({{"devices", std::move(list)}});
}

ApiResponse timeline(core_host::CoreHost& host, const std::map<std::string, std::string>& query) {
    json items = json::array();
    const auto node = host.try_node();
    // Without a node the answer is still 200 with an empty list, the same as when the page below
    // can't be read.
    if (!node) return ok({{"items", std::move(items)}});
    requests::TimelineQuery page;
    page.limit = timeline_limit(query);
    // The search text is trimmed: "  bill " looks for "bill", while a q of spaces leaves `search`
    // unset and gives the plain page.
    if (const auto q = query.find("q"); q != query.end() && !trim(q->second).empty())
        page.search = std::string(trim(q->second));
    auto found = requests::timeline_page(*node, host.records(), page);
    if (found) {
        for (const auto& item : found->entries) {
            const auto& e = item.entry;
            items.push_back({{"detail", e.detail},
                             {"deviceId", e.device_id.to_string()},
                             {"direction", e.incoming ? "incoming" : "outgoing"},
                             {"id", e.id},
                             {"kind", std::string(core::store::to_string(e.kind))},
                             {"sizeBytes", e.size_bytes},
                             {"target", e.target},
                             {"timestamp", e.timestamp},
                             {"title", e.title}});
        }
    }
    return ok({{"items", std::move(items)}});
}

ApiResponse camera(core_host::CoreHost& host, const Facilities& facilities, const std::string& bytes) {
    auto body = Record::read(bytes, true, {"device", "mode"});
    if (!body) return invalid_json();
    const auto device_text = body->text("device");
    const auto mode_text = body->text("mode");
    // Asked only after the last field is read, as in each handler here that takes a body.
    if (!body->valid()) return invalid_json();
    std::string mode = "photo";
    // A blank mode keeps "photo". Otherwise the trimmed text must match exactly: " scan " is taken
    // as "scan", but "Scan" is answered with invalid_mode.
    if (!blank(mode_text)) {
        mode = std::string(trim(*mode_text));
        if (mode != "photo" && mode != "scan") return failure(400, "Bad Request", "invalid_mode");
    }
    // `resolve_device` locks `state_mutex` itself, so it has to return before the lock below is
    // taken.
    const auto device = resolve_device(host, device_text);
    // The camera facility wants a place in the device list, not an id. It stays 0 when no device
    // was resolved or the resolved id isn't in the list.
    std::size_t position = 0;
    if (device) {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& list = shared.state.devices;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].device == *device) {
                position = i;
                break;
            }
        }
    }
    // Called after the lock's scope has ended, so the facility is free to take `state_mutex`. The
    // check matters because calling an empty `std::function` throws.
    if (facilities.start_camera) facilities.start_camera(position, mode);
    return ok({{"mode", mode}});
}

ApiResponse play_on_phone(const Facilities& facilities, const std::string& bytes) {
    auto body = Record::read(bytes, true, {"player"});
    if (!body) return invalid_json();
    const auto player = body->text("player");
    if (!body->valid()) return invalid_json();
    const auto sessions = facilities.media_sessions ? facilities.media_sessions() : std::vector<PcMediaSession>{};
    // Points into `sessions`, which therefore has to stay unchanged until the answer is built.
    const PcMediaSession* chosen = nullptr;
    // A named player must match an app id exactly; there is no fallback to another player, so an
    // unknown name ends in nothing_playing.
    if (player) {
        for (const auto& s : sessions)
            if (s.app_id == *player) {
                chosen = &s;
                break;
            }
    } else {
        // Without a name the first playing session wins, else the first of the list. With A
        // paused, B playing and C playing the choice is B; with all three paused it is A.
        for (const auto& s : sessions)
            if (s.playing) {
                chosen = &s;
                break;
            }
        if (chosen == nullptr && !sessions.empty()) chosen = &sessions.front();
    }
    if (chosen == nullptr) return failure(404, "Not Found", "nothing_playing");
    // A PC without this facility and a facility that finds no connected phone give the script the
    // same 409.
    if (!facilities.play_on_phone || !facilities.play_on_phone(chosen->app_id))
        return no_phone();
    return ok({{"player", chosen->app_id}});
}

boost::asio::awaitable<ApiResponse> read_clipboard(core_host::CoreHost& host, const Facilities& facilities) {
    std::string text;
    if (facilities.read_clipboard) {
        // The reader waits for the GUI thread: it blocks a pool thread, never a runtime worker.
        auto read = [&] { text = facilities.read_clipboard(); };
        // `read` writes to `text` by reference, so `text` may only be used after the `co_await`
        // below.
        auto reading = host.runtime().run_blocking(read);
        co_await std::move(reading);
    }
    json history = json::array();
    // The clipboard service is asked for only once there is a node. Without one the history stays
    // empty and the PC's text is still answered.
    if (host.try_node()) {
        if (const auto store = host.clipboard()->store()) {
            for (const auto& entry : store->search()) {
                // Checked before adding, so the answer holds at most `history_in_answer` entries,
                // the first ones in the order `search` gives them.
                if (history.size() == history_in_answer) break;
                history.push_back({{"deviceName", entry.device_name},
                                   {"id", entry.id},
                                   {"incoming", entry.incoming},
                                   {"kind", entry.kind == core::clipboard::ClipEntryKind::Image ? "image" : "text"},
                                   {"pinned", entry.pinned},
                                   {"preview", entry.text},
                                   {"timestamp", entry.timestamp}});
            }
        }
    }
    co_return ok({{"history", std::move(history)}, {"text", text}});
}

// Files, link and text are independent and may come in one request; they are handled in that
// order. The results of the sends are dropped, so "ok" tells the script that the request was well
// formed, not that the phone has received anything.
boost::asio::awaitable<ApiResponse> send(core_host::CoreHost& host, const std::string& bytes) {
    auto body = Record::read(bytes, false, {"device", "paths", "url", "text"});
    if (!body) co_return invalid_json();
    const auto device_text = body->text("device");
    const auto paths = body->texts("paths");
    const auto url = body->text("url");
    const auto text = body->text("text");
    if (!body->valid()) co_return invalid_json();
    if (paths.empty() && blank(url) && blank(text)) co_return failure(400, "Bad Request", "empty_send_payload");
    const auto device = resolve_device(host, device_text);
    auto node = host.try_node();
    // Having no device or no node is not an error here: the request is answered with ok and
    // nothing is sent.
    if (!device || !node) co_return ok();
    if (!paths.empty()) {
        std::vector<fs::path> files(paths.begin(), paths.end());
        // Any path that cannot be read keeps the whole list back: the request sends its files or none.
        std::expected<std::vector<core::transfer::SendItem>, core::RequestError> expanded =
            std::vector<core::transfer::SendItem>{};
        auto expand = [&] { expanded = core::transfer::expand_paths(files); };
        auto listing = requests::run_blocking(node, expand);
        co_await std::move(listing);
        if (expanded && !expanded->empty()) {
            // `expanded` only decides whether to send; `send_files` gets the paths as the request
            // named them. They are moved out only now, because `expand` reads `files` by reference
            // while the listing runs.
            auto sending = requests::send_files(node, host.records(), device->bytes(), std::move(files));
            (void)co_await std::move(sending);
        }
    }
    // What the background coroutine needs comes in as parameters, which are kept in its own frame.
    // Captures would belong to the temporary lambda and be gone before the link is opened.
    if (!blank(url)) {
        // The link goes on in the background: the answer does not wait for the phone.
        host.spawn([](std::shared_ptr<core::node::Node> n, requests::FeatureRecords records, protocol::DeviceId d,
                      std::string link) -> boost::asio::awaitable<void> {
            auto opening = requests::open_link(std::move(n), std::move(records), d, std::move(link), std::nullopt);
            (void)co_await std::move(opening);
        }(node, host.records(), *device, std::string(trim(*url))));
    }
    // The text goes out untrimmed, and only an empty one is skipped. A text of spaces alone is
    // refused above as an empty payload, yet it is sent when a path or a link comes with it.
    if (text && !text->empty()) {
        auto sending = requests::send_clipboard_text(node, host.records(), *device, *text, std::nullopt, std::nullopt);
        (void)co_await std::move(sending);
    }
    co_return ok();
}

boost::asio::awaitable<ApiResponse> ring(core_host::CoreHost& host, const std::string& bytes) {
    auto body = Record::read(bytes, true, {"device"});
    if (!body) co_return invalid_json();
    const auto device_text = body->text("device");
    if (!body->valid()) co_return invalid_json();
    const auto device = resolve_device(host, device_text);
    auto node = host.try_node();
    // As with `send`, a missing device or node and a failed ring all end in ok.
    if (device && node) {
        auto ringing = requests::ring_phone(node, *device, true);
        (void)co_await std::move(ringing);
    }
    co_return ok();
}

boost::asio::awaitable<ApiResponse> notify(core_host::CoreHost& host, const Facilities& facilities,
                                           const std::string& bytes) {
    auto body = Record::read(bytes, false, {"title", "body", "device"});
    if (!body) co_return invalid_json();
    const auto title = body->required("title");
    const auto text = body->text("body");
    const auto device_text = body->text("device");
    if (!body->valid()) co_return invalid_json();
    const auto trimmed = trim(title);
    if (trimmed.empty()) co_return failure(400, "Bad Request", "missing_title");
    std::string message(trimmed);
    // Title and body become one line: " Build " with " done " gives "Build: done", and a blank
    // body leaves just "Build".
    if (!blank(text)) message += ": " + std::string(trim(*text));
    // A missing clock or a negative time gives 0. The value only forms the id below, for example
    // "api-1700000000000".
    const std::int64_t now = facilities.unix_ms ? std::max<std::int64_t>(facilities.unix_ms(), 0) : 0;
    protocol::TaskNotify notice{.id = "api-" + std::to_string(now), .title = std::move(message), .active = false,
                                .elapsed_ms = 0, .exit_code = 0};
    // A script is told whether anyone will read it: how many phones took it now and how many will when back.
    const auto notifications = client_of<core::notifications::Client>(host);
    const auto device = resolve_device(host, device_text);
    if (!notifications || !device) co_return no_phone();
    // Read before the notice goes out, so the counts in the answer describe the link as it was at
    // that moment. The inner block releases the mutex before the `co_await`; a coroutine may
    // resume on another thread, and a mutex must be unlocked by the thread that locked it.
    bool online = false;
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& d : shared.state.devices)
            if (d.device == *device) online = connected(d.link);
    }
    auto notifying = notifications->notify_task(device, std::move(notice));
    if (auto sent = co_await std::move(notifying); !sent) co_return no_phone();
    // One device is addressed, so exactly one of the two counts is 1: an offline phone gives
    // phones 0 and queued 1.
    co_return ok({{"phones", online ? 1 : 0}, {"queued", online ? 0 : 1}});
}

boost::asio::awaitable<ApiResponse> write_clipboard(core_host::CoreHost& host, const Facilities& facilities,
                                                    const std::string& bytes) {
    auto body = Record::read(bytes, false, {"text", "device"});
    if (!body) co_return invalid_json();
    auto text = body->required("text");
    const auto device_text = body->text("device");
    if (!body->valid()) co_return invalid_json();
    if (!facilities.write_clipboard) co_return failure(500, "Internal Server Error", "the clipboard isn't available");
    // The writer waits for the GUI thread: it blocks a pool thread, never a runtime worker.
    std::expected<void, std::string> written = std::unexpected(std::string("the clipboard isn't available"));
    // The facility takes its string by value, so `text` is still whole when it is moved to the
    // phone further down.
    auto write = [&] { written = facilities.write_clipboard(text); };
    auto writing = host.runtime().run_blocking(write);
    co_await std::move(writing);
    // The PC clipboard comes first: when it can't be written, the phone isn't sent the text
    // either.
    if (!written) co_return failure(500, "Internal Server Error", written.error());
    const auto device = resolve_device(host, device_text);
    auto node = host.try_node();
    // The phone's copy is an extra. Without a device or a node, or when the send fails, the answer
    // is still ok because the PC clipboard holds the text.
    if (device && node) {
        auto sending =
            requests::send_clipboard_text(node, host.records(), *device, std::move(text), std::nullopt, std::nullopt);
        (void)co_await std::move(sending);
    }
    co_return ok();
}

}  // namespace

std::optional<protocol::DeviceId> resolve_device(core_host::CoreHost& host, const std::optional<std::string>& text) {
    std::string wanted;
    if (text) {
        wanted = std::string(trim(*text));
        // A well-formed id is returned without a look at the list, so the result may be a device
        // that isn't in it. Callers have to cope: `camera` then keeps position 0 and `notify`
        // counts the phone as offline.
        if (!wanted.empty())
            if (auto id = protocol::DeviceId::from_str(wanted)) return *id;
    }
    auto& shared = host.shared();
    std::lock_guard lock(shared.state_mutex);
    const auto& list = shared.state.devices;
    if (!wanted.empty()) {
        const auto lowered = ascii_lower(wanted);
        // Both tests are made on one device before the next, so list order decides: a name match
        // on the first device beats an id match on the second. "PIX" finds a phone named "My
        // Pixel".
        for (const auto& d : list)
            if (d.device.to_string().starts_with(lowered) || ascii_lower(d.info.name).find(lowered) != std::string::npos)
                return d.device;
    }
    // Text that matched nothing ends up here as well, so a misspelt name selects a connected
    // device instead of giving an error.
    for (const auto& d : list)
        if (connected(d.link)) return d.device;
    if (!list.empty()) return list.front().device;
    return std::nullopt;
}

std::uint32_t timeline_limit(const std::map<std::string, std::string>& query) {
    constexpr std::uint32_t fallback = 20;
    const auto found = query.find("limit");
    if (found == query.end()) return fallback;
    std::string_view text = found->second;
    // `std::from_chars` doesn't accept a plus sign, so one is removed here: "+5" gives 5, while
    // "++5" still fails and gives 20.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return fallback;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number that fits. "12abc" stops early, "-3" is no unsigned number
    // and "99999999999" overflows, so all three give 20.
    if (ec != std::errc() || end != text.data() + text.size()) return fallback;
    // Numbers that were read are clamped, not replaced: 0 becomes 1.
    return std::clamp<std::uint32_t>(n, 1, requests::max_timeline_page);
}

// Unknown paths and methods count as answered at once, so they get their 404 without waiting. A
// new endpoint that waits must be named both here and in `route`.
bool answers_at_once(const ApiRequest& request) {
    const auto& m = request.method;
    const auto& p = request.path;
    if (m == "POST") return p != "/v1/send" && p != "/v1/ring" && p != "/v1/notify" && p != "/v1/clipboard";
    return !(m == "GET" && p == "/v1/clipboard");
}

std::optional<ApiResponse> answer_now(core_host::CoreHost& host, const Facilities& facilities,
                                      const ApiRequest& request) {
    if (!answers_at_once(request)) return std::nullopt;
    const auto& m = request.method;
    const auto& p = request.path;
    if (m == "POST") {
        if (p == "/v1/camera") return camera(host, facilities, request.body);
        if (p == "/v1/play-on-phone") return play_on_phone(facilities, request.body);
    } else if (m == "GET") {
        if (p == "/v1/devices") return devices(host);
        if (p == "/v1/timeline") return timeline(host, request.query);
    }
    // A known path with the wrong method ends here too: GET on /v1/camera is a 404.
    return failure(404, "Not Found", "not_found");
}

// Only the endpoints `answers_at_once` leaves out may wait.
boost::asio::awaitable<ApiResponse> route(core_host::CoreHost& host, const Facilities& facilities,
                                          ApiRequest request) {
    // `request` was taken by value and lives in this coroutine's frame, so the handlers below can
    // hold references to its body while they wait. `host` and `facilities` are references the
    // caller must keep alive until the answer.
    if (auto answer = answer_now(host, facilities, request)) co_return std::move(*answer);
    const auto& m = request.method;
    const auto& p = request.path;
    if (m == "POST") {
        // Filled by at most one branch, so that a single `co_await` serves all four handlers.
        std::optional<boost::asio::awaitable<ApiResponse>> waiting;
        if (p == "/v1/send") waiting.emplace(send(host, request.body));
        else if (p == "/v1/ring") waiting.emplace(ring(host, request.body));
        else if (p == "/v1/notify") waiting.emplace(notify(host, facilities, request.body));
        else if (p == "/v1/clipboard") waiting.emplace(write_clipboard(host, facilities, request.body));
        if (waiting) co_return co_await std::move(*waiting);
    } else if (m == "GET") {
        if (p == "/v1/clipboard") {
            auto reading = read_clipboard(host, facilities);
            co_return co_await std::move(reading);
        }
    }
    // Reached only if `answers_at_once` leaves out a request that has no branch above.
    co_return failure(404, "Not Found", "not_found");
}

}  // namespace vellumtide::desktop::local_api
