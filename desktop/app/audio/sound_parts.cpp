/*
 * Adapts the sound feature to three core interfaces through one object that holds it weakly. Each
 * call first locks that reference: while the sound lives, the call goes to it; afterwards ringing
 * and output changes get the base interface's own answer, and a microphone gets a null sink.
 */
#include "audio/sound_parts.hpp"

#include "audio/sound.hpp"

#include "vellumtide/core/mirror/sinks.hpp"
#include "vellumtide/core/session/pc_audio.hpp"
#include "vellumtide/core/session/ringer.hpp"

#include <utility>

namespace vellumtide::desktop::audio {

namespace {

class SoundParts final : public core::session::Ringer, public core::session::PcAudio, public core::mirror::MicSinks {
public:
    explicit SoundParts(std::weak_ptr<Sound> sound) : m_sound(std::move(sound)) {}

    std::expected<void, std::string> ring() override {
        // The shared pointer keeps the sound alive until this call returns, even if its last other
        // owner lets go meanwhile.
        const auto sound = m_sound.lock();
        if (!sound) return Ringer::ring();
        sound->ring();
        // Success means only that the sound was there to be asked: nothing from `ring` is looked
        // at.
        return {};
    }
    std::expected<void, std::string> stop_ring() override {
        const auto sound = m_sound.lock();
        if (!sound) return Ringer::stop_ring();
        sound->stop_ring();
        return {};
    }
    /// The phone is told the sound feature's words; their kind stays here.
    std::expected<void, std::string> set_pc_audio(const protocol::DeviceId& peer, std::optional<std::uint8_t> volume,
                                                  std::optional<bool> muted) override {
        const auto sound = m_sound.lock();
        if (!sound) return PcAudio::set_pc_audio(peer, volume, muted);
        auto done = sound->set_pc_audio(peer, volume, muted);
        if (!done) return std::unexpected(std::move(done.error().message));
        return {};
    }
    std::shared_ptr<core::session::MicSink> open_mic_sink(const protocol::DeviceId& peer) override {
        const auto sound = m_sound.lock();
        return sound ? sound->open_mic_sink(peer) : nullptr;
    }

private:
    // Weak, so the parts holding this object don't prolong the sound's life.
    std::weak_ptr<Sound> m_sound;
};

}  // namespace

void hand_over(std::weak_ptr<Sound> sound, core::session::ActionParts& parts) {
    parts.set_as<core::session::Ringer, core::session::PcAudio, core::mirror::MicSinks>(
        std::make_shared<SoundParts>(std::move(sound)));
}

}  // namespace vellumtide::desktop::audio
