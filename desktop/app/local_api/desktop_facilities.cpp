#include "local_api/desktop_facilities.hpp"

#include "bridge/app.hpp"
#include "clipboard/watcher.hpp"
#include "continuity/continuity_camera.hpp"
#include "core_host/core_host.hpp"
#include "media/media.hpp"

#include "vellumtide/core/session/clipboard_writer.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <chrono>
#include <future>

namespace vellumtide::desktop::local_api {

namespace {

/// How long a read waits for the GUI thread.
constexpr auto clipboard_read_limit = std::chrono::seconds(2);

/// The PC clipboard's text: empty for an image, private content or nothing. Waits for the GUI thread.
std::string read_pc_clipboard(core_host::CoreHost& host) {
    const auto gui = host.app().controller_thread();
    if (!gui) return {};
    auto read = std::make_shared<std::promise<std::string>>();
    auto done = read->get_future();
    const bool queued = gui->queue([read] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        std::string text;
        if (data != nullptr) {
            auto content = clipboard::read(*data);
            if (content.kind == clipboard::ReadKind::Content && content.content.kind == clipboard::Content::Kind::Text)
                text = std::move(content.content.text);
        }
        read->set_value(std::move(text));
    });
    if (!queued || done.wait_for(clipboard_read_limit) != std::future_status::ready) return {};
    try {
        return done.get();
    } catch (const std::future_error&) {
        return {};
    }
}

}  // namespace

Facilities desktop_facilities(core_host::CoreHost& host, std::shared_ptr<media::Media> media,
                              std::shared_ptr<win::foreground::Foreground> foreground,
                              std::shared_ptr<continuity_camera::ContinuityCamera> camera) {
    Facilities f;
    f.write_clipboard = [&parts = host.action_parts()](std::string text) -> std::expected<void, std::string> {
        return parts.get<core::session::ClipboardWriter>()->write_clipboard_text(std::move(text), std::nullopt,
                                                                               std::nullopt);
    };
    f.read_clipboard = [&host] { return read_pc_clipboard(host); };
    f.start_camera = [&host, foreground, camera](std::size_t position, std::string mode) {
        const auto parsed = continuity_camera::parse_mode(mode);
        if (!parsed || !camera) return;
        // The camera's notices are the interface's: asked for on the GUI thread.
        if (const auto gui = host.app().controller_thread())
            (void)gui->queue([&host, foreground, camera, position, m = *parsed] {
                auto target = foreground ? foreground->remembered_target() : std::nullopt;
                camera->start(host, std::move(target), position, m);
            });
    };
    if (media) {
        f.media_sessions = [media] {
            std::vector<PcMediaSession> sessions;
            for (const auto& row : media->pc_rows()) sessions.push_back({row.session.id, row.session.playing});
            return sessions;
        };
        f.play_on_phone = [media](std::string player) { return media->play_on_phone(std::move(player)); };
    }
    f.unix_ms = [] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        return std::max<std::int64_t>(ms, 0);
    };
    return f;
}

}  // namespace vellumtide::desktop::local_api
