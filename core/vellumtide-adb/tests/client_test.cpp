/*
 * Tests the ADB client in stages: its wire format against a scripted socket, its parsing and
 * serial checks as plain calls, its operations against a fake server, and a short run against the
 * real adb program. The Client fixture gives each test a runtime and run(), which blocks the test
 * thread until an operation ends. Operations that must stay pending while the test acts are
 * spawned instead: trackers report through a channel, the silent-server tests through a future.
 * What the fake server saw, such as requests and connections, is checked along with the client's
 * results.
 */
#include "vellumtide/adb/client.hpp"

#include "vellumtide/adb/fake_adb_server.hpp"
#include "vellumtide/adb/scoped_env.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <sys/wait.h>

namespace vellumtide::adb {
namespace {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testing::FakeAdbServer;
using testing::ScopedEnv;

/// A shell command's first `size` bytes of output (a connection is no value a test thread can wait for).
asio::awaitable<std::expected<std::string, AdbError>> shell_output(AdbClient client, std::string serial,
                                                                  std::string command, std::size_t size) {
    auto shell = co_await client.shell(std::move(serial), std::move(command));
    if (!shell) co_return std::unexpected(std::move(shell.error()));
    std::string output(size, '\0');
    // Waits for exactly `size` bytes. A stream that ends sooner gives an error, not a shorter
    // string, so callers must ask for no more than the command prints.
    auto [error, read] = co_await asio::async_read(*shell, asio::buffer(output), asio::as_tuple(asio::use_awaitable));
    if (error) co_return std::unexpected(AdbError::io(error.message()));
    output.resize(read);
    co_return output;
}

// Base of all the fixtures here. The parameterised ones add WithParamInterface to it, so they
// share the runtime, the cleared variable and run().
class Client : public ::testing::Test {
protected:
    std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::start().value();
    // Unsets the variable that restricts serials, so a value in the developer's own environment
    // cannot change the results. Tests of the restriction set it again in a local ScopedEnv.
    ScopedEnv no_limit{only_serial_variable.data(), nullptr};

    // Runs one operation on the runtime and returns its result to the test thread. The 10 s limit
    // is real time, so an operation that hangs fails the test instead of blocking it for good.
    template <typename T>
    T run(asio::awaitable<T> task) {
        auto limited = rt->block_on(runtime::with_timeout(runtime::steady_clock(), 10s, std::move(task)));
        EXPECT_TRUE(limited.has_value()) << "the operation did not finish";
        // EXPECT only records the failure and goes on, and there is no T to return, so the whole
        // test program stops here.
        if (!limited) std::abort();
        return std::move(*limited);
    }
};

// --- the wire format, against a scripted peer ----------------------------------------------------

/// A connected pair: `client` on the runtime for the code under test, `server` synchronous for the script.
struct RawPair {
    asio::io_context io;
    tcp::socket server{io};
    tcp::socket client;

    // One thread can do both ends in turn: the listening socket's backlog completes the connect
    // before accept is called. Port 0 lets the system pick a free port, which local_endpoint then
    // reports.
    explicit RawPair(const asio::any_io_executor& executor) : client(executor) {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
    }
    /// Writes the server's whole answer and ends its sending side.
    void answer(std::string_view bytes) {
        asio::write(server, asio::buffer(bytes.data(), bytes.size()));
        // Lets the code under test read an end of file after the script, which the cases with a
        // truncated answer need. The server can still read the request afterwards.
        server.shutdown(tcp::socket::shutdown_send);
    }
    // Blocks until exactly `size` bytes have come, so a test must pass the full length of the
    // request: four digits plus the text.
    std::string received(std::size_t size) {
        std::string bytes(size, '\0');
        asio::read(server, asio::buffer(bytes));
        return bytes;
    }
};

// The length counts the text only: "host:devices-l" has 14 characters, so 000e, and 18 bytes
// arrive in all. The answer can be written before the request, as it waits in the socket's buffer
// until the client reads it.
TEST_F(Client, RequestsCarryFourLowerCaseHexDigitsOfLength) {
    RawPair pair(rt->executor());
    pair.answer("OKAY");
    EXPECT_TRUE(run(request(pair.client, "host:devices-l")));
    EXPECT_EQ(pair.received(18), "000ehost:devices-l");

    // Sixteen characters carry into the next digit, which shows that the number is hexadecimal and
    // padded with zeros on the left.
    RawPair sixteen(rt->executor());
    sixteen.answer("OKAY");
    EXPECT_TRUE(run(request(sixteen.client, "host:abcdefghijk")));
    EXPECT_EQ(sixteen.received(20), "0010host:abcdefghijk");
}

// One scripted answer and the outcome that request() must make of it.
struct StatusCase {
    std::string name;
    std::string answer;
    std::optional<std::string> error;  // none: success
};

class Status : public Client, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Status, IsReadAsTheProtocolSays) {
    RawPair pair(rt->executor());
    pair.answer(GetParam().answer);
    // The request is the same in each case; only the server's answer varies.
    const auto result = run(request(pair.client, "host:version"));
    if (!GetParam().error) {
        EXPECT_TRUE(result.has_value());
        return;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), *GetParam().error);
}

// A FAIL reason has its own four-digit length: 0013 is 19, the size of "device unauthorized". A
// reason of 256 bytes stays whole and a longer one is cut and gets an ellipsis. In the 0102 case,
// 258 bytes, the two-byte character fills bytes 256 and 257, so the cut falls back to 255. A byte
// that is not UTF-8 shows as the replacement character. The literals are split before "A" because
// a hex escape would otherwise take it as another digit.
INSTANTIATE_TEST_SUITE_P(Client, Status, ::testing::ValuesIn(std::vector<StatusCase>{
    {"Okay", "OKAY", std::nullopt},
    {"OtherWord", "OKAX", "ADB protocol error: unexpected ADB status: OKAX"},
    {"InvalidUtf8Word", "OK\xff" "A", "ADB protocol error: unexpected ADB status: OK\xef\xbf\xbd" "A"},
    {"FailWithReason", "FAIL0013device unauthorized", "ADB server rejected command: device unauthorized"},
    {"FailWithoutReason", "FAIL", "ADB server rejected command: unknown failure"},
    {"FailWithBadLength", "FAILzzzz", "ADB server rejected command: unknown failure"},
    // The longest reason the framing allows is cut to a readable length, never inside a character.
    {"LongestReasonIsCut", "FAILffff" + std::string(0xffff, 'r'),
     "ADB server rejected command: " + std::string(256, 'r') + "\u2026"},
    {"ReasonOfTheLimitIsWhole", "FAIL0100" + std::string(256, 'r'), "ADB server rejected command: " + std::string(256, 'r')},
    {"CutFallsBeforeAWideCharacter", "FAIL0102" + std::string(255, 'r') + "\u00e9r",
     "ADB server rejected command: " + std::string(255, 'r') + "\u2026"},
    {"ClosedEarly", "OK", "ADB I/O error: End of file"},
}), [](const auto& info) { return info.param.name; });

// The error side of `result` holds the expected message text, not an AdbError.
struct HexCase {
    std::string name;
    std::string answer;
    std::expected<std::string, std::string> result;
};

class HexString : public Client, public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexString, IsReadAsTheProtocolSays) {
    RawPair pair(rt->executor());
    pair.answer(GetParam().answer);
    const auto result = run(read_hex_string(pair.client));
    if (GetParam().result) {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, *GetParam().result);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), GetParam().result.error());
    }
}

// Upper-case digits are accepted on reading, though requests are written in lower case: 000A
// announces the ten bytes of "hello worl". A sign, a blank or 0x is refused, although common
// number parsers take them. In the 0002 case c3 opens a two-byte character that 28 cannot
// continue. In the last case 0010 announces 16 bytes but only three come before the end of the
// stream.
INSTANTIATE_TEST_SUITE_P(Client, HexString, ::testing::ValuesIn(std::vector<HexCase>{
    {"Empty", "0000", ""},
    {"UpperCaseDigits", "000Ahello worl", "hello worl"},
    {"LeadingPlus", "+00512345", std::unexpected("ADB protocol error: invalid hex length: +005")},
    {"LeadingMinus", "-00512345", std::unexpected("ADB protocol error: invalid hex length: -005")},
    {"LeadingBlank", " 00512345", std::unexpected("ADB protocol error: invalid hex length:  005")},
    {"HexPrefix", "0x0512345", std::unexpected("ADB protocol error: invalid hex length: 0x05")},
    {"LettersBeyondF", "zzzz", std::unexpected("ADB protocol error: invalid hex length: zzzz")},
    {"LengthNotUtf8", "\xff\xff\xff\xff", std::unexpected("ADB protocol error: invalid hex length")},
    {"PayloadNotUtf8", "0002\xc3\x28", std::unexpected("ADB protocol error: invalid UTF-8 payload")},
    {"ShortPayload", "0010abc", std::unexpected("ADB I/O error: End of file")},
}), [](const auto& info) { return info.param.name; });

// --- device lists, serials, bind errors -----------------------------------------------------------

TEST_F(Client, DeviceListOfTheServerParses) {
    const auto devices = parse_devices(
        "List of devices attached\n"
        "emulator-5554          device product:sdk_gphone model:Pixel_7 device:emu64 transport_id:1\r\n"
        "\n");
    ASSERT_EQ(devices.size(), 1u);
    // The members are serial, state, model, product and transport id; the device: entry is not
    // kept. The heading, the blank line and the carriage return must leave no trace.
    EXPECT_EQ(devices[0], (AdbDevice{"emulator-5554", "device", "Pixel_7", "sdk_gphone", "1"}));
}

struct ParseCase {
    std::string name;
    std::string text;
    DeviceList expected;
};

class DeviceLines : public Client, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(DeviceLines, ParseAsTheProtocolSays) { EXPECT_EQ(parse_devices(GetParam().text), GetParam().expected); }

// A line needs a serial and a state. 128 characters is the longest serial taken, and a slash is
// refused. A key without a value gives an empty string, a missing key gives none, and the last of
// two equal keys counts. The blanks in UnicodeBlanks are an em space and a no-break space. The
// last cases cover bytes that look like UTF-8 but are not valid: a sequence cut short, an encoded
// surrogate, and a slash in an overlong two-byte form.
INSTANTIATE_TEST_SUITE_P(Client, DeviceLines, ::testing::ValuesIn(std::vector<ParseCase>{
    {"EmptyText", "", {}},
    {"SerialWithoutState", "R58M123\n", {}},
    {"SerialOf129", std::string(129, 'a') + " device\n", {}},
    {"SerialOf128", std::string(128, 'a') + " device\n", {{std::string(128, 'a'), "device", {}, {}, {}}}},
    {"SerialWithSlash", "usb/1 device\n", {}},
    {"LaterKeyWins", "X offline model:a model:b product:\n", {{"X", "offline", "b", "", {}}}},
    {"OrderKept", "B device\nA unauthorized usb:1-1\n",
     {{"B", "device", {}, {}, {}}, {"A", "unauthorized", {}, {}, {}}}},
    {"UnicodeBlanks", "\xe2\x80\x83" "C\xc2\xa0" "device\n", {{"C", "device", {}, {}, {}}}},
    // A line that is not UTF-8 is left out; the lines around it are not.
    {"BadByteInASerial", "A device\nB\xff device\nC device\n",
     {{"A", "device", {}, {}, {}}, {"C", "device", {}, {}, {}}}},
    {"CutSequenceInAModel", "A device model:\xc3\nC device model:\xc3\xa9\n",
     {{"C", "device", "\xc3\xa9", {}, {}}}},
    {"EncodedSurrogate", "A device product:\xed\xa0\x80\nC device\n", {{"C", "device", {}, {}, {}}}},
    {"OverlongSlash", "A\xc0\xaf device\n", {}},
}), [](const auto& info) { return info.param.name; });

struct SerialCase {
    std::string name;
    const char* only;  // the variable; null: unset
    std::string serial;
    bool allowed;
};

class Serials : public Client, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(Serials, PassTheCheck) {
    // Overrides the fixture's unset variable for this case; a null value unsets it again.
    ScopedEnv only(only_serial_variable.data(), GetParam().only);
    EXPECT_EQ(serial_allowed(GetParam().serial), GetParam().allowed);
}

// Blanks around the serial and around the variable's value are ignored, so a value of blanks alone
// restricts nothing. The comparison is case-sensitive. The form of a serial is checked even
// without a restriction: inner blanks and semicolons are refused, while the punctuation of a
// network address passes.
INSTANTIATE_TEST_SUITE_P(Client, Serials, ::testing::ValuesIn(std::vector<SerialCase>{
    {"Plain", nullptr, "R58M123", true},
    {"AllowedPunctuation", nullptr, "[fe80::1]:5555_x-y.z", true},
    {"TrimmedSerial", nullptr, "  R58M123 ", true},
    {"Empty", nullptr, "  ", false},
    {"Space", nullptr, "a b", false},
    {"Semicolon", nullptr, "a;reboot", false},
    {"OnlyPaddedMatches", "  emulator-5554 ", "emulator-5554", true},
    {"OnlyOtherRefused", "  emulator-5554 ", "R58M123", false},
    {"OnlyCaseMatters", "r58m123", "R58M123", false},
    {"OnlyBlanksRestrictsNothing", "   ", "R58M123", true},
}), [](const auto& info) { return info.param.name; });

// These texts decide whether a forward with port 0 is tried again. The last one also starts with
// "cannot" but concerns the device's port, where a new local port would not help.
TEST_F(Client, BindErrorsAreFoundWhateverTheirCase) {
    EXPECT_TRUE(is_bind_error("cannot bind listener: Address already in use"));
    EXPECT_TRUE(is_bind_error("CANNOT BIND to 127.0.0.1"));
    EXPECT_TRUE(is_bind_error("port ALREADY IN USE"));
    EXPECT_FALSE(is_bind_error("cannot connect to device port"));
}

// --- against the fake server ------------------------------------------------------------------

TEST_F(Client, DevicesComeFromTheServerWithBlockedSerialsLeftOut) {
    FakeAdbServer fake;
    fake.set_devices("List of devices attached\nemulator-5554 device product:sdk_gphone model:Pixel_7 "
                     "device:emu64 transport_id:1\nR58M123 unauthorized usb:1-1 transport_id:2\n");
    const AdbClient client(fake.address());
    auto all = run(client.devices());
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(*all, (DeviceList{{"emulator-5554", "device", "Pixel_7", "sdk_gphone", "1"},
                                {"R58M123", "unauthorized", {}, {}, "2"}}));

    // The fake still sends both devices, so it is the client that leaves the blocked one out.
    ScopedEnv only(only_serial_variable.data(), "R58M123");
    auto limited = run(client.devices());
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(*limited, (DeviceList{{"R58M123", "unauthorized", {}, {}, "2"}}));
    // Two calls make two requests: the second list was asked for anew, not remembered.
    EXPECT_EQ(fake.requests_starting("host:devices-l").size(), 2u);
}

// With four refusals scripted, only the fifth and last attempt can succeed.
TEST_F(Client, ForwardWithPortZeroTriesFiveFreePorts) {
    FakeAdbServer fake;
    // Gives device port 53319 something to connect to. Without it the fake would refuse the
    // forward for another reason than the bind error, as a later test uses on purpose.
    fake.pipe_forward(53319, fake.address());
    fake.refuse_forwards(4, "cannot bind listener: Address already in use");
    const AdbClient client(fake.address());
    auto port = run(client.forward("R58M123", 0, 53319));
    ASSERT_TRUE(port.has_value()) << port.error();
    const auto attempts = fake.requests_starting("host-serial:");
    ASSERT_EQ(attempts.size(), 5u);
    std::set<std::string> asked;
    for (const auto& attempt : attempts) asked.insert(attempt.command);
    EXPECT_EQ(asked.size(), 5u) << "each attempt asks for a new port";
    // The port returned to the caller must be the one that the successful attempt asked for, not
    // one from a refused attempt.
    EXPECT_EQ(attempts.back().command, "host-serial:R58M123:forward:tcp:" + std::to_string(*port) + ";tcp:53319");
    EXPECT_EQ(fake.active_forwards(), std::vector<std::uint16_t>{*port});
    // Each attempt opens a connection of its own.
    EXPECT_EQ(fake.connections(), 5u);
}

// All five attempts are refused, and the caller gets the server's own refusal back rather than a
// message about retries.
TEST_F(Client, ForwardGivesUpAfterTheFifthBindRefusal) {
    FakeAdbServer fake;
    fake.refuse_forwards(5, "cannot bind listener: Address already in use");
    const AdbClient client(fake.address());
    auto port = run(client.forward("R58M123", 0, 53319));
    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error().message(), "ADB server rejected command: cannot bind listener: Address already in use");
    EXPECT_EQ(fake.requests_starting("host-serial:").size(), 5u);
}

// Retrying needs both port 0 and a bind error. The first call lacks the port 0, the second the
// bind error, so each may send one request only.
TEST_F(Client, ForwardOfAChosenPortOrOtherRefusalIsNotRetried) {
    FakeAdbServer fake;
    fake.refuse_forwards(1, "cannot bind listener: Address already in use");
    const AdbClient client(fake.address());
    auto chosen = run(client.forward("R58M123", 50123, 53319));
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(fake.requests_starting("host-serial:").back().command,
              "host-serial:R58M123:forward:tcp:50123;tcp:53319");

    auto other = run(client.forward("R58M123", 0, 53320));  // no pipe: "cannot connect to device port"
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().kind, AdbError::Kind::Rejected);
    // The log covers both calls: one request from each makes two, and a retry by either would show
    // here.
    EXPECT_EQ(fake.requests_starting("host-serial:").size(), 2u);
}

// The serial check comes before the connect, so even a server that is running sees nothing of a
// refused operation.
TEST_F(Client, BlockedSerialIsRefusedWithoutAnyConnection) {
    FakeAdbServer fake;
    ScopedEnv only(only_serial_variable.data(), "emulator-5554");
    const AdbClient client(fake.address());
    const std::string expected = "ADB serial R58M123 is blocked by safety guard";
    auto forward = run(client.forward("R58M123", 0, 53319));
    auto kill = run(client.kill_forward("R58M123", 50123));
    auto shell = run(shell_output(client, "R58M123", "id", 1));
    // This serial contains a semicolon, which would mean something to a shell. Only the kind of
    // the error is checked here, not its text.
    auto odd = run(shell_output(client, "a;reboot", "id", 1));
    ASSERT_FALSE(forward.has_value());
    ASSERT_FALSE(kill.has_value());
    ASSERT_FALSE(shell.has_value());
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(forward.error().message(), expected);
    EXPECT_EQ(kill.error().message(), expected);
    EXPECT_EQ(shell.error().message(), expected);
    EXPECT_EQ(odd.error().kind, AdbError::Kind::SerialBlocked);
    // Covers all four calls above, so it must stay after them.
    EXPECT_EQ(fake.connections(), 0u);
}

TEST_F(Client, KillForwardAndShellSpeakToTheDevice) {
    FakeAdbServer fake;
    fake.pipe_forward(53319, fake.address());
    fake.script_shell("echo", {"hi\n", false});
    const AdbClient client(fake.address());
    auto port = run(client.forward("R58M123", 0, 53319));
    ASSERT_TRUE(port.has_value());
    ASSERT_TRUE(run(client.kill_forward("R58M123", *port)).has_value());
    EXPECT_TRUE(fake.active_forwards().empty());
    // The first removal must really have taken the forward out: the server refuses to remove one
    // that it does not have.
    EXPECT_FALSE(run(client.kill_forward("R58M123", *port)).has_value()) << "nothing left to remove";

    auto output = run(shell_output(client, "R58M123", "echo hi", 3));
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(*output, "hi\n");
    const auto seen = fake.requests();
    ASSERT_GE(seen.size(), 2u);
    // A shell takes two requests on one connection: the first switches the connection to the
    // device, the second starts the command there. They are the last two in the log, whatever the
    // forward calls sent before them.
    EXPECT_EQ(seen[seen.size() - 2].command, "host:transport:R58M123");
    EXPECT_EQ(seen.back().command, "shell:echo hi");
}

// Follows one tracker through its life: the list at the start, a changed list, and the loss of the
// server.
TEST_F(Client, TrackerDeliversEveryListAndClosesTheChannelWhenTheServerGoes) {
    FakeAdbServer fake;
    fake.set_devices("");
    const AdbClient client(fake.address());
    auto [sender, receiver] = runtime::make_unbounded_channel<DeviceList>();
    // The tracker owns the only sender, so the channel closes when the tracker ends. The closing
    // checks in the tracker tests rely on this.
    rt->spawn(client.track_devices(std::move(sender), runtime::CancellationToken()));
    auto first = run(receiver.receive());
    ASSERT_TRUE(first.has_value());
    // An empty list is delivered too, so a receiver can tell "no devices" from "no answer yet".
    EXPECT_TRUE(first->empty());
    // Changing the list makes the fake send it to the open tracker without a new request.
    fake.set_devices("R58M123 device\n");
    auto second = run(receiver.receive());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, (DeviceList{{"R58M123", "device", {}, {}, {}}}));
    fake.drop_trackers();
    auto closed = run(receiver.receive());
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind(), runtime::RuntimeError::Kind::Closed);
}

TEST_F(Client, TrackerEndsAtOnceWhenCancelled) {
    FakeAdbServer fake;
    const AdbClient client(fake.address());
    auto [sender, receiver] = runtime::make_unbounded_channel<DeviceList>();
    runtime::CancellationToken token;
    rt->spawn(client.track_devices(std::move(sender), token));
    // Waiting for the first list makes sure that the tracker is past its start and waiting for a
    // change when the token fires.
    ASSERT_TRUE(run(receiver.receive()).has_value());
    token.cancel();
    auto closed = run(receiver.receive());
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind(), runtime::RuntimeError::Kind::Closed);
}

// One bad line must not cost the good ones around it, whether the list is polled or tracked. For
// the tracker, treating it as an error would end the watching altogether.
TEST_F(Client, DeviceListWithALineNotInUtf8KeepsItsOtherLines) {
    FakeAdbServer fake;
    fake.set_devices("List of devices attached\nA device\nB\xff device\nC device\n");
    const AdbClient client(fake.address());
    const DeviceList good{{"A", "device", {}, {}, {}}, {"C", "device", {}, {}, {}}};
    auto polled = run(client.devices());
    ASSERT_TRUE(polled.has_value()) << polled.error();
    EXPECT_EQ(*polled, good);

    auto [sender, receiver] = runtime::make_unbounded_channel<DeviceList>();
    runtime::CancellationToken token;
    rt->spawn(client.track_devices(std::move(sender), token));
    auto tracked = run(receiver.receive());
    // A closed channel here means that the tracker took the bad line for a failure.
    ASSERT_TRUE(tracked.has_value()) << "the tracker ended at the list";
    EXPECT_EQ(*tracked, good);
    token.cancel();
}

// --- a server that accepts and never answers ----------------------------------------------------------

/// Waits (real time, polling) for a condition the code under test brings about.
bool soon(const std::function<bool()>& condition) {
    // Measured on the real clock, not the virtual one, because it limits how long the test itself
    // may wait for the runtime's threads.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// An operation together with the request at which the server falls silent.
struct SilentCase {
    std::string name;
    std::string unanswered;  // the request the server leaves without answer
    /// Runs one operation to its end and says how it ended.
    std::function<asio::awaitable<std::string>(AdbClient)> operation;
};

// Turns results of different types into one text, so that all the operations fit a single function
// type and can be compared with plain strings.
template <typename T>
std::string ending(const std::expected<T, AdbError>& result) {
    return result ? std::string("answered") : result.error().message();
}

struct Ending {
    std::string name;
    bool cancel;  // the token fires; else the time limit passes
};

// GoogleTest finds these by the argument's type and prints the name, instead of the raw bytes of
// the object.
void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

class SilentServer : public Client, public ::testing::WithParamInterface<std::tuple<SilentCase, Ending>> {};

// A server that accepts a connection and never answers costs an operation its time limit, or less when the
// token fires; the connection is closed either way.
TEST_P(SilentServer, EndsTheOperationAtItsLimitOrToken) {
    const auto& [c, end] = GetParam();
    // The time limit runs on this clock, so it passes when the test advances the clock and costs
    // no real waiting.
    runtime::VirtualClock clock;
    FakeAdbServer fake;
    fake.never_answer(c.unanswered);
    runtime::CancellationToken token;
    const AdbClient client(fake.address(), AdbBounds{.clock = &clock, .token = token});
    // Spawned rather than given to run(), which would block the thread that has to move the clock
    // and fire the token.
    auto done = asio::co_spawn(rt->executor(), c.operation(client), asio::use_future);
    ASSERT_TRUE(fake.wait_until([&] { return fake.held_open() == 1; }, 10s)) << "the request never came";
    // The clock may move only once the operation sleeps on it. An earlier advance would be over
    // before the limit began to count, and the limit would then never be reached.
    ASSERT_TRUE(soon([&] { return clock.sleepers() == 1; })) << "no time limit runs";
    // One second short of the limit: the operation must still be waiting, which the zero wait
    // checks without delay.
    clock.advance(AdbBounds::default_time_limit - 1s);
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout) << "ended before its limit";
    if (end.cancel) {
        token.cancel();
    } else {
        // Together with the advance above this reaches the limit exactly.
        clock.advance(1s);
    }
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the operation is still waiting";
    // track_devices returns no result, so its case reads "ended" both ways. The others must tell a
    // cancelled token from a passed limit.
    const std::string expected = c.name == "Tracking" ? "ended"
                                 : end.cancel         ? "ADB I/O error: cancelled"
                                                      : "ADB I/O error: timed out";
    EXPECT_EQ(done.get(), expected);
    // Ending the operation is not enough: the connection must be closed too, or each silent
    // request would leave one open.
    EXPECT_TRUE(fake.wait_until([&] { return fake.held_open() == 0; }, 10s)) << "the connection was left open";
}

// Every operation is paired with both endings, seven times two, and the test's name joins the two
// names, as in VersionAtItsLimit. Transport and Shell run the same call but stall at its first and
// its second request. The lambdas capture nothing and take the client by value, so it lives in the
// coroutine's own frame for as long as that runs.
INSTANTIATE_TEST_SUITE_P(
    Client, SilentServer,
    ::testing::Combine(
        ::testing::ValuesIn(std::vector<SilentCase>{
            {"Version", "host:version",
             [](AdbClient client) -> asio::awaitable<std::string> { co_return ending(co_await client.version()); }},
            {"Devices", "host:devices-l",
             [](AdbClient client) -> asio::awaitable<std::string> { co_return ending(co_await client.devices()); }},
            {"Forward", "host-serial:R58M123:forward:",
             [](AdbClient client) -> asio::awaitable<std::string> {
                 co_return ending(co_await client.forward("R58M123", 0, 53319));
             }},
            {"ForwardRemoval", "host-serial:R58M123:killforward:",
             [](AdbClient client) -> asio::awaitable<std::string> {
                 co_return ending(co_await client.kill_forward("R58M123", 50123));
             }},
            {"Transport", "host:transport:",
             [](AdbClient client) -> asio::awaitable<std::string> {
                 co_return ending(co_await client.shell("R58M123", "id"));
             }},
            {"Shell", "shell:",
             [](AdbClient client) -> asio::awaitable<std::string> {
                 co_return ending(co_await client.shell("R58M123", "id"));
             }},
            {"Tracking", "host:track-devices",
             [](AdbClient client) -> asio::awaitable<std::string> {
                 auto [sender, receiver] = runtime::make_unbounded_channel<DeviceList>();
                 // This token is new and nobody fires it, so the ending has to come from the limit
                 // or token that the client itself was given.
                 co_await client.track_devices(std::move(sender), runtime::CancellationToken());
                 co_return "ended";
             }},
        }),
        ::testing::Values(Ending{"AtItsLimit", false}, Ending{"AtItsToken", true})),
    [](const auto& info) { return std::get<0>(info.param).name + std::get<1>(info.param).name; });

TEST_F(Client, TrackerStopsReadingWhenTheClientsTokenFires) {
    FakeAdbServer fake;
    runtime::CancellationToken token;
    // The token goes to the client this time, and track_devices gets another that never fires. The
    // first list has already come, so this covers the wait between lists, not the wait for the
    // first answer.
    const AdbClient client(fake.address(), AdbBounds{.token = token});
    auto [sender, receiver] = runtime::make_unbounded_channel<DeviceList>();
    rt->spawn(client.track_devices(std::move(sender), runtime::CancellationToken()));
    ASSERT_TRUE(run(receiver.receive()).has_value());
    token.cancel();
    auto closed = run(receiver.receive());
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind(), runtime::RuntimeError::Kind::Closed);
}

TEST_F(Client, NoServerIsAnIoFailure) {
    // Finds a port on which nothing listens, so the loopback connect is refused at once instead of
    // running into a time limit.
    const auto port = free_local_port(rt->executor());
    ASSERT_TRUE(port.has_value());
    const AdbClient client(tcp::endpoint(asio::ip::address_v4::loopback(), *port));
    auto devices = run(client.devices());
    ASSERT_FALSE(devices.has_value());
    EXPECT_EQ(devices.error().message(), "ADB I/O error: Connection refused");
}

// --- against the real ADB server ---------------------------------------------------------------

/// Debian's ADB server on a free port of its own, with a home folder of its own for its key.
class RealAdbServer {
public:
    // The random name gives each run a folder of its own, so runs side by side do not share a key
    // or a log.
    RealAdbServer() {
        std::random_device random;
        m_home = std::filesystem::temp_directory_path() /
                 ("vellumtide-adb-home-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_home);
    }
    ~RealAdbServer() {
        // The server runs in the background and would outlive the test, so it is stopped before
        // its folder goes. The port is zero when start() never got as far as choosing one, and
        // then there is nothing to stop.
        if (m_port) (void)adb("kill-server");
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    RealAdbServer(const RealAdbServer&) = delete;
    RealAdbServer& operator=(const RealAdbServer&) = delete;

    /// Starts the server; false with the reason in `failure`.
    bool start(const asio::any_io_executor& executor) {
        // Looks for the program first, so that a missing package is reported as such and not as a
        // server that failed to start.
        if (std::system("command -v adb >/dev/null 2>&1") != 0) {
            failure = "the adb program is missing: install the Debian package adb (scripts/setup does)";
            return false;
        }
        auto port = free_local_port(executor);
        if (!port) {
            failure = port.error().message();
            return false;
        }
        // Stored before the start, because adb() puts it on the command line and the destructor
        // needs it even if the start fails.
        m_port = *port;
        if (adb("start-server") != 0) {
            failure = "adb -P " + std::to_string(m_port) + " start-server failed";
            return false;
        }
        return true;
    }
    [[nodiscard]] tcp::endpoint address() const { return {asio::ip::address_v4::loopback(), m_port}; }
    std::string failure;

private:
    int adb(const std::string& verb) const {
        // The server reads its key from $HOME/.android and writes its log to $TMPDIR, both private to this test;
        // mDNS discovery is left off so nothing leaves loopback.
        const auto command = "HOME='" + m_home.string() + "' TMPDIR='" + m_home.string() +
                             "' ADB_MDNS=0 ADB_MDNS_AUTO_CONNECT=0 adb -P " +
                             std::to_string(m_port) + " " + verb + " >/dev/null 2>&1";
        // system() returns a wait status, not an exit code. A command that did not exit normally
        // gives -1, which start() treats as a failure like any other code but zero.
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path m_home;
    std::uint16_t m_port = 0;
};

TEST_F(Client, RealServerAnswersVersionDevicesAndTheTrackersFirstList) {
    RealAdbServer server;
    ASSERT_TRUE(server.start(rt->executor())) << server.failure;
    // 5037 is the usual port of an ADB server. The test must not talk to one that the developer is
    // running, nor stop it at the end.
    ASSERT_NE(server.address().port(), 5037);
    const AdbClient client(server.address());

    auto version = run(client.version());
    ASSERT_TRUE(version.has_value()) << version.error();
    EXPECT_GT(*version, 0u);

    auto devices = run(client.devices());
    ASSERT_TRUE(devices.has_value()) << devices.error();
    // Holds only where no device or emulator is attached to the machine that runs the test.
    EXPECT_TRUE(devices->empty());

    auto [sender, receiver] = runtime::make_unbounded_channel<DeviceList>();
    runtime::CancellationToken token;
    rt->spawn(client.track_devices(std::move(sender), token));
    auto first = run(receiver.receive());
    ASSERT_TRUE(first.has_value()) << first.error();
    // The real server sends a tracker its list at once, even when it is empty.
    EXPECT_TRUE(first->empty());
    token.cancel();
    // After the cancel the tracker drops its sender, so this receive ends with an error instead of
    // waiting for another list.
    EXPECT_FALSE(run(receiver.receive()).has_value());
}

}  // namespace
}  // namespace vellumtide::adb
