// Photos, conversations, the call log and call actions: what each request puts on the wire and what it makes
// of the phone's answer.
#include "vellumtide/core/telephony/calls.hpp"
#include "vellumtide/core/telephony/conversations.hpp"
#include "vellumtide/core/photos/photo_requests.hpp"

#include "phone_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace vellumtide::core::requests {
namespace {

using namespace testing_support;
using protocol::DeviceId;
using protocol::Message;
using Writer = protocol::cbor::Writer;

std::string describe(const std::vector<PhotoItem>& items) {
    std::ostringstream out;
    for (const auto& i : items) {
        out << "[" << i.id << " " << i.name << " " << i.date << " " << i.size << " " << i.width << "x" << i.height
            << " album=" << i.album.value_or("-") << " duration="
            << (i.duration ? std::to_string(*i.duration) : std::string("-")) << "]";
    }
    return items.empty() ? "no items" : out.str();
}

std::string describe(const std::vector<PhotoThumb>& thumbs) {
    std::ostringstream out;
    for (const auto& t : thumbs) {
        out << "[" << t.id << " " << t.data.size() << " bytes]";
    }
    return thumbs.empty() ? "no thumbs" : out.str();
}

std::string describe(const std::string& transfer) { return "transfer " + transfer; }

std::string describe(const std::vector<SmsThread>& threads) {
    std::ostringstream out;
    for (const auto& t : threads) {
        out << "[" << t.id << " to=" << t.addresses.size() << " names=" << t.names.size() << " unread=" << t.unread
            << " date=" << t.date << " snippet=" << t.snippet << " photo=" << (t.photo ? t.photo->size() : 0) << "]";
    }
    return threads.empty() ? "no threads" : out.str();
}

std::string describe(const std::vector<SmsRecord>& rows) {
    std::ostringstream out;
    for (const auto& m : rows) {
        out << "[" << m.id << " in=" << m.thread << " from=" << m.address << " body=" << m.body << " date=" << m.date
            << (m.outgoing ? " out" : " in") << " status=" << m.status.value_or("-");
        for (const auto& p : m.parts) {
            out << " part=" << p.id << ":" << p.mime << ":" << p.size;
        }
        out << "]";
    }
    return rows.empty() ? "no messages" : out.str();
}

std::string describe(const SmsPartContent& part) {
    return part.mime + " " + std::to_string(part.data.size()) + " bytes";
}

std::string describe(const std::vector<CallLogEntry>& calls) {
    std::ostringstream out;
    for (const auto& c : calls) {
        out << "[" << c.id << " " << c.direction << " number=" << c.number << " name=" << c.name.value_or("-")
            << " duration=" << c.duration << " date=" << c.date << " photo=" << (c.photo ? "yes" : "no") << "]";
    }
    return calls.empty() ? "no calls" : out.str();
}

template <typename T>
boost::asio::awaitable<std::string> summary(boost::asio::awaitable<std::expected<T, RequestError>> operation) {
    auto result = co_await std::move(operation);
    if (!result) {
        co_return "error: " + result.error().message();
    }
    if constexpr (std::is_void_v<T>) {
        co_return std::string("ok");
    } else {
        co_return describe(*result);
    }
}

/// Run on the node with the records it was made with.
using Act = std::function<boost::asio::awaitable<std::string>(std::shared_ptr<node::Node>, requests::FeatureRecords,
                                                              DeviceId)>;
using Body = std::function<void(Writer&)>;

struct ListCase {
    std::string name;
    Act act;
    /// The phone's reply type and body; the default "ok" when the type is empty.
    std::string reply_type;
    Body reply_body;
    /// The request's body; none when nothing may be sent.
    std::optional<std::string> sent;
    /// The result, or its start for errors naming decoder details.
    std::string result;
    std::optional<std::pair<std::string, bool>> toggle = std::nullopt;
};

/// A map written in the given order; values through the writer.
Body map_of(std::vector<std::pair<std::string, std::function<void(Writer&)>>> entries) {
    return [entries](Writer& w) {
        w.map(entries.size());
        for (const auto& [key, value] : entries) {
            w.key(key);
            value(w);
        }
    };
}
std::function<void(Writer&)> txt(std::string v) { return [v](Writer& w) { w.text(v); }; }
std::function<void(Writer&)> num(std::int64_t v) { return [v](Writer& w) { w.integer(v); }; }
std::function<void(Writer&)> big(std::uint64_t v) { return [v](Writer& w) { w.uint(v); }; }
std::function<void(Writer&)> null() { return [](Writer& w) { w.null(); }; }
std::function<void(Writer&)> raw_bytes(std::size_t n) {
    return [n](Writer& w) { w.bytes(std::vector<std::uint8_t>(n, 7)); };
}
std::function<void(Writer&)> list(std::vector<Body> items) {
    return [items](Writer& w) {
        w.array(items.size());
        for (const auto& item : items) {
            item(w);
        }
    };
}

Body items_body(std::vector<Body> items) { return map_of({{"items", list(std::move(items))}}); }
Body item(std::vector<std::pair<std::string, std::function<void(Writer&)>>> extra = {}) {
    std::vector<std::pair<std::string, std::function<void(Writer&)>>> entries = {
        {"id", txt("p1")}, {"name", txt("IMG_1.jpg")}, {"date", num(1700)}, {"size", big(2048)}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return map_of(std::move(entries));
}

Act items(std::optional<std::string> album, std::optional<PhotoCursor> cursor, std::uint32_t limit) {
    return [=](std::shared_ptr<node::Node> n, requests::FeatureRecords, DeviceId d) {
        return summary(photo_items(n, d, album, cursor, limit));
    };
}
Act thumbs(std::vector<std::string> ids) {
    return [=](std::shared_ptr<node::Node> n, requests::FeatureRecords, DeviceId d) {
        return summary(photo_thumbnails(n, d, ids));
    };
}
Act photo(std::string id) {
    return [=](std::shared_ptr<node::Node> n, requests::FeatureRecords r, DeviceId d) {
        return summary(request_photos(n, std::move(r), d, id));
    };
}

std::string ids_text(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "\"" : ", \"") + std::string("id") + std::to_string(i) + "\"";
    }
    return text;
}
std::vector<std::string> many_ids(std::size_t count) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back("id" + std::to_string(i));
    }
    return ids;
}

const std::vector<ListCase> photo_cases = {
    {"LimitZeroIsSentAsOne", items(std::nullopt, std::nullopt, 0), "photos.items", {}, R"({"limit": 1})", "no items"},
    {"LimitOfTwoHundredStays", items(std::nullopt, std::nullopt, 200), "photos.items", map_of({}),
     R"({"limit": 200})", "no items"},
    {"LimitAboveTwoHundredIsCut", items(std::nullopt, std::nullopt, 201), "photos.items", {}, R"({"limit": 200})",
     "no items"},
    {"LargestLimitIsCut", items(std::nullopt, std::nullopt, 4294967295U), "photos.items", {}, R"({"limit": 200})",
     "no items"},
    {"AlbumIsTrimmed", items("  Camera \t", std::nullopt, 50), "photos.items", {},
     R"({"album": "Camera", "limit": 50})", "no items"},
    {"BlankAlbumIsLeftOut", items("   ", std::nullopt, 50), "photos.items", {}, R"({"limit": 50})", "no items"},
    {"CursorGoesBetweenAlbumAndLimit", items("A", PhotoCursor{-5, "x9"}, 10), "photos.items", {},
     R"({"album": "A", "before": -5, "before_id": "x9", "limit": 10})", "no items"},
    {"ItemWithoutSizeOrAlbumTakesDefaults", items(std::nullopt, std::nullopt, 10), "photos.items",
     items_body({item()}), R"({"limit": 10})", "[p1 IMG_1.jpg 1700 2048 0x0 album=- duration=-]"},
    {"ItemWithEveryField", items(std::nullopt, std::nullopt, 10), "photos.items",
     items_body({item({{"width", big(4000)}, {"height", big(3000)}, {"album", txt("Camera")},
                       {"duration", big(12)}, {"extra", list({txt("skipped")})}})}),
     R"({"limit": 10})", "[p1 IMG_1.jpg 1700 2048 4000x3000 album=Camera duration=12]"},
    {"NullAlbumAndDurationAreNone", items(std::nullopt, std::nullopt, 10), "photos.items",
     items_body({item({{"album", null()}, {"duration", null()}})}), R"({"limit": 10})",
     "[p1 IMG_1.jpg 1700 2048 0x0 album=- duration=-]"},
    {"ItemWithoutSizeFailsThePage", items(std::nullopt, std::nullopt, 10), "photos.items",
     items_body({map_of({{"id", txt("p1")}, {"name", txt("n")}, {"date", num(1)}})}), R"({"limit": 10})",
     "error: protocol error: malformed message: photos.items: "},
    {"WidthAboveThirtyTwoBitsFailsThePage", items(std::nullopt, std::nullopt, 10), "photos.items",
     items_body({item({{"width", big(4294967296ULL)}})}), R"({"limit": 10})",
     "error: protocol error: malformed message: photos.items: "},
    {"NegativeSizeFailsThePage", items(std::nullopt, std::nullopt, 10), "photos.items",
     items_body({map_of({{"id", txt("p1")}, {"name", txt("n")}, {"date", num(1)}, {"size", num(-1)}})}),
     R"({"limit": 10})", "error: protocol error: malformed message: photos.items: "},
    {"RepeatedKeyFailsThePage", items(std::nullopt, std::nullopt, 10), "photos.items",
     items_body({item({{"id", txt("again")}})}), R"({"limit": 10})",
     "error: protocol error: malformed message: photos.items: "},
    {"ThumbnailIdsAreFiltered", thumbs({"", std::string(65, 'a'), "a b", "caf\xc3\xa9", "ok1", "ok1"}),
     "photos.thumbs.list", map_of({{"thumbs", list({map_of({{"id", txt("ok1")}, {"data", raw_bytes(5)}})})}}),
     R"({"ids": ["ok1", "ok1"]})", "[ok1 5 bytes]"},
    {"ThirtyThumbnailIdsSendTwentyFour", thumbs(many_ids(30)), "photos.thumbs.list", {},
     R"({"ids": [)" + ids_text(24) + "]}", "no thumbs"},
    {"NoValidThumbnailIdSendsNothing", thumbs({"", "a b"}), "", {}, std::nullopt, "no thumbs"},
    {"ThumbnailDataAsIntegersFails", thumbs({"ok1"}), "photos.thumbs.list",
     map_of({{"thumbs", list({map_of({{"id", txt("ok1")}, {"data", list({big(1), big(2)})}})})}}),
     R"({"ids": ["ok1"]})", "error: protocol error: malformed message: photos.thumbs.list: "},
    {"OnePhotoIsSentAsATransfer", photo("p1"), "photos.sending", map_of({{"transfer", txt("t-9")}}),
     R"({"id": "p1", "ids": ["p1"]})", "transfer t-9"},
    {"PhotoIdThatFailsTheRuleIsNotAsked", photo("p 1"), "", {}, std::nullopt,
     "error: protocol error: no photo IDs requested"},
    {"SendingWithoutTransferFails", photo("p1"), "photos.sending", map_of({}), R"({"id": "p1", "ids": ["p1"]})",
     "error: protocol error: malformed message: photos.sending: "},
    {"PhotosOffIsDeniedBeforeAsking", items(std::nullopt, std::nullopt, 10), "", {}, std::nullopt,
     "error: the operation was denied", std::pair<std::string, bool>("photos", false)},
};

// --- conversations and calls -----------------------------------------------------------------------------

Act threads(std::uint32_t limit) {
    return [=](std::shared_ptr<node::Node> n, requests::FeatureRecords, DeviceId d) {
        return summary(sms_threads(n, d, limit));
    };
}
Act calls(std::uint32_t limit, std::optional<std::int64_t> before) {
    return [=](std::shared_ptr<node::Node> n, requests::FeatureRecords, DeviceId d) {
        return summary(call_log(n, d, limit, before));
    };
}
Act act_on_call(CallAction action) {
    return [=](std::shared_ptr<node::Node> n, requests::FeatureRecords, DeviceId d) {
        return summary(call_action(n, d, "c1", action));
    };
}

Body thread(std::vector<std::pair<std::string, std::function<void(Writer&)>>> extra = {}) {
    std::vector<std::pair<std::string, std::function<void(Writer&)>>> entries = {
        {"id", txt("t1")}, {"addresses", list({txt("+100")})}, {"date", num(1700000000000)}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return map_of(std::move(entries));
}
Body threads_body(std::vector<Body> items) { return map_of({{"threads", list(std::move(items))}}); }
Act messages_of(std::optional<std::int64_t> before, std::uint32_t limit) {
    return [=](std::shared_ptr<node::Node> n, requests::FeatureRecords, DeviceId d) {
        return summary(sms_messages(n, d, "t1", before, limit));
    };
}
Act part_of(std::string id) {
    return [=](std::shared_ptr<node::Node> n, requests::FeatureRecords, DeviceId d) {
        return summary(sms_part(n, d, id));
    };
}
Act send_sms(protocol::SmsSend message) {
    return [=](std::shared_ptr<node::Node> n, requests::FeatureRecords, DeviceId d) {
        return summary(sms_send(n, d, message));
    };
}
Body message_row(std::vector<std::pair<std::string, std::function<void(Writer&)>>> extra = {}) {
    std::vector<std::pair<std::string, std::function<void(Writer&)>>> entries = {
        {"id", txt("m1")}, {"thread", txt("t1")}, {"address", txt("+100")}, {"body", txt("hi")},
        {"date", num(5)},  {"outgoing", [](Writer& w) { w.boolean(true); }}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return map_of(std::move(entries));
}
Body messages_body(std::vector<Body> items) { return map_of({{"messages", list(std::move(items))}}); }
protocol::SmsSend text_to(std::vector<std::string> to, std::string body,
                          std::vector<protocol::SmsAttachment> attachments = {}) {
    return {std::move(to), std::move(body), std::move(attachments)};
}
protocol::SmsAttachment png(std::size_t size) { return {"image/png", std::vector<std::uint8_t>(size, 1)}; }

Body call(std::vector<std::pair<std::string, std::function<void(Writer&)>>> extra = {}) {
    std::vector<std::pair<std::string, std::function<void(Writer&)>>> entries = {
        {"id", txt("c1")}, {"direction", txt("missed")}, {"date", num(99)}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return map_of(std::move(entries));
}
Body calls_body(std::vector<Body> items) { return map_of({{"entries", list(std::move(items))}}); }

const std::vector<ListCase> conversation_cases = {
    {"ThreadLimitIsCutToAHundred", threads(250), "sms.threads", threads_body({}), R"({"limit": 100})",
     "no threads"},
    {"ThreadLimitZeroIsSentAsZero", threads(0), "sms.threads", threads_body({}), R"({"limit": 0})", "no threads"},
    {"ThreadWithOnlyItsRequiredKeys", threads(5), "sms.threads", threads_body({thread()}), R"({"limit": 5})",
     "[t1 to=1 names=0 unread=0 date=1700000000000 snippet= photo=0]"},
    {"ThreadWithEveryKeyAndExtras", threads(5), "sms.threads",
     map_of({{"more", txt("x")},
             {"threads", list({thread({{"names", list({txt("Ann")})}, {"unread", big(3)}, {"snippet", txt("hi")},
                                       {"photo", raw_bytes(4)}, {"other", big(1)}})})}}),
     R"({"limit": 5})", "[t1 to=1 names=1 unread=3 date=1700000000000 snippet=hi photo=4]"},
    {"NullPhotoIsNone", threads(5), "sms.threads", threads_body({thread({{"photo", null()}})}), R"({"limit": 5})",
     "[t1 to=1 names=0 unread=0 date=1700000000000 snippet= photo=0]"},
    {"PhotoAsTextFailsTheReply", threads(5), "sms.threads", threads_body({thread({{"photo", txt("img")}})}),
     R"({"limit": 5})", "error: protocol error: malformed message: sms.threads: "},
    {"ThreadWithoutDateFailsTheReply", threads(5), "sms.threads",
     threads_body({thread(), map_of({{"id", txt("t2")}, {"addresses", list({})}})}), R"({"limit": 5})",
     "error: protocol error: malformed message: sms.threads: "},
    {"NegativeUnreadFailsTheReply", threads(5), "sms.threads", threads_body({thread({{"unread", num(-1)}})}),
     R"({"limit": 5})", "error: protocol error: malformed message: sms.threads: "},
    {"ReplyWithoutThreadsFails", threads(5), "sms.threads", {}, R"({"limit": 5})",
     "error: protocol error: malformed message: sms.threads: "},
    {"ReplyOfAnotherTypeNamesBoth", threads(5), "ok", {}, R"({"limit": 5})",
     "error: protocol error: unexpected message type "},
    {"MessagesOffIsDenied", threads(5), "", {}, std::nullopt, "error: the operation was denied",
     std::pair<std::string, bool>("messages", false)},
    {"MessagesNewestPageHasNoBefore", messages_of(std::nullopt, 50), "sms.messages", messages_body({}),
     R"({"thread": "t1", "limit": 50})", "no messages"},
    {"MessagesOlderPageAndLimitCut", messages_of(-3, 500), "sms.messages", messages_body({}),
     R"({"thread": "t1", "before": -3, "limit": 100})", "no messages"},
    {"MessageWithStatusPartsAndExtras", messages_of(std::nullopt, 10), "sms.messages",
     messages_body({message_row({{"status", txt("sent")},
                                 {"parts", list({map_of({{"id", txt("p1")}, {"mime", txt("image/png")},
                                                         {"size", big(9)}, {"x", null()}})})},
                                 {"extra", txt("ignored")}})}),
     R"({"thread": "t1", "limit": 10})", "[m1 in=t1 from=+100 body=hi date=5 out status=sent part=p1:image/png:9]"},
    {"MessageWithOnlyIdAndDate", messages_of(std::nullopt, 10), "sms.messages",
     messages_body({map_of({{"id", txt("m2")}, {"date", num(-1)}, {"status", null()}})}),
     R"({"thread": "t1", "limit": 10})", "[m2 in= from= body= date=-1 in status=-]"},
    {"MessageWithoutDateFails", messages_of(std::nullopt, 10), "sms.messages",
     messages_body({map_of({{"id", txt("m2")}})}), R"({"thread": "t1", "limit": 10})",
     "error: protocol error: malformed message: sms.messages: "},
    {"PartWithoutSizeFails", messages_of(std::nullopt, 10), "sms.messages",
     messages_body({message_row({{"parts", list({map_of({{"id", txt("p1")}, {"mime", txt("image/png")}})})}})}),
     R"({"thread": "t1", "limit": 10})", "error: protocol error: malformed message: sms.messages: "},
    {"OutgoingAsNumberFails", messages_of(std::nullopt, 10), "sms.messages",
     messages_body({map_of({{"id", txt("m2")}, {"date", num(1)}, {"outgoing", big(1)}})}),
     R"({"thread": "t1", "limit": 10})", "error: protocol error: malformed message: sms.messages: "},
    {"MessagesOffIsDeniedUnsent", messages_of(std::nullopt, 10), "", {}, std::nullopt,
     "error: the operation was denied", std::pair<std::string, bool>("messages", false)},
    {"PartContent", part_of("p1"), "sms.part", map_of({{"mime", txt("image/png")}, {"data", raw_bytes(3)}}),
     R"({"id": "p1"})", "image/png 3 bytes"},
    {"PartWithoutDataFails", part_of("p1"), "sms.part", map_of({{"mime", txt("image/png")}}), R"({"id": "p1"})",
     "error: protocol error: malformed message: sms.part: "},
    {"PartRefusedByThePhone", part_of("p1"), "error",
     map_of({{"code", txt("FRAME_TOO_LARGE")}, {"msg", txt("too large")}}), R"({"id": "p1"})",
     "error: protocol error: FRAME_TOO_LARGE: too large"},
    {"SendText", send_sms(text_to({" +100 "}, "hello")), "ok", {}, R"({"to": [" +100 "], "body": "hello"})", "ok"},
    {"SendPictureWithoutText", send_sms(text_to({"+100"}, "", {png(2)})), "ok", {},
     R"({"to": ["+100"], "body": "", "attachments": [{"mime": "image/png", "data": h'2'}]})", "ok"},
    {"SendLongestText", send_sms(text_to({"+100"}, std::string(8192, 'a'))), "ok", {},
     R"({"to": ["+100"], "body": ")" + std::string(8192, 'a') + R"("})", "ok"},
    {"SendBlankTextIsRefusedUnsent", send_sms(text_to({"+100"}, " \t ")), "", {}, std::nullopt,
     "error: protocol error: invalid text"},
    {"SendTextOneByteTooLong", send_sms(text_to({"+100"}, std::string(8193, 'a'))), "", {}, std::nullopt,
     "error: too large to send"},
    {"SendTwentyOneRecipients", send_sms(text_to(std::vector<std::string>(21, "+1"), "x")), "", {}, std::nullopt,
     "error: protocol error: invalid text"},
    {"SizeDecidesTheErrorWhateverFailed", send_sms(text_to(std::vector<std::string>(21, "+1"), std::string(9000, 'a'))),
     "", {}, std::nullopt, "error: too large to send"},
    {"SendRecipientOfSixtyFiveBytes", send_sms(text_to({std::string(65, '1')}, "x")), "", {}, std::nullopt,
     "error: protocol error: invalid text"},
    {"SendPictureOneByteTooLarge", send_sms(text_to({"+100"}, "", {png(921'601)})), "", {}, std::nullopt,
     "error: too large to send"},
    {"SendVideoIsRefused", send_sms(text_to({"+100"}, "x", {{"video/mp4", {1}}})), "", {}, std::nullopt,
     "error: protocol error: invalid text"},
    {"SendRefusedByThePhone", send_sms(text_to({"+100"}, "x")), "error",
     map_of({{"code", txt("INTERNAL")}, {"msg", txt("the phone couldn't do it")}}),
     R"({"to": ["+100"], "body": "x"})", "error: protocol error: INTERNAL: the phone couldn't do it"},
    {"CallLogLimitZeroIsOne", calls(0, std::nullopt), "call.log", calls_body({}), R"({"limit": 1})", "no calls"},
    {"CallLogLimitAboveAHundredIsCut", calls(101, std::nullopt), "call.log", calls_body({}), R"({"limit": 100})",
     "no calls"},
    {"CallLogBeforeComesFirstAndMayBeNegative", calls(5, -7), "call.log", calls_body({}),
     R"({"before": -7, "limit": 5})", "no calls"},
    {"CallWithOnlyItsRequiredKeys", calls(5, std::nullopt), "call.log", calls_body({call({{"name", null()}})}),
     R"({"limit": 5})", "[c1 missed number= name=- duration=0 date=99 photo=no]"},
    {"CallWithEveryKey", calls(5, std::nullopt), "call.log",
     calls_body({call({{"number", txt("+1")}, {"name", txt("Bo")}, {"photo", raw_bytes(2)}, {"duration", big(61)}})}),
     R"({"limit": 5})", "[c1 missed number=+1 name=Bo duration=61 date=99 photo=yes]"},
    {"CallDurationAboveThirtyTwoBitsFails", calls(5, std::nullopt), "call.log",
     calls_body({call({{"duration", big(4294967296ULL)}})}), R"({"limit": 5})",
     "error: protocol error: malformed message: call.log: "},
    {"CallsOffIsDenied", calls(5, std::nullopt), "", {}, std::nullopt, "error: the operation was denied",
     std::pair<std::string, bool>("calls", false)},
    {"KeypadStar", act_on_call(CallAction::dtmf(U'*')), "ok", {}, R"({"id": "c1", "action": "dtmf", "digit": "*"})",
     "ok"},
    {"KeypadLetterIsRefusedUnsent", act_on_call(CallAction::dtmf(U'A')), "", {}, std::nullopt,
     "error: protocol error: invalid call action"},
    {"KeypadNulIsRefusedUnsent", act_on_call(CallAction::dtmf(0)), "", {}, std::nullopt,
     "error: protocol error: invalid call action"},
    {"MuteOff", act_on_call(CallAction::mute(false)), "ok", {}, R"({"id": "c1", "action": "unmute"})", "ok"},
    {"SpeakerOff", act_on_call(CallAction::speaker(false)), "ok", {}, R"({"id": "c1", "action": "earpiece"})", "ok"},
    {"HoldOn", act_on_call(CallAction::hold(true)), "ok", {}, R"({"id": "c1", "action": "hold"})", "ok"},
    {"VolumeDown", act_on_call(CallAction::volume(false)), "ok", {}, R"({"id": "c1", "action": "volume_down"})",
     "ok"},
    {"Answer", act_on_call(CallAction::answer()), "ok", {}, R"({"id": "c1", "action": "answer"})", "ok"},
};

class PhoneLists : public PhoneOnLoopback, public testing::WithParamInterface<ListCase> {
protected:
    void check(const ListCase& c) {
        if (c.toggle) {
            ASSERT_TRUE(pc().store().set_peer_toggle(phone_id(), c.toggle->first, c.toggle->second).has_value());
        }
        if (!c.reply_type.empty()) {
            const auto type = c.reply_type;
            const auto fill = c.reply_body;
            const auto answer = [type, fill](const Message& request) {
                std::optional<std::vector<std::uint8_t>> body;
                if (fill) {
                    Writer w;
                    fill(w);
                    body = w.take();
                }
                return std::optional(test_support::reply_to(request, type, std::move(body)));
            };
            for (const auto* asked : {"photos.list", "photos.thumbs", "photos.get", "sms.threads", "call.log",
                                      "call.action", "sms.messages", "sms.part", "sms.send"}) {
                m_phone->on(asked, answer);
            }
        }
        const auto result = run(c.act(node(), m_pc->records(), phone_id()));
        if (c.result.starts_with("error: protocol error: malformed") ||
            c.result.starts_with("error: protocol error: unexpected")) {
            EXPECT_THAT(result, testing::StartsWith(c.result));
            EXPECT_GT(result.size(), c.result.size()) << "the decoder's message is missing";
        } else {
            EXPECT_EQ(result, c.result);
        }
        const auto got = arrived();
        if (!c.sent) {
            EXPECT_TRUE(got.empty());
            return;
        }
        ASSERT_EQ(got.size(), 1U);
        EXPECT_TRUE(got[0].id.has_value());
        EXPECT_EQ(body_of(got[0]), *c.sent);
    }
};

class Photos : public PhoneLists {};
TEST_P(Photos, PutTheirRequestOnTheWireAndDecodeTheReply) { check(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Requests, Photos, testing::ValuesIn(photo_cases), case_name<ListCase>);

class Conversations : public PhoneLists {};
TEST_P(Conversations, PutTheirRequestOnTheWireAndDecodeTheReply) { check(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Requests, Conversations, testing::ValuesIn(conversation_cases), case_name<ListCase>);

TEST_F(PhoneOnLoopback, RequestTypesOnTheWire) {
    m_phone->on("photos.list", [](const Message& r) { return test_support::reply_to(r, "photos.items"); });
    m_phone->on("call.log", [](const Message& r) {
        Writer w;
        w.map(1).key("entries").array(0);
        return test_support::reply_to(r, "call.log", w.take());
    });
    (void)run(photo_items(node(), phone_id(), std::nullopt, std::nullopt, 1));
    (void)run(call_log(node(), phone_id(), 1, std::nullopt));
    (void)run(call_action(node(), phone_id(), "c", CallAction::silence()));
    const auto got = arrived();
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0].t, "photos.list");
    EXPECT_EQ(got[1].t, "call.log");
    EXPECT_EQ(got[2].t, "call.action");
    EXPECT_EQ(body_of(got[2]), R"({"id": "c", "action": "silence"})");
}

}  // namespace
}  // namespace vellumtide::core::requests
