#pragma once
// Loses the race for a free name on purpose: the first name a free-name mover chooses is taken by `take`
// before the mover claims it, as another session, program or person might in between.

#include "transfer/claim_hook.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace vellumtide::core::transfer::testing {

class TakeFirstChosenName {
public:
    explicit TakeFirstChosenName(std::function<void(const std::filesystem::path&)> take) : m_take(std::move(take)) {
        detail::set_before_claim([this](const std::filesystem::path& chosen) {
            std::lock_guard lock(m_mutex);
            if (m_taken) return;
            m_take(chosen);
            m_taken = chosen;
        });
    }
    TakeFirstChosenName(const TakeFirstChosenName&) = delete;
    TakeFirstChosenName& operator=(const TakeFirstChosenName&) = delete;
    ~TakeFirstChosenName() { detail::set_before_claim({}); }

    /// The name taken, none while no mover chose one.
    [[nodiscard]] std::optional<std::filesystem::path> taken() const {
        std::lock_guard lock(m_mutex);
        return m_taken;
    }

private:
    std::function<void(const std::filesystem::path&)> m_take;
    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_taken;
};

}  // namespace vellumtide::core::transfer::testing
