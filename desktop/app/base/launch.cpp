#include "base/launch.hpp"

#include "base/logging.hpp"
#include "base/strict_json.hpp"
#include "base/os_text.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace vellumtide::desktop::launch {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using logging::Level;

constexpr std::string_view log_target = "vellumtide_desktop::launch";
constexpr std::string_view invalid_path_text = "path contains invalid UTF-8 characters";

LaunchError invalid(std::string message) { return {LaunchError::Kind::Invalid, std::move(message)}; }
LaunchError unrepresentable(std::string message) { return {LaunchError::Kind::Unrepresentable, std::move(message)}; }
LaunchError unwritable(std::string message) { return {LaunchError::Kind::Unwritable, std::move(message)}; }


// --- reading members ----------------------------------------------------------------------------------

using Object = Json;

LaunchResult<std::string> required_text(const Object& o, std::string_view name) {
    const auto it = o.find(std::string(name));
    if (it == o.end()) return std::unexpected(invalid("\"" + std::string(name) + "\" is missing"));
    if (!it->is_string()) return std::unexpected(invalid("\"" + std::string(name) + "\" is not a text"));
    return it->get<std::string>();
}

/// Text or null; absent when missing or null.
LaunchResult<std::optional<std::string>> optional_text(const Object& o, std::string_view name) {
    const auto it = o.find(std::string(name));
    if (it == o.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(invalid("\"" + std::string(name) + "\" is not a text or null"));
    return std::optional<std::string>(it->get<std::string>());
}

LaunchResult<std::vector<std::string>> text_list(const Object& o, std::string_view name, bool required) {
    const auto it = o.find(std::string(name));
    if (it == o.end()) {
        if (required) return std::unexpected(invalid("\"" + std::string(name) + "\" is missing"));
        return std::vector<std::string>{};
    }
    if (!it->is_array()) return std::unexpected(invalid("\"" + std::string(name) + "\" is not a list"));
    std::vector<std::string> out;
    for (const auto& item : *it) {
        if (!item.is_string())
            return std::unexpected(invalid("\"" + std::string(name) + "\" holds something other than text"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

LaunchResult<protocol::TaskNotify> task_notice(const Object& o) {
    const auto it = o.find("task");
    if (it == o.end()) return std::unexpected(invalid("\"task\" is missing"));
    if (!it->is_object()) return std::unexpected(invalid("\"task\" is not an object"));
    const auto& t = *it;
    protocol::TaskNotify notice;
    auto id = required_text(t, "id");
    if (!id) return std::unexpected(id.error());
    auto title = required_text(t, "title");
    if (!title) return std::unexpected(title.error());
    notice.id = std::move(*id);
    notice.title = std::move(*title);
    const auto active = t.find("active");
    if (active == t.end()) return std::unexpected(invalid("\"active\" is missing"));
    if (!active->is_boolean()) return std::unexpected(invalid("\"active\" is not true or false"));
    notice.active = active->get<bool>();
    if (const auto elapsed = t.find("elapsed_ms"); elapsed != t.end()) {
        // Only integers written without fraction or exponent; a negative one is out of range.
        if (elapsed->is_number_unsigned())
            notice.elapsed_ms = elapsed->get<std::uint64_t>();
        else if (elapsed->is_number_integer() && elapsed->get<std::int64_t>() == 0)
            notice.elapsed_ms = 0;
        else
            return std::unexpected(invalid("\"elapsed_ms\" is not an unsigned 64-bit integer"));
    }
    if (const auto code = t.find("exit_code"); code != t.end() && !code->is_null()) {
        bool fits = false;
        if (code->is_number_unsigned())
            fits = code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        else if (code->is_number_integer())
            fits = code->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                   code->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (!fits) return std::unexpected(invalid("\"exit_code\" is not a signed 32-bit integer"));
        notice.exit_code = static_cast<std::int32_t>(code->get<std::int64_t>());
    }
    return notice;
}

Json notice_json(const protocol::TaskNotify& t) {
    Json j = Json::object();
    j["id"] = t.id;
    j["title"] = t.title;
    j["active"] = t.active;
    j["elapsed_ms"] = t.elapsed_ms;
    if (t.exit_code) j["exit_code"] = *t.exit_code;
    return j;
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

struct KindName {
    std::size_t index;
    std::string_view tag;
};
constexpr std::string_view tags[] = {"show", "send", "share", "taskNotify", "task", "quit"};

// --- files --------------------------------------------------------------------------------------------

LaunchResult<std::string> read_file(const fs::path& path) {
    // A request names a few files or a text; a pipe or a huge file in the folder is not one.
    static constexpr std::uint64_t max_request_bytes = 1024 * 1024;
    auto text = platform::files::read_regular(path, max_request_bytes);
    if (!text)
        return std::unexpected(
            LaunchError{LaunchError::Kind::Unreadable, "can't read " + path.string() + ": " + text.error().message});
    return std::move(*text);
}

}  // namespace

std::string_view kind_of(const Request& request) { return tags[request.index()]; }

Request start_request(const StartOptions& options, std::optional<Share> activation) {
    if (options.quit || options.uninstall) return Quit{};
    if (options.send_to) return Send{*options.send_to, options.send_to_paths};
    if (options.share) return Share{options.share->files, options.share->link, options.share->text};
    if (activation) return std::move(*activation);
    if (options.task) return Task{*options.task};
    return Show{};
}

LaunchResult<std::string> to_json(const Request& request) {
    Json j = Json::object();
    j["kind"] = kind_of(request);
    if (const auto* send = std::get_if<Send>(&request)) {
        j["device"] = send->device;
        j["paths"] = Json::array();
        for (const auto& p : send->paths) {
            if (!platform::encoding::utf8::is_valid(p))
                return std::unexpected(unrepresentable(std::string(invalid_path_text)));
            j["paths"].push_back(p);
        }
    } else if (const auto* share = std::get_if<Share>(&request)) {
        j["files"] = Json::array();
        for (const auto& f : share->files) {
            if (!platform::encoding::utf8::is_valid(f))
                return std::unexpected(unrepresentable(std::string(invalid_path_text)));
            j["files"].push_back(f);
        }
        j["url"] = optional_json(share->url);
        j["text"] = optional_json(share->text);
    } else if (const auto* notify = std::get_if<TaskNotify>(&request)) {
        j["device"] = optional_json(notify->device);
        j["task"] = notice_json(notify->task);
    } else if (const auto* task = std::get_if<Task>(&request)) {
        j["action"] = task->action;
    }
    try {
        return j.dump();
    } catch (const nlohmann::json::exception& e) {
        // The only thing the encoder refuses here is a text that is not UTF-8.
        return std::unexpected(unrepresentable(e.what()));
    }
}

LaunchResult<Request> parse_request(std::string_view text) {
    auto parsed = strict_json::parse_unique(text);
    if (!parsed) return std::unexpected(LaunchError{LaunchError::Kind::Malformed, std::move(parsed.error().message)});
    const Json& o = *parsed;
    if (!o.is_object()) return std::unexpected(invalid("not a JSON object"));
    auto kind = required_text(o, "kind");
    if (!kind) return std::unexpected(kind.error());
    if (*kind == "show") return Request(Show{});
    if (*kind == "quit") return Request(Quit{});
    if (*kind == "send") {
        auto device = required_text(o, "device");
        if (!device) return std::unexpected(device.error());
        auto paths = text_list(o, "paths", true);
        if (!paths) return std::unexpected(paths.error());
        return Request(Send{std::move(*device), std::move(*paths)});
    }
    if (*kind == "share") {
        auto files = text_list(o, "files", false);
        if (!files) return std::unexpected(files.error());
        auto url = optional_text(o, "url");
        if (!url) return std::unexpected(url.error());
        auto body = optional_text(o, "text");
        if (!body) return std::unexpected(body.error());
        return Request(Share{std::move(*files), std::move(*url), std::move(*body)});
    }
    if (*kind == "taskNotify") {
        auto device = optional_text(o, "device");
        if (!device) return std::unexpected(device.error());
        auto notice = task_notice(o);
        if (!notice) return std::unexpected(notice.error());
        return Request(TaskNotify{std::move(*device), std::move(*notice)});
    }
    if (*kind == "task") {
        auto action = required_text(o, "action");
        if (!action) return std::unexpected(action.error());
        return Request(Task{std::move(*action)});
    }
    return std::unexpected(invalid("unknown kind \"" + *kind + "\""));
}

std::string file_stem(std::chrono::system_clock::time_point now, long pid) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    char digits[32];
    std::snprintf(digits, sizeof digits, "%024lld", static_cast<long long>(ns < 0 ? 0 : ns));
    return std::string(digits) + "-" + std::to_string(pid);
}

LaunchResult<void> write_request(const fs::path& data_dir, const Request& request) {
    const fs::path folder = data_dir / requests_folder_name;
    std::error_code ec = platform::files::make_private_folder(folder);
    if (ec) return std::unexpected(unwritable("can't create " + folder.string() + ": " + ec.message()));
    const std::string stem = file_stem(std::chrono::system_clock::now(), static_cast<long>(::getpid()));
    auto text = to_json(request);
    if (!text) return std::unexpected(std::move(text.error()));
    // Written under a name the scan passes over, then renamed: a reader never takes half a request.
    auto saved = platform::files::save_atomically(folder / (stem + ".json"), *text,
                                                  platform::files::SaveOptions(0600, folder / (stem + ".tmp")));
    if (!saved) return std::unexpected(unwritable(platform::files::describe(saved.error())));
    return {};
}

// --- scanning -----------------------------------------------------------------------------------------

HandledFiles::HandledFiles(Remove remove) : m_remove(std::move(remove)) {}

std::error_code HandledFiles::remove(const fs::path& file) const {
    if (m_remove) return m_remove(file);
    // A file already gone is as good as deleted.
    std::error_code ec;
    fs::remove(file, ec);
    return ec;
}

void HandledFiles::remember(const fs::path& file, fs::file_time_type written) {
    std::lock_guard lock(m_mutex);
    m_files.emplace(file.filename().string(), written);
}

bool HandledFiles::handled(const fs::path& file, fs::file_time_type written) const {
    std::lock_guard lock(m_mutex);
    return m_files.contains({file.filename().string(), written});
}

void HandledFiles::forget(const fs::path& file) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_files, [&](const auto& entry) { return entry.first == file.filename().string(); });
}

std::vector<Request> take_requests(const fs::path& data_dir, HandledFiles& handled,
                                   std::chrono::system_clock::time_point now) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(data_dir / requests_folder_name, ec);
    if (ec) return {};
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path.extension() == ".json") files.push_back(path);
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

    std::vector<Request> requests;
    for (const auto& file : files) {
        std::error_code time_error;
        const auto written = fs::last_write_time(file, time_error);
        if (!time_error && handled.handled(file, written)) {
            // Carried out by an earlier scan that could not delete it: only the deletion is tried again.
            if (!handled.remove(file)) handled.forget(file);
            continue;
        }
        bool fresh = false;
        if (!time_error) {
            const auto written_at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written));
            const auto age = written_at > now ? std::chrono::system_clock::duration::zero() : now - written_at;
            fresh = age <= fresh_for;
        }
        auto text = read_file(file);
        LaunchResult<Request> request =
            text ? parse_request(*text) : LaunchResult<Request>(std::unexpected(std::move(text.error())));
        if (const auto removed = handled.remove(file)) {
            logging::log(log_target, Level::Warn, "can't remove a handled request",
                         {{"error", removed.message()}, {"file", path_text(file.filename())}});
            if (!time_error) handled.remember(file, written);
        }
        if (!request) {
            logging::log(log_target, Level::Warn, "dropped an unreadable request",
                         {{"error", request.error().message}, {"file", path_text(file.filename())}});
            continue;
        }
        if (!fresh) {
            logging::log(log_target, Level::Info, "dropped a stale request", {{"kind", std::string(kind_of(*request))}});
            continue;
        }
        requests.push_back(std::move(*request));
    }
    return requests;
}

void handle_request(Request request, const Targets& targets) {
    logging::log(log_target, Level::Info, "carrying out a launch request", {{"kind", std::string(kind_of(request))}});
    std::visit(
        [&](auto&& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Show>) {
                if (targets.show) targets.show();
            } else if constexpr (std::is_same_v<T, Quit>) {
                if (targets.quit) targets.quit();
            } else if constexpr (std::is_same_v<T, Task>) {
                const std::string_view action = platform::encoding::utf8::trim(r.action);
                if (!action.empty() && targets.task) targets.task(std::string(action));
            } else if constexpr (std::is_same_v<T, Send>) {
                if (targets.send) targets.send(std::move(r.device), std::move(r.paths));
            } else if constexpr (std::is_same_v<T, Share>) {
                if (targets.share) targets.share(std::move(r.files), std::move(r.url), std::move(r.text));
            } else if constexpr (std::is_same_v<T, TaskNotify>) {
                if (targets.task_notify) targets.task_notify(std::move(r.device), std::move(r.task));
            }
        },
        std::move(request));
}

}  // namespace vellumtide::desktop::launch
