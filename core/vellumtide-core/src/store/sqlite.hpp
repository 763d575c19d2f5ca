#pragma once
// A thin RAII layer over SQLite's C API: one connection, prepared statements with positional
// parameters, a small statement cache and deferred transactions. Values are always bound, never
// spliced into SQL text.

#include "vellumtide/core/request_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vellumtide::core::store::sql {

template <typename T>
using Result = std::expected<T, RequestError>;

class Connection;

/// One prepared statement. Either owned (finalised on destruction) or borrowed from the
/// connection's cache (reset, unbound and handed back on destruction).
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binding: index is 1-based, as in ?1, ?2, ...
    [[nodiscard]] Result<void> bind(int index, std::int64_t value);
    [[nodiscard]] Result<void> bind(int index, std::string_view text);
    [[nodiscard]] Result<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
    [[nodiscard]] Result<void> bind_null(int index);
    [[nodiscard]] Result<void> bind(int index, const std::optional<std::string>& text);
    [[nodiscard]] Result<void> bind_blob(int index, const std::optional<std::vector<std::uint8_t>>& bytes);

    /// Steps once: true when a row is available, false when done.
    [[nodiscard]] Result<bool> step();
    /// Steps to completion and returns the number of rows changed.
    [[nodiscard]] Result<std::int64_t> run();

    enum class Type { Integer, Float, Text, Blob, Null };
    [[nodiscard]] Type type(int column) const;
    [[nodiscard]] bool is_null(int column) const { return type(column) == Type::Null; }
    // Loose accessors (SQLite converts); strict ones below check the storage type first.
    [[nodiscard]] std::int64_t int64(int column) const;
    [[nodiscard]] double real(int column) const;
    [[nodiscard]] std::string text(int column) const;
    [[nodiscard]] std::vector<std::uint8_t> blob(int column) const;
    [[nodiscard]] std::optional<std::string> optional_text(int column) const;
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> optional_blob(int column) const;

    [[nodiscard]] Result<std::int64_t> strict_int64(int column) const;
    [[nodiscard]] Result<std::string> strict_text(int column) const;
    [[nodiscard]] Result<std::optional<std::string>> strict_optional_text(int column) const;
    [[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>> strict_optional_blob(int column) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, Connection* cache_owner, std::string sql)
        : m_stmt(stmt), m_cache_owner(cache_owner), m_sql(std::move(sql)) {}
    void release();
    [[nodiscard]] RequestError error() const;
    [[nodiscard]] Result<void> check_bind(int rc) const;
    [[nodiscard]] RequestError type_error(int column, std::string_view wanted) const;

    sqlite3_stmt* m_stmt = nullptr;
    Connection* m_cache_owner = nullptr;
    std::string m_sql;
};

/// The one connection. Not thread-safe: its owner serialises every use.
class Connection {
public:
    static constexpr std::size_t cache_capacity = 16;

    /// Opens read-write, creating the file when missing, in multi-thread mode.
    [[nodiscard]] static Result<Connection> open(const std::filesystem::path& file);

    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Runs a script of one or more statements with no parameters (fixed literals only).
    [[nodiscard]] Result<void> exec(const char* script);
    /// Prepares a statement owned by the caller.
    [[nodiscard]] Result<Statement> prepare(std::string_view sql);
    /// Prepares through the cache: a statement with the same text is reused when available.
    [[nodiscard]] Result<Statement> prepare_cached(std::string_view sql);

    [[nodiscard]] std::int64_t last_insert_rowid() const;
    [[nodiscard]] RequestError error() const;
    [[nodiscard]] sqlite3* handle() const { return m_db; }
    [[nodiscard]] std::size_t cached_statements() const { return m_cache.size(); }

private:
    friend class Statement;
    void give_back(std::string sql, sqlite3_stmt* stmt);
    void close();

    sqlite3* m_db = nullptr;
    // Most recently returned first; statements in use are not in here.
    std::vector<std::pair<std::string, sqlite3_stmt*>> m_cache;
};

/// "BEGIN DEFERRED" on construction (through begin); rolled back on destruction unless committed.
class Transaction {
public:
    [[nodiscard]] static Result<Transaction> begin(Connection& conn);
    ~Transaction();
    Transaction(Transaction&& other) noexcept : m_conn(std::exchange(other.m_conn, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    [[nodiscard]] Result<void> commit();

private:
    explicit Transaction(Connection& conn) : m_conn(&conn) {}
    Connection* m_conn;
};

}  // namespace vellumtide::core::store::sql
