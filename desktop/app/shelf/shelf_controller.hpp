#pragma once
// `Shelf` as QML sees it: the shelf edge panel, opening and closing it, what it shows (`shelfItems`, a map, empty
// while closed) and what its cards and drops do. References are trimmed; kinds are "clip", "file", "photo" and
// "screenshot".

#include "core_host/context.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::home {
class ShelfOpenFlag;  // home/home_summary.hpp
}
namespace vellumtide::desktop::offers {
class Window;
}

namespace vellumtide::desktop::photos {
class PhotoBrowser;
}  // namespace vellumtide::desktop::photos

namespace vellumtide::desktop::shelf {

class ShelfController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Shelf)
    QML_SINGLETON
    Q_PROPERTY(bool shelfOpen READ shelfOpen NOTIFY shelfOpenChanged)
    Q_PROPERTY(QVariantMap shelfItems READ shelfItems NOTIFY shelfItemsChanged)

public:
    /// An object over nothing: items without a phone, and actions that reach no phone.
    explicit ShelfController(QObject* parent);
    /// `open_flag` is told whether the window is open; none: a flag of the controller's own.
    explicit ShelfController(DesktopContext context, QObject* parent = nullptr,
                             std::shared_ptr<home::ShelfOpenFlag> open_flag = nullptr);
    static ShelfController* create(QQmlEngine* qml, QJSEngine* js);

    /// Follows the main window's controller: the phone selected there is the shelf's, and a dropped link opens
    /// through it. Without one the first phone is the shelf's and a dropped link goes nowhere.
    void followFrame(offers::Window* frame);

    [[nodiscard]] bool shelfOpen() const { return m_open; }
    /// The flag the controller tells whether the window is open.
    [[nodiscard]] const home::ShelfOpenFlag& openFlag() const { return *m_open_flag; }
    [[nodiscard]] QVariantMap shelfItems() const { return m_items; }
    // Each signals only a real change. What the shelf shows; its actions check what they are given on their own.
    void setShelfOpen(bool open);
    void setShelfItems(const QVariantMap& items);

    /// Opens the shelf with fresh items when it is closed, closes it otherwise.
    Q_INVOKABLE void toggleShelf();
    /// Closes the shelf and empties its items; nothing is emitted when it is already closed.
    Q_INVOKABLE void closeShelf();
    /// Rebuilds the items while the shelf is open.
    Q_INVOKABLE void refreshShelf();
    /// Keeps the shelf and the island above other windows without taking the focus.
    Q_INVOKABLE void styleShelfWindow();
    /// Drags an item out into another program; whether a drag ran.
    Q_INVOKABLE bool startShelfDrag(const QString& kind, const QString& id_or_path, const QString& text);
    /// Sends what was dropped on the shelf to the shelf's phone: files as a transfer, else a link to open, else
    /// text for its clipboard.
    Q_INVOKABLE void dropToShelf(const QVariantList& urls, const QString& text);
    /// Opens, copies or reveals an item (action "open", "copy", "reveal", "save" or "folder").
    Q_INVOKABLE void activateShelfItem(const QString& kind, const QString& action, const QString& id_or_path);
    /// Sends a clipboard-history entry to the device again.
    Q_INVOKABLE void sendClipboardHistory(const QString& device, const QString& id);

Q_SIGNALS:
    void shelfOpenChanged();
    void shelfItemsChanged();

private:
    /// The rebuild the core host's changes queue while the shelf is open.
    static void refreshItems(ShelfController& controller);
    [[nodiscard]] int selectedDevice() const;
    [[nodiscard]] core_host::CoreHost* host() const { return m_context ? &m_context->host : nullptr; }
    void setShelfItems(const QString& json);
    void rebuildShelfItems();
    void openShelf();

    std::optional<DesktopContext> m_context;
    std::shared_ptr<home::ShelfOpenFlag> m_open_flag;
    // The photos page's record, which fetches a phone's photo for the cards; none: the cards say so.
    std::shared_ptr<photos::PhotoBrowser> m_photos;
    QPointer<QObject> m_frame;  // the window followed, as `offers::window_of` reads it
    bool m_open = false;
    QVariantMap m_items;
    bool m_listening = false;
};

}  // namespace vellumtide::desktop::shelf
