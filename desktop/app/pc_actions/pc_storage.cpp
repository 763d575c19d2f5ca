// This PC's folders as phones see them: the user's known folders while "sharePcStorage" is on, nothing else.

#include "pc_actions/pc_actions.hpp"

#include "clipboard/watcher.hpp"

#include <cstdlib>

namespace vellumtide::desktop {

namespace storage = core::storage;
using core::session::StorageError;

DesktopPcActions::DesktopPcActions(std::function<bool()> sharing, std::shared_ptr<remote_control::PcInput> input,
                                   std::shared_ptr<pc_mirror::PcMirror> pc_mirror,
                                   std::shared_ptr<deck::DeckStore> deck)
    : m_shared([sharing = std::move(sharing)]() -> std::optional<std::vector<storage::SharedRoot>> {
          if (!sharing || !sharing()) return std::nullopt;
          return storage::pc_shared_roots([](const char* name) { return std::getenv(name); });
      }),
      m_input(std::move(input)),
      m_pc_mirror(std::move(pc_mirror)),
      m_deck(std::move(deck)),
      m_rich_copies(std::make_shared<clipboard::RichCopies>()),
      m_pending_texts(make_pending_clipboard_texts()) {}

std::expected<core::session::StorageFile, StorageError> DesktopPcActions::open_storage_file(std::string_view path) {
    return m_shared.open(path);
}

std::expected<std::vector<storage::StorageEntry>, StorageError> DesktopPcActions::storage_list(std::string_view path) {
    return m_shared.list(path);
}

std::expected<void, StorageError> DesktopPcActions::storage_mkdir(std::string_view path) { return m_shared.mkdir(path); }

std::expected<void, StorageError> DesktopPcActions::storage_rename(std::string_view from, std::string_view to) {
    return m_shared.rename(from, to);
}

std::expected<void, StorageError> DesktopPcActions::storage_delete(std::string_view path, bool confirmed) {
    return m_shared.remove(path, confirmed);
}

std::expected<storage::StorageWriteDone, StorageError> DesktopPcActions::storage_commit(
    std::string_view path, const std::filesystem::path& staged, std::optional<std::int64_t> modified) {
    return m_shared.commit(path, staged, modified);
}

}  // namespace vellumtide::desktop
