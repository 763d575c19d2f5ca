#pragma once
// The colour schemes of artwork images, for the theme that follows what plays: worked out off the GUI thread
// once per file and kept (at most 65 files) for the program's life.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vellumtide::desktop::media {

/// Held by a shared pointer: a file being worked out keeps the object alive.
class ArtworkColors : public std::enable_shared_from_this<ArtworkColors> {
public:
    /// `ready` runs (on the worker's thread) once a scheme that was asked for is known.
    explicit ArtworkColors(std::function<void()> ready);

    /// The scheme of the image as JSON text; empty while it is being worked out (which starts now) and for a
    /// file that does not decode or has no colourful part.
    [[nodiscard]] std::string colors_or_start(const std::filesystem::path& file);
    /// Blocking: decodes the file and works the scheme out, keeping it.
    std::string colors(const std::filesystem::path& file);

private:
    std::function<void()> m_ready;
    std::mutex m_mutex;
    std::map<std::filesystem::path, std::string> m_cache;
    std::set<std::filesystem::path> m_pending;
};

}  // namespace vellumtide::desktop::media
