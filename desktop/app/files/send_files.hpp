#pragma once
// Files and folders a person chose on this PC, sent to one device. The choice is expanded first, on the
// blocking pool, so that too many files, nothing to send and an unreadable path are told apart from what the
// node answers; the home page, the shelf and the file manager's entries all send through here and word each
// outcome from one table.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::transfer {
class Client;  // transfer/client.hpp
}

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::files {

/// Why a send went nowhere.
enum class SendFailure : std::uint8_t {
    TooMany,     // over 5000 files, a folder too deep, or a folder path too long
    Nothing,     // not one file once expanded: no local path, only empty folders or links
    Unreadable,  // a chosen path, or a folder inside it, can't be read
    FilesOff,    // the node refused: the device's "files" switch is off
    Refused,     // any other answer of the node
};

struct SendError {
    SendFailure failure = SendFailure::Refused;
    core::RequestError error = core::RequestError::internal("send failed");
};

/// Where an outcome is told: an in-app notice (home page, shelf) or the file manager's toast.
enum class SendSurface : std::uint8_t { InApp, FileManager };

/// The sentence a person sees for `error` on `surface`.
[[nodiscard]] std::string send_failure_text(const SendError& error, SendSurface surface);

/// Expands `paths` on the node's blocking pool, then hands the files to the node through `transfer` (as a handoff
/// when `handoff`); the send's id. Runs on the core runtime.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, SendError>> send_chosen(
    std::shared_ptr<const core::transfer::Client> transfer, protocol::DeviceId device,
    std::vector<std::filesystem::path> paths, bool handoff);

/// `send_chosen` as a task of the core runtime whose failure shows as an in-app notice and whose send to a
/// device that is away shows the offline notice with Undo; `sent_line` is logged with the send's id once the
/// node took it. Through the node of `host`, on its runtime; nothing while the node is not running. Any thread.
void send_files(core_host::CoreHost& host, protocol::DeviceId device, std::vector<std::filesystem::path> paths,
                bool handoff, std::string_view sent_line);

}  // namespace vellumtide::desktop::files
