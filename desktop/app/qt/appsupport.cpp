#include "qt/appsupport.hpp"

#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "base/autostart.hpp"
#include "base/os_text.hpp"

#include "qt/engine_parts.hpp"
#include "qt/video_frames.hpp"

#include "vellumtide/files/local_file.hpp"
#include "vellumtide/windows/working_set.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QMimeData>
#include <QPixmap>
#include <QPixmapCache>
#include <QPluginLoader>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QVariantAnimation>

#include <fontconfig/fontconfig.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace vellumtide::desktop::qt::appsupport {

/// What a handler does with each message; `warnings` counts the ones the UI check reports.
class MessageHandler::Sink {
public:
    virtual ~Sink() = default;
    virtual void take(QtMsgType type, const QMessageLogContext& context, const QString& message) = 0;

    std::atomic<int> warnings{0};
    QtMessageHandler replaced = nullptr;
    Sink* replaced_sink = nullptr;
};

namespace {

// Qt calls a plain function on any thread: it reaches the live sink through this. A handler going away takes the
// lock alone, so no message is still inside its sink.
struct Installed {
    std::shared_mutex mutex;
    MessageHandler::Sink* sink = nullptr;
};
Installed& installed() {
    static Installed one;
    return one;
}

void dispatch(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    auto& at = installed();
    std::shared_lock lock(at.mutex);
    if (at.sink != nullptr) at.sink->take(type, context, message);
}

// One place in the code repeating a warning (a picture whose file went while a list still drew it, once per row of
// a phone's flood) writes a few lines a minute, and one saying that the rest are left out. Info messages are the
// interface's own account of what it shows, one per change, and pass.
constexpr int max_lines_per_place = 5;
constexpr qint64 place_window_ms = 60'000;
constexpr std::size_t max_places = 256;

class QmlLog final : public MessageHandler::Sink {
public:
    explicit QmlLog(std::string folder) : m_folder(std::move(folder)) {}

    void take(QtMsgType type, const QMessageLogContext& context, const QString& message) override {
        if (type == QtDebugMsg) return;
        std::lock_guard lock(m_mutex);
        if (m_folder.empty()) return;
        QFile file;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        bool note = false;
        if (type != QtInfoMsg && !place_allows(context, now.toMSecsSinceEpoch(), note) && !note) return;
        // The folder and the file are the user's alone, as the program's own log is.
        const std::filesystem::path folder(m_folder);
        if (platform::files::make_private_folder(folder)) return;
        const auto open_log = [&](int flags) {
            const auto fd = platform::files::open_private(folder / qml_log_file_name, flags);
            if (!fd) return false;
            if (!file.open(*fd, QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
                ::close(*fd);
                return false;
            }
            return true;
        };
        if (!open_log(O_APPEND)) return;
        // One substitution pass: chained arg() calls would read a "%1" inside the message as a later placeholder.
        const QByteArray line =
            QStringLiteral("%1 [%2] %3 (%4:%5)\n")
                .arg(now.toString(Qt::ISODate), QString::number(static_cast<int>(type)),
                     note ? QStringLiteral("more messages from here are left out for a minute") : message,
                     QString::fromUtf8(context.file ? context.file : ""), QString::number(context.line))
                .toUtf8();
        // A message repeated for as long as the program runs must not fill the disk: the file is moved aside before
        // a line would take it past the program log's limit, and only the one before it is kept.
        if (file.size() > 0 && static_cast<std::uintmax_t>(file.size() + line.size()) > logging::rotate_above_bytes) {
            file.close();
            std::error_code ec;
            std::filesystem::rename(folder / qml_log_file_name, folder / qml_previous_log_file_name, ec);
            if (!open_log(ec ? O_TRUNC : O_APPEND)) return;
        }
        file.write(line);
    }

private:
    struct PlaceCount {
        qint64 since_ms = 0;
        int lines = 0;
    };

    /// Whether a message from this place is written; `note`: the line that says the rest are left out comes first.
    bool place_allows(const QMessageLogContext& context, qint64 now_ms, bool& note) {
        note = false;
        if (m_places.size() >= max_places) m_places.clear();
        auto& place = m_places[{context.file ? context.file : "", context.line}];
        if (place.lines == 0 || now_ms - place.since_ms >= place_window_ms) place = PlaceCount{now_ms, 0};
        ++place.lines;
        note = place.lines == max_lines_per_place + 1;
        return place.lines <= max_lines_per_place;
    }

    std::mutex m_mutex;
    const std::string m_folder;
    std::map<std::pair<std::string, int>, PlaceCount> m_places;  // guarded by m_mutex
};

class UiCheck final : public MessageHandler::Sink {
public:
    void take(QtMsgType type, const QMessageLogContext& context, const QString& message) override {
        if (type == QtDebugMsg) return;
        const char* file = context.file ? context.file : "";
        if (type != QtInfoMsg && (QByteArray(file).startsWith("qrc:/") || message.contains(QStringLiteral("qrc:/"))))
            ++warnings;
        std::fprintf(stderr, "[%d] %s (%s:%d)\n", static_cast<int>(type), message.toUtf8().constData(), file,
                     context.line);
        std::fflush(stderr);
    }
};

/// What the program keeps for the application object's lifetime: its icon, the engines retranslated on a language
/// change and the installed catalogues. A child of the application, found by its name, so it goes with it.
class Kept final : public QObject {
public:
    static constexpr auto name = "vellumtide-appsupport";
    explicit Kept(QObject* app) : QObject(app) { setObjectName(QString::fromLatin1(name)); }

    QIcon icon;
    QPointer<QQmlEngine> engine;
    std::vector<QPointer<QQmlEngine>> retranslated;
    QTranslator* qt_catalogue = nullptr;
    QTranslator* app_catalogue = nullptr;
};

/// The application's record, made on first use; none before the application exists.
Kept* kept() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return nullptr;
    if (auto* found = app->findChild<QObject*>(QString::fromLatin1(Kept::name), Qt::FindDirectChildrenOnly))
        return static_cast<Kept*>(found);
    return new Kept(app);
}

}  // namespace

void prepare_qt_environment() {
    QQuickWindow::setDefaultAlphaBuffer(true);
    qputenv("QT_QPA_DISABLE_REDIRECTION_SURFACE", "1");
    qputenv("QSG_RENDER_LOOP", "basic");
    // The X platform would otherwise make and drop a GL context before the first window, only to learn whether the
    // driver renders safely from a second thread: the basic loop never renders there, and the main window waited.
    qputenv("QT_OPENGL_NO_SANITY_CHECK", "1");
    qputenv("QV4_JS_MAX_STACK_SIZE", "524288");
    // The scene graph sizes its texture atlas by the window (up to 2048 x 2048, 16 MB, for a large one); this
    // program's atlas holds icons and small pictures, which a 512 x 512 one fits. A user's own setting stands.
    for (const char* name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"})
        if (!qEnvironmentVariableIsSet(name)) qputenv(name, "512");
}

MessageHandler::MessageHandler(std::unique_ptr<Sink> sink) : m_sink(std::move(sink)) {
    auto& at = installed();
    std::unique_lock lock(at.mutex);
    m_sink->replaced_sink = std::exchange(at.sink, m_sink.get());
    m_sink->replaced = qInstallMessageHandler(dispatch);
}

MessageHandler::~MessageHandler() {
    auto& at = installed();
    std::unique_lock lock(at.mutex);
    if (at.sink == m_sink.get()) {
        at.sink = m_sink->replaced_sink;
        qInstallMessageHandler(m_sink->replaced);
        return;
    }
    // Ending out of turn leaves the newer ones in place; the one that replaced this hands back to what it replaced.
    for (Sink* newer = at.sink; newer != nullptr; newer = newer->replaced_sink) {
        if (newer->replaced_sink != m_sink.get()) continue;
        newer->replaced_sink = m_sink->replaced_sink;
        newer->replaced = m_sink->replaced;
        return;
    }
}

int MessageHandler::warnings() const { return m_sink->warnings.load(); }

std::unique_ptr<MessageHandler> install_qml_log_handler(std::string log_folder) {
    return std::make_unique<MessageHandler>(std::make_unique<QmlLog>(std::move(log_folder)));
}

std::unique_ptr<MessageHandler> install_ui_check_handler() {
    return std::make_unique<MessageHandler>(std::make_unique<UiCheck>());
}

void set_quit_on_last_window_closed(bool quit) { QGuiApplication::setQuitOnLastWindowClosed(quit); }

void read_font_configuration() {
    // fontconfig makes its default configuration once, atomically; the font database's first FcInit() then
    // finds it made. Without a configuration Qt's own call meets the same failure, so it is not reported here.
    (void)FcInit();
}

int load_fonts() {
    int added = 0;
    QDirIterator it(QStringLiteral(":/fonts"), {QStringLiteral("*.ttf"), QStringLiteral("*.woff"), QStringLiteral("*.woff2")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const int id = QFontDatabase::addApplicationFont(it.next());
        if (id < 0) continue;
        ++added;
        // Qt 6.4 names a variable font after its default instance ("Figtree Light"); the interface asks for
        // the family itself.
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            const QString base = QStringLiteral("Figtree");
            if (family != base && family.startsWith(base + QLatin1Char(' '))) QFont::insertSubstitution(base, family);
        }
    }
    return added;
}

int open_qml_plugins(std::span<const std::string_view> modules) {
    // The loaders stay: a plugin opened once is the one the engine's own loader finds open by its path.
    static std::vector<std::unique_ptr<QPluginLoader>> opened;
    const QString root = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    int count = 0;
    for (const auto module : modules) {
        const QString folder = root + QLatin1Char('/') + QString::fromUtf8(module.data(), static_cast<qsizetype>(module.size()));
        QFile qmldir(folder + QStringLiteral("/qmldir"));
        if (!qmldir.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
        while (!qmldir.atEnd()) {
            // "plugin NAME" or "optional plugin NAME": the file is libNAME.so beside the qmldir.
            const QStringList words = QString::fromUtf8(qmldir.readLine()).simplified().split(QLatin1Char(' '));
            const qsizetype at = !words.isEmpty() && words[0] == QStringLiteral("optional") ? 1 : 0;
            if (words.size() < at + 2 || words[at] != QStringLiteral("plugin")) continue;
            auto loader = std::make_unique<QPluginLoader>(folder + QStringLiteral("/lib") + words[at + 1] +
                                                          QStringLiteral(".so"));
            if (!loader->load()) continue;
            opened.push_back(std::move(loader));
            ++count;
            break;
        }
    }
    return count;
}

void make_animation_timer() {
    // Started and stopped at once: starting is what makes the timers.
    QVariantAnimation animation;
    animation.setDuration(1000);
    animation.start();
    animation.stop();
}

void set_app_icon(std::uint32_t size, std::span<const std::uint8_t> rgba) {
    const auto side = static_cast<int>(size);
    if (size == 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return;
    const QImage image(rgba.data(), side, side, side * 4, QImage::Format_RGBA8888);
    if (auto* record = kept()) record->icon.addPixmap(QPixmap::fromImage(image.copy()));
}

void apply_app_icon() {
    if (auto* record = kept()) QGuiApplication::setWindowIcon(record->icon);
}

void remember_engine(QQmlEngine* engine) {
    auto* record = kept();
    if (record == nullptr) return;
    record->engine = engine;
    auto& engines = record->retranslated;
    std::erase_if(engines, [](const QPointer<QQmlEngine>& e) { return e.isNull(); });
    if (std::ranges::none_of(engines, [&](const QPointer<QQmlEngine>& e) { return e.data() == engine; }))
        engines.emplace_back(engine);
}

void remember_window_engine(QQmlEngine* engine) {
    if (engine != nullptr) remember_engine(engine);
}

void after_first_frame(std::function<void()> job) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // Whichever comes first runs it; both run on this thread, so the hand-over needs no lock.
    auto pending = std::make_shared<std::function<void()>>(std::move(job));
    const auto run = [pending] {
        if (auto once = std::exchange(*pending, {})) once();
    };
    QQuickWindow* shown = nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick != nullptr && quick->isVisible()) {
            shown = quick;
            break;
        }
    }
    if (shown == nullptr) {
        QTimer::singleShot(0, app, run);
        return;
    }
    // Queued: the frame's own turn ends (the buffers swapped, the window on screen) before the job starts.
    QObject::connect(shown, &QQuickWindow::frameSwapped, app, run,
                     static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    QTimer::singleShot(first_frame_limit, app, run);
}

std::unique_ptr<QMimeData> drag_data(std::string_view path, std::string_view text) {
    const QString file = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())).trimmed();
    const QString words = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    auto data = std::make_unique<QMimeData>();
    if (!file.isEmpty() && QFileInfo::exists(file)) {
        data->setUrls({QUrl::fromLocalFile(file)});
        if (const QImage image(file); !image.isNull()) data->setImageData(image);
        return data;
    }
    if (words.isEmpty()) return nullptr;
    data->setText(words);
    return data;
}

void copy_files(std::vector<std::filesystem::path> files) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || files.empty()) return;
    QMetaObject::invokeMethod(app, [files = std::move(files)] {
        QList<QUrl> urls;
        QByteArray copied("copy");
        for (const auto& file : files) {
            const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
            urls.push_back(url);
            copied += '\n' + url.toEncoded();
        }
        auto* data = new QMimeData;
        data->setUrls(urls);
        data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
        if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->setMimeData(data);
        } else {
            delete data;
        }
        logging::log("vellumtide_desktop", logging::Level::Info, "received files copied",
                     {{"files", std::to_string(urls.size())}});
    }, Qt::QueuedConnection);
}

bool start_drag(std::string_view path, std::string_view text) {
    auto data = drag_data(path, text);
    if (!data) return false;
    auto* drag = new QDrag(QCoreApplication::instance());
    if (data->hasImage()) {
        const auto image = qvariant_cast<QImage>(data->imageData());
        drag->setPixmap(QPixmap::fromImage(image.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    drag->setMimeData(data.release());
    // Qt deletes the drag itself once the drop is done with it: on X11 the receiving program asks for the data
    // after the drop, so deleting it when `exec` returns would leave that program with nothing.
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    return action != Qt::IgnoreAction;
}

bool trim_working_set() {
    release_gui_caches();
    return trim_heap();
}

void release_gui_caches() {
    auto* record = kept();
    QQmlEngine* engine = record != nullptr ? record->engine.data() : nullptr;
    if (const auto frames = part_of<videoframes::FrameStore>(engine, videoframes::qml_part))
        frames->release_all_if_no_views();
    QPixmapCache::clear();
    if (engine != nullptr) {
        engine->collectGarbage();
        engine->trimComponentCache();
        engine->collectGarbage();
    }
}

void return_free_heap() { (void)malloc_trim(0); }

bool trim_heap() {
    return_free_heap();
    return vellumtide::platform::windows::trim_process_working_set().has_value();
}

bool install_translators(std::string_view folder, std::string_view language) {
    const QLocale locale = language.empty() ? QLocale::system() : QLocale(QString::fromUtf8(language.data(), language.size()));
    QLocale::setDefault(locale);
    auto* app = QCoreApplication::instance();
    auto* record = kept();
    if (record == nullptr) return false;
    QTranslator*& qt_catalogue = record->qt_catalogue;
    QTranslator*& app_catalogue = record->app_catalogue;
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
    for (const auto& engine : record->retranslated)
        if (engine) engine->retranslate();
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
