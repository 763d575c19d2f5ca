/*
 * Checks the helper that adds a made-up paired phone to a data folder so that the interface has
 * something to show. One test runs it twice and reads the result back through the store; the other
 * prepares a database marked with a newer schema and compares the whole error text. Each works in
 * its own temporary folder, removed at the end of the test.
 */
#include "vellumtide/core/node/ui_check.hpp"

#include "vellumtide/core/store/store.hpp"
#include "vellumtide/crypto/ed25519.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

namespace vellumtide::core::node::ui_check {
namespace {

class TempFolder {
public:
    TempFolder()
        : m_path(std::filesystem::temp_directory_path() /
                 ("vellumtide-ui-check-" + std::to_string(std::random_device{}()) + "-" +
                  std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        // The overload with an error code does not throw; an exception leaving a destructor would
        // end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would delete the folder while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

TEST(UiCheck, TwoRunsLeaveOnePretendPhone) {
    TempFolder folder;
    const auto first = add_pretend_phone(folder.path());
    ASSERT_TRUE(first.has_value()) << first.error().message();
    const auto second = add_pretend_phone(folder.path());
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_EQ(*first, *second);
    // The id has to be a real Ed25519 public key, not just bytes of the right length.
    EXPECT_TRUE(platform::crypto::ed25519_is_public_key(first->bytes()));

    // Opened afresh from the folder, so the checks below see what was stored on disk.
    auto store = store::Store::open(folder.path());
    ASSERT_TRUE(store.has_value());
    const auto peers = store->peers();
    ASSERT_TRUE(peers.has_value());
    // Stops the test on an empty list, since front() would then be undefined. A count of one also
    // shows that the second run added no duplicate.
    ASSERT_EQ(peers->size(), 1U);
    EXPECT_EQ(peers->front().id, pretend_phone_id());
    EXPECT_EQ(peers->front().name, "UI check phone");
    EXPECT_EQ(peers->front().kind, protocol::DeviceKind::Phone);
    EXPECT_EQ(peers->front().os, "android");
    EXPECT_EQ(peers->front().os_ver, "16");
    EXPECT_EQ(peers->front().model, "Pixel");
    EXPECT_EQ(peers->front().accent, std::nullopt);
    EXPECT_EQ(peers->front().install_id, std::nullopt);
}

TEST(UiCheck, DatabaseOfANewerSchemaIsReported) {
    TempFolder folder;
    sqlite3* db = nullptr;
    // Opening creates the database file, so the helper finds one that already has a schema number.
    ASSERT_EQ(sqlite3_open((folder.path() / store::database_file_name).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99;", nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed first, so this connection can't get in the way of the helper's own.
    sqlite3_close(db);

    const auto added = add_pretend_phone(folder.path());
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(std::string(add_failure_prefix) + added.error().message(),
              "vellumtide: --ui-check: can't add the pretend phone: storage error: the database was created by a "
              "newer Vellumtide (schema 99); please update");
}

}  // namespace
}  // namespace vellumtide::core::node::ui_check
