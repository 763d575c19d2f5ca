#pragma once
// Using a paired phone's storage from this device over its live session: list a folder (all pages), read a file
// on a stream of its own, write a local file (resumable by its id), create a folder, rename and delete. Each
// checks the path, the phone's declared method and the storage permission before anything is sent.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/link.hpp"
#include "vellumtide/core/storage/wire.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::session {
class Session;
}
namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::core::storage {

/// A started read: the file's size and time, how many raw bytes follow, and the stream they come on.
struct PhoneRead {
    StorageReadMeta meta;
    session::StreamPair stream;
};

/// A folder as this device shows it, and what of it is not shown.
struct PhoneListing {
    /// The entries to show, in the order the phone sent them, each name once.
    std::vector<StorageEntry> entries;
    /// Items the phone listed under names this device does not show (`clean_entry`): the folder holds them
    /// all the same, so it is not empty.
    std::size_t hidden = 0;
    /// The phone holds more than a listing takes (`max_listing_entries`, `max_listing_bytes`).
    bool cut = false;
};

using SessionPtr = std::shared_ptr<session::Session>;
using NodePtr = std::shared_ptr<node::Node>;

/// The whole folder (empty path: the phone's top level), page after page, within the listing's bounds (counted
/// as the pages come, repeats dropped then); what is not shown is counted.
[[nodiscard]] boost::asio::awaitable<std::expected<PhoneListing, RequestError>> phone_listing(
    NodePtr node, SessionPtr session, std::string path);
/// The entries of `phone_listing`.
[[nodiscard]] boost::asio::awaitable<std::expected<std::vector<StorageEntry>, RequestError>> phone_list(
    NodePtr node, SessionPtr session, std::string path);
/// Starts reading `length` bytes (none: to the end) from `offset`; the caller reads `meta.length` raw bytes.
[[nodiscard]] boost::asio::awaitable<std::expected<PhoneRead, RequestError>> phone_read(
    NodePtr node, SessionPtr session, std::string path, std::uint64_t offset, std::optional<std::uint64_t> length);
/// Uploads the open regular file `source` to `path` under the write id; the phone resumes an upload of the same
/// id, path and size from what it holds. What is sent is what the descriptor holds, whatever its path names by
/// now. An upload given up on (a phone that stops answering, or the caller dropping the task) is broken off on
/// the phone too: it never places that file afterwards.
[[nodiscard]] boost::asio::awaitable<std::expected<StorageWriteDone, RequestError>> phone_write(
    NodePtr node, SessionPtr session, std::string id, std::string path, platform::files::UniqueFd source);
/// As above, with the file at `source` opened without following a last link.
[[nodiscard]] boost::asio::awaitable<std::expected<StorageWriteDone, RequestError>> phone_write(
    NodePtr node, SessionPtr session, std::string id, std::string path, std::filesystem::path source);
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> phone_mkdir(NodePtr node, SessionPtr session,
                                                                                   std::string path);
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> phone_rename(NodePtr node, SessionPtr session,
                                                                                    std::string from, std::string to);
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> phone_delete(NodePtr node, SessionPtr session,
                                                                                    std::string path, bool confirmed);

/// A new write id: 24 characters of a-z and 0-9 from the system's secure random source.
[[nodiscard]] std::string random_id();

}  // namespace vellumtide::core::storage
