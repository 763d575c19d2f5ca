// The phones' notifications and players.

#include "program/start.hpp"

#include "core_host/request_clients.hpp"
#include "audio/sound.hpp"
#include "audio/volume.hpp"
#include "bridge/app.hpp"
#include "home/home_summary.hpp"
#include "bridge/prefs.hpp"
#include "calls/call_notices.hpp"
#include "calls/call_tables.hpp"
#include "calls/media_pause.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "media/media.hpp"
#include "media/pc_commands.hpp"
#include "notifications/notification_images.hpp"
#include "notifications/notification_store.hpp"
#include "notifications/notifications.hpp"
#include "qt/appsupport.hpp"
#include "vellumtide/core/transfer/cancel_send.hpp"
#include "vellumtide/core/clipboard/clipboard_history.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/deck/client.hpp"
#include "vellumtide/windows/package_registration.hpp"
#include "vellumtide/windows/shell.hpp"
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellumtide::desktop::program {

namespace fs = std::filesystem;
namespace pw = platform::windows;
using logging::Level;
using logging::desktop_target;

// Builds the two features that bring the phones to this desktop, notifications and media, and
// gives each a table of callbacks through which it reaches the window, the core host, the photo
// browser, the calls and this PC's sound. Both are made from the shared context, so the core host
// and the context must be in place first. Two links are closed late: the opener for phone apps
// starts empty and is filled in afterwards, and the media slot that start_core gave the deck tiles
// is filled here once the module exists. Phone commands are handed over last, when there is a
// module to take them.
void start_notices(const Launch&, Parts& parts, platform::windows::Toasts& toasts) {
    // These are references into the shared parts, so assigning one of them below stores the new
    // feature there for the other start-up steps. The callbacks capture copies instead, since they
    // run after this function has returned and its local names are gone.
    auto& pc_screen_share = parts.pc_screen_share;
    auto& deck_store = parts.deck_store;
    // Start_core releases the host so that it lives until the process ends, which is why the
    // callbacks can keep a copy of the handle, or even a plain pointer, without watching for its
    // end.
    auto& host = parts.host;
    auto& app_link = parts.app_link;
    auto& media_for_deck = parts.media_for_deck;
    // Dereferenced below without a check, so start_pages, which makes it, has to run before this
    // function.
    auto& context = parts.context;
    auto& photo_browser = parts.photo_browser;
    auto& call_notices = parts.call_notices;
    auto& clip_actions = parts.clip_actions;
    auto& phone_app_opener = parts.phone_app_opener;
    auto& notices = parts.notices;
    auto& media_module = parts.media_module;
    // A phone notification's app opened in a window of its own, once the mirror windows exist.
    phone_app_opener =
        std::make_shared<std::function<void(const protocol::DeviceId&, const std::string&, const std::string&)>>();
    // Phones' notifications become toasts; what the user does with a toast goes back to the phone.
    notices = notifications::make(*context, notifications::Services{
                                       .toasts = &toasts,
                                       .translate = [](std::string_view context,
                                                       std::string_view text) { return i18n::tr(context, text); },
                                       .in_app_toast = [app_link](std::string text) { app_link->toast(std::move(text)); },
                                       .show_main_window = [app_link] { app_link->request_activate(); },
                                       .error_text = [](const core::RequestError& error) {
                                           return bridge::request_error_text(error);
                                       },
                                       .copy_private = copy_private_text,
                                       .ask_reply = {},
                                       .open_file = [](std::filesystem::path file) { open_on_desktop(std::move(file)); },
                                       .show_in_folder =
                                           [](std::filesystem::path file) { open_on_desktop(file.parent_path()); },
                                       .accept_offer =
                                           [host = *host](std::string offer) {
                                               // Answering never waits: the offer's own task takes it.
                                               if (host->try_node()) core::node::accept_offer(host->records(), offer);
                                           },
                                       .cancel_transfer =
                                           [host = *host](std::string id) { cancel_transfer(*host, std::move(id)); },
                                       .call_action =
                                           [host = *host, call_notices](std::string key, std::string button) {
                                               // The button is carried out by the calls feature;
                                               // this callback only passes on the key and button
                                               // and lends it two follow-ups, with which it can
                                               // have the call's toast shown again as silenced or
                                               // as active.
                                               calls::act_from_toast(
                                                   *host, key, button,
                                                   {.silenced =
                                                        [call_notices](const protocol::DeviceId& phone,
                                                                       const std::string& id) {
                                                            // The handle was copied when the callbacks were
                                                            // built, so one stored in the parts after that isn't
                                                            // seen here. If it was empty then, nothing is shown
                                                            // again.
                                                            if (call_notices) call_notices->reshow_silenced(phone, id);
                                                        },
                                                    .changed =
                                                        [call_notices](const protocol::DeviceId& phone,
                                                                       const std::string& id) {
                                                            if (call_notices) call_notices->reshow_active(phone, id);
                                                        }});
                                           },
                                       .start_update_install = {},
                                       .photo_action =
                                           [photo_browser](std::string key, std::optional<std::string> button) {
                                               // Used without a check, unlike the call notices
                                               // above: the photo browser must already be made when
                                               // the handle is copied here, and start_pages does
                                               // that.
                                               photo_browser->item_action(key, button);
                                           },
                                       .run_clip_suggestion = [clip_actions] { clip_actions->run_pending(); },
                                       // The mirror windows are made below; a toast clicked before then opens nothing.
                                       .open_phone_app =
                                           [opener = phone_app_opener](protocol::DeviceId device, std::string app,
                                                                       std::string label) {
                                               // Two levels are needed: the callback shares the
                                               // holder, not the function in it, so a function
                                               // assigned to the holder later is found by this copy
                                               // too. The test matters because calling an empty
                                               // std::function throws.
                                               if (*opener) (*opener)(device, app, label);
                                           },
                                   });
    // The phones' players and their artwork, and the commands the user gives them from here.
    media_module = media::make(*context, media::Services{
                                                        .translate = [](std::string_view context, std::string_view text) {
                                                            return i18n::tr(context, text);
                                                        },
                                                        .in_app_toast = [app_link](std::string text) { app_link->toast(std::move(text)); },
                                                        .error_text = [](const core::RequestError& error) {
                                                            return bridge::request_error_text(error);
                                                        },
                                                        .watching = [pc_screen_share] {
                                                            // Asked anew at each call of the share that
                                                            // start_core made, so the answer follows the session
                                                            // of the moment and isn't fixed at start-up.
                                                            return pc_screen_share->player_viewer();
                                                        },
                                                        .stop_watching =
                                                            [pc_screen_share](const protocol::DeviceId& phone) {
                                                                pc_screen_share->stop_for_device(phone);
                                                            },
                                                        .pc_sound = [host = &**host, deck_store](std::optional<unsigned> level)
                                                            -> audio::SoundResult<void> {
                                                            // Tests whether a level was given, not its value: a
                                                            // level of 0 still sets the volume to 0, and only a
                                                            // call with no level toggles mute.
                                                            if (level) {
                                                                // A failure here or in the mute branch returns at
                                                                // once, before the deck's state is touched, so the
                                                                // deck and the phones don't show a change that
                                                                // didn't happen.
                                                                if (auto set = audio::volume::set_level(*level); !set)
                                                                    return std::unexpected(std::move(set.error()));
                                                            } else if (auto muted = audio::volume::toggle_mute(); !muted) {
                                                                return std::unexpected(std::move(muted.error()));
                                                            }
                                                            // The deck page and the phones' decks see it now, not
                                                            // at the next reading.
                                                            const auto now = audio::volume::state();
                                                            // The sound has already been changed at this point,
                                                            // so a failed reading still counts as success; only
                                                            // the immediate update of the deck is skipped.
                                                            if (!now) return {};
                                                            // Starts from the state the deck holds and replaces
                                                            // just the volume and mute, so whatever else that
                                                            // state carries is kept.
                                                            auto state = deck_store->pc_audio();
                                                            // Takes the level read back from the system, not the
                                                            // one asked for, so the deck shows what was really
                                                            // set, also after a mute toggle, where no level was
                                                            // given.
                                                            state.volume = now->level;
                                                            state.muted = now->muted;
                                                            // Cleaned before it is stored, so that the deck
                                                            // store and the phones get the same value.
                                                            state = protocol::PcAudioState::sanitize(std::move(state));
                                                            // The store gets its copy first because the state is
                                                            // moved into the send after it. Phones are told only
                                                            // if the store returns true and the host has a deck
                                                            // client. The send is spawned on the host, so this
                                                            // callback doesn't wait for it and its outcome
                                                            // doesn't alter the result.
                                                            if (deck_store->set_pc_audio(state))
                                                                if (auto deck = client_of<core::deck::Client>(*host))
                                                                    host->spawn(deck->set_pc_audio(std::move(state)));
                                                            return {};
                                                        },
                                                    });
    {
        // The deck's media tiles read this slot under the same mutex, perhaps from another thread.
        // The inner block lets go of the lock before the hand-over below.
        std::lock_guard lock(media_for_deck->mutex);
        // Until this is set, a media tile fails with "no player on this PC". The tiles lock the
        // slot's pointer at each press, so the slot doesn't keep the module alive; the copy in the
        // parts does.
        media_for_deck->media = media_module;
    }
    // Phones' commands to this PC's players go to the players the media feature follows.
    media::hand_over(media_module, (*host)->action_parts());
}

}  // namespace vellumtide::desktop::program
