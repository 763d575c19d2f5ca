#pragma once
// One folder sync pass over the rules: each enabled rule's phone folder and PC folder are listed, compared
// with what both sides last agreed on, and the differences copied one at a time. Downloads are written beside
// their target and replace it only once size and BLAKE3 match; a download the phone broke off is kept and
// resumed from where it stopped when the phone's file is still the same. Blocking: runs on the feature's own
// thread, never on the core runtime.

#include "folder_sync/sync_names.hpp"
#include "settings.hpp"

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/storage/wire.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::desktop::folder_sync {

using core::RequestError;
using core::storage::StorageEntry;

/// The bytes of one read from the phone, in order.
class PhoneBytes {
public:
    virtual ~PhoneBytes() = default;
    /// Up to `buffer.size()` bytes; 0 once the announced length was read; the failure when the link breaks.
    [[nodiscard]] virtual std::expected<std::size_t, RequestError> read(std::span<std::uint8_t> buffer) = 0;
};

struct PhoneRead {
    core::storage::StorageReadMeta meta;
    std::unique_ptr<PhoneBytes> bytes;
};

/// What a pass asks of one phone; each call blocks until the phone answered.
class SyncPhone {
public:
    virtual ~SyncPhone() = default;
    [[nodiscard]] virtual std::expected<std::vector<StorageEntry>, RequestError> list(const std::string& path) = 0;
    [[nodiscard]] virtual std::expected<PhoneRead, RequestError> read(const std::string& path, std::uint64_t offset) = 0;
    [[nodiscard]] virtual std::expected<core::storage::StorageWriteDone, RequestError> upload(
        const std::string& path, const std::filesystem::path& local) = 0;
    [[nodiscard]] virtual std::expected<void, RequestError> mkdir(const std::string& path) = 0;
};

/// Copies the phone's file to `target`; the phone's size and time. On failure the target is as it was.
[[nodiscard]] std::expected<Agreed, RequestError> download_file(SyncPhone& phone, const std::string& phone_path,
                                                                const std::filesystem::path& target);

struct SyncSummary {
    std::uint64_t synced = 0;
    /// Rules whose phone folder the phone refused to list.
    std::uint64_t denied = 0;
    /// Rules whose phone folder could not be listed otherwise.
    std::uint64_t failed = 0;
    bool operator==(const SyncSummary&) const = default;
};

/// The text "Sync now" shows for a pass's summary (source text; translated by the caller).
[[nodiscard]] std::string_view summary_text(const SyncSummary& summary);

class Engine {
public:
    /// The phone of a rule by its id text; none when it is not a paired phone.
    using PhoneOf = std::function<std::shared_ptr<SyncPhone>(const std::string& phone_id)>;
    explicit Engine(PhoneOf phone_of) : m_phone_of(std::move(phone_of)) {}

    /// One pass over `rules`, in order; remembered states of rules no longer in the list are dropped.
    SyncSummary sync_all(const std::vector<settings::FolderSyncRule>& rules, std::int64_t unix_ms,
                         const std::string& pc_name);
    /// What the engine remembers of a rule (tests).
    [[nodiscard]] LastSynced remembered(const std::string& rule_id);

private:
    void sync_rule(const settings::FolderSyncRule& rule, SyncPhone& phone, const std::string& date8,
                   const std::string& pc_name, SyncSummary& summary);

    PhoneOf m_phone_of;
    std::mutex m_mutex;
    std::map<std::string, LastSynced> m_last;
};

}  // namespace vellumtide::desktop::folder_sync
