/*
 * Expands a choice of paths as a check, passes the paths to the node's transfer client, and turns
 * each way this can end into a SendError and then into a sentence. send_files starts send_task on
 * the host's runtime; that task awaits send_chosen, then shows the failure or reports the send's
 * id. A caller that words failures for another surface awaits send_chosen itself and calls
 * send_failure_text.
 */
#include "files/send_files.hpp"

#include "bridge/app.hpp"
#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "core_host/request_clients.hpp"
#include "qt/appsupport.hpp"

#include "vellumtide/core/transfer/client.hpp"
#include "vellumtide/core/transfer/send.hpp"

namespace vellumtide::desktop::files {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view log_target = "vellumtide_desktop::transfers";

// Only TooLarge means that the choice went over a limit; every other expansion error counts as an
// unreadable path.
SendFailure failure_of_expansion(const core::RequestError& error) {
    return error.kind() == core::RequestError::Kind::TooLarge ? SendFailure::TooMany : SendFailure::Unreadable;
}

// The paths and the log line are taken by value because the coroutine outlives the call that
// spawned it. `app` is a reference and must live until the task ends.
boost::asio::awaitable<void> send_task(bridge::app::AppLink& app,
                                       std::shared_ptr<const core::transfer::Client> transfer,
                                       protocol::DeviceId device, std::vector<fs::path> paths, bool handoff,
                                       std::string sent_line) {
    auto sending = send_chosen(std::move(transfer), device, std::move(paths), handoff);
    auto sent = co_await std::move(sending);
    if (!sent) {
        app.toast(send_failure_text(sent.error(), SendSurface::InApp));
        co_return;
    }
    logging::log(log_target, logging::Level::Info, sent_line, {{"transfer", *sent}});
    (void)app.notify_offline_queued(device, *sent);
}

}  // namespace

std::string send_failure_text(const SendError& error, SendSurface surface) {
    // The file manager's toast says what to do about a switched-off device and names an unreadable choice;
    // the in-app notices are translated and show the system's own text for a path that can't be read.
    const bool in_app = surface == SendSurface::InApp;
    const auto text = [&](std::string_view words) {
        return in_app ? qt::appsupport::translate("Transfers", words) : std::string(words);
    };
    switch (error.failure) {
    case SendFailure::TooMany: return text("That's too many files to send at once.");
    case SendFailure::Nothing: return text("There's nothing to send in there.");
    case SendFailure::FilesOff:
        return in_app ? text("Files are turned off for that device.")
                      : text("Files are turned off for this device. Turn them on in Vellumtide.");
    case SendFailure::Unreadable:
        if (!in_app) return text("Those files can't be read.");
        break;
    case SendFailure::Refused: break;
    }
    // Reached for Refused, and for Unreadable in the app: both carry a request error whose own
    // text is shown.
    return bridge::request_error_text(error.error);
}

boost::asio::awaitable<std::expected<std::string, SendError>> send_chosen(
    std::shared_ptr<const core::transfer::Client> transfer, protocol::DeviceId device, std::vector<fs::path> paths,
    bool handoff) {
    std::expected<std::vector<core::transfer::SendItem>, core::RequestError> expanded = std::vector<core::transfer::SendItem>{};
    // The wait is named before it is awaited: g++ 12 mishandles a temporary work function inside a co_await.
    auto expanding = transfer->run_blocking([&] { expanded = core::transfer::expand_paths(paths); });
    co_await std::move(expanding);
    if (!expanded) co_return std::unexpected(SendError{failure_of_expansion(expanded.error()), expanded.error()});
    // The gone error only fills the field here: send_failure_text words Nothing without reading
    // it.
    if (expanded->empty()) co_return std::unexpected(SendError{SendFailure::Nothing, core::RequestError::gone()});
    // The expanded list was only a check. The node gets the chosen paths themselves, so the
    // expansion above borrows `paths` and they are moved only now.
    auto sending = handoff ? transfer->send_handoff(device.bytes(), std::move(paths))
                           : transfer->send_files(device.bytes(), std::move(paths));
    auto sent = co_await std::move(sending);
    if (!sent) {
        const bool off = sent.error().kind() == core::RequestError::Kind::Denied;
        co_return std::unexpected(SendError{off ? SendFailure::FilesOff : SendFailure::Refused, sent.error()});
    }
    co_return std::move(*sent);
}

void send_files(core_host::CoreHost& host, protocol::DeviceId device, std::vector<fs::path> paths, bool handoff,
                std::string_view sent_line) {
    auto transfer = client_of<core::transfer::Client>(host);
    if (!transfer) return;
    // The log line is copied into a string, since the text behind the view may be gone by the time
    // the task logs it.
    host.spawn(send_task(host.app(), std::move(transfer), device, std::move(paths), handoff, std::string(sent_line)));
}

}  // namespace vellumtide::desktop::files
