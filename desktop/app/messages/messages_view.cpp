/*
 * Carries the messages page between QML and the shared Conversations state. User actions are
 * handed on to Conversations, nearly all of them only when a host is there, and they don't write
 * the published fields themselves. What they change comes back through refresh_from_state, which
 * builds a view of the state and publishes it field by field when it differs from the last one.
 * Copying, attaching files and pasting images also work on the system clipboard or the disk before
 * anything reaches Conversations.
 */
#include "messages/messages_view.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "core_host/core_host.hpp"
#include "qt/engine_parts.hpp"
#include "vellumtide/core/clipboard/otp.hpp"
#include "vellumtide/core/store/store.hpp"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QMimeData>
#include <QBuffer>
#include <QUrl>

#include "base/logging.hpp"
#include "qt/store_value.hpp"

namespace vellumtide::desktop::qt {

namespace {

// In bytes: 50 times 1,048,576. A file of exactly this size still passes, as the check is for
// larger ones.
constexpr qint64 largest_file = 52'428'800;

// Turns QML's text into a device id, or nullopt when it doesn't parse, so callers can drop the
// action instead of acting on a bad id.
std::optional<protocol::DeviceId> device_of(const QString& text) {
    auto id = protocol::DeviceId::from_str(text.toStdString());
    if (!id) return std::nullopt;
    return *id;
}

}  // namespace

// Without a context nothing is listened to, so the one refresh here publishes the view of an empty
// Conversations.
Messages::Messages(QObject* parent)
    : QObject(parent), m_conversations(std::make_shared<messages::Conversations>()) {
    refresh_from_state(*this);
}

Messages::Messages(DesktopContext context, std::shared_ptr<messages::Conversations> conversations, QObject* parent)
    : QObject(parent), m_conversations(std::move(conversations)) {
    // Listening starts before the first refresh: the other way round, a change landing between the
    // two would go unseen until the next one.
    m_context.emplace(std::move(context));
    (void)bridge::listen(m_context->state(), state::mask_messages, QtThreadHandle(this), &refresh_from_state);
    refresh_from_state(*this);
}

// Both parts are looked up from the JS engine. Without a context the object is built bare; without
// a shared Conversations it gets one of its own, so m_conversations is never null.
Messages* Messages::create(QQmlEngine*, QJSEngine* js) {
    const auto context = part_of<const DesktopContext>(js, context_part);
    if (!context) return new Messages(nullptr);
    auto conversations = part_of<messages::Conversations>(js, messages::qml_part);
    if (!conversations) conversations = std::make_shared<messages::Conversations>();
    return new Messages(*context, std::move(conversations));
}

void Messages::refresh_from_state(Messages& object) {
    auto view = object.m_conversations->with_state(
        [](const messages::ConversationsState& s) { return messages::build_view(s); });
    // The last view must stay in m_view until publish returns, because publish compares the lists
    // against it. Storing the new view first would make each list look unchanged and leave the
    // page with the old rows.
    if (object.m_view && *object.m_view == view) return;
    object.publish(view);
    object.m_view = std::move(view);
}

// Plain values go to their setters each time. The threads, messages and apps lists are compared
// with the last view first, so an unchanged list is not converted to a QVariantList again. On the
// first call there is no last view, and all three are set.
void Messages::publish(const messages::MessagesView& v) {
    const bool kept = m_view.has_value();
    setDevice(v.device);
    setStatus(messages::status_word(v.status));
    setThreadStatus(messages::status_word(v.thread_status));
    if (!kept || m_view->threads != v.threads) setThreads(v.threads.toVariantList());
    setThread(v.thread);
    if (!kept || m_view->messages != v.messages) setMessages(v.messages.toVariantList());
    setMore(v.more);
    setLoadingOlder(v.loading_older);
    // Only how it changes matters to the view, so wrapping around is harmless.
    setOlderAnswered(static_cast<int>(v.older_answered & 0x7fff'ffffU));
    setSending(v.sending);
    setComposeTo(v.compose_to);
    setComposeName(v.compose_name);
    setAppFilter(v.app_filter);
    if (!kept || m_view->available_apps != v.available_apps) setAvailableApps(v.available_apps.toVariantList());
    setHasChatThreads(v.has_chat_threads);
    setCurrentIsChat(v.current_is_chat);
    setCurrentAppName(v.current_app_name);
    setCurrentCanReply(v.current_can_reply);
    setCurrentIsGroup(v.current_is_group);
    setHasAttachment(v.has_attachment);
    setAttachmentPreview(v.attachment_preview);
    setAttachmentName(v.attachment_name);
    setAttachmentSize(v.attachment_size);
    setAttachmentError(v.attachment_error);
}

// Needs both an id that parses and a host; if either is missing, nothing happens.
void Messages::open(const QString& device) {
    if (auto id = device_of(device); id && host()) m_conversations->open(*host(), *id);
}

void Messages::openThread(const QString& thread) {
    if (auto* h = host()) m_conversations->open_thread(*h, thread.toStdString());
}

void Messages::startChat(const QString& device, const QString& number, const QString& name) {
    if (auto id = device_of(device); id && host())
        m_conversations->start_chat(*host(), *id, number.toStdString(), name.toStdString());
}

void Messages::closeThread() {
    if (auto* h = host()) m_conversations->close_thread(*h);
}

void Messages::loadOlder(const QString& shownOldest) {
    if (auto* h = host()) m_conversations->load_older(*h, shownOldest.toStdString());
}

// Unlike the other calls into Conversations made for the user, this one takes no host and so runs
// without one too.
void Messages::retryOlder() { m_conversations->retry_older(); }

// Sends to the open conversation. A chat id goes out as a chat reply; otherwise the id is looked
// up among the SMS threads, and the text is sent only if that thread has exactly one address. The
// checks come before the host test, so the toasts explaining a refusal depend on the context
// alone.
void Messages::send(const QString& body) {
    auto* h = host();
    const auto open = m_conversations->with_state([](const messages::ConversationsState& s) { return s.open; });
    if (open && messages::is_chat_id(*open)) {
        if (h != nullptr) m_conversations->send_chat_reply(*h, body.toStdString());
        return;
    }
    // The addresses are copied out, so they stay valid after with_state returns. Nullopt means
    // that no thread is open or that the open one isn't in the list, which is different from a
    // thread whose addresses are known.
    const auto addresses = m_conversations->with_state([&](const messages::ConversationsState& s)
                                                           -> std::optional<std::vector<std::string>> {
        if (!open) return std::nullopt;
        const auto found = std::ranges::find(s.sms_threads, *open, &messages::SmsThread::id);
        if (found == s.sms_threads.end()) return std::nullopt;
        return found->addresses;
    });
    if (!addresses) {
        if (m_context)
            m_context->app().toast(
                tr("The text wasn't sent: this conversation isn't loaded yet. Try again in a moment.").toStdString());
        return;
    }
    if (addresses->size() != 1) {
        if (m_context) m_context->app().toast(tr("Group texts can't be sent from the PC yet.").toStdString());
        return;
    }
    if (h != nullptr) m_conversations->send(*h, *addresses, body.toStdString());
}

// Accepts both separators and drops blank pieces: "a; b,,c" becomes a, b and c, while ";" leaves
// no recipient and nothing is sent. The text is copied first because replace changes the string it
// is called on.
void Messages::sendTo(const QString& to, const QString& body) {
    std::vector<std::string> recipients;
    for (const auto& piece : QString(to).replace(u';', u',').split(u',')) {
        const auto trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) recipients.push_back(trimmed.toStdString());
    }
    if (auto* h = host(); h != nullptr && !recipients.empty())
        m_conversations->send(*h, std::move(recipients), body.toStdString());
}

void Messages::retry(const QString& id) {
    if (auto* h = host()) static_cast<void>(m_conversations->retry(*h, id.toStdString()));
}

void Messages::refresh() {
    auto* h = host();
    if (h == nullptr) return;
    // The thread list is fetched again in any case, the messages only while a conversation is
    // open.
    m_conversations->refresh_threads(*h);
    const bool open =
        m_conversations->with_state([](const messages::ConversationsState& s) { return s.open.has_value(); });
    if (open) m_conversations->fetch_messages(*h, std::nullopt);
}

void Messages::copy(const QString& text) {
    auto* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        logging::log("vellumtide_desktop::messages", logging::Level::Warn, "can't copy", {{"reason", "no clipboard"}});
        return;
    }
    // A bare one-time code goes as a secret: clipboard managers on this PC keep no copy of it.
    if (core::otp::looks_like_code(text.trimmed().toStdString())) {
        // The clipboard takes ownership of the QMimeData, so it is not deleted here. The code test
        // ran on trimmed text, but what is copied is the text as given.
        auto* data = new QMimeData;
        data->setText(text);
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
        clipboard->setMimeData(data);
        return;
    }
    clipboard->setText(text);
}

void Messages::filterByApp(const QString& app) {
    if (auto* h = host()) m_conversations->filter_by_app(*h, app.toStdString());
}

// Removes the thread from the store first and from memory only after that succeeded, so a failed
// delete leaves the list as it was. It needs a selected device and a running node.
void Messages::deleteChatThread(const QString& thread) {
    const auto device = m_conversations->with_state([](const messages::ConversationsState& s) { return s.device; });
    auto* h = host();
    auto node = h != nullptr ? h->try_node() : nullptr;
    if (!device || !node) return;
    const auto id = thread.toStdString();
    auto deleted = h->store().delete_chat_thread(*device, id);
    // Two answers in one: the outer test catches a store call that failed, the inner one a call
    // that reports nothing deleted.
    if (!deleted || !*deleted) return;
    m_conversations->with_state([&](messages::ConversationsState& s) {
        std::erase_if(s.chat_threads, [&](const auto& t) { return t.thread_id == id; });
        // An empty open never equals the id, so another open conversation, or none, keeps its
        // state. If the deleted thread is the open one, its messages go with it.
        if (s.open == id) {
            s.open.reset();
            s.chat_messages.clear();
        }
    });
    // Comes after the state has changed, so that listeners, refresh_from_state among them, build
    // their view without the thread.
    h->notify(state::mask_messages);
}

// The leading bytes decide before the name does, so JPEG data called photo.png is image/jpeg. The
// extension matters only when no signature matches, and an empty result means that neither gave a
// type.
QString Messages::mime_of(const QByteArray& head, const QString& name) {
    if (head.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("image/png");
    if (head.startsWith("\xff\xd8\xff")) return QStringLiteral("image/jpeg");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return QStringLiteral("image/gif");
    // In a RIFF container the format name sits at bytes 8 to 11, after the tag and a four-byte
    // length, hence the minimum of 12 bytes.
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return QStringLiteral("image/webp");
    const auto dot = name.lastIndexOf(u'.');
    // Covers a name with no dot (-1) and one whose only dot comes first (0), such as ".png", which
    // has no extension.
    if (dot <= 0) return {};
    static const QHash<QString, QString> by_extension = {
        {"png", "image/png"},  {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"webp", "image/webp"}, {"m4a", "audio/mp4"}, {"mp4", "audio/mp4"},   {"aac", "audio/aac"},
        {"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"},  {"oga", "audio/ogg"},   {"wav", "audio/wav"},
        {"amr", "audio/amr"},  {"3gp", "audio/3gpp"}};
    // Takes what follows the last dot, in lower case: "voice.note.M4A" looks up "m4a" and gives
    // audio/mp4. An unlisted extension gives an empty string.
    return by_extension.value(name.mid(dot + 1).toLower());
}

// Takes a plain path or a file URL, and returns true once the content was read and accepted.
// Refusals for size or type also set an attachment error when there is a host; a file that can't
// be opened or is empty just returns false.
bool Messages::attachFile(const QString& pathOrUrl) {
    const auto text = pathOrUrl.trimmed();
    const QString path = text.startsWith(u"file://") ? QUrl(text).toLocalFile() : text;
    const QFileInfo info(path);
    const QString name = info.fileName().isEmpty() ? QStringLiteral("attachment") : info.fileName();
    // Checked from the file's details before reading, so an oversized file is never loaded into
    // memory. One of 62,914,560 bytes is reported as 60.0 MB.
    if (info.exists() && info.size() > largest_file) {
        const auto size = QString::number(static_cast<double>(info.size()) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
        if (auto* h = host())
            m_conversations->set_attachment_error(
                *h, name.toStdString(), tr("Attachment is %1 (MMS supports up to 900 KB)").arg(size).toStdString());
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray data = file.readAll();
    if (data.isEmpty()) return false;
    // Sixteen bytes are enough for the signatures, the longest of which ends at byte 12.
    QString mime = mime_of(data.left(16), name);
    if (mime.isEmpty()) {
        // Content is trusted only once Qt's readers decode it; it then travels as PNG.
        QImage image;
        if (!image.loadFromData(data)) {
            if (auto* h = host()) {
                m_conversations->set_attachment_error(
                    *h, name.toStdString(), tr("Only image or voice-note audio files can be attached.").toStdString());
            }
            return false;
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        data = png;
        mime = QStringLiteral("image/png");
    }
    // Over nothing the file is read and checked all the same; nothing holds it.
    if (auto* h = host())
        m_conversations->attach_file(*h, name.toStdString(), mime.toStdString(),
                                     std::vector<std::uint8_t>(data.begin(), data.end()));
    return true;
}

// Returns false when there is no usable image, so the caller can tell that nothing was taken from
// the clipboard. The mime data belongs to the clipboard and is not deleted here.
bool Messages::pasteClipboardImage() {
    auto* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    const auto* mime = clipboard->mimeData();
    // What the copying program marked as secret is not read.
    if (mime == nullptr || !mime->hasImage() || mime->hasFormat(QStringLiteral("x-kde-passwordManagerHint"))) {
        return false;
    }
    // PNG offered as such travels unchanged once Qt's reader accepts it; anything else is decoded and re-encoded.
    QByteArray png = mime->data(QStringLiteral("image/png"));
    if (QImage check; png.isEmpty() || !check.loadFromData(png, "PNG")) {
        const auto image = clipboard->image();
        if (image.isNull()) return false;
        // Bytes that Qt's reader refused are dropped, so that none of them trail the newly written
        // PNG.
        png.clear();
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) return false;
    }
    if (auto* h = host()) {
        m_conversations->attach_file(*h, "Clipboard image.png", "image/png",
                                     std::vector<std::uint8_t>(png.begin(), png.end()));
    }
    return true;
}

void Messages::clearAttachment() {
    if (auto* h = host()) m_conversations->clear_attachment(*h);
}

// Each setter passes its field, the new value and the matching change signal to qt::store. publish
// is their caller here, so a new field needs a setter like these and a line there.
void Messages::setDevice(const QString& value) { qt::store(m_device, value, this, &Messages::deviceChanged); }
void Messages::setStatus(const QString& value) { qt::store(m_status, value, this, &Messages::statusChanged); }
void Messages::setThreadStatus(const QString& value) {
    qt::store(m_threadStatus, value, this, &Messages::threadStatusChanged);
}
void Messages::setThreads(const QVariantList& value) { qt::store(m_threads, value, this, &Messages::threadsChanged); }
void Messages::setThread(const QString& value) { qt::store(m_thread, value, this, &Messages::threadChanged); }
void Messages::setMessages(const QVariantList& value) {
    qt::store(m_messages, value, this, &Messages::messagesChanged);
}
void Messages::setMore(bool value) { qt::store(m_more, value, this, &Messages::moreChanged); }
void Messages::setLoadingOlder(bool value) { qt::store(m_loadingOlder, value, this, &Messages::loadingOlderChanged); }
// The value was masked to 31 bits by publish, so it is never negative; after 2,147,483,647 it
// starts again at 0.
void Messages::setOlderAnswered(int value) {
    qt::store(m_olderAnswered, value, this, &Messages::olderAnsweredChanged);
}
void Messages::setSending(bool value) { qt::store(m_sending, value, this, &Messages::sendingChanged); }
void Messages::setComposeTo(const QString& value) { qt::store(m_composeTo, value, this, &Messages::composeToChanged); }
void Messages::setComposeName(const QString& value) {
    qt::store(m_composeName, value, this, &Messages::composeNameChanged);
}
void Messages::setAppFilter(const QString& value) { qt::store(m_appFilter, value, this, &Messages::appFilterChanged); }
void Messages::setAvailableApps(const QVariantList& value) {
    qt::store(m_availableApps, value, this, &Messages::availableAppsChanged);
}
void Messages::setHasChatThreads(bool value) {
    qt::store(m_hasChatThreads, value, this, &Messages::hasChatThreadsChanged);
}
void Messages::setCurrentIsChat(bool value) {
    qt::store(m_currentIsChat, value, this, &Messages::currentIsChatChanged);
}
void Messages::setCurrentAppName(const QString& value) {
    qt::store(m_currentAppName, value, this, &Messages::currentAppNameChanged);
}
void Messages::setCurrentCanReply(bool value) {
    qt::store(m_currentCanReply, value, this, &Messages::currentCanReplyChanged);
}
void Messages::setCurrentIsGroup(bool value) {
    qt::store(m_currentIsGroup, value, this, &Messages::currentIsGroupChanged);
}
// publish stores this before the preview, name, size and error, so at this moment those still hold
// their earlier values.
void Messages::setHasAttachment(bool value) {
    qt::store(m_hasAttachment, value, this, &Messages::hasAttachmentChanged);
}
void Messages::setAttachmentPreview(const QString& value) {
    qt::store(m_attachmentPreview, value, this, &Messages::attachmentPreviewChanged);
}
void Messages::setAttachmentName(const QString& value) {
    qt::store(m_attachmentName, value, this, &Messages::attachmentNameChanged);
}
void Messages::setAttachmentSize(const QString& value) {
    qt::store(m_attachmentSize, value, this, &Messages::attachmentSizeChanged);
}
void Messages::setAttachmentError(const QString& value) {
    qt::store(m_attachmentError, value, this, &Messages::attachmentErrorChanged);
}

}  // namespace vellumtide::desktop::qt
