#include "vellumtide/protocol/detail/spare_buffer.hpp"

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vellumtide::protocol::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes with_capacity(std::size_t capacity) {
    Bytes b;
    b.reserve(capacity);
    return b;
}

// A body handed over by a writer gives its buffer back when it is done, and the next writer on the thread
// hands its bytes over in that buffer.
TEST(SpareBuffer, NextWriterTakesTheBufferABodyGaveBack) {
    (void)take_spare_buffer();  // whatever an earlier test left here
    cbor::Writer first;
    first.text("first body");
    Bytes taken = first.take();
    const std::uint8_t* buffer = taken.data();
    {
        const MessageBody body(std::move(taken));
        EXPECT_EQ(body.data(), buffer);
    }
    cbor::Writer second;
    second.uint(7);
    const Bytes next = second.take();
    EXPECT_EQ(next.data(), buffer);
    EXPECT_EQ(next, Bytes{7});
}

// Only a small buffer is kept, and only one: a large one, or one given back while one is kept, is freed.
TEST(SpareBuffer, KeepsOneBufferOfASmallCapacity) {
    struct Case {
        const char* name;
        std::size_t capacity;
        bool kept;
    };
    const Case cases[] = {{"below the smallest", spare_min_capacity - 1, false},
                          {"the smallest", spare_min_capacity, true},
                          {"the largest", spare_max_capacity, true},
                          {"above the largest", spare_max_capacity + 1, false},
                          {"a large body's", 100000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)take_spare_buffer();
        Bytes given = with_capacity(c.capacity);
        given.push_back(0xAB);
        const std::uint8_t* buffer = given.data();
        give_back_buffer(std::move(given));
        EXPECT_TRUE(given.empty());
        // A buffer not kept comes back as a new one, empty: a freed one may come from the heap at the same address.
        const Bytes taken = take_spare_buffer();
        const bool same_buffer = !taken.empty() && taken.data() == buffer;
        EXPECT_EQ(same_buffer, c.kept);
        EXPECT_GE(taken.capacity(), spare_min_capacity);
        EXPECT_LE(taken.capacity(), spare_max_capacity);
    }
    (void)take_spare_buffer();
    Bytes kept = with_capacity(spare_min_capacity);
    const std::uint8_t* first = kept.data();
    give_back_buffer(std::move(kept));
    give_back_buffer(with_capacity(spare_min_capacity));
    EXPECT_EQ(take_spare_buffer().data(), first);
}

// Each thread keeps its own: a buffer this thread kept is never handed to another, and one kept by a thread
// that ends is freed with it (the sanitizer builds report a leak otherwise).
TEST(SpareBuffer, EachThreadKeepsItsOwn) {
    (void)take_spare_buffer();
    Bytes mine = with_capacity(spare_min_capacity);
    const std::uint8_t* kept_here = mine.data();
    give_back_buffer(std::move(mine));
    const std::uint8_t* taken_there = nullptr;
    std::thread other([&] {
        taken_there = take_spare_buffer().data();
        cbor::Writer w;
        w.text(std::string(40, 'x'));
        const MessageBody body(w.take());
    });
    other.join();
    EXPECT_NE(taken_there, kept_here);
    EXPECT_EQ(take_spare_buffer().data(), kept_here);
}

}  // namespace
}  // namespace vellumtide::protocol::detail
