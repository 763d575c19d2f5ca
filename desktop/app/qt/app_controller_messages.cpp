// The controller's messages part.

#include "qt/app_controller.hpp"

#include "bridge/app.hpp"
#include "core_host.hpp"
#include "messages/conversations.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace vellumtide::desktop::qt {

namespace {

/// A phone's "messages changed" refreshes what the page shows of it; a removed phone takes its cached
/// conversations with it. Runs on the core host's event loop; the work it starts never waits there long.
class MessagesStage : public core_host::EventStage {
public:
    MessagesStage(core_host::CoreHost& host, std::shared_ptr<notifications::Notifications> notices)
        : m_host(host), m_notices(std::move(notices)) {}
    void after_apply(const core::node::NodeEvent& event) override {
        if (const auto* changed = std::get_if<core::node::event::ChatChanged>(&event)) {
            messages::on_messages_changed(m_host, m_notices, changed->peer);
        } else if (const auto* removed = std::get_if<core::node::event::PeerRemoved>(&event)) {
            messages::forget_device(m_host, removed->peer);
        }
    }

private:
    core_host::CoreHost& m_host;
    // Copies a code that has just arrived, when its setting asks for that.
    std::shared_ptr<notifications::Notifications> m_notices;
};

}  // namespace

void AppController::initMessages() {
    static std::atomic<bool> added{false};
    auto* host = contextHost();
    if (host == nullptr || added.exchange(true)) return;
    host->add_stage(std::make_shared<MessagesStage>(*host, m_notices));
}

}  // namespace vellumtide::desktop::qt
