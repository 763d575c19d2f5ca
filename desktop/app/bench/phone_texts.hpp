/*
 * Answers the messages page's two listings from made-up rows, built anew on each call and cut off
 * at the caller's limit. Both count back from one time taken when the object is made, so rows keep
 * their dates from call to call and paging by date stays steady. Asking for a message part gives
 * an error, and sending reports success without keeping anything.
 */
#pragma once
// The phone's texts the benchmarks that open the messages page serve: as a phone answers the page's listings.

#include "vellumtide/core/session/sms_records.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::bench {

/// The phone's texts: 40 conversations, the first (Ann's) with 400 messages, as the messages page lists and opens
/// them.
class PhoneTexts : public vellumtide::core::session::SmsHost {
public:
    static constexpr int threads = 40;
    static constexpr int thread_messages = 400;
    static constexpr std::int64_t minute_ms = 60'000;

    std::expected<std::vector<vellumtide::core::session::SmsThread>, std::string> sms_threads(std::uint32_t limit) override {
        std::vector<vellumtide::core::session::SmsThread> rows;
        for (int i = 0; i < threads && rows.size() < limit; ++i) {
            vellumtide::core::session::SmsThread t;
            t.id = "t" + std::to_string(i);
            t.addresses = {"+1555020" + std::to_string(1000 + i)};
            t.names = {i == 0 ? "Ann Example" : "Contact " + std::to_string(i)};
            t.unread = static_cast<std::uint32_t>(i % 3);
            // Conversations lie 97 minutes apart, newest first: row 0 is dated m_now, row 2 is 194
            // minutes older.
            t.date = m_now - i * 97 * minute_ms;
            t.snippet = "The last text of conversation " + std::to_string(i);
            rows.push_back(std::move(t));
        }
        return rows;
    }
    std::expected<std::vector<vellumtide::core::session::SmsRecord>, std::string> sms_messages(
        std::string thread, std::optional<std::int64_t> before, std::uint32_t limit) override {
        std::vector<vellumtide::core::session::SmsRecord> rows;
        // Runs from message 399, ten minutes before m_now, back to message 0, 4,000 minutes
        // before. The thread is not looked up, so every id gets these 400.
        for (int i = thread_messages - 1; i >= 0 && rows.size() < limit; --i) {
            const std::int64_t date = m_now - (thread_messages - i) * 10 * minute_ms;
            // The bound is exclusive, so a page's last date fetches the next page without a
            // repeat: when 50 rows end at message 350, passing its date starts at 349.
            if (before && date >= *before) continue;
            vellumtide::core::session::SmsRecord m;
            m.id = thread + "-m" + std::to_string(i);
            m.thread = thread;
            m.address = "+15550201000";
            m.outgoing = i % 3 == 0;
            m.date = date;
            m.body = "Text number " + std::to_string(i) + " of an ordinary conversation between two people";
            rows.push_back(std::move(m));
        }
        return rows;
    }
    std::expected<vellumtide::core::session::SmsPartContent, std::string> sms_part(std::string) override {
        return std::unexpected("no parts");
    }
    std::expected<void, std::string> sms_send(vellumtide::protocol::SmsSend) override { return {}; }

private:
    const std::int64_t m_now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
};

}  // namespace vellumtide::desktop::bench
