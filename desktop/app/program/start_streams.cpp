// The phone's screen, camera and sound on this PC, and the voice recordings phones send.

#include "program/start.hpp"

#include "core_host/request_clients.hpp"
#include "audio/sound.hpp"
#include "audio/sound_parts.hpp"
#include "audio/volume.hpp"
#include "bridge/app.hpp"
#include "home/home_summary.hpp"
#include "bridge/prefs.hpp"
#include "clipboard/focus.hpp"
#include "clipboard/suggestion.hpp"
#include "clipboard/suggestion_notices.hpp"
#include "clipboard/take.hpp"
#include "clipboard/watcher.hpp"
#include "base/data_folder.hpp"
#include "files/send_files.hpp"
#include "files/send_to.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "mirror/mirror.hpp"
#include "mirror/mirror_sinks.hpp"
#include "pc_screen/pc_mirror.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/gl_warm_up.hpp"
#include "qt/video_frames.hpp"
#include "recordings/received_recordings.hpp"
#include "shell/app_controller.hpp"
#include "shell/preferences.hpp"
#include "shell/tray.hpp"
#include "vellumtide/core/deck/client.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/windows/package_registration.hpp"
#include "vellumtide/windows/shell.hpp"
#include "webcam/idle_card.hpp"
#include "webcam/vcam_registration.hpp"
#include "webcam/webcam.hpp"
#include "webcam/webcam_sinks.hpp"
#include <QGuiApplication>
#include <QClipboard>
#include <QMimeData>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::program {

namespace fs = std::filesystem;
namespace pw = platform::windows;
using logging::Level;
using logging::desktop_target;

// Builds the modules for the phone's screen, camera, sound and voice recordings, giving each a set
// of callbacks into the rest of the program. Mirror and webcam pictures go into one frame store,
// which is made first because both modules' callbacks copy its pointer. The finished mirror, media
// and sound modules are then linked to the clipboard, the app opener and the PC screen share
// through weak pointers, so these links keep no module alive. The host, context, clipboard, opener
// and screen share in parts must exist before the call, and the toasts must outlive the modules
// that refer to them.
void start_streams(const Launch& given, Parts& parts, platform::windows::Toasts& toasts) {
    // A reference into the launch data. Callbacks that run after this function has returned
    // capture the folder, the registry and the shared handles by value for that reason.
    const auto& data_dir = given.data_dir;
    const auto& registry = given.registry;
    const auto& settings_file = given.settings_file;
    auto& pc_screen_share = parts.pc_screen_share;
    auto& live_record = parts.live_record;
    auto& deck_store = parts.deck_store;
    auto& pc_clipboard = parts.pc_clipboard;
    auto& host = parts.host;
    auto& app_link = parts.app_link;
    auto& context = parts.context;
    auto& idle_card = parts.idle_card;
    auto& phone_app_opener = parts.phone_app_opener;
    auto& media_module = parts.media_module;
    // Frames, the mirror, webcam and sound modules and the recording choices are assigned below
    // through such references, which is how they get into parts and live on after this function.
    auto& frames = parts.frames;
    auto& mirror_module = parts.mirror_module;
    auto& webcam_module = parts.webcam_module;
    auto& sound = parts.sound;
    auto& recording_choices = parts.recording_choices;
    // The newest pictures of the mirror and webcam streams, which the video views read.
    frames = std::make_shared<qt::videoframes::FrameStore>();
    // A phone's screen in a window: its streams feed the windows' decoding threads, whose pictures go to the frame
    // store the windows' views read.
    mirror_module = mirror::make(
        *context, mirror::Services{
                      .translate = [](std::string_view context, std::string_view text) { return i18n::tr(context, text); },
                      .error_text = [](const core::RequestError& error) { return bridge::request_error_text(error); },
                      .show =
                          [frames](const std::string& stream, const mirror::BgraPicture& picture) {
                              // Pictures are filed under their stream's name, and the drop
                              // callback below uses the same name to remove them when the stream
                              // is done.
                              frames->push_frame(stream, picture.width, picture.height, picture.pixels);
                          },
                      .drop = [frames](const std::string& stream) { frames->drop_stream(stream); },
                      .open_decoder = {},
                      .in_app_toast = [app_link](std::string text) { app_link->toast(std::move(text)); },
                      .file_toast =
                          [&toasts](std::string title, std::string body, std::filesystem::path file) {
                              // The title and body are moved into the toast, but the file is
                              // passed as it is, because its extension and path are still needed
                              // below.
                              auto request = saved_file_toast(std::move(title), std::move(body), file,
                                                              i18n::tr("Mirror", "Show in folder"));
                              // Only a still picture can be shown inside the toast: "shot.png"
                              // becomes its image, while "clip.mp4" gets the text and the folder
                              // button alone. The comparison is exact, with the dot and in lower
                              // case.
                              if (file.extension() == ".png") request.image = file;
                              toasts.send(std::move(request));
                          },
                      .received_dir = [data_dir] { return core::transfer::default_receive_folder(data_dir); },
                      .gamepad = mirror::evdev_gamepads(),
                      .clipboard_text = [](bool private_too) -> std::optional<mirror::ClipboardText> {
                          // Qt's clipboard may be used only on the GUI thread, so this callback
                          // has to be called there. The data stays the clipboard's property and
                          // can change once control returns to the event loop, which is why
                          // everything below is copied out before returning.
                          const QClipboard* board = QGuiApplication::clipboard();
                          const QMimeData* data = board != nullptr ? board->mimeData() : nullptr;
                          if (data == nullptr || !data->hasText()) return std::nullopt;
                          // Three outcomes follow. Text not marked private goes through the shared
                          // reader, private text with private_too false gives nothing, and private
                          // text with private_too true is taken straight from the data at the end.
                          const bool hidden = clipboard::is_private(*data);
                          if (hidden && !private_too) return std::nullopt;
                          if (!hidden) {
                              // What the clipboard followers send: copied files (a list of this PC's paths, which
                              // Qt offers as text too) are no text for a phone.
                              auto read = clipboard::read(*data);
                              // Both tests are needed: the reader must have found content, and
                              // that content must be text. Two files copied in the file manager
                              // pass hasText above but stop here, so their paths don't reach the
                              // phone as text.
                              if (read.kind != clipboard::ReadKind::Content ||
                                  read.content.kind != clipboard::Content::Kind::Text)
                                  return std::nullopt;
                              // The reader's HTML and RTF forms go along with the plain text, so
                              // formatting isn't lost on this path either.
                              return mirror::ClipboardText{std::move(read.content.text), std::move(read.content.html),
                                                           std::move(read.content.rtf)};
                          }
                          // Reached only for private text that the caller has explicitly asked
                          // for. The two formatted forms start out empty and are filled only if
                          // the clipboard offers them.
                          mirror::ClipboardText clip{data->text().toStdString(), std::nullopt, std::nullopt};
                          // The clipboard can offer a text format with nothing in it; that counts
                          // as no text, so the caller never gets an empty clip from this path.
                          if (clip.text.empty()) return std::nullopt;
                          if (data->hasHtml()) clip.html = data->html().toStdString();
                          // RTF is looked up by this one MIME type, and its bytes are copied as
                          // they are. The HTML above goes through a QString and comes out as
                          // UTF-8.
                          if (data->hasFormat(QStringLiteral("text/rtf")))
                              clip.rtf = data->data(QStringLiteral("text/rtf")).toStdString();
                          return clip;
                      },
                      .follow_clipboard = [live_record] { return live_record->snapshot()->flow_follow_clipboard; },
                      .send_files =
                          [host = *host](const protocol::DeviceId& device, std::vector<std::filesystem::path> paths) {
                              // The paths are moved on to the same sending code the rest of the
                              // program uses, with the phone whose window took the drop as the
                              // receiver.
                              files::send_files(*host, device, std::move(paths), false,
                                                "files dropped on a mirror window sent");
                          },
                      .take_clipboard =
                          [](std::function<QMimeData*()> make, std::function<void(bool)> done) {
                              clipboard::take(std::move(make), std::move(done));
                          },
                  });
    // Tells the mirror module what text was written to the PC's clipboard. The pointer is weak
    // because a shared one would keep the module alive as long as the clipboard holds this
    // callback. The text is only a view, valid during the call.
    pc_clipboard->set_clipboard_written([weak = std::weak_ptr(mirror_module)](std::string_view text) {
        if (const auto module = weak.lock()) module->clipboard_written(text);
    });
    *phone_app_opener = [weak = std::weak_ptr(mirror_module)](const protocol::DeviceId& device,
                                                              const std::string& app, const std::string& label) {
        // The opener is assigned through its pointer, so code that was given that pointer earlier
        // gets this function too. Once the mirror module is gone, a request to open an app does
        // nothing.
        if (const auto module = weak.lock()) module->start_app(device, app, label);
    };
    // Needs the finished module, so it has to follow make; the webcam and sound modules below are
    // handed over in the same order.
    mirror::hand_over(mirror_module, (*host)->action_parts());
    // The phone's camera as this PC's webcam: its streams feed a decoding thread each, whose pictures go to the
    // virtual camera's mapping and, while a screen shows a preview, to the frame store.
    webcam_module = webcam::make(
        *context,
        webcam::Services{
            .translate = [](std::string_view context, std::string_view text) { return i18n::tr(context, text); },
            .error_text = [](const core::RequestError& error) { return bridge::request_error_text(error); },
            .show =
                [frames](const std::string& stream, const mirror::BgraPicture& picture) {
                    // This is the same store the mirror uses, so a stream name must not be in use
                    // by both modules at once, or their pictures would replace each other.
                    frames->push_frame(stream, picture.width, picture.height, picture.pixels);
                },
            .drop = [frames](const std::string& stream) { frames->drop_stream(stream); },
            .open_decoder = {},
            .registered = [registry] { return registry && vcam_registration::registered_path(*registry); },
            .program = running_executable().value_or(fs::path()).string(),
        },
        idle_card);
    webcam::hand_over(webcam_module, (*host)->action_parts());
    // Ringing this PC, its volume as phones set it, its sound on a phone and a phone as its microphone.
    sound = audio::make(*context, audio::Services{
                                                 .toast = [app_link](std::string text) { app_link->toast(std::move(text)); },
                                                 .translate = [](std::string_view context, std::string_view text) {
                                                     return i18n::tr(context, text);
                                                 },
                                                 .error_text = [](const core::RequestError& error) {
                                                     return bridge::request_error_text(error);
                                                 },
                                                 // The deck page and the phones' decks show this PC's sound.
                                                 .deck_audio =
                                                     [host = &**host, deck_store](protocol::PcAudioState state) {
                                                         (void)deck_store->set_pc_audio(state);
                                                         // The local deck page was given a copy of the state
                                                         // just above, and only now is the original moved to
                                                         // the phones' decks. Moving it first would leave the
                                                         // page with an emptied value. When the host has no
                                                         // deck client, only the local page is updated.
                                                         if (auto deck = client_of<core::deck::Client>(*host))
                                                             host->spawn(deck->set_pc_audio(std::move(state)));
                                                     },
                                                 .media_playing =
                                                     [weak = std::weak_ptr(media_module)] {
                                                         const auto module = weak.lock();
                                                         // A media module that is already gone, or was never
                                                         // made, counts as not playing.
                                                         return module && module->pc_playing();
                                                     },
                                             });
    audio::hand_over(sound, (*host)->action_parts());
    // A phone that watches a player here: the player's window is found through its process, this PC's sound
    // goes to that phone, and the speakers are muted when the switch says so.
    pc_screen_share->set_player_services(std::make_shared<const pc_mirror::PlayerServices>(pc_mirror::PlayerServices{
        .player_process = [weak = std::weak_ptr(media_module)](const std::string& player) -> std::optional<std::uint32_t> {
            // An empty result covers a media module that is gone; with a live one, the answer is
            // whatever the module finds for that player.
            if (const auto module = weak.lock()) return module->player_process(player);
            return std::nullopt;
        },
        .pc_audio = [weak = std::weak_ptr(sound)] {
            pc_mirror::PlayerServices::AudioRoute route;
            if (const auto s = weak.lock()) {
                const auto target = s->stream_target();
                // The sound module stores a pinned flag beside a device, while the route uses one
                // optional. Pinned to phone A gives target A; not pinned gives no target, and the
                // device stored beside the flag is ignored.
                route = {s->stream_enabled(), target.pinned ? std::optional(target.device) : std::nullopt};
            }
            // With no sound module left, this is the route as it was first made, untouched by any
            // stored choice.
            return route;
        },
        .set_pc_audio = [weak = std::weak_ptr(sound)](pc_mirror::PlayerServices::AudioRoute route) {
            if (const auto s = weak.lock()) {
                // The reverse of the reading above: target A becomes pinned with device A, and no
                // target becomes not pinned with a blank id that only fills the field. A route
                // read earlier can thus be passed back to restore the former choice.
                s->set_stream_target(audio::PcAudioTarget{route.target.has_value(), route.target.value_or(protocol::DeviceId{})});
                // Switched after the target is set, so that sound being turned on already has its
                // new phone and doesn't start towards the previous one.
                s->set_stream_enabled(route.enabled);
            }
        },
        .muted = []() -> std::optional<bool> {
            // An unreadable volume gives an empty result instead of false, so the caller can tell
            // "not muted" from "not known". The setter below reports plain success or failure in
            // the same spirit.
            const auto now = audio::volume::state();
            return now ? std::optional(now->muted) : std::nullopt;
        },
        .set_muted = [](bool muted) { return audio::volume::set_muted(muted).has_value(); },
        .mute_while_watched = [live_record] { return live_record->snapshot()->mute_while_watched; },
        .toast = [app_link](std::string_view text) { app_link->toast(i18n::tr("PcMirror", text)); },
    }));
    // Voice recordings the phones send go to the recordings folder, in the chosen format.
    recording_choices = std::make_shared<recordings::Choices>();
    // Configured before the recordings start, so the first one to arrive is already saved in the
    // chosen format. The settings are read from their file here because this function isn't given
    // the loaded ones. The choices are shared with the recordings and kept in parts, so a later
    // change to them reaches both.
    recording_choices->configure(settings_file->load());
    recordings::start(*context, recording_choices, recordings::Services{
                                    .toast =
                                        [&toasts](std::string title, std::string body, std::filesystem::path file) {
                                            toasts.send(saved_file_toast(std::move(title), std::move(body), file,
                                                                         "Show in folder"));
                                        },
                                    .translate = [](std::string_view context, std::string_view text) {
                                        return i18n::tr(context, text);
                                    },
                                });
}

}  // namespace vellumtide::desktop::program
