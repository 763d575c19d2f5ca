// A phone's notification message built and read back: this codec against a general CBOR library (libcbor)
// doing the same work, timed in alternating batches so both see the same machine at the same moment.
// Both sides end with the same record: the envelope's type and id and a `Notification` with its own strings.

#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/bench/figures.hpp"

#include <benchmark/benchmark.h>
#include <cbor.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::protocol {
namespace {

// Title and text are optional and both are set, so each side takes the branches that write and
// read them. The title has a non-ASCII letter, which makes its byte length differ from its
// character count.
Notification sample() {
    Notification n;
    n.key = "0|com.example.chat|4711|null|10123";
    n.app = "com.example.chat";
    n.app_name = "Chat";
    n.title = "Ana López";
    n.text = "Are we still on for lunch at one? I booked the table by the window.";
    n.when = 1'766'900'000'000;
    n.actions = {{"reply", "Reply", true}, {"read", "Mark as read", false}};
    n.silent = false;
    return n;
}

struct Read {
    std::string type;
    std::uint64_t id = 0;
    Notification notification;
};

// --- this codec ---------------------------------------------------------------------------------

bool ours(const Notification& n, std::uint64_t id, Read& out) {
    Message m{"notification.posted"};
    m.id = id;
    m.b = notify::pc_notification_body(n);
    const auto bytes = m.encode();
    auto decoded = Message::decode(bytes);
    // A message without a body can decode well, but it is a failure here because there is no
    // notification to read.
    if (!decoded || !decoded->b) return false;
    auto body = messages::decode_notification(std::span<const std::uint8_t>(*decoded->b));
    if (!body) return false;
    out.type = std::string(decoded->t.view());
    // A missing id becomes 0. The check ahead of the timing loop uses 7, so a lost id shows up
    // there as a mismatch with the other side.
    out.id = decoded->id.value_or(0);
    out.notification = std::move(*body);
    return true;
}

// --- the same with libcbor ------------------------------------------------------------------------

void add(cbor_item_t* map, const char* key, cbor_item_t* value) {
    (void)cbor_map_add(map, cbor_pair{cbor_move(cbor_build_string(key)), cbor_move(value)});
}

cbor_item_t* text(std::string_view s) {
    return cbor_build_stringn(s.data(), s.size());
}

// Builds the whole message as a tree of items. add() hands its references over with cbor_move, so
// each map ends up owning its keys and values, and the caller frees everything by releasing the
// returned envelope.
cbor_item_t* build(const Notification& n, std::uint64_t id) {
    // Nine is the room reserved, not the count written: at most eight pairs are added, and libcbor
    // serializes the number actually present.
    cbor_item_t* body = cbor_new_definite_map(9);
    add(body, "key", text(n.key));
    add(body, "app", text(n.app));
    add(body, "app_name", text(n.app_name));
    if (n.title) add(body, "title", text(*n.title));
    if (n.text) add(body, "text", text(*n.text));
    // CBOR stores a negative number n as -1 - n, so -5 is written as 4. The subtraction cannot
    // overflow, even for the smallest int64.
    add(body, "when", n.when >= 0 ? cbor_build_uint64(static_cast<std::uint64_t>(n.when))
                                  : cbor_build_negint64(static_cast<std::uint64_t>(-1 - n.when)));
    cbor_item_t* actions = cbor_new_definite_array(n.actions.size());
    for (const auto& a : n.actions) {
        cbor_item_t* action = cbor_new_definite_map(3);
        add(action, "id", text(a.id));
        add(action, "title", text(a.title));
        add(action, "reply", cbor_build_bool(a.reply));
        (void)cbor_array_push(actions, cbor_move(action));
    }
    add(body, "actions", actions);
    add(body, "silent", cbor_build_bool(n.silent));

    cbor_item_t* envelope = cbor_new_definite_map(3);
    add(envelope, "t", cbor_build_string("notification.posted"));
    add(envelope, "id", cbor_build_uint64(id));
    add(envelope, "b", body);
    return envelope;
}

// libcbor keeps an indefinite-length string as separate chunks with no single buffer, so such a
// key counts as no match. The bytes are not null-terminated, hence the explicit length.
bool key_is(const cbor_pair& pair, std::string_view key) {
    if (!cbor_isa_string(pair.key) || !cbor_string_is_definite(pair.key)) return false;
    return std::string_view(reinterpret_cast<const char*>(cbor_string_handle(pair.key)),
                            cbor_string_length(pair.key)) == key;
}

bool read_text(const cbor_item_t* item, std::string& out) {
    if (!cbor_isa_string(item) || !cbor_string_is_definite(item)) return false;
    out.assign(reinterpret_cast<const char*>(cbor_string_handle(item)), cbor_string_length(item));
    return true;
}

// cbor_get_int widens from whichever integer width the item was stored in. A negative integer is a
// different CBOR type and is rejected.
bool read_uint(const cbor_item_t* item, std::uint64_t& out) {
    if (!cbor_isa_uint(item)) return false;
    out = cbor_get_int(item);
    return true;
}

bool read_bool(const cbor_item_t* item, bool& out) {
    if (!cbor_is_bool(item)) return false;
    out = cbor_get_bool(item);
    return true;
}

// Keys may come in any order. Unknown ones are skipped because ok stays true, and missing ones
// leave the field as it was; only a known key with a value of the wrong type fails.
bool read_action(const cbor_item_t* item, NotificationAction& out) {
    if (!cbor_isa_map(item)) return false;
    const cbor_pair* pairs = cbor_map_handle(item);
    for (std::size_t i = 0; i < cbor_map_size(item); ++i) {
        bool ok = true;
        if (key_is(pairs[i], "id")) ok = read_text(pairs[i].value, out.id);
        else if (key_is(pairs[i], "title")) ok = read_text(pairs[i].value, out.title);
        else if (key_is(pairs[i], "reply")) ok = read_bool(pairs[i].value, out.reply);
        if (!ok) return false;
    }
    return true;
}

// Follows the same key rules as read_action. The optional strings are created before they are
// read, and actions are appended, so the caller should pass an empty notification and ignore it
// after a false result.
bool read_body(const cbor_item_t* item, Notification& n) {
    if (!cbor_isa_map(item)) return false;
    const cbor_pair* pairs = cbor_map_handle(item);
    for (std::size_t i = 0; i < cbor_map_size(item); ++i) {
        const cbor_pair& p = pairs[i];
        bool ok = true;
        if (key_is(p, "key")) ok = read_text(p.value, n.key);
        else if (key_is(p, "app")) ok = read_text(p.value, n.app);
        else if (key_is(p, "app_name")) ok = read_text(p.value, n.app_name);
        else if (key_is(p, "title")) ok = read_text(p.value, n.title.emplace());
        else if (key_is(p, "text")) ok = read_text(p.value, n.text.emplace());
        else if (key_is(p, "when")) {
            std::uint64_t when = 0;
            ok = read_uint(p.value, when);
            n.when = static_cast<std::int64_t>(when);
        } else if (key_is(p, "silent")) ok = read_bool(p.value, n.silent);
        else if (key_is(p, "actions")) {
            ok = cbor_isa_array(p.value);
            if (ok) {
                cbor_item_t** items = cbor_array_handle(p.value);
                // Testing ok in the condition stops at the first bad action, so a later good one
                // cannot hide the failure.
                for (std::size_t a = 0; ok && a < cbor_array_size(p.value); ++a)
                    ok = read_action(items[a], n.actions.emplace_back());
            }
        }
        if (!ok) return false;
    }
    return true;
}

// Mirrors ours(): build, serialize, parse, then copy the fields into the same record. Freeing both
// trees and the buffer is part of the timed work.
bool general(const Notification& n, std::uint64_t id, Read& out) {
    cbor_item_t* item = build(n, id);
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    const std::size_t length = cbor_serialize_alloc(item, &buffer, &capacity);
    // The bytes no longer depend on the tree, and releasing it before the length check covers the
    // failure path too.
    cbor_decref(&item);
    if (length == 0) return false;
    cbor_load_result result;
    cbor_item_t* loaded = cbor_load(buffer, length, &result);
    // cbor_load copies string data into its own items, so the buffer can go before anything is
    // read from them.
    std::free(buffer);
    if (loaded == nullptr) return false;
    // From here on failure travels in ok instead of returning early, because loaded must still
    // reach cbor_decref below.
    bool ok = cbor_isa_map(loaded);
    const cbor_pair* pairs = ok ? cbor_map_handle(loaded) : nullptr;
    for (std::size_t i = 0; ok && i < cbor_map_size(loaded); ++i) {
        if (key_is(pairs[i], "t")) ok = read_text(pairs[i].value, out.type);
        else if (key_is(pairs[i], "id")) ok = read_uint(pairs[i].value, out.id);
        else if (key_is(pairs[i], "b")) ok = read_body(pairs[i].value, out.notification);
    }
    cbor_decref(&loaded);
    return ok;
}

// Each iteration runs one batch per side, back to back. Only this codec's share is reported as the
// iteration time; libcbor's is summed separately for the counters.
void BM_NotificationMessage(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    // The clock is read three times per 128 messages, which spreads the cost of reading it thinly.
    constexpr int batch = 64;
    const Notification n = sample();
    // Both sides must read back what was written, or the figure compares unlike work.
    Read a;
    Read b;
    // The || chain runs both codecs before it compares their results, and stops at the first
    // failure.
    if (!ours(n, 7, a) || !general(n, 7, b) || a.type != b.type || a.id != b.id || !(a.notification == n) ||
        !(b.notification == n)) {
        state.SkipWithError("the two codecs do not read back the same notification");
        return;
    }
    std::chrono::duration<double> ours_time{};
    std::chrono::duration<double> general_time{};
    std::uint64_t id = 1;
    for (auto _ : state) {
        const auto start = clock::now();
        for (int i = 0; i < batch; ++i) {
            // A fresh record per message makes both sides pay for allocating the strings. Reusing
            // one would also pile up actions in general(), since read_body appends.
            Read out;
            benchmark::DoNotOptimize(ours(n, id++, out));
            benchmark::DoNotOptimize(out);
        }
        // One reading closes the first batch and opens the second, so no time falls between them.
        const auto middle = clock::now();
        for (int i = 0; i < batch; ++i) {
            Read out;
            benchmark::DoNotOptimize(general(n, id++, out));
            benchmark::DoNotOptimize(out);
        }
        const auto end = clock::now();
        ours_time += middle - start;
        general_time += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    // Counts the messages of one side only: 10 iterations give 640.
    const double done = static_cast<double>(state.iterations()) * batch;
    state.SetItemsProcessed(static_cast<std::int64_t>(done));
    state.counters["ours_per_second"] = done / ours_time.count();
    state.counters["libcbor_per_second"] = done / general_time.count();
    // Above 1 means this codec was faster: 3 s for libcbor against 1.5 s gives 2.
    state.counters["ratio"] = general_time.count() / ours_time.count();
}
// Manual time makes the library use the value from SetIterationTime; wall time would include the
// libcbor batch.
BENCHMARK(BM_NotificationMessage)->UseManualTime();

}  // namespace
}  // namespace vellumtide::protocol

// After the run, the ratio counter is looked up by benchmark and counter name and printed as a
// figure, so both strings must match the ones used above.
int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& run) {
        vellumtide::bench::print_figure("ratio", "codec_libcbor", run.find("BM_NotificationMessage", "ratio"));
    });
}
