#include "clipboard/watcher.hpp"

#include "clipboard/take.hpp"

#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "core_host/request_clients.hpp"

#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/clipboard/client.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QObject>
#include <QString>
#include <QUrl>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <initializer_list>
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
/// The watcher's name among the application object's children.
constexpr const char* watcher_name = "vellumtide.clipboard_watcher";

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

/// What a copy offers before any conversion: a picture offered only as pixels is encoded later, off the GUI thread.
struct Offered {
    Read read;
    std::optional<QImage> unencoded;
};

Offered read_offered(const QMimeData& data);
std::optional<std::vector<std::uint8_t>> encode_png(const QImage& image);

/// The fingerprint of a picture not yet encoded: its size, format and pixels.
std::uint64_t fingerprint_of_pixels(const QImage& image) {
    const std::int64_t shape[] = {image.width(), image.height(), static_cast<std::int64_t>(image.format())};
    const std::uint8_t kind = 3;
    auto hash = mix(fnv_offset, std::span(&kind, 1));
    hash = mix(hash, std::span(reinterpret_cast<const std::uint8_t*>(shape), sizeof shape));
    return mix(hash, std::span(image.constBits(), static_cast<std::size_t>(image.sizeInBytes())));
}

/// Sends one copy to each phone in turn; a failure is logged (never the content) and the next phone still gets it.
boost::asio::awaitable<void> send_to_phones(std::shared_ptr<const core::clipboard::Client> clipboard, Content content,
                                            std::vector<protocol::DeviceId> devices) {
    if (content.kind == Content::Kind::Image && content.png.size() > max_image_bytes) co_return;
    for (const auto& device : devices) {
        std::expected<void, core::RequestError> sent;
        if (content.kind == Content::Kind::Text) {
            auto sending = clipboard->send_clipboard_text(device, content.text, content.html, content.rtf);
            sent = co_await std::move(sending);
        } else {
            auto sending = clipboard->send_clipboard_image(device, "image/png", content.png);
            sent = co_await std::move(sending);
        }
        if (!sent)
            logging::log(log_target, logging::Level::Debug, "clipboard not sent",
                         {{"device", device.short_form()}, {"error", sent.error().message()}});
    }
}

/// Encodes a picture offered only as pixels on the blocking pool, then sends it as `send_to_phones` does.
boost::asio::awaitable<void> encode_and_send(core_host::CoreHost& host,
                                             std::shared_ptr<const core::clipboard::Client> clipboard, QImage image,
                                             std::vector<protocol::DeviceId> devices) {
    // Awaited as a named task: g++ 12 mishandles temporaries made inside a co_await expression.
    auto encoding = host.runtime().run_blocking([image = std::move(image)] { return encode_png(image); });
    auto png = co_await std::move(encoding);
    if (!png) co_return;
    auto sending =
        send_to_phones(std::move(clipboard), Content{Content::Kind::Image, {}, std::move(*png)}, std::move(devices));
    co_await std::move(sending);
}

bool blank(const std::optional<std::string>& text) {
    return !text || std::ranges::all_of(*text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

class Watcher final : public QObject {
public:
    Watcher(core_host::CoreHost& host, std::shared_ptr<const RichCopies> rich, std::function<bool()> auto_send)
        : QObject(QGuiApplication::instance()),
          m_host(host),
          m_rich(std::move(rich)),
          m_auto_send(std::move(auto_send)) {
        setObjectName(QString::fromLatin1(watcher_name));
        QClipboard* board = QGuiApplication::clipboard();
        connect(board, &QClipboard::dataChanged, this, [this] { changed(); });
    }

private:
    void changed() {
        QClipboard* board = QGuiApplication::clipboard();
        const QMimeData* data = board->mimeData();
        // The program's own writes (a phone's clip, a history entry copied back) own the selection: never sent,
        // and remembered, so that another program taking the same content over (a clipboard manager) does not
        // send it back either.
        if (holds_clipboard()) {
            m_last = data != nullptr ? own_fingerprint(*data) : std::nullopt;
            return;
        }
        // Another program took what the program just wrote with HTML or RTF over as plain text: the formats are
        // put back, and nothing is sent (the text is the program's own). The text is read only while such a
        // write is fresh.
        if (data != nullptr && restore_rich(*data)) return;
        // Another program's copy is read only when it would go to a phone: reading fetches it whole from the
        // copying program. One that is not read is forgotten, so that the next copy is compared with nothing.
        auto clipboard = client_of<core::clipboard::Client>(m_host);
        if (data == nullptr || !m_auto_send || !m_auto_send() || !clipboard) {
            m_last.reset();
            return;
        }
        std::vector<protocol::DeviceId> devices;
        {
            std::lock_guard lock(m_host.shared().state_mutex);
            devices = pc_to_phone_targets(m_host.shared().state);
        }
        if (devices.empty()) {
            m_last.reset();
            return;
        }
        Offered got = read_offered(*data);
        if (got.read.kind != ReadKind::Content) return;
        const auto print = got.unencoded ? fingerprint_of_pixels(*got.unencoded) : fingerprint(got.read.content);
        if (m_last && *m_last == print) return;
        m_last = print;
        if (got.unencoded)
            m_host.spawn(encode_and_send(m_host, std::move(clipboard), std::move(*got.unencoded), std::move(devices)));
        else
            m_host.spawn(send_to_phones(std::move(clipboard), std::move(got.read.content), std::move(devices)));
    }

    bool restore_rich(const QMimeData& data) const {
        if (!m_rich || !m_rich->fresh()) return false;
        if (!data.hasText() || data.hasHtml() || data.hasFormat(QStringLiteral("text/rtf"))) return false;
        const std::string text = data.text().toStdString();
        auto formats = m_rich->rich_copy_of(text);
        if (!formats) return false;
        // Put back under the first write's time: a program that keeps taking the text over cannot keep this going.
        take([text, html = std::move(formats->first), rtf = std::move(formats->second)] {
            auto* mime = new QMimeData;  // the clipboard owns it from here
            mime->setText(QString::fromStdString(text));
            if (html) mime->setHtml(QString::fromStdString(*html));
            if (rtf) mime->setData(QStringLiteral("text/rtf"), QByteArray::fromStdString(*rtf));
            return mime;
        });
        logging::log(log_target, logging::Level::Debug, "clipboard formats put back");
        return true;
    }

    /// The fingerprint of what the program itself put on the clipboard, as another program would offer it back:
    /// its text, else its PNG bytes; none when it holds neither (nothing is encoded here).
    static std::optional<std::uint64_t> own_fingerprint(const QMimeData& data) {
        if (data.hasText()) {
            if (const QString text = data.text(); !text.isEmpty())
                return fingerprint(Content{Content::Kind::Text, text.toStdString(), {}});
        }
        static const QString png_type = QStringLiteral("image/png");
        if (data.hasFormat(png_type)) {
            if (const QByteArray png = data.data(png_type); !png.isEmpty())
                return fingerprint(Content{Content::Kind::Image, {}, bytes_of(png)});
        }
        return std::nullopt;
    }

    core_host::CoreHost& m_host;
    std::shared_ptr<const RichCopies> m_rich;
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

namespace {

/// A rich form of a copy's text as UTF-8: none when it is not offered, is empty, is too large or is not UTF-8.
std::optional<std::string> rich_form(const QMimeData& data, std::initializer_list<const char*> types) {
    for (const char* type : types) {
        const QString name = QString::fromLatin1(type);
        if (!data.hasFormat(name)) continue;
        QByteArray bytes = name == QLatin1String("text/html") ? data.html().toUtf8() : data.data(name);
        while (bytes.endsWith('\0')) bytes.chop(1);
        if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) > max_rich_form_bytes) return std::nullopt;
        std::string text = bytes.toStdString();
        if (!platform::encoding::utf8::is_valid(text)) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

Offered read_offered(const QMimeData& data) {
    if (is_private(data)) return {{ReadKind::Private, {}}, {}};
    // Files copied in a file manager come as a list of local paths (which Qt also offers as text): they are files
    // to send on request, never text to put on a phone's clipboard.
    if (data.hasUrls()) {
        const auto urls = data.urls();
        if (!urls.isEmpty() && std::ranges::all_of(urls, [](const QUrl& url) { return url.isLocalFile(); }))
            return {{ReadKind::Empty, {}}, {}};
    }
    if (data.hasText()) {
        const QString text = data.text();
        // Blanks alone are nothing to send.
        if (!text.trimmed().isEmpty()) {
            Read out{ReadKind::Content, {}};
            out.content.kind = Content::Kind::Text;
            out.content.text = text.toStdString();
            out.content.html = rich_form(data, {"text/html"});
            out.content.rtf = rich_form(data, {"text/rtf", "application/rtf"});
            return {std::move(out), {}};
        }
    }
    static const QString png_type = QStringLiteral("image/png");
    if (data.hasFormat(png_type)) {
        const QByteArray png = data.data(png_type);
        if (!png.isEmpty()) return {{ReadKind::Content, {Content::Kind::Image, {}, bytes_of(png)}}, {}};
    }
    if (data.hasImage()) {
        auto image = qvariant_cast<QImage>(data.imageData());
        if (!image.isNull()) return {{ReadKind::Content, {Content::Kind::Image, {}, {}}}, std::move(image)};
    }
    return {{ReadKind::Empty, {}}, {}};
}

std::optional<std::vector<std::uint8_t>> encode_png(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        logging::log(log_target, logging::Level::Warn, "can't read the copied image");
        return std::nullopt;
    }
    return bytes_of(png);
}

}  // namespace

Read read(const QMimeData& data) {
    auto offered = read_offered(data);
    if (!offered.unencoded) return std::move(offered.read);
    auto png = encode_png(*offered.unencoded);
    if (!png) return {ReadKind::Empty, {}};
    offered.read.content.png = std::move(*png);
    return std::move(offered.read);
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

void RichCopies::remember_rich_copy(const std::string& text, const std::optional<std::string>& html,
                                    const std::optional<std::string>& rtf) {
    std::lock_guard lock(m_rich_mutex);
    if (blank(html) && blank(rtf)) {
        m_rich_copy.reset();
        return;
    }
    m_rich_copy = RichCopy{text, blank(html) ? std::nullopt : html, blank(rtf) ? std::nullopt : rtf,
                           std::chrono::steady_clock::now()};
}

std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> RichCopies::rich_copy_of(
    const std::string& text) const {
    std::lock_guard lock(m_rich_mutex);
    if (!m_rich_copy || std::chrono::steady_clock::now() - m_rich_copy->stored >= rich_copy_hold) return std::nullopt;
    if (m_rich_copy->text != text) return std::nullopt;
    return std::pair{m_rich_copy->html, m_rich_copy->rtf};
}

bool RichCopies::fresh() const {
    std::lock_guard lock(m_rich_mutex);
    return m_rich_copy && std::chrono::steady_clock::now() - m_rich_copy->stored < rich_copy_hold;
}

void start_watcher(core_host::CoreHost& host, std::shared_ptr<const RichCopies> rich, std::function<bool()> auto_send) {
    // The application object owns its watcher, so whether one runs is asked of it: one per application, and
    // none outlives it.
    QCoreApplication* application = QGuiApplication::instance();
    const QString name = QString::fromLatin1(watcher_name);
    if (application != nullptr && application->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) != nullptr)
        return;
    if (QGuiApplication::clipboard() == nullptr) {
        logging::log(log_target, logging::Level::Warn, "can't watch the clipboard");
        return;
    }
    new Watcher(host, std::move(rich), std::move(auto_send));  // owned by the application object
}

void HistorySwitch::set(core_host::CoreHost& host, bool on) {
    // Switches made in quick succession run as tasks in any order: each applies the latest wish, one at a time,
    // so the store ends on the last value asked for.
    m_state->wanted.store(on);
    host.spawn([](core_host::CoreHost& host, std::shared_ptr<State> shared) -> boost::asio::awaitable<void> {
        auto node = co_await host.node();
        if (auto store = node ? host.clipboard()->store() : nullptr) {
            std::lock_guard lock(shared->applying);
            const bool value = shared->wanted.load();
            // A failed save leaves the value in force for this run; only the next start would not know it.
            (void)store->set_enabled(value);
            logging::log(log_target, logging::Level::Info, "clipboard history switched",
                         {{"on", value ? "true" : "false"}});
        }
        host.notify(state::mask_clipboard_history);
    }(host, m_state));
}

void send_current_to(core_host::CoreHost& host, const protocol::DeviceId& device) {
    QClipboard* board = QGuiApplication::clipboard();
    const QMimeData* data = board != nullptr ? board->mimeData() : nullptr;
    if (data == nullptr) return;
    Read got = read(*data);
    if (got.kind != ReadKind::Content) return;
    auto clipboard = client_of<core::clipboard::Client>(host);
    if (!clipboard) return;
    host.spawn(send_to_phones(std::move(clipboard), std::move(got.content), {device}));
}

}  // namespace vellumtide::desktop::clipboard
