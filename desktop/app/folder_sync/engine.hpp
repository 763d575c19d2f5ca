#pragma once
// One folder sync pass over the rules: each enabled rule's phone folder and PC folder are listed, compared
// with what both sides last agreed on (kept in the store, so a restart resumes from it), and the differences
// copied one at a time. Downloads are written beside their target and replace it only once size and BLAKE3
// match, and only when the PC file is still the one the pass saw; a download the phone broke off is kept and
// resumed from where it stopped when the phone's file is still the same. Nothing is created, written or
// renamed through a link below a rule's folder. Blocking: runs on the feature's own thread, never on the core
// runtime.

#include "folder_sync/sync_names.hpp"
#include "base/settings.hpp"

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/storage/wire.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::core::store {
class Store;  // vellumtide/core/store/store.hpp
}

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
    /// Sends the open PC file `local` (what it holds, wherever its name points by now) to `path`.
    [[nodiscard]] virtual std::expected<core::storage::StorageWriteDone, RequestError> upload(
        const std::string& path, platform::files::UniqueFd local) = 0;
    [[nodiscard]] virtual std::expected<void, RequestError> mkdir(const std::string& path) = 0;
    /// The phone's file at `path` as it is now (its size and time); none when it has no such file.
    [[nodiscard]] virtual std::expected<std::optional<core::storage::StorageReadMeta>, RequestError> stat(
        const std::string& path) = 0;
};

/// Where a download goes, and what the pass saw there.
struct DownloadTarget {
    /// The rule's PC folder; nothing below it is reached through a link.
    std::filesystem::path folder;
    /// The file below it ("a/b.txt").
    std::string relative;
    /// The PC file the pass's plan went by; none: there was none, and there must still be none.
    std::optional<SyncEntry> seen;
    /// Where the phone's version goes instead when the PC file changed meanwhile (below the folder, beside
    /// `relative`); an earlier file of that name is never written over.
    std::string conflict;
};

struct Downloaded {
    /// The phone's size and time, and the digest of what arrived.
    Agreed agreed;
    /// Set when the PC file changed while the phone's came: the phone's version went here (below the folder)
    /// and the PC file stayed as it was.
    std::optional<std::string> kept_apart;
};

/// Copies the phone's file to `target`. On failure the target is as it was.
[[nodiscard]] std::expected<Downloaded, RequestError> download_file(SyncPhone& phone, const std::string& phone_path,
                                                                    const DownloadTarget& target);

struct SyncSummary {
    std::uint64_t synced = 0;
    /// Rules whose phone folder the phone refused to list.
    std::uint64_t denied = 0;
    /// Rules whose phone folder could not be listed otherwise.
    std::uint64_t failed = 0;
    /// Symbolic links found in the rules' PC folders and left out of the pass, files and folders alike.
    std::uint64_t linked = 0;
    /// The first of them, as a PC path.
    std::string first_linked = {};
    /// No rule was on: there was nothing to sync.
    bool no_rules = false;
    bool operator==(const SyncSummary&) const = default;
};

/// The text "Sync now" shows for a pass's summary (source text; translated by the caller).
[[nodiscard]] std::string_view summary_text(const SyncSummary& summary);
/// What "Sync now" adds when links were left out (source text: %1 the first link, %2 how many more); empty
/// when there were none.
[[nodiscard]] std::string_view linked_text(const SyncSummary& summary);

/// Files whose agreed state is remembered at most per rule; further files are synced by size and time alone.
inline constexpr std::size_t max_agreed_files = 100'000;

class Engine {
public:
    /// The phone of a rule by its id text; none when it is not a paired phone.
    using PhoneOf = std::function<std::shared_ptr<SyncPhone>(const std::string& phone_id)>;
    /// The store that keeps what both sides agreed on; none while there is none (the engine then remembers in
    /// memory only).
    using StoreOf = std::function<core::store::Store*()>;
    Engine(PhoneOf phone_of, StoreOf store_of, std::size_t max_agreed = max_agreed_files);

    /// One pass over `rules`, in order; remembered states of rules no longer in the list are dropped, here and
    /// in the store.
    SyncSummary sync_all(const std::vector<settings::FolderSyncRule>& rules, std::int64_t unix_ms,
                         const std::string& pc_name);
    /// What the engine remembers of a rule.
    [[nodiscard]] LastSynced remembered(const settings::FolderSyncRule& rule);
    /// Whether each of these items below a rule's PC folder `root` (as a folder watch reports them; "" is the
    /// whole folder) is one a pass wrote, moved aside or made itself and is still as the pass left it: a pass's
    /// own downloads are no change for another pass to look at. Any thread.
    [[nodiscard]] bool made_here(const std::filesystem::path& root, const std::set<std::string>& items);

private:
    void sync_rule(const settings::FolderSyncRule& rule, SyncPhone& phone, const std::string& date8,
                   const std::string& pc_name, SyncSummary& summary);
    /// The rule's remembered states, read from the store the first time.
    LastSynced agreed_of(const std::string& key);
    /// Remembers these files of the rule, in memory and in the store, as each settles.
    void settle(const std::string& key, const std::vector<std::pair<std::string, Agreed>>& files);
    void forget(const std::string& key, const std::vector<std::string>& paths);
    void tell_links(const settings::FolderSyncRule& rule, const std::string& key, const PcListing& pc,
                    SyncSummary& summary);
    /// Remembers `relative` below `root` as a pass has just left it.
    void note_made(const std::filesystem::path& root, const std::string& relative);

    PhoneOf m_phone_of;
    StoreOf m_store_of;
    std::size_t m_max_agreed;
    std::mutex m_mutex;
    // Rules by key (see engine.cpp): their agreed files, and the links already told of.
    std::map<std::string, LastSynced> m_last;
    std::map<std::string, std::set<std::string>> m_told_links;
    // Rules already told to have more files than are remembered (the settling thread's own).
    std::set<std::string> m_full;
    // What passes last wrote on the PC, by PC folder and item: its state then (none: moved away).
    struct Made {
        bool exists = false;
        unsigned mode = 0;
        std::uint64_t inode = 0;
        std::uint64_t device = 0;
        std::int64_t size = 0;
        std::int64_t modified_ns = 0;
        bool operator==(const Made&) const = default;
    };
    [[nodiscard]] static Made made_state(const std::filesystem::path& path);
    std::map<std::pair<std::filesystem::path, std::string>, Made> m_made;
};

}  // namespace vellumtide::desktop::folder_sync
