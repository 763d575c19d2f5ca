#pragma once
// The sink the sessions hand a phone's sound to: what is beyond the phone's allowance on the node's clock is
// dropped, so one phone cannot flood what plays it; the rest goes to the part this device plays it with, if any.

#include "streams/stream_registry.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/stream_sinks.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <utility>

namespace vellumtide::core::streams {

class AllowedPhoneAudio final : public session::PhoneAudioSink {
public:
    /// The registry, the clock and the parts outlive the sink.
    AllowedPhoneAudio(StreamRegistry& registry, platform::runtime::Clock& clock, const session::ActionParts& parts)
        : m_registry(registry), m_clock(clock), m_parts(parts) {}

    void push(session::PhoneAudio chunk) override {
        if (!m_registry.allow_phone_audio(chunk.peer, m_clock.now())) return;
        if (auto sink = m_parts.find<session::PhoneAudioSink>()) sink->push(std::move(chunk));
    }

private:
    StreamRegistry& m_registry;
    platform::runtime::Clock& m_clock;
    const session::ActionParts& m_parts;
};

}  // namespace vellumtide::core::streams
