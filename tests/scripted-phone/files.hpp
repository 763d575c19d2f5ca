#pragma once
// Files between the scripted phone and the PC on streams of their own: the phone receives what the PC sends
// into a folder of its data folder, and sends files the script names, in the transfer protocol's form.

#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::scripted_phone {

using Emit = std::function<void(std::string)>;

/// What one transfer the PC sends may hold at most, and four times that all transfers of one run together; a
/// larger offer is refused as if the phone were full.
inline constexpr std::uint64_t max_received_bytes = 256ULL * 1024 * 1024;

/// One stream the PC opened: a files stream is received into `inbox` and reported ("file-received" for each
/// file, then "files-received"); a storage stream is served from the phone's storage (`cut` drops the
/// connection); any other stream is reported ("stream SVC OP") and stopped.
[[nodiscard]] boost::asio::awaitable<void> serve_stream(platform::p2p::BiStream stream, std::filesystem::path inbox,
                                                        Emit emit, std::function<void()> cut);

/// Sends `files` to the PC as one transfer on a new stream of `connection` and awaits the PC's "files.done";
/// the transfer's id, or why it failed (the PC's error reply included). With `recording`, one voice recording
/// with those markers; with `open_on_arrival`, shared for the PC to open.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, std::string>> send_files(
    platform::p2p::Connection& connection, std::vector<std::filesystem::path> files,
    std::optional<std::vector<protocol::RecordingMarker>> recording = std::nullopt, bool open_on_arrival = false);

}  // namespace vellumtide::scripted_phone
