#include "vellumtide/windows/toast.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vellumtide::platform::windows {

namespace {

/// Length of the UTF-8 sequence a lead byte starts; 1 for a byte that starts none (it stands alone).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0xc0) return 1;
    if (lead < 0xe0) return 2;
    if (lead < 0xf0) return 3;
    return 4;
}

bool has_id(const ToastRequest& r, std::string_view id) {
    return std::ranges::any_of(r.buttons, [&](const ToastButton& b) { return b.id == id; });
}

}  // namespace

std::string tag_for_key(std::string_view key) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a 64-bit offset basis and prime
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string windows_group(std::string_view group) {
    std::size_t at = 0;
    for (int characters = 0; characters < 16 && at < group.size(); ++characters)
        at += sequence_length(static_cast<unsigned char>(group[at]));
    return std::string(group.substr(0, std::min(at, group.size())));
}

std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\t':
        case '\n':
        case '\r': out += c; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

std::string file_url(const std::filesystem::path& path) {
    std::string text = path.string();
    std::ranges::replace(text, '\\', '/');
    if (text.starts_with("//")) {
        const auto rest = text.find_first_not_of('/', 2);
        return "file://" + (rest == std::string::npos ? std::string() : text.substr(rest));
    }
    const auto rest = text.find_first_not_of('/');
    return "file:///" + (rest == std::string::npos ? std::string() : text.substr(rest));
}

std::vector<std::pair<std::string, std::string>> progress_data(const ToastProgress& progress) {
    std::string value = "indeterminate";
    if (progress.value) {
        // NaN counts as nothing done: clamp passes it through, and "nan" is no value a bar takes.
        const double v = std::isnan(*progress.value) ? 0.0 : std::clamp(*progress.value, 0.0, 1.0);
        char text[16];
        std::snprintf(text, sizeof text, "%.3f", v);
        value = text;
    }
    return {{"progressValue", value}, {"progressStatus", progress.status}, {"progressLabel", progress.label}};
}

bool suppress_popup(const ToastRequest& request) { return request.silent && !request.call && !has_id(request, "end"); }

std::string toast_xml(const ToastRequest& r) {
    std::string x;
    x.reserve(512);
    if (r.call)
        x += R"(<toast launch="open" scenario="incomingCall" useButtonStyle="true">)";
    else if (has_id(r, "end"))
        x += R"(<toast launch="open" useButtonStyle="true">)";
    else
        x += R"(<toast launch="open">)";
    x += R"(<visual><binding template="ToastGeneric">)";
    x += R"(<text hint-maxLines="1">)" + escape_xml(r.title) + "</text>";
    if (!r.body.empty()) x += "<text>" + escape_xml(r.body) + "</text>";
    x += R"(<text placement="attribution">)" + escape_xml(r.attribution) + "</text>";
    if (r.image) x += R"(<image src=")" + escape_xml(file_url(*r.image)) + R"("/>)";
    if (r.progress)
        x += R"(<progress value="{progressValue}" status="{progressStatus}" valueStringOverride="{progressLabel}"/>)";
    if (r.icon) {
        x += R"(<image placement="appLogoOverride")";
        if (r.call) x += R"( hint-crop="circle")";
        x += R"( src=")" + escape_xml(file_url(*r.icon)) + R"("/>)";
    }
    x += "</binding></visual>";
    if (r.reply || !r.buttons.empty()) {
        x += "<actions>";
        if (r.reply) {
            x += R"(<input id="reply" type="text" placeHolderContent=")" + escape_xml(r.reply->placeholder) + R"("/>)";
            // "Send" is the platform's own word for the reply's button, not one of the program's texts.
            x += R"(<action content="Send" arguments="a:)" + escape_xml(r.reply->action) + R"(" hint-inputId="reply"/>)";
        }
        const std::size_t limit = r.reply ? 4 : 5;
        for (std::size_t i = 0; i < r.buttons.size() && i < limit; ++i) {
            const auto& b = r.buttons[i];
            x += R"(<action content=")" + escape_xml(b.label) + R"(" arguments="a:)" + escape_xml(b.id) + "\"";
            if (r.call && b.id == "answer") x += R"( hint-buttonStyle="Success")";
            else if ((r.call && b.id == "decline") || b.id == "end") x += R"( hint-buttonStyle="Critical")";
            x += "/>";
        }
        x += "</actions>";
    }
    if (r.silent) x += R"(<audio silent="true"/>)";
    else if (r.call) x += R"(<audio src="ms-winsoundevent:Notification.Looping.Call" loop="true"/>)";
    x += "</toast>";
    return x;
}

Toasts::Toasts(std::function<void(std::string_view)> log) : m_log(std::move(log)) {}

void Toasts::send(ToastRequest request) {
    const ToastRequest request_copy = request;
    std::string line = "toast shown group=" + request.group + " key=" + request.key + " title=" + (request.private_texts ? std::string("(private)") : request.title);
    {
        std::lock_guard lock(m_mutex);
        m_sent.push_back(request);
        if (m_sent.size() > max_sent) m_sent.pop_front();
        auto it = std::ranges::find_if(
            m_shown, [&](const ToastRequest& t) { return t.group == request.group && t.key == request.key; });
        if (it != m_shown.end()) {
            *it = std::move(request);
        } else {
            if (m_shown.size() == max_shown) m_shown.erase(m_shown.begin());
            m_shown.push_back(std::move(request));
        }
    }
    if (m_log) m_log(line);
    if (auto out = sink()) out->show(request_copy);
}

void Toasts::remove(std::string_view group, std::string_view key) {
    bool removed = false;
    {
        std::lock_guard lock(m_mutex);
        removed = std::erase_if(m_shown, [&](const ToastRequest& t) { return t.group == group && t.key == key; }) != 0;
    }
    if (removed && m_log) m_log("toast removed group=" + std::string(group) + " key=" + std::string(key));
    if (auto out = sink()) out->remove(std::string(group), std::string(key));
}

void Toasts::remove_group(std::string_view group) {
    std::size_t removed = 0;
    {
        std::lock_guard lock(m_mutex);
        removed = std::erase_if(m_shown, [&](const ToastRequest& t) { return t.group == group; });
    }
    if (removed != 0 && m_log) m_log("toast group removed group=" + std::string(group));
    if (auto out = sink()) out->remove_group(std::string(group));
}

void Toasts::update_progress(std::string_view group, std::string_view key, ToastProgress progress) {
    {
        std::lock_guard lock(m_mutex);
        auto it = std::ranges::find_if(m_shown, [&](const ToastRequest& t) { return t.group == group && t.key == key; });
        if (it == m_shown.end()) return;
        it->progress = progress;
    }
    if (auto out = sink()) out->update_progress(std::string(group), std::string(key), progress);
}

void Toasts::set_sink(std::shared_ptr<ToastSink> sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

std::shared_ptr<ToastSink> Toasts::sink() const {
    std::lock_guard lock(m_mutex);
    return m_sink;
}

std::vector<ToastRequest> Toasts::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::vector<ToastRequest> Toasts::sent() const {
    std::lock_guard lock(m_mutex);
    return {m_sent.begin(), m_sent.end()};
}

}  // namespace vellumtide::platform::windows
