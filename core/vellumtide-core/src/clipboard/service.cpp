/*
 * Keeps the clipboard history store, an adapter that offers the same store through the requests
 * interface, and the last received clip. set_store installs store and adapter as a pair; calls on
 * the adapter then go to that store and come back converted to the requests types, while images
 * are sent through the supplied callback. One mutex guards the three members, and the getters
 * return copies, so the lock is not held while a caller works with the result.
 */
#include "vellumtide/core/clipboard/service.hpp"

#include <utility>

namespace vellumtide::core::clipboard {
namespace {

namespace requests = core::requests;

// Shares ownership of the store, so a caller still holding an adapter after set_store has
// installed another goes on using the earlier store.
class SealedHistory final : public requests::ClipboardHistory {
public:
    SealedHistory(std::shared_ptr<clipboard::ClipboardHistory> store, ImageSender send_image)
        : m_store(std::move(store)), m_send_image(std::move(send_image)) {}

    std::optional<requests::ClipAdded> add_text(std::string_view text, std::string_view device_name,
                                                bool incoming) override {
        return added(m_store->add_text(text, device_name, incoming));
    }
    std::optional<requests::ClipAdded> add_image(std::string_view mime, std::span<const std::uint8_t> bytes,
                                                 std::string_view device_name, bool incoming) override {
        return added(m_store->add_image(mime, bytes, device_name, incoming));
    }
    std::optional<requests::ClipEntry> entry(std::string_view id) override { return converted(m_store->entry(id)); }
    std::optional<requests::ClipEntry> listed(std::string_view id) override { return converted(m_store->listed(id)); }
    // Shared by both lookups. Every kind except Image becomes Text, so a kind added to the store
    // needs its own case here.
    static std::optional<requests::ClipEntry> converted(std::optional<clipboard::ClipEntry> found) {
        if (!found) return std::nullopt;
        requests::ClipEntry out;
        out.kind = found->kind == clipboard::ClipEntryKind::Image ? requests::ClipEntry::Kind::Image
                                                                   : requests::ClipEntry::Kind::Text;
        out.text = std::move(found->text);
        out.mime = std::move(found->mime);
        return out;
    }
    std::expected<requests::ClipImage, RequestError> image(std::string_view id) override {
        auto found = m_store->image(id);
        // An absent image becomes an error, where the entry lookups pass on an empty optional.
        if (!found) return std::unexpected(RequestError::gone());
        return requests::ClipImage{std::move(found->mime), std::move(found->bytes)};
    }
    std::vector<std::string> search(std::string_view text) override {
        std::vector<std::string> ids;
        for (auto& e : m_store->search(text)) ids.push_back(std::move(e.id));
        return ids;
    }
    std::expected<void, RequestError> clear() override { return m_store->clear(); }
    Stats stats() override {
        const auto usage = m_store->usage();
        return {usage.entries, usage.bytes};
    }
    // Nothing is sent until the result is awaited. The callback member is read inside the
    // coroutine, so the adapter must live until it finishes.
    boost::asio::awaitable<std::expected<void, RequestError>> send_image(protocol::DeviceId device,
                                                                        requests::ClipImage image) override {
        auto sending = m_send_image(device, std::move(image));
        co_return co_await std::move(sending);
    }

private:
    // Carries the removed entries along with the new id, so the caller can replace them elsewhere
    // too. Empty stays empty: no entry was added.
    static std::optional<requests::ClipAdded> added(std::optional<clipboard::Added> added) {
        if (!added) return std::nullopt;
        return requests::ClipAdded{std::move(added->id), std::move(added->removed)};
    }

    std::shared_ptr<clipboard::ClipboardHistory> m_store;
    ImageSender m_send_image;
};

}  // namespace

void ClipboardService::set_store(std::shared_ptr<ClipboardHistory> store, ImageSender send_image) {
    // Copies `store`, which is moved from only below; with the order reversed the adapter would
    // get a null pointer. Building it before locking keeps the allocation outside the mutex.
    auto sealed = std::make_shared<SealedHistory>(store, std::move(send_image));
    std::lock_guard lock(m_mutex);
    m_store = std::move(store);
    m_sealed = std::move(sealed);
}

std::shared_ptr<ClipboardHistory> ClipboardService::store() const {
    std::lock_guard lock(m_mutex);
    return m_store;
}

std::shared_ptr<requests::ClipboardHistory> ClipboardService::requests_history() const {
    std::lock_guard lock(m_mutex);
    return m_sealed;
}

// An empty optional clears the slot; otherwise the new clip replaces the one before.
void ClipboardService::set_last_received(std::optional<ReceivedClipboard> clip) {
    std::lock_guard lock(m_mutex);
    m_last = std::move(clip);
}

std::optional<ReceivedClipboard> ClipboardService::last_received() const {
    std::lock_guard lock(m_mutex);
    return m_last;
}

}  // namespace vellumtide::core::clipboard
