#include "qt/appsupport.hpp"

#include "i18n.hpp"
#include "logging.hpp"
#include "startup.hpp"
#include "text.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QTranslator>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vellumtide::desktop::qt::appsupport {
namespace {

std::mutex qml_log_mutex;
std::string qml_log_folder;
std::atomic<int> ui_check_warnings{0};
QIcon& app_icon() {
    static QIcon icon;
    return icon;
}
QPointer<QQmlApplicationEngine> engine_ref;
QTranslator* qt_catalogue = nullptr;
QTranslator* app_catalogue = nullptr;

void qml_log_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg) return;
    std::lock_guard lock(qml_log_mutex);
    if (qml_log_folder.empty()) return;
    QDir().mkpath(QString::fromStdString(qml_log_folder));
    QFile file(QDir(QString::fromStdString(qml_log_folder)).filePath(QString::fromUtf8(qml_log_file_name.data(),
                                                                                        qml_log_file_name.size())));
    if (!file.open(QIODevice::Append | QIODevice::Text)) return;
    const QString line = QStringLiteral("%1 [%2] %3 (%4:%5)\n")
                             .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
                             .arg(static_cast<int>(type))
                             .arg(message)
                             .arg(QString::fromUtf8(context.file ? context.file : ""))
                             .arg(context.line);
    file.write(line.toUtf8());
}

void ui_check_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const char* file = context.file ? context.file : "";
    std::fprintf(stderr, "[%d] %s (%s:%d)\n", static_cast<int>(type), message.toLocal8Bit().constData(), file,
                 context.line);
    if (type != QtDebugMsg && type != QtInfoMsg && QByteArray(file).startsWith("qrc:/")) ++ui_check_warnings;
}

}  // namespace

void install_qml_log_handler(std::string log_folder) {
    {
        std::lock_guard lock(qml_log_mutex);
        qml_log_folder = std::move(log_folder);
    }
    qInstallMessageHandler(qml_log_handler);
}

void install_ui_check_handler() { qInstallMessageHandler(ui_check_handler); }

int ui_check_warning_count() { return ui_check_warnings.load(); }

void set_quit_on_last_window_closed(bool quit) { QGuiApplication::setQuitOnLastWindowClosed(quit); }

int load_fonts() {
    int added = 0;
    QDirIterator it(QStringLiteral(":/fonts"), {QStringLiteral("*.ttf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (QFontDatabase::addApplicationFont(it.next()) >= 0) ++added;
    return added;
}

void set_app_icon(std::uint32_t size, std::span<const std::uint8_t> rgba) {
    const auto side = static_cast<int>(size);
    if (size == 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return;
    const QImage image(rgba.data(), side, side, side * 4, QImage::Format_RGBA8888);
    app_icon().addPixmap(QPixmap::fromImage(image.copy()));
}

void apply_app_icon() { QGuiApplication::setWindowIcon(app_icon()); }

void remember_engine(QQmlApplicationEngine* engine) { engine_ref = engine; }

bool install_translators(std::string_view folder, std::string_view language) {
    const QLocale locale = language.empty() ? QLocale::system() : QLocale(QString::fromUtf8(language.data(), language.size()));
    QLocale::setDefault(locale);
    auto* app = QCoreApplication::instance();
    for (QTranslator** slot : {&qt_catalogue, &app_catalogue}) {
        if (*slot != nullptr) {
            QCoreApplication::removeTranslator(*slot);
            delete *slot;
            *slot = nullptr;
        }
    }
    const QString dir = QString::fromUtf8(folder.data(), folder.size());
    for (const QString& search : {dir + QStringLiteral("/translations"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        for (const QString& base : {QStringLiteral("qtbase"), QStringLiteral("qt")}) {
            auto* translator = new QTranslator(app);
            if (translator->load(locale, base, QStringLiteral("_"), search)) {
                QCoreApplication::installTranslator(translator);
                qt_catalogue = translator;
                break;
            }
            delete translator;
        }
        if (qt_catalogue != nullptr) break;
    }
    bool installed = false;
    auto* translator = new QTranslator(app);
    if (translator->load(locale, QStringLiteral("vellumtide"), QStringLiteral("_"), dir)) {
        installed = QCoreApplication::installTranslator(translator);
        app_catalogue = translator;
    } else {
        delete translator;
    }
    if (engine_ref) engine_ref->retranslate();
    return installed;
}

std::string translate(std::string_view context, std::string_view text) {
    const std::string c(context);
    const std::string t(text);
    return QCoreApplication::translate(c.c_str(), t.c_str()).toStdString();
}

}  // namespace vellumtide::desktop::qt::appsupport

namespace vellumtide::desktop::i18n {

std::string tr(std::string_view context, std::string_view text) { return qt::appsupport::translate(context, text); }

void install(std::string_view language) {
    const std::string_view used = supported_language(language);
    const auto exe = running_executable();
    if (!exe || !exe->has_parent_path()) return;
    const std::string dir = path_text(exe->parent_path());
    const bool installed = qt::appsupport::install_translators(dir, used);
    logging::log("vellumtide_desktop::i18n", logging::Level::Debug, "translator",
                 {{"language", std::string(used)}, {"dir", dir}, {"installed", installed ? "true" : "false"}});
}

}  // namespace vellumtide::desktop::i18n
