#pragma once
// Shared pieces of the store tests: a fresh data folder per test, device ids, a fake key
// protector, and raw SQL through an independent connection.

#include "vellumtide/core/key_protector.hpp"
#include "vellumtide/core/store/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vellumtide::core::store::test {

/// A fresh folder under the system temp folder, removed with the object.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() /
                 ("vellumtide-store-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path db() const { return m_path / "vellumtide.db"; }

private:
    std::filesystem::path m_path;
};

inline protocol::DeviceId device(std::uint8_t n) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(n);
    return protocol::DeviceId(bytes);
}

/// Reversible and visibly different from the input; refuses anything it did not make.
class FakeProtector : public KeyProtector {
public:
    std::expected<std::vector<std::uint8_t>, ProtectError> protect(std::span<const std::uint8_t> plain) const override {
        if (fail_protect) {
            return std::unexpected(ProtectError{"protector is locked"});
        }
        std::vector<std::uint8_t> out = {'F', 'K'};
        for (auto b : plain) out.push_back(static_cast<std::uint8_t>(b ^ 0x5a));
        return out;
    }
    std::expected<std::vector<std::uint8_t>, ProtectError> unprotect(std::span<const std::uint8_t> sealed) const override {
        if (sealed.size() < 2 || sealed[0] != 'F' || sealed[1] != 'K') {
            return std::unexpected(ProtectError{"not sealed by this key"});
        }
        std::vector<std::uint8_t> out;
        for (auto b : sealed.subspan(2)) out.push_back(static_cast<std::uint8_t>(b ^ 0x5a));
        return out;
    }
    bool fail_protect = false;
};

/// An independent connection to the same file, for set-up and checks behind the store's back.
class RawDb {
public:
    explicit RawDb(const std::filesystem::path& file) {
        if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << file;
        }
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~RawDb() { sqlite3_close(m_db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            ADD_FAILURE() << "SQL failed: " << (err ? err : "?") << "\n" << sql;
        }
        sqlite3_free(err);
    }
    /// First column of the first row as text ("" when no row, "NULL" for null).
    std::string scalar(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(m_db) << "\n" << sql;
            return {};
        }
        std::string out;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(stmt, 0);
            out = t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        sqlite3_finalize(stmt);
        return out;
    }
    std::int64_t count(const std::string& table) { return std::stoll(scalar("SELECT COUNT(*) FROM " + table)); }

private:
    sqlite3* m_db = nullptr;
};

/// Runs a Python 3 script (kept in `dir`) and returns its standard output: checks read the file
/// with Python's own SQLite module, independent of this code.
inline std::string run_python(const std::filesystem::path& dir, const std::string& script) {
    const auto file = dir / "check.py";
    {
        std::ofstream(file) << script;
    }
    const std::string command = "python3 " + file.string();
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start python3";
        return out;
    }
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (const int status = pclose(pipe); status != 0) {
        ADD_FAILURE() << "python3 failed with status " << status
                      << ": the check needs python3 with its sqlite3 module (Debian package python3; scripts/setup "
                         "installs it)";
    }
    return out;
}

}  // namespace vellumtide::core::store::test
