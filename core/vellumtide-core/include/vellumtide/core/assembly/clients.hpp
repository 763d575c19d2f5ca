#pragma once
// The request client of each feature, made over a node and the records it was made with, and handed to the
// desktop's features one each: a feature holds its own client, not the node. A client is made the first time its
// kind is asked for, from (node, records), (node) or nothing, whichever it takes, and kept: a new feature's client
// needs no entry here. The headers below are the clients the desktop reaches through this one.

#include "vellumtide/core/clipboard/client.hpp"
#include "vellumtide/core/deck/client.hpp"
#include "vellumtide/core/localsend/client.hpp"
#include "vellumtide/core/media/client.hpp"
#include "vellumtide/core/mirror/client.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/notifications/client.hpp"
#include "vellumtide/core/pc_screen/client.hpp"
#include "vellumtide/core/photos/client.hpp"
#include "vellumtide/core/storage/client.hpp"
#include "vellumtide/core/toggles/client.hpp"
#include "vellumtide/core/transfer/client.hpp"
#include "vellumtide/core/wake/client.hpp"

#include <memory>
#include <mutex>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace vellumtide::core::assembly {

class Clients {
public:
    Clients(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}
    Clients(const Clients&) = delete;
    Clients& operator=(const Clients&) = delete;

    /// The one client of its kind, made on the first ask; any thread. It lives as long as this object.
    template <class Client>
    [[nodiscard]] const Client& get() const {
        const std::lock_guard lock(m_mutex);
        auto& kept = m_made[std::type_index(typeid(Client))];
        if (!kept) kept = std::make_shared<const Client>(make<Client>());
        return *static_cast<const Client*>(kept.get());
    }

private:
    template <class Client>
    [[nodiscard]] Client make() const {
        if constexpr (std::is_constructible_v<Client, std::shared_ptr<node::Node>, requests::FeatureRecords>) {
            return Client(m_node, m_records);
        } else if constexpr (std::is_constructible_v<Client, std::shared_ptr<node::Node>>) {
            return Client(m_node);
        } else {
            return Client();
        }
    }

    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
    mutable std::mutex m_mutex;
    mutable std::unordered_map<std::type_index, std::shared_ptr<const void>> m_made;
};

}  // namespace vellumtide::core::assembly
