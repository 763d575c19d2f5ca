/*
 * Turns a phone's announcement of a new photo into a toast. The announcement is copied into a job
 * for the host's blocking pool; there the thumbnail is checked, written to the image cache and
 * older pictures are trimmed before the toast is shown. A preview that is missing, refused or
 * can't be written costs only the picture: the toast is still requested without it.
 */
#include "photos/photo_notices.hpp"

#include "core_host/core_host.hpp"
#include "base/logging.hpp"

#include "vellumtide/files/local_file.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

namespace vellumtide::desktop::photos {
namespace {

using platform::windows::ToastButton;
using platform::windows::ToastRequest;
constexpr std::string_view log_target = "vellumtide_desktop::core_host";

/// Holds the toast pictures of new photos to the newest `max_photo_previews`; other files of the folder stay.
void prune_photo_previews(const std::filesystem::path& folder) {
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> previews;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; the loop then just
    // ends.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        std::error_code entry_error;
        if (!name.starts_with("photo-") || !name.ends_with(".jpg") || !it->is_regular_file(entry_error)) continue;
        const auto when = it->last_write_time(entry_error);
        if (!entry_error) previews.emplace_back(when, it->path());
    }
    if (previews.size() <= max_photo_previews) return;
    // Pairs lead with the write time, so the descending sort puts the newest first. With 18
    // previews, those at positions 16 and 17 are removed.
    std::ranges::sort(previews, std::greater<>{});
    for (std::size_t i = max_photo_previews; i < previews.size(); ++i) std::filesystem::remove(previews[i].second, ec);
}

}  // namespace

void PhotoNotices::announced(const core::photos::NewPhoto& announced) {
    NewPhoto photo{announced.peer, announced.id, announced.name, std::nullopt, announced.screenshot};
    // The job can outlive this call, so it owns copies of the photo and thumbnail and shares
    // ownership of this object and the context. shared_from_this needs the object to be held by a
    // shared_ptr already.
    auto job = [context = m_context, self = std::static_pointer_cast<const PhotoNotices>(shared_from_this()),
                photo = std::move(photo), thumb = announced.thumb]() mutable {
        // Only a picture that decodes within the thumbnail bounds is written, and written as the JPEG made of it.
        if (!thumb.empty() && context->facilities().checked_preview) {
            if (auto checked = context->facilities().checked_preview(thumb)) photo.preview = std::move(*checked);
        }
        self->on_new_photo(photo);
    };
    auto& host = m_context->host();
    // The host and the job are passed as arguments, not captured: parameters live on in the
    // coroutine's frame, whereas captures would die with the temporary lambda at the end of this
    // statement.
    host.spawn([](core_host::CoreHost& host, decltype(job) work) -> boost::asio::awaitable<void> {
        auto showing = host.runtime().run_blocking(std::move(work));
        co_await std::move(showing);
    }(host, std::move(job)));
}

void PhotoNotices::on_new_photo(const NewPhoto& photo) const {
    const reactions::Context& c = *m_context;
    logging::log(log_target, logging::Level::Debug, "a phone has a new photo",
                 {{"screenshot", photo.screenshot ? "true" : "false"}, {"preview", photo.preview ? "true" : "false"}});
    // Identifies the toast and, through its hash, names the picture file.
    const std::string key = photo.device.to_string() + " " + photo.item_id;
    std::optional<std::filesystem::path> image;
    if (photo.preview) {
        char name[40];
        // Prefix, sixteen hex digits and extension make 26 characters plus the terminator, within
        // the 40 available.
        std::snprintf(name, sizeof name, "photo-%016llx.jpg",
                      static_cast<unsigned long long>(reactions::name_hash(key)));
        const auto& folder = c.facilities().cache_images_dir;
        const auto path = folder / name;
        std::error_code ec = platform::files::make_private_folder(folder);
        if (!ec) {
            if (auto written = platform::files::write_private(path, *photo.preview); !written)
                ec = written.error();
        }
        if (ec) {
            const std::string error = ec.message();
            logging::log(log_target, logging::Level::Warn, "can't keep a photo preview", {{"error", error}});
        } else {
            image = path;
            // Runs after the write, so the new picture is counted among the sixteen.
            prune_photo_previews(folder);
        }
    }
    const std::string name = c.name_of(photo.device).value_or("your phone");
    ToastRequest toast;
    toast.group = "photos";
    toast.key = key;
    toast.title = c.tr("Photos", photo.screenshot ? "New screenshot" : "New photo");
    toast.body = c.tr("Photos", "From %1", {name});
    toast.attribution = std::string(reactions::toast_attribution);
    toast.buttons = {ToastButton{"save", "Save"}, ToastButton{"copy", "Copy"}};
    toast.image = image;
    toast.silent = true;
    c.show(std::move(toast));
}

}  // namespace vellumtide::desktop::photos
