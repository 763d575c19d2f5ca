#pragma once
// A feature's request client as the core host hands it out: the feature asks for its own (`core::mirror::Client`,
// `core::transfer::Client`...) and holds nothing of the node. Without the host's own header.

#include "vellumtide/core/assembly/clients.hpp"

#include <memory>

namespace vellumtide::desktop::core_host {
class CoreHost;  // core_host.hpp
}

namespace vellumtide::desktop {

/// The host's clients (`CoreHost::clients`): none before the node has started or when it failed; never waits.
[[nodiscard]] std::shared_ptr<const core::assembly::Clients> clients_of(const core_host::CoreHost& host);

/// The host's client of the kind once the node has started; none before or when it failed; never waits. The
/// client keeps the node it goes through alive while it is held.
template <class Client>
[[nodiscard]] std::shared_ptr<const Client> client_of(const core_host::CoreHost& host) {
    auto clients = clients_of(host);
    if (!clients) return nullptr;
    const Client& client = clients->template get<Client>();
    return std::shared_ptr<const Client>(std::move(clients), &client);
}

}  // namespace vellumtide::desktop
