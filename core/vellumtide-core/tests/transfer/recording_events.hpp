/*
 * Stores each reported transfer event in order of arrival, and counts queue changes, behind one
 * mutex. Worker threads report while a test reads, so the getters hand out copies taken under the
 * lock.
 */
#pragma once
// A `TransferEvents` that keeps everything reported to it, for tests.

#include "vellumtide/core/transfer/job.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace vellumtide::core::transfer::testing {

// The defaulted comparison lets a test check a whole list of reports against the expected one.
struct Progress {
    std::string id;
    std::uint64_t bytes = 0;
    std::uint32_t files = 0;
    bool operator==(const Progress&) const = default;
};

class RecordingEvents final : public TransferEvents {
public:
    void transfer_updated(const Transfer& transfer) override {
        std::lock_guard lock(m_mutex);
        m_updates.push_back(transfer);
    }
    void send_queue_changed() override {
        std::lock_guard lock(m_mutex);
        ++m_queue_changes;
    }
    void set_send_progress(std::string_view id, std::uint64_t bytes, std::uint32_t files) override {
        std::lock_guard lock(m_mutex);
        // The id is copied because the view may not outlive the call.
        m_progress.push_back(Progress{std::string(id), bytes, files});
    }

    [[nodiscard]] std::vector<Transfer> updates() const {
        std::lock_guard lock(m_mutex);
        return m_updates;
    }
    [[nodiscard]] std::vector<Progress> progress() const {
        std::lock_guard lock(m_mutex);
        return m_progress;
    }
    [[nodiscard]] int queue_changes() const {
        std::lock_guard lock(m_mutex);
        return m_queue_changes;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    std::vector<Transfer> m_updates;
    std::vector<Progress> m_progress;
    int m_queue_changes = 0;
};

}  // namespace vellumtide::core::transfer::testing
