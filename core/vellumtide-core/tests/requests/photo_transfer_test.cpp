// Photos the PC asks a phone node to send, over a real session: the transfer that brings them shows in the PC's
// timeline as photos, or not at all for the hidden form, whether it ends after the "photos.sending" reply is read
// or before it (the phone holds its reply back until the PC has recorded the transfer as a plain file).
#include "vellumtide/core/photos/photo_requests.hpp"
#include "vellumtide/core/transfer/events.hpp"

#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/transfer/receiver.hpp"
#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/notify.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <future>
#include <mutex>
#include <ostream>

namespace vellumtide::core::requests {
namespace {

namespace fs = std::filesystem;
namespace runtime = platform::runtime;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using store::TimelineEntry;

constexpr auto limit = 20s;

/// Holds the phone's files stream back until the gate opens: nothing of the transfer reaches the PC before.
class GatedStream final : public transfer::FileStream {
public:
    GatedStream(std::unique_ptr<transfer::FileStream> inner, std::shared_ptr<runtime::Notify> gate)
        : m_inner(std::move(inner)), m_gate(std::move(gate)) {}

    awaitable<std::expected<void, transfer::StreamError>> write(std::span<const std::uint8_t> bytes) override {
        if (m_gate) {
            auto opening = m_gate->wait();
            (void)co_await std::move(opening);
            m_gate.reset();
        }
        auto writing = m_inner->write(bytes);
        co_return co_await std::move(writing);
    }
    std::expected<void, transfer::StreamError> finish() override { return m_inner->finish(); }
    void reset(std::uint64_t code) override { m_inner->reset(code); }
    awaitable<std::expected<void, transfer::StreamError>> wait_received() override { return m_inner->wait_received(); }
    awaitable<std::expected<std::size_t, transfer::StreamError>> read_some(std::span<std::uint8_t> buffer) override {
        return m_inner->read_some(buffer);
    }
    void stop(std::uint64_t code) override { m_inner->stop(code); }

private:
    std::unique_ptr<transfer::FileStream> m_inner;
    std::shared_ptr<runtime::Notify> m_gate;
};

struct Order {
    std::string name;
    bool hidden = false;
    /// The transfer ends, and is recorded, before the reply that names it is read.
    bool transfer_first = false;
};

void PrintTo(const Order& order, std::ostream* out) { *out << order.name; }

class PhotoTransfers : public testing::TestWithParam<Order> {
protected:
    void SetUp() override {
        auto rt = runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        test_support::TestNodeOptions pc;
        pc.file_transfer = true;
        test_support::TestNodeOptions phone;
        phone.file_transfer = true;
        auto nodes = test_support::paired_pc_and_phone(*m_runtime, pc, phone);
        ASSERT_TRUE(nodes.has_value()) << nodes.error();
        m_nodes = std::move(*nodes);

        const fs::path photo = m_nodes.phone->node().store().data_dir() / "DCIM" / "IMG_0001.jpg";
        fs::create_directories(photo.parent_path());
        std::ofstream(photo, std::ios::binary) << std::string(40'000, 'p');
        using Items = std::expected<std::vector<transfer::SendItem>, RequestError>;
        m_nodes.phone->files()->set_shared_photos([photo](const std::vector<std::string>& ids) -> Items {
            if (ids != std::vector<std::string>{"IMG_0001"}) return std::unexpected(RequestError::gone());
            return std::vector<transfer::SendItem>{{photo.filename().string(), std::nullopt, photo}};
        });

        m_nodes.pc->node().start_accepting();
        m_nodes.phone->node().start();
        ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return session() != nullptr; }, limit));
    }
    void TearDown() override {
        m_gate->notify_one();  // a case that failed early leaves no send waiting at the gate
        m_nodes = {};
        m_runtime.reset();
    }

    node::Node& pc() { return m_nodes.pc->node(); }
    protocol::DeviceId phone_id() { return m_nodes.phone->id(); }
    std::shared_ptr<session::Session> session() { return pc().session(phone_id()); }

    /// The PC's timeline entries naming the transfer, oldest first.
    std::vector<TimelineEntry> entries_of(const std::string& transfer) {
        std::vector<TimelineEntry> out;
        auto page = pc().store().timeline_page(store::TimelineQuery{});
        EXPECT_TRUE(page.has_value());
        for (auto& entry : page.value_or(std::vector<TimelineEntry>{})) {
            if (entry.ref_id == transfer) out.insert(out.begin(), std::move(entry));
        }
        return out;
    }

    /// The phone's hold before its reply: waits for the PC's timeline to change until it holds the transfer, notes
    /// the entry, and adds entries of the same reference that are not the phone's received ones: another device's
    /// received file and a file the PC sent the phone.
    awaitable<void> until_recorded(std::string transfer) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (auto found = entries_of(transfer); !found.empty()) {
                std::lock_guard lock(m_mutex);
                m_before_reply = std::move(found);
                break;
            }
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) co_return;
            auto receiving = m_hold_events->receive();
            auto got = co_await runtime::with_timeout(runtime::steady_clock(), left, std::move(receiving));
            if (!got) co_return;
            if (!*got && got->error().kind() != runtime::RuntimeError::Kind::Lagged) co_return;
        }
        m_after_record.emplace(pc().subscribe());
        for (const bool incoming : {true, false}) {
            TimelineEntry other;
            other.device_id = incoming ? m_other_device : phone_id();
            other.device_name = "Other";
            other.incoming = incoming;
            other.title = incoming ? "from elsewhere" : "sent to the phone";
            other.ref_id = transfer;
            EXPECT_TRUE(pc().store().insert_timeline_entry(other, 1).has_value());
        }
    }

    /// Asks for the photo in the case's form and order; the transfer id.
    std::string ask(const Order& order) {
        m_hold_events.emplace(pc().subscribe());
        if (order.transfer_first) {
            m_nodes.phone->files()->set_sending_hold(
                [this](std::string transfer) { return until_recorded(std::move(transfer)); });
        } else {
            m_nodes.phone->files()->set_stream_wrapper([gate = m_gate](std::unique_ptr<transfer::FileStream> inner) {
                return std::make_unique<GatedStream>(std::move(inner), gate);
            });
        }
        auto asking = request_photo_transfer(m_nodes.pc->handle(), m_nodes.pc->records(), session(), {"IMG_0001"},
                                             order.hidden);
        auto reply = boost::asio::co_spawn(m_runtime->executor(), std::move(asking), boost::asio::use_future);
        EXPECT_EQ(reply.wait_for(limit), std::future_status::ready);
        auto transfer = reply.get();
        EXPECT_TRUE(transfer.has_value()) << transfer.error().message();
        return transfer.value_or("");
    }

    /// Waits until the PC has received the transfer to its end.
    bool received(node::EventReceiver& events, const std::string& transfer) {
        return test_support::next_event(*m_runtime, events, [&](const node::NodeEvent& e) {
            const auto* update = node::event_as<transfer::TransferUpdated>(e);
            return update && update->transfer.id == transfer &&
                   update->transfer.state.kind == transfer::TransferState::Kind::Done;
        }, std::chrono::duration_cast<std::chrono::milliseconds>(limit)).has_value();
    }

    std::unique_ptr<runtime::Runtime> m_runtime;
    test_support::PcAndPhone m_nodes;
    std::shared_ptr<runtime::Notify> m_gate = std::make_shared<runtime::Notify>();
    std::optional<node::EventReceiver> m_hold_events;
    std::optional<node::EventReceiver> m_after_record;
    const protocol::DeviceId m_other_device{protocol::DeviceId::Bytes{7, 7, 7}};
    std::mutex m_mutex;
    std::vector<TimelineEntry> m_before_reply;
};

TEST_P(PhotoTransfers, ShowAsPhotosOrNotAtAllWhicheverEndsFirst) {
    const auto& order = GetParam();
    auto pc_events = pc().subscribe();
    const std::string transfer = ask(order);
    ASSERT_FALSE(transfer.empty());

    if (order.transfer_first) {
        {
            std::lock_guard lock(m_mutex);
            ASSERT_EQ(m_before_reply.size(), 1u) << "the transfer was not recorded before the reply";
            EXPECT_EQ(store::to_string(m_before_reply[0].kind), "file");
        }
        // The reply's fix-up announced its change before the request returned.
        ASSERT_TRUE(m_after_record.has_value());
        EXPECT_TRUE(test_support::next_event(*m_runtime, *m_after_record, [](const node::NodeEvent& e) {
            return std::holds_alternative<node::event::TimelineChanged>(e);
        }, 1s).has_value());
    } else {
        EXPECT_TRUE(entries_of(transfer).empty()) << "the transfer was recorded before the reply";
        m_gate->notify_one();
    }
    ASSERT_TRUE(received(pc_events, transfer));

    std::vector<std::pair<std::string, std::string_view>> phones_received;
    std::size_t others = 0;
    for (const auto& entry : entries_of(transfer)) {
        if (entry.device_id == phone_id() && entry.incoming) {
            phones_received.emplace_back(entry.title, store::to_string(entry.kind));
        } else {
            ++others;
            EXPECT_EQ(store::to_string(entry.kind), "file") << entry.title << " was changed";
        }
    }
    if (order.hidden) {
        EXPECT_TRUE(phones_received.empty());
    } else {
        const std::pair<std::string, std::string_view> photo{"IMG_0001.jpg", "photo"};
        EXPECT_EQ(phones_received, (std::vector<std::pair<std::string, std::string_view>>{photo}));
    }
    EXPECT_EQ(others, order.transfer_first ? 2u : 0u) << "another entry of the reference was deleted";
    // Nothing is left waiting for a transfer that has been dealt with.
    EXPECT_FALSE(transfer::has_photo_mark(phone_id(), transfer));
    EXPECT_FALSE(transfer::has_hidden_id(transfer));
}

INSTANTIATE_TEST_SUITE_P(Requests, PhotoTransfers,
                         testing::Values(Order{"ShownAfterTheReply", false, false},
                                         Order{"ShownBeforeTheReply", false, true},
                                         Order{"HiddenAfterTheReply", true, false},
                                         Order{"HiddenBeforeTheReply", true, true}),
                         [](const testing::TestParamInfo<Order>& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::core::requests
