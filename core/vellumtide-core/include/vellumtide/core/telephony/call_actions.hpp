#pragma once
// What a device with telephony does for a peer's call requests: acting on its current call, its call log,
// dialling and its SIMs.

#include "vellumtide/core/session/sms_records.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::telephony {

class CallActions {
public:
    virtual ~CallActions() = default;
    /// Blocking: acts on the current call (`action` is the checked action word, `digit` the keypad key of a
    /// tone).
    [[nodiscard]] virtual std::expected<void, std::string> call_action(const std::string& call_id,
                                                                      std::string_view action, char digit) {
        (void)call_id, (void)action, (void)digit;
        return std::unexpected("this device doesn't take calls");
    }
    /// Blocking: at most `limit` calls of the log, newest first; with `before`, only calls dated before it.
    [[nodiscard]] virtual std::expected<std::vector<session::CallLogEntry>, std::string> call_log(
        std::optional<std::int64_t> before, std::uint32_t limit) {
        (void)before, (void)limit;
        return std::unexpected("this device has no call history");
    }
    /// Blocking: places a call, with the SIM when one is given.
    [[nodiscard]] virtual std::expected<void, std::string> dial(const std::string& number,
                                                               const std::optional<std::string>& sim) {
        (void)number, (void)sim;
        return std::unexpected("this device doesn't place calls");
    }
    /// Blocking: the SIMs this device dials with.
    [[nodiscard]] virtual std::expected<protocol::SimList, std::string> sim_list() { return protocol::SimList{}; }
};

}  // namespace vellumtide::core::telephony
