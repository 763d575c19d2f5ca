#pragma once
// `MediaList` as QML sees it: one row per player of the connected phones (and, once published, of this PC),
// the artwork and colours of what plays, and the commands the now-playing card and the island send a player.

#include "core_host/context.hpp"
#include "media/media.hpp"

#include "qt/sync_rows.hpp"

#include <QString>
#include <QtQml/qqml.h>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::mirror {
class Mirror;
}

namespace vellumtide::desktop::qt {

class MediaList : public RowList<MediaList> {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    /// Grows on every refresh, so bindings that call `firstFor` or `isPlaying` run again.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(QString activeArt READ activeArt NOTIFY activeArtChanged)
    /// The colour scheme of the active artwork, as the theme reads it; empty without one.
    Q_PROPERTY(QVariantMap activeColors READ activeColors NOTIFY activeColorsChanged)
    Q_PROPERTY(QString playOnPhoneName READ playOnPhoneName NOTIFY playOnPhoneNameChanged)
    Q_PROPERTY(bool canPlayOnPhone READ canPlayOnPhone NOTIFY canPlayOnPhoneChanged)
    Q_PROPERTY(QString playOnPhoneState READ playOnPhoneState NOTIFY playOnPhoneStateChanged)
    Q_PROPERTY(QString phoneSoundName READ phoneSoundName NOTIFY phoneSoundNameChanged)
    Q_PROPERTY(QString phoneSoundState READ phoneSoundState NOTIFY phoneSoundStateChanged)

public:
    enum Role {
        DeviceIdRole = 256,
        PlayerIdRole,
        AppRole,
        TitleRole,
        ArtistRole,
        AlbumRole,
        PlayingRole,
        DurationRole,
        PositionRole,
        PositionAtRole,
        ArtRole,
        CanPlayRole,
        CanPauseRole,
        CanNextRole,
        CanPreviousRole,
        CanSeekRole,
    };

    /// A list over nothing: it shows what `setRows` gives it and its commands do nothing.
    explicit MediaList(QObject* parent);
    /// The list of the context's core host, whose commands go through `module`.
    MediaList(DesktopContext context, std::shared_ptr<media::Media> module, QObject* parent = nullptr);
    /// The engine's list, over the context and the module it was handed (`give_part`); over nothing without.
    static MediaList* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] int count() const { return static_cast<int>(m_rows.size()); }
    [[nodiscard]] int revision() const { return m_revision; }
    [[nodiscard]] QString activeArt() const { return m_active_art; }
    [[nodiscard]] QVariantMap activeColors() const { return m_active_colors; }
    [[nodiscard]] QString playOnPhoneName() const { return m_play_name; }
    [[nodiscard]] bool canPlayOnPhone() const { return m_can_play; }
    [[nodiscard]] QString playOnPhoneState() const { return m_play_state; }
    /// The phone whose sound the switch plays here: the first connected phone that can share its sound.
    [[nodiscard]] QString phoneSoundName() const { return m_phone_sound_name; }
    /// "off", "asking" or "playing".
    [[nodiscard]] QString phoneSoundState() const { return m_phone_sound_state; }
    /// Takes the artwork's scheme as JSON text; anything else than an object empties it.
    void setActiveColors(const QString& json);

    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// One action on a player: "play", "pause", "next", "previous", "seek" (to `position` ms), "volume" (to
    /// `position` percent) or "mute"; "play_on_phone" for this PC's. `device` is "local" for this PC, whose
    /// volume and mute are its default output's, or a phone's id. Anything else does nothing.
    Q_INVOKABLE void command(const QString& device, const QString& player, const QString& action,
                             double position) const;
    /// The first playing row of the device, else its first row, else -1.
    Q_INVOKABLE int firstFor(const QString& device) const;
    Q_INVOKABLE bool isPlaying(int row) const;
    /// On: continues this PC's player on the phone, when one fits; off: forgets the offer.
    Q_INVOKABLE void setPlayOnPhone(bool on) const;
    /// On asks the first phone that can share its sound for it alone; off stops the phone's sound.
    Q_INVOKABLE void setPhoneSound(bool on);

    /// Publishes the rows (phone rows first) and what follows from them.
    void setRows(std::vector<media::PhoneEntry> rows);
    /// Copies the players from the application state; on the GUI thread.
    static void refresh(MediaList& list);

Q_SIGNALS:
    void countChanged();
    void revisionChanged();
    void activeArtChanged();
    void activeColorsChanged();
    void playOnPhoneNameChanged();
    void canPlayOnPhoneChanged();
    void playOnPhoneStateChanged();
    void phoneSoundNameChanged();
    void phoneSoundStateChanged();

private:
    std::optional<DesktopContext> m_context;
    std::shared_ptr<media::Media> m_module;
    std::shared_ptr<mirror::Mirror> m_mirror;
    QString m_phone_sound_name;
    QString m_phone_sound_state = QStringLiteral("off");
    std::optional<protocol::DeviceId> m_phone_sound_device;
    friend RowList;
    /// The value of `row` for `role`; none for a role it does not know.
    [[nodiscard]] QVariant value(const media::PhoneEntry& row, int role) const;
    std::vector<media::PhoneEntry> m_rows;
    int m_revision = 0;
    QString m_active_art;
    std::optional<std::filesystem::path> m_active_path;
    QVariantMap m_active_colors;
    QString m_play_name;
    bool m_can_play = false;
    QString m_play_state = QStringLiteral("off");
};

}  // namespace vellumtide::desktop::qt
