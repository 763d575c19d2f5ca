// Switching a feature toggle of a paired device, with what the switch means at once for the features it turns.

#include "vellumtide/core/toggles/feature_toggle.hpp"

#include "pc_screen/mirror_allowance.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "vellumtide/core/media/media_state.hpp"
#include "vellumtide/core/mirror/phone_streams.hpp"
#include "vellumtide/core/node/capabilities.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/pc_screen/screen_actions.hpp"
#include "vellumtide/core/wake/wake_info.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/notifications/notification_snapshot.hpp"
#include "vellumtide/core/toggles/chosen_phone_toggles.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"

#include <boost/asio/this_coro.hpp>

#include <functional>

namespace vellumtide::core::requests {

namespace asio = boost::asio;
using protocol::DeviceId;
using protocol::Message;
using SessionPtr = std::shared_ptr<session::Session>;

namespace {

asio::awaitable<void> send_notice(SessionPtr session, Message message) {
    auto sending = session->send(std::move(message));
    (void)co_await std::move(sending);
}

asio::awaitable<void> stop_phone_mirroring(SessionPtr session) {
    Message stop = session_message("mirror.stop", 0);
    auto asking = request_on(std::move(session), std::move(stop));
    (void)co_await std::move(asking);
}

/// Tells this device's `Part` something on the blocking pool (the part's refusals when none was handed over).
template <class Part>
asio::awaitable<void> tell_part(std::shared_ptr<node::Node> node, std::function<void(Part&)> notice) {
    auto part = session_host(*node).action_parts().get<Part>();
    std::function<void()> work = [part, notice = std::move(notice)] { notice(*part); };
    auto running = session_host(*node).run_blocking(std::move(work));
    co_await std::move(running);
}

asio::awaitable<void> media_state_again(SessionPtr session, bool on, std::shared_ptr<node::Node> node,
                                        FeatureRecords records) {
    // The toggle is stored already: a peer turned off is sent an empty list, which clears this device's players.
    auto own = media::send_own_state(node, std::move(records), session);
    co_await std::move(own);
    if (on) {
        Message sync{"media.sync"};
        auto sending = session->send(std::move(sync));
        (void)co_await std::move(sending);
    } else {
        events_of(*node).send(node::event::MediaPlayers{{}, session->peer()});
    }
}

/// This PC shares its notifications once the desktop forwarded one to the node, or through the sharing service.
bool shares_notifications(const FeatureRecords& records) {
    const auto services = records.services->get();
    return services.notifications->forwarding_used() || services.shared->notifications_shared();
}

asio::awaitable<void> notifications_again(std::shared_ptr<node::Node> node, FeatureRecords records, SessionPtr session,
                                          bool on) {
    if (shares_notifications(records)) {
        auto snapshot = send_notification_snapshot(std::move(node), std::move(records), std::move(session));
        co_await std::move(snapshot);
    } else if (on) {
        Message sync{"notify.sync"};
        auto sending = session->send(std::move(sync));
        (void)co_await std::move(sending);
    }
}

}  // namespace

asio::awaitable<std::expected<void, RequestError>> set_feature_toggle(std::shared_ptr<node::Node> node,
                                                                      FeatureRecords records, DeviceId device,
                                                                      std::string name, bool on) {
    if (!node::toggle_default(name)) {
        co_return std::unexpected(RequestError::unsupported());
    }
    auto record = store_of(*node).peer(device);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    if (!*record) {
        co_return std::unexpected(RequestError::not_paired());
    }
    if (auto stored = store_of(*node).set_peer_toggle(device, name, on); !stored) {
        co_return std::unexpected(std::move(stored.error()));
    }
    session_host(*node).refresh_capabilities(device);

    const auto live = peer_directory(*node).session(device);
    const auto executor = co_await asio::this_coro::executor;
    const auto on_its_own = [&](asio::awaitable<void> task) { live->spawn_task(executor, std::move(task)); };
    if (!on && name == "mic") {
        (void)session::served(session_host(*node).features().phone_streams).end_mic(device);
        if (live) {
            on_its_own(send_notice(live, Message("mic.stop")));
        }
    } else if (!on && name == "webcam") {
        (void)session::served(session_host(*node).features().phone_streams).end_webcam(device);
        if (live) {
            on_its_own(send_notice(live, Message("webcam.stop")));
        }
    } else if (!on && (name == "mirroring" || name == "pc_mirror")) {
        if (name == "pc_mirror") {
            records.pc_mirror->allow(device, false);
        }
        // The phone is asked to stop, but what it already streams here ends now, whatever it answers.
        session::served(session_host(*node).features().phone_streams).end_all_mirror_streams(device);
        peer_directory(*node).spawn_task("pc screen", tell_part<pc_screen::ScreenActions>(node, [device](pc_screen::ScreenActions& screen) {
            screen.pc_screen_allowed(device, false);
        }));
        if (live) {
            on_its_own(stop_phone_mirroring(live));
        }
    } else if (name == "media" && live) {
        on_its_own(media_state_again(live, on, node, records));
    } else if (name == "media" && !on) {
        // No session will bring a report that clears them: the players of a phone not connected go now.
        events_of(*node).send(node::event::MediaPlayers{{}, device});
    } else if (name == "toggles" && !on) {
        // What the phone last reported is not kept while the feature is off.
        records.toggles->forget(device);
    } else if (name == "toggles" && live) {
        on_its_own(refresh_phone_toggles(node, records, live));
    } else if (name == "pc_actions" && live) {
        on_its_own(send_wake_info_now(node, records, live));
    } else if (name == "notifications") {
        if (live) {
            on_its_own(notifications_again(node, records, live, on));
        }
        if (!on && !(live && shares_notifications(records))) {
            events_of(*node).send(node::event::NotificationsReplaced{{}, device});
        }
    }
    co_return std::expected<void, RequestError>{};
}

}  // namespace vellumtide::core::requests
