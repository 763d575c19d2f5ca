#pragma once
// `Photos` as QML sees it: one row per item the photo browser holds (the open album, page by page), the
// page's state as properties (phone, status, albums as a list of maps, paging and saving flags) and the actions that
// ask the browser for more. Each refresh copies the record and publishes only what changed; a page appended
// behind the shown rows is one insertion.

#include "core_host/context.hpp"
#include "photos/photo_browser.hpp"

#include "qt/sync_rows.hpp"

#include <QString>
#include <QtQml/qqml.h>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

class Photos : public RowList<Photos> {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString device READ device NOTIFY deviceChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    /// Each album a map: id, name, count, cover (an item id, empty for none) and thumb (the cover's file URL).
    Q_PROPERTY(QVariantList albums READ albums NOTIFY albumsChanged)
    Q_PROPERTY(QString album READ album NOTIFY albumChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool more READ more NOTIFY moreChanged)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY loadingOlderChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString busyItem READ busyItem NOTIFY busyItemChanged)
    /// The items whose save, copy or open waits for the phone: their buttons are busy, the others' free.
    Q_PROPERTY(QStringList fetching READ fetching NOTIFY fetchingChanged)
    Q_PROPERTY(QString saveFolder READ saveFolder NOTIFY saveFolderChanged)
    /// Moves on every refresh: bindings that read rows through functions follow it.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        NameRole,
        DateRole,
        PrevDateRole,
        SizeRole,
        ItemWidthRole,
        ItemHeightRole,
        DurationRole,
        IsVideoRole,
        AlbumRole,
        ThumbRole,
        FullUrlRole,
    };

    struct Row {
        QString item_id;
        QString name;
        QString album;
        QString thumb;
        QString full_url;
        qint64 date = 0;
        qint64 prev_date = 0;
        quint64 size = 0;
        quint32 width = 0;
        quint32 height = 0;
        quint32 duration = 0;
        bool is_video = false;
        bool operator==(const Row&) const = default;
    };

    /// A model over nothing: it stays empty and its actions do nothing.
    explicit Photos(QObject* parent);
    Photos(DesktopContext context, std::shared_ptr<photos::PhotoBrowser> browser, QObject* parent = nullptr);
    /// The engine's model, over the context and browser it was handed (`give_part`); over nothing without.
    static Photos* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] QString device() const { return m_device; }
    [[nodiscard]] QString status() const { return m_status; }
    [[nodiscard]] QVariantList albums() const { return m_albums; }
    [[nodiscard]] QString album() const { return m_album; }
    [[nodiscard]] int count() const { return static_cast<int>(m_rows.size()); }
    [[nodiscard]] bool more() const { return m_more; }
    [[nodiscard]] bool loadingOlder() const { return m_loadingOlder; }
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] QString busyItem() const { return m_busyItem; }
    [[nodiscard]] QStringList fetching() const { return m_fetching; }
    [[nodiscard]] QString saveFolder() const { return m_saveFolder; }
    [[nodiscard]] int revision() const { return m_revision; }

    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// Shows the phone (its id text); other text does nothing.
    Q_INVOKABLE void open(const QString& device);
    Q_INVOKABLE void selectAlbum(const QString& album);
    Q_INVOKABLE void loadOlder();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void needThumb(const QString& id);
    Q_INVOKABLE void dropThumb(const QString& id);
    /// The viewer's full-size file of a still image.
    Q_INVOKABLE void ensureFull(const QString& id);
    Q_INVOKABLE void openItem(const QString& id);
    Q_INVOKABLE void copyItem(const QString& id);
    /// Drags the item's file out of the window (XDND on X11: a file URL in text/uri-list); waits up to 2.5 s
    /// for a still image's full-size file, else carries its thumbnail. True when a drag ran.
    Q_INVOKABLE bool startDrag(const QString& id);
    /// Saves the items into the folder (a file URL or path); empty: the remembered folder.
    Q_INVOKABLE void saveItems(const QStringList& ids, const QString& folder);
    Q_INVOKABLE void chooseSaveFolder(const QString& folder);
    /// Ends the waits for the item (empty: for every item); a transfer begun is cancelled.
    Q_INVOKABLE void cancelFetch(const QString& id);
    /// Deletes the items on the phone (into its trash where it has one).
    Q_INVOKABLE void deleteItems(const QStringList& ids);
    /// The row as a map (id, name, date, prevDate, size, width, height, duration, isVideo, album, thumb,
    /// fullUrl); empty outside the rows.
    Q_INVOKABLE QVariantMap itemAt(int row) const;
    Q_INVOKABLE QString idAt(int row) const;
    Q_INVOKABLE double dateAt(int row) const;

    /// Copies the browser's record and publishes what differs; GUI thread.
    static void refresh_from_state(Photos& model);

Q_SIGNALS:
    void deviceChanged();
    void statusChanged();
    void albumsChanged();
    void albumChanged();
    void countChanged();
    void moreChanged();
    void loadingOlderChanged();
    void savingChanged();
    void busyItemChanged();
    void fetchingChanged();
    void saveFolderChanged();
    void revisionChanged();

private:
    void publish_rows(std::vector<Row> wanted);

    std::optional<DesktopContext> m_context;
    std::shared_ptr<photos::PhotoBrowser> m_browser;
    friend RowList;
    /// The value of `row` for `role`; none for a role it does not know.
    [[nodiscard]] QVariant value(const Row& row, int role) const;
    std::vector<Row> m_rows;
    QString m_device;
    QString m_status = QStringLiteral("idle");
    QVariantList m_albums;
    QString m_album;
    bool m_more = false;
    bool m_loadingOlder = false;
    bool m_saving = false;
    QString m_busyItem;
    QStringList m_fetching;
    QString m_saveFolder = QStringLiteral("Downloads/Vellumtide");
    int m_revision = 0;
};

}  // namespace vellumtide::desktop::qt
