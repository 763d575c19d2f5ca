/*
 * Puts the stored clipboard history behind the interface that the request code uses.
 * install_clipboard_history loads the store, wraps it in a SealedHistory and places that among the
 * node's services; from then on requests reach the store through the adapter, which converts the
 * store's types into the request types. clipboard_store goes the other way and recovers the store
 * from the installed service.
 */
#include "vellumtide/core/node/clipboard_history.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/requests/phone_actions.hpp"
#include "vellumtide/core/node/requests/request_state.hpp"
#include "vellumtide/core/node/requests/services.hpp"

namespace vellumtide::core::node {
namespace {

class SealedHistory final : public requests::ClipboardHistory {
public:
    SealedHistory(std::shared_ptr<clipboard::ClipboardHistory> store, std::weak_ptr<Node> node)
        : m_store(std::move(store)), m_node(std::move(node)) {}

    std::optional<requests::ClipAdded> add_text(std::string_view text, std::string_view device_name,
                                                bool incoming) override {
        return added(m_store->add_text(text, device_name, incoming));
    }
    std::optional<requests::ClipAdded> add_image(std::string_view mime, std::span<const std::uint8_t> bytes,
                                                 std::string_view device_name, bool incoming) override {
        return added(m_store->add_image(mime, bytes, device_name, incoming));
    }
    std::optional<requests::ClipEntry> entry(std::string_view id) override {
        auto found = m_store->entry(id);
        if (!found) return std::nullopt;
        requests::ClipEntry out;
        // Only Image maps to Image; any other kind the store may gain would be passed on as Text
        // until it is handled here.
        out.kind = found->kind == clipboard::ClipEntryKind::Image ? requests::ClipEntry::Kind::Image
                                                                   : requests::ClipEntry::Kind::Text;
        out.text = std::move(found->text);
        out.mime = std::move(found->mime);
        return out;
    }
    std::expected<requests::ClipImage, RequestError> image(std::string_view id) override {
        auto found = m_store->image(id);
        // A missing image is an error here, while entry reports a missing id as an empty optional.
        if (!found) return std::unexpected(RequestError::gone());
        return requests::ClipImage{std::move(found->mime), std::move(found->bytes)};
    }
    std::vector<std::string> search(std::string_view text) override {
        std::vector<std::string> ids;
        // Only the ids are kept, in the order the store returned them; a caller fetches the
        // contents through entry or image.
        for (auto& e : m_store->search(text)) ids.push_back(std::move(e.id));
        return ids;
    }
    std::expected<void, RequestError> clear() override { return m_store->clear(); }
    Stats stats() override {
        const auto usage = m_store->usage();
        return {usage.entries, usage.bytes};
    }
    boost::asio::awaitable<std::expected<void, RequestError>> send_image(protocol::DeviceId device,
                                                                        requests::ClipImage image) override {
        // Runs when the awaitable is first resumed, not when send_image is called, so the adapter
        // must live until then. Once locked, the node is held by a local pointer, and a node that
        // is already gone is reported as offline.
        auto node = m_node.lock();
        if (!node) co_return std::unexpected(RequestError::offline());
        auto sending = requests::send_clipboard_image(std::move(node), device, std::move(image.mime),
                                                      std::move(image.bytes));
        co_return co_await std::move(sending);
    }

    [[nodiscard]] const std::shared_ptr<clipboard::ClipboardHistory>& store() const { return m_store; }

private:
    // Passes an empty result on as empty, so callers of add_text and add_image can tell that the
    // store reported no addition.
    static std::optional<requests::ClipAdded> added(std::optional<clipboard::Added> added) {
        if (!added) return std::nullopt;
        return requests::ClipAdded{std::move(added->id), std::move(added->removed)};
    }

    std::shared_ptr<clipboard::ClipboardHistory> m_store;
    // Weak because the node's request state holds the services and they hold this adapter: a
    // shared pointer would close a cycle and the node would never be freed.
    std::weak_ptr<Node> m_node;
};

}  // namespace

void install_clipboard_history(Node& node, const std::filesystem::path& data_dir,
                               std::shared_ptr<const platform::KeyProtector> protector) {
    auto store = clipboard::ClipboardHistory::load(data_dir, std::move(protector));
    // The services are copied, one member is replaced and the whole set is written back, so the
    // other installed services stay in place.
    auto services = node.request_state().services();
    // The node must already be owned by a shared_ptr. Called from its constructor, weak_from_this
    // would be empty and send_image would always answer offline.
    services.clipboard = std::make_shared<SealedHistory>(std::move(store), node.weak_from_this());
    node.request_state().set_services(std::move(services));
}

std::shared_ptr<clipboard::ClipboardHistory> clipboard_store(const Node& node) {
    const auto services = node.request_state().services();
    // The cast gives null both when no clipboard service is installed and when it is another
    // implementation, so callers must check the result. The returned pointer shares ownership and
    // stays valid after the local copy of the services is gone.
    const auto* sealed = dynamic_cast<const SealedHistory*>(services.clipboard.get());
    return sealed != nullptr ? sealed->store() : nullptr;
}

}  // namespace vellumtide::core::node
