#pragma once
// `NotificationList` as QML sees it: the phones' live notifications grouped by app, one row each, with the
// per-app rules, the history switch and the pending undo; and the actions on them (dismiss, run an action,
// reply, rules). Rows are published one operation at a time, so the feed keeps its delegates on a refresh.
// The model holds what the feed can show, not every listed notification: each phone's first `shown_rows` rows
// (more on asking), with a row's text cut to what its lines show; a refresh runs at most once a frame and
// publishes row changes for at most `publish_ms` (each builds or drops a delegate), the rest in the frames
// after, so a phone's flood never holds the window for the delegates of hundreds of rows at once.

#include "core_host/context.hpp"
#include "notifications/burst_meter.hpp"
#include "state/app_state.hpp"

#include "qt/sync_rows.hpp"
#include <QElapsedTimer>
#include <QtQml/qqml.h>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::notifications {
class Notifications;
}

namespace vellumtide::desktop::qt {

class NotificationList : public RowList<NotificationList> {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool historyEnabled READ historyEnabled NOTIFY historyEnabledChanged)
    /// The phone apps seen so far, each a map of "app", "name", "icon" (a file URL or empty) and "rule".
    Q_PROPERTY(QVariantList apps READ apps NOTIFY appsChanged)
    Q_PROPERTY(QString undoLabel READ undoLabel NOTIFY undoLabelChanged)
    /// How many rows of each phone the model holds now.
    Q_PROPERTY(int rowLimit READ rowLimit NOTIFY countChanged)

public:
    enum Role {
        DeviceIdRole = Qt::UserRole,
        DeviceNameRole,
        KeyRole,
        AppRole,
        AppNameRole,
        TitleRole,
        TextRole,
        SubRole,
        WhenRole,
        IconUrlRole,
        ImageUrlRole,
        ActionsRole,
        ReplyActionRole,
        ReplyLabelRole,
        SilentRole,
        OngoingRole,
        RepliesRole,
        OtpCodeRole,
        LiveRole,
        GroupCountRole,
        GroupIndexRole,
        GroupExpandedRole,
        GroupSummaryRole,
    };

    struct Row {
        state::NotificationEntry entry;
        QString device_name;
        QString icon_url;
        QString image_url;
        QVariantList replies;  // of maps: "text", "pending"
        QString otp;
        int group_count = 1;
        int group_index = 0;
        bool group_expanded = false;
        QString group_summary;
        bool operator==(const Row&) const = default;
    };

    /// The rows of each phone the model holds at first; `showMore` raises it by as many.
    static constexpr int shown_rows = 25;
    /// The GUI time one publish spends on row changes (at least one is made), and the most changes it makes
    /// (a dropped delegate is deleted after the pass, so time alone does not bound them); the rest follow a frame
    /// later.
    static constexpr int publish_ms = 8;
    static constexpr std::size_t publish_operations = 4;
    /// The bytes of a notification's text a row keeps (cut where a character starts): more than its four lines
    /// show at any width.
    static constexpr std::size_t row_text_chars = 1000;
    /// The least time between two refreshes: one frame.
    static constexpr int frame_ms = 16;

    /// A list over nothing: it shows what `setRows` gives it and its actions do nothing.
    explicit NotificationList(QObject* parent);
    /// The list of the context's core host, whose actions go through `module`.
    NotificationList(DesktopContext context, std::shared_ptr<notifications::Notifications> module,
                     QObject* parent = nullptr);
    /// The engine's list, over the context and the module it was handed (`give_part`); over nothing without.
    static NotificationList* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] int count() const { return m_count; }
    void setCount(int value);
    [[nodiscard]] bool historyEnabled() const { return m_history_enabled; }
    [[nodiscard]] QVariantList apps() const { return m_apps; }
    [[nodiscard]] QString undoLabel() const { return m_undo_label; }
    [[nodiscard]] int rowLimit() const { return m_limit; }

    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// The phone's notifications, every one listed (the model may hold fewer rows).
    Q_INVOKABLE int countFor(const QString& device) const;
    /// The phone's rows the model leaves out for now.
    Q_INVOKABLE int hiddenFor(const QString& device) const;
    /// Holds `shown_rows` more rows of each phone.
    Q_INVOKABLE void showMore();
    Q_INVOKABLE void dismiss(const QString& device, const QString& key) const;
    Q_INVOKABLE void dismissGroup(const QString& device, const QString& app) const;
    Q_INVOKABLE void dismissAll(const QString& device) const;
    Q_INVOKABLE void undoDismiss() const;
    Q_INVOKABLE void clearUndo() const;
    Q_INVOKABLE void toggleGroup(const QString& app) const;
    Q_INVOKABLE void runAction(const QString& device, const QString& key, const QString& action) const;
    Q_INVOKABLE void reply(const QString& device, const QString& key, const QString& action, const QString& text) const;
    Q_INVOKABLE void copyCode(const QString& code) const;
    /// The "sync do-not-disturb" setting changed: turned on, the toasts of phones in do-not-disturb go at once.
    Q_INVOKABLE void setSyncDnd(bool on) const;
    Q_INVOKABLE QString appRule(const QString& app) const;
    Q_INVOKABLE void setAppRule(const QString& app, const QString& rule) const;
    Q_INVOKABLE void setHistoryEnabled(bool on) const;
    Q_INVOKABLE void clearHistory() const;

    /// Publishes what the model holds of `rows` (each phone's first `rowLimit` rows), one operation at a time,
    /// then `count` (the rows of `rows`); a change beyond `publish_ms` or `publish_operations` goes on a frame later.
    void setRows(std::vector<Row> rows);
    /// Whether rows of the last `setRows` are still to be published.
    [[nodiscard]] bool publishing() const { return m_pending.has_value(); }
    /// The rows of the state: live first, then newest first, an app's notifications of one phone together
    /// after its newest; a collapsed group shows its lead row only.
    /// `code_of` gives a notification's one-time code (`one_time_code` when none is given).
    [[nodiscard]] static std::vector<Row> rows_of(
        const state::AppState& state, const std::function<QString(const state::NotificationEntry&)>& code_of = {});
    /// The "live" role: a map of the live update's progress, bar and clock; none for an ordinary notification.
    [[nodiscard]] static QVariant live_of(const protocol::Notification& n);
    /// Copies the notifications from the application state; on the GUI thread.
    static void refresh(NotificationList& list);

Q_SIGNALS:
    void countChanged();
    void historyEnabledChanged();
    void appsChanged();
    void undoLabelChanged();

private:
    /// Dismisses the phone's notifications `which` picks; the undo bar's label is `label` of what went and how
    /// many. Nothing happens when none is picked or the device does not parse.
    void dismiss_where(const QString& device, const std::function<bool(const state::NotificationEntry&)>& which,
                       const std::function<std::string(const std::vector<state::NotificationEntry>&)>& label) const;

    /// Counts the listed notifications a refresh changed and, once changes stop for a moment after a burst, hands
    /// the heap's free pages back.
    void note_churn(std::size_t operations);
    /// Publishes changes towards `m_pending` for `publish_ms`; the next pass is timed when some are left.
    void publish();
    [[nodiscard]] core_host::CoreHost* host() const { return m_context ? &m_context->host : nullptr; }

    std::optional<DesktopContext> m_context;
    std::shared_ptr<notifications::Notifications> m_module;

    friend RowList;
    /// The value of `row` for `role`; none for a role it does not know.
    [[nodiscard]] QVariant value(const Row& row, int role) const;
    std::vector<Row> m_rows;
    /// What the model should hold once the publishing passes are done; none when they are.
    std::optional<std::vector<Row>> m_pending;
    /// A row of the whole list as the burst meter tells them apart: its phone, key and time.
    using ListedKey = std::tuple<protocol::DeviceId, std::string, std::int64_t>;
    [[nodiscard]] static ListedKey listed_key(const Row& row);
    std::set<ListedKey> m_listed;
    /// Each phone's notifications and its rows left out, by the device's text form.
    std::map<QString, std::pair<int, int>> m_device_counts;
    int m_limit = shown_rows;
    /// The code found in each listed notification, with a hash of the title and text it was found in: the finder
    /// read every 16 KB text again at every refresh, under the state's lock, while a flood came in.
    std::map<state::NotificationKey, std::pair<std::uint64_t, QString>> m_codes;
    /// A refresh or a publishing pass held until the next frame.
    QTimer m_next_frame;
    QElapsedTimer m_since_refresh;
    /// The row changes of the current run, and the quiet span after which the run is judged.
    notifications::BurstMeter m_burst;
    QTimer m_settle;
    int m_count = 0;
    bool m_history_enabled = false;
    QVariantList m_apps;
    QString m_undo_label;
};

}  // namespace vellumtide::desktop::qt
