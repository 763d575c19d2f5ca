/*
 * Calls serve_elevated_usb() directly, without dispatch(), and separates its outcomes. A request
 * that fails a check is answered with an error, a good one is passed to the host unanswered, an
 * undecodable body is returned as a protocol error, and a foreign type is reported as not handled.
 * The capability and the USB link are both off in a new FakeHost, so tests that need them switch
 * them on first. The table at the end then varies one part of the request per row to pin down its
 * limits.
 */
#include "session/dispatch.hpp"

#include "session/fakes.hpp"
#include "vellumtide/protocol/messages/encode.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core::session::test {
namespace {

// Besides letters and digits this path has tildes, underscores, hyphens, dots and equals signs, so
// using it as the good case also checks that those characters are let through.
constexpr std::string_view good_apk = "/data/app/~~Xy1_-9Q==/app.vellumtide-AbC9==/base.apk";

// Returns a new request each time, so a case may alter its copy freely. The fields are filled in
// order: path, a token of 32 hex digits, then two grants of different kinds.
protocol::ElevatedUsbRequest good_request() {
    return {std::string(good_apk), std::string(32, 'a'),
            {"pm grant app.vellumtide android.permission.WRITE_SECURE_SETTINGS",
             "cmd notification allow_dnd app.vellumtide"}};
}

class ElevatedUsbStart : public SessionFixture {
protected:
    Session::Created created = make_session();

    /// What the handler returned and every reply it queued.
    std::pair<std::expected<Served, RequestError>, std::vector<Message>> serve(Message message) {
        // Ends with the handler finished or suspended, and the queue is drained only after that. A
        // reply sent later would be missed, which the check for an unfinished handler brings to
        // light.
        auto result = start(serve_elevated_usb(*host, created.session, std::move(message)));
        EXPECT_TRUE(result->has_value()) << "the handler did not finish";
        std::vector<Message> sent;
        while (auto m = created.queue.try_receive()) sent.push_back(std::move(*m));
        return {result->value_or(std::unexpected(RequestError::internal("unfinished"))), std::move(sent)};
    }
    // Encodes through the real message encoder, so the good-request test also covers the way there
    // and back. The default id of 9 is the one the refusal test looks for in `re`.
    static Message request(const protocol::ElevatedUsbRequest& body, std::uint64_t id = 9) {
        return make_message("elevated.usb.start", id, protocol::messages::encode_body(body));
    }
};

struct RefusalCase {
    std::string name;
    // Turns a good request and a willing host into the failing case. It gets both because some
    // refusals depend on the body and others on the state of the host.
    std::function<void(protocol::ElevatedUsbRequest&, FakeHost&)> change;
    std::string code;
    std::string text;
};

class Refusals : public ElevatedUsbStart, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, AnswerTheFirstFailedCheckAndStartNothing) {
    // Capability and link are granted before change() runs, so a case can take one away again and
    // everything it doesn't touch is known to be in order.
    host->capabilities.insert("elevated.usb");
    host->usb_linked = true;
    auto body = good_request();
    GetParam().change(body, *host);
    auto [result, sent] = serve(request(body));
    ASSERT_TRUE(result.has_value());
    // A refusal counts as Handled: the handler has answered by itself, and NotHandled would tell
    // the caller that the type is unknown.
    EXPECT_EQ(*result, Served::Handled);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].t, "error");
    EXPECT_EQ(sent[0].re, 9u);
    // The reply refers to the request through `re` and has no id of its own, so it doesn't ask for
    // an answer in turn.
    EXPECT_FALSE(sent[0].id.has_value());
    auto error = protocol::ErrorBody::decode(*sent[0].b);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code.text(), GetParam().code);
    EXPECT_EQ(error->msg, GetParam().text);
    EXPECT_TRUE(host->elevated_starts.empty());
}

// The rows also fix the order of the checks. InvalidBeforeCapability breaks both the token and the
// capability and expects the message for the bad body. In BadGrant one unacceptable entry after
// two good ones is enough to refuse the whole request.
INSTANTIATE_TEST_SUITE_P(Session, Refusals, ::testing::ValuesIn(std::vector<RefusalCase>{
    {"BadGrant", [](auto& r, auto&) { r.grants.push_back("reboot"); }, "BAD_MESSAGE",
     "invalid Elevated over USB request"},
    {"ColonInPackagePath", [](auto& r, auto&) { r.apk = "/data/app/app.vellumtide-x:y/base.apk"; }, "BAD_MESSAGE",
     "invalid Elevated over USB request"},
    {"InvalidBeforeCapability",
     [](auto& r, FakeHost& h) {
         r.token = "xyz";
         h.capabilities.clear();
     },
     "BAD_MESSAGE", "invalid Elevated over USB request"},
    {"NotOffered", [](auto&, FakeHost& h) { h.capabilities.clear(); }, "UNSUPPORTED",
     "this PC doesn't start Elevated over USB"},
    {"NotLinked", [](auto&, FakeHost& h) { h.usb_linked = false; }, "UNSUPPORTED",
     "this phone isn't connected to this PC over USB"},
}), [](const auto& info) { return info.param.name; });

TEST_F(ElevatedUsbStart, GoodRequestGoesToTheUsbLinkUnanswered) {
    host->capabilities.insert("elevated.usb");
    host->usb_linked = true;
    auto [result, sent] = serve(request(good_request(), 12));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, Served::Handled);
    EXPECT_TRUE(sent.empty()) << "the USB link answers, not the dispatcher";
    ASSERT_EQ(host->elevated_starts.size(), 1u);
    // The id is handed over with the request, because the answer comes later from the link and has
    // to name the request it belongs to.
    EXPECT_EQ(host->elevated_starts[0].first, 12u);
    EXPECT_EQ(host->elevated_starts[0].second, good_request());
}

TEST_F(ElevatedUsbStart, UndecodableBodyIsAProtocolErrorWithoutReply) {
    host->capabilities.insert("elevated.usb");
    host->usb_linked = true;
    // Here `apk` is a number, so the body can't be decoded at all. That differs from a readable
    // body with bad values, which gets a BAD_MESSAGE reply.
    auto not_text = body([](auto& w) { w.map(1).key("apk").uint(1); });
    auto [result, sent] = serve(make_message("elevated.usb.start", 3, std::move(not_text)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), RequestError::Kind::Protocol);
    EXPECT_TRUE(sent.empty());
}

TEST_F(ElevatedUsbStart, OtherTypesOfTheFamilyAreNotHandled) {
    // Capability and link are left off and the message has no body, yet the result is NotHandled
    // without an error. The type is therefore looked at before anything else.
    auto [result, sent] = serve(make_message("elevated.usb.stop", 3));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, Served::NotHandled);
    EXPECT_TRUE(sent.empty());
}


// --- the request check, row by row: each row either reaches the USB link or is refused BAD_MESSAGE ---------

struct CheckRow {
    std::string name;
    std::string apk;
    std::string token;
    std::optional<std::vector<std::string>> grants;  // none: the key is absent
    bool valid;
    // GoogleTest finds this function by argument-dependent lookup and prints the row's name in
    // failure output instead of its raw contents.
    friend void PrintTo(const CheckRow& r, std::ostream* os) { *os << r.name; }
};

// Builds a path of exactly the given length. The fixed text takes 34 bytes, so 512 needs 478
// filler letters. Fewer than 34 would wrap the unsigned subtraction round to a huge count.
std::string apk_of(std::size_t bytes) {
    // "/data/app/app.vellumtide-" + filler + "/base.apk"
    const std::size_t filler = bytes - std::string_view("/data/app/app.vellumtide-/base.apk").size();
    return "/data/app/app.vellumtide-" + std::string(filler, 'a') + "/base.apk";
}

class RequestChecks : public ElevatedUsbStart, public ::testing::WithParamInterface<CheckRow> {};

TEST_P(RequestChecks, ValidRequestsAreHandedOverOthersRefused) {
    host->capabilities.insert("elevated.usb");
    host->usb_linked = true;
    const auto& row = GetParam();
    // Written by hand instead of with the encoder so that the grants key can be left out
    // altogether. The map count has to follow: 3 with the key, 2 without.
    auto b = body([&](protocol::cbor::Writer& w) {
        w.map(row.grants ? 3 : 2).key("apk").text(row.apk).key("token").text(row.token);
        if (row.grants) {
            w.key("grants").array(row.grants->size());
            for (const auto& g : *row.grants) w.text(g);
        }
    });
    auto [result, sent] = serve(make_message("elevated.usb.start", 4, std::move(b)));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, Served::Handled);
    if (row.valid) {
        EXPECT_TRUE(sent.empty());
        ASSERT_EQ(host->elevated_starts.size(), 1u);
        // An absent key and an empty list both reach the host as an empty list, so the host can't
        // tell them apart.
        EXPECT_EQ(host->elevated_starts[0].second.grants, row.grants.value_or(std::vector<std::string>{}));
    } else {
        ASSERT_EQ(sent.size(), 1u);
        auto error = protocol::ErrorBody::decode(*sent[0].b);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code.text(), "BAD_MESSAGE");
        EXPECT_EQ(error->msg, "invalid Elevated over USB request");
        // A refused row must leave no trace at the link, just as a valid one must leave none in
        // the reply queue.
        EXPECT_TRUE(host->elevated_starts.empty());
    }
}

// Stands in wherever the token isn't what the row is about. It has the shortest accepted length,
// as the 31 and 32 digit rows show.
const std::string hex32(32, 'f');
const std::string pm_camera = "pm grant app.vellumtide android.permission.CAMERA";

// Most limits come as a pair with the last accepted value and the first refused one: 8 and 9
// grants, 512 and 513 path bytes. Hex digits may be of either case, and the eight equal grants
// show that repeats are allowed. Grant commands must match word for word, so a doubled blank, a
// fifth word or another package is enough for a refusal.
INSTANTIATE_TEST_SUITE_P(Session, RequestChecks, ::testing::ValuesIn(std::vector<CheckRow>{
    {"Token31Digits", std::string(good_apk), std::string(31, 'a'), std::nullopt, false},
    {"Token32Digits", std::string(good_apk), std::string(32, 'a'), std::nullopt, true},
    {"Token64Digits", std::string(good_apk), std::string(64, 'A'), std::nullopt, true},
    {"Token65Digits", std::string(good_apk), std::string(65, 'a'), std::nullopt, false},
    {"TokenWithALetterBeyondF", std::string(good_apk), std::string(31, 'a') + "g", std::nullopt, false},
    {"GrantsAbsent", std::string(good_apk), hex32, std::nullopt, true},
    {"GrantsEmpty", std::string(good_apk), hex32, std::vector<std::string>{}, true},
    {"EightGrants", std::string(good_apk), hex32, std::vector<std::string>(8, pm_camera), true},
    {"NineGrants", std::string(good_apk), hex32, std::vector<std::string>(9, pm_camera), false},
    {"PmGrantForAnotherPackage", std::string(good_apk), hex32,
     std::vector<std::string>{"pm grant com.other android.permission.CAMERA"}, false},
    {"PmGrantWithAFifthWord", std::string(good_apk), hex32, std::vector<std::string>{pm_camera + " now"}, false},
    {"PmGrantWithTwoSpaces", std::string(good_apk), hex32,
     std::vector<std::string>{"pm  grant app.vellumtide android.permission.CAMERA"}, false},
    {"ListenerComponent", std::string(good_apk), hex32,
     std::vector<std::string>{"cmd notification allow_listener app.vellumtide/.Listener"}, true},
    {"ListenerWithoutClass", std::string(good_apk), hex32,
     std::vector<std::string>{"cmd notification allow_listener app.vellumtide/"}, false},
    {"AppOpsAllow", std::string(good_apk), hex32,
     std::vector<std::string>{"appops set app.vellumtide SYSTEM_ALERT_WINDOW allow"}, true},
    {"AppOpsLowerCaseOperation", std::string(good_apk), hex32,
     std::vector<std::string>{"appops set app.vellumtide system_alert_window allow"}, false},
    {"ApkOf512Bytes", apk_of(512), hex32, std::nullopt, true},
    {"ApkOf513Bytes", apk_of(513), hex32, std::nullopt, false},
    {"ApkElsewhere", "/sdcard/app/x/base.apk", hex32, std::nullopt, false},
    {"ApkWithABlank", "/data/app/my app/base.apk", hex32, std::nullopt, false},
}), [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::core::session::test
