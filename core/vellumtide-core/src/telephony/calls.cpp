#include "vellumtide/core/telephony/calls.hpp"

#include "vellumtide/protocol/messages/peer_input.hpp"

#include <array>

namespace vellumtide::core::telephony {

namespace {

struct Word {
    std::string_view text;
    CallAction::Kind kind;
    bool on;
};

constexpr std::array<Word, 12> words{{
    {"answer", CallAction::Kind::Answer, false},
    {"decline", CallAction::Kind::Decline, false},
    {"silence", CallAction::Kind::Silence, false},
    {"mute", CallAction::Kind::Mute, true},
    {"unmute", CallAction::Kind::Mute, false},
    {"speaker", CallAction::Kind::Speaker, true},
    {"earpiece", CallAction::Kind::Speaker, false},
    {"hold", CallAction::Kind::Hold, true},
    {"unhold", CallAction::Kind::Hold, false},
    {"dtmf", CallAction::Kind::Dtmf, false},
    {"volume_up", CallAction::Kind::Volume, true},
    {"volume_down", CallAction::Kind::Volume, false},
}};

bool has_switch(CallAction::Kind kind) {
    return kind == CallAction::Kind::Mute || kind == CallAction::Kind::Speaker || kind == CallAction::Kind::Hold ||
           kind == CallAction::Kind::Volume;
}

}  // namespace

std::optional<CallAction> CallAction::parse(std::string_view action, const std::optional<std::string>& digit) {
    if (action.empty()) {
        return std::nullopt;
    }
    for (const auto& word : words) {
        if (word.text != action) {
            continue;
        }
        if (word.kind != Kind::Dtmf) {
            return CallAction(word.kind, word.on, 0);
        }
        // Exactly one keypad key: a longer text is not quietly cut to its first character.
        if (!digit || !protocol::messages::is_valid_dtmf_key(*digit)) {
            return std::nullopt;
        }
        return CallAction(Kind::Dtmf, false, digit->front());
    }
    return std::nullopt;
}

std::string_view CallAction::name() const {
    for (const auto& word : words) {
        if (word.kind == m_kind && (!has_switch(m_kind) || word.on == m_on)) {
            return word.text;
        }
    }
    return {};
}

bool CallAction::allowed_in(std::string_view call_state) const {
    switch (m_kind) {
        case Kind::Decline:
            return true;
        case Kind::Answer:
        case Kind::Silence:
            return call_state == "ringing";
        default:
            return call_state == "active";
    }
}

void CurrentCall::set(std::optional<CallReport> call, time_point reported_at) {
    if (call && call->state == "ended") {
        call.reset();
    }
    std::lock_guard lock(m_mutex);
    m_call = std::move(call);
    m_reported_at = reported_at;
}

std::optional<CallReport> CurrentCall::current(time_point now) const {
    std::lock_guard lock(m_mutex);
    if (!m_call) {
        return std::nullopt;
    }
    if (m_call->state == "ringing" && now > m_reported_at && now - m_reported_at > ringing_limit) {
        return std::nullopt;
    }
    return m_call;
}

}  // namespace vellumtide::core::telephony
