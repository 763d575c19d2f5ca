#pragma once
// Incoming file offers waiting for the user's answer, each with the party that takes the answer.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vellumtide::core::transfer {

/// Incoming offers waiting for the user's answer (true: accept), by offer id.
class PendingOffers {
public:
    using Answer = std::function<void(bool)>;

    /// Registers the offer; `answer` (if any) is called once with the answer, never under the table's lock.
    void wait(std::string id, Answer answer);
    /// Removes the offer and hands the answer to its waiting party; nothing for an unknown id.
    void respond(std::string_view id, bool accept);
    [[nodiscard]] bool waiting(std::string_view id) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Answer, std::less<>> m_offers;
};

}  // namespace vellumtide::core::transfer
