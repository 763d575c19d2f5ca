#pragma once
// `PhoneMic` as QML sees it: the settings row that uses a paired phone's microphone on this PC. It shows the
// feed's phase, the phone it would use, this PC's outputs with the one it plays into, and the loudness; it
// offers start, stop, the output choice and the loudness. Over the program's sound feature; over nothing (a
// test's engine without one) it shows the feed off and does nothing.

#include "core_host/context.hpp"
#include "audio/qt/output_list.hpp"

#include <QObject>
#include <QtQml/qqml.h>
#include <QString>

#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::audio {
class Sound;
}

namespace vellumtide::desktop::qt {

class PhoneMic : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool serverRunning READ serverRunning NOTIFY serverRunningChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString device READ device NOTIFY deviceChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceNameChanged)
    /// This PC's outputs, the default first: rows with `outputId` and `name`.
    Q_PROPERTY(vellumtide::desktop::qt::OutputList* outputs READ outputs CONSTANT)
    Q_PROPERTY(QString output READ output NOTIFY outputChanged)
    Q_PROPERTY(QString outputName READ outputName NOTIFY outputNameChanged)
    Q_PROPERTY(bool cable READ cable NOTIFY cableChanged)
    Q_PROPERTY(int gain READ gain NOTIFY gainChanged)
    Q_PROPERTY(int minGain READ minGain NOTIFY minGainChanged)
    Q_PROPERTY(int maxGain READ maxGain NOTIFY maxGainChanged)

public:
    explicit PhoneMic(QObject* parent);
    PhoneMic(DesktopContext context, std::shared_ptr<audio::Sound> sound, QObject* parent = nullptr);

    /// The engine's object, over the context and the sound feature it was handed; over nothing without.
    static PhoneMic* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool available() const { return m_sound != nullptr; }
    /// False while no sound server answers: there is nothing to play into or choose. True until it is known.
    [[nodiscard]] bool serverRunning() const { return m_server_running; }
    [[nodiscard]] QString phase() const { return m_phase; }
    [[nodiscard]] QString device() const { return m_device; }
    [[nodiscard]] QString deviceName() const { return m_device_name; }
    [[nodiscard]] OutputList* outputs() const { return m_outputs; }
    [[nodiscard]] QString output() const { return m_output; }
    [[nodiscard]] QString outputName() const { return m_output_name; }
    [[nodiscard]] bool cable() const { return m_cable; }
    [[nodiscard]] int gain() const { return m_gain; }
    [[nodiscard]] int minGain() const { return m_min_gain; }
    [[nodiscard]] int maxGain() const { return m_max_gain; }

    /// Asks that phone for its microphone; text that is no device id does nothing.
    Q_INVOKABLE void start(const QString& device);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void chooseOutput(const QString& id);
    Q_INVOKABLE void setLoudness(int percent);
    /// Shows everything as it is now and reads this PC's outputs again (plugged in since, for one); the new
    /// listing follows as a change. Never waits for the sound server.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void serverRunningChanged();
    void phaseChanged();
    void deviceChanged();
    void deviceNameChanged();
    void outputChanged();
    void outputNameChanged();
    void cableChanged();
    void gainChanged();
    void minGainChanged();
    void maxGainChanged();

private:
    /// Takes what the feature holds now; reads nothing from the sound server.
    void show();

    std::optional<DesktopContext> m_context;
    std::shared_ptr<audio::Sound> m_sound;
    bool m_server_running = true;
    QString m_phase = QStringLiteral("off");
    QString m_device;
    QString m_device_name;
    OutputList* m_outputs = new OutputList(this);
    QString m_output;
    QString m_output_name;
    bool m_cable = false;
    int m_gain = 0;
    int m_min_gain = 0;
    int m_max_gain = 0;
};

}  // namespace vellumtide::desktop::qt
