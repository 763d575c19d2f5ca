/*
 * Runs a SQLite wrapper against a real database file and checks what callers see of binding, error
 * reporting, results, statement caching and strict column reads. A fixture opens the connection
 * and fills one small table, and the tests send SQL through it as a query object that a finishing
 * call such as run or one_row consumes. Three tables of cases drive parameterized tests, so a new
 * bound type, finishing call or column mismatch needs one more entry rather than another test
 * body. Expected values lean on the three seeded rows, so changing the seed data means rechecking
 * the tests that read them.
 */
#include "store/sqlite.hpp"

#include "store/test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace vellumtide::core::store::sql {
namespace {

using test::TempDir;

class SqliteTest : public testing::Test {
protected:
    // GoogleTest skips the test body after a fatal failure here, so tests can use conn without
    // checking that it opened.
    void SetUp() override {
        auto opened = Connection::open(dir.db());
        ASSERT_TRUE(opened) << opened.error();
        conn = std::move(*opened);
        // The NULLs are deliberate: row 2 has no data and row 3 has no name, while row 1 is
        // complete. Both the strict column test and the type mismatch cases depend on this layout.
        ASSERT_TRUE(
            conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB);"
                      "INSERT INTO t VALUES (1, 'one', x'01'), (2, 'two', NULL), (3, NULL, x'0303');"));
    }

    // Declared before conn because members are destroyed in reverse order: the connection goes
    // first, while the directory object holding its database still exists.
    TempDir dir;
    Connection conn;
};

// --- binding by type ----------------------------------------------------------------------------

struct BindCase {
    const char* name;
    std::function<Query(Connection&)> query;  // binds one value to ?1
    const char* type;                         // SQLite's typeof(?1)
    const char* quoted;                       // SQLite's quote(?1)
};

class BindByType : public SqliteTest, public testing::WithParamInterface<BindCase> {};

// The result has two layers, checked in turn: the outer one holds an error if the query failed,
// the inner one is empty if no row came back. Reading the pair is valid once both have passed.
TEST_P(BindByType, StoresTheValueWithItsStorageClass) {
    const BindCase& c = GetParam();
    auto row = c.query(conn).one_row([](const Statement& s) { return std::pair(s.text(0), s.text(1)); });
    ASSERT_TRUE(row) << row.error();
    ASSERT_TRUE(*row);
    EXPECT_EQ((*row)->first, c.type);
    EXPECT_EQ((*row)->second, c.quoted);
}

// Naming ?1 twice lets a single bound value feed both columns. SQLite itself reports the storage
// class and the literal form, so the check doesn't depend on the wrapper's own typed readers for
// integers or blobs.
constexpr const char* probe = "SELECT typeof(?1), quote(?1)";

// Each entry pairs a C++ argument type with what SQLite must have received. Uint32Max guards the
// widening to 64 bits: squeezed through a signed 32-bit integer, 4294967295 would come back as -1.
const BindCase bind_cases[] = {
    {"Int64", [](Connection& c) { return c.query(probe, std::int64_t{-42}); }, "integer", "-42"},
    {"Uint32Max", [](Connection& c) { return c.query(probe, std::uint32_t{4294967295U}); }, "integer", "4294967295"},
    {"BoolTrue", [](Connection& c) { return c.query(probe, true); }, "integer", "1"},
    {"BoolFalse", [](Connection& c) { return c.query(probe, false); }, "integer", "0"},
    {"String", [](Connection& c) { return c.query(probe, std::string("it's")); }, "text", "'it''s'"},
    {"Literal", [](Connection& c) { return c.query(probe, "abc"); }, "text", "'abc'"},
    {"ByteVector",
     [](Connection& c) {
         return c.query(probe, std::vector<std::uint8_t>{0xab, 0x01});
     },
     "blob", "X'AB01'"},
    {"ByteArray",
     [](Connection& c) {
         // The leading zero byte must survive, which would fail if the blob's length were found by
         // looking for a terminator.
         return c.query(probe, std::array<std::uint8_t, 2>{0, 0xff});
     },
     "blob", "X'00FF'"},
    // An empty blob stays a blob: SQLite would bind NULL for the null data pointer of an empty span.
    {"EmptyBlob", [](Connection& c) { return c.query(probe, std::vector<std::uint8_t>{}); }, "blob", "X''"},
    // An empty text stays a text, also when its view has no data pointer at all.
    {"EmptyString", [](Connection& c) { return c.query(probe, std::string()); }, "text", "''"},
    {"EmptyViewWithoutData", [](Connection& c) { return c.query(probe, std::string_view()); }, "text", "''"},
    {"Nullopt", [](Connection& c) { return c.query(probe, std::nullopt); }, "null", "NULL"},
    {"EmptyOptionalText", [](Connection& c) { return c.query(probe, std::optional<std::string>()); }, "null", "NULL"},
    {"OptionalText", [](Connection& c) { return c.query(probe, std::optional<std::string>("x")); }, "text", "'x'"},
    {"OptionalBlob",
     [](Connection& c) {
         // The braces make a vector with one element of value 7, not seven elements, hence the
         // single byte X'07'.
         return c.query(probe, std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{7}));
     },
     "blob", "X'07'"},
};

// The case name becomes the suffix of the test name, so it must be unique within the table and
// avoid spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Sqlite, BindByType, testing::ValuesIn(bind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqliteTest, BindsValuesInOrderToNumberedParameters) {
    // The placeholders appear out of order on purpose. Values go to ?1='a', ?2='b', ?3='c', so the
    // text reads a-c-b; binding by order of appearance would give a-b-c.
    auto row = conn.query("SELECT ?1 || '-' || ?3 || '-' || ?2", "a", "b", "c").one_row([](const Statement& s) {
        return s.text(0);
    });
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(*row, "a-c-b");
}

// --- failures reach the caller, whichever way the query is finished --------------------------------

struct FinishCase {
    const char* name;
    std::function<Result<void>(Query)> finish;  // drops the value, keeps the error
};

// The finishing calls return results with different value types. Reducing them to success or error
// gives them one signature, so they fit in the same table.
template <typename T>
Result<void> error_only(Result<T> r) {
    if (!r) {
        return std::unexpected(std::move(r.error()));
    }
    return {};
}

// Each lambda owns its query and moves it into the finishing call, which uses it up. Finish and
// ForEachRow already carry no value, so they skip error_only.
const FinishCase finish_cases[] = {
    {"Run", [](Query q) { return error_only(std::move(q).run()); }},
    {"Finish", [](Query q) { return std::move(q).finish(); }},
    {"Exists", [](Query q) { return error_only(std::move(q).exists()); }},
    {"OneRow", [](Query q) { return error_only(std::move(q).one_row([](const Statement& s) { return s.int64(0); })); }},
    {"AllRows",
     [](Query q) { return error_only(std::move(q).all_rows([](const Statement& s) { return s.int64(0); })); }},
    {"ForEachRow", [](Query q) { return std::move(q).for_each_row([](const Statement&) {}); }},
};

class QueryFailure : public SqliteTest, public testing::WithParamInterface<FinishCase> {};

TEST_P(QueryFailure, ReportsAPrepareError) {
    // Creating the query doesn't return an error to check, even for bad SQL; the failure comes out
    // of the finishing call.
    auto r = GetParam().finish(conn.query("SELECT nope FROM t"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RequestError::Kind::Storage);
    EXPECT_NE(r.error().detail().find("no such column: nope"), std::string::npos) << r.error();
}

TEST_P(QueryFailure, ReportsABindError) {
    // Two values for a statement with one parameter.
    auto r = GetParam().finish(conn.query("SELECT id FROM t WHERE id = ?1", 1, 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RequestError::Kind::Storage);
    EXPECT_NE(r.error().detail().find("column index out of range"), std::string::npos) << r.error();
}

TEST_P(QueryFailure, ReportsAStepError) {
    // Prepares and binds, then fails on the step: the sum overflows.
    auto r = GetParam().finish(conn.query("SELECT SUM(x) FROM (SELECT 9223372036854775807 AS x UNION ALL SELECT 1)"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RequestError::Kind::Storage);
    EXPECT_NE(r.error().detail().find("integer overflow"), std::string::npos) << r.error();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, QueryFailure, testing::ValuesIn(finish_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqliteTest, RunReportsAConstraintAndChangesNothing) {
    auto r = conn.query("INSERT INTO t (id, name) VALUES (?1, ?2)", 1, "again").run();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().detail().find("UNIQUE constraint failed"), std::string::npos) << r.error();
    // Reads the row back to show that the rejected insert left 'one' in place rather than
    // replacing it with 'again'.
    auto name = conn.query("SELECT name FROM t WHERE id = 1").one_row([](const Statement& s) { return s.text(0); });
    ASSERT_TRUE(name && *name);
    EXPECT_EQ(**name, "one");
}

TEST_F(SqliteTest, ReaderErrorStopsTheWalkAndIsReturned) {
    int calls = 0;
    // The explicit return type is needed because the two return statements yield different types.
    // An error returned by the reader becomes the error of all_rows itself.
    auto rows = conn.query("SELECT id FROM t ORDER BY id").all_rows([&](const Statement& s) -> Result<std::int64_t> {
        ++calls;
        if (s.int64(0) == 2) {
            return std::unexpected(RequestError::storage("bad row 2"));
        }
        return s.int64(0);
    });
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().detail(), "bad row 2");
    // ORDER BY makes the count predictable: row 1 is read, row 2 fails, and row 3 is never
    // visited.
    EXPECT_EQ(calls, 2);
}

// --- results ------------------------------------------------------------------------------------

TEST_F(SqliteTest, NoRowIsNoneNotAnError) {
    // No row has id 99, so the call succeeds with an empty inner value. Callers must therefore
    // test both layers before using a row.
    auto one = conn.query("SELECT name FROM t WHERE id = ?1", 99).one_row([](const Statement& s) { return s.text(0); });
    ASSERT_TRUE(one) << one.error();
    EXPECT_FALSE(*one);

    auto exists = conn.query("SELECT 1 FROM t WHERE id = ?1", 99).exists();
    ASSERT_TRUE(exists) << exists.error();
    EXPECT_FALSE(*exists);

    auto all = conn.query("SELECT id FROM t WHERE id > ?1", 99).all_rows([](const Statement& s) { return s.int64(0); });
    ASSERT_TRUE(all) << all.error();
    EXPECT_TRUE(all->empty());
}

TEST_F(SqliteTest, RunCountsChangedRows) {
    // Rows 2 and 3 match, giving 2. Matching nothing, as in the delete below, is a success with a
    // count of 0.
    auto changed = conn.query("UPDATE t SET name = ?1 WHERE id >= ?2", "x", 2).run();
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, 2);
    auto none = conn.query("DELETE FROM t WHERE id = ?1", 99).run();
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, 0);
}

TEST_F(SqliteTest, CachedQueryIsReusedWithFreshValues) {
    constexpr std::string_view sql = "SELECT name FROM t WHERE id = ?1";
    // Going back to id 1 in the third pass shows that neither the binding nor the row of the
    // second pass lingers in the reused statement.
    for (auto [id, name] : {std::pair(1, "one"), std::pair(2, "two"), std::pair(1, "one")}) {
        auto row = conn.query_cached(sql, id).one_row([](const Statement& s) { return s.text(0); });
        ASSERT_TRUE(row && *row);
        EXPECT_EQ(**row, name);
        // Three runs of the same SQL text must leave one cached statement, not three.
        EXPECT_EQ(conn.cached_statements(), 1U);
    }
    // Handed back unbound: running it with no value sees NULL, not the last id.
    auto row = conn.query_cached(sql).one_row([](const Statement& s) { return s.text(0); });
    ASSERT_TRUE(row) << row.error();
    EXPECT_FALSE(*row);
}

// --- strict columns -----------------------------------------------------------------------------

TEST_F(SqliteTest, StrictColumnsReadEveryTypeAndAcceptNulls) {
    // Template types match columns by position. Row 2 supplies a NULL blob, which an optional type
    // accepts as an empty optional.
    auto row = conn.query("SELECT id, name, name, data FROM t WHERE id = 2").one_row([](const Statement& s) {
        return s.strict_columns<std::int64_t, std::optional<std::string>, std::optional<std::string>,
                                std::optional<std::vector<std::uint8_t>>>();
    });
    ASSERT_TRUE(row) << row.error();
    ASSERT_TRUE(*row);
    EXPECT_EQ(**row, std::tuple(std::int64_t{2}, std::optional<std::string>("two"), std::optional<std::string>("two"),
                                std::optional<std::vector<std::uint8_t>>()));
}

struct TypeCase {
    const char* name;
    const char* select;  // the columns read as (text, integer) from row 1
    const char* message;
};

class StrictColumnType : public SqliteTest, public testing::WithParamInterface<TypeCase> {};

// The error produced inside the reader surfaces as the outer error of one_row, not as an empty
// row. The whole message is compared, so it pins the column index, its alias and the expected
// type.
TEST_P(StrictColumnType, FailsOnTheFirstWrongColumn) {
    auto row = conn.query(GetParam().select).one_row([](const Statement& s) {
        return s.strict_columns<std::string, std::int64_t>();
    });
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().kind(), RequestError::Kind::Storage);
    EXPECT_EQ(row.error().detail(), GetParam().message);
}

// Strict reads don't convert: integer 1 is refused as text instead of becoming '1', and NULL is
// refused because std::string isn't optional. In the last case both columns are wrong, but only
// index 0 is reported.
const TypeCase type_cases[] = {
    {"IntegerForText", "SELECT id AS a, id AS b FROM t WHERE id = 1",
     "invalid column type at index 0 (a): expected text"},
    {"TextForInteger", "SELECT name AS a, name AS b FROM t WHERE id = 1",
     "invalid column type at index 1 (b): expected integer"},
    {"NullForText", "SELECT NULL AS a, id AS b FROM t WHERE id = 1",
     "invalid column type at index 0 (a): expected text"},
    {"BlobForInteger", "SELECT name AS a, data AS b FROM t WHERE id = 1",
     "invalid column type at index 1 (b): expected integer"},
    {"BothWrongNamesTheFirst", "SELECT data AS a, name AS b FROM t WHERE id = 1",
     "invalid column type at index 0 (a): expected text"},
};

INSTANTIATE_TEST_SUITE_P(Sqlite, StrictColumnType, testing::ValuesIn(type_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::core::store::sql
