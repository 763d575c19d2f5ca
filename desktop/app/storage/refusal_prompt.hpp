#pragma once
// What the user is told when a phone refuses this PC its storage (what to switch on there), when its folder
// holds files of this PC and so cannot show the phone's, or when a file written there did not reach the phone
// and is kept on this PC: a system notice at most once per ten minutes per phone and kind, however many reads,
// listings and passes retry.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/windows/toast.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::phone_storage {

class RefusalPrompt {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto quiet = std::chrono::minutes(10);
    using Send = std::function<void(platform::windows::ToastRequest)>;
    using NameOf = std::function<std::optional<std::string>(const protocol::DeviceId&)>;
    /// A source text in the user's language (context, text); none keeps the source text.
    using Translate = std::function<std::string(std::string_view, std::string_view)>;

    RefusalPrompt(Send send, NameOf name_of, Translate translate = {})
        : m_send(std::move(send)), m_name_of(std::move(name_of)), m_translate(std::move(translate)) {}

    /// Called with each failed request to the phone's storage; true when it showed the notice.
    bool failed(const protocol::DeviceId& phone, const core::RequestError& error, Clock::time_point now = Clock::now());
    /// Called each time the phone's folder holds files of this PC and so is not mounted over: the notice says
    /// what to move, at most once per ten minutes per phone; true when it showed it.
    bool blocked(const protocol::DeviceId& phone, const std::string& folder, Clock::time_point now = Clock::now());
    /// Called each time a folder of the phone lists only in part (`shown` of its entries): logged and told at
    /// most once per ten minutes per phone; true when it told.
    bool cut(const protocol::DeviceId& phone, const std::string& folder, std::size_t shown,
             Clock::time_point now = Clock::now());
    /// Called each time a file written in the phone's folder did not reach the phone (`path`) and is kept on this
    /// PC as `kept` (a phone path beside it): the notice names the file kept, at most once per ten minutes per
    /// phone; true when it told.
    bool not_sent(const protocol::DeviceId& phone, const std::string& path, const std::string& kept,
                  Clock::time_point now = Clock::now());

private:
    /// Whether a notice of this kind may show for the phone now (once per `quiet`); marks it shown when so.
    bool due(std::map<protocol::DeviceId, Clock::time_point>& shown, const protocol::DeviceId& phone,
             Clock::time_point now);
    [[nodiscard]] std::string tr(std::string_view text) const;
    /// The notice of `kind` for the phone: `title` (translated) names the phone as %1.
    [[nodiscard]] platform::windows::ToastRequest toast(const protocol::DeviceId& phone, std::string_view kind,
                                                        std::string_view title, std::string body) const;
    void send(platform::windows::ToastRequest toast);

    Send m_send;
    NameOf m_name_of;
    Translate m_translate;
    std::mutex m_mutex;
    std::map<protocol::DeviceId, Clock::time_point> m_shown;
    std::map<protocol::DeviceId, Clock::time_point> m_blocked_shown;
    std::map<protocol::DeviceId, Clock::time_point> m_cut_shown;
    std::map<protocol::DeviceId, Clock::time_point> m_not_sent_shown;
};

}  // namespace vellumtide::desktop::phone_storage
