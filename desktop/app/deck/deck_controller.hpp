#pragma once
// `DeckController` as QML sees it: the deck layout (a list of pages, each a map with its list of tiles), this PC's live audio and media state that some
// tiles reflect, and the editor's operations. The layout lives in the deck store, not here: each edit goes
// through the store (cleaned, saved to deck.json, handed to phones) and the properties follow it by the
// refresh, run at once after an edit and whenever the core host reports the deck bit.

#include <QtQml/qqml.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QTimer>

#include <memory>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop {
struct DesktopContext;
}
namespace vellumtide::desktop::bridge::app {
class AppLink;
}
namespace vellumtide::desktop::deck {
class DeckStore;  // deck/deck_store.hpp
}

namespace vellumtide::desktop::qt {

class DeckController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    /// Pages {id, name, tiles}; tiles {id, label, icon, color, kind, param, ctrl, alt, shift, win, status, subtitle}.
    Q_PROPERTY(QVariantList pages READ pages NOTIFY pagesChanged)
    Q_PROPERTY(int volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY mutedChanged)
    Q_PROPERTY(int micState READ micState NOTIFY micStateChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)

public:
    /// Over a store of its own, which nothing loads: the default layout.
    explicit DeckController(QObject* parent);
    /// The layout of `store` (none: one of its own), refreshed after its own edits and the file's outside edits
    /// only.
    explicit DeckController(std::shared_ptr<deck::DeckStore> store, QObject* parent = nullptr);
    /// The same, also refreshed whenever the context's core host reports the deck bit.
    DeckController(const DesktopContext& context, std::shared_ptr<deck::DeckStore> store, QObject* parent = nullptr);
    /// The engine's object, over the context and the deck store it was handed (`give_part`); over no core host
    /// and a store of its own without them.
    static DeckController* create(QQmlEngine* qml, QJSEngine* js);
    ~DeckController() override;

    [[nodiscard]] QVariantList pages() const { return m_pages; }
    [[nodiscard]] int volume() const { return m_volume; }
    [[nodiscard]] bool muted() const { return m_muted; }
    [[nodiscard]] int micState() const { return m_mic_state; }
    [[nodiscard]] bool playing() const { return m_playing; }

    Q_INVOKABLE QString defaultLabelFor(const QString& kind) const;
    Q_INVOKABLE QString defaultIconFor(const QString& kind) const;
    Q_INVOKABLE QString defaultColorFor(const QString& kind) const;
    /// The new page's id; empty when the deck has its 8 pages already.
    Q_INVOKABLE QString addPage(const QString& name);
    Q_INVOKABLE void renamePage(const QString& page_id, const QString& name);
    Q_INVOKABLE void removePage(const QString& page_id);
    Q_INVOKABLE void resetDefault();
    Q_INVOKABLE void moveTile(const QString& page_id, int from_index, int to_index);
    Q_INVOKABLE void removeTile(const QString& page_id, const QString& tile_id);
    /// Empty when saved, else the message to show.
    Q_INVOKABLE QString saveTile(const QString& page_id, const QString& tile_id, const QString& label,
                                 const QString& icon, const QString& color, const QString& kind,
                                 const QString& param, bool ctrl, bool alt, bool shift, bool win_mod);
    /// Runs the tile as a phone would, on a thread of its own; a failure is shown as a toast.
    Q_INVOKABLE void testTile(const QString& tile_id);
    Q_INVOKABLE QString urlToLocalPath(const QString& url) const;
    /// While the page is shown, deck.json edited elsewhere is read again within half a second.
    Q_INVOKABLE void setPageActive(bool active);
    /// Whether the page said it is shown.
    [[nodiscard]] bool pageActive() const { return m_page_shown; }

    /// Copies the store's layout and audio state into the properties; on the GUI thread.
    static void refresh(DeckController& deck);

    void setPages(const QVariantList& value);
    void setVolume(int value);
    void setMuted(bool value);
    void setMicState(int value);
    void setPlaying(bool value);

Q_SIGNALS:
    /// A test run of the tile went through.
    void tileTested(const QString& tileId);
    void pagesChanged();
    void volumeChanged();
    void mutedChanged();
    void micStateChanged();
    void playingChanged();

private:
    std::shared_ptr<deck::DeckStore> m_store;
    QVariantList m_pages;
    int m_volume = 0;
    bool m_muted = false;
    int m_mic_state = 0;
    bool m_playing = false;
    /// Where a tile test's failure is shown; none without a context.
    bridge::app::AppLink* m_app = nullptr;
    bool m_page_shown = false;
    // The deck watcher: runs only while the page is shown.
    QTimer m_watch;
};

}  // namespace vellumtide::desktop::qt
