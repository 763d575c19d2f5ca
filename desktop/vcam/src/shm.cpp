/*
 * Carries webcam pictures and GPU frame descriptors between processes through named POSIX shared
 * memory. map_section opens or makes a section, checks its owner and size, and holds a shared file
 * lock for as long as the Mapping lives, which lets closing holders and sweep_leftovers tell
 * abandoned sections from used ones. Writers bracket their changes with begin_update and
 * end_update; readers copy the data and accept it if the sequence number is even and unchanged.
 * FrameReader serves a new picture, its last one, or the placeholder card.
 */
#include "vellumtide/vcam/shm.hpp"

#include "vellumtide/vcam/convert.hpp"
#include "vellumtide/vcam/placeholder.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <utility>

namespace vellumtide::vcam::shm {
namespace {

/// Every texture section's name begins so; the creator's pid, the session and the slot follow.
constexpr std::string_view texture_prefix = "Global\\VellumtideVcamGpu_";

// Copies the bytes instead of casting the pointer, which keeps reads at unaligned offsets and of
// differing types well defined.
template <typename T>
T load(const std::uint8_t* base, std::size_t offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}
template <typename T>
void store(std::uint8_t* base, std::size_t offset, T value) {
    std::memcpy(base + offset, &value, sizeof value);
}

// The counter that guards an update: odd while a writer is at work, even when the contents are
// whole. The const is cast away because the atomic reference needs a mutable object, though
// readers only load from it.
std::atomic_ref<std::uint64_t> sequence_of(const std::uint8_t* base) {
    // The header is page-aligned, so the counter at offset 8 is naturally aligned.
    return std::atomic_ref<std::uint64_t>(
        *reinterpret_cast<std::uint64_t*>(const_cast<std::uint8_t*>(base) + off_sequence));
}

std::atomic_ref<std::int32_t> reader_error_of(const std::uint8_t* base) {
    return std::atomic_ref<std::int32_t>(
        *reinterpret_cast<std::int32_t*>(const_cast<std::uint8_t*>(base) + off_reader_error));
}

// Writes the version before the magic word, with a fence between, so whoever sees the magic also
// finds the version. A section that already carries the magic keeps its contents, since another
// process may be using it.
void initialise(std::uint8_t* base) {
    if (load<std::uint32_t>(base, off_magic) == magic_word) return;
    store<std::uint32_t>(base, off_version, 1);
    std::atomic_thread_fence(std::memory_order_release);
    store<std::uint32_t>(base, off_magic, magic_word);
}

/// Whether a section may be used: a plain object of this user's that nobody else may open. Another user's
/// object under our name could be read by that user (the phone's pictures); one that others may open they
/// could also shrink, and our next access past its new end would kill us with SIGBUS. An object that passes
/// can be resized only by this user's own processes, which could as well stop us outright, so the size
/// checked once after the open holds for the mapping's life.
bool ours_alone(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

/// Removes the name when nobody holds the section open any more (each holder keeps a shared lock on it), and
/// only while it still names this very section.
bool remove_if_unheld(int fd, const std::string& system_name) {
    // Asks for the exclusive lock without waiting. A shared lock held through this same descriptor
    // is converted and does not stand in the way, but one held through any other open of the
    // section makes the call fail.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct stat mine {}, named {};
    // The inode and device are compared because the name may by now belong to a newer section,
    // which must not lose it.
    const std::string path = "/dev/shm" + system_name;
    return ::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
           mine.st_dev == named.st_dev && ::shm_unlink(system_name.c_str()) == 0;
}

/// The creator's pid in a texture section's name ("<prefix><pid>_<session>_<slot>"); none for another name.
std::optional<std::uint32_t> ring_creator(std::string_view file) {
    // Searched for rather than expected at the start, because system_name puts the namespace in
    // front. If 4321_77_2 follows the prefix, the result is 4321.
    const auto at = file.find(texture_prefix);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = file.substr(at + texture_prefix.size());
    std::uint64_t numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), numbers[i]);
        if (error != std::errc{}) return std::nullopt;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        if (i == 2) break;
        if (rest.empty() || rest.front() != '_') return std::nullopt;
        rest.remove_prefix(1);
    }
    // Trailing text after the third number disqualifies the name. The pid must be positive and fit
    // pid_t, because kill treats zero and negative values as process groups.
    if (!rest.empty() || numbers[0] == 0 || numbers[0] > 0x7fffffff) return std::nullopt;
    return static_cast<std::uint32_t>(numbers[0]);
}

void spin_hint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// Builds the name for shm_open: one leading slash, then the namespace, then the name with other
// slashes turned into underscores. Without the environment variable, user 1000 gets a prefix of
// /u1000-. Both sides must run with the same namespace to meet in one section.
std::string system_name(std::string_view name) {
    std::string out = "/";
    if (const char* ns = std::getenv("VELLUMTIDE_VCAM_NAMESPACE"); ns != nullptr) {
        for (const char* p = ns; *p != '\0'; ++p) out.push_back(*p == '/' ? '_' : *p);
    } else {
        out += "u" + std::to_string(::getuid()) + "-";
    }
    for (char c : name) out.push_back(c == '/' ? '_' : c);
    return out;
}

std::string instance_namespace(const std::filesystem::path& data_dir) {
    std::error_code ec;
    // Resolves links and dots so that different spellings of one folder give the same hash; if
    // that fails, the path is only tidied as text.
    auto folder = std::filesystem::weakly_canonical(std::filesystem::absolute(data_dir, ec), ec);
    if (ec) folder = data_dir.lexically_normal();
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // A 64-bit FNV-1a hash. Programs sharing a data folder have to arrive at the same value, so
    // changing any step here separates them from those that still compute the old one.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    // Sixteen hex digits and the closing null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return "u" + std::to_string(::getuid()) + "-" + hex + "-";
}

// The final 0 means a value already in the environment wins. Call this before any section is
// named, since system_name reads the variable each time and earlier sections would sit under
// another name.
void use_instance(const std::filesystem::path& data_dir) {
    ::setenv("VELLUMTIDE_VCAM_NAMESPACE", instance_namespace(data_dir).c_str(), 0);
}

// The name is removed while the descriptor is still open, as the check needs its lock; closing it
// then drops the lock. A moved-from object has a null pointer and a descriptor of -1, so nothing
// happens twice.
Mapping::~Mapping() {
    if (m_data != nullptr) ::munmap(m_data, m_size);
    if (m_fd < 0) return;
    remove_if_unheld(m_fd, m_system_name);
    ::close(m_fd);
}

Mapping::Mapping(Mapping&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_name(std::move(other.m_name)), m_system_name(std::move(other.m_system_name)),
      m_fd(std::exchange(other.m_fd, -1)), m_created(std::exchange(other.m_created, false)) {}

// Releases the current section through the destructor and then builds the object anew in place.
// This relies on the move constructor not throwing, since a throw in between would leave a
// destroyed object behind.
Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        this->~Mapping();
        new (this) Mapping(std::move(other));
    }
    return *this;
}

// With create set, makes the section or joins an existing one; otherwise it only joins. On success
// the section is at least size bytes long, locked and initialised. Until the descriptor is handed
// to m near the end, each early return has to close it itself.
std::expected<Mapping, HRESULT> map_section(std::string_view name, std::size_t size, bool create) {
    Mapping m;
    m.m_name = std::string(name);
    m.m_system_name = system_name(name);
    int fd = -1;
    // A name that a sweep or a last holder removed between our open and our lock names nothing any more: the
    // next try makes or finds the live one.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        bool made = false;
        if (create) {
            // O_EXCL reveals whether this call made the section, because only its maker may set
            // the size; for an existing one the loop goes on to the plain open below.
            fd = ::shm_open(m.m_system_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            // The mode whatever the umask: the library opens the section for writing too.
            if (fd >= 0) {
                made = true;
                (void)::fchmod(fd, 0600);
            } else if (errno != EEXIST) {
                return std::unexpected(hresult_from_errno(errno));
            }
        }
        if (fd < 0) {
            fd = ::shm_open(m.m_system_name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
            if (fd < 0) {
                // The name existed a moment ago and has vanished since, so the next round tries to
                // create it again.
                if (create && errno == ENOENT) continue;
                return std::unexpected(hresult_from_errno(errno));
            }
        }
        // Held from here on, so a sweep or a closing holder leaves the name alone.
        while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return std::unexpected(hresult_from_errno(error));
        }
        // A link count of zero means the name was removed while this call waited for its lock.
        if (st.st_nlink == 0) {
            ::close(fd);
            fd = -1;
            continue;
        }
        if (!ours_alone(st)) {
            ::close(fd);
            return std::unexpected(hresult_from_errno(EACCES));
        }
        if (made) {
            m.m_created = true;
            // Growing an empty section fills it with zeros, so its sequence number starts at 0,
            // which read_locked takes as nothing written yet.
            if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                const int error = errno;
                ::shm_unlink(m.m_system_name.c_str());
                ::close(fd);
                return std::unexpected(hresult_from_errno(error));
            }
        } else if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) < size) {
            // Smaller than the contract, an access past its end would fault: refuse it.
            ::close(fd);
            return std::unexpected(hresult_from_errno(EINVAL));
        }
    }
    if (fd < 0) return std::unexpected(hresult_from_errno(ENOENT));
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        const int error = errno;
        // A section this call made is removed again; one that was already there keeps its name.
        if (m.m_created) ::shm_unlink(m.m_system_name.c_str());
        ::close(fd);
        m.m_created = false;
        return std::unexpected(hresult_from_errno(error));
    }
    m.m_fd = fd;
    m.m_data = static_cast<std::uint8_t*>(view);
    m.m_size = size;
    initialise(m.m_data);
    return m;
}

std::expected<Mapping, HRESULT> create_mapping(std::string_view name, std::size_t size) {
    return map_section(name, size, true);
}
std::expected<Mapping, HRESULT> open_mapping(std::string_view name, std::size_t size) {
    return map_section(name, size, false);
}
// Only the name goes. Processes that have the section mapped keep using it, while the next
// creation under this name makes a separate one.
void remove_mapping(std::string_view name) { ::shm_unlink(system_name(name).c_str()); }

// Removes two kinds of leftovers and returns how many names went: texture sections whose creating
// process has ended, whatever their namespace, and this namespace's four known mappings when
// nobody holds a lock on them.
std::size_t sweep_leftovers() {
    // Directory entries carry no leading slash, so it is cut off the prefix they are compared
    // with.
    const std::string own = system_name("").substr(1);
    DIR* folder = ::opendir("/dev/shm");
    if (folder == nullptr) return 0;
    std::vector<std::string> gone;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view file = entry->d_name;
        // Signal 0 only probes for the process. ESRCH alone proves it gone; a refusal for lack of
        // permission means it still runs.
        if (const auto pid = ring_creator(file)) {
            // A ring whose program has ended is never opened again.
            if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
            struct stat st {};
            const std::string path = "/dev/shm/" + std::string(file);
            // lstat judges a symbolic link as itself, so it fails the check for a regular file.
            // The names are collected here and unlinked after the scan.
            if (::lstat(path.c_str(), &st) == 0 && ours_alone(st)) gone.push_back("/" + std::string(file));
        } else if (file.starts_with(own)) {
            const std::string_view name = file.substr(own.size());
            if (name != frame_mapping_global && name != frame_mapping_local && name != gpu_mapping_global &&
                name != gpu_mapping_local)
                continue;
            // A mapping nobody holds was left by holders that ended without closing it.
            const std::string sys = "/" + std::string(file);
            const int fd = ::shm_open(sys.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
            if (fd < 0) continue;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && ours_alone(st) && remove_if_unheld(fd, sys)) ++removed;
            ::close(fd);
        }
    }
    ::closedir(folder);
    for (const auto& sys : gone) removed += ::shm_unlink(sys.c_str()) == 0 ? 1 : 0;
    return removed;
}

// Setting the lowest bit turns 6 into 7, and also leaves a 7 from a writer that died halfway at 7,
// so the next end_update still reaches an even number. The load and store are separate steps, so
// there may be only one writer at a time.
std::uint64_t begin_update(std::uint8_t* base) {
    auto seq = sequence_of(base);
    const std::uint64_t odd = seq.load(std::memory_order_relaxed) | 1;
    seq.store(odd, std::memory_order_relaxed);
    // The odd value must be seen before any field of the update.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return odd;
}
// The release order makes the fields written before it visible to a reader that sees the new even
// number; 7 becomes 8.
void end_update(std::uint8_t* base, std::uint64_t odd) { sequence_of(base).store(odd + 1, std::memory_order_release); }
std::uint64_t read_sequence(const std::uint8_t* base) { return sequence_of(base).load(std::memory_order_acquire); }

void write_name(std::uint8_t* header, std::string_view name) {
    // name[cut] is the first byte left out. While that is a continuation byte the cut moves back,
    // so a character that does not fit is dropped whole. Zeroing the rest wipes a longer earlier
    // name; a name that fills the field has no terminator, which read_name allows for.
    std::size_t cut = std::min(name.size(), name_bytes);
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    std::memcpy(header + off_name, name.data(), cut);
    std::memset(header + off_name + cut, 0, name_bytes - cut);
}

std::string read_name(const std::uint8_t* header) {
    std::string raw;
    for (std::size_t i = 0; i < name_bytes && header[off_name + i] != 0; ++i)
        raw.push_back(static_cast<char>(header[off_name + i]));
    // Replace what is not UTF-8 by U+FFFD, one per bad byte.
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len != 0 && i + len <= raw.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            std::uint32_t cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(raw[i + k]) & 0x3F);
            // Smallest code point for each length, indexed by it, which rejects overlong forms: C0
            // 80 decodes to 0, below 0x80, and ends up as two replacement characters. Surrogates
            // and values past 10FFFF are refused as well.
            const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= min[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(raw, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

void FrameWriter::write_frame(std::string_view name, std::uint32_t width, std::uint32_t height, std::uint64_t timestamp,
                              std::span<const std::uint8_t> pixels, bool mirror) {
    // Expects rows without padding. Dividing the size avoids the overflow that multiplying the
    // dimensions could cause, and a buffer too short leaves the section unchanged.
    if (width == 0 || height == 0 || pixels.size() / 4 / width < height) return;
    const std::uint32_t w = std::min(width, max_width);
    const std::uint32_t h = std::min(height, max_height);
    std::uint8_t* base = m_mapping.data();
    const std::uint64_t odd = begin_update(base);
    write_name(base, name);
    store<std::uint32_t>(base, off_width, w);
    store<std::uint32_t>(base, off_height, h);
    store<std::uint32_t>(base, off_stride, w * 4);
    store<std::uint64_t>(base, off_timestamp, timestamp);
    std::uint8_t* out = base + off_pixels;
    const std::size_t in_row = std::size_t{width} * 4;
    // Pictures within both limits are copied at full size, in one block unless mirrored. Larger
    // ones are thinned to the limits by picking nearest pixels, each axis on its own, so the
    // proportions can change.
    if (width <= max_width && height <= max_height) {
        if (!mirror) {
            std::memcpy(out, pixels.data(), in_row * h);
        } else {
            for (std::uint32_t y = 0; y < h; ++y) {
                const std::uint8_t* src = pixels.data() + y * in_row;
                std::uint8_t* dst = out + std::size_t{y} * w * 4;
                for (std::uint32_t x = 0; x < w; ++x) std::memcpy(dst + std::size_t{x} * 4, src + std::size_t{width - 1 - x} * 4, 4);
            }
        }
    } else {
        for (std::uint32_t i = 0; i < h; ++i) {
            const std::uint64_t row = std::min<std::uint64_t>(std::uint64_t{i} * height / h, height - 1);
            const std::uint8_t* src = pixels.data() + row * in_row;
            std::uint8_t* dst = out + std::size_t{i} * w * 4;
            std::uint64_t acc = 0;
            // acc equals j * width, so acc / w is the source column. From 3840 down to 1920 the
            // columns are 0, 2, 4 and so on, or 3839, 3837, 3835 when mirrored.
            for (std::uint32_t j = 0; j < w; ++j, acc += width) {
                const std::uint64_t s = acc / w;
                std::uint64_t col;
                if (!mirror) col = std::min<std::uint64_t>(s, width - 1);
                else col = s > width - 1 ? 0 : width - 1 - s;
                std::memcpy(dst + std::size_t{j} * 4, src + col * 4, 4);
            }
        }
    }
    store<std::uint32_t>(base, off_has_frame, 1);
    end_update(base, odd);
}

// Leaves the size and pixels in place and clears just the flag; readers then turn to the
// placeholder with this name.
void FrameWriter::write_idle(std::string_view name) {
    std::uint8_t* base = m_mapping.data();
    const std::uint64_t odd = begin_update(base);
    write_name(base, name);
    store<std::uint32_t>(base, off_has_frame, 0);
    end_update(base, odd);
}

// Creates the section if needed, so a reader may start before any writer. Only the global name
// falls back to the local one, and the error returned is that of the last try.
std::expected<std::shared_ptr<FrameReader>, HRESULT> attach(std::string_view name) {
    auto mapping = create_mapping(name, frame_mapping_bytes);
    if (!mapping && name == frame_mapping_global) mapping = create_mapping(frame_mapping_local, frame_mapping_bytes);
    if (!mapping) return std::unexpected(mapping.error());
    return std::make_shared<FrameReader>(std::move(*mapping));
}

// Copies while the lock is held, because the picture lies in a buffer that the next read may
// overwrite.
ReadResult FrameReader::read_frame(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> out) {
    if (width == 0 || height == 0 || out.size() / 4 / width < height) return {};
    std::lock_guard guard(m_lock);
    ReadResult result;
    const auto picture = read_locked(width, height, result);
    std::memcpy(out.data(), picture.data(), picture.size());
    return result;
}

// The lock travels inside the view, so the pixels stay valid while the view lives and reads from
// other threads wait until it is gone. A zero size returns an empty view that holds no lock.
FrameView FrameReader::read_view(std::uint32_t width, std::uint32_t height) {
    FrameView view;
    if (width == 0 || height == 0) return view;
    view.lock = std::unique_lock(m_lock);
    view.pixels = read_locked(width, height, view.result);
    return view;
}

std::span<const std::uint8_t> FrameReader::read_locked(std::uint32_t width, std::uint32_t height, ReadResult& result) {
    const std::size_t out_bytes = std::size_t{width} * height * 4;
    const std::uint8_t* base = m_mapping.data();
    // Two buffers alternate: this one has the last good picture, the spare takes the next. A
    // failed try can spoil only the spare, so the older picture remains available as a fallback.
    const std::size_t current = 1 - m_spare;
    bool contended = false;
    bool no_frame = false;
    if (load<std::uint32_t>(base, off_magic) == magic_word) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::uint64_t s1 = read_sequence(base);
            // Zero means nothing was ever written, odd that a write is under way. Either counts as
            // contention and uses up one of the three tries.
            if (s1 == 0 || (s1 & 1) != 0) {
                contended = true;
                spin_hint();
                continue;
            }
            if (load<std::uint32_t>(base, off_has_frame) != 1) {
                no_frame = true;
                break;
            }
            // Nothing written since the last good copy at this size: that copy is the mapping's picture.
            if (m_last && m_last->sequence == s1 && m_last->width == width && m_last->height == height) {
                result = {true, m_last->timestamp};
                return std::span(m_pictures[current]).first(out_bytes);
            }
            const auto fw = load<std::uint32_t>(base, off_width);
            const auto fh = load<std::uint32_t>(base, off_height);
            const auto timestamp = load<std::uint64_t>(base, off_timestamp);
            // Computed in 64 bits so that damaged sizes cannot wrap to a small area. A rejected
            // size is retried without being counted as contention.
            const std::uint64_t area = std::uint64_t{fw} * fh;
            // Width and height each within the contract too, so a row never reaches past the pixel area.
            if (area == 0 || area > std::uint64_t{max_width} * max_height || fw > max_width || fh > max_height) continue;
            const std::span<const std::uint8_t> src(base + off_pixels, area * 4);
            // The buffers are kept across reads: a fresh one per frame would cost the pages' first touch.
            auto& spare = m_pictures[m_spare];
            if (spare.size() < out_bytes) spare.resize(out_bytes);
            // Only a plain copy is made while the writer may come back: scaling there took longer than a
            // frame's interval for large pictures, so every try met the next frame and the card showed.
            const bool same = fw == width && fh == height;
            if (same) {
                std::memcpy(spare.data(), src.data(), out_bytes);
            } else {
                m_copy.resize(area * 4);
                std::memcpy(m_copy.data(), src.data(), m_copy.size());
            }
            // Keeps the copy's reads ahead of the second look at the sequence number. If the
            // number moved, the copy may mix two frames and is thrown away.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence_of(base).load(std::memory_order_relaxed) != s1) {
                contended = true;
                continue;
            }
            // Scales from the private copy, by now known to be whole, so the writer can carry on
            // meanwhile.
            if (!same) scale_letterbox(m_copy, fw, fh, std::span(spare).first(out_bytes), width, height);
            m_last = LastFrame{width, height, timestamp, s1};
            // Swaps the roles: the buffer just filled becomes current, and the former current one
            // the next spare.
            m_spare = current;
            result = {true, timestamp};
            return std::span(spare).first(out_bytes);
        }
        // When the writer kept getting in the way, the last picture of this size is shown again
        // instead of letting the card flash up between frames.
        if (!no_frame && contended && load<std::uint32_t>(base, off_has_frame) == 1 && m_last &&
            m_last->width == width && m_last->height == height) {
            result = {true, m_last->timestamp};
            return std::span(m_pictures[current]).first(out_bytes);
        }
    }
    // Forgotten once the card is shown, so a later contended read cannot bring back a picture from
    // before it.
    m_last.reset();
    std::string name;
    if (load<std::uint32_t>(base, off_magic) == magic_word) name = read_name(base);
    if (m_card.size() < out_bytes) m_card.resize(out_bytes);
    const auto card = std::span(m_card).first(out_bytes);
    placeholder::render(card, width, height, name);
    result = {};
    return card;
}

// ---- GPU hand-off ---------------------------------------------------------------------------------------

std::array<std::uint8_t, descriptor_bytes> encode_descriptor(const GpuFrameDescriptor& d) {
    std::array<std::uint8_t, descriptor_bytes> out{};
    store(out.data(), 0, d.pid);
    store(out.data(), 4, d.slot);
    store(out.data(), 8, d.session);
    store(out.data(), 16, d.texture_width);
    store(out.data(), 20, d.texture_height);
    store(out.data(), 24, d.visible_width);
    store(out.data(), 28, d.visible_height);
    store(out.data(), 32, d.color_flags);
    store(out.data(), 36, std::uint32_t{0});
    store(out.data(), 40, d.frame_number);
    store(out.data(), 48, d.adapter_luid);
    return out;
}

GpuFrameDescriptor decode_descriptor(std::span<const std::uint8_t, descriptor_bytes> bytes) {
    const std::uint8_t* b = bytes.data();
    GpuFrameDescriptor d;
    d.pid = load<std::uint32_t>(b, 0);
    d.slot = load<std::uint32_t>(b, 4);
    d.session = load<std::uint64_t>(b, 8);
    d.texture_width = load<std::uint32_t>(b, 16);
    d.texture_height = load<std::uint32_t>(b, 20);
    d.visible_width = load<std::uint32_t>(b, 24);
    d.visible_height = load<std::uint32_t>(b, 28);
    d.color_flags = load<std::uint32_t>(b, 32);
    d.reserved = load<std::uint32_t>(b, 36);
    d.frame_number = load<std::uint64_t>(b, 40);
    d.adapter_luid = load<std::uint64_t>(b, 48);
    return d;
}

std::expected<GpuFrameDescriptor, HRESULT> validate_descriptor(std::span<const std::uint8_t> blob) {
    if (blob.size() != descriptor_bytes) return std::unexpected(E_INVALIDARG);
    const auto d = decode_descriptor(blob.first<descriptor_bytes>());
    // Zero texture sizes need no test of their own: the visible sizes must be nonzero and no
    // larger than the texture. The slot limit of 2 matches the publisher's ring of three.
    const bool ok = d.color_flags <= 3 && d.texture_width % 2 == 0 && d.texture_height % 2 == 0 &&
                    d.texture_height <= max_texture_height && d.texture_width <= max_width &&
                    d.visible_height <= d.texture_height && d.visible_width <= d.texture_width && d.pid != 0 &&
                    d.slot <= 2 && d.visible_width != 0 && d.visible_height != 0 && d.visible_width % 2 == 0 &&
                    d.visible_height % 2 == 0;
    if (!ok) return std::unexpected(E_INVALIDARG);
    return d;
}

// blob changes only when the result is Good. None means no usable descriptor is published, while
// Unreadable means that all three tries met a writer.
DescriptorRead read_descriptor(const std::uint8_t* base, std::vector<std::uint8_t>& blob) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint64_t s1 = read_sequence(base);
        if ((s1 & 1) != 0) continue;
        const auto valid = load<std::uint32_t>(base, off_valid);
        const auto length = load<std::uint32_t>(base, off_blob_length);
        // The length is checked before it is used for the copy, as it may have been read in the
        // middle of an update and could reach past the blob area.
        if (valid == 0 || length > gpu_blob_bytes) return DescriptorRead::None;
        std::vector<std::uint8_t> copy(base + off_blob, base + off_blob + length);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_of(base).load(std::memory_order_relaxed) != s1) continue;
        if (length == 0) return DescriptorRead::None;
        blob = std::move(copy);
        return DescriptorRead::Good;
    }
    return DescriptorRead::Unreadable;
}

void publish_descriptor(std::uint8_t* base, const GpuFrameDescriptor& d) {
    const auto bytes = encode_descriptor(d);
    const std::uint64_t odd = begin_update(base);
    std::memcpy(base + off_blob, bytes.data(), bytes.size());
    store<std::uint32_t>(base, off_blob_length, static_cast<std::uint32_t>(bytes.size()));
    store<std::uint32_t>(base, off_valid, 1);
    end_update(base, odd);
}

// Advances the sequence number like any other update, so a reader copying the descriptor at that
// moment discards its copy.
void withdraw_descriptor(std::uint8_t* base) {
    const std::uint64_t odd = begin_update(base);
    std::memset(base + off_cleared, 0, cleared_bytes);
    store<std::uint32_t>(base, off_valid, 0);
    end_update(base, odd);
}

// Kept outside the sequence protocol, since it is a single atomic value that can be stored without
// a begin_update. The publisher takes 0 as no error.
std::int32_t read_reader_error(const std::uint8_t* base) { return reader_error_of(base).load(std::memory_order_acquire); }
void store_reader_error(std::uint8_t* base, std::int32_t hr) { reader_error_of(base).store(hr, std::memory_order_release); }

// ring_creator parses this form, so the order, the separators and the decimal digits must stay in
// step with it.
std::string texture_name(std::uint32_t pid, std::uint64_t session, std::uint32_t slot) {
    return std::string(texture_prefix) + std::to_string(pid) + "_" + std::to_string(session) + "_" +
           std::to_string(slot);
}

std::uint64_t new_session_id() {
    static std::atomic<std::uint64_t> counter{0};
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    const std::uint64_t base = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
    // Mixing in the counter gives different results to two calls in this process that read the
    // same clock value.
    return base ^ counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vellumtide::vcam::shm
