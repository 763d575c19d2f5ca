#pragma once
// Ringing this device so its user finds it, for a peer's "ring" request.

#include <expected>
#include <string>

namespace vellumtide::core::session {

class Ringer {
public:
    virtual ~Ringer() = default;
    /// Blocking: starts ringing.
    [[nodiscard]] virtual std::expected<void, std::string> ring() { return std::unexpected("this device can't ring"); }
    /// Blocking: stops ringing.
    [[nodiscard]] virtual std::expected<void, std::string> stop_ring() {
        return std::unexpected("this device can't ring");
    }
};

}  // namespace vellumtide::core::session
