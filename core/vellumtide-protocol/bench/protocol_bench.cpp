// Encode + decode of a typical small request, and of a 64 KiB frame against a plain 64 KiB memcpy.

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/bench/figures.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vellumtide::protocol {
namespace {

// A request with a three-field body, as a feature sends it.
Message small_request(std::uint64_t id) {
    Message m{"photos.thumbnail"};
    m.id = id;
    cbor::Writer body;
    body.map(3).key("item").text("content://media/external/images/12345").key("size").uint(256).key("crop").boolean(true);
    m.b = body.take();
    return m;
}

struct ThumbnailRequest {
    std::string_view item;
    std::uint64_t size = 0;
    bool crop = false;
};

// Reads the body the way a handler does: fields by key, text as a view.
bool read_body(std::span<const std::uint8_t> bytes, ThumbnailRequest& out) {
    cbor::Reader r(bytes);
    auto map = r.enter_map();
    if (!map) return false;
    while (true) {
        auto more = r.has_next(*map);
        if (!more) return false;
        if (!*more) break;
        auto key = r.read_key();
        if (!key) return false;
        if (*key == "item") {
            auto v = r.read_text_view();
            if (!v) return false;
            out.item = *v;
        } else if (*key == "size") {
            auto v = r.read_uint();
            if (!v) return false;
            out.size = *v;
        } else if (*key == "crop") {
            auto v = r.read_bool();
            if (!v) return false;
            out.crop = *v;
        } else if (!r.skip()) {
            return false;
        }
    }
    return true;
}

void BM_SmallRequestEncodeDecode(benchmark::State& state) {
    std::uint64_t id = 1;
    for (auto _ : state) {
        // Encode: body, envelope, frame.
        const Message m = small_request(id++);
        auto framed = m.encode_frame();
        // Decode: prefix, envelope, body.
        frame::detail::PrefixDecoder prefix;
        std::size_t at = 0;
        while (*prefix.feed((*framed)[at++]) != frame::detail::PrefixDecoder::Step::Done) {
        }
        auto decoded = Message::decode(std::span(*framed).subspan(at));
        ThumbnailRequest req;
        const bool ok = decoded && decoded->expect_type("photos.thumbnail") && read_body(*decoded->b, req);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(req);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallRequestEncodeDecode);

void BM_SmallRequestDecode(benchmark::State& state) {
    const auto bytes = small_request(42).encode();
    for (auto _ : state) {
        auto decoded = Message::decode(bytes);
        ThumbnailRequest req;
        const bool ok = decoded && read_body(*decoded->b, req);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallRequestDecode);

// Times `work` and `reference` in alternating batches, so both see the same machine at the same
// moment; the iteration time is the work's, the counters carry both rates and their ratio.
template <class Work, class Reference>
void run_paired(benchmark::State& state, Work work, Reference& reference) {
    using clock = std::chrono::steady_clock;
    constexpr int batch = 8;
    std::chrono::duration<double> work_time{};
    std::chrono::duration<double> reference_time{};
    for (auto _ : state) {
        const auto start = clock::now();
        for (int i = 0; i < batch; ++i) work();
        const auto middle = clock::now();
        for (int i = 0; i < batch; ++i) reference();
        const auto end = clock::now();
        work_time += middle - start;
        reference_time += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double done = static_cast<double>(state.iterations()) * batch;
    state.SetItemsProcessed(static_cast<std::int64_t>(done));
    state.SetBytesProcessed(static_cast<std::int64_t>(done) * 64 * 1024);
    state.counters["frames_per_second"] = done / work_time.count();
    state.counters["memcpy_per_second"] = done / reference_time.count();
    state.counters["ratio"] = reference_time.count() / work_time.count();
}

// The reference: one plain copy of 64 KiB between two page-aligned buffers that stay allocated. Where the heap
// happens to put two vectors decides the copy's speed on some processors (a destination just past a multiple
// of 4 KiB after its source runs over ten times slower), so the reference must not depend on it.
struct Memcpy64KiB {
    struct PageFree {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{4096}); }
    };
    using Buffer = std::unique_ptr<std::uint8_t[], PageFree>;
    static constexpr std::size_t size = 64 * 1024;
    static Buffer page_aligned(std::uint8_t fill) {
        Buffer b(new (std::align_val_t{4096}) std::uint8_t[size]);
        std::memset(b.get(), fill, size);
        return b;
    }
    Buffer from = page_aligned(0x5A);
    Buffer to = page_aligned(0);

    void operator()() {
        std::memcpy(to.get(), from.get(), size);
        benchmark::DoNotOptimize(to.get());
        benchmark::ClobberMemory();
    }
};

std::vector<std::uint8_t> chunk_of_64KiB() {
    std::vector<std::uint8_t> chunk(64 * 1024 - 64);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i);
    return chunk;
}

// Encode + decode of a 64 KiB "storage.chunk" message as a hot path does it: the body written into a
// buffer kept from the last message, the envelope and prefix written once into a frame buffer kept too,
// then prefix, envelope and the data field read as views into the frame. No allocation per message.
void BM_Frame64KiBEncodeDecode(benchmark::State& state) {
    const auto chunk = chunk_of_64KiB();
    std::uint64_t id = 1;
    std::vector<std::uint8_t> body_buffer;
    std::vector<std::uint8_t> frame_buffer;
    Memcpy64KiB reference;
    run_paired(
        state,
        [&] {
            cbor::Writer body(std::move(body_buffer));
            body.map(1).key("data").bytes(chunk);
            body_buffer = body.take();
            const MessageView m{"storage.chunk", id++, std::nullopt, std::span<const std::uint8_t>(body_buffer)};
            auto framed = m.encode_frame(frame_buffer);
            frame::detail::PrefixDecoder prefix;
            std::size_t at = 0;
            while (*prefix.feed((*framed)[at++]) != frame::detail::PrefixDecoder::Step::Done) {
            }
            auto decoded = MessageView::decode(framed->subspan(at));
            cbor::Reader r(*decoded->b);
            auto map = r.enter_map();
            (void)r.has_next(*map);
            (void)r.read_key();
            auto data = r.read_bytes_view();
            benchmark::DoNotOptimize(data);
        },
        reference);
}

// The same with owned values throughout, as a session's writer and reader handle them: a new buffer for the
// body, the frame (prefix and envelope written together), the decoded body and the data field, every time.
void BM_Frame64KiBEncodeDecodeOwned(benchmark::State& state) {
    const auto chunk = chunk_of_64KiB();
    std::uint64_t id = 1;
    Memcpy64KiB reference;
    run_paired(
        state,
        [&] {
            Message m{"storage.chunk"};
            m.id = id++;
            cbor::Writer body;
            body.map(1).key("data").bytes(chunk);
            m.b = body.take();
            auto framed = m.encode_frame();
            frame::detail::PrefixDecoder prefix;
            std::size_t at = 0;
            while (*prefix.feed((*framed)[at++]) != frame::detail::PrefixDecoder::Step::Done) {
            }
            auto decoded = Message::decode(std::span(*framed).subspan(at));
            cbor::Reader r(*decoded->b);
            auto map = r.enter_map();
            (void)r.has_next(*map);
            (void)r.read_key();
            auto data = r.read_bytes();
            benchmark::DoNotOptimize(data);
        },
        reference);
}

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_Frame64KiBEncodeDecode)->UseManualTime()->ComputeStatistics("min", smallest);
BENCHMARK(BM_Frame64KiBEncodeDecodeOwned)->UseManualTime()->ComputeStatistics("min", smallest);

}  // namespace
}  // namespace vellumtide::protocol

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        using vellumtide::bench::print_figure;
        print_figure("rate", "small_messages", run.find("BM_SmallRequestEncodeDecode", "items_per_second"));
        print_figure("ratio", "frame64k_view", run.find("BM_Frame64KiBEncodeDecode/", "ratio"));
        print_figure("ratio", "frame64k_owned", run.find("BM_Frame64KiBEncodeDecodeOwned", "ratio"));
    });
}
