// The pairing handshake between this PC (responder) and a phone that may lie: an honest initiator's
// messages are delivered, dropped, altered or replaced by the fuzzer's own, with the user's answers and
// the passing of time in between. Whatever happens, the PC never pairs on the code path without its
// user's yes, never pairs on the link path with a wrong secret, and never both fails and finishes.
//
// Input: a first byte choosing the path (and a wrong link secret), then records of
// [operation][length, 2 bytes][bytes].

#include "fuzz_check.hpp"

#include "vellumtide/core/pairing/handshake.hpp"
#include "vellumtide/protocol/messages/decode.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace pairing = vellumtide::core::pairing;
namespace protocol = vellumtide::protocol;
using vellumtide::fuzz::require;
using pairing::Clock;
using pairing::Step;
using protocol::Message;

constexpr std::string_view types[] = {pairing::message::request, pairing::message::accept, pairing::message::commit,
                                      pairing::message::nonce,   pairing::message::reveal, pairing::message::confirm,
                                      pairing::message::done};

protocol::DeviceId device(std::uint8_t fill) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(fill);
    return protocol::DeviceId(bytes);
}

protocol::DeviceInfo info(std::string name, protocol::DeviceKind kind) {
    protocol::DeviceInfo i;
    i.name = std::move(name);
    i.kind = kind;
    i.os = "os";
    i.os_ver = "1";
    return i;
}

pairing::DeviceReader device_reader() {
    return [](std::span<const std::uint8_t> encoded) -> std::expected<protocol::DeviceInfo, std::string> {
        auto read = protocol::messages::decode_device_info(encoded);
        if (!read) return std::unexpected(read.error().text);
        return std::move(*read);
    };
}

void check(const Step& step) {
    require(!(step.failed && step.finished), "a step both failed and finished");
    if (step.comparing) require(step.comparing->size() == 6, "the shown code is not six digits");
    std::vector<std::uint8_t> buffer;
    for (const auto& message : step.send) require(message.encode_frame(buffer).has_value(), "an unwritable message");
}

struct Run {
    const protocol::DeviceId pc_id = device(1);
    const protocol::DeviceId phone_id = device(2);
    pairing::LinkSecretRecord secrets;
    std::atomic<bool> code_pairing = false;
    Clock::time_point now{std::chrono::hours(1)};
    std::optional<pairing::Responder> pc;
    std::variant<std::monostate, pairing::CodeInitiator, pairing::LinkInitiator> phone;
    std::deque<Message> to_pc, to_phone;
    bool pc_user_said_yes = false;
    bool wrong_secret = false;
    bool link = false;

    void from_pc(Step step) {
        check(step);
        if (step.finished) {
            require(pc->peer_device().has_value(), "finished without the phone's description");
            if (pc->path() == pairing::Responder::Path::Code) {
                require(pc_user_said_yes, "paired on the code path without the user's yes");
            } else {
                require(link && !wrong_secret, "paired on the link path without the link's secret");
            }
        }
        for (auto& m : step.send) to_phone.push_back(std::move(m));
        if (step.finished) phone_step_closed(0);
    }

    void from_phone(Step step) {
        check(step);
        for (auto& m : step.send) to_pc.push_back(std::move(m));
    }

    template <typename F>
    void on_phone(F f) {
        std::visit(
            [&](auto& p) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) from_phone(f(p));
            },
            phone);
    }

    void phone_step_closed(std::uint64_t code) {
        on_phone([&](auto& p) { return p.on_connection_closed(code, "closed", now); });
    }

    /// A whole message from the bytes, or one of the handshake's types with the bytes as its body.
    static std::optional<Message> message_of(std::span<const std::uint8_t> bytes) {
        if (auto decoded = Message::decode(bytes)) return std::move(*decoded);
        if (bytes.empty()) return std::nullopt;
        Message m{std::string(types[bytes[0] % std::size(types)])};
        m.b = std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end());
        return m;
    }

    /// The next message on its way, altered: one byte of its encoding flipped.
    static std::optional<Message> altered(const Message& m, std::span<const std::uint8_t> bytes) {
        auto encoded = m.encode();
        if (encoded.empty() || bytes.size() < 2) return std::nullopt;
        encoded[(bytes[0] << 8 | bytes[1]) % encoded.size()] ^= bytes.size() > 2 ? bytes[2] | 1 : 0x01;
        auto decoded = Message::decode(encoded);
        if (!decoded) return std::nullopt;
        return std::move(*decoded);
    }

    void operation(std::uint8_t op, std::span<const std::uint8_t> bytes) {
        switch (op % 9) {
            case 0:  // deliver to the PC
                if (!to_pc.empty()) {
                    auto m = std::move(to_pc.front());
                    to_pc.pop_front();
                    from_pc(pc->on_message(m, now));
                }
                break;
            case 1:  // deliver to the PC, altered
                if (!to_pc.empty()) {
                    auto m = altered(to_pc.front(), bytes);
                    to_pc.pop_front();
                    if (m) from_pc(pc->on_message(*m, now));
                }
                break;
            case 2:  // the fuzzer's own message to the PC
                if (auto m = message_of(bytes)) from_pc(pc->on_message(*m, now));
                break;
            case 3:  // deliver to the phone
                if (!to_phone.empty()) {
                    auto m = std::move(to_phone.front());
                    to_phone.pop_front();
                    on_phone([&](auto& p) { return p.on_message(m, now); });
                }
                break;
            case 4:  // drop the next message to the PC
                if (!to_pc.empty()) to_pc.pop_front();
                break;
            case 5: {  // the PC's user answers
                const bool yes = !bytes.empty() && (bytes[0] & 1) != 0;
                if (yes && pc->state() == pairing::Responder::State::Confirming) pc_user_said_yes = true;
                from_pc(pc->on_local_answer(yes, now));
                break;
            }
            case 6:  // the phone's user answers yes
                on_phone([&](auto& p) { return p.on_local_answer(true, now); });
                break;
            case 7:  // time passes
                now += std::chrono::seconds(bytes.empty() ? 1 : bytes[0]);
                if (const auto d = pc->next_deadline(); d && *d <= now) from_pc(pc->on_time(now));
                on_phone([&](auto& p) {
                    const auto d = p.next_deadline();
                    return d && *d <= now ? p.on_time(now) : Step{};
                });
                break;
            case 8:  // the phone stops sending
                from_pc(pc->on_stream_end(now));
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    Run run;
    run.link = (data[0] & 1) != 0;
    run.wrong_secret = (data[0] & 2) != 0;
    pairing::Secret secret{};
    secret.fill(7);
    run.secrets.start(secret, run.now);
    run.pc.emplace(pairing::ResponderContext{run.pc_id, run.phone_id, info("Desk", protocol::DeviceKind::Desktop),
                                             (data[0] & 4) != 0, &run.secrets, &run.code_pairing, device_reader()},
                   run.now);
    if (run.link) {
        pairing::Secret used = secret;
        if (run.wrong_secret) used[0] ^= 1;
        auto& phone = run.phone.emplace<pairing::LinkInitiator>(run.phone_id, run.pc_id, used,
                                                                 info("Phone", protocol::DeviceKind::Phone),
                                                                 device_reader());
        run.from_phone(phone.start(run.now));
    } else {
        auto& phone = run.phone.emplace<pairing::CodeInitiator>(run.phone_id, run.pc_id,
                                                                info("Phone", protocol::DeviceKind::Phone),
                                                                device_reader());
        run.from_phone(phone.start(run.now));
    }
    std::size_t at = 1;
    while (size - at >= 3) {
        const std::uint8_t op = data[at];
        const std::size_t length =
            std::min<std::size_t>(static_cast<std::size_t>(data[at + 1] << 8 | data[at + 2]), size - at - 3);
        run.operation(op, std::span<const std::uint8_t>(data + at + 3, length));
        at += 3 + length;
    }
    return 0;
}
