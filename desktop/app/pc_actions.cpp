/*
 * Answers requests from other devices on this PC: clipboard text, the laser pointer, lock or
 * sleep, links and deck tiles. The clipboard write is queued to the thread that
 * `controller_thread` names, while the caller blocks until it is done or `clipboard_write_limit`
 * has passed. The other requests are handed straight on to the deck functions, the laser or the
 * base class, and failures come back as text.
 */
#include "pc_actions.hpp"

#include "bridge/app.hpp"
#include "core_host.hpp"
#include "deck/deck_store.hpp"
#include "remote_input.hpp"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

#include <future>
#include <memory>
#include <variant>

namespace vellumtide::desktop {

std::expected<void, std::string> DesktopPcActions::write_clipboard_text(std::string text,
                                                                       std::optional<std::string> html,
                                                                       std::optional<std::string> rtf) {
    const auto gui = bridge::app::controller_thread();
    if (!gui) return std::unexpected(std::string("the clipboard isn't available"));
    // Shared with the job, which may still run and call `set_value` after this call has timed out
    // and returned.
    auto written = std::make_shared<std::promise<void>>();
    auto done = written->get_future();
    const bool queued = gui->queue([written, text = std::move(text), html = std::move(html), rtf = std::move(rtf)] {
        auto* mime = new QMimeData;
        mime->setText(QString::fromStdString(text));
        // The formats sit beside the plain text in one object, so the pasting program can pick the
        // one it understands.
        if (html) mime->setHtml(QString::fromStdString(*html));
        if (rtf) mime->setData(QStringLiteral("text/rtf"), QByteArray::fromStdString(*rtf));
        QGuiApplication::clipboard()->setMimeData(mime);  // the clipboard owns it from here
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

std::expected<void, std::string> DesktopPcActions::remote_input(const protocol::DeviceId& peer,
                                                               protocol::RemoteInput event) {
    const auto* laser = std::get_if<protocol::RemoteInput::Laser>(&event.event);
    auto* host = core_host::try_get();
    // Only a laser event with a host present is handled here; everything else goes to the base
    // class.
    if (laser == nullptr || host == nullptr) return core::session::PcActions::remote_input(peer, std::move(event));
    remote_input::laser(*host, peer, laser->on, laser->x, laser->y);
    return {};
}

// Any action other than Lock suspends the machine.
std::expected<void, std::string> DesktopPcActions::lock_or_sleep(core::session::PowerAction action) {
    return deck::run_tool(action == core::session::PowerAction::Lock
                              ? std::vector<std::string>{"loginctl", "lock-session"}
                              : std::vector<std::string>{"systemctl", "suspend"});
}

std::expected<void, std::string> DesktopPcActions::open_link(const protocol::DeviceId& peer, std::string url) {
    (void)peer;
    return deck::run_action(core::deck::OpenUrl{std::move(url)}, {});
}

std::expected<void, std::string> DesktopPcActions::run_deck_tile(const protocol::DeviceId& peer, std::string tile) {
    (void)peer;
    return deck::run_tile(tile);
}

}  // namespace vellumtide::desktop
