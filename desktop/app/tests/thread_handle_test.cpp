#include "qt/thread_handle.hpp"

#include "qt_app.hpp"

#include <gtest/gtest.h>

#include <QObject>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace vellumtide::desktop::qt {
namespace {

/// A bridge-like object: the guard's destructor runs before the QObject part goes.
class Guarded : public QObject, public ThreadGuard {
public:
    Guarded() : ThreadGuard(this) {}
};

/// Counts its own releases, to show a closure's captures go exactly once.
struct Capture {
    std::shared_ptr<std::atomic<int>> released;
    explicit Capture(std::shared_ptr<std::atomic<int>> r) : released(std::move(r)) {}
    Capture(Capture&& other) noexcept : released(std::move(other.released)) {}
    Capture(const Capture&) = delete;
    ~Capture() {
        if (released) ++*released;
    }
};

TEST(QtThreadHandle, ClosuresFromFourThreadsRunOnTheGuiThreadInOrderPerThread) {
    application();
    Guarded object;
    const QtThreadHandle handle = object.qtThread();
    constexpr int per_thread = 1000;
    std::vector<std::pair<int, int>> ran;  // (thread, sequence), touched on the GUI thread only
    std::atomic<int> off_thread{0};
    const auto gui = std::this_thread::get_id();
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                EXPECT_EQ(handle.post([&, t, i](QObject& o) {
                              if (std::this_thread::get_id() != gui || &o != &object) ++off_thread;
                              ran.emplace_back(t, i);
                          }),
                          QueueStatus::Posted);
        });
    threads.clear();
    ASSERT_TRUE(process_until([&] { return ran.size() == 4 * per_thread; })) << ran.size();
    EXPECT_EQ(off_thread.load(), 0);
    std::array<int, 4> next{};
    for (const auto& [t, i] : ran) {
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
}

TEST(QtThreadHandle, AClosureForADestroyedObjectNeverRunsAndIsReleased) {
    application();
    auto object = std::make_unique<Guarded>();
    const QtThreadHandle handle = object->qtThread();
    auto released = std::make_shared<std::atomic<int>>(0);
    bool ran = false;
    // Posted while the object lives, delivered after it is gone.
    std::thread([&] {
        EXPECT_EQ(handle.post([&, c = Capture(released)](QObject&) { ran = true; }), QueueStatus::Posted);
    }).join();
    object.reset();
    drain_events();
    EXPECT_FALSE(ran);
    EXPECT_EQ(released->load(), 1);

    // Queued after the destruction: refused at once, captures released on the calling thread.
    std::thread([&] {
        EXPECT_EQ(handle.post([&, c = Capture(released)](QObject&) { ran = true; }), QueueStatus::Gone);
        EXPECT_EQ(released->load(), 2);
    }).join();
    drain_events();
    EXPECT_FALSE(ran);
    const QtThreadHandle copy = handle;  // the handle stays usable after its object
    EXPECT_FALSE(copy.queue([&] { ran = true; }));
}

}  // namespace
}  // namespace vellumtide::desktop::qt
