// The Qt Quick Test runner of the QML module: one `tst_<component>.qml` per run (ctest passes -input), with
// the test-only module app.vellumtide.testing whose `Fixture` drives the bridge objects' inputs that QML
// cannot write and makes the data the controls draw.

#include "appearance/appearance_controller.hpp"
#include "calls/phone_call.hpp"
#include "messages/messages_view.hpp"
#include "network/wake_controller.hpp"
#include "shell/app_controller.hpp"
#include "deck/deck_controller.hpp"
#include "shell/palette_controller.hpp"
#include "qt/appsupport.hpp"
#include "media/qt/media_list.hpp"
#include "shell/preferences.hpp"
#include "tests/quick/staging.hpp"
#include "updater/update_controller.hpp"
#include "vellumtide/core/palette/scheme.hpp"
#include "vellumtide/core/palette/scheme_json.hpp"
#include "qml_modules.hpp"

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QMimeData>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJSValue>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

#include <qrcodegen/qrcodegen.hpp>

#include <memory>
#include <vector>

VELLUMTIDE_IMPORT_QML_MODULES()

namespace vellumtide::desktop::qt {
using shell::AppController;
namespace {

class Fixture : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE void setSystemDark(QObject* appearance, bool dark) { look(appearance)->setSystemDark(dark); }
    Q_INVOKABLE void setReduceMotion(QObject* appearance, bool on) { look(appearance)->setReduceMotion(on); }
    Q_INVOKABLE void setPowerSaver(QObject* appearance, bool on) { look(appearance)->setPowerSaver(on); }
    Q_INVOKABLE void emitToast(QObject* controller, const QString& message) { app(controller)->emitToast(message); }
    Q_INVOKABLE void emitToastWithAction(QObject* controller, const QString& message, const QString& label) {
        app(controller)->emitToastWithAction(message, label);
    }
    Q_INVOKABLE void setWallpaperColors(QObject* appearance, const QString& json) {
        look(appearance)->setWallpaperColors(json);
    }
    Q_INVOKABLE void setPhoneColors(QObject* appearance, const QString& json) { look(appearance)->setPhoneColors(json); }
    Q_INVOKABLE void setCommandPaletteResults(QObject* commands, const QString& json) {
        qobject_cast<shell::PaletteController*>(commands)->setCommandPaletteResults(json);
    }
    Q_INVOKABLE void setCommandPaletteOpenMs(QObject* commands, double ms) {
        qobject_cast<shell::PaletteController*>(commands)->setCommandPaletteOpenMs(ms);
    }
    Q_INVOKABLE void setActiveColors(QObject* media, const QString& json) {
        qobject_cast<MediaList*>(media)->setActiveColors(json);
    }

    /// Sets the properties of `values` ({name: value}, in the order written) on `target` through their C++
    /// setters: the state the bridge objects show that only the program sets.
    Q_INVOKABLE void stage(QObject* target, const QJSValue& values) {
        using staging::input;
        static const staging::Input inputs[] = {
            input<&AppController::setStatus>("status"),
            input<&AppController::setError>("error"),
            input<&AppController::setHasDevices>("hasDevices"),
            input<&DeckController::setVolume>("volume"),
            input<&DeckController::setMuted>("muted"),
            input<&updater::UpdateController::setVersion>("version"),
            input<&network::WakeController::setWakeState>("wakeState"),
            input<&PhoneCall::setLogStatus>("logStatus"),
            input<&PhoneCall::setCallLog>("callLog"),
            input<&PhoneCall::setMoreLog>("moreLog"),
            input<&PhoneCall::setLoadingOlder>("loadingOlder"),
            input<&PhoneCall::setOlderAnswered>("olderAnswered"),
            input<&PhoneCall::setContactsStatus>("contactsStatus"),
            input<&PhoneCall::setContacts>("contacts"),
            input<&PhoneCall::setCanDial>("canDial"),
            input<&Messages::setStatus>("status"),
            input<&Messages::setThreads>("threads"),
            input<&Messages::setThread>("thread"),
            input<&Messages::setMessages>("messages"),
            input<&Messages::setMore>("more"),
            input<&Messages::setLoadingOlder>("loadingOlder"),
            input<&Messages::setOlderAnswered>("olderAnswered"),
            input<&Messages::setSending>("sending"),
            input<&Messages::setAvailableApps>("availableApps"),
            input<&Messages::setHasChatThreads>("hasChatThreads"),
            input<&Messages::setCurrentIsChat>("currentIsChat"),
            input<&Messages::setCurrentAppName>("currentAppName"),
            input<&Messages::setCurrentCanReply>("currentCanReply"),
            input<&Messages::setHasAttachment>("hasAttachment"),
            input<&Messages::setAttachmentName>("attachmentName"),
            input<&Messages::setAttachmentSize>("attachmentSize"),
            input<&Messages::setAttachmentError>("attachmentError"),
        };
        staging::stage(*qjsEngine(this), target, values, inputs);
    }

    /// The core's accent scheme of a seed colour ("#RRGGBB") in the JSON form the theme parses.
    Q_INVOKABLE QString schemeJson(const QString& seed) const {
        const auto rgb = static_cast<core::palette::Colour>(QColor(seed).rgb() & 0xFFFFFFu);
        return QString::fromStdString(core::palette::scheme_json(core::palette::scheme_from_seed(rgb)).dump());
    }

    /// A QR code (level M) of `text` as the pairing object writes it: one closed one-module-high rectangle
    /// per horizontal run of dark modules, in module units; {path, modules}.
    Q_INVOKABLE QVariantMap qrPath(const QString& text) const {
        const auto code = qrcodegen::QrCode::encodeText(text.toUtf8().constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        const int size = code.getSize();
        QString path;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size;) {
                if (!code.getModule(x, y)) {
                    ++x;
                    continue;
                }
                int run = 0;
                while (x + run < size && code.getModule(x + run, y)) ++run;
                path += QStringLiteral("M%1 %2h%3v1h-%3z").arg(x).arg(y).arg(run);
                x += run;
            }
        }
        return {{QStringLiteral("path"), path}, {QStringLiteral("modules"), size}};
    }

    /// Grabs `item` into a PNG at `path`, its folder made when missing; true when written.
    Q_INVOKABLE bool savePng(QQuickItem* item, const QString& path) const {
        if (item == nullptr || item->window() == nullptr) return false;
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QImage image = item->window()->grabWindow();
        if (image.isNull()) return false;
        const QPointF top_left = item->mapToScene(QPointF(0, 0));
        const qreal ratio = image.devicePixelRatio();
        const QRect area(qRound(top_left.x() * ratio), qRound(top_left.y() * ratio), qRound(item->width() * ratio),
                         qRound(item->height() * ratio));
        return image.copy(area).save(path);
    }

    /// The text that `zbarimg` reads from the picture at `path`; empty when it reads none. A missing
    /// `zbarimg` is an error text the test shows, never an empty success.
    Q_INVOKABLE QString decodeQr(const QString& path) const {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        if (tool.isEmpty()) return QStringLiteral("zbarimg is missing (Debian package zbar-tools)");
        QProcess process;
        process.start(tool, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
        if (!process.waitForFinished(30000)) return QStringLiteral("zbarimg did not finish");
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    /// Where the pictures of this run go: VELLUMTIDE_SCREENSHOT_DIR, else a folder in the temporary area.
    Q_INVOKABLE QString screenshotDir() const {
        const QString given = qEnvironmentVariable("VELLUMTIDE_SCREENSHOT_DIR");
        return given.isEmpty() ? QDir::tempPath() + QStringLiteral("/vellumtide-screenshots") : given;
    }

    /// Puts `text` (none when empty) and, when `picture`, a small picture on the clipboard together, as a
    /// program copying both offers them.
    Q_INVOKABLE void setClipboard(const QString& text, bool picture) const {
        auto* data = new QMimeData;
        if (!text.isEmpty()) data->setText(text);
        if (picture) {
            QImage image(8, 6, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            data->setImageData(image);
        }
        QGuiApplication::clipboard()->setMimeData(data);
    }

    /// Whether the scene graph draws shader effects (not on the software renderer of a display-less run).
    Q_INVOKABLE bool shadersDrawn(QQuickItem* item) const {
        return item != nullptr && item->window() != nullptr &&
               item->window()->rendererInterface()->graphicsApi() != QSGRendererInterface::Software;
    }

    /// A fresh folder, removed when the runner ends, holding an empty file for each of `files` and a folder for
    /// each of `folders`; its URL, empty when it could not be made.
    Q_INVOKABLE QUrl makeFolder(const QStringList& files, const QStringList& folders) {
        auto dir = std::make_unique<QTemporaryDir>();
        if (!dir->isValid()) return {};
        for (const QString& name : files) {
            QFile file(dir->filePath(name));
            if (!file.open(QIODevice::WriteOnly)) return {};
        }
        for (const QString& name : folders)
            if (!QDir(dir->path()).mkpath(name)) return {};
        const QUrl url = QUrl::fromLocalFile(dir->path());
        m_folders.push_back(std::move(dir));
        return url;
    }

private:
    static AppController* app(QObject* controller) { return qobject_cast<AppController*>(controller); }
    static appearance::AppearanceController* look(QObject* appearance) {
        return qobject_cast<appearance::AppearanceController*>(appearance);
    }

    std::vector<std::unique_ptr<QTemporaryDir>> m_folders;
};

class Setup : public QObject {
    Q_OBJECT

public:
    // Made before the application: the windows render as the program's do (on the GUI thread), and no
    // render thread is left drawing for a test whose window is already gone.
    Setup() { appsupport::prepare_qt_environment(); }

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The program's own faces, as the program registers them before loading QML.
        if (appsupport::load_fonts() < appsupport::expected_font_count) qWarning("some bundled fonts didn't load");
        qmlRegisterSingletonType<Fixture>("app.vellumtide.testing", 1, 0, "Fixture",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new Fixture; });
    }
};

}  // namespace
}  // namespace vellumtide::desktop::qt

QUICK_TEST_MAIN_WITH_SETUP(vellumtide_quick, vellumtide::desktop::qt::Setup)

#include "quick_main.moc"
