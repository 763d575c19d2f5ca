#include "clipboard/watcher.hpp"

#include "core_host.hpp"
#include "logging.hpp"

#include "vellumtide/core/node/clipboard_history.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/requests/phone_actions.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QObject>
#include <QUrl>

#include <algorithm>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace vellumtide::desktop::clipboard {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::clipboard";
constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;
/// Images the node takes at most; a larger copy is not sent automatically.
constexpr std::size_t max_image_bytes = 33'554'432;

std::uint64_t mix(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
    for (const auto b : bytes) {
        hash ^= b;
        hash *= fnv_prime;
    }
    return hash;
}

std::vector<std::uint8_t> bytes_of(const QByteArray& data) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(data.constData());
    return {first, first + data.size()};
}

/// Sends one copy to each phone in turn; a failure is logged (never the content) and the next phone still gets it.
boost::asio::awaitable<void> send_to_phones(std::shared_ptr<core::node::Node> node, Content content,
                                            std::vector<protocol::DeviceId> devices) {
    for (const auto& device : devices) {
        std::expected<void, core::RequestError> sent;
        if (content.kind == Content::Kind::Text) {
            auto sending = core::node::requests::send_clipboard_text(node, device, content.text, std::nullopt,
                                                                     std::nullopt);
            sent = co_await std::move(sending);
        } else {
            auto sending = core::node::requests::send_clipboard_image(node, device, "image/png", content.png);
            sent = co_await std::move(sending);
        }
        if (!sent)
            logging::log(log_target, logging::Level::Debug, "clipboard not sent",
                         {{"device", device.short_form()}, {"error", sent.error().message()}});
    }
}

class Watcher final : public QObject {
public:
    Watcher(core_host::CoreHost& host, std::function<bool()> auto_send)
        : QObject(QGuiApplication::instance()), m_host(host), m_auto_send(std::move(auto_send)) {
        QClipboard* board = QGuiApplication::clipboard();
        connect(board, &QClipboard::dataChanged, this, [this] { changed(); });
    }

private:
    void changed() {
        QClipboard* board = QGuiApplication::clipboard();
        // The program's own writes own the selection: what a phone sent is not echoed back to phones.
        if (board->ownsClipboard()) return;
        const QMimeData* data = board->mimeData();
        if (data == nullptr) return;
        Read got = read(*data);
        if (got.kind != ReadKind::Content) return;
        const auto print = fingerprint(got.content);
        if (m_last && *m_last == print) return;
        m_last = print;
        on_change(std::move(got.content));
    }

    void on_change(Content content) {
        if (!m_auto_send || !m_auto_send()) return;
        auto node = m_host.try_node();
        if (!node) return;
        std::vector<protocol::DeviceId> devices;
        {
            std::lock_guard lock(m_host.shared().state_mutex);
            devices = pc_to_phone_targets(m_host.shared().state);
        }
        if (devices.empty()) return;
        if (content.kind == Content::Kind::Image && content.png.size() > max_image_bytes) return;
        m_host.spawn(send_to_phones(std::move(node), std::move(content), std::move(devices)));
    }

    core_host::CoreHost& m_host;
    std::function<bool()> m_auto_send;
    std::optional<std::uint64_t> m_last;
};

}  // namespace

bool is_private(const QMimeData& data) {
    // The X11 clipboard's password-manager mark, and the Windows one as the Qt clipboard names it.
    static const QString secret_hint = QStringLiteral("x-kde-passwordManagerHint");
    if (data.hasFormat(secret_hint) && data.data(secret_hint).trimmed() == "secret") return true;
    return data.hasFormat(QStringLiteral("application/x-qt-windows-mime;value=\"ExcludeClipboardContentFromMonitorProcessing\""));
}

Read read(const QMimeData& data) {
    if (is_private(data)) return {ReadKind::Private, {}};
    // Files copied in a file manager come as a list of local paths (which Qt also offers as text): they are files
    // to send on request, never text to put on a phone's clipboard.
    if (data.hasUrls()) {
        const auto urls = data.urls();
        if (!urls.isEmpty() && std::ranges::all_of(urls, [](const QUrl& url) { return url.isLocalFile(); }))
            return {ReadKind::Empty, {}};
    }
    if (data.hasText()) {
        const QString text = data.text();
        if (!text.isEmpty()) {
            Read out{ReadKind::Content, {}};
            out.content.kind = Content::Kind::Text;
            out.content.text = text.toStdString();
            return out;
        }
    }
    static const QString png_type = QStringLiteral("image/png");
    if (data.hasFormat(png_type)) {
        const QByteArray png = data.data(png_type);
        if (!png.isEmpty()) return {ReadKind::Content, {Content::Kind::Image, {}, bytes_of(png)}};
    }
    if (data.hasImage()) {
        const auto image = qvariant_cast<QImage>(data.imageData());
        if (!image.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (image.save(&buffer, "PNG")) return {ReadKind::Content, {Content::Kind::Image, {}, bytes_of(png)}};
            logging::log(log_target, logging::Level::Warn, "can't read the copied image");
        }
    }
    return {ReadKind::Empty, {}};
}

std::uint64_t fingerprint(const Content& content) {
    const std::uint8_t kind = content.kind == Content::Kind::Text ? 1 : 2;
    auto hash = mix(fnv_offset, std::span(&kind, 1));
    if (content.kind == Content::Kind::Text)
        return mix(hash, std::span(reinterpret_cast<const std::uint8_t*>(content.text.data()), content.text.size()));
    return mix(hash, content.png);
}

std::vector<protocol::DeviceId> pc_to_phone_targets(const state::AppState& state) {
    std::vector<protocol::DeviceId> out;
    for (const auto& entry : state.devices) {
        if (!std::holds_alternative<core::node::LinkConnected>(entry.link)) continue;
        const auto caps = state.peer_caps.find(entry.device);
        if (caps == state.peer_caps.end()) continue;
        const auto feature = caps->second.find("clipboard.pc_to_phone");
        if (feature == caps->second.end() || feature->second.kind != core::identity::FeatureState::Kind::Available)
            continue;
        out.push_back(entry.device);
    }
    return out;
}

void start_watcher(core_host::CoreHost& host, std::function<bool()> auto_send) {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    if (QGuiApplication::clipboard() == nullptr) {
        logging::log(log_target, logging::Level::Warn, "can't watch the clipboard");
        return;
    }
    new Watcher(host, std::move(auto_send));  // owned by the application object
}

void set_history_enabled(core_host::CoreHost& host, bool on) {
    // Switches made in quick succession run as tasks in any order: each applies the latest wish, one at a time,
    // so the store ends on the last value asked for.
    static std::atomic<bool> wanted{true};
    static std::mutex applying;
    wanted.store(on);
    host.spawn([](core_host::CoreHost& host) -> boost::asio::awaitable<void> {
        auto node = co_await host.node();
        if (auto store = node ? core::node::clipboard_store(*node) : nullptr) {
            std::lock_guard lock(applying);
            const bool value = wanted.load();
            // A failed save leaves the value in force for this run; only the next start would not know it.
            (void)store->set_enabled(value);
            logging::log(log_target, logging::Level::Info, "clipboard history switched",
                         {{"on", value ? "true" : "false"}});
        }
        host.notify(state::mask_clipboard_history);
    }(host));
}

void send_current_to(core_host::CoreHost& host, const protocol::DeviceId& device) {
    QClipboard* board = QGuiApplication::clipboard();
    const QMimeData* data = board != nullptr ? board->mimeData() : nullptr;
    if (data == nullptr) return;
    Read got = read(*data);
    if (got.kind != ReadKind::Content) return;
    if (got.content.kind == Content::Kind::Image && got.content.png.size() > max_image_bytes) return;
    auto node = host.try_node();
    if (!node) return;
    host.spawn(send_to_phones(std::move(node), std::move(got.content), {device}));
}

}  // namespace vellumtide::desktop::clipboard
