#pragma once
// The request client of each feature, made once over a node and the records it was made with, and handed to the
// desktop's features one each: a feature holds its own client, not the node.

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
#include <tuple>

namespace vellumtide::core::assembly {

class Clients {
public:
    Clients(const std::shared_ptr<node::Node>& node, const requests::FeatureRecords& records)
        : m_clients(requests::NodeClient(node, records), transfer::Client(node, records),
                    clipboard::Client(node, records), mirror::Client(node), pc_screen::Client(node, records),
                    toggles::Client(node, records), deck::Client(node, records), wake::Client(node, records),
                    notifications::Client(node, records), localsend::Client(node, records),
                    media::Client(node, records), photos::Client(node, records), storage::Client(node, records)) {}

    template <class Client>
    [[nodiscard]] const Client& get() const {
        return std::get<Client>(m_clients);
    }

private:
    std::tuple<requests::NodeClient, transfer::Client, clipboard::Client, mirror::Client, pc_screen::Client,
               toggles::Client, deck::Client, wake::Client, notifications::Client, localsend::Client, media::Client,
               photos::Client, storage::Client>
        m_clients;
};

}  // namespace vellumtide::core::assembly
