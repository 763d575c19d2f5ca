/*
 * Runs SQL on an SQLite database and turns SQLite's result codes into `RequestError` values. A
 * connection prepares a statement, or takes one out of its cache; the statement is bound, stepped
 * and read, and its destructor finalises it or hands it back to that cache. `Query` carries a
 * prepare or bind error along until a finishing call returns it. A transaction runs over the same
 * cache and rolls back on destruction unless its commit succeeded. Cached statements and
 * transactions hold a plain pointer to their connection, so it must outlive them and stay at the
 * same address.
 */
#include "store/sqlite.hpp"

#include <sqlite3.h>

namespace vellumtide::core::store::sql {

namespace {

// With a connection at hand `rc` is ignored and SQLite's message for its latest failed call is
// used, so call this before anything else touches the connection.
RequestError storage_error(sqlite3* db, int rc) {
    if (db != nullptr) {
        return RequestError::storage(sqlite3_errmsg(db));
    }
    return RequestError::storage(sqlite3_errstr(rc));
}

}  // namespace

// --- Statement -------------------------------------------------------------------------------

Statement::~Statement() { release(); }

// The source is left with a null statement, so its `release` does nothing and the handle is given
// up just once.
Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_cache_owner(std::exchange(other.m_cache_owner, nullptr)),
      m_sql(std::move(other.m_sql)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_cache_owner = std::exchange(other.m_cache_owner, nullptr);
        m_sql = std::move(other.m_sql);
    }
    return *this;
}

// A null handle marks an empty or moved-from statement. A borrowed one is reset first, because
// bindings can't be changed in the middle of a run and an unfinished SELECT would hold its read
// transaction open while it sits in the cache. Clearing the bindings keeps old values from
// reaching the next user of the same SQL.
void Statement::release() {
    if (m_stmt == nullptr) {
        return;
    }
    if (m_cache_owner != nullptr) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_cache_owner->give_back(std::move(m_sql), m_stmt);
    } else {
        sqlite3_finalize(m_stmt);
    }
    m_stmt = nullptr;
    m_cache_owner = nullptr;
}

RequestError Statement::error() const { return storage_error(sqlite3_db_handle(m_stmt), SQLITE_ERROR); }

Result<void> Statement::check_bind(int rc) const {
    if (rc != SQLITE_OK) {
        return std::unexpected(error());
    }
    return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(m_stmt, index, value));
}

Result<void> Statement::bind(int index, std::string_view text) {
    // An empty text must still be a text, not NULL: SQLite binds NULL for a null pointer.
    const char* data = text.data() != nullptr ? text.data() : "";
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's buffer may go away as soon
    // as the bind returns.
    return check_bind(sqlite3_bind_text64(m_stmt, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob must still be a blob, not NULL: SQLite binds NULL for a null pointer.
    static const std::uint8_t empty = 0;
    const void* data = bytes.empty() ? &empty : bytes.data();
    return check_bind(sqlite3_bind_blob64(m_stmt, index, data, bytes.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(m_stmt, index)); }

// None becomes NULL, while a present but empty string stays an empty text.
Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Result<void> Statement::bind_blob(int index, const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? bind_blob(index, std::span<const std::uint8_t>(*bytes)) : bind_null(index);
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Any code other than a row or done ends here, a busy database included.
    return std::unexpected(error());
}

Result<std::int64_t> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            break;
        }
    }
    // SQLite keeps this count per connection, for the last completed INSERT, UPDATE or DELETE.
    // After an UPDATE of 3 rows, running a BEGIN would still return 3, so the number means
    // something only for those statements.
    return sqlite3_changes64(sqlite3_db_handle(m_stmt));
}

// Ask for the type before reading the value: once a loose accessor has converted the column,
// SQLite no longer defines what the type call returns.
Statement::Type Statement::type(int column) const {
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Float;
    case SQLITE_TEXT: return Type::Text;
    case SQLITE_BLOB: return Type::Blob;
    default: return Type::Null;
    }
}

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(m_stmt, column); }

double Statement::real(int column) const { return sqlite3_column_double(m_stmt, column); }

// The text call comes before the size call, since it may convert the value and so change its
// length: an integer 42 becomes "42" with size 2. Taking the size from SQLite also keeps embedded
// NUL bytes. NULL reads as an empty string.
std::string Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
}

std::string_view Statement::text_view(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data == nullptr ? std::string_view() : std::string_view(data, static_cast<std::size_t>(size));
}

// SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come out as an
// empty span; `is_null` tells them apart.
std::span<const std::uint8_t> Statement::blob_view(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data == nullptr ? std::span<const std::uint8_t>()
                           : std::span<const std::uint8_t>(data, static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> Statement::blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(data, data + size);
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) {
        return std::nullopt;
    }
    return text(column);
}

std::optional<std::vector<std::uint8_t>> Statement::optional_blob(int column) const {
    if (is_null(column)) {
        return std::nullopt;
    }
    return blob(column);
}

RequestError Statement::type_error(int column, std::string_view wanted) const {
    const char* name = sqlite3_column_name(m_stmt, column);
    return RequestError::storage("invalid column type at index " + std::to_string(column) + " (" +
                                 (name != nullptr ? name : "?") + "): expected " + std::string(wanted));
}

// The check comes first because the loose read would convert: a text '12' would pass as 12. A
// float 1.0 fails here too.
Result<std::int64_t> Statement::strict_int64(int column) const {
    if (type(column) != Type::Integer) {
        return std::unexpected(type_error(column, "integer"));
    }
    return int64(column);
}

Result<std::string> Statement::strict_text(int column) const {
    if (type(column) != Type::Text) {
        return std::unexpected(type_error(column, "text"));
    }
    return text(column);
}

Result<std::optional<std::string>> Statement::strict_optional_text(int column) const {
    const Type t = type(column);
    if (t == Type::Null) {
        return std::optional<std::string>();
    }
    if (t != Type::Text) {
        return std::unexpected(type_error(column, "text or null"));
    }
    return std::optional<std::string>(text(column));
}

// NULL gives none, while a zero-length blob gives a present, empty vector.
Result<std::optional<std::vector<std::uint8_t>>> Statement::strict_optional_blob(int column) const {
    const Type t = type(column);
    if (t == Type::Null) {
        return std::optional<std::vector<std::uint8_t>>();
    }
    if (t != Type::Blob) {
        return std::unexpected(type_error(column, "blob or null"));
    }
    return std::optional<std::vector<std::uint8_t>>(blob(column));
}

// --- Query -----------------------------------------------------------------------------------

Result<std::int64_t> Query::run() && {
    // A failed prepare or bind surfaces here, before any step.
    if (!m_stmt) {
        return std::unexpected(std::move(m_stmt.error()));
    }
    return m_stmt->run();
}

Result<void> Query::finish() && {
    auto changed = std::move(*this).run();
    if (!changed) {
        return std::unexpected(std::move(changed.error()));
    }
    return {};
}

Result<bool> Query::exists() && {
    if (!m_stmt) {
        return std::unexpected(std::move(m_stmt.error()));
    }
    // The statement may stop on its first row; its release, when the query is destroyed, ends the
    // run.
    return m_stmt->step();
}

// --- Connection ------------------------------------------------------------------------------

Result<Connection> Connection::open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and the message lives in it,
        // so it is read before the close. If no handle could be allocated, the text comes from
        // `rc` and closing null does nothing.
        RequestError err = storage_error(db, rc);
        sqlite3_close(db);
        return std::unexpected(std::move(err));
    }
    sqlite3_extended_result_codes(db, 1);
    Connection conn;
    conn.m_db = db;
    return conn;
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_cache(std::move(other.m_cache)) {
    other.m_cache.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
        m_cache = std::move(other.m_cache);
        other.m_cache.clear();
    }
    return *this;
}

// Cached statements are finalised before the database is closed. `sqlite3_close_v2` puts off the
// real close while a caller-owned statement is still alive, but a borrowed one must be gone by
// now, as its release calls back into this object.
void Connection::close() {
    for (auto& entry : m_cache) {
        sqlite3_finalize(entry.second);
    }
    m_cache.clear();
    if (m_db != nullptr) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

Result<void> Connection::exec(const char* script) {
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, script, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message is copied before SQLite's buffer is freed. Statements of the script that ran
        // before the failing one keep their effect unless a transaction around them is rolled
        // back.
        std::string text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return std::unexpected(RequestError::storage(std::move(text)));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed because a string view need not end in NUL. Only the first statement in
    // `sql` is compiled.
    const int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        return std::unexpected(storage_error(m_db, rc));
    }
    return Statement(stmt, nullptr, {});
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->first == sql) {
            // The entry leaves the cache while in use, so two users never share one handle. A
            // nested call with the same SQL finds nothing and prepares a second copy, and both may
            // end up cached.
            Statement stmt(it->second, this, std::move(it->first));
            m_cache.erase(it);
            return stmt;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) {
        return std::unexpected(storage_error(m_db, rc));
    }
    return Statement(stmt, this, std::string(sql));
}

// New entries go in front and the excess is finalised from the back, so with a capacity of 32 the
// 33rd return drops the statement returned longest ago.
void Connection::give_back(std::string sql, sqlite3_stmt* stmt) {
    m_cache.insert(m_cache.begin(), {std::move(sql), stmt});
    while (m_cache.size() > cache_capacity) {
        sqlite3_finalize(m_cache.back().second);
        m_cache.pop_back();
    }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }

RequestError Connection::error() const { return storage_error(m_db, SQLITE_ERROR); }

// --- Transaction -----------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn) {
    // Kept prepared: every write of the store opens one, and parsing it each time showed in profiles.
    if (auto r = conn.query_cached("BEGIN DEFERRED").finish(); !r) {
        return std::unexpected(std::move(r.error()));
    }
    // A deferred BEGIN takes no lock yet, so a busy database shows up only at a later read or
    // write. Moving the transaction into the result nulls the source, which therefore doesn't roll
    // back.
    return Transaction(conn);
}

Transaction::~Transaction() {
    // SQLite rolls back by itself on some errors; autocommit is then on again, and a second
    // ROLLBACK would only fail.
    if (m_conn != nullptr && sqlite3_get_autocommit(m_conn->handle()) == 0) {
        (void)m_conn->exec("ROLLBACK");
    }
}

Result<void> Transaction::commit() {
    auto r = m_conn->query_cached("COMMIT").finish();
    if (!r) {
        return r;  // the destructor rolls back
    }
    // Forgetting the connection keeps the destructor from rolling back a later transaction on it.
    // It also means `commit` must not be called again after it succeeded.
    m_conn = nullptr;
    return {};
}

}  // namespace vellumtide::core::store::sql
