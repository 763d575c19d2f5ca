/*
 * Deletes image files from the cache folder once they are older than keep_for, judging age by last
 * write time and working on a background thread when begun through start_sweep.
 */
#include "image/image_cache.hpp"

#include "base/threads.hpp"

namespace vellumtide::desktop::image_cache {

namespace fs = std::filesystem;

fs::path folder(const fs::path& data_dir) { return data_dir / "cache" / "images"; }

std::size_t sweep(const fs::path& images, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    fs::directory_iterator it(images, ec);
    if (ec) return 0;
    std::size_t deleted = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_error;
        // Subfolders are passed over, and so is an entry whose type can't be read.
        if (!it->is_regular_file(entry_error)) continue;
        const auto written = it->last_write_time(entry_error);
        if (entry_error) continue;
        const auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(written));
        // A file exactly 48 hours old stays; one a second older goes.
        if (at >= now || now - at <= keep_for) continue;
        if (fs::remove(it->path(), entry_error)) ++deleted;
    }
    return deleted;
}

void start_sweep(const fs::path& data_dir) {
    // The path is built before the thread starts and owned by the closure, so data_dir needn't
    // outlive this call.
    threads::spawn([images = folder(data_dir)] { (void)sweep(images); });
}

}  // namespace vellumtide::desktop::image_cache
