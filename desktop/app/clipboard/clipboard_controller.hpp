#pragma once
// `Clipboard` as QML sees it: the clipboard history the home page shows (pinned clips, then the newest) and
// what can be done with a clip there: copy it back, pin it, delete it, or empty the history.

#include "core_host/context.hpp"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqml.h>

#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::clipboard {

/// Puts the history entry `id` back on the PC clipboard (not sent back to phones) and says so in a toast; read
/// and converted on the blocking pool, written on the thread of `owner`. Nothing happens without a history.
void copy_history_entry(core_host::CoreHost& host, QObject* owner, const QString& id);

class ClipboardController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Clipboard)
    QML_SINGLETON
    /// The clipboard history in history order (pinned, then newest): maps {id, kind, text, imageDataUrl,
    /// deviceName, incoming, timestamp, pinned}; empty while the history is off or the node is not running.
    /// Follows the history from the first read on.
    Q_PROPERTY(QVariantList clipboardHistory READ clipboardHistory NOTIFY clipboardHistoryChanged)

public:
    /// An object over nothing: an empty history, and actions that do nothing.
    explicit ClipboardController(QObject* parent);
    explicit ClipboardController(DesktopContext context, QObject* parent = nullptr);
    static ClipboardController* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] QVariantList clipboardHistory();
    // The rows shown until the history changes; the actions go by id to the history itself.
    void setClipboardHistory(const QVariantList& rows);
    /// Puts an entry back on the PC clipboard (not sent back to phones) and says so in a toast.
    Q_INVOKABLE void copyClipboardHistory(const QString& id);
    /// Pins or unpins an entry; nothing changes, and nothing is broadcast, when it already has that pin.
    Q_INVOKABLE void pinClipboardHistory(const QString& id, bool pinned);
    /// Deletes an entry with its picture and the timeline rows that point at it.
    Q_INVOKABLE void deleteClipboardHistory(const QString& id);
    /// Empties the history with its pictures and the timeline's clipboard rows.
    Q_INVOKABLE void clearClipboardHistory();

Q_SIGNALS:
    void clipboardHistoryChanged();

private:
    /// Reads the history on the blocking pool and shows it here.
    static void refresh(ClipboardController& controller);
    void show_rows(QVariantList rows);

    std::optional<DesktopContext> m_context;
    QVariantList m_history;
    bool m_listening = false;
    bool m_reading = false;
    bool m_read_again = false;
    int m_burst_changes = 0;
    QTimer m_settle;
};

}  // namespace vellumtide::desktop::clipboard
