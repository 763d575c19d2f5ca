// The window's picture and sound as files (screenshots, recordings) and where the phone's sound plays.

#include "mirror/mirror.hpp"

#include "audio/pulse.hpp"
#include "core_host/core_host.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"

#include "vellumtide/core/mirror/client.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/mirror/mirroring.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <chrono>
#include <ctime>
#include <fstream>
#include <system_error>

namespace vellumtide::desktop::mirror {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::mirror";

/// "<prefix> YYYY-MM-DD HH.MM.SS.<extension>" in local time.
std::string file_name(std::string_view prefix, std::string_view extension, std::int64_t unix_ms) {
    // Whole-number division drops the milliseconds: 1700000000999 becomes 1700000000. Two saves
    // within one second therefore get the same name, and `free_path` has to tell them apart.
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The finished stamp, such as "2024-03-05 14.07.09", is 19 characters plus the terminating
    // zero, so 32 bytes leave room to spare.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
    return std::string(prefix) + " " + stamp + "." + std::string(extension);
}

/// The folder joined with `name`, or "stem (n).ext" for the first free n: two saves in one second keep both.
fs::path free_path(const fs::path& folder, const std::string& name) {
    // `symlink_status` doesn't follow links, so a link whose target is gone still counts as taken.
    // A lookup that fails for another reason, such as a folder that can't be searched, counts as
    // free: the loop below then ends instead of trying numbers forever, and the write itself meets
    // the error.
    const auto taken = [](const fs::path& p) {
        std::error_code ec;
        return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
    };
    fs::path candidate = folder / name;
    // The stem ends at the last dot, so the dots inside the time stay in it: "Mirror 2024-03-05
    // 14.07.09.mp4" splits into "Mirror 2024-03-05 14.07.09" and ".mp4".
    const auto stem = candidate.stem().string();
    const auto extension = candidate.extension().string();
    // Numbering starts at 2 because the plain name stands for the first file: with "a.png" and "a
    // (2).png" present, the result is "a (3).png".
    for (int n = 2; taken(candidate); ++n) candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    return candidate;
}

// The notices are kept under a key type of their own, built from the same device and window
// number.
MirrorWindowKey notice_key(const WindowKey& key) { return MirrorWindowKey{key.device, key.window}; }

/// The name a saved recording is shown by.
std::string recording_name(const fs::path& path) {
    return path.filename().empty() ? std::string("Mirror.mp4") : path.filename().string();
}

std::string i18n_fill(std::string_view text, std::string arg) {
    const std::string args[] = {std::move(arg)};
    return i18n::fill_args(text, args);
}

}  // namespace

// Takes `m_mutex`, which isn't recursive, so a caller must not hold it already.
bool Mirror::has_sound(const protocol::DeviceId& phone) const {
    std::lock_guard lock(m_mutex);
    return m_sound_playing.contains(phone);
}

void Mirror::set_sound_playing(const protocol::DeviceId& phone, bool playing) {
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        // Both branches yield whether the set really changed: `insert` reports false for a phone
        // already in it and `erase` returns 0 for one that wasn't. A repeated call thus ends at
        // the check below, without a log line or a notification.
        changed = playing ? m_sound_playing.insert(phone).second : m_sound_playing.erase(phone) > 0;
    }
    if (!changed) return;
    logging::log(log_target, logging::Level::Info, playing ? "the phone's sound plays here" : "the phone's sound stopped here",
                 {{"device", phone.to_string()}});
    // Runs after the block above has released `m_mutex`, so the interface is never notified with
    // the lock held.
    notify();
}

void Mirror::check_sound_output(const WindowKey& key) {
    // The coroutine takes what it needs as parameters, which are copied into its frame; captures
    // would be gone with the temporary lambda by the first resume. The weak pointer keeps a slow
    // check from holding the feature alive.
    m_context.spawn([](std::weak_ptr<Mirror> weak, platform::runtime::Runtime& runtime,
                       WindowKey key) -> boost::asio::awaitable<void> {
        // Connecting may block, so it runs on the blocking pool. The server object is dropped as
        // soon as the job returns, since only the outcome matters: an empty string for success,
        // otherwise the error's message.
        auto connecting = runtime.run_blocking([] {
            auto server = audio::Server::connect();
            return server ? std::string() : server.error().message;
        });
        const auto error = co_await std::move(connecting);
        auto self = weak.lock();
        if (!self || error.empty()) co_return;
        logging::log(log_target, logging::Level::Warn, "can't play the phone's sound", {{"error", error}});
        // Clearing the flag also makes `has_sound` false, so a recording started after this gets
        // no sound track.
        self->set_sound_playing(key.device, false);
        self->show_notice(key, self->tr("This PC has no sound output for the phone's sound"));
    }(weak_from_this(), m_context.host.runtime(), key));
}

std::optional<std::string> Mirror::notice(const WindowKey& key) const {
    auto shown = m_notices.notice(notice_key(key));
    if (!shown) return std::nullopt;
    return shown->text;
}

void Mirror::show_notice(const WindowKey& key, std::string text) { m_notices.show_notice(notice_key(key), std::move(text)); }

// The caller shares ownership of the picture, so it stays valid after a newer one replaces it or
// the window is forgotten. Pictures have their own mutex, apart from the one over the windows'
// state.
std::shared_ptr<const BgraPicture> Mirror::last_frame(const WindowKey& key) const {
    std::lock_guard lock(m_frames_mutex);
    auto found = m_last_frames.find(key);
    return found == m_last_frames.end() ? nullptr : found->second;
}

void Mirror::forget_window(const WindowKey& key) {
    // `stop` gives nothing when the window wasn't being recorded. The recording is handed off
    // before `m_frames_mutex` is taken, so that lock covers just the removal of the picture.
    if (auto stopped = m_recorder->stop(key)) finish_recording_later(key, std::move(*stopped));
    std::lock_guard lock(m_frames_mutex);
    m_last_frames.erase(key);
}

void Mirror::stream_video_began(const WindowKey& key) {
    std::lock_guard lock(m_mutex);
    // A count rather than a flag, because a new stream of the same window can begin before the
    // earlier one's end is heard. The first stream creates the entry at 0 and raises it to 1.
    ++m_videos_running[key];
}

void Mirror::stream_video_ended(const WindowKey& key) {
    {
        std::lock_guard lock(m_mutex);
        // Moves one stream from running to heard: with 2 running, the first end leaves 1 running
        // and 1 heard, the second removes the running entry and leaves 2 heard. An end with no
        // running stream changes neither count.
        if (const auto running = m_videos_running.find(key); running != m_videos_running.end()) {
            if (--running->second == 0) m_videos_running.erase(running);
            ++m_ends_heard[key];
        }
    }
    // Outside the lock, and done whether or not a running stream was counted.
    if (auto stopped = m_recorder->stop(key)) finish_recording_later(key, std::move(*stopped));
}

void Mirror::screenshot_file(const WindowKey& key) {
    // Each failure is told twice: as a notice on the window, and as an in-app toast where that
    // service exists.
    const auto fail = [&](std::string_view notice, std::string_view toast) {
        show_notice(key, tr(notice));
        if (m_services.in_app_toast) m_services.in_app_toast(tr(toast));
    };
    const auto picture = last_frame(key);
    // The image below reads the pixel buffer in place and trusts the given size, so a buffer
    // shorter than width × height × 4 would be read past its end. A 1080 × 1920 picture needs
    // 8,294,400 bytes. Widening the width first makes the whole product a `std::size_t`
    // calculation.
    if (!picture || picture->width == 0 || picture->height == 0 ||
        picture->pixels.size() < std::size_t{picture->width} * picture->height * 4) {
        fail("Wait for the screen to appear first", "Wait for the screen to appear first.");
        return;
    }
    // The decoder's BGRA is Qt's ARGB32 in memory; alpha is made opaque.
    QImage image(picture->pixels.data(), static_cast<int>(picture->width), static_cast<int>(picture->height),
                 static_cast<qsizetype>(picture->width) * 4, QImage::Format_RGB32);
    // Without the folder service, files go to "received" under the program's data folder.
    const auto folder = m_services.received_dir ? m_services.received_dir() : m_context.data_dir / "received";
    std::error_code made;
    // A folder that already exists isn't an error here; `made` is set only when the folder can't
    // be had.
    fs::create_directories(folder, made);
    if (made) {
        logging::log(log_target, logging::Level::Warn, "can't create Downloads/Vellumtide", {{"error", made.message()}});
        fail("Couldn't save screenshot", "The screenshot couldn't be saved.");
        return;
    }
    const auto path = free_path(folder, file_name("Screenshot", "png", m_context.unix_ms()));
    // `image` still borrows the pixels of `picture`, so that pointer has to stay in scope until
    // the save is done.
    if (!image.save(QString::fromStdString(path.string()), "PNG")) {
        logging::log(log_target, logging::Level::Warn, "can't write mirror screenshot", {{"path", path.string()}});
        fail("Couldn't save screenshot", "The screenshot couldn't be saved.");
        return;
    }
    const auto name = path.filename().string();
    std::error_code sized;
    // On failure `file_size` returns the largest possible value, which is why the timeline entry
    // below takes 0 when `sized` is set. The screenshot itself still counts as saved.
    const auto size = fs::file_size(path, sized);
    if (auto node = m_context.client<core::requests::NodeClient>()) {
        (void)node->log_timeline(core::store::TimelineKind::Photo, key.device, true, name, tr("Mirror screenshot"),
                                 path.string(), sized ? 0 : size, 0, std::nullopt);
    }
    logging::log(log_target, logging::Level::Info, "mirror screenshot saved", {{"path", path.string()}});
    show_notice(key, i18n_fill(tr("Saved %1"), name));
    if (m_services.file_toast) {
        // The name is copied out in a block of its own, so `state_mutex` is free again before the
        // toast service is called. A phone without a known name reads as "your phone".
        std::optional<std::string> who;
        {
            auto& shared = m_context.state().shared();
            std::lock_guard lock(shared.state_mutex);
            who = shared.state.device_name(key.device);
        }
        m_services.file_toast(
            name, i18n_fill(tr("Screenshot from %1, saved in Downloads/Vellumtide"), who.value_or(tr("your phone"))), path);
    }
    if (m_services.in_app_toast) m_services.in_app_toast(i18n_fill(tr("Saved %1 to Downloads/Vellumtide"), name));
}

void Mirror::screenshot_clipboard(const WindowKey& key) {
    const auto picture = last_frame(key);
    if (!picture || picture->width == 0 || picture->height == 0 ||
        picture->pixels.size() < std::size_t{picture->width} * picture->height * 4) {
        show_notice(key, tr("Wait for the screen to appear first"));
        if (m_services.in_app_toast) m_services.in_app_toast(tr("Wait for the screen to appear first."));
        return;
    }
    QImage image(picture->pixels.data(), static_cast<int>(picture->width), static_cast<int>(picture->height),
                 static_cast<qsizetype>(picture->width) * 4, QImage::Format_RGB32);
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer has to be open before the image can write to it; if opening fails, `save` isn't
    // tried.
    const bool encoded = buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG");
    // Used only before this function returns, so capturing `this` is enough. The clipboard's
    // answer may come later and goes through a weak pointer instead.
    const auto refused = [this, key](std::string_view why) {
        logging::log(log_target, logging::Level::Warn, "can't copy mirror screenshot", {{"error", std::string(why)}});
        show_notice(key, tr("Couldn't copy screenshot"));
        if (m_services.in_app_toast) m_services.in_app_toast(tr("The screenshot couldn't be copied to the clipboard."));
    };
    if (!encoded || !m_services.take_clipboard) {
        refused(encoded ? "no clipboard" : "the picture couldn't be encoded");
        return;
    }
    const auto bytes = png.size();
    // Copied only once the window system gave this program the clipboard: Qt counts a claim the X server
    // ignored as held.
    m_services.take_clipboard(
        [png, image = image.copy()] {
            // Can run after the function has returned, so it works on a deep copy of the image,
            // not on one that borrows the decoder's pixels. The picture is offered both as PNG
            // bytes and as a Qt image, for programs that ask for either. The caller receives the
            // raw pointer and with it the object.
            auto* data = new QMimeData();
            data->setData(QStringLiteral("image/png"), png);
            data->setImageData(image);
            return data;
        },
        [weak = weak_from_this(), key, bytes](bool held) {
            // The answer may arrive after the feature is gone; then there is nobody to tell.
            // Success is announced only from here, not when the claim is made.
            const auto self = weak.lock();
            if (!self) return;
            if (!held) {
                logging::log(log_target, logging::Level::Warn, "can't copy mirror screenshot",
                             {{"error", "the clipboard refused it"}});
                self->show_notice(key, self->tr("Couldn't copy screenshot"));
                if (self->m_services.in_app_toast)
                    self->m_services.in_app_toast(self->tr("The screenshot couldn't be copied to the clipboard."));
                return;
            }
            logging::log(log_target, logging::Level::Info, "mirror screenshot copied", {{"bytes", std::to_string(bytes)}});
            self->show_notice(key, self->tr("Screenshot copied to clipboard"));
            if (self->m_services.in_app_toast) self->m_services.in_app_toast(self->tr("Screenshot copied to clipboard."));
        });
}

bool Mirror::screen_off(const protocol::DeviceId& phone) const {
    std::lock_guard lock(m_mutex);
    // The two power choices are kept by the device id's text, unlike the playing sounds, which are
    // kept by the id itself.
    return m_screen_off.contains(phone.to_string());
}

bool Mirror::stay_awake(const protocol::DeviceId& phone) const {
    std::lock_guard lock(m_mutex);
    return m_stay_awake.contains(phone.to_string());
}

void Mirror::toggle_recording(const WindowKey& key) {
    if (m_recorder->is_recording(key)) {
        // The recording can end between the check and this call, for instance when its stream
        // ends. `stop` then gives nothing, and whoever stopped it finishes the file.
        if (auto stopped = m_recorder->stop(key)) finish_recording_later(key, std::move(*stopped));
        notify();
        return;
    }
    if (phase(key) != Phase::Showing) {
        show_notice(key, tr("Wait for the screen to appear first"));
        if (m_services.in_app_toast) m_services.in_app_toast(tr("Wait for the screen to appear first."));
        return;
    }
    const auto folder = m_services.received_dir ? m_services.received_dir() : m_context.data_dir / "received";
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
        logging::log(log_target, logging::Level::Warn, "can't create Downloads/Vellumtide", {{"error", made.message()}});
        show_notice(key, tr("Couldn't start recording"));
        if (m_services.in_app_toast) m_services.in_app_toast(tr("Couldn't start recording."));
        return;
    }
    // Read once, so the file's name and the start time given to the recorder agree.
    const auto now_ms = m_context.unix_ms();
    const auto path = free_path(folder, file_name("Mirror", "mp4", now_ms));
    // Only the whole screen of a phone whose sound plays here is recorded with sound.
    std::optional<AudioTrack> audio;
    // An app window, numbered from 1, is recorded silent even while its phone's sound plays here.
    // For the whole screen, the format the recorder knows for the phone is used, or the default
    // one while it knows none.
    if (key.window == 0 && has_sound(key.device))
        audio = m_recorder->sound_format(key.device).value_or(default_recording_audio);
    // Stays 0 × 0 when no picture has been decoded yet.
    std::pair<std::uint32_t, std::uint32_t> fallback;
    if (const auto picture = last_frame(key)) fallback = {picture->width, picture->height};
    m_recorder->start(key, path, audio, now_ms, fallback);
    logging::log(log_target, logging::Level::Info, "mirror recording started",
                 {{"path", path.string()}, {"sound", audio ? "yes" : "no"}});
    show_notice(key, tr("Recording started"));
    notify();
    // The file opens at a key frame: ask for one now rather than wait for the phone's next.
    if (auto client = m_context.client<core::mirror::Client>())
        m_context.spawn(client->request_keyframe(key.device, key.window));
}

void Mirror::finish_recordings() {
    for (auto& [key, recording] : m_recorder->stop_all()) {
        // Read before the recording is moved from in the next call: the order in which arguments
        // are evaluated isn't fixed, so reading it there could come too late.
        const auto seconds = recording.seconds;
        (void)recording_finished(key, seconds, finish_recording(std::move(recording)));
    }
}

// Shared by the blocking path at quit and the later one in the background. It only logs and writes
// the timeline; notices and toasts are left to the caller.
std::optional<fs::path> Mirror::recording_finished(const WindowKey& key, std::uint64_t seconds,
                                                   const MediaResult<fs::path>& finished) {
    if (!finished) {
        logging::log(log_target, logging::Level::Info, "mirror recording not saved", {{"error", finished.error().message}});
        return std::nullopt;
    }
    const auto& path = *finished;
    std::error_code sized;
    const auto size = fs::file_size(path, sized);
    if (auto node = m_context.client<core::requests::NodeClient>()) {
        (void)node->log_timeline(core::store::TimelineKind::Recording, key.device, true, recording_name(path),
                                 tr("Mirror recording"), path.string(), sized ? 0 : size, seconds, std::nullopt);
    }
    logging::log(log_target, logging::Level::Info, "mirror recording saved",
                 {{"path", path.string()}, {"seconds", std::to_string(seconds)}});
    return path;
}

void Mirror::finish_recording_later(const WindowKey& key, StoppedRecording recording) {
    // Writing the index of a long recording takes a while: on the blocking pool, never the GUI thread.
    m_context.spawn([](std::weak_ptr<Mirror> weak, platform::runtime::Runtime& runtime, WindowKey key,
                       StoppedRecording recording) -> boost::asio::awaitable<void> {
        const auto seconds = recording.seconds;
        // Moving the recording out of the capture needs a `mutable` lambda and leaves it empty, so
        // the job can run only once.
        auto job = [recording = std::move(recording)]() mutable { return finish_recording(std::move(recording)); };
        auto finishing = runtime.run_blocking(std::move(job));
        auto finished = co_await std::move(finishing);
        auto self = weak.lock();
        // If the feature is gone by now, the file has still been finished, but it gets no timeline
        // entry and no message.
        if (!self) co_return;
        const auto saved = self->recording_finished(key, seconds, finished);
        if (!saved) {
            // Only a recording with nothing in it has words of its own; the library's reasons stay as they are.
            const bool nothing = finished.error().kind == MediaError::Kind::Empty;
            const auto text = nothing && self->m_services.translate ? self->m_services.translate("Mp4", no_video_text)
                                                                    : finished.error().message;
            self->show_notice(key, text);
            if (self->m_services.in_app_toast) self->m_services.in_app_toast(text);
            co_return;
        }
        const auto name = recording_name(*saved);
        self->show_notice(key, i18n_fill(self->tr("Saved %1"), name));
        if (self->m_services.file_toast) {
            // As for a screenshot, the name is copied out so that the state's lock isn't held
            // during the toast.
            std::optional<std::string> who;
            {
                auto& shared = self->m_context.state().shared();
                std::lock_guard lock(shared.state_mutex);
                who = shared.state.device_name(key.device);
            }
            self->m_services.file_toast(
                name, i18n_fill(self->tr("Recording from %1, saved in Downloads/Vellumtide"), who.value_or(self->tr("your phone"))),
                *saved);
        }
        if (self->m_services.in_app_toast)
            self->m_services.in_app_toast(i18n_fill(self->tr("Saved %1 to Downloads/Vellumtide."), name));
        self->notify();
    }(weak_from_this(), m_context.host.runtime(), key, std::move(recording)));
}

void Mirror::toggle_sound() {
    const bool muted = !m_sound_muted.load();
    // The choice is stored and the interface told before any phone is asked, so it stands even
    // with no window open or no client to send it.
    m_sound_muted.store(muted);
    notify();
    std::vector<protocol::DeviceId> phones;
    {
        std::lock_guard lock(m_mutex);
        // Gathers each phone with a whole-screen window once, whatever that window's phase, and
        // skips app windows. The list is a copy, so the requests below run without the lock.
        for (const auto& [key, entry] : m_windows)
            if (key.window == 0 && std::find(phones.begin(), phones.end(), key.device) == phones.end())
                phones.push_back(key.device);
    }
    auto client = m_context.client<core::mirror::Client>();
    if (!client || phones.empty()) return;
    // The coroutine owns its client, list and choice and never touches the feature, so it can
    // finish after the feature is gone.
    m_context.spawn([](std::shared_ptr<const core::mirror::Client> client, std::vector<protocol::DeviceId> phones,
                       bool muted) -> boost::asio::awaitable<void> {
        // Phones are asked one after another, and one that fails is logged without stopping the
        // rest. After a switch to muted, each is sent false.
        for (const auto& phone : phones) {
            // "on" asks the phone to send its sound here; off keeps it on the phone.
            auto sending = client->set_mirror_sound(phone, !muted);
            auto sent = co_await std::move(sending);
            if (!sent) {
                logging::log(log_target, logging::Level::Debug, "can't move the phone's sound",
                             {{"error", sent.error().message()}});
            }
        }
    }(std::move(client), std::move(phones), muted));
}

}  // namespace vellumtide::desktop::mirror
