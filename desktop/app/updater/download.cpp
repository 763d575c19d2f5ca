/*
 * Brings an installer onto the disk and hands back its path once its SHA-256 equals the one in the
 * update record. fetch_installer drives this: it clears leftovers from the folder, returns a
 * matching installer already there, or runs download into a part file, hashes that and moves it
 * into place. download loops over attempt, and the part file's length on disk is what tells the
 * next attempt where to resume. Two limits bound the time: a deadline over the whole loop, waits
 * included, and a minimum rate within one attempt.
 */
#include "updater/download.hpp"

#include "base/logging.hpp"

#include "vellumtide/crypto/sha256.hpp"
#include "vellumtide/encoding/hex.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <pwd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vellumtide::desktop::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "vellumtide_desktop::updater";
constexpr std::size_t chunk_size = 262'144;
// Indexed by the count of failures in a row, less one. Five waits go with max_failures of 5: the
// sixth attempt in a row that adds nothing ends the download, after 1 + 2 + 5 + 10 + 20 = 38 s of
// waiting.
constexpr std::chrono::seconds waits[] = {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5),
                                          std::chrono::seconds(10), std::chrono::seconds(20)};
constexpr int max_failures = 5;

std::string errno_text(int error) { return std::generic_category().message(error); }

std::uint64_t length_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A missing or unreadable file counts as empty, so the first attempt asks from byte 0. On
    // failure file_size returns the largest value, which must not pass for a length.
    return ec ? 0 : size;
}

std::optional<std::uint64_t> parse_length(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Stops before the next digit could overflow, whatever digit it is: the bound is
        // 1844674407370955160, and ten times that plus 9 still fits. The largest length accepted
        // is therefore 18446744073709551609.
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

/// A shorter time than `given` when the variable `name` holds one in milliseconds (a test's slow server);
/// never longer.
std::chrono::milliseconds shortened(std::chrono::milliseconds given, const char* name) {
    if (const char* text = std::getenv(name); text != nullptr) {
        char* end = nullptr;
        const unsigned long long ms = std::strtoull(text, &end, 10);
        // The whole text must be a number, above 0 and below the given time. With 60000 ms given,
        // "1500" yields 1500, while "90000", "0" and "15s" leave 60000. A number too big for
        // strtoull comes back as its maximum and fails the last test.
        if (end != text && *end == '\0' && ms > 0 && ms < static_cast<unsigned long long>(given.count()))
            return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
    }
    return given;
}

std::string seconds_text(std::chrono::milliseconds time) {
    return std::to_string(std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(time).count()));
}

/// The bytes of an attempt over a sliding window: it is too slow once a whole window brought less than the
/// floor. Marks are kept a sixteenth of a window apart, so a fast link keeps no more than a few of them.
class RateFloor {
public:
    using Clock = std::chrono::steady_clock;
    RateFloor(std::uint64_t floor, std::chrono::milliseconds window) : m_floor(floor), m_window(window) {
        // The mark at zero bytes keeps the deque from being empty, which back() and front() in
        // too_slow rely on.
        m_marks.push_back({Clock::now(), 0});
    }
    /// Whether the attempt, at `done` bytes now, fell below the floor.
    bool too_slow(std::uint64_t done) {
        const auto now = Clock::now();
        if (now - m_marks.back().at >= m_window / 16) m_marks.push_back({now, done});
        // The newest mark at least a window old starts the window measured.
        while (m_marks.size() > 1 && now - m_marks[1].at >= m_window) m_marks.pop_front();
        const Mark& start = m_marks.front();
        // Nothing is judged until a full window has passed since the start mark, and a floor or
        // window of 0 turns the check off. With a floor of 1000 bytes and a 16 s window, marks are
        // at least 1 s apart; at 20 s the start is the mark from 4 s, and if that held 5000 bytes,
        // 5900 now is too slow and 6000 is enough.
        return m_floor > 0 && m_window.count() > 0 && now - start.at >= m_window && done - start.done < m_floor;
    }

private:
    struct Mark {
        Clock::time_point at;
        std::uint64_t done = 0;
    };
    std::uint64_t m_floor;
    std::chrono::milliseconds m_window;
    std::deque<Mark> m_marks;
};

/// One attempt; the file keeps whatever arrived.
UpdateResult<void> attempt(std::string_view url, const fs::path& target, const DownloadProgress& progress,
                           const http::Timeouts& timeouts) {
    const std::uint64_t offset = length_of(target);
    auto response = http::request(url, offset, std::nullopt, timeouts);
    if (!response) return std::unexpected(std::move(response.error()));
    const unsigned status = response->status();
    bool append = false;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    // The server sent the whole body, from the start or in spite of the range asked for. append
    // stays false and done stays 0, so the file is truncated and written anew.
    if (status == 200) {
        total = parse_length(response->header("Content-Length")).value_or(0);
    } else if (status == 206) {
        append = true;
        done = offset;
        const auto range = response->header("Content-Range");
        if (const auto whole = range ? http::content_range_total(*range) : std::nullopt) {
            total = *whole;
        } else if (const auto length = parse_length(response->header("Content-Length"))) {
            // In a partial answer Content-Length covers just the remaining bytes: 500 more after
            // an offset of 1000 make a total of 1500. With neither header usable the total stays
            // 0, meaning unknown.
            total = *length + offset;
        }
    } else if (status == 416 && offset > 0) {
        // Returns before the file is opened. If the bytes on disk are wrong after all,
        // fetch_installer finds the mismatch and deletes the part file, so its next call starts
        // from byte 0.
        return {};  // the file on disk is complete: verification decides
    } else {
        return std::unexpected(UpdateError::http(status));
    }
    if (total > download_limit) return std::unexpected(UpdateError::refused("too large"));

    // Opened after the status and the announced size were checked, so an error answer leaves the
    // bytes already gathered untouched, where O_TRUNC would have dropped them.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return std::unexpected(UpdateError::disk("write: " + errno_text(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    if (progress) progress(done, total);
    auto reported = std::chrono::steady_clock::now();
    const auto window = shortened(timeouts.rate_window, "VELLUMTIDE_UPDATE_RATE_WINDOW_MS");
    RateFloor floor(timeouts.min_rate_bytes, window);
    // The rate counts the bytes of this attempt alone; without this, a resumed offset would look
    // like bytes received in the first window.
    const std::uint64_t first = done;
    std::vector<char> buffer(chunk_size);
    while (true) {
        auto n = response->read_data(buffer);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        done += *n;
        if (floor.too_slow(done - first)) {
            const std::uint64_t kib = std::max<std::uint64_t>(1, timeouts.min_rate_bytes / 1024);
            return std::unexpected(UpdateError::refused("the download was too slow: less than " + std::to_string(kib) +
                                                        " KiB in " + seconds_text(window) + " s"));
        }
        // Repeats the size check on the bytes received, since the announced total may be unknown
        // or too low.
        if (done > download_limit) return std::unexpected(UpdateError::refused("too large"));
        // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
        // interrupted call leaves `at` unchanged and is repeated.
        for (std::size_t at = 0; at < *n;) {
            const auto written = ::write(fd, buffer.data() + at, *n - at);
            if (written < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(UpdateError::disk("write: " + errno_text(errno)));
            }
            at += static_cast<std::size_t>(written);
        }
        const auto now = std::chrono::steady_clock::now();
        if (progress && now - reported >= std::chrono::milliseconds(200)) {
            progress(done, total);
            reported = now;
        }
    }
    // Some write errors show up only when the data is forced to the disk, so success waits for
    // this.
    if (::fsync(fd) != 0) return std::unexpected(UpdateError::disk("write: " + errno_text(errno)));
    if (progress) progress(done, total);
    // A body can end without a read error and still be short. With 600 of 1000 bytes on disk this
    // fails the attempt, and a retry asks from byte 600.
    if (total > 0 && done < total) return std::unexpected(UpdateError::network("the download ended early"));
    return {};
}

}  // namespace

std::string DownloadError::display() const {
    switch (kind) {
    case Kind::Network: return "network: " + text;
    case Kind::Checksum: return "checksum mismatch";
    case Kind::Disk: return "disk: " + text;
    }
    return text;
}

fs::path updates_dir(std::optional<uid_t> asking_user) {
    if (const char* shared = std::getenv("ProgramData"); shared != nullptr && shared[0] == '/')
        return fs::path(shared) / "Vellumtide" / "updates";
    // A service run for another user works in that user's folder, found from the system's user list: neither
    // the environment root was started with nor anything the user could set.
    if (asking_user && *asking_user != ::geteuid()) {
        const uid_t uid = *asking_user;
        struct passwd entry {};
        struct passwd* found = nullptr;
        // getpwuid_r puts the strings of `entry` in this buffer, so the path is built from pw_dir
        // while the buffer is alive.
        std::vector<char> buffer(16'384);
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            return fs::path(found->pw_dir) / ".cache" / "vellumtide" / "updates";
        // A failed lookup must not fall through to HOME below, which would name the service's own
        // folder instead of the asking user's.
        return fs::path("/nonexistent") / "vellumtide" / "updates";
    }
    // The home's cache folder even when the user moved their cache elsewhere: the update task, run for this
    // user, knows only the home and must find the same channel file and download.
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return fs::path(home) / ".cache" / "vellumtide" / "updates";
    // Never a folder anybody may make in /tmp for root to read.
    return ::geteuid() == 0 ? fs::path("/var/cache/vellumtide/updates") : fs::path("/tmp") / ".cache" / "vellumtide" / "updates";
}

std::expected<std::string, std::error_code> file_sha256(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    auto hasher = platform::crypto::Sha256::create();
    if (!hasher) return std::unexpected(std::make_error_code(std::errc::not_supported));
    std::vector<std::uint8_t> buffer(chunk_size);
    while (true) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        if (n == 0) break;
        if (!hasher->update(std::span(buffer.data(), static_cast<std::size_t>(n))))
            return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    auto digest = hasher->finish();
    if (!digest) return std::unexpected(std::make_error_code(std::errc::io_error));
    // fetch_installer compares this text character by character, which is why validate_feed turns
    // the feed's digits into lower case.
    return platform::encoding::hex::encode(*digest);
}

UpdateResult<void> download(std::string_view url, const fs::path& target, const DownloadProgress& progress,
                            const http::Timeouts& timeouts, const Sleep& sleep) {
    using Clock = std::chrono::steady_clock;
    const auto whole = shortened(timeouts.whole, "VELLUMTIDE_UPDATE_DOWNLOAD_MS");
    http::Timeouts bounded = timeouts;
    bounded.until = Clock::now() + whole;
    // The earlier of the two deadlines holds, so a caller's own limit can't be extended here.
    if (timeouts.until) bounded.until = std::min(*bounded.until, *timeouts.until);
    const auto out_of_time = [&] {
        return UpdateError::refused("the download didn't end within " + seconds_text(whole) + " s");
    };
    int failures = 0;
    while (true) {
        const std::uint64_t start_length = length_of(target);
        auto done = attempt(url, target, progress, bounded);
        if (done) return {};
        // Tested before the kind of error, so a failure at or after the deadline is reported as
        // running out of time and not as whatever broke last.
        if (Clock::now() >= *bounded.until) return std::unexpected(out_of_time());
        if (!http::is_retryable(done.error())) return done;
        const std::uint64_t now_length = length_of(target);
        // Growth sets the count to 1 and not 0, because this attempt failed as well. A restart
        // from byte 0 that leaves the file no longer than before counts as no progress. Going from
        // 500 to 900 bytes gives 1; failing again at 900 gives 2 and a wait of 2 s.
        failures = now_length > start_length ? 1 : failures + 1;
        if (failures > max_failures) return done;
        logging::log(log_target, logging::Level::Info, "download interrupted; resuming",
                     {{"error", done.error().message}, {"done", std::to_string(now_length)}});
        // Cut down to whole seconds, so the wait doesn't run past the deadline: with 3.9 s left at
        // the fourth failure, 10 s become 3 s. Under one second left, the wait is 0.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(*bounded.until - Clock::now());
        const auto wait = std::min<std::chrono::seconds>(waits[std::min(failures - 1, 4)], left);
        if (sleep) {
            sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
        if (Clock::now() >= *bounded.until) return std::unexpected(out_of_time());
    }
}

std::expected<fs::path, DownloadError> fetch_installer(const AvailableUpdate& update, const fs::path& folder,
                                                      const DownloadProgress& progress,
                                                      const http::Timeouts& timeouts, const Sleep& sleep) {
    using Kind = DownloadError::Kind;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(DownloadError{Kind::Disk, ec.message()});
    // FeedChecker::check hands out names that passed is_installer_name, which allows neither a
    // slash nor "..", so the path stays inside the folder. A caller that fills the record itself
    // must keep to that.
    const fs::path installer = folder / update.file_name;
    const fs::path part = folder / (update.file_name + ".part");
    // One installer and its part file at most: what other updates left goes.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (entry == installer || entry == part || entry.filename() == "update-channel") continue;
        std::error_code ignored;
        // Subfolders stay. Removing a link deletes the link and not what it points to, and a file
        // that can't be deleted doesn't stop the fetch.
        if (it->is_regular_file(ignored) || it->is_symlink(ignored)) fs::remove(entry, ignored);
    }
    // A missing or unreadable installer is no error here; it just leads to the download.
    if (const auto sum = file_sha256(installer); sum && *sum == update.sha256) return installer;
    fs::remove(installer, ec);

    auto fetched = download(update.url, part, progress, timeouts, sleep);
    // The part file stays, so a later call resumes it. Disk errors inside download also come out
    // as Network, with their own text.
    if (!fetched) return std::unexpected(DownloadError{Kind::Network, std::move(fetched.error().message)});
    const auto sum = file_sha256(part);
    if (!sum) return std::unexpected(DownloadError{Kind::Disk, sum.error().message()});
    if (*sum != update.sha256) {
        // A complete but wrong part file left in place would be resumed at its end by the next
        // call and could fail the same way again.
        fs::remove(part, ec);
        return std::unexpected(DownloadError{Kind::Checksum, {}});
    }
    if (auto placed = platform::files::put_in_place(part, installer); !placed)
        return std::unexpected(DownloadError{Kind::Disk, placed.error().error.message()});
    return installer;
}

}  // namespace vellumtide::desktop::updater
