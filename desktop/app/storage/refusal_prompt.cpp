/*
 * Turns trouble with a phone's storage into toast notices, held back so that one phone doesn't
 * raise the same kind again within a quiet time. A report first asks `due`, which also records the
 * showing, then builds its text through `tr` and `toast`, logs it and hands it to `send`. Each
 * kind of report has its own map of times, so a notice about a cut listing doesn't silence one
 * about a refusal. The caller supplies the time, and the returned bool tells whether the report
 * got past the quiet time.
 */
#include "storage/refusal_prompt.hpp"

#include "base/i18n.hpp"
#include "base/logging.hpp"

namespace vellumtide::desktop::phone_storage {

namespace {
constexpr std::string_view log_target = "vellumtide_desktop::storage";
}

// Looks up and records under one lock, so two threads reporting the same phone together can't both
// get true. Only a true answer stores the time, so held-back reports don't prolong the silence:
// were `quiet` ten minutes, a notice at minute 0 would silence reports at 4 and 9, and one at 10
// would show.
bool RefusalPrompt::due(std::map<protocol::DeviceId, Clock::time_point>& shown, const protocol::DeviceId& phone,
                        Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    const auto found = shown.find(phone);
    if (found != shown.end() && now - found->second < quiet) return false;
    shown[phone] = now;
    return true;
}

// Without a translator the English text itself is used, so the literals here serve as both lookup
// keys and fallback.
std::string RefusalPrompt::tr(std::string_view text) const {
    return m_translate ? m_translate("Storage", text) : std::string(text);
}

// Expects `title` untranslated, as it is translated here before the name goes in, but `body`
// already translated and filled. A phone whose name isn't known is called "your phone".
platform::windows::ToastRequest RefusalPrompt::toast(const protocol::DeviceId& phone, std::string_view kind,
                                                     std::string_view title, std::string body) const {
    const std::string name = m_name_of ? m_name_of(phone).value_or("your phone") : std::string("your phone");
    platform::windows::ToastRequest toast;
    toast.group = "files";
    toast.key = "storage-" + std::string(kind) + "-" + phone.to_string();
    const std::string title_args[] = {name};
    toast.title = i18n::fill_args(tr(title), title_args);
    toast.body = std::move(body);
    toast.attribution = "Vellumtide";
    return toast;
}

void RefusalPrompt::send(platform::windows::ToastRequest toast) {
    // With no sender set the notice is dropped, though the quiet time has begun and the caller
    // still returns true.
    if (m_send) m_send(std::move(toast));
}

bool RefusalPrompt::failed(const protocol::DeviceId& phone, const core::RequestError& error, Clock::time_point now) {
    // Only a refusal the user can mend on the phone is worth a notice; a phone gone or slow is not. The phone
    // answers "DENIED" while its switch for browsing its storage is off, and "UNSUPPORTED" while its app lacks
    // the permission to reach all files (a phone that offers no storage at all is never asked).
    const bool browsing_off = error.kind() == core::RequestError::Kind::Denied;
    // Tested before `due`, so a lost link doesn't start the quiet time and hide a real refusal
    // soon after.
    if (!browsing_off && error.kind() != core::RequestError::Kind::Unsupported) return false;
    if (!due(m_shown, phone, now)) return false;
    auto notice = toast(phone, "refused", "%1's files aren't shared with this PC",
                        browsing_off ? tr("On the phone, turn on Browse this phone's storage in File Explorer in Vellumtide.")
                                     : tr("On the phone, allow All files access for Vellumtide."));
    logging::log(log_target, logging::Level::Info, "the phone refused its storage",
                 {{"device", phone.short_form()}, {"title", notice.title}, {"body", notice.body}});
    send(std::move(notice));
    return true;
}

bool RefusalPrompt::blocked(const protocol::DeviceId& phone, const std::string& folder, Clock::time_point now) {
    // Counted per phone, not per folder: a second blocked folder on the same phone stays silent
    // until the quiet time is over.
    if (!due(m_blocked_shown, phone, now)) return false;
    const std::string body_args[] = {folder};
    auto notice = toast(phone, "blocked", "%1's files can't show in their folder",
                        i18n::fill_args(tr("Move the files of this PC out of %1 to see the phone's files there."), body_args));
    logging::log(log_target, logging::Level::Info, "the phone's folder holds files of this PC",
                 {{"device", phone.short_form()}, {"title", notice.title}, {"body", notice.body}});
    send(std::move(notice));
    return true;
}

bool RefusalPrompt::cut(const protocol::DeviceId& phone, const std::string& folder, std::size_t shown,
                        Clock::time_point now) {
    if (!due(m_cut_shown, phone, now)) return false;
    // The top level has an empty path, which would leave a gap in the sentence.
    const std::string where = folder.empty() ? std::string("/") : folder;
    const std::string body_args[] = {std::to_string(shown), where};
    auto notice = toast(phone, "cut", "Not all of %1's files show",
                        i18n::fill_args(tr("Only the first %1 items of %2 show in the phone's folder."), body_args));
    logging::log(log_target, logging::Level::Warn, "a phone folder lists only in part",
                 {{"device", phone.short_form()}, {"folder", where}, {"shown", std::to_string(shown)}});
    send(std::move(notice));
    return true;
}

bool RefusalPrompt::not_sent(const protocol::DeviceId& phone, const std::string& path, const std::string& kept,
                             Clock::time_point now) {
    if (!due(m_not_sent_shown, phone, now)) return false;
    const auto slash = kept.rfind('/');
    // The written file is named by its whole path, the copy by its last part only:
    // "DCIM/~$not-sent a.jpg" shows as "~$not-sent a.jpg".
    const std::string body_args[] = {path, slash == std::string::npos ? kept : kept.substr(slash + 1)};
    auto notice = toast(phone, "not-sent", "A file didn't reach %1",
                        i18n::fill_args(tr("%1 is kept on this PC as %2 in the phone's folder, and goes to the phone "
                                           "when it's back."),
                                        body_args));
    // Logged before sending, since the move leaves the title and body unusable.
    logging::log(log_target, logging::Level::Info, "told of a file that didn't reach the phone",
                 {{"device", phone.short_form()}, {"title", notice.title}, {"body", notice.body}});
    send(std::move(notice));
    return true;
}

}  // namespace vellumtide::desktop::phone_storage
