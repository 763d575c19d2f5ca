#pragma once
// The phone call: the actions a "call.action" request may name, checked against the state of the call, and the
// current call last reported, which a connecting computer is shown.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::telephony {

/// What to do with the current call. The kind values are fixed; only append.
class CallAction {
public:
    enum class Kind : std::uint8_t {
        Answer = 0,
        Decline = 1,
        Silence = 2,
        Mute = 3,
        Speaker = 4,
        Hold = 5,
        Dtmf = 6,
        Volume = 7,
    };

    /// The action whose text is `action` byte for byte. "dtmf" needs a digit text that is exactly one of 0-9,
    /// '*' and '#' (the protocol's key check); anything else gives none.
    [[nodiscard]] static std::optional<CallAction> parse(std::string_view action,
                                                         const std::optional<std::string>& digit);
    /// The text it was parsed from.
    [[nodiscard]] std::string_view name() const;
    /// "decline" in any state, "answer" and "silence" while "ringing", the rest while "active".
    [[nodiscard]] bool allowed_in(std::string_view call_state) const;

    [[nodiscard]] Kind kind() const { return m_kind; }
    /// Mute, speaker, hold and volume up: set; their other word: clear.
    [[nodiscard]] bool on() const { return m_on; }
    /// The keypad key of a tone; 0 for other kinds.
    [[nodiscard]] char digit() const { return m_digit; }
    bool operator==(const CallAction&) const = default;

private:
    CallAction(Kind kind, bool on, char digit) : m_kind(kind), m_on(on), m_digit(digit) {}
    Kind m_kind;
    bool m_on;
    char m_digit;
};

struct CallControls {
    bool muted = false;
    bool speaker = false;
    bool held = false;
    bool can_hold = false;
    bool operator==(const CallControls&) const = default;
};

/// A call as the phone reported it.
struct CallReport {
    std::string id;
    /// "ringing", "active" or "ended".
    std::string state;
    bool incoming = false;
    std::optional<std::string> number;
    std::optional<std::string> name;
    std::optional<std::vector<std::uint8_t>> photo;
    bool missed = false;
    std::optional<std::int64_t> since;
    std::optional<CallControls> controls;
    bool operator==(const CallReport&) const = default;
};

/// A call still ringing after this long was missed or taken elsewhere without a report.
inline constexpr std::chrono::seconds ringing_limit{90};

/// The current call, behind its own lock.
class CurrentCall {
public:
    using time_point = std::chrono::steady_clock::time_point;

    /// Replaces the call with the report made at `reported_at`; none (or an "ended" report) clears it.
    void set(std::optional<CallReport> call, time_point reported_at);
    /// A copy of the call; none when there is none, or when it was reported ringing more than 90 s before `now`.
    [[nodiscard]] std::optional<CallReport> current(time_point now) const;

private:
    mutable std::mutex m_mutex;
    std::optional<CallReport> m_call;
    time_point m_reported_at{};
};

}  // namespace vellumtide::core::telephony
