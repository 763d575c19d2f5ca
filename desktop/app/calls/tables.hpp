#pragma once
// Every phone's ringing and active call, as its reports left them, and the caller's words for a toast or a card:
// what the calls' toasts in the core host and the calls page share.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vellumtide::desktop::calls {

/// The call the card shows: its phone, and whether it is still ringing.
struct ShownCall {
    protocol::CallState call;
    protocol::DeviceId phone;
    bool ringing = false;
};

/// Every phone's ringing incoming call and active call, and the phones in a call. Any thread; each call takes
/// the one lock briefly.
class CallTables {
public:
    /// Stores the ringing call; the id of the call it replaced, when that was another.
    std::optional<std::string> set_ringing(const protocol::DeviceId& phone, const protocol::CallState& call);
    /// Stores the active call; the call it replaced, if any.
    std::optional<protocol::CallState> set_active(const protocol::DeviceId& phone, const protocol::CallState& call);
    /// Forgets the phone's ringing call and gives its id, when it had one.
    std::optional<std::string> clear_ringing(const protocol::DeviceId& phone);
    /// Forgets the phone's active call and gives its id, when it had one.
    std::optional<std::string> clear_active(const protocol::DeviceId& phone);
    [[nodiscard]] std::optional<protocol::CallState> ringing(const protocol::DeviceId& phone) const;
    [[nodiscard]] std::optional<protocol::CallState> active(const protocol::DeviceId& phone) const;
    /// True when the phone was not in a call before.
    bool enter_call(const protocol::DeviceId& phone);
    /// True when the phone was in a call and no phone is now.
    bool leave_call(const protocol::DeviceId& phone);
    /// A ringing call wins over an active one: the given phone's, else any phone's; then the same for active.
    [[nodiscard]] std::optional<ShownCall> current(const std::optional<protocol::DeviceId>& phone) const;

private:
    mutable std::mutex m_mutex;
    std::map<protocol::DeviceId, protocol::CallState> m_ringing;
    std::map<protocol::DeviceId, protocol::CallState> m_active;
    std::set<protocol::DeviceId> m_in_call;
};

[[nodiscard]] bool blank(std::string_view text);
/// The name when not blank, else the number when not blank, else `unknown`.
[[nodiscard]] std::string caller_text(const protocol::CallState& call, std::string_view unknown);

}  // namespace vellumtide::desktop::calls
