#pragma once
// The toast of a photo a phone has just taken, offering to save or copy it, with the phone's preview kept in the
// image cache for the toast's picture.

#include "core_host/reactions.hpp"

#include "vellumtide/core/photos/new_photo.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::photos {

/// A photo the phone just took, as it announces it.
struct NewPhoto {
    protocol::DeviceId device;
    std::string item_id;
    std::string name;
    std::optional<std::vector<std::uint8_t>> preview;
    bool screenshot = false;
};

/// The most toast pictures of new photos kept in the image cache; the oldest go first.
inline constexpr std::size_t max_photo_previews = 16;

/// A new photo's preview kept in the image cache and a toast offering to save or copy it. The preview is
/// checked and the toast shown on the blocking pool.
class PhotoNotices final : public std::enable_shared_from_this<PhotoNotices> {
public:
    explicit PhotoNotices(std::shared_ptr<const reactions::Context> context) : m_context(std::move(context)) {}
    /// A phone announced a photo it has just taken (already checked by the node). Any thread.
    void announced(const core::photos::NewPhoto& photo);
    /// Blocking: keeps the (already checked) preview and shows the toast.
    void on_new_photo(const NewPhoto& photo) const;

private:
    std::shared_ptr<const reactions::Context> m_context;
};

}  // namespace vellumtide::desktop::photos
