// A phone's sound on this PC without its screen: a sound-only mirroring session the user switches on. The
// phone's sound stream plays on the default output; its video operations, should any come, are dropped.

#include "mirror/mirror.hpp"

#include "audio/audio_out.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"

#include "vellumtide/core/mirror/client.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vellumtide::desktop::mirror {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::phone_sound";

// Receives one session's stream and plays it. It holds Mirror weakly, so a session still running
// does not keep Mirror alive, and it remembers its phone so that it changes the shared state only
// while that state is about the same phone. The mutex guards m_output, which the format, chunk and
// end calls all touch.
class PhoneSoundSink final : public core::session::MirrorSink {
public:
    PhoneSoundSink(std::weak_ptr<Mirror> mirror, protocol::DeviceId device)
        : m_mirror(std::move(mirror)), m_device(device) {}

    void video_format(protocol::VideoParams) override {}
    void video_frame(bool, std::uint64_t, std::vector<std::uint8_t>) override {}
    void video_ended() override {}

    void audio_format(protocol::AudioParams format) override {
        auto started = audio::start_output(std::nullopt, audio::Format{format.rate, format.channels},
                                           "Vellumtide phone sound");
        if (!started) logging::log(log_target, logging::Level::Warn, "can't play the phone's sound", {{"error", started.error().message}});
        // Declared outside the locked block so the old output is destroyed after the mutex is
        // released, and a chunk arriving meanwhile doesn't wait for it.
        std::unique_ptr<audio::AudioOutput> previous;
        {
            std::lock_guard lock(m_mutex);
            // When the new output failed to start, this stores null: later chunks are dropped
            // instead of going to an output opened for the former format.
            previous = std::exchange(m_output, started ? std::move(*started) : nullptr);
        }
        auto mirror = m_mirror.lock();
        if (!mirror || !started) return;
        // The user may have switched the sound off or moved to another phone since this session
        // began; then its format must not set the state to playing.
        if (const auto now = mirror->phone_sound(); now && now->device == m_device)
            mirror->set_phone_sound(PhoneSound{m_device, PhoneSoundStatus::Playing});
    }
    void audio_chunk(std::uint64_t, std::vector<std::uint8_t> payload) override {
        auto mirror = m_mirror.lock();
        // Chunks that come while muted are discarded, not kept, so unmuting goes on with the sound
        // of that moment.
        if (!mirror || mirror->sound_muted()) return;
        std::lock_guard lock(m_mutex);
        if (m_output) m_output->push(std::move(payload));
    }
    void audio_ended() override {
        // Taken out under the lock and destroyed after it, as in audio_format.
        std::unique_ptr<audio::AudioOutput> gone;
        {
            std::lock_guard lock(m_mutex);
            gone = std::move(m_output);
        }
        auto mirror = m_mirror.lock();
        if (!mirror) return;
        if (const auto now = mirror->phone_sound(); now && now->device == m_device) mirror->set_phone_sound(std::nullopt);
    }

private:
    std::weak_ptr<Mirror> m_mirror;
    protocol::DeviceId m_device;
    std::mutex m_mutex;
    std::unique_ptr<audio::AudioOutput> m_output;
};

}  // namespace

std::optional<PhoneSound> Mirror::phone_sound() const {
    std::lock_guard lock(m_phone_sound_mutex);
    return m_phone_sound;
}

// The one place here that writes m_phone_sound. An equal value returns early, without a log line
// or a notification.
void Mirror::set_phone_sound(std::optional<PhoneSound> value) {
    {
        std::lock_guard lock(m_phone_sound_mutex);
        if (m_phone_sound == value) return;
        m_phone_sound = value;
    }
    logging::log(log_target, logging::Level::Info, "phone sound",
                 {{"state", !value ? "off" : value->status == PhoneSoundStatus::Playing ? "playing" : "asking"}});
    // Sent after the mutex is released, so a listener can call phone_sound(), which takes the same
    // mutex.
    m_context.state().notify(state::mask_media | state::mask_mirror);
}

// Gives a sink only for window 0 of the phone whose sound was asked for; null otherwise.
// start_phone_sound must therefore have recorded the phone before its session begins.
std::shared_ptr<core::session::MirrorSink> Mirror::phone_sound_sink(const protocol::DeviceId& phone,
                                                                    std::uint32_t window) {
    const auto now = phone_sound();
    if (window != 0 || !now || now->device != phone) return nullptr;
    return std::make_shared<PhoneSoundSink>(weak_from_this(), phone);
}

// Records the phone as asking, then asks it for a sound-only session in a coroutine. A refusal
// clears the state and, when the user asked, shows a toast; for app windows it is only logged.
// After consent it waits phone_sound_wait, and if no audio format has turned the state to playing
// by then, it stops the session.
void Mirror::start_phone_sound(const protocol::DeviceId& phone, std::string name, bool for_app_windows) {
    {
        std::lock_guard lock(m_phone_sound_mutex);
        // A request by the user takes the sound over from the app windows, even when it is already
        // on and the next line returns.
        if (!for_app_windows) m_sound_for_windows.reset();
        if (m_phone_sound) return;
        if (for_app_windows) m_sound_for_windows = phone;
    }
    auto client = m_context.client<core::mirror::Client>();
    if (!client) return;
    // Done outside the block above because set_phone_sound locks the same mutex, and before the
    // request because phone_sound_sink looks for this state.
    set_phone_sound(PhoneSound{phone, PhoneSoundStatus::Asking});
    core::requests::MirrorOptions options;
    options.audio = true;
    options.sound_only = true;
    // The lambda captures nothing and gets its values as parameters: those are copied into the
    // coroutine's frame, while captures would be gone with the lambda object after the first
    // suspension.
    m_context.spawn([](std::weak_ptr<Mirror> weak, std::shared_ptr<const core::mirror::Client> client,
                       protocol::DeviceId phone, std::string name, core::requests::MirrorOptions options,
                       bool for_app_windows) -> boost::asio::awaitable<void> {
        auto asking = client->start_mirroring(phone, options);
        auto asked = co_await std::move(asking);
        auto self = weak.lock();
        if (!self) co_return;
        if (!asked) {
            self->set_phone_sound(std::nullopt);
            if (for_app_windows) {
                // No session came of it: nothing for the windows to stop.
                {
                    std::lock_guard lock(self->m_phone_sound_mutex);
                    // Cleared only if it still names this phone, since another call may have
                    // changed it during the wait for an answer.
                    if (self->m_sound_for_windows == phone) self->m_sound_for_windows.reset();
                }
                logging::log(log_target, logging::Level::Info, "the phone's sound didn't come with its app windows",
                             {{"error", asked.error().message()}});
                co_return;
            }
            using Kind = core::RequestError::Kind;
            const auto tr = [&](std::string_view text) {
                const std::string args[] = {name};
                return i18n::fill_args(
                    self->m_services.translate ? self->m_services.translate("PhoneSound", text) : std::string(text), args);
            };
            std::string text;
            switch (asked.error().kind()) {
                case Kind::NotPaired:
                case Kind::Offline:
                    text = tr("The phone isn't connected.");
                    break;
                case Kind::Denied:
                    text = tr("Mirroring is turned off for this phone.");
                    break;
                case Kind::Unsupported:
                    text = tr("Update Vellumtide on %1 to play its sound here.");
                    break;
                default:
                    logging::log(log_target, logging::Level::Warn, "the phone couldn't share its sound",
                                 {{"error", asked.error().message()}});
                    text =
                        tr("%1 couldn't ask to share its sound. Check that Vellumtide can show notifications on the "
                           "phone.");
            }
            if (self->m_services.in_app_toast) self->m_services.in_app_toast(std::move(text));
            co_return;
        }
        // Gives up the strong reference before the wait, so the timer doesn't keep Mirror alive;
        // it is locked again afterwards.
        self.reset();
        // A phone that agreed but never sends its sound is let go.
        boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor);
        wait.expires_after(phone_sound_wait);
        boost::system::error_code ec;
        // redirect_error puts a cancelled wait into `ec` instead of throwing, and the check below
        // then ends the coroutine.
        co_await wait.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        self = weak.lock();
        if (!self || ec) co_return;
        // Sound that is playing, switched off or now another phone's differs from this value and
        // is left alone.
        if (self->phone_sound() == PhoneSound{phone, PhoneSoundStatus::Asking}) self->stop_phone_sound(phone);
    }(weak_from_this(), std::move(client), phone, std::move(name), options, for_app_windows));
}

void Mirror::stop_phone_sound(const protocol::DeviceId& phone) {
    {
        std::lock_guard lock(m_phone_sound_mutex);
        if (m_sound_for_windows == phone) m_sound_for_windows.reset();
    }
    // The state goes to off before the phone is told, and also when there is no client to tell it.
    set_phone_sound(std::nullopt);
    if (auto client = m_context.client<core::mirror::Client>()) m_context.spawn(client->stop_mirroring(phone, 0));
}

}  // namespace vellumtide::desktop::mirror
