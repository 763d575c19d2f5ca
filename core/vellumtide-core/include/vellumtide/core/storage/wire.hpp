#pragma once
// The storage protocol's records as both ends write and read them: a folder's entries, the metadata before a
// read's bytes, and the accept and done replies around a write's bytes.

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::storage {

/// One item of a folder listing.
struct StorageEntry {
    std::string name;
    std::uint64_t size = 0;
    /// Last change, milliseconds since 1970.
    std::int64_t modified = 0;
    bool is_dir = false;
    bool operator==(const StorageEntry&) const = default;
};

/// The body of "storage.entries": `more` when entries after these were left out.
struct StorageEntries {
    std::vector<StorageEntry> entries;
    bool more = false;
    bool operator==(const StorageEntries&) const = default;
};

/// The body of "storage.read.meta": the whole file's size and time, and how many raw bytes follow.
struct StorageReadMeta {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::uint64_t length = 0;
    bool operator==(const StorageReadMeta&) const = default;
};

/// The body of "storage.write.accept": the bytes of the upload already held.
struct StorageWriteAccept {
    std::uint64_t have = 0;
    bool operator==(const StorageWriteAccept&) const = default;
};

/// The body of "storage.write.done": the stored file's length and time.
struct StorageWriteDone {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const StorageWriteDone&) const = default;
};

/// A listing takes no more than this many entries in all, as the phone sends them.
inline constexpr std::size_t max_listing_entries = 100'000;
/// Nor more than this many bytes of entries kept (`listing_entry_bytes`): 100,000 entries of ordinary names fit,
/// a phone sending long names fills it sooner.
inline constexpr std::size_t max_listing_bytes = 16u << 20;

[[nodiscard]] std::vector<std::uint8_t> encode(const StorageReadMeta& meta);
[[nodiscard]] std::vector<std::uint8_t> encode(const StorageWriteAccept& accept);
[[nodiscard]] std::vector<std::uint8_t> encode(const StorageWriteDone& done);

/// Each reader takes the message's body (none reads as an empty map); unknown keys are skipped, a repeated or
/// missing required key and a value of the wrong kind fail with the decoder's text naming the key.
[[nodiscard]] std::expected<StorageEntries, protocol::cbor::Error> decode_entries(
    const std::optional<protocol::MessageBody>& body);
[[nodiscard]] std::expected<StorageReadMeta, protocol::cbor::Error> decode_read_meta(
    const std::optional<protocol::MessageBody>& body);
[[nodiscard]] std::expected<StorageWriteAccept, protocol::cbor::Error> decode_write_accept(
    const std::optional<protocol::MessageBody>& body);
[[nodiscard]] std::expected<StorageWriteDone, protocol::cbor::Error> decode_write_done(
    const std::optional<protocol::MessageBody>& body);

/// Whether the entry is one to show: false for a name that is not a valid file name and a size no file offset
/// holds; a shown entry's folder gets size 0 and a negative time 0.
[[nodiscard]] bool clean_entry(StorageEntry& entry);
/// What an entry kept in a listing costs, counted against `max_listing_bytes`.
[[nodiscard]] std::size_t listing_entry_bytes(const StorageEntry& entry);
/// Drops the entries `clean_entry` does not show and every repeat of a name (the first one sent stands).
void clean_entries(std::vector<StorageEntry>& entries);
/// Folders first, then by the lower-cased name, ties by the exact name, both compared as bytes.
void sort_entries(std::vector<StorageEntry>& entries);

/// "storage.entries" with the entries after the first `offset`, as many as fit one frame: n is cut to
/// min(n - 1, 3n/4) until the message encodes within the frame limit; `more` only when some were left out.
[[nodiscard]] protocol::Message entries_reply(const std::vector<StorageEntry>& sorted, std::uint64_t offset);

}  // namespace vellumtide::core::storage
