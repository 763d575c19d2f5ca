#pragma once
// `TimelineModel` as QML sees it: the timeline of what went between this PC and its phones, newest first, read
// from the store page by page with a search text, a kind and a device filter; the actions on one entry; and the
// home page's preview of the newest entries. On the GUI thread.

#include "core_host/context.hpp"
#include "timeline/rows.hpp"

#include "qt/sync_rows.hpp"

#include <QString>
#include <QVariantList>
#include <QtQml/qqml.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

class TimelineModel : public RowList<TimelineModel> {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool hasAny READ hasAny NOTIFY hasAnyChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY hasMoreChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(QString kindFilter READ kindFilter WRITE setKindFilter NOTIFY kindFilterChanged)
    Q_PROPERTY(QString deviceFilter READ deviceFilter WRITE setDeviceFilter NOTIFY deviceFilterChanged)
    /// The newest four entries whatever the filters, as the home page's card reads them (JSON text).
    Q_PROPERTY(QVariantList timelinePreview READ timelinePreview NOTIFY timelinePreviewChanged)

public:
    enum Role {
        EntryIdRole = Qt::UserRole,
        KindRole,
        DirectionRole,
        IncomingRole,
        DeviceIdRole,
        DeviceNameRole,
        TimestampRole,
        PrevTimestampRole,
        TitleRole,
        SubtitleRole,
        SizeBytesRole,
        DurationSecsRole,
        ItemCountRole,
        ThumbUrlRole,
        CanOpenRole,
        CanShowInFolderRole,
        CanCopyRole,
        CanSendAgainRole,
    };

    /// A model over nothing: no rows, no actions.
    explicit TimelineModel(QObject* parent);
    /// The timeline of the context's node; loads its first rows once the node runs.
    explicit TimelineModel(DesktopContext context, QObject* parent = nullptr);
    /// The engine's model, over the context it was handed (`give_part`); over nothing without.
    static TimelineModel* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] int count() const { return m_count; }
    [[nodiscard]] bool hasAny() const { return m_has_any; }
    [[nodiscard]] bool hasMore() const { return m_has_more; }
    [[nodiscard]] QString searchQuery() const { return m_search; }
    [[nodiscard]] QString kindFilter() const { return m_kind; }
    [[nodiscard]] QString deviceFilter() const { return m_device; }
    [[nodiscard]] QVariantList timelinePreview() const { return m_preview; }
    void setSearchQuery(const QString& value);
    void setKindFilter(const QString& value);
    void setDeviceFilter(const QString& value);

    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// The next 100 matching entries after the rows shown, appended; nothing while `hasMore` is false.
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void openEntry(const QString& entry_id);
    Q_INVOKABLE void revealEntry(const QString& entry_id);
    Q_INVOKABLE void copyEntry(const QString& entry_id);
    /// Sends the entry's files, link or clip again: to `device` when it parses, else to the entry's own phone
    /// while paired, else the first connected one, else the first paired one.
    Q_INVOKABLE void sendAgain(const QString& entry_id, const QString& device);
    /// Deletes the entry from the store, shown or not.
    Q_INVOKABLE void removeEntry(const QString& entry_id);
    Q_INVOKABLE void clearAll();

    /// The day heading over a row at `seconds`: "Today", "Yesterday", the long date (without its year within
    /// this year).
    Q_INVOKABLE QString dayLabel(double seconds) const;
    /// The local time of day at `seconds`, in the locale's short format.
    Q_INVOKABLE QString timeOfDay(double seconds) const;
    /// Whether a row at `seconds` opens a new local day after a row at `previous`: true for a missing, zero or
    /// negative `previous`.
    Q_INVOKABLE bool startsDay(double seconds, double previous) const;

    /// Reads up to `wanted` newest matching entries in pages of 250 and publishes them; nothing without a node.
    void reload(std::uint32_t wanted);
    /// The refresh of a change: as many rows as shown, at least 100 and at most 5000, and the preview.
    static void refresh(TimelineModel& model);
    /// The row of an entry id text; none for a text that is no whole number or an id not shown.
    [[nodiscard]] const timeline::Row* row_by_entry_id(const QString& entry_id) const;

Q_SIGNALS:
    void countChanged();
    void hasAnyChanged();
    void hasMoreChanged();
    void searchQueryChanged();
    void kindFilterChanged();
    void deviceFilterChanged();
    void timelinePreviewChanged();

private:
    [[nodiscard]] timeline::Filters filters() const;
    [[nodiscard]] timeline::RowSources sources() const;
    void set_has_any(bool value);
    void set_has_more(bool value);
    void set_count(int value);
    void reload_preview();
    /// Shows the timeline's notice `source` (translated, `args` filled in) in the window; none without a context.
    void toast(std::string_view source, std::initializer_list<std::string> args = {}) const;

    std::optional<DesktopContext> m_context;
    friend RowList;
    /// The value of `row` for `role`; none for a role it does not know.
    [[nodiscard]] QVariant value(const timeline::Row& row, int role) const;
    std::vector<timeline::Row> m_rows;
    QString m_search;
    QString m_kind;
    QString m_device;
    QVariantList m_preview;
    int m_count = 0;
    bool m_has_any = false;
    bool m_has_more = false;
    /// Whether entries that aged past the retention limit were pruned since the node started.
    bool m_pruned = false;
};

}  // namespace vellumtide::desktop::qt
