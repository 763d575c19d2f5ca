/*
 * Speaks the DNS wire protocol to one chosen server: asks for TXT records and changes them with
 * updates signed by a shared key. A query goes out over UDP, again over TCP when the answer is
 * marked truncated, and the answer is checked against the question before its strings are
 * returned. An update is encoded first and signed last, because the signature covers the finished
 * bytes; the MAC made then is kept until the reply, whose own MAC covers it too. TXT questions and
 * answers can also be written and read without any transport here. Nothing is kept between calls.
 */
#include "vellumtide/addressing/dns.hpp"

#include "exchange.hpp"

#include "vellumtide/crypto/compare.hpp"
#include "vellumtide/crypto/hmac.hpp"
#include "vellumtide/crypto/random.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/dns/message.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <charconv>
#include <optional>
#include <variant>

namespace vellumtide::platform::addressing {

namespace asio = boost::asio;
namespace dns = vellumtide::dns;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

constexpr std::uint16_t type_soa = 6;
constexpr std::uint16_t type_opt = 41;
constexpr std::uint16_t type_tsig = 250;
// Has two uses: it is the fixed class of a TSIG record, and in an update it marks the deletion of
// a whole record set instead of an addition.
constexpr std::uint16_t class_any = 255;
constexpr std::uint16_t flag_response = 0x8000;
constexpr std::uint16_t flag_truncated = 0x0200;
constexpr std::uint16_t flag_recursion_desired = 0x0100;
// The opcode fills bits 11 to 14 of the flags word, so UPDATE (5) becomes 0x2800.
constexpr std::uint16_t opcode_update = 5 << 11;
// The largest UDP answer we say we accept. It travels in the class field of the OPT record, see
// question_bytes.
constexpr std::uint16_t edns_payload = 1232;
// Seconds by which the server's clock may differ from the signing time. The value is part of the
// signed data, so the record and the MAC input must both use this constant.
constexpr std::uint16_t tsig_fudge = 300;
constexpr std::string_view tsig_algorithm = "hmac-sha256";

std::unexpected<Error> fail(Error::Kind kind, std::string text) { return std::unexpected(Error{kind, std::move(text)}); }

// Changes ASCII letters only and ignores the locale, as DNS compares names; other bytes pass
// through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

// Covers the header codes 0 to 10 through the table and the TSIG error codes through the switch,
// since both kinds end up in error texts. A code in neither, such as 11, becomes "error 11".
std::string rcode_name(unsigned rcode) {
    static constexpr std::string_view names[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
                                                 "YXDOMAIN", "YXRRSET", "NXRRSET", "NOTAUTH", "NOTZONE"};
    if (rcode < std::size(names)) return std::string(names[rcode]);
    switch (rcode) {
    case 16: return "BADSIG";
    case 17: return "BADKEY";
    case 18: return "BADTIME";
    case 22: return "BADTRUNC";
    default: return "error " + std::to_string(rcode);
    }
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
    put_u16(out, static_cast<std::uint16_t>(v));
}

// TSIG times are 48 bits wide: the top 16 bits go first, then the low 32. 0x000102030405 is
// written as 00 01 02 03 04 05; bits above the 48th are dropped.
void put_u48(std::vector<std::uint8_t>& out, std::uint64_t v) {
    put_u16(out, static_cast<std::uint16_t>(v >> 32));
    put_u32(out, static_cast<std::uint32_t>(v));
}

/// A name in canonical wire form: lower case, uncompressed, with the root label.
void put_name(std::vector<std::uint8_t>& out, std::string_view name) {
    // Lower case matters for the MAC: both sides must digest the same bytes, whatever case the key
    // name was configured in.
    for (const auto& label : dns::name_from_text(lower(name))) {
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
}

// Does no range check: the caller must know that `at + 1` is inside the buffer.
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint16_t random_id() {
    auto bytes = crypto::random_array<2>();
    if (!bytes) return 0x5a5a;  // ids only match answers to questions; the answers' contents are checked anyway
    return static_cast<std::uint16_t>(((*bytes)[0] << 8) | (*bytes)[1]);
}

/// The TSIG variables of RFC 8945 section 4.3.3 after the message (or request MAC and message).
std::vector<std::uint8_t> tsig_variables(std::string_view key_name, std::uint64_t time_signed, std::uint16_t fudge,
                                         std::uint16_t error, std::span<const std::uint8_t> other) {
    // The order and widths here are the MAC's input, so a changed field breaks signing and
    // checking alike. The record's type, its data length and the original id are not part of it.
    // Signing passes error 0 and no other data; checking passes what the answer carried.
    std::vector<std::uint8_t> v;
    put_name(v, key_name);
    put_u16(v, class_any);
    put_u32(v, 0);
    put_name(v, tsig_algorithm);
    put_u48(v, time_signed);
    put_u16(v, fudge);
    put_u16(v, error);
    put_u16(v, static_cast<std::uint16_t>(other.size()));
    v.insert(v.end(), other.begin(), other.end());
    return v;
}

// Digests the parts one after the other, as if they were one buffer, so their order counts. Any
// failure is reported as a Settings error.
std::expected<crypto::HmacSha256Tag, Error> mac_of(const TsigKey& key, std::initializer_list<std::span<const std::uint8_t>> parts) {
    auto hmac = crypto::HmacSha256::create(key.secret);
    if (!hmac) return fail(Error::Kind::Settings, "can't use the TSIG key: " + hmac.error().message());
    for (const auto& part : parts) {
        if (auto ok = hmac->update(part); !ok) return fail(Error::Kind::Settings, "HMAC failed: " + ok.error().message());
    }
    auto tag = hmac->finish();
    if (!tag) return fail(Error::Kind::Settings, "HMAC failed: " + tag.error().message());
    return *tag;
}

/// Appends a TSIG record to the message; yields the request MAC the answer's MAC covers.
std::expected<std::vector<std::uint8_t>, Error> tsig_sign(std::vector<std::uint8_t>& message, const TsigKey& key,
                                                         std::uint64_t now) {
    // The MAC is taken while the message has no TSIG record and its old record count. The receiver
    // undoes both changes before checking, so appending or counting the record earlier would make
    // the signature fail.
    const auto variables = tsig_variables(key.name, now, tsig_fudge, 0, {});
    auto mac = mac_of(key, {message, variables});
    if (!mac) return std::unexpected(std::move(mac.error()));
    std::vector<std::uint8_t> rr;
    put_name(rr, key.name);
    put_u16(rr, type_tsig);
    put_u16(rr, class_any);
    put_u32(rr, 0);
    // Built apart from the record because its length has to be written before it. With
    // "hmac-sha256" (13 bytes on the wire) and a 32-byte MAC it comes to 13 + 6 + 2 + 2 + 32 + 2 +
    // 2 + 2 = 61 bytes.
    std::vector<std::uint8_t> rdata;
    put_name(rdata, tsig_algorithm);
    put_u48(rdata, now);
    put_u16(rdata, tsig_fudge);
    put_u16(rdata, static_cast<std::uint16_t>(mac->size()));
    rdata.insert(rdata.end(), mac->begin(), mac->end());
    rdata.push_back(message[0]);  // original id
    rdata.push_back(message[1]);
    // Error code and length of the other data, both zero in a request, matching the values given
    // to tsig_variables above.
    put_u16(rdata, 0);
    put_u16(rdata, 0);
    put_u16(rr, static_cast<std::uint16_t>(rdata.size()));
    rr.insert(rr.end(), rdata.begin(), rdata.end());
    // Appending at the end is enough, since additional records are the last section of a message
    // and TSIG must be the last of them.
    message.insert(message.end(), rr.begin(), rr.end());
    // Bytes 10 and 11 of the header count the additional records; without the raised count the
    // receiver would not read the appended one. The message must therefore hold at least the
    // 12-byte header.
    const std::uint16_t additional = static_cast<std::uint16_t>(read_u16(message, 10) + 1);
    message[10] = static_cast<std::uint8_t>(additional >> 8);
    message[11] = static_cast<std::uint8_t>(additional);
    return std::vector<std::uint8_t>(mac->begin(), mac->end());
}

struct TsigData {
    std::string algorithm;
    std::uint64_t time_signed = 0;
    std::uint16_t fudge = 0;
    std::vector<std::uint8_t> mac;
    std::uint16_t original_id = 0;
    std::uint16_t error = 0;
    std::vector<std::uint8_t> other;
};

// Reads the data of a TSIG record field by field, checking each length before the bytes it covers
// are touched. Yields nothing when a field runs past the end or bytes are left over.
std::optional<TsigData> parse_tsig(std::span<const std::uint8_t> rdata) {
    TsigData t;
    std::size_t at = 0;
    // The algorithm name is never compressed.
    while (true) {
        if (at >= rdata.size()) return std::nullopt;
        const std::uint8_t n = rdata[at++];
        if (n == 0) break;
        // Labels have at most 63 bytes. The limit also turns away compression pointers, whose
        // first byte is 0xC0 or more.
        if (n > 63 || at + n > rdata.size()) return std::nullopt;
        if (!t.algorithm.empty()) t.algorithm += '.';
        t.algorithm.append(reinterpret_cast<const char*>(rdata.data() + at), n);
        at += n;
    }
    // The ten bytes are the time (6), the fudge (2) and the MAC size (2).
    if (at + 10 > rdata.size()) return std::nullopt;
    // Widened before shifting: a 16-bit value is promoted to int only, and shifting that by 32 is
    // undefined.
    t.time_signed = (std::uint64_t{read_u16(rdata, at)} << 32) | (std::uint64_t{read_u16(rdata, at + 2)} << 16) |
                    read_u16(rdata, at + 4);
    t.fudge = read_u16(rdata, at + 6);
    const std::size_t mac_size = read_u16(rdata, at + 8);
    at += 10;
    // The six bytes after the MAC are the original id, the error and the size of the other data.
    if (at + mac_size + 6 > rdata.size()) return std::nullopt;
    t.mac.assign(rdata.begin() + static_cast<std::ptrdiff_t>(at), rdata.begin() + static_cast<std::ptrdiff_t>(at + mac_size));
    at += mac_size;
    t.original_id = read_u16(rdata, at);
    t.error = read_u16(rdata, at + 2);
    const std::size_t other_size = read_u16(rdata, at + 4);
    at += 6;
    if (at + other_size != rdata.size()) return std::nullopt;
    t.other.assign(rdata.begin() + static_cast<std::ptrdiff_t>(at), rdata.end());
    return t;
}

// Bytes the name takes uncompressed: one length byte per label plus the root's zero byte.
// "k.example" takes 1 + 2 + 8 = 11.
std::size_t name_wire_size(const dns::Name& name) {
    std::size_t size = 1;
    for (const auto& label : name) size += label.size() + 1;
    return size;
}

/// Checks the TSIG record that ends a signed answer, and the answer's code.
std::expected<void, Error> check_signed_answer(std::span<const std::uint8_t> bytes, const dns::Message& answer,
                                               const TsigKey& key, std::span<const std::uint8_t> request_mac) {
    const unsigned rcode = answer.flags & 0x000f;
    const dns::Record* tsig = answer.additionals.empty() ? nullptr : &answer.additionals.back();
    // A refusal may come unsigned, and its code says more than the lack of a signature, so it is
    // reported first. An unsigned success is not accepted.
    if (tsig == nullptr || tsig->type != type_tsig) {
        if (rcode != 0) return fail(Error::Kind::Refused, "server refused the update: " + rcode_name(rcode));
        return fail(Error::Kind::BadResponse, "answer to a signed update is not signed");
    }
    const auto* raw = std::get_if<dns::RawData>(&tsig->data);
    const auto data = raw ? parse_tsig(raw->bytes) : std::nullopt;
    if (!data) return fail(Error::Kind::BadResponse, "unreadable TSIG record in the answer");
    // Looked at before the MAC, because a server that did not accept the key or the signature has
    // no valid MAC to send. Reporting a bad signature here would hide the real reason.
    if (data->error != 0) {
        return fail(Error::Kind::Refused, "server refused the TSIG key " + key.name + ": " + rcode_name(data->error));
    }
    if (!dns::same_name(tsig->name, dns::name_from_text(key.name)) || lower(data->algorithm) != tsig_algorithm) {
        return fail(Error::Kind::BadResponse, "answer signed with another key");
    }
    // The signed part is the answer without its TSIG record (written last, its owner name uncompressed),
    // one record fewer counted and the original id in place.
    const std::size_t tsig_size = name_wire_size(tsig->name) + 10 + raw->bytes.size();
    // The 10 bytes are the type, class, TTL and data length. For a key "k.example" with 61 bytes
    // of data the record takes 11 + 10 + 61 = 82 bytes. At least the 12-byte header must remain,
    // as its bytes are rewritten below.
    if (tsig_size > bytes.size() || bytes.size() - tsig_size < 12) return fail(Error::Kind::BadResponse, "TSIG record out of place");
    std::vector<std::uint8_t> unsigned_part(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(tsig_size));
    // Can't go below zero: the TSIG record was found among the additional records, so the count is
    // at least 1.
    const std::uint16_t additional = static_cast<std::uint16_t>(read_u16(unsigned_part, 10) - 1);
    unsigned_part[10] = static_cast<std::uint8_t>(additional >> 8);
    unsigned_part[11] = static_cast<std::uint8_t>(additional);
    unsigned_part[0] = static_cast<std::uint8_t>(data->original_id >> 8);
    unsigned_part[1] = static_cast<std::uint8_t>(data->original_id);
    // An answer's MAC starts with the request's MAC and its 16-bit length, which ties the answer
    // to this very request. A signed answer to an earlier update does not check here.
    std::vector<std::uint8_t> prefix;
    put_u16(prefix, static_cast<std::uint16_t>(request_mac.size()));
    prefix.insert(prefix.end(), request_mac.begin(), request_mac.end());
    const auto variables = tsig_variables(key.name, data->time_signed, data->fudge, data->error, data->other);
    auto mac = mac_of(key, {prefix, unsigned_part, variables});
    if (!mac) return std::unexpected(std::move(mac.error()));
    // Compared in constant time, so the duration does not tell how many leading bytes matched.
    if (!crypto::constant_time_equal(*mac, data->mac)) return fail(Error::Kind::BadResponse, "answer signature does not check");
    // A signed answer's code is judged only after its signature, so a success is reported only for
    // an answer whose MAC matched.
    if (rcode != 0) return fail(Error::Kind::Refused, "server refused the update: " + rcode_name(rcode));
    return {};
}

std::expected<dns::Message, Error> decode_answer(std::span<const std::uint8_t> bytes, std::uint16_t id) {
    auto message = dns::decode(bytes);
    if (!message) return fail(Error::Kind::BadResponse, "unreadable answer: " + message.error().text);
    // Over UDP the exchange has already waited for the right id; over TCP and in txt_answer this
    // is the first check of it. The response bit keeps an echoed question from passing as an
    // answer.
    if (message->id != id || (message->flags & flag_response) == 0) {
        return fail(Error::Kind::BadResponse, "answer does not belong to the question");
    }
    return std::move(*message);
}

std::expected<std::vector<std::vector<std::string>>, Error> txt_records(const dns::Message& message,
                                                                       std::string_view name) {
    const auto wanted = dns::name_from_text(name);
    // The server must repeat our question exactly. The id has only 16 bits and is fixed for
    // txt_question, so it alone would not show that the answer is about this name.
    if (message.questions.size() != 1 || !dns::same_name(message.questions[0].name, wanted) ||
        message.questions[0].type != dns::type::txt) {
        return fail(Error::Kind::BadResponse, "answer to another question");
    }
    const unsigned rcode = message.flags & 0x000f;
    // NXDOMAIN means that the name does not exist, which for the caller is the same as having no
    // TXT records: an empty list, not an error.
    if (rcode == 3) return std::vector<std::vector<std::string>>{};
    if (rcode != 0) return fail(Error::Kind::Refused, "server answered " + rcode_name(rcode));
    std::vector<std::vector<std::string>> records;
    for (const auto& record : message.answers) {
        const auto* txt = std::get_if<dns::Txt>(&record.data);
        // Other records are skipped, not refused: an answer may also hold a CNAME, for instance.
        // TXT records listed under another owner name are left out too.
        if (txt != nullptr && record.type == dns::type::txt && dns::same_name(record.name, wanted)) {
            records.push_back(txt->strings);
        }
    }
    return records;
}

std::expected<std::vector<std::uint8_t>, Error> question_bytes(std::string_view name, std::uint16_t id, bool edns) {
    dns::Message query;
    query.id = id;
    query.flags = flag_recursion_desired;
    query.questions.push_back(dns::Question{dns::name_from_text(name), dns::type::txt, dns::class_in, false});
    // An OPT record reuses the class field for the UDP payload size. Its owner stays the root name
    // and its data empty, as no options are sent.
    if (edns) {
        dns::Record opt;
        opt.type = type_opt;
        opt.rclass = edns_payload;
        opt.data = dns::RawData{};
        query.additionals.push_back(std::move(opt));
    }
    auto bytes = dns::encode(query);
    if (!bytes) return fail(Error::Kind::Settings, "unusable name " + std::string(name) + ": " + bytes.error().text);
    return std::move(*bytes);
}

}  // namespace

namespace detail {

// Sends one message and yields the raw reply. The arguments are taken by value so that they live
// in the coroutine's frame until it ends. `limit` covers name lookup, connecting, sending and
// receiving together.
asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> exchange(DnsServer server, Transport transport,
                                                                         std::vector<std::uint8_t> question,
                                                                         std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    // Captures by reference, which holds because the frame that owns the variables waits below
    // until this coroutine has ended. Failures are returned as values and not thrown, so they end
    // the race against the timer at once.
    auto run = [&]() -> asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> {
        const std::string port = std::to_string(server.port);
        if (transport == Transport::Udp) {
            udp::resolver resolver(executor);
            auto [rerr, found] = co_await resolver.async_resolve(server.host, port, asio::as_tuple(asio::use_awaitable));
            if (rerr || found.empty()) co_return fail(Error::Kind::Network, "can't resolve " + server.host + ": " + rerr.message());
            udp::socket socket(executor);
            // Connecting a UDP socket sends nothing; it fixes the peer, so that datagrams from
            // other addresses are not delivered to it.
            auto [cerr, at] = co_await asio::async_connect(socket, found, asio::as_tuple(asio::use_awaitable));
            if (cerr) co_return fail(Error::Kind::Network, "can't reach " + server.host + ": " + cerr.message());
            auto [serr, sent] = co_await socket.async_send(asio::buffer(question), asio::as_tuple(asio::use_awaitable));
            if (serr) co_return fail(Error::Kind::Network, "can't send to " + server.host + ": " + serr.message());
            std::vector<std::uint8_t> answer(65535);
            // Has no count of its own: only a matching datagram, a socket error or the timer
            // outside ends the loop.
            while (true) {
                auto [err, n] = co_await socket.async_receive(asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
                if (err) co_return fail(Error::Kind::Network, "no answer from " + server.host + ": " + err.message());
                // Anything not carrying our id is somebody else's; keep waiting for ours.
                if (n >= 12 && answer[0] == question[0] && answer[1] == question[1]) {
                    answer.resize(n);
                    co_return answer;
                }
            }
        }
        tcp::resolver resolver(executor);
        auto [rerr, found] = co_await resolver.async_resolve(server.host, port, asio::as_tuple(asio::use_awaitable));
        if (rerr || found.empty()) co_return fail(Error::Kind::Network, "can't resolve " + server.host + ": " + rerr.message());
        tcp::socket socket(executor);
        auto [cerr, at] = co_await asio::async_connect(socket, found, asio::as_tuple(asio::use_awaitable));
        if (cerr) co_return fail(Error::Kind::Network, "can't reach " + server.host + ": " + cerr.message());
        // Over TCP each message follows its length in two bytes, since a stream has no message
        // borders. Both go out in one write.
        std::vector<std::uint8_t> framed;
        put_u16(framed, static_cast<std::uint16_t>(question.size()));
        framed.insert(framed.end(), question.begin(), question.end());
        auto [werr, written] = co_await asio::async_write(socket, asio::buffer(framed), asio::as_tuple(asio::use_awaitable));
        if (werr) co_return fail(Error::Kind::Network, "can't send to " + server.host + ": " + werr.message());
        std::array<std::uint8_t, 2> length{};
        auto [lerr, ln] = co_await asio::async_read(socket, asio::buffer(length), asio::as_tuple(asio::use_awaitable));
        if (lerr) co_return fail(Error::Kind::Network, "no answer from " + server.host + ": " + lerr.message());
        std::vector<std::uint8_t> answer(read_u16(length, 0));
        // Reads until the buffer is full; a connection closed before that gives an error, so a
        // partial message is never returned.
        auto [aerr, an] = co_await asio::async_read(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
        if (aerr) co_return fail(Error::Kind::Network, "answer from " + server.host + " cut short: " + aerr.message());
        co_return answer;
    };
    // Whichever ends first cancels the other. Index 0 holds the exchange's result, good or bad;
    // index 1 means that the timer ran out.
    auto raced = co_await (run() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (raced.index() == 1) co_return fail(Error::Kind::TimedOut, "no answer from " + server.host + " in time");
    co_return std::get<0>(std::move(raced));
}

}  // namespace detail

// Accepts a host or IPv4 address with an optional port, a bare IPv6 address, and an IPv6 address
// in brackets with an optional port. When no port is given, the default of DnsServer stays.
std::expected<DnsServer, Error> parse_server(std::string_view text) {
    if (text.empty()) return fail(Error::Kind::Settings, "no DNS server set");
    DnsServer server;
    std::string_view host = text;
    std::string_view port;
    boost::system::error_code ec;
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return fail(Error::Kind::Settings, "unusable DNS server address");
        host = text.substr(1, close - 1);
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return fail(Error::Kind::Settings, "unusable DNS server address");
            port = rest.substr(1);
        }
    } else if (asio::ip::make_address_v6(std::string(text), ec), !ec) {
        host = text;
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) return fail(Error::Kind::Settings, "unusable DNS server address");
    server.host = std::string(host);
    if (!port.empty() || text.ends_with(':')) {
        unsigned value = 0;
        // The digits must reach the end of the text, so "53x" is refused, as are 0 and 70000.
        const auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (err != std::errc() || end != port.data() + port.size() || value == 0 || value > 0xffff) {
            return fail(Error::Kind::Settings, "unusable DNS server port");
        }
        server.port = static_cast<std::uint16_t>(value);
    }
    return server;
}

std::expected<TsigKey, Error> parse_tsig_key(std::string_view name, std::string_view secret_base64) {
    // Brings the key name to the same form as domain names: lower case, without the final dot.
    auto domain = normalise_domain(name);
    if (!domain) return fail(Error::Kind::Settings, "unusable TSIG key name");
    auto secret = encoding::base64::decode(secret_base64);
    // The text says nothing about the secret itself.
    if (!secret || secret->empty()) return fail(Error::Kind::Settings, "TSIG secret is not base64");
    return TsigKey{std::move(*domain), std::move(*secret)};
}

// Yields the name in lower case without a final dot, so "Example.ORG." becomes "example.org".
// Letters, digits, '-' and '_' are allowed in labels of 1 to 63 characters.
std::expected<std::string, Error> normalise_domain(std::string_view text) {
    if (text.ends_with('.')) text.remove_suffix(1);
    if (text.empty() || text.size() > 253) return fail(Error::Kind::Settings, "unusable domain name");
    std::string out = lower(text);
    std::size_t label = 0;
    for (const char c : out) {
        if (c == '.') {
            // `label` counts the characters since the last dot, so zero here means a leading dot
            // or two in a row, as in "a..b".
            if (label == 0) return fail(Error::Kind::Settings, "unusable domain name");
            label = 0;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok || ++label > 63) return fail(Error::Kind::Settings, "unusable domain name");
    }
    // Catches a dot still at the end after one was removed, as in "a..".
    if (label == 0) return fail(Error::Kind::Settings, "unusable domain name");
    return out;
}

asio::awaitable<std::expected<std::vector<std::vector<std::string>>, Error>> query_txt(DnsServer server,
                                                                                        std::string name,
                                                                                        std::chrono::milliseconds limit) {
    const std::uint16_t id = random_id();
    auto question = question_bytes(name, id, true);
    if (!question) co_return std::unexpected(std::move(question.error()));
    // Each exchange gets the full limit, so with a limit of 2 s a truncated answer can stretch the
    // call to about 4 s.
    auto bytes = co_await detail::exchange(server, detail::Transport::Udp, *question, limit);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    auto answer = decode_answer(*bytes, id);
    // A truncated answer may lack records, so it is dropped whole and the same question, id
    // included, is asked over TCP. An answer that can't be decoded is not asked for again.
    if (answer && (answer->flags & flag_truncated) != 0) {
        bytes = co_await detail::exchange(server, detail::Transport::Tcp, *question, limit);
        if (!bytes) co_return std::unexpected(std::move(bytes.error()));
        answer = decode_answer(*bytes, id);
    }
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return txt_records(*answer, name);
}

namespace {

/// One signed update of the TXT records at `name`: they are removed, and replaced by `strings` when given.
asio::awaitable<std::expected<void, Error>> send_txt_update(DnsServer server, std::string zone, std::string name,
                                                            std::optional<std::vector<std::string>> strings,
                                                            std::uint32_t ttl, TsigKey key,
                                                            std::chrono::milliseconds limit) {
    dns::Message update;
    update.id = random_id();
    update.flags = opcode_update;
    // Updates reuse the sections of a query: the question names the zone, with type SOA, and the
    // authority section lists the changes.
    update.questions.push_back(dns::Question{dns::name_from_text(zone), type_soa, dns::class_in, false});
    // Class ANY with empty data deletes all TXT records at the name. It has to come before the
    // addition, as changes are applied in order and the new record would be deleted too.
    dns::Record remove;
    remove.name = dns::name_from_text(name);
    remove.type = dns::type::txt;
    remove.rclass = class_any;
    remove.data = dns::RawData{};
    update.authorities.push_back(std::move(remove));
    // All strings go into one TXT record, not one record per string. Both changes travel in one
    // message, so the server applies them together or not at all.
    if (strings) {
        dns::Record add;
        add.name = dns::name_from_text(name);
        add.type = dns::type::txt;
        add.rclass = dns::class_in;
        add.ttl = ttl;
        add.data = dns::Txt{std::move(*strings)};
        update.authorities.push_back(std::move(add));
    }
    auto bytes = dns::encode(update);
    if (!bytes) co_return fail(Error::Kind::Settings, "can't write the update: " + bytes.error().text);
    // TSIG needs wall-clock seconds since 1970 and the server compares them with its own clock, so
    // a steady clock would not do.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    auto request_mac = tsig_sign(*bytes, key, static_cast<std::uint64_t>(now));
    if (!request_mac) co_return std::unexpected(std::move(request_mac.error()));
    auto reply = co_await detail::exchange(server, detail::Transport::Tcp, *bytes, limit);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto answer = decode_answer(*reply, update.id);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // Needs the raw reply beside the decoded one, because the MAC covers the bytes as they were
    // sent.
    co_return check_signed_answer(*reply, *answer, key, *request_mac);
}

}  // namespace

asio::awaitable<std::expected<void, Error>> update_txt(DnsServer server, std::string zone, std::string name,
                                                       std::vector<std::string> strings, std::uint32_t ttl,
                                                       TsigKey key, std::chrono::milliseconds limit) {
    co_return co_await send_txt_update(std::move(server), std::move(zone), std::move(name), std::move(strings), ttl,
                                       std::move(key), limit);
}

asio::awaitable<std::expected<void, Error>> remove_txt(DnsServer server, std::string zone, std::string name,
                                                       TsigKey key, std::chrono::milliseconds limit) {
    // Without strings only the deletion is written, so the TTL of 0 goes nowhere.
    co_return co_await send_txt_update(std::move(server), std::move(zone), std::move(name), std::nullopt, 0,
                                       std::move(key), limit);
}

// Uses id 0, which RFC 8484 advises so that equal questions give equal, cacheable requests. No OPT
// record is added, as there is no UDP size to announce.
std::expected<std::vector<std::uint8_t>, Error> txt_question(std::string_view name) {
    return question_bytes(name, 0, false);
}

std::expected<std::vector<std::vector<std::string>>, Error> txt_answer(std::span<const std::uint8_t> bytes,
                                                                      std::string_view name) {
    // Expects the id 0 that txt_question wrote; the two functions have to change together.
    auto answer = decode_answer(bytes, 0);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return txt_records(*answer, name);
}

}  // namespace vellumtide::platform::addressing
