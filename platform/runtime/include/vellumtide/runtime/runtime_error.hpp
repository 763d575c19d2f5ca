#pragma once
// The one error type of the task runtime: why a wait, a send or a receive did not give its value.

#include <cstdint>
#include <ostream>
#include <string>

namespace vellumtide::platform::runtime {

class RuntimeError {
public:
    enum class Kind : std::uint8_t {
        Closed,       // the other end of the channel is gone (all senders, or all receivers)
        Cancelled,    // a cancellation token fired, or the waiting task abandoned the wait
        TimedOut,     // the time limit passed before the awaited thing happened
        Full,         // a non-waiting send found no free place
        Empty,        // a non-waiting receive found nothing
        Lagged,       // a broadcast receiver fell behind; `missed()` items were overwritten before it read them
        ThreadStart,  // a runtime thread could not be created; carries the system's text
    };

    [[nodiscard]] static RuntimeError closed() { return RuntimeError(Kind::Closed); }
    [[nodiscard]] static RuntimeError cancelled() { return RuntimeError(Kind::Cancelled); }
    [[nodiscard]] static RuntimeError timed_out() { return RuntimeError(Kind::TimedOut); }
    [[nodiscard]] static RuntimeError full() { return RuntimeError(Kind::Full); }
    [[nodiscard]] static RuntimeError empty() { return RuntimeError(Kind::Empty); }
    [[nodiscard]] static RuntimeError lagged(std::uint64_t missed) { return RuntimeError(Kind::Lagged, missed); }
    [[nodiscard]] static RuntimeError thread_start(std::string text) { return RuntimeError(Kind::ThreadStart, 0, std::move(text)); }

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    /// How many broadcast items a lagging receiver lost; 0 for every other kind.
    [[nodiscard]] std::uint64_t missed() const noexcept { return m_missed; }
    /// The carried system text (empty for kinds that carry none).
    [[nodiscard]] const std::string& detail() const noexcept { return m_detail; }
    /// The readable text for logs.
    [[nodiscard]] std::string message() const;

    friend bool operator==(const RuntimeError&, const RuntimeError&) = default;

private:
    explicit RuntimeError(Kind kind, std::uint64_t missed = 0, std::string detail = {})
        : m_kind(kind), m_missed(missed), m_detail(std::move(detail)) {}

    Kind m_kind;
    std::uint64_t m_missed;
    std::string m_detail;
};

std::ostream& operator<<(std::ostream& out, const RuntimeError& error);
std::ostream& operator<<(std::ostream& out, RuntimeError::Kind kind);

}  // namespace vellumtide::platform::runtime
