/*
 * Carries out on this PC what a phone asks for: clipboard writes, remote input, viewing of the
 * PC's screen, deck tiles, links, media commands and sound. Clipboard writes are queued to the GUI
 * thread while the calling thread waits, for a limited time, for them to finish. The host pointer
 * is loaded afresh by each method that uses it and may be null. Sinks, the clipboard listener and
 * the media command are installed through setters, copied out under one of two mutexes and called
 * with that mutex released, so they may be replaced while requests are running.
 */
#include "pc_actions/pc_actions.hpp"

#include "vellumtide/core/node/requests/commands.hpp"

#include "clipboard/focus.hpp"
#include "clipboard/take.hpp"
#include "clipboard/watcher.hpp"

#include "audio/sound.hpp"

#include "bridge/app.hpp"
#include "core_host.hpp"
#include "deck/deck_store.hpp"
#include "links.hpp"
#include "mirroring/pc_mirror.hpp"
#include "remote_control/remote_input.hpp"
#include "remote_control/apply.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

#include <functional>
#include <tuple>
#include <future>
#include <memory>
#include <variant>

namespace vellumtide::desktop {

namespace {

/// A tile's failure as the phones are told it: in words.
std::expected<void, std::string> as_text(deck::TileResult<void> done) {
    if (!done) return std::unexpected(std::move(done.error().message));
    return {};
}

/// Runs `write` on the GUI thread of `host`'s window and waits for it at most `clipboard_write_limit`; refused
/// without a host.
std::expected<void, std::string> on_gui_thread(core_host::CoreHost* host, std::function<void()> write) {
    const auto gui = host != nullptr ? host->app().controller_thread() : std::nullopt;
    if (!gui) return std::unexpected(std::string("the clipboard isn't available"));
    // The job holds its own share of the promise, so it can finish even after the caller has given
    // up waiting.
    auto written = std::make_shared<std::promise<void>>();
    auto done = written->get_future();
    const bool queued = gui->queue([written, write = std::move(write)] {
        write();
        written->set_value();
    });
    // A job dropped unrun (the interface going away) breaks its promise: that is a refusal too.
    if (!queued || done.wait_for(clipboard_write_limit) != std::future_status::ready)
        return std::unexpected(std::string("the clipboard isn't available"));
    try {
        done.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("the clipboard isn't available"));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> DesktopPcActions::write_clipboard_image(std::string_view mime,
                                                                        std::span<const std::uint8_t> bytes) {
    // The match is exact: "image/jpg" or "IMAGE/PNG" is refused.
    const char* format = mime == "image/png" ? "PNG" : mime == "image/jpeg" ? "JPEG" : nullptr;
    if (format == nullptr) return std::unexpected(std::string("not a PNG or JPEG image"));
    // Copies the bytes, as the queued job can outlast the caller's span.
    QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // Decoded here, off the GUI thread: a picture that does not decode is refused before the clipboard changes.
    QImage image;
    if (!image.loadFromData(raw, format)) return std::unexpected(std::string("the image can't be decoded"));
    QByteArray png;
    // A JPEG gets a PNG rendition beside it, for programs that paste only PNG; its own bytes go
    // out unchanged. For PNG input `png` stays empty, which is how the job knows to add nothing.
    if (mime != "image/png") {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) return std::unexpected(std::string("the image can't be converted"));
    }
    return on_gui_thread(m_host.load(), [type = QString::fromUtf8(mime.data(), static_cast<qsizetype>(mime.size())),
                          raw = std::move(raw), png = std::move(png)] {
        // Success here means that `take` returned; the text write below waits for its callback
        // instead.
        clipboard::take([type, raw, png] {
            auto* data = new QMimeData;  // the clipboard owns it from here
            data->setData(type, raw);
            if (!png.isEmpty()) data->setData(QStringLiteral("image/png"), png);
            return data;
        });
    });
}

std::expected<void, std::string> DesktopPcActions::write_clipboard_text(std::string text,
                                                                       std::optional<std::string> html,
                                                                       std::optional<std::string> rtf) {
    auto* host = m_host.load();
    const auto gui = host != nullptr ? host->app().controller_thread() : std::nullopt;
    if (!gui) return std::unexpected(std::string("the clipboard isn't available"));
    auto written = std::make_shared<std::promise<void>>();
    auto done = written->get_future();
    // `text` is moved into the job below, but the listener needs it after the write.
    const std::string text_written = text;
    // Blank formats count as none; text written plainly again soon after a rich write keeps its formats.
    const auto blank = [](const std::optional<std::string>& t) {
        return !t || t->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
    };
    if (blank(html)) html.reset();
    if (blank(rtf)) rtf.reset();
    // Looked up only when both formats are missing: a write with HTML alone does not get an older
    // RTF added.
    if (!html && !rtf) {
        if (auto kept = m_rich_copies->rich_copy_of(text)) std::tie(html, rtf) = std::move(*kept);
    }
    // Comes after the lookup, so a plain repeat hands over the restored formats and not two empty
    // ones, and before the moves below, which give the values away. It also runs when the write
    // then fails.
    m_rich_copies->remember_rich_copy(text, html, rtf);
    const bool queued = gui->queue([written, text = std::move(text), html = std::move(html), rtf = std::move(rtf)] {
        clipboard::take(
            [text, html, rtf] {
                auto* mime = new QMimeData;  // the clipboard owns it from here
                mime->setText(QString::fromStdString(text));
                if (html) mime->setHtml(QString::fromStdString(*html));
                if (rtf) mime->setData(QStringLiteral("text/rtf"), QByteArray::fromStdString(*rtf));
                return mime;
            },
            [written](bool) { written->set_value(); });
    });
    // A job dropped unrun (the interface going away) breaks its promise: that is a refusal too.
    if (!queued || done.wait_for(clipboard_write_limit) != std::future_status::ready)
        return std::unexpected(std::string("the clipboard isn't available"));
    try {
        done.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("the clipboard isn't available"));
    }
    // Reached only after a finished wait. The listener is copied under the lock and called without
    // it, so it may call `set_clipboard_written` itself without deadlock.
    std::function<void(std::string_view)> tell;
    {
        std::lock_guard lock(m_mirror_mutex);
        tell = m_clipboard_written;
    }
    if (tell) tell(text_written);
    return {};
}

// An empty function turns the notice off. A write that already copied the old listener may still
// call it once after this returns.
void DesktopPcActions::set_clipboard_written(std::function<void(std::string_view)> written) {
    std::lock_guard lock(m_mirror_mutex);
    m_clipboard_written = std::move(written);
}

std::expected<void, std::string> DesktopPcActions::remote_input(const protocol::DeviceId& peer,
                                                               protocol::RemoteInput event) {
    // The phone the user drives the PC with is the one they work with: the PC clipboard follows them to it.
    flow::focus_device(peer);
    auto* host = m_host.load();
    if (host != nullptr) remote_input::input_arrived(*host);
    // Holds `peer` by reference, so it must not be used after this call returns.
    const remote_control::LaserSink laser = [host, &peer](bool on, float x, float y) {
        if (host != nullptr) remote_input::laser(*host, peer, on, x, y);
    };
    if (m_input) {
        remote_control::apply(*m_input, event, laser);
    } else if (const auto* point = std::get_if<protocol::RemoteInput::Laser>(&event.event)) {
        laser(point->on, point->x, point->y);
    }
    return {};
}

// Lets go of buttons still held, so a drag cut off when the phone stops does not leave one
// pressed.
void DesktopPcActions::remote_input_stopped(const protocol::DeviceId& peer) {
    (void)peer;
    if (m_input) m_input->release_buttons();
}

// Session 0 is the only one accepted. Other numbers are refused in words here, while `stop_mirror`
// and `request_key_frame` have no result to return and just ignore them.
std::expected<void, std::string> DesktopPcActions::start_mirror(const protocol::DeviceId& peer,
                                                               protocol::MirrorStart options) {
    if (options.session != 0) return std::unexpected(std::string("unsupported mirror session on PC"));
    if (auto* host = m_host.load(); host != nullptr && m_pc_mirror) m_pc_mirror->start_session(*host, peer, options);
    return {};
}

void DesktopPcActions::stop_mirror(const protocol::DeviceId& peer, std::uint32_t session) {
    if (session == 0 && m_pc_mirror) m_pc_mirror->stop_for_device(peer);
}

void DesktopPcActions::mirror_input(const protocol::DeviceId& peer, std::uint32_t session,
                                    protocol::MirrorInput input) {
    // Only the phone that views the whole screen drives it; a window's viewer sees, it does not steer.
    if (session != 0 || !m_input || !m_pc_mirror || !m_pc_mirror->views_whole_screen(peer)) return;
    // Placed after the check, so input that is turned away neither moves the clipboard's focus nor
    // counts as arrived.
    flow::focus_device(peer);
    if (auto* host = m_host.load()) remote_input::input_arrived(*host);
    remote_control::apply_view(*m_input, input);
}

void DesktopPcActions::request_key_frame(const protocol::DeviceId& peer, std::uint32_t session) {
    if (session == 0 && m_pc_mirror) m_pc_mirror->request_key_frame(peer);
}

void DesktopPcActions::pc_screen_allowed(const protocol::DeviceId& peer, bool allowed) {
    if (allowed) return;
    // Also called when the phone's own screen may no longer come here: that leaves a phone still allowed to
    // view this PC viewing it.
    auto* host = m_host.load();
    // Without a host or node the permission can't be looked up, and the view is then stopped.
    auto node = host != nullptr ? host->try_node() : nullptr;
    if (node && core::node::requests::pc_mirror_allowed(*node, peer)) return;
    if (m_pc_mirror) m_pc_mirror->stop_for_device(peer);
}

// Starts no mirroring: it stores a prompt, announces it and asks for the app to be activated.
// There is one slot, so a newer request replaces one still waiting.
void DesktopPcActions::pc_screen_requested(const protocol::DeviceId& peer, protocol::MirrorStart options) {
    auto* host = m_host.load();
    if (host == nullptr) return;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        shared.state.pc_mirror_prompt = state::PcMirrorPrompt{peer, std::move(options)};
    }
    // Runs with the prompt in place and the lock released, so whatever reacts can take
    // `state_mutex` and find it.
    host->notify(state::mask_pc_sharing);
    host->app().request_activate();
}

// Any action other than Lock suspends the machine.
std::expected<void, std::string> DesktopPcActions::lock_or_sleep(core::session::PowerAction action) {
    return as_text(deck::run_tool(action == core::session::PowerAction::Lock
                                      ? std::vector<std::string>{"loginctl", "lock-session"}
                                      : std::vector<std::string>{"systemctl", "suspend"}));
}

// `geo_web_link` gives nothing for a link it does not convert, and `value_or` then passes `url` on
// as it came.
std::expected<void, std::string> DesktopPcActions::open_link(const protocol::DeviceId& peer, std::string url) {
    (void)peer;
    // A map link opens as a web map search: not every desktop has a handler for "geo:".
    auto target = links::geo_web_link(url).value_or(std::move(url));
    return as_text(deck::run_action(core::deck::OpenUrl{std::move(target)}, {}));
}

std::expected<void, std::string> DesktopPcActions::run_deck_tile(const protocol::DeviceId& peer, std::string tile,
                                                                std::string kind) {
    (void)peer;
    if (!m_deck) return std::unexpected(std::string("deck not initialized"));
    return as_text(m_deck->run_tile(tile, kind));
}

// The installed command is copied under `m_media_mutex` and run outside it, so a slow player does
// not hold up `set_sound` or `ring`, which use the same mutex. With none installed the base class
// answers.
std::expected<void, core::media::CommandFailure> DesktopPcActions::media_command(
    const std::string& player, core::media::Action action, std::optional<std::uint64_t> position) {
    MediaCommand command;
    {
        std::lock_guard lock(m_media_mutex);
        command = m_media_command;
    }
    if (!command) return core::media::PcMedia::media_command(player, action, position);
    return command(player, action, position);
}

// Null when no factory is installed, so the caller must check.
std::shared_ptr<core::session::MirrorSink> DesktopPcActions::mirror_sink(const protocol::DeviceId& peer,
                                                                         std::uint32_t session) {
    MirrorSinks sinks;
    {
        std::lock_guard lock(m_mirror_mutex);
        sinks = m_mirror_sinks;
    }
    return sinks ? sinks(peer, session) : nullptr;
}

void DesktopPcActions::set_mirror_sinks(MirrorSinks sinks) {
    std::lock_guard lock(m_mirror_mutex);
    m_mirror_sinks = std::move(sinks);
}

// `m_webcam_sinks` shares `m_mirror_mutex` with the mirror sinks and the clipboard listener;
// copying it out keeps a slow camera start from blocking them.
std::shared_ptr<core::session::WebcamSink> DesktopPcActions::open_webcam_sink(const protocol::DeviceId& peer) {
    WebcamSinks sinks;
    {
        std::lock_guard lock(m_mirror_mutex);
        sinks = m_webcam_sinks;
    }
    return sinks ? sinks(peer) : nullptr;
}

void DesktopPcActions::set_webcam_sinks(WebcamSinks sinks) {
    std::lock_guard lock(m_mirror_mutex);
    m_webcam_sinks = std::move(sinks);
}

void DesktopPcActions::set_media_command(MediaCommand command) {
    std::lock_guard lock(m_media_mutex);
    m_media_command = std::move(command);
}

// Only a weak reference is kept, so this object does not keep the sound alive; once its owner lets
// go, the sound methods below fall back.
void DesktopPcActions::set_sound(std::weak_ptr<audio::Sound> sound) {
    std::lock_guard lock(m_media_mutex);
    m_sound = std::move(sound);
}

// The host is not owned and must stay alive for as long as it is set here. Null is allowed, and
// the methods above check for it.
void DesktopPcActions::set_host(core_host::CoreHost* host) { m_host.store(host); }

namespace {

// The returned pointer keeps the sound alive through the caller's work, even if its owner drops it
// meanwhile, and the mutex is free again before the sound is used.
std::shared_ptr<audio::Sound> sound_of(std::mutex& mutex, const std::weak_ptr<audio::Sound>& weak) {
    std::lock_guard lock(mutex);
    return weak.lock();
}

}  // namespace

std::expected<void, std::string> DesktopPcActions::ring() {
    const auto sound = sound_of(m_media_mutex, m_sound);
    if (!sound) return core::session::PcActions::ring();
    sound->ring();
    return {};
}

std::expected<void, std::string> DesktopPcActions::stop_ring() {
    const auto sound = sound_of(m_media_mutex, m_sound);
    if (!sound) return core::session::PcActions::stop_ring();
    sound->stop_ring();
    return {};
}

std::expected<void, std::string> DesktopPcActions::set_pc_audio(const protocol::DeviceId& peer,
                                                               std::optional<std::uint8_t> volume,
                                                               std::optional<bool> muted) {
    const auto sound = sound_of(m_media_mutex, m_sound);
    if (!sound) return core::session::DeckPcActions::set_pc_audio(peer, volume, muted);
    // Only the error's message is passed on; the result type has room for text alone.
    if (auto set = sound->set_pc_audio(peer, volume, muted); !set) return std::unexpected(set.error().message);
    return {};
}

std::shared_ptr<core::session::MicSink> DesktopPcActions::open_mic_sink(const protocol::DeviceId& peer) {
    const auto sound = sound_of(m_media_mutex, m_sound);
    if (!sound) return nullptr;
    return sound->open_mic_sink(peer);
}

}  // namespace vellumtide::desktop
