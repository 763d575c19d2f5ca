// Writes the seed corpora of the fuzz targets from this program's own writers, so the seeds are
// inputs a real peer sends. Run by hand after a wire format changes:
//     vellumtide_fuzz_seeds fuzz/corpus
// Inputs found by fuzzing that are worth keeping are added to the corpora as separate files.

#include "vellumtide/core/node/hello.hpp"
#include "vellumtide/dns/message.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/encode.hpp"
#include "vellumtide/protocol/messages/media_bodies.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"
#include "vellumtide/protocol/pairing.hpp"
#include "vellumtide/protocol/video.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace protocol = vellumtide::protocol;
namespace messages = vellumtide::protocol::messages;
namespace cbor = vellumtide::protocol::cbor;
namespace node = vellumtide::core::node;
namespace dns = vellumtide::dns;
using Bytes = std::vector<std::uint8_t>;

// Turns sample values into seed files. The seed functions build protocol, node and DNS values,
// encode them with the program's writers, a hand-driven CBOR writer or literal bytes, and pass the
// result to a Corpus, which stores one file per seed in a folder named after the target. The
// constructor creates that folder, so a Corpus can be written to at once. Sample values are fixed,
// with no clock or random source, so a change in a seed comes from a change in the code.
class Corpus {
public:
    Corpus(const fs::path& root, std::string_view target) : m_dir(root / target) { fs::create_directories(m_dir); }

    // Truncating lets a new run replace a seed of the same name, while files under other names
    // stay. Binary mode matters on Windows, where text mode would turn each 0x0A byte into two
    // bytes.
    void write(std::string_view name, const Bytes& bytes) const {
        std::ofstream out(m_dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Copies the characters without a terminating zero, then goes through the byte overload.
    void write(std::string_view name, std::string_view text) const { write(name, Bytes(text.begin(), text.end())); }

private:
    fs::path m_dir;
};

// Wraps a body that is already encoded CBOR in an envelope. The id defaults to 1; callers pass
// std::nullopt for a message that should carry none, as the battery and call-state seeds do.
Bytes message(std::string type, Bytes body, std::optional<std::uint64_t> id = 1) {
    protocol::Message m{std::move(type)};
    m.id = id;
    m.b = std::move(body);
    return m.encode();
}

// Spreads different values over the bytes, the same on each run. The cast wraps past 255:
// sample_id(3) begins 3, 10, 17, while from 200 the step at index 8 would be 256 and becomes 0.
protocol::DeviceId sample_id(std::uint8_t first) {
    protocol::DeviceId::Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
    return protocol::DeviceId(bytes);
}

// Shared by the device-info message and the phone hello, so a change here alters seeds in two
// corpora.
protocol::DeviceInfo phone_info() {
    protocol::DeviceInfo info;
    info.name = "Anna's phone";
    info.kind = protocol::DeviceKind::Phone;
    info.os = "android";
    info.os_ver = "14";
    info.model = "Pixel";
    info.accent = 0x3366cc;
    protocol::ScreenShape screen;
    screen.aspect = 2.2f;
    screen.corners = protocol::ScreenCorners{0.05f, 0.05f, 0.05f, 0.05f};
    screen.cutouts.push_back(protocol::ScreenRect{0.45f, 0.0f, 0.1f, 0.03f});
    info.screen = screen;
    info.install_id = "0123456789abcdef0123456789abcdef";
    return info;
}

// Covers both sides of the optional parts in one seed: an action with its flag set and one
// without, a message with a sender and one without. The two message times lie before the
// notification's own time, in order.
protocol::Notification chat_notification() {
    protocol::Notification n;
    n.key = "0|com.example.chat|42|null|10001";
    n.app = "com.example.chat";
    n.app_name = "Chat";
    n.title = "Ben";
    n.text = "See you at eight";
    n.when = 1'760'000'000'000;
    n.actions.push_back({"reply", "Reply", true});
    n.actions.push_back({"read", "Mark as read", false});
    // Only the beginning of a PNG signature, enough to put a byte string in the body but not an
    // image that could be decoded.
    n.icon = Bytes{0x89, 'P', 'N', 'G'};
    protocol::NotificationConversation c;
    c.title = "Ben";
    c.messages.push_back({"Ben", "Dinner?", 1'759'999'000'000, false, std::nullopt});
    c.messages.push_back({std::nullopt, "Yes", 1'759'999'500'000, true, std::nullopt});
    n.conversation = c;
    return n;
}

// The numbers agree with one another: the segments 60 and 40 add up to the maximum of 100, and
// both the progress of 30 and the point at 50 lie within it. The second segment has no colour, so
// the absent form is written too.
protocol::Notification progress_notification() {
    protocol::Notification n;
    n.key = "0|com.example.maps|7|null|10002";
    n.app = "com.example.maps";
    n.app_name = "Maps";
    n.title = "Arriving";
    n.when = 1'760'000'000'000;
    n.ongoing = true;
    protocol::NotificationLive live;
    live.progress = 30;
    live.max = 100;
    live.chip = "5 min";
    live.segments.push_back({60, 0xff0000});
    live.segments.push_back({40, std::nullopt});
    live.points.push_back({50, 0x00ff00});
    n.live = live;
    return n;
}

// Each seed is a whole envelope. The message target gives a body to all its readers whatever the
// type says, so a body written here for one type also exercises the readers of the others.
void message_seeds(const Corpus& c) {
    c.write("error", protocol::Message::error(protocol::ErrorCode(protocol::ErrorCode::Kind::Denied), "off").encode());
    protocol::Message ok{std::string(protocol::type_ok)};
    // A reply names the request it answers in re, so this seed is built directly instead of
    // through message(), which sets an id.
    ok.re = 9;
    c.write("ok-reply", ok.encode());
    c.write("device-info", message("event.device", phone_info().to_cbor()));
    c.write("notification-chat", message("notify.posted", protocol::notify::pc_notification_body(chat_notification())));
    c.write("notification-live", message("notify.posted", protocol::notify::pc_notification_body(progress_notification())));

    protocol::FilesOffer offer;
    offer.id = "transfer-0123456789";
    // The first file fills all four members and the second leaves the last two empty, which puts
    // both forms of the optional members in one list.
    offer.files.push_back({"holiday.jpg", 123456, "Photos/2025", std::string(64, 'a')});
    offer.files.push_back({"notes.txt", 12, std::nullopt, std::nullopt});
    offer.markers.push_back({1500, "start"});
    offer.recording = true;
    c.write("files-offer", message("files.offer", messages::encode_body(offer)));
    c.write("storage-rename", message("storage.rename", messages::encode_body(protocol::StorageRenameRequest{"DCIM/a.jpg", "DCIM/b.jpg"})));
    c.write("clip-image", message("clip.image", messages::encode_body(protocol::ClipImageHeader{"image/png", 2048})));
    c.write("task-notify", message("task.notify", messages::encode_body(protocol::TaskNotify{"build-1", "Build", false, 65000, 0})));
    protocol::PcAudioState audio;
    audio.output_devices.push_back({"spk-1", "Speakers", true});
    audio.output_devices.push_back({"hp-2", "Headphones", false});
    audio.playing = true;
    audio.mic_muted = false;
    audio.volume = 40;
    c.write("deck-state", message("deck.state", messages::encode_body(audio)));
    c.write("storage-write", message("storage.write", messages::encode_body(protocol::StorageWriteOffer{"up-1", "Download/x.pdf", 9000, 1'700'000'000})));
    c.write("call-dial", message("call.dial", messages::encode_body(protocol::DialRequest{"+44 20 7946 0000", "sim-1"})));
    protocol::SimList sims;
    sims.sims.push_back({"sim-1", "Work"});
    sims.sims.push_back({"sim-2", "Home"});
    sims.default_sim = "sim-1";
    c.write("call-sims", message("call.sims", messages::encode_body(sims)));
    c.write("photos-get", message("photos.get", messages::encode_body(protocol::PhotoRequest{"p1", {"p2", "p3"}})));
    c.write("update-hint", message("update.hint", messages::encode_body(protocol::UpdateHint{"stable", "1.2.3"})));
    protocol::MediaSession media;
    media.id = "player-1";
    media.app = "com.example.music";
    media.title = "Song";
    media.artist = "Band";
    media.actions = {"play", "pause", "next"};
    media.duration = 200000;
    media.position = 1000;
    media.art_key = "k1";
    media.playing = true;
    c.write("media-session", message("media.session", messages::encode_body(media)));
    c.write("media-command", message("media.command", messages::encode_body(protocol::MediaCommand{"org.mpris.MediaPlayer2.mpv", "seek", 90000})));
    {
        protocol::cbor::Writer w;
        // CBOR counts come before the items, so map(1) and array(1) promise exactly one pair and
        // one element. raw() supplies that element as the already encoded session; a second player
        // would need array(2).
        w.map(1).key("players").array(1).raw(messages::encode_body(media));
        c.write("media-state", message("media.state", w.take()));
    }
    c.write("media-watch", message("media.watch", messages::encode_body(protocol::MediaWatchRequest{"player-1", "Film", protocol::MediaWatchFile{"film.mkv", 700'000'000}})));
    protocol::SmsSend sms;
    sms.to = {"+441234567890"};
    sms.body = "On my way";
    sms.attachments.push_back({"image/jpeg", Bytes{0xff, 0xd8, 0xff}});
    c.write("sms-send", message("sms.send", messages::encode_body(sms)));
    c.write("wake-info", message("pc.wake_info", messages::encode_body(protocol::PcWakeInfo{{"AA-BB-CC-DD-EE-FF"}, {"192.168.1.255"}})));
    c.write("phone-toggles", message("toggles.state", messages::encode_body(protocol::PhoneToggles{false, "ring", true, 50, 80, true, false})));
    c.write("toggle-value", message("toggles.set", messages::encode_body(protocol::PhoneToggleValue{std::uint8_t{30}})));
    c.write("webcam-start", message("webcam.start", messages::encode_body(protocol::WebcamStart{"front", 1280, 720, 30, 4'000'000})));
    protocol::MirrorStart mirror;
    mirror.max_size = 1920;
    mirror.fps = 60;
    mirror.bitrate = 8'000'000;
    mirror.session = 3;
    mirror.app = "com.example.game";
    mirror.audio = true;
    c.write("mirror-start", message("mirror.start", messages::encode_body(mirror)));
    c.write("elevated-usb", message("elevated.usb", messages::encode_body(protocol::ElevatedUsbRequest{
        "/data/app/app.vellumtide-1/base.apk", "token-123", {"pm grant app.vellumtide android.permission.READ_LOGS"}})));
    // mirror_input_message builds the whole message itself, type included, so its result is
    // encoded directly without message().
    c.write("mirror-input", messages::mirror_input_message(
        protocol::MirrorInput{protocol::MirrorInput::Touch{protocol::MirrorInput::TouchAction::Down, 0.5f, 0.25f}}, 3).encode());
    c.write("mirror-gamepad", messages::mirror_input_message(
        protocol::MirrorInput{protocol::MirrorInput::Gamepad{3, -100, 200, 0, 0, 10, 255}}, 0).encode());
    c.write("video-params", message("mirror.format", protocol::VideoParams{"h264", 1080, 2400, 3}.encode()));

    // Bodies this program only reads, written out by hand.
    cbor::Writer remote;
    // One coordinate is a float and the other a negative integer, so a reader meets both number
    // forms under sibling keys.
    remote.map(3).key("type").text("move").key("dx").float64(1.5).key("dy").integer(-2);
    c.write("remote-move", message("input.remote", remote.take(), std::nullopt));
    cbor::Writer key;
    // The array is the value of the third key, so its two texts complete both the array and the
    // map. Adding a modifier means raising array(2), not map(3).
    key.map(3).key("type").text("key").key("key").text("F5").key("mods").array(2).text("ctrl").text("shift");
    c.write("remote-key", message("input.remote", key.take()));
    cbor::Writer status;
    // The count of six stands ahead of the pairs: a key added to or dropped from this chain must
    // change it as well, or the body is no longer well-formed CBOR.
    status.map(6).key("level").uint(80).key("charging").boolean(true).key("plugged").text("usb")
        .key("full_in").uint(45).key("cell_bars").uint(3).key("wifi_bars").uint(4);
    c.write("battery", message("event.battery", status.take(), std::nullopt));
    cbor::Writer call;
    call.map(4).key("id").text("call-1").key("state").text("ringing").key("number").text("+441234").key("name").text("Ben");
    c.write("call-state", message("call.state", call.take(), std::nullopt));
    cbor::Writer sound;
    sound.map(3).key("codec").text("pcm_s16le").key("rate").uint(48000).key("channels").uint(2);
    c.write("audio-params", message("mirror.sound", sound.take()));
    cbor::Writer camera;
    camera.map(5).key("codec").text("h265").key("width").uint(1920).key("height").uint(1080).key("camera").text("back").key("fps").uint(30);
    c.write("webcam-params", message("camera.format", camera.take()));
    // Indefinite lengths, a tag and a float16 in one body.
    const Bytes odd = {0xbf, 0x64, 'n', 'a', 'm', 'e', 0x7f, 0x62, 'a', 'b', 0x61, 'c', 0xff,
                       0x63, 'x', 'y', 'z', 0xc1, 0xf9, 0x3c, 0x00, 0xff};
    c.write("indefinite", message("event.device", odd));
}

// These seeds begin with a control byte that is not part of the stream, followed by frames or
// video packets laid end to end.
void frame_seeds(const Corpus& c) {
    const auto framed = [](std::uint8_t control, const std::vector<Bytes>& bodies) {
        Bytes out{control};
        for (const Bytes& body : bodies) {
            // The result is dereferenced at once, so bodies passed to framed must be ones the
            // frame writer accepts. An empty body is among those used below.
            const auto f = *protocol::frame::encode(body);
            out.insert(out.end(), f.begin(), f.end());
        }
        return out;
    };
    const Bytes small = protocol::Message(std::string("core.ping")).encode();
    // Three sizes in a row: a short message, an empty body and 300 bytes, a length that does not
    // fit in one byte.
    c.write("frames-whole", framed(0x00, {small, {}, Bytes(300, 0x61)}));
    c.write("frames-in-pieces", framed(0x03, {small, small}));
    // Spelled out as literal bytes because framed can only produce complete frames.
    c.write("frame-cut", Bytes{0x01, 0x85, 0x01, 'a'});
    const auto packet = [](std::uint8_t kind, std::uint64_t timestamp, Bytes payload) {
        return *protocol::VideoPacket{kind, timestamp, std::move(payload)}.encode();
    };
    // Three packets of different kinds: encoded stream parameters at time 0, then fillers of 40
    // and 5 bytes at rising timestamps. The control byte goes in first so that the packets can
    // simply be appended.
    Bytes packets{0x10};
    for (const Bytes& p : {packet(0, 0, protocol::VideoParams{"h264", 1080, 2400, 1}.encode()),
                           packet(1, 16'666, Bytes(40, 0x42)), packet(2, 33'333, Bytes(5, 0x17))}) {
        packets.insert(packets.end(), p.begin(), p.end());
    }
    c.write("packets-whole", packets);
    // Only the control byte changes, so both seeds carry the same packets. This must come after
    // the first write, which still needs 0x10.
    packets[0] = 0x15;
    c.write("packets-in-pieces", packets);
}

// The control byte (arrays to enter first), then the item.
void cbor_seeds(const Corpus& c) {
    const auto seed = [](std::uint8_t depth, const Bytes& item) {
        Bytes out{depth};
        out.insert(out.end(), item.begin(), item.end());
        return out;
    };
    protocol::Message request{"photos.thumbnail"};
    request.id = 7;
    cbor::Writer body;
    body.map(3).key("item").text("content://media/external/images/12345").key("size").uint(256).key("crop").boolean(true);
    request.b = body.take();
    c.write("envelope", seed(0, request.encode()));
    cbor::Writer scalars;
    // Counts eight items over two statements: -300, 70000, the text, three bytes, null, false, 0.5
    // and a map. The map's own pair does not count towards the eight. The text ends in a two-byte
    // UTF-8 character, so its byte length is 5 for 4 characters.
    scalars.array(8).integer(-300).uint(70000).text("caf\xC3\xA9").bytes(Bytes{1, 2, 3}).null().boolean(false);
    scalars.float64(0.5).map(1).key("k").array(0);
    c.write("scalars", seed(0, scalars.take()));
    // 0x81 is a CBOR array of one item, so 250 of them nest 250 deep around the final 0. With five
    // arrays entered first, 245 levels are left for the item itself.
    Bytes deep(250, 0x81);
    deep.push_back(0x00);
    c.write("deep", seed(5, deep));
    // Indefinite map and text, a tag, a half float and a two-byte simple value.
    c.write("unusual", seed(1, Bytes{0xBF, 0x61, 'a', 0x7F, 0x61, 'x', 0x62, 'y', 'z', 0xFF, 0x61, 'b', 0xC2, 0x41, 0x01,
                                     0x61, 'c', 0x82, 0xF9, 0x3C, 0x00, 0xF8, 0x20, 0xFF}));
    // Integers and their tags: a negative bignum just past 64 bits, and a time under tag 1, which no integer
    // reader takes.
    c.write("bignum", seed(0, Bytes{0xC3, 0x49, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
    c.write("tagged-time", seed(0, Bytes{0xC1, 0x1A, 0x65, 0x00, 0x00, 0x00}));
}

void link_and_id_seeds(const Corpus& links, const Corpus& ids) {
    protocol::PairingLink link;
    link.id = sample_id(3);
    // The multiplication passes 255 from index 20 on, where 260 would be kept as 4.
    for (std::size_t i = 0; i < link.secret.size(); ++i) link.secret[i] = static_cast<std::uint8_t>(i * 13);
    // The spaces, the ampersand, the slash and the non-ASCII letter all have to be escaped to
    // survive inside a URL query, so this name exercises both escaping and its reversal.
    link.name = "Desk PC & co/ü";
    link.addrs.push_back({boost::asio::ip::make_address("192.168.1.20"), 50123});
    // An IPv6 address contains colons of its own, so next to the IPv4 one it tests how the link
    // separates address and port.
    link.addrs.push_back({boost::asio::ip::make_address("fe80::1"), 443});
    links.write("with-addresses", link.to_url());
    // The id and secret stay as set above; only the addresses go and the name becomes plain.
    link.addrs.clear();
    link.name = "pc";
    // Appended by hand, since an unknown parameter and a fragment do not come from the link's own
    // fields.
    links.write("bare", link.to_url() + "&extra=1#frag");

    const std::string text = sample_id(3).to_string();
    ids.write("text", text);
    std::string upper = text;
    // Changes ASCII letters only and leaves digits alone, without depending on the locale as
    // toupper would.
    for (char& ch : upper) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    // The same id as the text seed, with a space and a tab in front and a UTF-8 no-break space
    // behind, which a plain ASCII trim would miss.
    ids.write("text-upper-spaced", " \t" + upper + "\xc2\xa0");
    const protocol::DeviceId raw = sample_id(200);
    // The id's raw bytes rather than its text form, from another starting value, so the two forms
    // do not describe the same device.
    ids.write("bytes", Bytes(raw.bytes().begin(), raw.bytes().end()));
}

void hello_seeds(const Corpus& c) {
    node::Hello hello;
    hello.app = "0.1.0";
    hello.device = phone_info();
    hello.caps = {"device.ring", "notify.mirror", "files.send"};
    hello.power = protocol::PowerLevel::Assist;
    hello.localsend = "ABCDEF0123456789";
    c.write("phone", node::hello_body(hello));
    // A sparser hello than the phone's: capabilities, the localsend value, the model and the
    // screen keep their defaults.
    node::Hello pc;
    pc.app = "0.1.0";
    pc.device.name = "Desk";
    pc.device.kind = protocol::DeviceKind::Desktop;
    pc.device.os = "windows";
    pc.device.os_ver = "11";
    pc.power = protocol::PowerLevel::NotApplicable;
    c.write("pc", node::hello_body(pc));
    // The map form of the power level, keys in another order, an unknown key.
    cbor::Writer w;
    // Seven pairs: power, x-new, min, proto, app, caps and device. The inner map(1) takes a text
    // key with null as its value, and the device is spliced in already encoded, so it counts as
    // one value.
    w.map(7).key("power").map(1).text("elevated").null().key("x-new").array(1).uint(1).key("min").uint(0)
        .key("proto").uint(0).key("app").text("9").key("caps").array(0).key("device").raw(pc.device.to_cbor());
    c.write("power-map", w.take());
}

void dns_seeds(const Corpus& c) {
    // The names link the records: PTR leads from service to instance, SRV from instance to host
    // and port, and A and AAAA from host to addresses. Using the same three objects throughout
    // keeps that chain unbroken.
    const dns::Name service = dns::name_from_text("_vellumtide._udp.local.");
    const dns::Name instance = dns::name_from_text("ybndrfg8._vellumtide._udp.local.");
    const dns::Name host = dns::name_from_text("desk-pc.local.");
    dns::Message answer;
    answer.flags = dns::flags_response;
    answer.answers.push_back({service, dns::type::ptr, dns::class_in, false, 4500, instance});
    answer.answers.push_back({instance, dns::type::srv, dns::class_in, true, 120, dns::Srv{0, 0, 50123, host}});
    // The last string has no equals sign, the TXT form of a key that is present without a value.
    answer.answers.push_back({instance, dns::type::txt, dns::class_in, true, 4500, dns::Txt{{"v=0", "id=ybndrfg8", "flag"}}});
    answer.additionals.push_back({host, dns::type::a, dns::class_in, true, 120, boost::asio::ip::make_address_v4("192.168.1.20")});
    answer.additionals.push_back({host, dns::type::aaaa, dns::class_in, true, 120, boost::asio::ip::make_address_v6("fe80::1")});
    answer.additionals.push_back({instance, dns::type::nsec, dns::class_in, true, 120, dns::RawData{{0xc0, 0x0c, 0x00, 0x01, 0x40}}});
    c.write("response", *dns::encode(answer));
    dns::Message query;
    query.questions.push_back({service, dns::type::ptr, dns::class_in, true});
    // Lists the PTR record the asker already holds. In mDNS a responder may stay silent only if
    // that copy has at least half its lifetime left, and 3000 is above half of the 4500 in the
    // response.
    query.answers.push_back({service, dns::type::ptr, dns::class_in, false, 3000, instance});
    c.write("query-known-answer", *dns::encode(query));
}


// Remote input as datagrams: tag 1 then the event's CBOR, the envelope a phone used as a remote sends.
void remote_input_seeds(const Corpus& c) {
    // Takes the writer by value because take() empties it. The call chains hand back a reference,
    // so callers move from it to avoid a copy; a temporary writer lives until the whole write
    // statement ends.
    const auto datagram = [](cbor::Writer w) {
        Bytes out{1};
        const auto body = w.take();
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    cbor::Writer w;
    c.write("move", datagram(std::move(w.map(3).key("type").text("move").key("dx").float64(3).key("dy").integer(-2))));
    // The type comes after a coordinate here, so a reader cannot rely on it being the first key.
    c.write("scroll", datagram(std::move(cbor::Writer().map(3).key("dy").float64(1.5).key("type").text("scroll")
        .key("dx").uint(0))));
    c.write("laser-on", datagram(std::move(cbor::Writer().map(4).key("type").text("laser").key("on").boolean(true)
        .key("x").float64(0.25).key("y").float64(0.75))));
    // Switching off carries no coordinates, unlike the laser-on seed, so the two show the event
    // with and without its position.
    c.write("laser-off", datagram(std::move(cbor::Writer().map(2).key("type").text("laser").key("on").boolean(false))));
    // Button and action are numbers here, while the key and slide seeds name theirs with text.
    c.write("button-index", datagram(std::move(cbor::Writer().map(3).key("type").text("button").key("button").uint(0)
        .key("action").uint(2))));
    c.write("key-mods", datagram(std::move(cbor::Writer().map(3).key("type").text("key").key("key").text("c")
        .key("mods").array(2).text("ctrl").text("shift"))));
    c.write("text", datagram(std::move(cbor::Writer().map(2).key("type").text("text").key("text").text("hello"))));
    c.write("slide", datagram(std::move(cbor::Writer().map(2).key("type").text("slide").key("action").text("next"))));
    // Twelve bytes that do not start with the tag 1 used by the other seeds here, so the datagram
    // helper is bypassed.
    Bytes audio{'V', 'T', 'P', 'A', 0, 0, 0, 0, 0, 0, 0, 0};
    c.write("audio-tag", audio);
}

}  // namespace

// Takes exactly one argument, the corpus root. Any other count prints the usage and returns 2
// before a folder is created.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    message_seeds(Corpus(root, "message"));
    frame_seeds(Corpus(root, "frame"));
    cbor_seeds(Corpus(root, "cbor"));
    // One call fills two corpora because the link and the id text are built from the same sample
    // id.
    link_and_id_seeds(Corpus(root, "pairing_link"), Corpus(root, "device_id"));
    hello_seeds(Corpus(root, "hello"));
    dns_seeds(Corpus(root, "dns_message"));
    remote_input_seeds(Corpus(root, "remote_input"));
    return 0;
}
