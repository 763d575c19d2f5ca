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
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vellumtide::core::store::sql {

template <typename T>
using Result = std::expected<T, RequestError>;

class Connection;
class Statement;

namespace detail {
template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename T>
struct Unwrapped {
    using type = T;
};
template <typename T>
struct Unwrapped<std::expected<T, RequestError>> {
    using type = T;
};
}  // namespace detail

/// What a row reader `F(const Statement&)` gives, with a `Result` taken off.
template <typename F>
using RowValue = typename detail::Unwrapped<std::invoke_result_t<F&, const Statement&>>::type;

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
    /// Binds by C++ type: integers and bool as INTEGER, anything viewable as text as TEXT, byte
    /// arrays, vectors and spans as BLOB, std::nullopt and empty optionals as NULL.
    template <typename T>
    [[nodiscard]] Result<void> bind_value(int index, const T& value);
    /// Binds `values` to ?1, ?2, ... in order; the first failure stops it.
    template <typename... T>
    [[nodiscard]] Result<void> bind_all(const T&... values);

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
    /// Views into the current row, valid until the statement steps, resets or reads the column as another type.
    [[nodiscard]] std::string_view text_view(int column) const;
    [[nodiscard]] std::span<const std::uint8_t> blob_view(int column) const;
    [[nodiscard]] std::optional<std::string> optional_text(int column) const;
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> optional_blob(int column) const;

    [[nodiscard]] Result<std::int64_t> strict_int64(int column) const;
    [[nodiscard]] Result<std::string> strict_text(int column) const;
    [[nodiscard]] Result<std::optional<std::string>> strict_optional_text(int column) const;
    [[nodiscard]] Result<std::optional<std::vector<std::uint8_t>>> strict_optional_blob(int column) const;
    /// Columns `first`, `first` + 1, ... read strictly, one per type (std::int64_t, std::string,
    /// std::optional<std::string>, std::optional<std::vector<std::uint8_t>>); the first column of
    /// the wrong storage type fails.
    template <typename... T>
    [[nodiscard]] Result<std::tuple<T...>> strict_columns(int first = 0) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, Connection* cache_owner, std::string sql)
        : m_stmt(stmt), m_cache_owner(cache_owner), m_sql(std::move(sql)) {}
    void release();
    [[nodiscard]] RequestError error() const;
    [[nodiscard]] Result<void> check_bind(int rc) const;
    [[nodiscard]] RequestError type_error(int column, std::string_view wanted) const;
    template <typename T>
    [[nodiscard]] Result<T> strict(int column) const;

    sqlite3_stmt* m_stmt = nullptr;
    Connection* m_cache_owner = nullptr;
    std::string m_sql;
};

/// A statement prepared and bound by Connection::query, or the error that stopped that; one of
/// the finishing calls steps it. It borrows the connection: finish it before anything else uses
/// the connection's cache or the connection goes away.
class Query {
public:
    explicit Query(Result<Statement> stmt) : m_stmt(std::move(stmt)) {}

    /// Steps to completion; the number of rows changed.
    [[nodiscard]] Result<std::int64_t> run() &&;
    /// Steps to completion, for a caller that needs no count.
    [[nodiscard]] Result<void> finish() &&;
    /// Steps once: whether there is a row.
    [[nodiscard]] Result<bool> exists() &&;
    /// Steps once and reads that row with `read(const Statement&)`; none when there is no row. A
    /// `read` that returns a Result fails the call with its error.
    template <typename F>
    [[nodiscard]] Result<std::optional<RowValue<F>>> one_row(F&& read) &&;
    /// Reads every row, in order, with `read` (as one_row does) and collects the values.
    template <typename F>
    [[nodiscard]] Result<std::vector<RowValue<F>>> all_rows(F&& read) &&;
    /// Calls `fn(const Statement&)` for every row; a `fn` that returns Result<void> stops the walk
    /// with its error.
    template <typename F>
    [[nodiscard]] Result<void> for_each_row(F&& fn) &&;

private:
    Result<Statement> m_stmt;
};

/// The one connection. Not thread-safe: its owner serialises every use.
class Connection {
public:
    // Room for every statement of a queued send's insert and of its delivery, which alternate.
    static constexpr std::size_t cache_capacity = 32;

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
    /// Prepares `sql` (owned by the caller) and binds `values` to ?1, ?2, ...
    template <typename... T>
    [[nodiscard]] Query query(std::string_view sql, const T&... values);
    /// As query, through the statement cache.
    template <typename... T>
    [[nodiscard]] Query query_cached(std::string_view sql, const T&... values);

    [[nodiscard]] std::int64_t last_insert_rowid() const;
    [[nodiscard]] RequestError error() const;
    [[nodiscard]] sqlite3* handle() const { return m_db; }
    [[nodiscard]] std::size_t cached_statements() const { return m_cache.size(); }

private:
    friend class Statement;
    void give_back(std::string sql, sqlite3_stmt* stmt);
    template <typename... T>
    [[nodiscard]] static Query bound(Result<Statement> stmt, const T&... values);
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

// --- templates -------------------------------------------------------------------------------

template <typename T>
Result<void> Statement::bind_value(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullopt_t>) {
        return bind_null(index);
    } else if constexpr (detail::is_optional<T>) {
        return value ? bind_value(index, *value) : bind_null(index);
    } else if constexpr (std::is_same_v<T, bool>) {
        return bind(index, std::int64_t{value ? 1 : 0});
    } else if constexpr (std::is_integral_v<T>) {
        static_assert(std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t),
                      "an unsigned 64-bit value may not fit an SQLite integer: cap it first");
        return bind(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return bind(index, std::string_view(value));
    } else if constexpr (std::is_convertible_v<const T&, std::span<const std::uint8_t>>) {
        return bind_blob(index, std::span<const std::uint8_t>(value));
    } else {
        static_assert(!sizeof(T), "no SQL binding for this type");
    }
}

template <typename... T>
Result<void> Statement::bind_all(const T&... values) {
    Result<void> r;
    int index = 0;
    (void)((r = bind_value(++index, values)) && ...);
    return r;
}

template <typename T>
Result<T> Statement::strict(int column) const {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        return strict_int64(column);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return strict_text(column);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return strict_optional_text(column);
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::uint8_t>>>) {
        return strict_optional_blob(column);
    } else {
        static_assert(!sizeof(T), "no strict reader for this type");
    }
}

template <typename... T>
Result<std::tuple<T...>> Statement::strict_columns(int first) const {
    std::tuple<Result<T>...> read;
    int column = first;
    // Checked in column order, so the error reported is that of the first bad column.
    [&]<std::size_t... I>(std::index_sequence<I...>) { ((std::get<I>(read) = strict<T>(column++)), ...); }
    (std::index_sequence_for<T...>{});
    std::optional<RequestError> error;
    std::apply([&](const auto&... r) { (void)((r ? true : (error = r.error(), false)) && ...); }, read);
    if (error) {
        return std::unexpected(std::move(*error));
    }
    return std::apply([](auto&... r) { return std::tuple<T...>(std::move(*r)...); }, read);
}

template <typename F>
Result<std::optional<RowValue<F>>> Query::one_row(F&& read) && {
    using Value = RowValue<F>;
    if (!m_stmt) {
        return std::unexpected(std::move(m_stmt.error()));
    }
    auto row = m_stmt->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::optional<Value>();
    }
    if constexpr (std::is_same_v<std::invoke_result_t<F&, const Statement&>, Result<Value>>) {
        auto value = read(std::as_const(*m_stmt));
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        return std::optional<Value>(std::move(*value));
    } else {
        return std::optional<Value>(read(std::as_const(*m_stmt)));
    }
}

template <typename F>
Result<std::vector<RowValue<F>>> Query::all_rows(F&& read) && {
    using Value = RowValue<F>;
    std::vector<Value> out;
    auto walked = std::move(*this).for_each_row([&](const Statement& row) -> Result<void> {
        if constexpr (std::is_same_v<std::invoke_result_t<F&, const Statement&>, Result<Value>>) {
            auto value = read(row);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            out.push_back(std::move(*value));
        } else {
            out.push_back(read(row));
        }
        return {};
    });
    if (!walked) {
        return std::unexpected(std::move(walked.error()));
    }
    return out;
}

template <typename F>
Result<void> Query::for_each_row(F&& fn) && {
    if (!m_stmt) {
        return std::unexpected(std::move(m_stmt.error()));
    }
    for (;;) {
        auto row = m_stmt->step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return {};
        }
        if constexpr (std::is_void_v<std::invoke_result_t<F&, const Statement&>>) {
            fn(std::as_const(*m_stmt));
        } else {
            if (auto r = fn(std::as_const(*m_stmt)); !r) {
                return r;
            }
        }
    }
}

template <typename... T>
Query Connection::query(std::string_view sql, const T&... values) {
    return bound(prepare(sql), values...);
}

template <typename... T>
Query Connection::query_cached(std::string_view sql, const T&... values) {
    return bound(prepare_cached(sql), values...);
}

template <typename... T>
Query Connection::bound(Result<Statement> stmt, const T&... values) {
    if (stmt) {
        if (auto r = stmt->bind_all(values...); !r) {
            return Query(std::unexpected(std::move(r.error())));
        }
    }
    return Query(std::move(stmt));
}

}  // namespace vellumtide::core::store::sql
