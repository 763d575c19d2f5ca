/*
 * Runs the store's send queue against a real database in a temporary folder, from enqueueing
 * through sealing, expiry, retries and delivery to removal. The fixture holds two connections: the
 * Store under test, and a raw one that plants rows in chosen states and reads columns back as
 * stored. One case table drives both take_send_head and settle_and_take_next, so the two calls
 * must agree. Times are passed in as numbers, so the tests do not wait on a clock. Some tests add
 * a trigger that makes one statement fail, to show that the whole step rolls back.
 */
#include "vellumtide/core/store/store.hpp"

#include "store/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace vellumtide::core::store {
namespace {

using test::RawDb;
using test::TempDir;

const std::string full_items = "Queue is full (200 items waiting). Send or clear existing queued items first.";
// The limit behind this text is 10 x 2^30 = 10737418240 bytes, which the byte cases further down
// pin exactly.
const std::string full_bytes = "Queue is full (10 GB of files waiting).";

// Pads the number on the left with q to 24 characters, the length of a valid send id: 12 gives 22
// letters q and then 12. The form matters because staging folders are not touched for ids of
// another form.
std::string qid(int n) {
    std::string s = std::to_string(n);
    return std::string(24 - s.size(), 'q') + s;
}

// No such file is created: limits and totals are worked out from the size in the spec, which lets
// a case claim 2^64-1 bytes.
QueuedFileSpec file_of(std::uint64_t size, std::string name = "f.bin") {
    return QueuedFileSpec{"/tmp/" + name, name, std::nullopt, size, 0, false};
}

// Gives a readable payload for the kind word. The capitalised Files also gets a files payload,
// because tests store it as an unknown kind word; a word not listed falls through to a link.
std::string plain_json(std::string_view kind) {
    if (kind == "files" || kind == "Files") return R"({"type":"files","files":[]})";
    if (kind == "clipboard") return R"({"type":"clipboard","text":"old"})";
    if (kind == "clipboard_image") return R"({"type":"clipboard_image","mime":"image/png","width":1,"height":1})";
    if (kind == "camera_request") return R"({"type":"camera_request","request_id":"r","mode":"photo"})";
    return R"({"type":"link","url":"https://old"})";
}

class QueueTest : public testing::Test {
protected:
    void SetUp() override {
        // The store has to be opened first, since the raw connection works on the tables that
        // opening sets up. A failed assertion here is fatal, so the test body is skipped and the
        // empty optionals are not dereferenced.
        auto opened = Store::open(dir.path());
        ASSERT_TRUE(opened) << opened.error();
        store.emplace(std::move(*opened));
        raw.emplace(dir.db());
    }

    /// A row written behind the store's back, as an earlier run would have left it.
    void put(const std::string& id, std::int64_t seq, const protocol::DeviceId& peer, std::string_view kind,
             std::string_view status = "waiting", std::int64_t bytes_total = 0, std::string json = {}) {
        if (json.empty()) json = plain_json(kind);
        raw->exec("INSERT INTO send_queue (id, seq, peer_id, kind, status, created_at, expires_at, title, detail, "
                  "payload_json, bytes_total) VALUES ('" + id + "', " + std::to_string(seq) + ", '" +
                  peer.to_string() + "', '" + std::string(kind) + "', '" + std::string(status) +
                  "', 0, 9000000000000, 't', 'd', '" + json + "', " + std::to_string(bytes_total) + ")");
    }
    // The ids use the numbers first to first+count-1 and seq is one higher, so separate calls need
    // ranges that do not overlap. The devices cycle through 50 to 56, apart from phone (1) and
    // tablet (2). One transaction around the inserts spares a commit for each row.
    void put_many(int count, std::string_view status, int first = 0) {
        raw->exec("BEGIN");
        for (int i = first; i < first + count; ++i) put(qid(i), i + 1, test::device(static_cast<std::uint8_t>(50 + i % 7)), "link", status);
        raw->exec("COMMIT");
    }
    std::int64_t rows() { return raw->count("send_queue"); }

    // Declared first and so destroyed last, after both connections to the database inside it have
    // closed.
    TempDir dir;
    std::optional<Store> store;
    std::optional<RawDb> raw;
    const protocol::DeviceId phone = test::device(1);
    const protocol::DeviceId tablet = test::device(2);
};

// --- limits --------------------------------------------------------------------------------------

struct LimitCase {
    std::string name;
    int waiting = 0;              // link rows of other devices
    int sending = 0;
    int finished = 0;             // failed and expired rows (never counted)
    std::int64_t queued_bytes = -1;  // one waiting files row of this size, when not -1
    bool own_waiting_clipboard = false;
    QueuePayload payload;
    std::size_t image_bytes = 0;  // image bytes given with the payload
    std::string refusal;          // empty: accepted
    // Counts finished rows too, and the new row when it was accepted: 150 waiting, 60 finished and
    // 1 accepted make 211.
    std::int64_t rows_after = 0;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class QueueLimits : public QueueTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(QueueLimits, AcceptOrRefuseOnARealDatabase) {
    const auto& c = GetParam();
    put_many(c.waiting, "waiting");
    // The offsets 1000, 2000 and 3000 keep the ids and seqs of the groups apart, as long as no
    // group has more than 1000 rows.
    put_many(c.sending, "sending", 1000);
    put_many(c.finished / 2, "failed", 2000);
    put_many(c.finished - c.finished / 2, "expired", 3000);
    // The size stands in the bytes_total column alone, while the planted payload lists no files.
    // The byte cases therefore depend on the limit being summed from the column and not from the
    // payloads.
    if (c.queued_bytes >= 0) put(qid(5000), 5000, tablet, "files", "waiting", c.queued_bytes);
    if (c.own_waiting_clipboard) put(qid(6000), 6000, phone, "clipboard");
    const std::int64_t before = rows();

    std::optional<std::vector<std::uint8_t>> image;
    // A case with 0 passes no image at all instead of an empty one. The vector must outlive the
    // call, which receives a view of it.
    if (c.image_bytes > 0) image.emplace(c.image_bytes, 0xab);
    auto info = store->enqueue_send(qid(9999), phone, c.payload,
                                    image ? std::optional<std::span<const std::uint8_t>>(*image) : std::nullopt, 100);
    if (c.refusal.empty()) {
        ASSERT_TRUE(info) << info.error();
    } else {
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), RequestError::other(c.refusal));
        EXPECT_EQ(rows(), before) << "a refusal changes nothing";
    }
    EXPECT_EQ(rows(), c.rows_after);
}

const LinkPayload link{"https://example.org", std::nullopt};
const ClipboardPayload clip{"hello", std::nullopt, std::nullopt};

// 199 waiting rows leave room for one more and 200 do not; sending rows count, failed and expired
// ones do not. A device's own waiting clipboard makes way for its successor, so 199 + 1 stays at
// 200. For bytes, 10737418239 + 1 is exactly the limit and passes, + 2 is refused, and 10737418230
// + 11 image bytes is one over. Two sizes of 2^64-1 cannot be added in 64 bits, yet the sum must
// still count as too large. A single image may hold 33554432 bytes, which is 32 x 2^20.
const std::vector<LimitCase> limit_cases = {
    {"items_199_accept", 199, 0, 0, -1, false, link, 0, "", 200},
    {"items_200_refuse", 200, 0, 0, -1, false, link, 0, full_items, 200},
    {"items_201_refuse", 201, 0, 0, -1, false, link, 0, full_items, 201},
    {"items_sending_count", 100, 100, 0, -1, false, link, 0, full_items, 200},
    {"items_finished_do_not_count", 150, 0, 60, -1, false, link, 0, "", 211},
    {"items_200_clipboard_replaces", 199, 0, 0, -1, true, clip, 0, "", 200},
    {"bytes_exactly_10_gib", 0, 0, 0, 10737418239, false, FilesPayload{{file_of(1)}}, 0, "", 2},
    {"bytes_one_over", 0, 0, 0, 10737418239, false, FilesPayload{{file_of(2)}}, 0, full_bytes, 1},
    {"bytes_recording_over", 0, 0, 0, 10737418240, false, RecordingPayload{file_of(1), {}}, 0, full_bytes, 1},
    {"bytes_link_never_counted", 0, 0, 0, 10737418240, false, link, 0, "", 2},
    {"bytes_clipboard_never_counted", 0, 0, 0, 10737418240, false, clip, 0, "", 2},
    {"bytes_sum_saturates", 0, 0, 0, -1, false,
     FilesPayload{{file_of(18446744073709551615ULL), file_of(18446744073709551615ULL)}}, 0, full_bytes, 0},
    {"image_exactly_32_mib", 0, 0, 0, -1, false, ClipboardImagePayload{"image/png", 1, 1}, 33554432, "", 1},
    {"image_one_byte_over_32_mib", 0, 0, 0, -1, false, ClipboardImagePayload{"image/png", 1, 1}, 33554433,
     "Clipboard image exceeds the 32 MB offline queue limit.", 0},
    {"image_counts_toward_bytes", 0, 0, 0, 10737418240 - 10, false, ClipboardImagePayload{"image/png", 1, 1}, 11,
     full_bytes, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, QueueLimits, testing::ValuesIn(limit_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(QueueTest, FileSizesAreRecorded) {
    auto info = store->enqueue_send(qid(1), phone, FilesPayload{{file_of(10), file_of(20), file_of(30)}}, std::nullopt, 5);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->bytes_total, 60U);
    EXPECT_EQ(info->files_total, 3U);
    EXPECT_EQ(raw->scalar("SELECT bytes_total || '/' || files_total FROM send_queue"), "60/3");
    auto rec = store->enqueue_send(qid(2), phone, RecordingPayload{file_of(7), {}}, std::nullopt, 5);
    ASSERT_TRUE(rec) << rec.error();
    EXPECT_EQ(rec->files_total, 1U);
    // Reusing an id is a storage error and not a replacement, and the row that already has it
    // stays.
    auto duplicate = store->enqueue_send(qid(2), phone, link, std::nullopt, 5);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().kind(), RequestError::Kind::Storage);
    EXPECT_EQ(rows(), 2);
}

// --- waiting times and expiry --------------------------------------------------------------------

struct WaitCase {
    std::string name;
    QueuePayload payload;
    std::int64_t wait_ms;
    // Set for kinds whose rows vanish at expiry; the others stay as expired rows that carry
    // expiry_text.
    bool deleted_on_expiry;
    std::string expiry_text;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class QueueWaits : public QueueTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(QueueWaits, ExpireAfterTheirKindsWait) {
    const auto& c = GetParam();
    const std::int64_t t = 1'700'000'000'000;
    auto info = store->enqueue_send(qid(1), phone, c.payload, std::nullopt, t);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->expires_at, t + c.wait_ms);
    // The boundary is inclusive: one millisecond before expires_at the row stays, and at
    // expires_at itself it is due.
    EXPECT_EQ(store->expire_due_sends(t + c.wait_ms - 1).value(), 0);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(store->expire_due_sends(t + c.wait_ms).value(), 1);
    if (c.deleted_on_expiry) {
        EXPECT_EQ(rows(), 0);
    } else {
        auto items = store->send_queue_items();
        ASSERT_TRUE(items) << items.error();
        ASSERT_EQ(items->size(), 1U);
        EXPECT_EQ(items->front().status, (SendStatus{SendStatus::State::Expired, c.expiry_text}));
    }
    // Saturation at the far end of time.
    auto late = store->enqueue_send(qid(2), tablet, c.payload, std::nullopt, 9223372036854775000);
    ASSERT_TRUE(late) << late.error();
    EXPECT_EQ(late->expires_at, 9223372036854775807);
}

// Seven days are 7 x 86400000 = 604800000 ms. Links, clipboard texts and task notices are deleted
// when their 24 hours run out, while files, recordings and camera requests leave a row that gives
// the reason.
const std::vector<WaitCase> wait_cases = {
    {"files_7_days", FilesPayload{{file_of(1)}}, 604800000, false, "Expired (waited more than 7 days)"},
    {"recording_7_days", RecordingPayload{file_of(1), {}}, 604800000, false, "Expired (waited more than 7 days)"},
    {"link_24_hours", link, 86400000, true, ""},
    {"clipboard_24_hours", clip, 86400000, true, ""},
    {"task_24_hours", TaskNotifyPayload{}, 86400000, true, ""},
    {"camera_2_minutes", CameraRequestPayload{"r", CaptureMode::Photo}, 120000, false,
     "Expired (camera requests expire after 2 minutes)"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, QueueWaits, testing::ValuesIn(wait_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(QueueTest, ExpiryTouchesOnlyWaitingRows) {
    put(qid(1), 1, phone, "files", "sending");
    put(qid(2), 2, phone, "link", "failed");
    put(qid(3), 3, phone, "Files", "waiting");  // an unknown kind word expires like files
    // Makes all three rows overdue at 10, so the status alone decides which one is touched.
    raw->exec("UPDATE send_queue SET expires_at = 10");
    EXPECT_EQ(store->expire_due_sends(10).value(), 1);
    EXPECT_EQ(raw->scalar("SELECT status || ':' || error_msg FROM send_queue WHERE id = '" + qid(3) + "'"),
              "expired:Expired (waited more than 7 days)");
    EXPECT_EQ(raw->scalar("SELECT group_concat(status) FROM send_queue WHERE id IN ('" + qid(1) + "', '" + qid(2) + "')"),
              "sending,failed");
}

// --- clipboard coalescing ------------------------------------------------------------------------

TEST_F(QueueTest, NewClipboardSendReplacesTheOldestWaitingOneOfItsDevice) {
    put(qid(3), 3, phone, "clipboard");
    put(qid(5), 5, phone, "clipboard_image");
    put(qid(9), 9, phone, "clipboard");
    put(qid(10), 10, phone, "link");
    put(qid(11), 11, tablet, "clipboard");
    put(qid(12), 12, phone, "clipboard", "sending");
    const std::vector<std::uint8_t> image(100, 1);
    auto info = store->enqueue_send(qid(20), phone, ClipboardImagePayload{"image/png", 2, 2}, image, 77);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->seq, 13);
    EXPECT_EQ(info->bytes_total, 100U);
    EXPECT_EQ(raw->scalar("SELECT group_concat(seq) FROM (SELECT seq FROM send_queue ORDER BY seq)"), "10,11,12,13");
    EXPECT_EQ(raw->scalar("SELECT kind || ':' || created_at FROM send_queue WHERE id = '" + qid(20) + "'"),
              "clipboard_image:77");
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) FROM send_queue WHERE id IN ('" + qid(3) + "', '" + qid(5) + "', '" +
                          qid(9) + "')"),
              "0");
}

// A clipboard row that is being sent or has failed is not replaced, so the table grows to three
// rows.
TEST_F(QueueTest, ClipboardBehindASendingOneIsANewRow) {
    put(qid(1), 1, phone, "clipboard", "sending");
    put(qid(2), 2, phone, "clipboard", "failed");
    auto info = store->enqueue_send(qid(3), phone, clip, std::nullopt, 1);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(rows(), 3);
}

// --- sealing -------------------------------------------------------------------------------------

TEST_F(QueueTest, PrivateSendIsSealedWithTheProtectorAndListedWithItsRealTitle) {
    auto protector = std::make_shared<test::FakeProtector>();
    // Has to come before the enqueue calls, because sealing happens as a row is written.
    ASSERT_TRUE(store->set_protector(protector));
    const std::vector<std::uint8_t> image = {9, 8, 7};
    auto info = store->enqueue_send(qid(1), phone, ClipboardPayload{"my secret text", {}, {}}, std::nullopt, 1);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->title, "my secret text");
    ASSERT_TRUE(store->enqueue_send(qid(2), tablet, ClipboardImagePayload{"image/png", 3, 1}, image, 2));

    EXPECT_EQ(raw->scalar("SELECT title || '|' || detail FROM send_queue WHERE id = '" + qid(1) + "'"),
              "Copied text|Clipboard text");
    EXPECT_EQ(raw->scalar("SELECT substr(payload_json, 1, 8) FROM send_queue WHERE id = '" + qid(1) + "'"), "sealed1:");
    EXPECT_EQ(raw->scalar("SELECT instr(payload_json, 'secret') FROM send_queue WHERE id = '" + qid(1) + "'"), "0");
    // Three image bytes are stored as five, so the blob is sealed as well as the JSON.
    EXPECT_EQ(raw->scalar("SELECT hex(payload_blob) FROM send_queue WHERE id = '" + qid(2) + "'"), "464B53525D");

    auto items = store->send_queue_items();
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 2U);
    // The real title can come only from opening the sealed payload, since the column says Copied
    // text.
    EXPECT_EQ(items->front().title, "my secret text");
    auto loaded = store->queued_send(qid(2));
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->payload_blob, std::optional(image));
    EXPECT_EQ((*loaded)->info.detail, "image/png \u00b7 3\u00d71");
}

// Redacting the title column does not depend on a protector, but sealing does. The row therefore
// holds the fixed word Link beside a plain payload, and the listing still finds the title Private
// in that payload.
TEST_F(QueueTest, WithoutAProtectorPrivateSendsWaitPlainUntilTheSealPass) {
    auto info = store->enqueue_send(qid(1), phone, LinkPayload{"https://private.example", "Private"}, std::nullopt, 1);
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(store->enqueue_send(qid(2), phone, FilesPayload{{file_of(1)}}, std::nullopt, 1));
    // Never a "sealed1:" value that is not really sealed.
    EXPECT_EQ(raw->scalar("SELECT payload_json FROM send_queue WHERE id = '" + qid(1) + "'"),
              R"({"type":"link","url":"https://private.example","title":"Private"})");
    EXPECT_EQ(raw->scalar("SELECT title FROM send_queue WHERE id = '" + qid(1) + "'"), "Link");
    EXPECT_EQ(store->send_queue_items().value().front().title, "Private");

    auto protector = std::make_shared<test::FakeProtector>();
    // Counts the link alone, as a files send is not sealed and keeps its plain JSON. The pass also
    // installs the protector it is given, which is why the load below can open the row without a
    // call to set_protector.
    EXPECT_EQ(store->seal_send_queue(protector).value(), 1);
    EXPECT_EQ(raw->scalar("SELECT substr(payload_json, 1, 8) FROM send_queue WHERE id = '" + qid(1) + "'"), "sealed1:");
    EXPECT_EQ(raw->scalar("SELECT substr(payload_json, 1, 8) FROM send_queue WHERE id = '" + qid(2) + "'"), "{\"type\":");
    auto loaded = store->queued_send(qid(1));
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->payload, QueuePayload(LinkPayload{"https://private.example", "Private"}));
    // A second pass finds nothing new, and keeps the first protector.
    EXPECT_EQ(store->seal_send_queue(std::make_shared<test::FakeProtector>()).value(), 0);
    EXPECT_EQ(store->protector(), protector);
}

TEST_F(QueueTest, SealPassSealsPlainImagesAndSkipsWhatItCannotSeal) {
    put(qid(1), 1, phone, "clipboard_image");
    raw->exec("UPDATE send_queue SET payload_blob = x'0102' WHERE id = '" + qid(1) + "'");
    put(qid(2), 2, phone, "link", "waiting", 0, "{broken");
    auto failing = std::make_shared<test::FakeProtector>();
    failing->fail_protect = true;
    // A protector that refuses does not make the pass fail: it reports 0 and leaves the rows as
    // they were, so they stay candidates for a later pass.
    EXPECT_EQ(store->seal_send_queue(failing).value(), 0);
    EXPECT_EQ(raw->scalar("SELECT hex(payload_blob) FROM send_queue WHERE id = '" + qid(1) + "'"), "0102");
    EXPECT_EQ(raw->scalar("SELECT payload_json FROM send_queue WHERE id = '" + qid(2) + "'"), "{broken");
}

TEST_F(QueueTest, SealPassSealsImageBytesToo) {
    put(qid(1), 1, phone, "clipboard_image");
    raw->exec("UPDATE send_queue SET payload_blob = x'0102' WHERE id = '" + qid(1) + "'");
    // Besides sealing the blob, the pass rewrites title and detail, planted as t and d, to the
    // redacted texts.
    EXPECT_EQ(store->seal_send_queue(std::make_shared<test::FakeProtector>()).value(), 1);
    EXPECT_EQ(raw->scalar("SELECT hex(payload_blob) || '|' || title || '|' || detail FROM send_queue"),
              "464B5B58|Copied image|Clipboard image");
    auto loaded = store->queued_send(qid(1));
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->payload_blob, std::optional(std::vector<std::uint8_t>{1, 2}));
}

TEST_F(QueueTest, PathThatIsNotUtf8IsRefusedBeforeTheDatabase) {
    const FilesPayload bad{{QueuedFileSpec{std::filesystem::path(std::string("/tmp/\xff")), "x", {}, 1, 0, false}}};
    // The payload has to be turned into JSON before a row can be written, so the writer's error
    // comes back as an internal one and no row is left.
    auto info = store->enqueue_send(qid(1), phone, bad, std::nullopt, 1);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), RequestError::internal("path contains invalid UTF-8 characters"));
    EXPECT_EQ(rows(), 0);
}

TEST_F(QueueTest, ProtectorFailureStoresNothing) {
    auto protector = std::make_shared<test::FakeProtector>();
    protector->fail_protect = true;
    ASSERT_TRUE(store->set_protector(protector));
    // With a protector set, a send that cannot be sealed is refused. It does not fall back to the
    // plain form that is used when there is no protector.
    auto info = store->enqueue_send(qid(1), phone, clip, std::nullopt, 1);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "internal error: protector is locked");
    EXPECT_EQ(rows(), 0);
}

// --- reading rows --------------------------------------------------------------------------------

TEST_F(QueueTest, RowReaderNormalisesStoredValues) {
    put(qid(1), 1, phone, "link", "expired");
    put(qid(2), 2, phone, "camera_request", "expired");
    put(qid(3), 3, phone, "link", "failed");
    put(qid(4), 4, phone, "link", "paused");
    put(qid(5), 5, phone, "Files");
    raw->exec("UPDATE send_queue SET attempts = -1, bytes_done = -5 WHERE id = '" + qid(1) + "'");
    raw->exec("UPDATE send_queue SET attempts = 4294967296 WHERE id = '" + qid(2) + "'");
    raw->exec("UPDATE send_queue SET attempts = 4294967295 WHERE id = '" + qid(3) + "'");
    auto items = store->send_queue_items(phone);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 5U);
    EXPECT_EQ((*items)[0].status, (SendStatus{SendStatus::State::Expired, "Expired (waited more than 24 hours)"}));
    EXPECT_EQ((*items)[0].attempts, 0U);
    EXPECT_EQ((*items)[0].bytes_done, 0U);
    EXPECT_EQ((*items)[1].status, (SendStatus{SendStatus::State::Expired, "Expired (camera requests expire after 2 minutes)"}));
    EXPECT_EQ((*items)[1].attempts, 0U);
    EXPECT_EQ((*items)[2].status, (SendStatus{SendStatus::State::Failed, "Failed to send"}));
    EXPECT_EQ((*items)[2].attempts, 4294967295U);
    EXPECT_EQ((*items)[3].status.state, SendStatus::State::Waiting);
    EXPECT_EQ((*items)[4].kind, QueueKind::Files);
    EXPECT_EQ((*items)[4].peer_name, phone.short_form());
}

TEST_F(QueueTest, WrongStorageTypeFailsTheRead) {
    put(qid(1), 1, phone, "link");
    // A blob where text is expected fails the whole listing. An unreadable payload, as in the next
    // test, drops only its own row.
    raw->exec("UPDATE send_queue SET title = x'00'");
    auto items = store->send_queue_items();
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().kind(), RequestError::Kind::Storage);
}

TEST_F(QueueTest, UnreadableHeadIsMarkedFailedAndTheNextSendGoes) {
    put(qid(1), 1, phone, "link", "waiting", 0, "{not json");
    put(qid(2), 2, phone, "link", "waiting", 0, R"({"type":"link","url":"https://next"})");
    put(qid(3), 3, phone, "clipboard", "waiting", 0, "sealed1:QUJD");  // sealed, but no protector
    auto items = store->send_queue_items(phone);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 1U) << "unreadable rows are left out of listings";

    // Looking for the head has a side effect: a row that cannot be read is marked failed, so it
    // does not block the ones behind it. Once qid(2) is removed, the sealed row meets the same end
    // for want of a protector, and the answer is then an empty value and not an error.
    auto next = store->next_waiting_send(phone);
    ASSERT_TRUE(next) << next.error();
    ASSERT_TRUE(*next);
    EXPECT_EQ((*next)->info.id, qid(2));
    EXPECT_EQ(raw->scalar("SELECT status FROM send_queue WHERE id = '" + qid(1) + "'"), "failed");
    ASSERT_TRUE(store->remove_queued_send(qid(2)));
    auto after = store->next_waiting_send(phone);
    ASSERT_TRUE(after) << after.error();
    EXPECT_FALSE(*after);
    EXPECT_EQ(raw->scalar("SELECT group_concat(status) FROM send_queue"), "failed,failed");
    // The return value is not the number of rows deleted: both failed rows go while it says 0.
    EXPECT_EQ(store->clear_finished_sends(std::nullopt).value(), 0U) << "unreadable rows count as none";
    EXPECT_EQ(rows(), 0);
}

TEST_F(QueueTest, UnopenableImageIsListedButNotLoaded) {
    auto protector = std::make_shared<test::FakeProtector>();
    ASSERT_TRUE(store->set_protector(protector));
    ASSERT_TRUE(store->enqueue_send(qid(1), phone, ClipboardImagePayload{"image/png", 1, 1},
                                    std::vector<std::uint8_t>{1, 2}, 1));
    // Damages the blob and leaves the JSON whole. A listing still shows the row, but a load needs
    // the image bytes and gives an empty value.
    raw->exec("UPDATE send_queue SET payload_blob = x'0000'");
    EXPECT_EQ(store->send_queue_items().value().size(), 1U);
    EXPECT_EQ(store->queued_send(qid(1)).value(), std::nullopt);
    // Taking it still deletes it, unreadable or not.
    raw->exec("UPDATE send_queue SET payload_json = 'sealed1:AAAA'");
    EXPECT_EQ(store->take_queued_send(qid(1)).value(), std::nullopt);
    EXPECT_EQ(rows(), 0);
}

TEST_F(QueueTest, RowWithABadDeviceIdIsLeftOutButKept) {
    put(qid(1), 1, phone, "link");
    raw->exec("UPDATE send_queue SET peer_id = 'not a device'");
    EXPECT_TRUE(store->send_queue_items().value().empty());
    EXPECT_EQ(rows(), 1);
    // Removal goes by the send id, so the bad device id that hides the row from listings does not
    // keep it from being deleted, and its payload still comes back.
    EXPECT_EQ(store->remove_queued_send(qid(1)).value(), std::optional<QueuePayload>(LinkPayload{"https://old", {}}));
    EXPECT_EQ(rows(), 0);
}

// Walks one row through waiting, sending, waiting again, waiting with a retry time, and failed.
// Later lines depend on the state the earlier ones left, so their order matters.
TEST_F(QueueTest, MovingASendThroughItsStates) {
    ASSERT_TRUE(store->enqueue_send(qid(1), phone, link, std::nullopt, 1));
    EXPECT_TRUE(store->has_pending_sends(phone).value());
    EXPECT_FALSE(store->has_pending_sends(tablet).value());
    EXPECT_TRUE(store->mark_sending(qid(1)).value());
    // Puts rows left in sending back to waiting, as needed after a run that stopped in the middle
    // of a send.
    EXPECT_EQ(store->requeue_interrupted_sends().value(), 1);
    EXPECT_TRUE(store->schedule_send_retry(qid(1), 2, 5000, std::string("offline")).value());
    // The first call lifts the retry time of 5000 set above; the second finds no delayed row left
    // and changes nothing.
    EXPECT_EQ(store->wake_send_queue(phone).value(), 1);
    EXPECT_EQ(store->wake_send_queue(phone).value(), 0);
    EXPECT_TRUE(store->set_send_progress(qid(1), 10, 1).value());
    EXPECT_TRUE(store->mark_send_failed(qid(1), "refused").value());
    EXPECT_FALSE(store->mark_sending(qid(1)).value()) << "a failed send stays failed";
    EXPECT_FALSE(store->schedule_send_retry(qid(1), 1, 0, std::nullopt).value());
    EXPECT_FALSE(store->has_pending_sends(phone).value());
    auto items = store->send_queue_items();
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(items->front().status, (SendStatus{SendStatus::State::Failed, "refused"}));
    EXPECT_EQ(items->front().attempts, 2U);
    // Has the 24 characters of a valid id, so the answer is false because the row is missing.
    EXPECT_FALSE(store->mark_sending("nosuchidnosuchidnosuchid").value());
    EXPECT_TRUE(store->queued_send_exists(qid(1)).value());
    EXPECT_EQ(store->clear_finished_sends(tablet).value(), 0U);
    EXPECT_EQ(store->clear_finished_sends(phone).value(), 1U);
    EXPECT_FALSE(store->queued_send_exists(qid(1)).value());
}

// --- a drain's steps ------------------------------------------------------------------------------

struct TakeCase {
    std::string name;
    std::string rows;        // SQL run after qid(1) (a link) and qid(2) (files) of the phone are put, both due
    std::int64_t now_ms;
    std::int64_t expired;
    // Empty when the device has nothing waiting; a head that is not yet due is still reported,
    // with marked false.
    std::optional<std::string> head;  // id
    bool marked;
    std::string statuses;    // of the rows left, by seq
};

class TakeHead : public QueueTest, public testing::WithParamInterface<TakeCase> {};

TEST_P(TakeHead, ExpiresFindsAndMarksAsTheSeparateStepsWould) {
    const auto& c = GetParam();
    put(qid(1), 1, phone, "link");
    put(qid(2), 2, phone, "files");
    put(qid(3), 3, tablet, "link");
    if (!c.rows.empty()) raw->exec(c.rows);
    auto taken = store->take_send_head(phone, c.now_ms);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->expired, c.expired);
    EXPECT_EQ(taken->send ? std::optional(taken->send->info.id) : std::nullopt, c.head);
    EXPECT_EQ(taken->marked, c.marked);
    EXPECT_EQ(raw->scalar("SELECT group_concat(status) FROM (SELECT status FROM send_queue ORDER BY seq)"),
              c.statuses);
}

// At time 100 a link with retry time 100 is due and marked. One with 500 is returned unmarked: it
// keeps its place and is not passed over for the files send behind it. A files send stays waiting
// even when due. Expiry comes first and covers the whole table, so an overdue link is gone before
// the head is chosen, and a look made for the phone also deletes the tablet's overdue link. An
// unreadable head is marked failed and the search goes on to the next row.
const TakeCase take_cases[] = {
    {"DueLinkIsMarked", "", 100, 0, qid(1), true, "sending,waiting,waiting"},
    {"LinkNotYetDueIsOnlyRead", "UPDATE send_queue SET next_retry_ms = 500 WHERE seq = 1", 100, 0, qid(1), false,
     "waiting,waiting,waiting"},
    {"RetryTimeReachedIsDue", "UPDATE send_queue SET next_retry_ms = 100 WHERE seq = 1", 100, 0, qid(1), true,
     "sending,waiting,waiting"},
    {"FileSendIsLeftToTheTransfer", "DELETE FROM send_queue WHERE seq = 1", 100, 0, qid(2), false,
     "waiting,waiting"},
    {"ExpiredHeadGoesAndTheNextIsTaken", "UPDATE send_queue SET expires_at = 50 WHERE seq = 1", 100, 1, qid(2),
     false, "waiting,waiting"},
    {"ExpiryReachesOtherDevices", "UPDATE send_queue SET expires_at = 50 WHERE seq = 3", 100, 1, qid(1), true,
     "sending,waiting"},
    {"SendingRowIsNotTheHead", "UPDATE send_queue SET status = 'sending' WHERE seq = 1", 100, 0, qid(2), false,
     "sending,waiting,waiting"},
    {"UnreadableHeadIsFailedAndSkipped", "UPDATE send_queue SET payload_json = '{not json' WHERE seq = 1", 100, 0,
     qid(2), false, "failed,waiting,waiting"},
    {"NothingWaiting", "UPDATE send_queue SET status = 'failed' WHERE seq < 3", 100, 0, std::nullopt, false,
     "failed,failed,waiting"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TakeHead, testing::ValuesIn(take_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(QueueTest, TakingTheHeadIsAllOrNothing) {
    put(qid(1), 1, phone, "link");
    put(qid(2), 2, phone, "link");
    // Gives the step a row to expire before the mark, so that there is an earlier change to roll
    // back.
    raw->exec("UPDATE send_queue SET expires_at = 50 WHERE seq = 2");
    // The trigger is stored in the database, so it also fires for the store's own connection. It
    // aborts a change to sending and lets other status updates pass.
    raw->exec("CREATE TRIGGER refuse_mark BEFORE UPDATE OF status ON send_queue WHEN NEW.status = 'sending' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(store->take_send_head(phone, 100));
    EXPECT_EQ(raw->scalar("SELECT group_concat(status) FROM (SELECT status FROM send_queue ORDER BY seq)"),
              "waiting,waiting")
        << "the expiry of the same step is rolled back with the mark";
}

// Leaves the id unset; the store assigns it, and the test copies that id in before it compares
// whole entries.
TimelineEntry sent_link_entry(const protocol::DeviceId& peer) {
    TimelineEntry entry;
    entry.kind = TimelineKind::Link;
    entry.device_id = peer;
    entry.device_name = "Pixel";
    entry.timestamp = 1000;
    entry.title = "example.org";
    entry.target = "https://example.org";
    return entry;
}

TEST_F(QueueTest, SettlingADeliveredSendStoresItsEntryWithTheRemoval) {
    ASSERT_TRUE(store->enqueue_send(qid(1), phone, link, std::nullopt, 1));
    ASSERT_TRUE(store->enqueue_send(qid(2), phone, link, std::nullopt, 1));
    // Settles a row that is still waiting: it need not have been marked as sending first.
    auto settled = store->settle_delivered_send(qid(1), link, sent_link_entry(phone), 1000);
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_TRUE(settled->removed);
    ASSERT_TRUE(settled->timeline_id);
    EXPECT_EQ(raw->scalar("SELECT group_concat(id) FROM send_queue"), qid(2));
    auto page = store->timeline_page(TimelineQuery{});
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->size(), 1U);
    auto expected = sent_link_entry(phone);
    expected.id = *settled->timeline_id;
    EXPECT_EQ(page->front(), expected);

    // Cancelled while the phone answered: the entry is still stored, as a send that went out.
    auto gone = store->settle_delivered_send(qid(1), link, sent_link_entry(phone), 1000);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_FALSE(gone->removed);
    EXPECT_TRUE(gone->timeline_id);
    // Without an entry the row is still removed and no timeline id comes back, which is why three
    // settlings end with two timeline rows.
    auto without = store->settle_delivered_send(qid(2), link, std::nullopt, 1000);
    ASSERT_TRUE(without) << without.error();
    EXPECT_TRUE(without->removed);
    EXPECT_FALSE(without->timeline_id);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(raw->count("timeline"), 2);
}

TEST_F(QueueTest, SettlingIsAllOrNothing) {
    ASSERT_TRUE(store->enqueue_send(qid(1), phone, link, std::nullopt, 1));
    // Refuses the deletion, so the timeline entry written in the same step must disappear as well.
    // Otherwise the send would stay queued with an entry that says it went out.
    raw->exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON send_queue BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(store->settle_delivered_send(qid(1), link, sent_link_entry(phone), 1000));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(raw->count("timeline"), 0) << "the entry is rolled back with the removal";
}

// A separate suite name over the same fixture lets take_cases run a second time with another test
// body.
class SettleAndTakeNext : public TakeHead {};

// The delivered row (seq 0, sending) goes with its entry, then the head is taken from what is left.
TEST_P(SettleAndTakeNext, SettlesThenTakesAsTakeSendHeadWould) {
    const auto& c = GetParam();
    // Seq 0 puts the delivered row before the others without shifting their numbers, so the SQL of
    // take_cases, which picks rows by seq, still hits the same ones. The case with seq < 3 also
    // turns this row to failed, and settling removes it all the same.
    put(qid(9), 0, phone, "link", "sending");
    put(qid(1), 1, phone, "link");
    put(qid(2), 2, phone, "files");
    put(qid(3), 3, tablet, "link");
    if (!c.rows.empty()) raw->exec(c.rows);
    auto done = store->settle_and_take_next(qid(9), link, sent_link_entry(phone), 1000, phone, c.now_ms);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->settled.removed);
    EXPECT_TRUE(done->settled.timeline_id);
    EXPECT_EQ(raw->count("timeline"), 1);
    EXPECT_EQ(done->next.expired, c.expired);
    EXPECT_EQ(done->next.send ? std::optional(done->next.send->info.id) : std::nullopt, c.head);
    EXPECT_EQ(done->next.marked, c.marked);
    EXPECT_EQ(raw->scalar("SELECT group_concat(status) FROM (SELECT status FROM send_queue ORDER BY seq)"),
              c.statuses);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettleAndTakeNext, testing::ValuesIn(take_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(QueueTest, SettlingWithTheNextLookIsAllOrNothing) {
    ASSERT_TRUE(store->enqueue_send(qid(1), phone, link, std::nullopt, 1));
    ASSERT_TRUE(store->enqueue_send(qid(2), phone, link, std::nullopt, 1));
    // Has to happen before the trigger exists, since the trigger would refuse this mark too.
    ASSERT_TRUE(store->mark_sending(qid(1)).value());
    raw->exec("CREATE TRIGGER refuse_mark BEFORE UPDATE OF status ON send_queue WHEN NEW.status = 'sending' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(store->settle_and_take_next(qid(1), link, sent_link_entry(phone), 1000, phone, 100));
    EXPECT_EQ(raw->scalar("SELECT group_concat(status) FROM (SELECT status FROM send_queue ORDER BY seq)"),
              "sending,waiting")
        << "the delivered row stays with the next one's mark refused";
    EXPECT_EQ(raw->count("timeline"), 0);
}

struct LinkMethodCase {
    std::string name;
    bool paired;
    std::set<std::string> caps;
    std::optional<PeerMethod> record;  // what the device's own read finds
};

void PrintTo(const LinkMethodCase& c, std::ostream* os) { *os << c.name; }

class LinkHeadMethod : public QueueTest, public testing::WithParamInterface<LinkMethodCase> {};

// A marked link head brings its device's record for the method, read in the take's own transaction, through either
// call; other heads bring none.
TEST_P(LinkHeadMethod, MarkedLinkCarriesWhatTheDevicesReadFinds) {
    const auto& c = GetParam();
    if (c.paired) {
        protocol::DeviceInfo device;
        device.name = "Pixel";
        ASSERT_TRUE(store->save_peer(phone, device, 1));
        ASSERT_TRUE(store->set_peer_caps(phone, c.caps, std::nullopt));
    }
    // Read on its own first, so that both calls below are held to what the separate lookup gives.
    auto separate = store->peer_method(phone, link_open_method);
    ASSERT_TRUE(separate) << separate.error();
    ASSERT_EQ(*separate, c.record);
    ASSERT_TRUE(store->enqueue_send(qid(1), phone, link, std::nullopt, 1));
    ASSERT_TRUE(store->enqueue_send(qid(2), phone, link, std::nullopt, 1));
    // Queued last, so it becomes the head once both links are settled. With its 2 minutes it
    // expires at 120001, well after the looks at 100.
    ASSERT_TRUE(store->enqueue_send(qid(3), phone, CameraRequestPayload{"r", CaptureMode::Photo}, std::nullopt, 1));

    auto first = store->take_send_head(phone, 100);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->marked);
    // Present, whatever the read found: an empty outer value would send the delivery to read it again.
    const std::optional<std::optional<PeerMethod>> brought(c.record);
    EXPECT_EQ(first->link_method, brought);
    auto second = store->settle_and_take_next(qid(1), link, std::nullopt, 1000, phone, 100);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(second->next.marked);
    EXPECT_EQ(second->next.link_method, brought);
    auto camera = store->settle_and_take_next(qid(2), link, std::nullopt, 1000, phone, 100);
    ASSERT_TRUE(camera) << camera.error();
    ASSERT_TRUE(camera->next.marked);
    EXPECT_EQ(camera->next.link_method, std::nullopt);
}

const LinkMethodCase link_method_cases[] = {
    {"Declared", true, {"clip.set", "link.open"}, PeerMethod{"Pixel", true}},
    {"NotDeclared", true, {"clip.set"}, PeerMethod{"Pixel", false}},
    {"NotPaired", false, {}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, LinkHeadMethod, testing::ValuesIn(link_method_cases),
                         [](const auto& info) { return info.param.name; });

// --- a look after one that found nothing due ------------------------------------------------------

enum class Between { Nothing, TimePassed, EarlierSendQueued, OtherConnectionWrote };

struct LaterLookCase {
    std::string name;
    Between between;
    bool settling;           // the second look comes with a delivered send's settling
    std::int64_t now_ms;     // of the second look
    std::int64_t expired;
    std::string tablet;      // the tablet's statuses after it, by seq
};

class LaterLook : public QueueTest, public testing::WithParamInterface<LaterLookCase> {};

// A look that found nothing due may spare the next one its scan; whatever could make a send due in between must
// still be seen by that next look, through either call.
TEST_P(LaterLook, SeesEverySendThatBecameDue) {
    const auto& c = GetParam();
    // Camera requests have the shortest wait, 120000 ms, and stay as expired rows, so their expiry
    // shows in the statuses. The phone's links wait 24 hours and do not run out at any of the
    // times used.
    const CameraRequestPayload camera{"r", CaptureMode::Photo};
    ASSERT_TRUE(store->enqueue_send(qid(1), phone, link, std::nullopt, 1000));
    ASSERT_TRUE(store->enqueue_send(qid(2), phone, link, std::nullopt, 1000));
    ASSERT_TRUE(store->enqueue_send(qid(3), tablet, camera, std::nullopt, 1000));  // expires at 121000
    auto first = store->take_send_head(phone, 2000);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->expired, 0);
    ASSERT_TRUE(first->marked);
    switch (c.between) {
    case Between::Nothing:
    case Between::TimePassed: break;
    case Between::EarlierSendQueued:
        // Added later but due sooner: 500 + 120000 = 120500, ahead of the 121000 of qid(3). A look
        // at 120500 must expire this row alone.
        ASSERT_TRUE(store->enqueue_send(qid(4), tablet, camera, std::nullopt, 500));  // expires at 120500
        break;
    // Pulls the expiry from 121000 down to 2500 without a store call, so the store can learn of it
    // only from the database. The look at 3000 must not rely on what the look at 2000 found.
    case Between::OtherConnectionWrote: raw->exec("UPDATE send_queue SET expires_at = 2500 WHERE id = '" + qid(3) + "'"); break;
    }
    std::int64_t expired = -1;
    if (c.settling) {
        auto done = store->settle_and_take_next(qid(1), link, std::nullopt, 1000, phone, c.now_ms);
        ASSERT_TRUE(done) << done.error();
        expired = done->next.expired;
    } else {
        auto taken = store->take_send_head(phone, c.now_ms);
        ASSERT_TRUE(taken) << taken.error();
        expired = taken->expired;
    }
    EXPECT_EQ(expired, c.expired);
    EXPECT_EQ(raw->scalar("SELECT group_concat(status) FROM (SELECT status FROM send_queue WHERE peer_id = '" +
                          tablet.to_string() + "' ORDER BY seq)"),
              c.tablet);
}

const LaterLookCase later_look_cases[] = {
    {"NothingChanged", Between::Nothing, false, 3000, 0, "waiting"},
    {"NothingChangedSettling", Between::Nothing, true, 3000, 0, "waiting"},
    {"TimePassed", Between::TimePassed, false, 121000, 1, "expired"},
    {"TimePassedSettling", Between::TimePassed, true, 121000, 1, "expired"},
    {"EarlierSendQueued", Between::EarlierSendQueued, false, 120500, 1, "waiting,expired"},
    {"EarlierSendQueuedSettling", Between::EarlierSendQueued, true, 120500, 1, "waiting,expired"},
    {"OtherConnectionWrote", Between::OtherConnectionWrote, false, 3000, 1, "expired"},
    {"OtherConnectionWroteSettling", Between::OtherConnectionWrote, true, 3000, 1, "expired"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LaterLook, testing::ValuesIn(later_look_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(QueueTest, DeleteSendsOfKinds) {
    put(qid(1), 1, phone, "link");
    put(qid(2), 2, phone, "clipboard");
    put(qid(3), 3, phone, "files");
    // An empty list of kinds means none, not all.
    EXPECT_EQ(store->delete_sends_of_kinds({}).value(), 0);
    const QueueKind kinds[] = {QueueKind::Link, QueueKind::Clipboard, QueueKind::Recording};
    EXPECT_EQ(store->delete_sends_of_kinds(kinds).value(), 2);
    EXPECT_EQ(rows(), 1);
}

// --- staging folders -----------------------------------------------------------------------------

class StagingTest : public QueueTest {
protected:
    std::filesystem::path staging(const std::string& id) { return dir.path() / "queue_staging" / id; }
    void touch(const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
};

TEST_F(StagingTest, TakingASendRemovesItsStagingFolder) {
    const auto staged = staging(qid(1)) / "a.txt";
    touch(staged);
    ASSERT_TRUE(store->enqueue_send(qid(1), phone, FilesPayload{{QueuedFileSpec{staged, "a.txt", {}, 1, 0, true}}},
                                    std::nullopt, 1));
    // The folder is deleted within the call that returns the payload, so the staged path in that
    // payload no longer leads to a file.
    auto taken = store->take_queued_send(qid(1));
    ASSERT_TRUE(taken && *taken);
    EXPECT_FALSE(std::filesystem::exists(staging(qid(1))));
    // A leftover folder of an id no longer in the table goes too.
    touch(staging(qid(2)) / "left.txt");
    auto none = store->take_queued_send(qid(2));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(std::filesystem::exists(staging(qid(2))));
}

struct BadIdCase {
    std::string name;
    std::string id;
};

void PrintTo(const BadIdCase& c, std::ostream* os) { *os << c.name; }

class StagingIds : public StagingTest, public testing::WithParamInterface<BadIdCase> {};

TEST_P(StagingIds, IdsNotOfTheQueuesFormDeleteNothing) {
    // Things an id could reach if it were used as a path.
    touch(dir.path() / "victim" / "keep.txt");
    touch(dir.path() / "queue_staging" / "keep.txt");
    touch(dir.path() / "queue_staging" / "short" / "keep.txt");
    const std::string& id = GetParam().id;
    // The static function is called directly and then reached through the store, because the id
    // check has to hold on each route. The results of the two store calls are dropped; what counts
    // is which files are left.
    Store::remove_staging(dir.path(), id, nullptr);
    (void)store->take_queued_send(id);
    (void)store->remove_queued_send(id);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "victim" / "keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "queue_staging" / "keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "queue_staging" / "short" / "keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir.db()));
}

// Joined to queue_staging, an empty id or a dot would name that folder itself, two dots the data
// folder with the database, and ../victim the folder beside it. The id short names a folder that
// exists, so only its form can rule it out. The last two have the right length of 24 characters
// and must be refused for the characters they contain.
const std::vector<BadIdCase> bad_ids = {
    {"empty", ""},
    {"dot", "."},
    {"dot_dot", ".."},
    {"parent_path", "../victim"},
    {"slash", "a/b"},
    {"backslash", "a\\b"},
    {"short_name", "short"},
    {"upper_case", "QQQQQQQQQQQQQQQQQQQQQQQ1"},
    {"traversal_24", "../victim/.............."},
};

INSTANTIATE_TEST_SUITE_P(Ids, StagingIds, testing::ValuesIn(bad_ids), [](const auto& info) { return info.param.name; });

TEST_F(StagingTest, StagedFilesOutsideTheFolderAreNeverDeleted) {
    const auto outside = dir.path() / "victim" / "keep.txt";
    touch(outside);
    // Read as text this starts with the staging folder of qid(1), yet the two parent steps lead
    // back to the data folder and on into victim. Comparing the beginning of the path would not be
    // enough.
    const auto escaping = staging(qid(1)) / ".." / ".." / "victim" / "keep.txt";
    // Both specs claim to be staged and the id is valid, so the location of the file is what must
    // rule the deletion out.
    const FilesPayload payload{{QueuedFileSpec{escaping, "keep.txt", {}, 1, 0, true},
                                QueuedFileSpec{outside, "keep.txt", {}, 1, 0, true}}};
    const QueuePayload as_payload = payload;
    Store::remove_staging(dir.path(), qid(1), &as_payload);
    EXPECT_TRUE(std::filesystem::exists(outside));
    Store::remove_staging(std::nullopt, qid(1), nullptr);  // no data folder: nothing at all
}

TEST(SendIds, NewIdsHaveTheQueuesForm) {
    auto a = new_send_id();
    auto b = new_send_id();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(is_valid_send_id(*a)) << *a;
    EXPECT_NE(*a, *b);
    EXPECT_FALSE(is_valid_send_id(std::string(23, 'a')));
    EXPECT_FALSE(is_valid_send_id(std::string(25, 'a')));
}

}  // namespace
}  // namespace vellumtide::core::store

namespace vellumtide::core::store {
namespace {

// --- scheduling reads --------------------------------------------------------------------------------

TEST_F(QueueTest, WaitingPeersComeInTheOrderOfTheirOldestWaitingSend) {
    put(qid(1), 5, phone, "link");
    put(qid(2), 2, tablet, "link");
    // Has the lowest seq but has failed, so it must not bring the phone to the front: the phone
    // counts from seq 5 and the tablet from 2. The tablet's second waiting row at 9 must not list
    // it twice.
    put(qid(3), 1, phone, "link", "failed");
    put(qid(4), 9, tablet, "link");
    auto peers = store->waiting_send_peers();
    ASSERT_TRUE(peers.has_value());
    EXPECT_EQ(*peers, (std::vector<std::string>{tablet.to_string(), phone.to_string()}));
}

// Retry times count only for devices with a session and only while still ahead; expiries count for all.
TEST_F(QueueTest, TheNextDeadlineIsTheEarliestExpiryOrRetryOfALiveDevice) {
    auto none = store->next_send_deadline({}, 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt);

    put(qid(1), 1, phone, "link");
    put(qid(2), 2, tablet, "link");
    // The tablet keeps the far expiry that put writes, so 50000 stays the earliest expiry in the
    // steps below.
    raw->exec("UPDATE send_queue SET expires_at = 50000 WHERE id = '" + qid(1) + "'");
    raw->exec("UPDATE send_queue SET next_retry_ms = 20000 WHERE id = '" + qid(1) + "'");
    raw->exec("UPDATE send_queue SET next_retry_ms = 10000 WHERE id = '" + qid(2) + "'");
    const std::vector<protocol::DeviceId> nobody;
    const std::vector<protocol::DeviceId> only_phone{phone};
    const std::vector<protocol::DeviceId> both{phone, tablet};
    // With no live device both retry times drop out and the phone's expiry is left. Adding the
    // phone brings in its 20000, and adding the tablet its 10000.
    EXPECT_EQ(store->next_send_deadline(nobody, 0).value(), std::optional<std::int64_t>(50000));
    EXPECT_EQ(store->next_send_deadline(only_phone, 0).value(), std::optional<std::int64_t>(20000));
    EXPECT_EQ(store->next_send_deadline(both, 0).value(), std::optional<std::int64_t>(10000));
    // A retry time reached is due already: the next deadline lies beyond it.
    EXPECT_EQ(store->next_send_deadline(both, 10000).value(), std::optional<std::int64_t>(20000));
    EXPECT_EQ(store->next_send_deadline(both, 20000).value(), std::optional<std::int64_t>(50000));
    // A failed row takes its retry time with it, so the answer at time 0 goes from 10000 back to
    // the phone's 20000.
    raw->exec("UPDATE send_queue SET status = 'failed' WHERE id = '" + qid(2) + "'");
    EXPECT_EQ(store->next_send_deadline(both, 0).value(), std::optional<std::int64_t>(20000));
}

}  // namespace
}  // namespace vellumtide::core::store
