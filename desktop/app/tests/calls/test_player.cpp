// A media player for tests on the session bus: it answers as org.mpris.MediaPlayer2.<NAME> with the player
// interface's Play, Pause and PlayPause and its PlaybackStatus, and writes "status <STATUS>" on each change
// (and once at start), so a test can await what it was asked to do.
//
//     vellumtide-test-player NAME Playing|Paused|Stopped

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdio>

namespace {

class Player : public QObject {
    Q_OBJECT
public:
    explicit Player(QString status) : m_status(std::move(status)) { report(); }
    [[nodiscard]] QString status() const { return m_status; }
    void set(const QString& status) {
        m_status = status;
        report();
    }

private:
    void report() const {
        std::printf("status %s\n", m_status.toUtf8().constData());
        std::fflush(stdout);
    }
    QString m_status;
};

class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
public:
    explicit PlayerAdaptor(Player* player) : QDBusAbstractAdaptor(player), m_player(player) {}
    [[nodiscard]] QString playbackStatus() const { return m_player->status(); }

public Q_SLOTS:
    void Play() { m_player->set(QStringLiteral("Playing")); }
    void Pause() { m_player->set(QStringLiteral("Paused")); }
    void PlayPause() {
        m_player->set(m_player->status() == QStringLiteral("Playing") ? QStringLiteral("Paused")
                                                                     : QStringLiteral("Playing"));
    }

private:
    Player* m_player;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vellumtide-test-player NAME STATUS\n");
        return 2;
    }
    Player player(QString::fromUtf8(argv[2]));
    new PlayerAdaptor(&player);
    auto bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), &player) ||
        !bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.") + QString::fromUtf8(argv[1]))) {
        std::fprintf(stderr, "can't register on the session bus\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "test_player.moc"
