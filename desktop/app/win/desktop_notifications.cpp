#include "win/desktop_notifications.hpp"

#include "base/logging.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <utility>

namespace vellumtide::desktop::win::toast {

namespace {

namespace pw = platform::windows;

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
constexpr uint closed_by_user = 2;
// A phone may post without end: only the newest notifications stay on the server, as a notification centre
// keeps only so many of an app's.
constexpr std::size_t max_shown = pw::Toasts::max_shown;
// Action keys carry what they stand for, so that a phone's action id can never pose as one of ours.
const QString open_key = QStringLiteral("default");
const QString inline_reply_key = QStringLiteral("inline-reply");
const QString button_prefix = QStringLiteral("a:");
const QString reply_prefix = QStringLiteral("r:");

QString q(const std::string& text) { return QString::fromStdString(text); }

// Longest texts a toast takes, in characters; longer ones end in "\u2026". Servers show a few lines at most.
constexpr qsizetype max_app_name_chars = 64;
constexpr qsizetype max_summary_chars = 256;
constexpr qsizetype max_body_chars = 2048;
constexpr qsizetype max_label_chars = 64;

bool shown_as_is(char32_t c, bool keep_line_breaks) {
    if (c == U'\n') return keep_line_breaks;
    // C0 and C1 controls (NUL among them, which ends a server's copy of the text), and the bidirectional
    // embeddings, overrides and isolates, with which a phone's text could reorder what the toast shows around it.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
    if ((c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)) return false;
    return true;
}

/// `text` as a toast shows it: without control characters (a line feed stays where `keep_line_breaks`) and
/// bidirectional embeddings, overrides and isolates, cut to `max_chars` characters with "\u2026" after them.
QString shown_text(std::string_view text, qsizetype max_chars, bool keep_line_breaks) {
    QString out;
    qsizetype chars = 0;
    for (const char32_t c : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4()) {
        if (!shown_as_is(c, keep_line_breaks)) continue;
        if (chars == max_chars) {
            out += QChar(0x2026);
            break;
        }
        out += QString::fromUcs4(&c, 1);
        ++chars;
    }
    return out;
}

}  // namespace

std::string plain_for_markup(std::string_view text) {
    // A markup server parses the body as XML: escaped as the Windows toast's texts are, control characters
    // that no XML parser takes are left out with it.
    return platform::windows::escape_xml(text);
}

namespace {

/// Without its thread or the bus the program runs on with no toasts; said once, as any service that cannot
/// start says it.
void cannot_start(const std::string& error) {
    logging::log("vellumtide_desktop::win::toast", logging::Level::Warn, "can't start notifications", {{"error", error}});
}

}  // namespace

class Worker : public QObject {
    Q_OBJECT
public:
    explicit Worker(DesktopNotifications::Handlers handlers) : m_handlers(std::move(handlers)) {}

    void connect_bus() {
        // Only a session the environment names: left to itself the bus library guesses an address, and a guess
        // that answers nothing stalls every bus connection of the process, the interface's own included.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            cannot_start("no session bus: DBUS_SESSION_BUS_ADDRESS is not set");
            return;
        }
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("vellumtide-toasts")));
        if (!m_bus->isConnected()) {
            cannot_start("no session bus: " + m_bus->lastError().message().toStdString());
            return;
        }
        m_bus->connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                       SLOT(action_invoked(uint, QString)));
        m_bus->connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                       SLOT(closed(uint, uint)));
        m_bus->connect(service, path, interface, QStringLiteral("NotificationReplied"), this,
                       SLOT(replied(uint, QString)));
    }

    void show(pw::ToastRequest request) {
        if (!capabilities_known()) return;
        const auto place = std::make_pair(request.group, request.key);
        uint replaces = 0;
        if (auto it = m_ids.find(place); it != m_ids.end()) replaces = it->second;
        // Every text the server shows comes from a phone in the end: each is cleaned and bounded here.
        const auto label = [](const std::string& text) { return shown_text(text, max_label_chars, false); };
        QStringList actions{open_key, QStringLiteral("Open")};
        for (const auto& b : request.buttons) actions << button_prefix + q(b.id) << label(b.label);
        QVariantMap hints;
        if (request.reply) {
            const QString placeholder = label(request.reply->placeholder);
            if (m_inline_reply) {
                actions << inline_reply_key << placeholder;
                hints.insert(QStringLiteral("x-kde-reply-placeholder-text"), placeholder);
            } else {
                actions << reply_prefix + q(request.reply->action) << placeholder;
            }
        }
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(request.call ? 2 : 1));
        if (request.silent) hints.insert(QStringLiteral("suppress-sound"), true);
        if (request.image) hints.insert(QStringLiteral("image-path"), q(request.image->string()));
        if (request.progress && request.progress->value)
            hints.insert(QStringLiteral("value"), static_cast<int>(*request.progress->value * 100.0 + 0.5));
        // The body is the one part servers may read as markup: a phone's "<b>" must stay characters.
        // Servers draw a bar from the `value` hint at most: the bar's status and label are lines of the body.
        std::string text = request.body;
        if (request.progress)
            for (const std::string* line : {&request.progress->status, &request.progress->label})
                if (!line->empty()) text += (text.empty() ? "" : "\n") + *line;
        const QString cleaned_body = shown_text(text, max_body_chars, true);
        const QString body = m_markup ? q(plain_for_markup(cleaned_body.toStdString())) : cleaned_body;
        const QString app_name = shown_text(request.attribution, max_app_name_chars, false);
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
        call << (app_name.isEmpty() ? QStringLiteral("Vellumtide") : app_name) << replaces
             << (request.icon ? q(request.icon->string()) : QString())
             << shown_text(request.title, max_summary_chars, false) << body << actions << hints << -1;
        const QDBusReply<uint> reply = m_bus->call(call);
        if (!reply.isValid()) {
            fail("toasts: the notification server refused a toast: " + reply.error().message().toStdString());
            return;
        }
        if (replaces != 0 && replaces != reply.value()) m_places.erase(replaces);
        if (replaces == 0) m_order.push_back(place);
        m_ids[place] = reply.value();
        m_places[reply.value()] = place;
        m_requests[place] = std::move(request);
        while (m_ids.size() > max_shown && !m_order.empty()) {
            const auto oldest = m_order.front();
            close_place(oldest);
        }
    }

    void remove(const std::string& group, const std::string& key) { close_place({group, key}); }

    void remove_group(const std::string& group) {
        std::vector<std::pair<std::string, std::string>> places;
        for (const auto& [place, id] : m_ids)
            if (place.first == group) places.push_back(place);
        for (const auto& place : places) close_place(place);
    }

    void update_progress(const std::string& group, const std::string& key, const pw::ToastProgress& progress) {
        auto it = m_requests.find({group, key});
        if (it == m_requests.end()) return;
        auto request = it->second;
        request.progress = progress;
        request.silent = true;
        show(std::move(request));
    }

private Q_SLOTS:
    void action_invoked(uint id, const QString& action) {
        auto it = m_places.find(id);
        if (it == m_places.end()) return;
        const auto [group, key] = it->second;
        // Servers close a notification after its action; that close is not the user's dismissal.
        m_acted.insert(id);
        if (action == open_key) {
            activate({pw::ToastActivation::Kind::Open, group, key, {}, {}});
        } else if (action.startsWith(button_prefix)) {
            activate({pw::ToastActivation::Kind::Action, group, key, action.mid(2).toStdString(), {}});
        } else if (action.startsWith(reply_prefix)) {
            if (m_handlers.ask_reply) m_handlers.ask_reply(group, key, action.mid(2).toStdString());
        }
    }

    void replied(uint id, const QString& text) {
        auto it = m_places.find(id);
        if (it == m_places.end()) return;
        const auto [group, key] = it->second;
        m_acted.insert(id);
        auto request = m_requests.find(it->second);
        if (request == m_requests.end() || !request->second.reply) return;
        const std::string action = request->second.reply->action;
        if (text.trimmed().isEmpty()) activate({pw::ToastActivation::Kind::Action, group, key, action, {}});
        else activate({pw::ToastActivation::Kind::Reply, group, key, action, text.toStdString()});
    }

    void closed(uint id, uint reason) {
        auto it = m_places.find(id);
        const bool acted = m_acted.erase(id) != 0;
        if (it == m_places.end()) return;
        const auto place = it->second;
        m_places.erase(it);
        m_ids.erase(place);
        m_requests.erase(place);
        std::erase(m_order, place);
        if (reason == closed_by_user && !acted)
            activate({pw::ToastActivation::Kind::Dismissed, place.first, place.second, {}, {}});
    }

private:
    bool capabilities_known() {
        if (!m_bus || !m_bus->isConnected()) return false;
        if (m_capabilities_read) return true;
        const QDBusReply<QStringList> caps = m_bus->call(
            QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities")));
        if (!caps.isValid()) {
            fail("toasts: no notification server: " + caps.error().message().toStdString());
            return false;
        }
        m_capabilities_read = true;
        m_markup = caps.value().contains(QStringLiteral("body-markup"));
        m_inline_reply = caps.value().contains(QStringLiteral("inline-reply"));
        return true;
    }

    void close_place(const std::pair<std::string, std::string>& place) {
        std::erase(m_order, place);
        auto it = m_ids.find(place);
        if (it == m_ids.end()) return;
        const uint id = it->second;
        m_ids.erase(it);
        m_places.erase(id);
        m_requests.erase(place);
        m_acted.erase(id);
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
        call << id;
        m_bus->call(call, QDBus::NoBlock);
    }

    void activate(pw::ToastActivation activation) {
        if (m_handlers.activated) m_handlers.activated(std::move(activation));
    }

    void fail(const std::string& line) {
        if (m_handlers.log) m_handlers.log(line);
    }

    DesktopNotifications::Handlers m_handlers;
    std::unique_ptr<QDBusConnection> m_bus;
    bool m_capabilities_read = false;
    bool m_markup = false;
    bool m_inline_reply = false;
    std::map<std::pair<std::string, std::string>, uint> m_ids;
    std::map<uint, std::pair<std::string, std::string>> m_places;
    std::map<std::pair<std::string, std::string>, pw::ToastRequest> m_requests;
    std::set<uint> m_acted;
    std::deque<std::pair<std::string, std::string>> m_order;  // shown places, oldest first
};

std::shared_ptr<DesktopNotifications> DesktopNotifications::start(Handlers handlers) {
    std::shared_ptr<DesktopNotifications> self(new DesktopNotifications());
    if (!self->m_thread.start(new Worker(std::move(handlers)), QStringLiteral("toasts"),
                              [](Worker& worker) { worker.connect_bus(); }))
        cannot_start("the system made no thread");
    return self;
}

DesktopNotifications::~DesktopNotifications() { stop(); }

void DesktopNotifications::stop() {
    if (!m_thread.running()) return;
    m_thread.stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("vellumtide-toasts"));
}

void DesktopNotifications::post(std::function<void(Worker&)> job) { (void)m_thread.post(std::move(job)); }

void DesktopNotifications::show(const pw::ToastRequest& request) {
    post([request](Worker& w) { w.show(request); });
}

void DesktopNotifications::remove(const std::string& group, const std::string& key) {
    post([group, key](Worker& w) { w.remove(group, key); });
}

void DesktopNotifications::remove_group(const std::string& group) {
    post([group](Worker& w) { w.remove_group(group); });
}

void DesktopNotifications::update_progress(const std::string& group, const std::string& key,
                                           const pw::ToastProgress& progress) {
    post([group, key, progress](Worker& w) { w.update_progress(group, key, progress); });
}

}  // namespace vellumtide::desktop::win::toast

#include "desktop_notifications.moc"
