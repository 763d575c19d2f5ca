#include "storage/refusal_prompt.hpp"

#include "i18n.hpp"
#include "logging.hpp"

namespace vellumtide::desktop::phone_storage {

bool RefusalPrompt::failed(const protocol::DeviceId& phone, const core::RequestError& error, Clock::time_point now) {
    // Only a refusal the user can mend on the phone is worth a notice; a phone gone or slow is not. The phone
    // answers "DENIED" while its switch for browsing its storage is off, and "UNSUPPORTED" while its app lacks
    // the permission to reach all files (a phone that offers no storage at all is never asked).
    const bool browsing_off = error.kind() == core::RequestError::Kind::Denied;
    if (!browsing_off && error.kind() != core::RequestError::Kind::Unsupported) return false;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_shown.find(phone);
        if (found != m_shown.end() && now - found->second < quiet) return false;
        m_shown[phone] = now;
    }
    const std::string name = m_name_of ? m_name_of(phone).value_or("your phone") : std::string("your phone");
    platform::windows::ToastRequest toast;
    toast.group = "files";
    toast.key = "storage-refused-" + phone.to_string();
    const auto tr = [&](std::string_view text) {
        return m_translate ? m_translate("Storage", text) : std::string(text);
    };
    const std::string title_args[] = {name};
    toast.title = i18n::fill_args(tr("%1's files aren't shared with this PC"), title_args);
    toast.body = browsing_off ? tr("On the phone, turn on Browse this phone's storage in File Explorer in Vellumtide.")
                              : tr("On the phone, allow All files access for Vellumtide.");
    toast.attribution = "Vellumtide";
    logging::log("vellumtide_desktop::storage", logging::Level::Info, "the phone refused its storage",
                 {{"device", phone.short_form()}, {"title", toast.title}, {"body", toast.body}});
    if (m_send) m_send(std::move(toast));
    return true;
}

bool RefusalPrompt::blocked(const protocol::DeviceId& phone, const std::string& folder, Clock::time_point now) {
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_blocked_shown.find(phone);
        if (found != m_blocked_shown.end() && now - found->second < quiet) return false;
        m_blocked_shown[phone] = now;
    }
    const std::string name = m_name_of ? m_name_of(phone).value_or("your phone") : std::string("your phone");
    const auto tr = [&](std::string_view text) {
        return m_translate ? m_translate("Storage", text) : std::string(text);
    };
    platform::windows::ToastRequest toast;
    toast.group = "files";
    toast.key = "storage-blocked-" + phone.to_string();
    const std::string title_args[] = {name};
    toast.title = i18n::fill_args(tr("%1's files can't show in their folder"), title_args);
    const std::string body_args[] = {folder};
    toast.body = i18n::fill_args(tr("Move the files of this PC out of %1 to see the phone's files there."), body_args);
    toast.attribution = "Vellumtide";
    logging::log("vellumtide_desktop::storage", logging::Level::Info, "the phone's folder holds files of this PC",
                 {{"device", phone.short_form()}, {"title", toast.title}, {"body", toast.body}});
    if (m_send) m_send(std::move(toast));
    return true;
}

bool RefusalPrompt::cut(const protocol::DeviceId& phone, const std::string& folder, std::size_t shown,
                        Clock::time_point now) {
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_cut_shown.find(phone);
        if (found != m_cut_shown.end() && now - found->second < quiet) return false;
        m_cut_shown[phone] = now;
    }
    const std::string name = m_name_of ? m_name_of(phone).value_or("your phone") : std::string("your phone");
    const auto tr = [&](std::string_view text) {
        return m_translate ? m_translate("Storage", text) : std::string(text);
    };
    platform::windows::ToastRequest toast;
    toast.group = "files";
    toast.key = "storage-cut-" + phone.to_string();
    const std::string title_args[] = {name};
    toast.title = i18n::fill_args(tr("Not all of %1's files show"), title_args);
    const std::string where = folder.empty() ? std::string("/") : folder;
    const std::string body_args[] = {std::to_string(shown), where};
    toast.body = i18n::fill_args(tr("Only the first %1 items of %2 show in the phone's folder."), body_args);
    toast.attribution = "Vellumtide";
    logging::log("vellumtide_desktop::storage", logging::Level::Warn, "a phone folder lists only in part",
                 {{"device", phone.short_form()}, {"folder", where}, {"shown", std::to_string(shown)}});
    if (m_send) m_send(std::move(toast));
    return true;
}

}  // namespace vellumtide::desktop::phone_storage
