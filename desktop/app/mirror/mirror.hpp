#pragma once
// A paired phone's screen in a window of this PC: the windows and their phases (asking the phone, showing, or
// ended with a reason), the start and stop of each window's session with the phone, the one input queue that
// sends the window's clicks, scrolls and keys to the phone in order, the resize and key-frame requests, and the
// sink of each mirror stream the phone opens, which feeds that window's decoding thread.

#include "core_host/context.hpp"
#include "state/event_stage.hpp"
#include "mirror/decoder_thread.hpp"
#include "mirror/gamepad.hpp"
#include "mirror/phone_apps.hpp"
#include "mirror/recorder.hpp"
#include "mirror/saved_windows.hpp"
#include "mirror/window_key.hpp"
#include "mirror/mirror_notices.hpp"

#include "vellumtide/core/mirror/mirroring.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/stream_sinks.hpp"
#include "vellumtide/protocol/messages/input.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace vellumtide::desktop::mirror {

enum class Phase { Asking, Showing, Ended };

struct WindowEntry {
    /// The app's label and package for an app window; none for the whole screen.
    std::optional<std::string> label;
    std::optional<std::string> pkg;
    Phase phase = Phase::Asking;
    /// Why the window ended, when it says.
    std::optional<std::string> reason;
    bool operator==(const WindowEntry&) const = default;
};

/// A phone's sound played here without its screen: asked for, then playing once its sound arrives.
enum class PhoneSoundStatus { Asking, Playing };
struct PhoneSound {
    protocol::DeviceId device;
    PhoneSoundStatus status = PhoneSoundStatus::Asking;
    bool operator==(const PhoneSound&) const = default;
};
/// How long a phone has to start sending its sound once it agreed.
inline constexpr std::chrono::seconds phone_sound_wait{120};

struct WindowRow {
    WindowKey key;
    WindowEntry entry;
    /// The phone's picture size, once its stream told it (0 before).
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    /// Where the user last left this app's window; none for the whole screen or an app never placed.
    std::optional<WindowGeometry> saved;
    /// The phone is kept awake, or its own screen is off, while it is mirrored.
    bool stay_awake = false;
    bool screen_off = false;
    /// A short word on the window ("Phone screen turned off"), for three seconds; empty otherwise.
    std::string notice;
};

/// Text of the PC clipboard with the richer forms it was copied in.
struct ClipboardText {
    std::string text;
    std::optional<std::string> html;
    std::optional<std::string> rtf;
};

/// What the feature needs of the rest of the program; a missing part leaves its effect out.
struct Services {
    std::function<std::string(std::string_view context, std::string_view text)> translate;
    /// How a failed request reads to the user.
    std::function<std::string(const core::RequestError&)> error_text;
    /// Shows a picture under a stream name of the frame store, and drops a stream's picture.
    std::function<void(const std::string& stream, const BgraPicture& picture)> show;
    std::function<void(const std::string& stream)> drop;
    /// Opens a decoder (the software one when none is given).
    std::function<MediaResult<std::unique_ptr<VideoDecoder>>(std::string_view)> open_decoder;
    /// Posts an in-app toast.
    std::function<void(std::string)> in_app_toast;
    /// Shows a system toast about a saved file, whose buttons open it and show it in its folder; a saved picture
    /// shows in it.
    std::function<void(std::string title, std::string body, std::filesystem::path file)> file_toast;
    /// The folder screenshots and recordings are saved in (Downloads/Vellumtide).
    std::function<std::filesystem::path()> received_dir;
    /// This PC's game controllers; none reads no controller.
    std::shared_ptr<GamepadSource> gamepad;
    /// The PC clipboard's text, on the GUI thread; none without text, or for content its app marked private
    /// unless `private_too`.
    std::function<std::optional<ClipboardText>(bool private_too)> clipboard_text;
    /// Whether the PC clipboard follows the user to the phone they work with (the setting).
    std::function<bool()> follow_clipboard;
    /// Sends files to a phone, with the notices of a send.
    std::function<void(const protocol::DeviceId&, std::vector<std::filesystem::path>)> send_files;
    /// On the GUI thread: puts what the first function builds on the clipboard, then tells whether the window
    /// system gave this program the clipboard. None: nothing can be copied.
    std::function<void(std::function<QMimeData*()>, std::function<void(bool)>)> take_clipboard;
};

/// The name the feature is handed to the interface's engine under (`qt::give_part`).
inline constexpr const char* qml_part = "vellumtide.mirror";

/// What a start asks of the phone.
inline constexpr std::uint32_t start_max_size = 1920;
inline constexpr std::uint32_t start_fps = 60;
inline constexpr std::uint32_t start_bitrate = 8'000'000;
/// An app window the phone has not started showing this long after it agreed is given up.
inline constexpr auto app_start_limit = std::chrono::seconds(15);
/// Key-frame requests of one window at most this often.
inline constexpr auto key_frame_interval = std::chrono::milliseconds(500);

class Mirror : public core_host::EventStage, public std::enable_shared_from_this<Mirror> {
public:
    Mirror(DesktopContext context, Services services);
    ~Mirror() override;

    /// Opens (or opens again) the phone's whole-screen window and asks the phone to share its screen.
    void start(const protocol::DeviceId& phone);
    /// Opens one of the phone's apps in a window of its own (its earlier window number when it had one), unless
    /// that app's window is already asking or showing; the app becomes the phone's most recent.
    void start_app(const protocol::DeviceId& phone, const std::string& pkg, const std::string& label);
    /// "Try again" on an ended window: the same window asks the phone once more.
    void reopen(const WindowKey& key);
    /// Shows the phone's saved app list at once when there is one, and asks the phone for the current one.
    void refresh_apps(const protocol::DeviceId& phone);
    /// Where the phone's app list stands; none before the first refresh.
    [[nodiscard]] std::optional<AppsState> apps_state(const protocol::DeviceId& phone) const;
    /// The user moved or resized an app window: kept (and saved) when it is at least 200 × 200 and changed.
    void save_geometry(const WindowKey& key, std::int32_t x, std::int32_t y, std::uint32_t width,
                       std::uint32_t height);
    /// Keeps the window's phone awake while it is mirrored (or lets it sleep again), or turns the phone's own
    /// screen off (or back on); the phone is told both choices together.
    enum class PowerOption { StayAwake, ScreenOff };
    void set_power(const WindowKey& key, PowerOption option, bool on);
    /// The packages last opened from the phone, newest first.
    [[nodiscard]] std::vector<std::string> recent_apps(const protocol::DeviceId& phone) const;
    /// The user closed the window: it goes, and the phone is told to stop.
    void stop(const WindowKey& key);
    void set_phase(const WindowKey& key, Phase phase, std::optional<std::string> reason = std::nullopt);
    /// The window ends with `reason` and its stream stops, here and on the phone.
    void end_stream(const WindowKey& key, std::string reason);
    /// Plays the phone's sound on its own while only its app windows are open, and stops a sound started so
    /// once its screen's window opens or its last app window goes.
    void sound_follows_windows(const protocol::DeviceId& phone);
    /// The phone went offline or was unpaired: its apps, screen-off choice and keyboard are forgotten, and its
    /// windows end.
    void phone_gone(const protocol::DeviceId& phone);
    [[nodiscard]] std::optional<Phase> phase(const WindowKey& key) const;
    /// The windows, by the device id's text, then window number.
    [[nodiscard]] std::vector<WindowRow> windows() const;

    /// Queues one input event for the window's phone; sent only while the window shows, in order.
    void send_input(const WindowKey& key, protocol::MirrorInput input);
    /// An app window's new size in window pixels; nothing for the whole screen (the phone's own size).
    void resize(const WindowKey& key, std::uint32_t width, std::uint32_t height);
    /// Asks the phone for a key frame, at most once per window per 500 ms.
    void request_keyframe(const WindowKey& key);

    // ---- the window the user works in, and the PC keyboard lent to a phone ----
    /// The mouse entered the window or it gained focus: game controller input and dropped files go there.
    void enter_window(const WindowKey& key);
    /// Where input without a window of its own goes: the entered window while it shows, else the first showing
    /// window, else none.
    [[nodiscard]] std::optional<WindowKey> input_target_window() const;
    /// The phone the PC keyboard types on outside its windows; none while the keyboard is this PC's.
    [[nodiscard]] std::optional<protocol::DeviceId> keyboard_device() const;
    /// Lends the keyboard to `phone`, or takes it back with none: on a change the phone that had it gets
    /// "keyboard_off" and the one that takes it "keyboard_on", on their whole screen.
    void set_keyboard_device(std::optional<protocol::DeviceId> phone);
    /// Takes the keyboard back from `phone` when it has it, else lends it to `phone`.
    void toggle_keyboard_device(const protocol::DeviceId& phone);
    /// Text and named keys typed on the lent keyboard, to the phone's whole screen whatever its window shows;
    /// nothing unless `phone` has the keyboard. Text goes in pieces of at most 4096 bytes.
    void keyboard_text(const protocol::DeviceId& phone, std::string_view text);
    void keyboard_press(const protocol::DeviceId& phone, std::string name);
    /// A mirror window of `phone` took focus: the PC clipboard's text goes to the phone when it offers to take
    /// it and the text is not the one last exchanged with the phones. GUI thread.
    void sync_clipboard_on_focus(const protocol::DeviceId& phone);
    /// Text written to the PC clipboard for a phone: a window taking focus does not send it back.
    void clipboard_written(std::string_view text);
    /// Files dropped on a mirror window go to its phone: `target` when given, else the window input goes to;
    /// nothing without a showing window or existing files.
    void drop_files(std::optional<WindowKey> target, std::vector<std::filesystem::path> paths);
    /// Asks the phone to let this PC drive it: a notice on the window and a touch the phone answers with its
    /// permission prompt, whatever the window's phase.
    void request_control(const WindowKey& key);

    /// The sink of a mirror stream the phone opened for a window that is asking or showing; none otherwise.
    [[nodiscard]] std::shared_ptr<core::session::MirrorSink> sink(const protocol::DeviceId& phone,
                                                                 std::uint32_t window);

    /// The phone's mirroring went live or ended; a phone that goes takes its windows' sessions with it.
    void after_apply(const core::node::NodeEvent& event) override;

    /// Called by the stream's sink.
    void stream_format(const WindowKey& key, std::uint32_t width, std::uint32_t height);
    /// Shows the window's new picture; the buffer of the one it replaced when nothing holds that any more.
    std::vector<std::uint8_t> show_picture(const WindowKey& key, BgraPicture picture);
    void stream_ended(const WindowKey& key);
    /// A video stream of the window began.
    void stream_video_began(const WindowKey& key);
    /// The window's video stream ended: its recording is saved.
    void stream_video_ended(const WindowKey& key);
    [[nodiscard]] const Services& services() const { return m_services; }

    // ---- the window's picture and sound as files, and where its sound plays ----
    [[nodiscard]] Recorder& recorder() { return *m_recorder; }
    /// Starts recording the window to an MP4 file, or stops and saves the running recording.
    void toggle_recording(const WindowKey& key);
    /// The program quits: every running recording is stopped and its file finished here and now (blocking),
    /// with its timeline entry, so the file plays whatever the rest of the quit does.
    void finish_recordings();
    /// Saves the window's last picture as a PNG file.
    void screenshot_file(const WindowKey& key);
    /// Puts the window's last picture on the clipboard as a PNG; on the GUI thread.
    void screenshot_clipboard(const WindowKey& key);
    /// Whether the phone's screen is kept dark, or the phone awake, while it is mirrored.
    [[nodiscard]] bool screen_off(const protocol::DeviceId& phone) const;
    [[nodiscard]] bool stay_awake(const protocol::DeviceId& phone) const;
    /// Moves the phone's sound between the phone and this PC, for every whole-screen window.
    void toggle_sound();
    /// True while the phone's sound stays on the phone.
    [[nodiscard]] bool sound_muted() const { return m_sound_muted.load(); }
    /// Whether the phone's mirrored sound plays here now.
    [[nodiscard]] bool has_sound(const protocol::DeviceId& phone) const;
    void set_sound_playing(const protocol::DeviceId& phone, bool playing);
    // ---- a phone's sound without its screen ----
    /// Asks the phone for its sound alone, unless a phone's sound is on already; `name` is for messages. A start
    /// for its app windows is theirs to stop and fails without a message; any other is the user's, whatever the
    /// windows do.
    void start_phone_sound(const protocol::DeviceId& phone, std::string name, bool for_app_windows = false);
    /// Turns the phone's sound off and tells the phone to stop.
    void stop_phone_sound(const protocol::DeviceId& phone);
    [[nodiscard]] std::optional<PhoneSound> phone_sound() const;
    void set_phone_sound(std::optional<PhoneSound> value);
    /// Looks for the sound server off the stream's thread; without one the window and the log say so.
    void check_sound_output(const WindowKey& key);
    /// The window's transient notice, when one shows.
    [[nodiscard]] std::optional<std::string> notice(const WindowKey& key) const;
    void show_notice(const WindowKey& key, std::string text);
    /// The window's last decoded picture; none before the first.
    [[nodiscard]] std::shared_ptr<const BgraPicture> last_frame(const WindowKey& key) const;
    /// A text for people in the context "Mirror", in the interface's language.
    [[nodiscard]] std::string tr(std::string_view text) const;

private:
    void finish_recording_later(const WindowKey& key, StoppedRecording recording);
    /// Logs how a stopped recording ended and puts a saved one on the timeline; its file when it was saved.
    std::optional<std::filesystem::path> recording_finished(const WindowKey& key, std::uint64_t seconds,
                                                            const MediaResult<std::filesystem::path>& finished);
    /// The sink of a sound-only stream of the phone whose sound was asked for; none otherwise.
    [[nodiscard]] std::shared_ptr<core::session::MirrorSink> phone_sound_sink(const protocol::DeviceId& phone,
                                                                             std::uint32_t window);
    /// A closed window's recording is saved and its picture let go.
    void forget_window(const WindowKey& key);
    /// Asks the phone for the window's stream; an app window that never shows is ended after a while.
    void start_session(const WindowKey& key, core::requests::MirrorOptions options);
    [[nodiscard]] bool asking_or_showing_locked(const protocol::DeviceId& phone, const std::string* pkg) const;
    /// Tells the phone both power choices as they stand.
    void send_power(const protocol::DeviceId& phone, bool stay_awake, bool screen_off);
    void notify() const;
    void pump_input();
    /// Queues an event whatever the window's phase.
    void queue_input(const WindowKey& key, protocol::MirrorInput input);
    /// The gamepad poll runs while some window shows.
    void start_gamepad_poll();

    DesktopContext m_context;
    Services m_services;

    mutable std::mutex m_mutex;
    std::map<WindowKey, WindowEntry> m_windows;
    std::map<WindowKey, std::pair<std::uint32_t, std::uint32_t>> m_sizes;
    std::map<WindowKey, std::uint64_t> m_generations;
    /// A video stream's end reaches `after_apply` after its sink heard it. Per key: the streams running, those
    /// whose sink heard the end but whose news has not come, and how many of both belong to an opening before
    /// the window's newest start.
    std::map<WindowKey, std::uint32_t> m_videos_running;
    std::map<WindowKey, std::uint32_t> m_ends_heard;
    std::map<WindowKey, std::uint32_t> m_earlier_ends;
    std::map<WindowKey, std::chrono::steady_clock::time_point> m_key_frames;
    std::deque<std::pair<WindowKey, protocol::MirrorInput>> m_input;
    bool m_pumping = false;
    std::map<std::string, AppsState> m_apps;
    SavedWindows m_saved;
    std::optional<WindowKey> m_active_window;
    std::optional<protocol::DeviceId> m_keyboard_device;
    std::optional<std::string> m_last_clipboard_text;
    std::shared_ptr<std::atomic<bool>> m_gamepad_polling = std::make_shared<std::atomic<bool>>(false);
    std::set<std::string> m_stay_awake;
    std::set<std::string> m_screen_off;
    MirrorNotices m_notices;
    /// App windows are numbered from 1 across all phones, never reused by another app.
    std::uint32_t m_next_app_window = 1;
    std::shared_ptr<Recorder> m_recorder = std::make_shared<Recorder>();
    std::atomic<bool> m_sound_muted{false};
    std::set<protocol::DeviceId> m_sound_playing;  // under m_mutex
    mutable std::mutex m_frames_mutex;
    std::map<WindowKey, std::shared_ptr<BgraPicture>> m_last_frames;
    /// The phone whose sound-only session was started for its app windows rather than by the user, until they
    /// stop it (its sound may have ended on its own while the session stays open on the phone).
    std::optional<protocol::DeviceId> m_sound_for_windows;  // under m_phone_sound_mutex
    mutable std::mutex m_phone_sound_mutex;
    std::optional<PhoneSound> m_phone_sound;
};

/// The feature over the context: made once by the program and registered as an event stage.
[[nodiscard]] std::shared_ptr<Mirror> make(DesktopContext context, Services services);

}  // namespace vellumtide::desktop::mirror
