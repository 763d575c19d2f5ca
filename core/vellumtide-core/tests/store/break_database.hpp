#pragma once
// Breaks a node's store from outside, as a damaged or foreign change to its file would: a statement run on the
// database file through a connection of its own.

#include "vellumtide/core/store/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace vellumtide::core::store_faults {

/// Runs `statement` on the database file in `data_dir`; a failure fails the calling test.
inline void break_database(const std::filesystem::path& data_dir, const char* statement) {
    sqlite3* db = nullptr;
    const auto path = (data_dir / store::database_file_name).string();
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, statement, nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

}  // namespace vellumtide::core::store_faults
