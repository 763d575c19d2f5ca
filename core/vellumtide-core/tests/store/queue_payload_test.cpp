/*
 * Checks queue payloads in four respects: writing and reading their JSON, sealing that JSON with a
 * protector, naming kinds as words, and describing a payload in a title and a detail line. Most
 * checks are tables, where a case struct holds input and expected result and one parameterised
 * body runs for every row. Written JSON is compared exactly and then read back, while the reading
 * table feeds in hand-written text to pin what is tolerated and what is refused. The sealing tests
 * use a fake protector, and no database is opened here.
 */
#include "vellumtide/core/store/queue_payload.hpp"

#include "store/test_support.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::store {
namespace {

// Builds an unstaged file spec under /data. The modification time is -5, so the signed field is
// exercised below zero; the expected JSON texts below contain that value and have to change with
// it.
QueuedFileSpec file(std::string name, std::uint64_t size, std::optional<std::string> folder = std::nullopt) {
    return QueuedFileSpec{"/data/" + name, name, std::move(folder), size, -5, false};
}

// Sets the optional elapsed_ms and exit_code as well, so the written task shows all five members;
// the exit code of -1 checks that the sign survives.
protocol::TaskNotify task(bool active) {
    protocol::TaskNotify t;
    t.id = "t1";
    t.title = "Build";
    t.active = active;
    t.elapsed_ms = 1234;
    t.exit_code = -1;
    return t;
}

// --- writing and reading back --------------------------------------------------------------------

struct RoundTripCase {
    std::string name;
    QueuePayload payload;
    std::string json;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct. It has to stay in the struct's namespace for
// that.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class PayloadRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(PayloadRoundTrip, WritesTheFixedFormAndReadsItBack) {
    const auto& c = GetParam();
    auto json = payload_to_json(c.payload);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json, c.json);
    // Wrapping the payload in an optional lets one comparison catch both a refused read, which is
    // empty, and a read that gives a different payload.
    EXPECT_EQ(payload_from_json(*json), std::optional(c.payload));
}

// The numbers 18446744073709551615 and 4294967295 are 2^64-1 and 2^32-1, the largest values of
// their unsigned fields; going through a double would round the first up to 2^64. An absent
// optional is left out, as with the second marker's label, while an empty list is still written as
// []. position_json stays a string that holds JSON, so its quotes come out escaped instead of
// becoming a nested object.
const std::vector<RoundTripCase> round_trips = {
    {"files", FilesPayload{{file("a.txt", 10), QueuedFileSpec{"/s/b", "b", "x/y", 20, 7, true}}},
     R"({"type":"files","files":[{"path":"/data/a.txt","name":"a.txt","size":10,"mtime_ms":-5,"staged":false},)"
     R"({"path":"/s/b","name":"b","folder":"x/y","size":20,"mtime_ms":7,"staged":true}]})"},
    {"empty_folder", FolderPayload{"Root", {}}, R"({"type":"folder","root_name":"Root","files":[]})"},
    {"clipboard", ClipboardPayload{"hi \"there\"", "<b>hi</b>", std::nullopt},
     R"({"type":"clipboard","text":"hi \"there\"","html":"<b>hi</b>"})"},
    {"clipboard_image", ClipboardImagePayload{"image/png", 4294967295U, 0},
     R"({"type":"clipboard_image","mime":"image/png","width":4294967295,"height":0})"},
    {"link_without_title", LinkPayload{"https://a.b", std::nullopt}, R"({"type":"link","url":"https://a.b"})"},
    {"handoff", HandoffDocumentPayload{file("d.pdf", 3), R"({"page":2})"},
     R"({"type":"handoff_document","file":{"path":"/data/d.pdf","name":"d.pdf","size":3,"mtime_ms":-5,"staged":false},)"
     R"("position_json":"{\"page\":2}"})"},
    {"recording_without_markers", RecordingPayload{file("r.m4a", 18446744073709551615ULL), {}},
     R"({"type":"recording","file":{"path":"/data/r.m4a","name":"r.m4a","size":18446744073709551615,"mtime_ms":-5,)"
     R"("staged":false},"markers":[]})"},
    {"recording_with_markers", RecordingPayload{file("r.m4a", 1), {{5, "start"}, {9, std::nullopt}}},
     R"({"type":"recording","file":{"path":"/data/r.m4a","name":"r.m4a","size":1,"mtime_ms":-5,"staged":false},)"
     R"("markers":[{"at_ms":5,"label":"start"},{"at_ms":9}]})"},
    {"task", TaskNotifyPayload{task(true)},
     R"({"type":"task_notify","task":{"id":"t1","title":"Build","active":true,"elapsed_ms":1234,"exit_code":-1}})"},
    {"camera", CameraRequestPayload{"req-1", CaptureMode::Scan},
     R"({"type":"camera_request","request_id":"req-1","mode":"scan"})"},
};

// Case names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, PayloadRoundTrip, testing::ValuesIn(round_trips),
                         [](const auto& info) { return info.param.name; });

TEST(PayloadJson, PathThatIsNotUtf8CannotBeWritten) {
    // The bytes ff and fe occur nowhere in valid UTF-8, so this path has no faithful form in JSON.
    // The writer returns an error instead of substituting characters.
    FilesPayload p{{QueuedFileSpec{std::filesystem::path(std::string("/tmp/\xff\xfe")), "x", {}, 1, 0, false}}};
    auto json = payload_to_json(p);
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error(), "path contains invalid UTF-8 characters");
}

// --- strict reading ------------------------------------------------------------------------------

struct ReadCase {
    std::string name;
    std::string json;
    std::optional<QueuePayload> expected;  // none: unreadable
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class PayloadRead : public testing::TestWithParam<ReadCase> {};

TEST_P(PayloadRead, ReadsOrRefuses) {
    EXPECT_EQ(payload_from_json(GetParam().json), GetParam().expected);
}

// Several numeric refusals lie one step outside the type: 2^64 for size, -2^63-1 for mtime_ms,
// 2^32 for width and 2^31 for exit_code. Integers must also be written as integers, so 1.0 and 1e3
// are refused although their values are whole. Null in an optional member reads as absent and
// unknown members are skipped, but a repeated member is refused, at the top and inside the task. A
// missing staged reads as false, whereas a missing mtime_ms refuses the whole payload.
const std::vector<ReadCase> reads = {
    {"type_last", R"({"url":"u","type":"link"})", LinkPayload{"u", std::nullopt}},
    {"white_space_around", " \n{\"type\" : \"link\", \"url\" : \"u\"}\t", LinkPayload{"u", std::nullopt}},
    {"unknown_members_ignored", R"({"type":"link","url":"u","extra":{"deep":[1,2.5]},"title":null})",
     LinkPayload{"u", std::nullopt}},
    {"tag_capitalised", R"({"type":"Files","files":[]})", std::nullopt},
    {"tag_singular", R"({"type":"file","files":[]})", std::nullopt},
    {"duplicate_member", R"({"type":"link","url":"a","url":"b"})", std::nullopt},
    {"duplicate_nested_member", R"({"type":"task_notify","task":{"id":"1","id":"2","title":"t","active":true}})",
     std::nullopt},
    {"trailing_garbage", R"({"type":"link","url":"u"} x)", std::nullopt},
    {"two_values", R"({"type":"link","url":"u"}{})", std::nullopt},
    {"not_an_object", R"(["link"])", std::nullopt},
    {"wrong_type", R"({"type":"link","url":5})", std::nullopt},
    {"missing_required", R"({"type":"clipboard"})", std::nullopt},
    {"staged_absent_reads_false", R"({"type":"files","files":[{"path":"p","name":"n","size":1,"mtime_ms":2}]})",
     FilesPayload{{QueuedFileSpec{"p", "n", std::nullopt, 1, 2, false}}}},
    {"mtime_missing", R"({"type":"files","files":[{"path":"p","name":"n","size":1}]})", std::nullopt},
    {"folder_null", R"({"type":"files","files":[{"path":"p","name":"n","folder":null,"size":1,"mtime_ms":2}]})",
     FilesPayload{{QueuedFileSpec{"p", "n", std::nullopt, 1, 2, false}}}},
    {"size_fraction", R"({"type":"files","files":[{"path":"p","name":"n","size":1.0,"mtime_ms":2}]})", std::nullopt},
    {"size_exponent", R"({"type":"files","files":[{"path":"p","name":"n","size":1e3,"mtime_ms":2}]})", std::nullopt},
    {"size_above_u64", R"({"type":"files","files":[{"path":"p","name":"n","size":18446744073709551616,"mtime_ms":2}]})",
     std::nullopt},
    {"mtime_below_i64",
     R"({"type":"files","files":[{"path":"p","name":"n","size":1,"mtime_ms":-9223372036854775809}]})", std::nullopt},
    {"width_above_u32", R"({"type":"clipboard_image","mime":"m","width":4294967296,"height":1})", std::nullopt},
    {"width_negative", R"({"type":"clipboard_image","mime":"m","width":-1,"height":1})", std::nullopt},
    {"task_elapsed_absent", R"({"type":"task_notify","task":{"id":"1","title":"t","active":false,"exit_code":null}})",
     TaskNotifyPayload{[] {
         // Leaves active, elapsed_ms and exit_code at their defaults; the case holds only while
         // these equal active false, an absent elapsed time and a null exit code.
         protocol::TaskNotify t;
         t.id = "1";
         t.title = "t";
         return t;
     }()}},
    {"task_active_missing", R"({"type":"task_notify","task":{"id":"1","title":"t"}})", std::nullopt},
    {"exit_code_above_i32", R"({"type":"task_notify","task":{"id":"1","title":"t","active":true,"exit_code":2147483648}})",
     std::nullopt},
    {"recording_markers_missing",
     R"({"type":"recording","file":{"path":"p","name":"n","size":1,"mtime_ms":2}})", std::nullopt},
    {"camera_mode_unknown", R"({"type":"camera_request","request_id":"r","mode":"video"})", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, PayloadRead, testing::ValuesIn(reads), [](const auto& info) { return info.param.name; });

// --- sealing -------------------------------------------------------------------------------------

TEST(PayloadSealing, SealedTextOpensOnlyWithTheProtector) {
    test::FakeProtector protector;
    const std::string json = R"({"type":"link","url":"https://secret.example"})";
    auto sealed = seal_payload_json(protector, json);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(sealed->starts_with("sealed1:"));
    EXPECT_EQ(sealed->find("secret"), std::string::npos);
    EXPECT_EQ(read_payload_json(&protector, *sealed), payload_from_json(json));
    // A sealed value is never read as it stands: without a protector it does not read at all.
    EXPECT_EQ(read_payload_json(nullptr, *sealed), std::nullopt);
    // This text fails at base64 decoding, whereas QUJD on the next line is well-formed base64 and
    // gets as far as the protector.
    EXPECT_EQ(read_payload_json(&protector, "sealed1:not base64!"), std::nullopt);
    EXPECT_EQ(read_payload_json(&protector, "sealed1:" + std::string("QUJD")), std::nullopt);  // refused by it
}

TEST(PayloadSealing, PrefixIsExactAndCaseSensitive) {
    test::FakeProtector protector;
    // Without the colon this is not a sealed value, so it is tried as JSON and fails there. Plain
    // JSON still reads when a protector is given, as the last line shows.
    EXPECT_EQ(read_payload_json(&protector, "sealed1"), std::nullopt);
    EXPECT_EQ(read_payload_json(&protector, "SEALED1:{}"), std::nullopt);  // read as plain JSON
    EXPECT_EQ(read_payload_json(&protector, R"({"type":"link","url":"u"})"), std::optional<QueuePayload>(LinkPayload{"u", {}}));
}

TEST(PayloadSealing, ProtectorFailureIsInternalWithItsText) {
    test::FakeProtector protector;
    // Makes the fake refuse to protect. Both the JSON and the blob path must turn that into an
    // internal error that keeps the protector's own words.
    protector.fail_protect = true;
    auto sealed = seal_payload_json(protector, "{}");
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().message(), "internal error: protector is locked");
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    EXPECT_EQ(seal_blob(protector, bytes).error().message(), "internal error: protector is locked");
}

// --- kinds and texts -----------------------------------------------------------------------------

TEST(QueueKindWords, ParseIsExact) {
    // Walks the nine kinds by their numeric values 0 to 8; each word must parse back to the kind
    // that produced it. A tenth kind would be skipped until this bound is raised.
    for (int i = 0; i <= 8; ++i) {
        const auto kind = static_cast<QueueKind>(i);
        EXPECT_EQ(parse_queue_kind(to_string(kind)), kind);
    }
    EXPECT_EQ(parse_queue_kind("Files"), std::nullopt);
    EXPECT_EQ(parse_queue_kind(" files"), std::nullopt);
    EXPECT_EQ(parse_queue_kind("files "), std::nullopt);
    EXPECT_EQ(parse_queue_kind(""), std::nullopt);
}

struct TextCase {
    std::string name;
    QueuePayload payload;
    SendTexts shown;
    // The redacted pair, as the queue keeps it in its unsealed title and detail columns. It equals
    // shown for kinds that are not redacted, such as files and camera requests.
    SendTexts stored;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class PayloadTexts : public testing::TestWithParam<TextCase> {};

TEST_P(PayloadTexts, DescribeAndRedact) {
    EXPECT_EQ(describe(GetParam().payload), GetParam().shown);
    EXPECT_EQ(redacted_describe(GetParam().payload), GetParam().stored);
}

// Takes 160 bytes for 80 characters, so it stays uncut only if the title limit counts characters
// and not bytes.
const std::string eighty_letters = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "\u00e9";  // two bytes each
    return s;
}();

// Clipboard titles have their white space folded and are limited to 80 characters: 80 stay whole,
// while 81 become 79 plus an ellipsis, which is 80 again. A blank folder name falls back to the
// first part of a file's folder, so Trip/Day 1 gives Trip, and failing that to the word Folder.
// Clipboard, image, link and task texts are redacted in the stored pair. The character escapes
// take exactly four hex digits, so the 480 after the multiplication sign stays plain digits.
const std::vector<TextCase> texts = {
    {"no_files", FilesPayload{}, {"Files", "0 files"}, {"Files", "0 files"}},
    {"one_file", FilesPayload{{file("a", 1)}}, {"a", "1 file"}, {"a", "1 file"}},
    {"three_files", FilesPayload{{file("a", 1), file("b", 1), file("c", 1)}}, {"a (+2 more)", "3 files"},
     {"a (+2 more)", "3 files"}},
    {"folder_named", FolderPayload{"Photos", {file("a", 1)}}, {"Photos", "Folder \u00b7 1 file"},
     {"Photos", "Folder \u00b7 1 file"}},
    {"folder_blank_root", FolderPayload{"  ", {file("a", 1, "Trip/Day 1"), file("b", 1)}},
     {"Trip", "Folder \u00b7 2 files"}, {"Trip", "Folder \u00b7 2 files"}},
    {"folder_blank_no_files", FolderPayload{"", {}}, {"Folder", "Folder \u00b7 0 files"},
     {"Folder", "Folder \u00b7 0 files"}},
    {"clip_folds_space", ClipboardPayload{"  a\n\tb   c ", {}, {}}, {"a b c", "Clipboard text"},
     {"Copied text", "Clipboard text"}},
    {"clip_blank", ClipboardPayload{" \n ", {}, {}}, {"Copied text", "Clipboard text"},
     {"Copied text", "Clipboard text"}},
    {"clip_80", ClipboardPayload{std::string(80, 'x'), {}, {}}, {std::string(80, 'x'), "Clipboard text"},
     {"Copied text", "Clipboard text"}},
    {"clip_81", ClipboardPayload{std::string(81, 'x'), {}, {}}, {std::string(79, 'x') + "\u2026", "Clipboard text"},
     {"Copied text", "Clipboard text"}},
    {"clip_80_non_ascii", ClipboardPayload{eighty_letters, {}, {}}, {eighty_letters, "Clipboard text"},
     {"Copied text", "Clipboard text"}},
    {"image_sized", ClipboardImagePayload{"image/png", 640, 480}, {"Copied image", "image/png \u00b7 640\u00d7480"},
     {"Copied image", "Clipboard image"}},
    {"image_unsized", ClipboardImagePayload{"image/png", 640, 0}, {"Copied image", "image/png"},
     {"Copied image", "Clipboard image"}},
    {"link_titled", LinkPayload{"https://x", "  Page "}, {"Page", "https://x"}, {"Link", "Link"}},
    {"link_blank_title", LinkPayload{"https://x", "   "}, {"https://x", "https://x"}, {"Link", "Link"}},
    {"handoff", HandoffDocumentPayload{file("d.pdf", 1), {}}, {"d.pdf", "Document handoff"},
     {"d.pdf", "Document handoff"}},
    {"recording_one_marker", RecordingPayload{file("r", 1), {{1, {}}}}, {"r", "Voice recording \u00b7 1 marker"},
     {"r", "Voice recording \u00b7 1 marker"}},
    {"recording_two_markers", RecordingPayload{file("r", 1), {{1, {}}, {2, {}}}},
     {"r", "Voice recording \u00b7 2 markers"}, {"r", "Voice recording \u00b7 2 markers"}},
    {"task_running", TaskNotifyPayload{task(true)}, {"Build", "Task started"}, {"Task", "Task"}},
    {"task_done", TaskNotifyPayload{task(false)}, {"Build", "Task finished"}, {"Task", "Task"}},
    {"camera_photo", CameraRequestPayload{"id", CaptureMode::Photo}, {"Take photo with phone", "Camera request"},
     {"Take photo with phone", "Camera request"}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, PayloadTexts, testing::ValuesIn(texts), [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::core::store
