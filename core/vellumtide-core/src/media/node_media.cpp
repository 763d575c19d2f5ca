#include "media/node_media.hpp"

#include "vellumtide/core/media/media_state.hpp"
#include "media/serve.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/action_parts.hpp"

namespace vellumtide::core::media {

namespace {

class NodeMediaHost final : public MediaHost {
public:
    NodeMediaHost(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)), m_host(node::session_host(*m_node)) {}

    bool media_off(const protocol::DeviceId& peer) override {
        const auto stored = session::stored_toggle(m_host, peer, "media");
        return stored && !*stored;
    }
    bool offers(std::string_view capability) override { return m_host.has_capability(capability); }
    void players_reported(const protocol::DeviceId& peer, std::vector<protocol::MediaSession> players) override {
        node::events_of(*m_node).send(node::event::MediaPlayers{std::move(players), peer});
    }
    std::shared_ptr<PcMedia> pc_media() override { return m_host.action_parts().find<PcMedia>(); }
    boost::asio::awaitable<void> blocking(std::function<void()> work) override {
        auto running = m_host.run_blocking(std::move(work));
        co_await std::move(running);
    }
    boost::asio::awaitable<void> send_own_state(std::shared_ptr<session::Session> session) override {
        auto sending = media::send_own_state(m_node, m_records, std::move(session));
        co_await std::move(sending);
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
    session::SessionHost& m_host;
};

}  // namespace

boost::asio::awaitable<std::expected<session::Served, RequestError>> serve_on_node(
    std::shared_ptr<node::Node> node, requests::FeatureRecords records, std::shared_ptr<session::Session> session,
    const protocol::Message& message) {
    NodeMediaHost host(std::move(node), std::move(records));
    auto serving = serve(host, std::move(session), message);
    co_return co_await std::move(serving);
}

}  // namespace vellumtide::core::media
