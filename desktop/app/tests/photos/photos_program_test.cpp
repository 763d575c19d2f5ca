// The photos page of the real program on a private X server, with a phone paired whose library is a folder of
// real JPEG and PNG files the test makes: 2,000 photos in three albums and a fourth left empty, newest first, some of them videos.
// The page lists the albums with their counts, shows the newest page of the grid with the phone's thumbnails,
// pages in older photos as the grid scrolls to its end, and switches album; pictures at the normal and the
// minimum window size go to the screenshot folder.

#include "vellumtide/core/photos/library.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/runtime/watch.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QUrl>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "../notification_server.hpp"
#include "../picture.hpp"
#include "../paired_display.hpp"
#include "../private_modes.hpp"
#include "../screen_reader.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using core::photos::PhotoAlbum;
using core::photos::PhotoCursor;
using core::photos::PhotoItem;
using core::photos::PhotoThumb;

constexpr int photo_count = 2'000;
constexpr std::int64_t minute_ms = 60'000;

/// Another program's window that takes file drops the way X11 programs do (XDND): it says it is aware, accepts a
/// copy of "text/uri-list" and reads the dropped list from the drag's selection.
class DropTarget {
public:
    explicit DropTarget(const std::string& display) : m_x(XOpenDisplay(display.c_str())) {
        if (!m_x) return;
        m_window = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 600, 420, 260, 200, 0, 0, 0xdddddd);
        XStoreName(m_x, m_window, "Drop target");
        const Atom version = 5;
        XChangeProperty(m_x, m_window, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
        XSelectInput(m_x, m_window, StructureNotifyMask | PropertyChangeMask);
        XMapRaised(m_x, m_window);
        XSync(m_x, False);
    }
    ~DropTarget() {
        if (m_x) XCloseDisplay(m_x);
    }
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    [[nodiscard]] bool shown() {
        pump();
        return m_mapped;
    }
    /// Where a drop lands: the window's middle on the screen.
    [[nodiscard]] std::pair<int, int> middle() const { return {600 + 130, 420 + 100}; }
    /// The types the drag offered, and what was dropped as "text/uri-list"; empty until then.
    [[nodiscard]] const std::vector<std::string>& offered() { pump(); return m_types; }
    [[nodiscard]] const std::string& dropped() { pump(); return m_dropped; }
    [[nodiscard]] bool hovered() { pump(); return m_positions > 0; }

private:
    Atom atom(const char* name) { return XInternAtom(m_x, name, False); }
    void send(Window to, const char* type, std::array<long, 5> data) {
        XEvent reply{};
        reply.xclient.type = ClientMessage;
        reply.xclient.window = to;
        reply.xclient.message_type = atom(type);
        reply.xclient.format = 32;
        for (int i = 0; i < 5; ++i) reply.xclient.data.l[i] = data[static_cast<std::size_t>(i)];
        XSendEvent(m_x, to, False, NoEventMask, &reply);
        XFlush(m_x);
    }
    void pump() {
        while (XPending(m_x) > 0) {
            XEvent event;
            XNextEvent(m_x, &event);
            if (event.type == MapNotify) m_mapped = true;
            if (event.type == ClientMessage) {
                const auto type = event.xclient.message_type;
                const auto& l = event.xclient.data.l;
                if (type == atom("XdndEnter")) {
                    m_source = static_cast<Window>(l[0]);
                    for (int i = 2; i < 5; ++i)
                        if (l[i] != 0) m_types.push_back(name_of(static_cast<Atom>(l[i])));
                } else if (type == atom("XdndPosition")) {
                    ++m_positions;
                    send(m_source, "XdndStatus",
                         {static_cast<long>(m_window), 1, 0, 0, static_cast<long>(atom("XdndActionCopy"))});
                } else if (type == atom("XdndDrop")) {
                    XConvertSelection(m_x, atom("XdndSelection"), atom("text/uri-list"), atom("VELLUMTIDE_DROP"),
                                      m_window, static_cast<Time>(l[2]));
                    XFlush(m_x);
                }
            } else if (event.type == SelectionNotify && event.xselection.property != None) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(m_x, m_window, event.xselection.property, 0, 65536, True, AnyPropertyType, &type,
                                       &format, &items, &after, &data) == Success && data != nullptr) {
                    m_dropped.assign(reinterpret_cast<const char*>(data), items);
                    XFree(data);
                }
                send(m_source, "XdndFinished",
                     {static_cast<long>(m_window), 1, static_cast<long>(atom("XdndActionCopy")), 0, 0});
            }
        }
    }
    std::string name_of(Atom a) {
        char* name = XGetAtomName(m_x, a);
        std::string text = name ? name : "";
        if (name) XFree(name);
        return text;
    }
    Display* m_x = nullptr;
    Window m_window = 0;
    Window m_source = 0;
    bool m_mapped = false;
    int m_positions = 0;
    std::vector<std::string> m_types;
    std::string m_dropped;
};

/// The phone's sends whose offer names a held file write nothing until `open` turns true: the phone answered that
/// it sends the photo, and then never does.
struct SendHold {
    std::string held_name;
    platform::runtime::WatchSender<bool> open{false};
    std::atomic<int> holding{0};
};

class HeldStream final : public core::transfer::FileStream {
public:
    HeldStream(std::unique_ptr<core::transfer::FileStream> inner, std::shared_ptr<SendHold> hold)
        : m_inner(std::move(inner)), m_hold(std::move(hold)) {}

    boost::asio::awaitable<std::expected<void, core::transfer::StreamError>> write(
        std::span<const std::uint8_t> bytes) override {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // The offer, among the first frames, names the files.
        if (!m_held && m_writes < 4 && text.find(m_hold->held_name) != std::string_view::npos) m_held = true;
        ++m_writes;
        if (m_held) {
            auto open = m_hold->open.subscribe();
            ++m_hold->holding;
            while (!open.get()) {
                auto changed = open.changed();
                if (!co_await std::move(changed)) break;
            }
            --m_hold->holding;
        }
        auto writing = m_inner->write(bytes);
        co_return co_await std::move(writing);
    }
    std::expected<void, core::transfer::StreamError> finish() override { return m_inner->finish(); }
    void reset(std::uint64_t code) override { m_inner->reset(code); }
    boost::asio::awaitable<std::expected<void, core::transfer::StreamError>> wait_received() override {
        return m_inner->wait_received();
    }
    boost::asio::awaitable<std::expected<std::size_t, core::transfer::StreamError>> read_some(
        std::span<std::uint8_t> buffer) override {
        return m_inner->read_some(buffer);
    }
    void stop(std::uint64_t code) override { m_inner->stop(code); }

private:
    std::unique_ptr<core::transfer::FileStream> m_inner;
    std::shared_ptr<SendHold> m_hold;
    int m_writes = 0;
    bool m_held = false;
};

/// The newest photo's colour: no other photo comes near it.
const QColor newest_colour(230, 20, 200);

/// The phone's library: the files of a folder, listed newest first (by date, then id), in three albums.
class FolderLibrary final : public core::photos::PhotoLibrary {
public:
    explicit FolderLibrary(fs::path folder) : m_folder(std::move(folder)) {
        fs::create_directories(m_folder);
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        static constexpr const char* albums[] = {"camera", "screenshots", "holidays"};
        for (int i = 0; i < photo_count; ++i) {
            const bool video = i % 97 == 5;
            const bool png = i % 3 == 1;
            PhotoItem item;
            item.id = (video ? "video:" : "img:") + std::to_string(i);
            item.name = (video ? "VID_" : png ? "Screenshot_" : "IMG_") + std::to_string(20000 + i) +
                        (video ? ".mp4" : png || i == 0 ? ".png" : ".jpg");
            item.date = now - 5 * minute_ms - static_cast<std::int64_t>(i) * 47 * minute_ms;
            item.album = albums[i % 59 == 3 ? 1 : i % 10 == 7 ? 2 : 0];
            if (video) item.duration = static_cast<std::uint32_t>(4'000 + i * 1'000);
            // A real picture each, of its own colour and one of a few shapes and orientations. A folder that an
            // earlier library made holds them already, as the cases leave them: encoding them costs every case.
            const int w = i % 4 == 0 ? 120 : 90;
            const int h = i % 4 == 0 ? 90 : 120;
            const auto file = m_folder / item.name;
            if (!fs::exists(file)) {
                QImage image(w, h, QImage::Format_RGB32);
                image.fill(i == 0 ? newest_colour
                                  : QColor::fromHsv((i * 37) % 360, 90 + (i * 13) % 120, 120 + (i * 7) % 100));
                EXPECT_TRUE(image.save(QString::fromStdString(file.string()), png || i == 0 ? "PNG" : "JPEG", 90))
                    << file;
            }
            item.size = static_cast<std::uint64_t>(fs::file_size(file));
            item.width = static_cast<std::uint32_t>(w);
            item.height = static_cast<std::uint32_t>(h);
            m_items.push_back(item);
        }
        m_items_at_start = m_items;
        for (const auto* id : albums) {
            PhotoAlbum album{id, id == std::string("camera") ? "Camera" : id == std::string("screenshots") ? "Screenshots" : "Holidays", 0, std::nullopt};
            for (const auto& item : m_items) {
                if (item.album == album.id) {
                    ++album.count;
                    if (!album.cover) album.cover = item.id;
                }
            }
            m_albums.push_back(std::move(album));
        }
        // An album the phone holds nothing in any more is still one of its albums.
        m_albums.push_back(PhotoAlbum{"favourites", "Favourites", 0, std::nullopt});
    }

    std::expected<std::vector<PhotoAlbum>, std::string> photo_albums() override { return m_albums; }

    std::expected<std::vector<PhotoItem>, std::string> photo_list(std::optional<std::string> album,
                                                                  std::optional<PhotoCursor> cursor,
                                                                  std::uint32_t limit) override {
        std::lock_guard lock(m_mutex);
        m_pages.push_back(album.value_or("") + "@" + (cursor ? cursor->before_id : std::string("-")));
        std::vector<PhotoItem> page;
        bool past = !cursor;
        for (const auto& item : m_items) {
            if (page.size() >= limit) break;
            if (!past) {
                past = item.date < cursor->before || (item.date == cursor->before && item.id == cursor->before_id);
                if (item.date == cursor->before && item.id == cursor->before_id) continue;
                if (!past) continue;
            }
            if (album && item.album != *album) continue;
            page.push_back(item);
        }
        return page;
    }

    std::expected<std::vector<PhotoThumb>, std::string> photo_thumbnails(std::vector<std::string> ids) override {
        std::lock_guard lock(m_mutex);
        std::vector<PhotoThumb> out;
        for (const auto& id : ids) {
            const auto found = std::ranges::find(m_items, id, &PhotoItem::id);
            if (found == m_items.end()) continue;
            QImageReader reader(QString::fromStdString((m_folder / found->name).string()));
            QImage image = reader.read();
            if (image.isNull()) continue;
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.scaled(256, 256, Qt::KeepAspectRatio).save(&buffer, "PNG");
            out.push_back({id, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
        }
        m_thumbs_asked += ids.size();
        return out;
    }

    std::expected<std::uint32_t, std::string> delete_photos(std::vector<std::string> ids) override {
        std::lock_guard lock(m_mutex);
        std::uint32_t gone = 0;
        for (const auto& id : ids) {
            const auto found = std::ranges::find(m_items, id, &PhotoItem::id);
            if (found == m_items.end()) continue;
            m_deleted.push_back(id);
            m_items.erase(found);
            ++gone;
        }
        return gone;
    }

    /// The file of each asked id, for the phone's transfers of whole photos.
    std::expected<std::vector<core::transfer::SendItem>, core::RequestError> files_of(const std::vector<std::string>& ids) {
        std::lock_guard lock(m_mutex);
        std::vector<core::transfer::SendItem> out;
        for (const auto& id : ids) {
            const auto found = std::ranges::find(m_items, id, &PhotoItem::id);
            if (found == m_items.end()) return std::unexpected(core::RequestError::gone());
            out.push_back(core::transfer::SendItem{found->name, std::nullopt, m_folder / found->name});
        }
        return out;
    }
    [[nodiscard]] fs::path file_of(std::size_t index) const { return m_folder / m_items_at_start[index].name; }
    [[nodiscard]] std::string name_of(std::size_t index) const { return m_items_at_start[index].name; }
    [[nodiscard]] std::vector<std::string> deleted() {
        std::lock_guard lock(m_mutex);
        return m_deleted;
    }

    [[nodiscard]] std::vector<std::string> pages() {
        std::lock_guard lock(m_mutex);
        return m_pages;
    }
    [[nodiscard]] std::size_t thumbs_asked() {
        std::lock_guard lock(m_mutex);
        return m_thumbs_asked;
    }

private:
    fs::path m_folder;
    std::vector<PhotoItem> m_items;
    std::vector<PhotoAlbum> m_albums;
    std::mutex m_mutex;
    std::vector<std::string> m_pages;
    std::vector<std::string> m_deleted;
    std::vector<PhotoItem> m_items_at_start;
    std::size_t m_thumbs_asked = 0;
};

/// A case either starts a run of its own (`own_run`, then `start_on_photos`) or takes the run that the cases
/// starting alike hand on to each other (`shared_on_photos`), which it finds on the photos page with the newest
/// page shown; such a case reads the qml log from where it took the run over. The grid case runs on its own: it
/// checks that the thumbnails come from the phone into an empty cache.
class PhotosProgram : public test::PairedOnDisplay {
protected:
    /// The run kept between the cases that start alike, with its screen reader and the phone's library.
    struct SharedRun {
        test::KeptRun run;
        std::unique_ptr<test::ScreenReader> reader;
        std::shared_ptr<FolderLibrary> library;

        ~SharedRun() {
            // The program goes before the reader's bus.
            run.end();
        }
    };
    static inline std::unique_ptr<SharedRun> s_run;

    void SetUp() override {}

    void TearDown() override {
        if (!m_shared) {
            PairedOnDisplay::TearDown();
            return;
        }
        if (!s_run) return;
        if (m_reader) s_run->reader = std::move(m_reader);
        // A case that deleted a photo leaves the library and the grid short of it: the run goes with it.
        const bool kept = hand_back(s_run->run, m_display, m_paired);
        if (!kept || !m_library->deleted().empty()) s_run.reset();
    }

    /// This case's own run, on its own folder: made here, started by `start_on_photos`.
    void own_run() { ASSERT_NO_FATAL_FAILURE(set_up_in(m_dir.path())); }

    /// The shared run, started and on the photos page here when no case left one, else taken over at its first
    /// window size on the photos page.
    void shared_on_photos() {
        m_shared = true;
        if (!s_run) {
            s_run = std::make_unique<SharedRun>();
            s_run->library = m_library;
            m_folder = s_run->run.dir.path();
            ASSERT_NO_FATAL_FAILURE(set_up_in(m_folder));
            ASSERT_NO_FATAL_FAILURE(start_on_photos());
            s_run->run.window = m_main;
            s_run->run.first = window_box();
            return;
        }
        m_folder = s_run->run.dir.path();
        m_main = s_run->run.window;
        m_library = s_run->library;
        ASSERT_NO_FATAL_FAILURE(take_over(s_run->run, m_display, m_paired));
        m_reader = std::move(s_run->reader);
        ASSERT_TRUE(m_reader) << "the run kept no screen reader";
        ASSERT_TRUE(m_display->resize_drawn(m_main, s_run->run.first.width, s_run->run.first.height,
                                            m_paired->data() / "logs" / "qml.log"));
        m_qml_from = read_all(m_paired->data() / "logs" / "qml.log").size();
        // The page the earlier case left: the photos page, its viewer closed.
        ASSERT_TRUE(m_reader->find("push button", m_library->name_of(0))) << qml_log();
    }

    /// The program on a private session bus with accessibility on, so the probe reads what it shows.
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_reader = std::make_unique<test::ScreenReader>(m_folder, *m_display);
        auto env = m_reader->program_env();
        for (auto& e : m_env) env.push_back(e);
        return env;
    }
    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        options.capabilities = {"photos.read"};
        options.action_parts = core::session::parts_of<core::photos::PhotoLibrary>(m_library);
        options.file_transfer = true;
        return options;
    }

    [[nodiscard]] test::Box window_box() const { return m_display->geometry(m_main); }
    /// The qml log since this case began.
    [[nodiscard]] std::string qml_log() const {
        const auto text = read_all(m_paired->data() / "logs" / "qml.log");
        return text.substr(std::min(m_qml_from, text.size()));
    }
    [[nodiscard]] bool logged(const std::string& line) const {
        return eventually([&] { return qml_log().find(line) != std::string::npos; });
    }
    /// The most photos the grid has said it shows.
    [[nodiscard]] std::size_t most_shown() const { return largest_after(qml_log(), "photos shown: "); }
    /// How many pixels of the window are near `colour` (picture scaling and encoding move it a little).
    [[nodiscard]] int pixels_of(QColor colour) const {
        const QImage now = m_display->capture(window_box()).convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < now.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(now.constScanLine(y));
            for (int x = 0; x < now.width(); ++x) {
                const QColor c(line[x]);
                if (std::abs(c.red() - colour.red()) <= 6 && std::abs(c.green() - colour.green()) <= 6 &&
                    std::abs(c.blue() - colour.blue()) <= 6)
                    ++count;
            }
        }
        return count;
    }
    /// Starts the program, connects the phone, which sends whole photos as the program asks, and shows the page.
    void start_on_photos() {
        ASSERT_NO_FATAL_FAILURE(start());
        m_paired->phone().files()->set_shared_photos(
            [library = m_library](const std::vector<std::string>& ids) { return library->files_of(ids); });
        ASSERT_NO_FATAL_FAILURE(open_photos());
        ASSERT_TRUE(logged("photos shown: 80")) << qml_log() << log();
    }
    /// The phone announces the photo at `index` as just taken; the id of the toast `server` shows for it.
    std::optional<unsigned> announce_photo(test::NotificationServer& server, std::size_t index) {
        auto session = m_paired->phone().node().session(m_paired->pc());
        if (!session) return std::nullopt;
        const QByteArray png = test::png_of(48, 32, QColor(40, 120, 200));
        protocol::cbor::Writer w;
        w.map(5);
        w.key("id").text("img:" + std::to_string(index));
        w.key("name").text(m_library->name_of(index));
        w.key("size").integer(static_cast<std::int64_t>(fs::file_size(m_library->file_of(index))));
        w.key("taken").integer(1'765'000'000'000);
        w.key("thumb").bytes(std::vector<std::uint8_t>(png.begin(), png.end()));
        protocol::Message notice{"photos.new"};
        notice.b = w.take();
        // Forgotten first: the toast can be up before the send returns here.
        server.forget();
        if (!m_paired->runtime().block_on(session->send(notice))) return std::nullopt;
        std::optional<unsigned> id;
        (void)eventually([&] {
            if (const auto toast = server.find("New photo")) id = toast->id;
            return id.has_value();
        });
        return id;
    }
    [[nodiscard]] static std::string bytes_of(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    /// Files of the user's folders and the program's receive folder with the bytes of `file`.
    [[nodiscard]] std::vector<fs::path> copies_of(const fs::path& file) const {
        const auto wanted = bytes_of(file);
        std::vector<fs::path> found;
        for (const auto& root : {m_folder / "home", m_paired->data() / "received"}) {
            std::error_code ec;
            for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->is_regular_file(ec) && it->path().extension() != ".part" && bytes_of(it->path()) == wanted)
                    found.push_back(it->path());
            }
        }
        return found;
    }
    /// Shows the photos page by its rail entry (fourth under the mark).
    void open_photos() {
        const auto box = window_box();
        ASSERT_EQ(m_display->focus(m_main), 0);
        ASSERT_EQ(m_display->click_at(box.x + 40, box.y + 7 + 38 + 31 + 3 * (56 + 6) + 17), 0);
        ASSERT_TRUE(logged("page shown: photos")) << qml_log();
    }
    [[nodiscard]] fs::path thumbs_folder() const {
        return m_paired->data() / "cache" / "photos-thumbs" / m_paired->phone().id().to_string();
    }
    [[nodiscard]] std::size_t cached_thumbs() const {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(thumbs_folder(), ec)) n += e.path().filename().string().starts_with("thumb-");
        return n;
    }

    /// The phone's photo files, made by the suite's first case and read by the others' libraries: no case
    /// changes a file (a delete takes the photo out of its library's list only).
    static fs::path photos_folder() {
        if (!s_photos) s_photos = std::make_unique<TempDir>();
        return s_photos->path() / "phone-photos";
    }
    static void TearDownTestSuite() {
        s_run.reset();
        s_photos.reset();
    }
    static inline std::unique_ptr<TempDir> s_photos;

    std::unique_ptr<test::ScreenReader> m_reader;
    std::shared_ptr<FolderLibrary> m_library = std::make_shared<FolderLibrary>(photos_folder());
    /// The folder of the run: this case's own, or the shared run's.
    fs::path m_folder = m_dir.path();
    /// Set when the case takes the shared run.
    bool m_shared = false;
    /// More of the program's environment, for a case of its own run.
    std::vector<std::pair<std::string, std::string>> m_env;
    std::size_t m_qml_from = 0;
};

TEST_F(PhotosProgram, TheGridShowsThePhonesPhotosPagesOlderOnesInAndSwitchesAlbum) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    ASSERT_NO_FATAL_FAILURE(start_on_photos());

    // The albums with their counts, the newest page, and its thumbnails from the phone in the cache.
    ASSERT_TRUE(logged("photo albums shown: 4")) << qml_log() << log();
    ASSERT_TRUE(logged("photos shown: 80")) << qml_log() << log();
    EXPECT_TRUE(eventually([&] { return pixels_of(newest_colour) > 120 * 120; }))
        << pixels_of(newest_colour) << " pixels of the newest photo's thumbnail\n" << log();
    EXPECT_GT(cached_thumbs(), 0U);
    const auto shown_thumbs = m_library->thumbs_asked();
    EXPECT_GT(shown_thumbs, 0U);
    EXPECT_LE(shown_thumbs, 80U) << "only the tiles that exist ask";
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "photos-grid"));

    // Scrolled to its end, the grid asks for the page after its oldest item. Scroll steps still on their way can
    // take it to its new end before it shows the page, and the next page comes with it: more than 80 is shown.
    const auto box = window_box();
    for (int round = 0; round < 40 && most_shown() <= 80; ++round) {
        ASSERT_EQ(m_display->xdotool_at(box.x + box.width / 2, box.y + box.height / 2, {"click", "--repeat", "10", "5"}),
                  0);
    }
    ASSERT_TRUE(eventually([&] { return most_shown() >= 160; })) << qml_log() << log();
    // The newest page may be asked for twice as the page opens; the first older page starts after img:79.
    const auto pages = m_library->pages();
    const auto older = std::ranges::find_if(pages, [](const std::string& p) { return p != "@-"; });
    ASSERT_NE(older, pages.end());
    EXPECT_EQ(*older, "@img:79") << "the cursor is the oldest item held";
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "photos-grid-older"));

    // Another album: its own first page only.
    ASSERT_TRUE(m_reader->find("push button", "All photos")) << "no All photos row";
    EXPECT_TRUE(m_reader->find("push button", "Favourites")) << "the empty album's row";
    ASSERT_TRUE(m_reader->press("push button", "Screenshots")) << qml_log();
    ASSERT_TRUE(logged("photos shown: 34")) << qml_log() << log();
    EXPECT_EQ(m_library->pages().back(), "screenshots@-");

    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_paired->data() / "logs" / "qml.log"));
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "photos-grid-min"));
}

TEST_F(PhotosProgram, APhotoDraggedOutIsDroppedAsAFileOfThePhonesBytes) {
    ASSERT_NO_FATAL_FAILURE(shared_on_photos());
    DropTarget target(m_display->name());
    ASSERT_TRUE(eventually([&] { return target.shown(); }));
    const auto tile = m_reader->find("push button", m_library->name_of(0));
    ASSERT_TRUE(tile) << qml_log();
    // Pressed, moved past the drag distance: the program waits for the whole photo, then drags it.
    ASSERT_EQ(m_display->xdotool_at(tile->centre_x(), tile->centre_y(), {"mousedown", "1"}), 0);
    ASSERT_EQ(m_display->xdotool({"mousemove_relative", "--", "30", "30"}), 0);
    ASSERT_TRUE(eventually([&] { return log().find("photo drag started") != std::string::npos; })) << log();
    const auto [x, y] = target.middle();
    // Over the target until it has been asked whether it takes the drop.
    ASSERT_TRUE(eventually([&] {
        (void)m_display->xdotool({"mousemove", std::to_string(x + (target.hovered() ? 0 : 1)), std::to_string(y)});
        return target.hovered();
    })) << log();
    ASSERT_EQ(m_display->xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(eventually([&] { return !target.dropped().empty(); })) << log();
    EXPECT_NE(std::ranges::find(target.offered(), std::string("text/uri-list")), target.offered().end());

    // One file URL, of a file in the program's drag folder holding the phone's bytes.
    auto line = target.dropped();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\0')) line.pop_back();
    ASSERT_TRUE(line.starts_with("file://")) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    const fs::path file = QUrl(QString::fromStdString(line)).toLocalFile().toStdString();
    EXPECT_EQ(file.parent_path(), m_paired->data() / "cache" / "photos" / "drag");
    EXPECT_EQ(bytes_of(file), bytes_of(m_library->file_of(0)));
    EXPECT_TRUE(eventually([&] { return log().find("photo drag ended dropped=yes") != std::string::npos; })) << log();
    // The drag folder keeps only the latest drag's file.
    std::size_t held = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path())) held += e.is_regular_file();
    EXPECT_EQ(held, 1U);
}

TEST_F(PhotosProgram, TheViewerShowsTheWholePhotoSavingKeepsItsBytesAndDeletingAsksFirst) {
    ASSERT_NO_FATAL_FAILURE(shared_on_photos());
    // The newest photo opens in the viewer; its whole file comes from the phone into the cache.
    ASSERT_TRUE(m_reader->press("push button", m_library->name_of(0))) << qml_log();
    ASSERT_TRUE(logged("photo viewer shown: img:0")) << qml_log();
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(thumbs_folder(), ec))
            if (e.path().filename().string().starts_with("full-") && bytes_of(e.path()) == bytes_of(m_library->file_of(0)))
                return true;
        return false;
    })) << "the whole photo did not reach the cache\n" << log();
    ASSERT_TRUE(m_reader->find("push button", "Open in Photos"));
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "photos-viewer"));

    // Saved: the same bytes the phone holds, in the receive folder (no other folder was chosen).
    ASSERT_TRUE(m_reader->press("push button", "Save"));
    EXPECT_TRUE(eventually([&] { return !copies_of(m_library->file_of(0)).empty(); }))
        << "the saved photo is not the phone's\n" << log();

    // Delete: the first press only asks, the second moves the photo to the phone's trash.
    ASSERT_TRUE(m_reader->press("push button", "Back to gallery"));
    ASSERT_TRUE(m_reader->press("push button", "Select"));
    ASSERT_TRUE(m_reader->press("check box", "Select photo"));
    ASSERT_TRUE(m_reader->press("push button", "Delete"));
    ASSERT_TRUE(m_reader->find("push button", "Move to the phone's trash\\?"));
    EXPECT_TRUE(m_library->deleted().empty()) << "nothing is deleted before the second press";
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "photos-delete-ask"));
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_paired->data() / "logs" / "qml.log"));
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "photos-delete-ask-min"));
    ASSERT_TRUE(m_reader->press("push button", "Move to the phone's trash\\?"));
    ASSERT_TRUE(eventually([&] { return m_library->deleted().size() == 1; })) << log();
    EXPECT_TRUE(eventually([&] { return m_library->pages().size() >= 2 && m_library->pages().back() == "@-"; }))
        << "the page is loaded again after the delete";
    // The phone's thumbnails, its whole photo and the rest the program keeps are the user's alone, each folder
    // and each file on its own.
    EXPECT_EQ(test::wider_than_private(m_paired->data()), std::vector<std::string>{});
}

// Saved to a folder of the user's choice: the photo is moved there from the receive folder, and its timeline row
// names where it now lies, not the file it was received as.
TEST_F(PhotosProgram, APhotoSavedToAChosenFolderIsThereAndItsTimelineRowNamesIt) {
    ASSERT_NO_FATAL_FAILURE(shared_on_photos());
    const auto chosen = m_folder / "home" / "Chosen photos";
    fs::create_directories(chosen);
    ASSERT_TRUE(m_reader->press("push button", m_library->name_of(1))) << qml_log();
    ASSERT_TRUE(logged("photo viewer shown: img:1")) << qml_log();
    ASSERT_TRUE(m_reader->press("push button", "Save to folder…")) << qml_log();
    // The folder dialog: the home folder typed into the bar's field, the chosen folder picked in its list, then
    // Open.
    ASSERT_TRUE(m_reader->find("push button", "Open")) << qml_log();
    // Keys typed while the dialog still takes its focus are lost, so the path is typed again until the dialog
    // lists the home folder.
    std::optional<test::Box> row;
    for (int attempt = 0; attempt < 3 && !row; ++attempt) {
        ASSERT_EQ(m_display->xdotool({"key", "--clearmodifiers", "ctrl+l"}), 0);
        ASSERT_EQ(m_display->xdotool({"key", "--clearmodifiers", "ctrl+a"}), 0);
        ASSERT_EQ(m_display->xdotool({"type", "--delay", "10", chosen.parent_path().string()}), 0);
        ASSERT_EQ(m_display->xdotool({"key", "Return"}), 0);
        row = m_reader->find("label", "^Chosen photos$", 20);
    }
    ASSERT_TRUE(row) << "the dialog never listed the home folder\n" << qml_log();
    // Clicked, the folder's row is the choice.
    ASSERT_EQ(m_display->click_at(row->centre_x(), row->centre_y()), 0);
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "photos-save-to-folder"));
    const auto open = m_reader->find("push button", "Open");
    ASSERT_TRUE(open) << qml_log();
    ASSERT_EQ(m_display->click_at(open->centre_x(), open->centre_y()), 0);
    ASSERT_TRUE(eventually([&] { return m_reader->absent("push button", "Open"); })) << "the dialog stayed\n" << qml_log();

    const auto wanted = bytes_of(m_library->file_of(1));
    std::optional<fs::path> saved;
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(chosen, ec))
            if (bytes_of(e.path()) == wanted) saved = e.path();
        return saved.has_value();
    })) << "the photo is not in the chosen folder\n" << log();
    // Every photo row names a file that is there, and one names the saved photo where it now lies.
    const auto rows = [&] {
        std::vector<core::store::TimelineEntry> found;
        auto store = core::store::Store::open(m_paired->data());
        if (!store) return found;
        core::store::TimelineSearch search;
        search.kind = core::store::TimelineKind::Photo;
        if (auto page = store->search_timeline(search)) found = std::move(page->entries);
        return found;
    };
    EXPECT_TRUE(eventually([&] {
        const auto all = rows();
        return std::ranges::any_of(all, [&](const auto& row) { return row.target == saved->string(); });
    })) << "no timeline row names " << saved->string() << "\n" << log();
    for (const auto& row : rows()) {
        if (row.title != m_library->name_of(1)) continue;
        std::error_code ec;
        EXPECT_TRUE(fs::exists(row.target, ec)) << "a row names the photo's old file " << row.target;
    }
    ASSERT_TRUE(m_reader->press("push button", "Back to gallery"));
}

TEST_F(PhotosProgram, APhotoThePhoneNeverSendsHoldsOnlyItsOwnButtonsUntilCancelledOrItsTimeIsUp) {
    // Each look waits at most this long (s).
    constexpr double look = 20;
    // The phone has seven seconds to begin sending a photo it said it sends: time enough for the other photo's
    // save below, which is checked to have happened while the first still waited.
    m_env = {{"VELLUMTIDE_PHOTO_FETCH_LIMIT_MS", "7000"}};
    ASSERT_NO_FATAL_FAILURE(own_run());
    ASSERT_NO_FATAL_FAILURE(start_on_photos());
    auto hold = std::make_shared<SendHold>();
    hold->held_name = m_library->name_of(0);
    m_paired->phone().files()->set_stream_wrapper([hold](std::unique_ptr<core::transfer::FileStream> inner) {
        return std::unique_ptr<core::transfer::FileStream>(std::make_unique<HeldStream>(std::move(inner), hold));
    });
    struct Release {
        std::shared_ptr<SendHold> hold;
        ~Release() { hold->open.send(true); }
    } release{hold};

    // The newest photo is saved from the grid and never comes: the bar offers to stop waiting.
    ASSERT_TRUE(m_reader->press("push button", "^Select$", look));
    ASSERT_TRUE(m_reader->press("check box", "Select photo", look));
    ASSERT_TRUE(m_reader->press("push button", "^Save$", look));
    ASSERT_TRUE(m_reader->find("push button", "^Stop fetching photos$", look)) << log();
    ASSERT_TRUE(eventually([&] { return hold->holding.load() > 0; })) << "the phone began sending\n" << log();
    // Not settled: the bar's spinner keeps drawing.
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->capture(window_box()), "photos-fetch-waiting"));

    // Meanwhile another photo saves, and its viewer's buttons do not wait.
    ASSERT_TRUE(m_reader->press("push button", m_library->name_of(1), look)) << qml_log();
    ASSERT_TRUE(logged("photo viewer shown: img:1")) << qml_log();
    ASSERT_TRUE(m_reader->press("push button", "^Save$", look));
    EXPECT_TRUE(eventually([&] { return !copies_of(m_library->file_of(1)).empty(); }))
        << "another photo could not be saved while one waited\n" << log();
    EXPECT_TRUE(m_reader->absent("push button", "^Cancel$")) << "another photo's buttons wait too";
    EXPECT_EQ(log().find("in-app notice text=\"The phone didn't send the photo. Try again.\""), std::string::npos)
        << "the waiting photo's time was up before the other one saved\n" << log();

    // Its time up, the waiting one is given up and says so, and nothing more waits.
    EXPECT_TRUE(eventually([&] {
        return log().find("in-app notice text=\"The phone didn't send the photo. Try again.\"") != std::string::npos;
    })) << log();
    ASSERT_TRUE(m_reader->press("push button", "Back to gallery", look));
    ASSERT_TRUE(m_reader->find("push button", "^Select$", look));
    EXPECT_TRUE(m_reader->absent("push button", "^Stop fetching photos$")) << log();
    EXPECT_TRUE(copies_of(m_library->file_of(0)).empty()) << "the photo never sent is in no folder";

    // Asked again in its viewer, its Save waits with a Cancel beside it; cancelled, it is free again. The window
    // takes its smallest size first: the wait runs out in seven seconds, which a loaded machine's resize could use up.
    ASSERT_TRUE(m_reader->press("push button", m_library->name_of(0), look)) << qml_log();
    ASSERT_TRUE(logged("photo viewer shown: img:0")) << qml_log();
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_paired->data() / "logs" / "qml.log"));
    ASSERT_TRUE(m_reader->press("push button", "^Save$", look));
    ASSERT_TRUE(m_reader->find("push button", "^Cancel$", look)) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->capture(window_box()), "photos-fetch-waiting-min"));
    ASSERT_TRUE(m_reader->press("push button", "^Cancel$", look));
    EXPECT_TRUE(eventually([&] { return m_reader->absent("push button", "^Cancel$"); })) << log();
    ASSERT_TRUE(m_reader->find("push button", "^Save$", look));
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "photos-fetch-cancelled-min"));
}

TEST_F(PhotosProgram, ClearingThePhotoCacheInSettingsMakesThePageAskForItsThumbnailsAgain) {
    ASSERT_NO_FATAL_FAILURE(shared_on_photos());
    ASSERT_TRUE(eventually([&] { return cached_thumbs() > 0 && pixels_of(newest_colour) > 120 * 120; })) << log();
    const auto asked_before = m_library->thumbs_asked();
    // The file a drag carried out of the page: a copy of a cached photo.
    const fs::path dragged = m_paired->data() / "cache" / "photos" / "drag" / "IMG_20000.png";
    fs::create_directories(dragged.parent_path());
    std::ofstream(dragged) << "a dragged photo";

    // Settings › Storage & Privacy › Photo thumbnails: Clear.
    ASSERT_TRUE(m_reader->press("page tab", "Settings")) << qml_log();
    ASSERT_TRUE(m_reader->press("page tab", "Storage & Privacy")) << qml_log();
    ASSERT_TRUE(m_reader->press("push button", "^Clear photo thumbnails$")) << qml_log();
    ASSERT_TRUE(eventually([&] { return cached_thumbs() == 0; })) << "the cached thumbnails stayed";
    EXPECT_FALSE(fs::exists(dragged.parent_path())) << "the drag folder stayed";

    // Back on the page, the thumbnails come from the phone again, into the cache and onto the screen.
    ASSERT_TRUE(m_reader->press("page tab", "Photos")) << qml_log();
    ASSERT_TRUE(logged("page shown: photos")) << qml_log();
    EXPECT_TRUE(eventually([&] { return m_library->thumbs_asked() > asked_before; }))
        << "the page never asked for its thumbnails again\n" << log();
    EXPECT_TRUE(eventually([&] { return cached_thumbs() > 0 && pixels_of(newest_colour) > 120 * 120; }))
        << pixels_of(newest_colour) << " pixels of the newest photo's thumbnail\n" << log();
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "photos-after-cache-clear"));
}

TEST_F(PhotosProgram, ThePalettesAndTheShelfsLatestPhotoAndANewPhotosToastSaveCopyAndOpenThePhoto) {
    // The desktop's opener: a recorder of each path it is given, a line each.
    const auto bin = m_dir.path() / "bin";
    fs::create_directories(bin);
    const auto opened = m_dir.path() / "opened";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    m_env = {{"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
    ASSERT_NO_FATAL_FAILURE(own_run());
    (void)test::qt_application();
    test::NotificationServer server(m_reader->bus().address(), QStringList{QStringLiteral("actions")});
    ASSERT_TRUE(server.registered());
    // Started on the home page: the photos page has not asked for the phone's items yet.
    ASSERT_NO_FATAL_FAILURE(start());
    m_paired->phone().files()->set_shared_photos(
        [library = m_library](const std::vector<std::string>& ids) { return library->files_of(ids); });

    std::vector<std::string> xenv;
    for (const auto& [k, v] : m_display->env()) xenv.push_back(k + "=" + v);
    // Two pictures alike: the same size and, give or take their encoding, the same colour.
    const auto same_picture = [](const QImage& a, const QImage& b) {
        if (a.isNull() || b.isNull() || a.size() != b.size()) return false;
        const QColor x = a.pixelColor(a.width() / 2, a.height() / 2);
        const QColor y = b.pixelColor(b.width() / 2, b.height() / 2);
        return std::abs(x.red() - y.red()) + std::abs(x.green() - y.green()) + std::abs(x.blue() - y.blue()) <= 12;
    };
    // The file the opener was given last: a file URL or a path.
    const auto opened_file = [&]() -> std::optional<fs::path> {
        auto text = read_all(opened);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.empty()) return std::nullopt;
        const auto line = QString::fromStdString(text.substr(text.rfind('\n') + 1));
        return (line.startsWith("file:") ? QUrl(line).toLocalFile() : line).toStdString();
    };

    // The palette's "Open last photo": before the photos page knows any item the phone is asked for its newest,
    // and once the page shows the phone its newest item, not on this PC yet, is fetched; each says so. Asked
    // again, the copy now here opens at once.
    const auto palette_opens_latest = [&] {
        std::ofstream(opened, std::ios::trunc).close();
        const auto shown = count(log(), "command palette shown");
        ASSERT_EQ(m_display->focus(m_main), 0);
        ASSERT_EQ(m_display->xdotool({"key", "ctrl+k"}), 0);
        ASSERT_TRUE(eventually([&] { return count(log(), "command palette shown") > shown; })) << log();
        ASSERT_EQ(m_display->xdotool({"type", "--delay", "20", "open last photo"}), 0);
        ASSERT_EQ(m_display->xdotool({"key", "Return"}), 0);
        EXPECT_TRUE(eventually([&] { return opened_file() && bytes_of(*opened_file()) == bytes_of(m_library->file_of(0)); }))
            << "the palette opened no latest photo\n" << read_all(opened) << log();
    };
    const std::string opening = "in-app notice text=\"Opening latest photo\u2026\"";
    ASSERT_NO_FATAL_FAILURE(palette_opens_latest());
    EXPECT_EQ(count(log(), opening), 1U) << log();
    ASSERT_NO_FATAL_FAILURE(open_photos());
    ASSERT_TRUE(logged("photos shown: 80")) << qml_log() << log();
    ASSERT_NO_FATAL_FAILURE(palette_opens_latest());
    const auto fetched = count(log(), opening);
    ASSERT_NO_FATAL_FAILURE(palette_opens_latest());
    EXPECT_EQ(count(log(), opening), fetched) << "the photo here was fetched again; " << log();
    std::ofstream(opened, std::ios::trunc).close();

    // The shelf's "Latest photo" card, a photo still on the phone: Copy puts it on the clipboard, Open opens it,
    // and the shelf goes again.
    ASSERT_EQ(m_display->xdotool({"key", "ctrl+alt+s"}), 0);
    const Window shelf = m_display->await_window("Vellumtide Shelf");
    ASSERT_NE(shelf, 0U) << log();
    const auto card_button = [&](const std::string& name) -> std::optional<test::Box> {
        std::optional<test::Box> left;
        (void)eventually([&] {
            const auto found = m_reader->boxes("push button", "^" + name + "$");
            if (!found) return false;
            for (const auto& b : *found)
                if (!left || b.box.x < left->x) left = b.box;
            return left.has_value();
        });
        return left;
    };
    const auto copy = card_button("Copy");
    ASSERT_TRUE(copy) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(m_display->geometry(shelf)),
                                           "shelf-latest-photo"));
    ASSERT_EQ(m_display->click_at(copy->centre_x(), copy->centre_y()), 0);
    EXPECT_TRUE(eventually([&] {
        Program reader(m_dir.path(), {"-selection", "clipboard", "-t", "image/png", "-o"}, xenv, "xclip");
        if (!reader.started() || reader.wait() != 0) return false;
        const auto bytes = reader.out();
        const auto now = QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "PNG");
        return same_picture(now, QImage(QString::fromStdString(m_library->file_of(0).string())));
    })) << "the shelf's Copy put no phone photo on the clipboard\n" << log();
    // The shelf made afresh: the copy's file, which passed through the receive folder, is gone.
    ASSERT_EQ(m_display->xdotool({"key", "ctrl+alt+s"}), 0);
    ASSERT_TRUE(eventually([&] { return m_reader->absent("push button", "^Copy$"); })) << log();
    ASSERT_EQ(m_display->xdotool({"key", "ctrl+alt+s"}), 0);
    const auto open = card_button("Open");
    ASSERT_TRUE(open) << log();
    ASSERT_EQ(m_display->click_at(open->centre_x(), open->centre_y()), 0);
    EXPECT_TRUE(eventually([&] { return opened_file() && bytes_of(*opened_file()) == bytes_of(m_library->file_of(0)); }))
        << "the shelf's Open opened nothing\n" << read_all(opened) << log();
    ASSERT_EQ(m_display->xdotool({"key", "ctrl+alt+s"}), 0);
    EXPECT_EQ(log().find("Not supported on this PC yet."), std::string::npos);

    // The phone announces photos it has just taken; each gets its toast.
    const auto announce = [&](std::size_t index) { return announce_photo(server, index); };

    // Save: the photo comes as a received file of the phone's bytes.
    const auto saved = announce(2);
    ASSERT_TRUE(saved) << log();
    server.invoke(*saved, "a:save");
    EXPECT_TRUE(eventually([&] { return !copies_of(m_library->file_of(2)).empty(); }))
        << "the toast's Save brought no photo\n" << log();

    // Copy: the photo is on the clipboard, as another program reads it, and no file of it stays behind.
    const auto copied = announce(3);
    ASSERT_TRUE(copied) << log();
    server.invoke(*copied, "a:copy");
    const QImage original(QString::fromStdString(m_library->file_of(3).string()));
    ASSERT_FALSE(original.isNull());
    QImage pasted;
    EXPECT_TRUE(eventually([&] {
        Program reader(m_dir.path(), {"-selection", "clipboard", "-t", "image/png", "-o"}, xenv, "xclip");
        if (!reader.started() || reader.wait() != 0) return false;
        const auto bytes = reader.out();
        pasted = QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "PNG");
        return same_picture(pasted, original);
    })) << "the toast's Copy put another picture on the clipboard (xclip: the Debian package xclip)\n" << log();
    EXPECT_TRUE(eventually([&] { return copies_of(m_library->file_of(3)).empty(); })) << "the copied photo's file stayed";
    // The saved photo has its timeline row; the copied one, whose file is gone, none.
    const auto stored = [&](const std::string& part) -> std::size_t {
        auto store = core::store::Store::open(m_paired->data());
        if (!store) return 0;
        core::store::TimelineSearch search;
        search.text = part;
        auto found = store->search_timeline(search);
        return found ? found->total : 0;
    };
    EXPECT_TRUE(eventually([&] { return stored(m_library->name_of(2)) > 0; })) << log();
    EXPECT_EQ(stored(m_library->name_of(3)), 0U) << "a timeline row names the copied photo's deleted file";

    // A click on the toast's body opens the photo in the PC's program for it.
    const auto clicked = announce(4);
    ASSERT_TRUE(clicked) << log();
    server.invoke(*clicked, "default");
    EXPECT_TRUE(eventually([&] { return opened_file() && bytes_of(*opened_file()) == bytes_of(m_library->file_of(4)); }))
        << read_all(opened) << "\n" << log();

}

// The phone may send a photo before its reply names the transfer: the file then comes as any received file,
// with its notice. Once the reply claims it for a Copy, the notice is withdrawn and the photo goes onto the
// clipboard, while the file the notice announced as saved stays where it is.
TEST_F(PhotosProgram, APhotoSentBeforeTheReplyThatClaimsItLosesItsNoticeAndKeepsItsFileWhenCopied) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    (void)test::qt_application();
    test::NotificationServer server(m_reader->bus().address(), QStringList{QStringLiteral("actions")});
    ASSERT_TRUE(server.registered());
    ASSERT_NO_FATAL_FAILURE(start());
    auto& phone_files = *m_paired->phone().files();
    phone_files.set_shared_photos(
        [library = m_library](const std::vector<std::string>& ids) { return library->files_of(ids); });
    // The phone names the transfer only when the test lets it, after the PC has the whole photo.
    const auto named = std::make_shared<platform::runtime::WatchSender<bool>>(false);
    phone_files.set_sending_hold([named](std::string) -> boost::asio::awaitable<void> {
        auto open = named->subscribe();
        while (!open.get()) {
            auto changed = open.changed();
            if (!co_await std::move(changed)) break;
        }
    });

    const auto toast = announce_photo(server, 6);
    ASSERT_TRUE(toast) << log();
    server.invoke(*toast, "a:copy");
    std::optional<test::Shown> received;
    ASSERT_TRUE(eventually([&] {
        received = server.find(m_library->name_of(6));
        return received.has_value();
    })) << "the photo came as no received file\n" << log();
    EXPECT_NE(received->body.find("saved in Downloads/Vellumtide"), std::string::npos) << received->body;
    const auto saved = copies_of(m_library->file_of(6));
    ASSERT_EQ(saved.size(), 1U) << log();

    named->send(true);
    EXPECT_TRUE(eventually([&] { return std::ranges::count(server.closed_by_program(), received->id) == 1; }))
        << "the received file's notice stayed\n" << log();
    std::vector<std::string> xenv;
    for (const auto& [k, v] : m_display->env()) xenv.push_back(k + "=" + v);
    const QImage original(QString::fromStdString(m_library->file_of(6).string()));
    ASSERT_FALSE(original.isNull());
    EXPECT_TRUE(eventually([&] {
        Program reader(m_dir.path(), {"-selection", "clipboard", "-t", "image/png", "-o"}, xenv, "xclip");
        if (!reader.started() || reader.wait() != 0) return false;
        const auto bytes = reader.out();
        const auto pasted = QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "PNG");
        return !pasted.isNull() && pasted.size() == original.size();
    })) << "the photo is not on the clipboard\n" << log();
    EXPECT_TRUE(eventually([&] { return log().find("photo copied, received file kept") != std::string::npos; }))
        << log();
    EXPECT_EQ(copies_of(m_library->file_of(6)), saved) << "the file the notice announced went";
}

}  // namespace
}  // namespace vellumtide::desktop
