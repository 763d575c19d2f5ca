/*
 * Checks the storage messages between their C++ records and their CBOR bodies, and the preparation
 * of a folder listing. A listing is cleaned, sorted and then cut into pages by entries_reply(),
 * and the reader asks for the next page with the number of entries it already has. Request bodies
 * go through decode_request(), which separates a message it does not take from one it takes but
 * finds invalid.
 */
#include "vellumtide/core/storage/wire.hpp"

#include "vellumtide/core/storage/serve.hpp"
#include "vellumtide/protocol/protocol_error.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vellumtide::core::storage {
namespace {

std::vector<std::string> names_of(const std::vector<StorageEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
}

TEST(StorageListing, FoldersFirstThenByLowerCasedNameTiesByExactName) {
    // "z" comes first as the one folder, and cleaning sets its size from 9 to 0. "A.txt" and
    // "a.txt" are equal in lower case, so the exact name decides, capital first. "Äpfel" is
    // compared as "äpfel" and follows "äb".
    std::vector<StorageEntry> entries{{"B.txt", 1, 0, false}, {"a.txt", 1, 0, false}, {"z", 9, 0, true},
                                      {"A.txt", 1, 0, false}, {"Äpfel", 1, 0, false}, {"äb", 1, 0, false}};
    clean_entries(entries);
    sort_entries(entries);
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"z", "A.txt", "a.txt", "B.txt", "äb", "Äpfel"}));
    EXPECT_EQ(entries[0].size, 0u);
}

TEST(StorageListing, CleaningDropsBadNamesAndNegativeTimes) {
    // A bad name drops the entry, but a time before zero is merely raised to 0, so "ok" stays.
    std::vector<StorageEntry> entries{{".", 1, 0, false}, {"a\x01", 1, 0, false}, {"ok", 1, -5, false},
                                      {"", 1, 0, false}, {"x/y", 1, 0, false}};
    clean_entries(entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (StorageEntry{"ok", 1, 0, false}));
}

TEST(StorageListing, CleaningKeepsOneItemPerNameAndOnlySizesAFileCanHave) {
    // The first entry of a name wins, even over a later folder. A file size above INT64_MAX drops
    // the entry while exactly INT64_MAX stays; a folder with such a size is kept, because its size
    // is set to 0 anyway.
    std::vector<StorageEntry> entries{{"twice", 1, 0, false},  {"huge", UINT64_MAX, 0, false},
                                      {"b", 2, 0, false},      {"twice", 9, 0, true},
                                      {"edge", static_cast<std::uint64_t>(INT64_MAX), 0, false},
                                      {"dir", UINT64_MAX, 0, true}, {"b", 3, 0, false}};
    clean_entries(entries);
    EXPECT_EQ(entries, (std::vector<StorageEntry>{{"twice", 1, 0, false},
                                                  {"b", 2, 0, false},
                                                  {"edge", static_cast<std::uint64_t>(INT64_MAX), 0, false},
                                                  {"dir", 0, 0, true}}));
}

TEST(StorageListing, AFolderTooBigForOneFrameComesInPagesWithNoEntryTwice) {
    std::vector<StorageEntry> entries;
    // Names of 206 bytes times 40,000 make over 8 MB of names alone. Starting at 100,000 gives
    // every number six digits, so the order by name is also the order by number.
    for (int i = 0; i < 40'000; ++i) entries.push_back({std::string(200, 'n') + std::to_string(100'000 + i), 7, 1, false});
    sort_entries(entries);
    std::set<std::string> seen;
    std::uint64_t offset = 0;
    int pages = 0;
    while (true) {
        auto reply = entries_reply(entries, offset);
        ASSERT_LE(reply.encode_frame()->size(), protocol::max_frame + 8);
        auto page = decode_entries(reply.b);
        ASSERT_TRUE(page.has_value()) << page.error().text;
        ++pages;
        for (const auto& entry : page->entries) EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
        // The offset counts entries, not bytes, so it relies on the list keeping its order between
        // pages.
        offset += page->entries.size();
        if (!page->more) break;
        // An empty page that promises more would leave the offset where it is and the loop would
        // not end.
        ASSERT_FALSE(page->entries.empty());
    }
    EXPECT_GT(pages, 1);
    EXPECT_EQ(seen.size(), entries.size());
}

TEST(StorageListing, TheLastPageCarriesNoMoreKeyAndAnOffsetPastTheEndGivesNone) {
    const std::vector<StorageEntry> entries{{"a", 1, 0, false}};
    auto last = entries_reply(entries, 0);
    // {"entries": [...]}: one key only.
    ASSERT_TRUE(last.b.has_value());
    // 0xA1 is the CBOR header of a map with one pair; a "more" key would make it 0xA2. The decoder
    // reads the absent key as false.
    EXPECT_EQ(last.b->data()[0], 0xA1);
    auto past = decode_entries(entries_reply(entries, 5).b);
    ASSERT_TRUE(past.has_value());
    EXPECT_TRUE(past->entries.empty());
    EXPECT_FALSE(past->more);
}

TEST(StorageWire, RecordsReadBackAndRequireTheirFields) {
    // The negative middle value must survive the trip: the wire format is signed there, and
    // raising times to 0 is left to clean_entries().
    EXPECT_EQ(decode_read_meta(encode(StorageReadMeta{10, -3, 4})).value(), (StorageReadMeta{10, -3, 4}));
    EXPECT_EQ(decode_write_accept(encode(StorageWriteAccept{77})).value(), (StorageWriteAccept{77}));
    EXPECT_EQ(decode_write_done(encode(StorageWriteDone{5, 1'700'000'000'000})).value(),
              (StorageWriteDone{5, 1'700'000'000'000}));
    // A body of another record lacks "size", and the error has to name the missing field.
    const auto missing = decode_read_meta(encode(StorageWriteAccept{1}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().text.find("size"), std::string::npos);
    protocol::cbor::Writer entry_without_dir;
    // The entry has name, size and modified but no fourth key for the folder flag, which has no
    // default and makes the whole list fail.
    entry_without_dir.map(1).key("entries").array(1).map(3).key("name").text("a").key("size").uint(1).key("modified").uint(0);
    EXPECT_FALSE(decode_entries(entry_without_dir.take()).has_value());
}

TEST(StorageRequests, BodiesAreCheckedBeforeAnythingElse) {
    // The result has two layers: the outer one is empty when decode_request() does not take the
    // message, the inner one holds either the request or the error text.
    const auto decode = [](std::string type, protocol::cbor::Writer body) {
        protocol::Message message(std::move(type));
        message.b = body.take();
        return decode_request(message);
    };
    protocol::cbor::Writer no_path;
    no_path.map(0);
    auto refused = decode("storage.list", std::move(no_path));
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ(refused->error(), "invalid storage.list path");
    protocol::cbor::Writer root;
    root.map(1).key("path").text("");
    auto listing = decode("storage.list", std::move(root));
    ASSERT_TRUE(listing && *listing);
    // An empty path is valid and means the root, while an absent one was refused above. The
    // missing offset becomes 0.
    EXPECT_EQ(std::get<ListRequest>(**listing), (ListRequest{"", 0}));
    protocol::cbor::Writer unconfirmed;
    unconfirmed.map(1).key("path").text("Downloads/a");
    auto removal = decode("storage.delete", std::move(unconfirmed));
    ASSERT_TRUE(removal && *removal);
    // Without a confirmation in the body the flag reads false, so a delete is not taken as
    // confirmed by default.
    EXPECT_EQ(std::get<DeleteRequest>(**removal), (DeleteRequest{"Downloads/a", false}));
    EXPECT_FALSE(decode("storage.read", protocol::cbor::Writer()).has_value());
    EXPECT_EQ(parent_folder("Documents/x/a.txt"), "Documents/x");
    // A name without a slash lies directly in the root, whose path is the empty string.
    EXPECT_EQ(parent_folder("Documents"), "");
}

}  // namespace
}  // namespace vellumtide::core::storage
