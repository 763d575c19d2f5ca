// The working-set trim on real mappings of this process: clean file pages leave the resident set and read back
// the same, a loaded library's code leaves it even while another process maps the same pages, and the library
// still runs; pages the process wrote keep what was written.

#include "vellumtide/windows/working_set.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace vellumtide::platform::windows {
namespace {

constexpr std::size_t file_bytes = 4u << 20;
constexpr long tmpfs_magic = 0x01021994;

/// The resident kilobytes of the mapping that starts at `start`, from /proc/self/smaps; -1 when none does.
long resident_kb(const void* start) {
    std::ifstream smaps("/proc/self/smaps");
    std::ostringstream head;
    head << std::hex << reinterpret_cast<std::uintptr_t>(start) << '-';
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        if (line.starts_with(head.str())) {
            inside = true;
        } else if (inside && line.starts_with("Rss:")) {
            return std::strtol(line.c_str() + 4, nullptr, 10);
        }
    }
    return -1;
}

/// The resident kilobytes of this process's read-only mappings of files whose path holds `name`.
long read_only_resident_kb(const std::string& name) {
    std::ifstream smaps("/proc/self/smaps");
    long total = 0;
    bool counted = false;
    std::string line;
    while (std::getline(smaps, line)) {
        const auto space = line.find(' ');
        if (space != std::string::npos && line.find('-') < space && space + 2 < line.size()) {
            counted = line[space + 2] != 'w' && line.find(name) != std::string::npos;
        } else if (counted && line.starts_with("Rss:")) {
            total += std::strtol(line.c_str() + 4, nullptr, 10);
        }
    }
    return total;
}

/// A file of `file_bytes` on a disk-backed folder beside the tests (tmpfs pages have no file to go back to),
/// written out so its pages are clean, mapped private; unmapped and removed at the end.
class MappedFile {
public:
    explicit MappedFile(int protection) {
        std::random_device rd;
        m_path = std::filesystem::current_path() / ("working-set-" + std::to_string(rd()) + ".bin");
        std::string bytes(file_bytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_fd < 0 || ::write(m_fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(m_fd) != 0)
            return;
        struct statfs fs {};
        m_on_tmpfs = ::fstatfs(m_fd, &fs) == 0 && fs.f_type == tmpfs_magic;
        void* at = ::mmap(nullptr, file_bytes, protection, MAP_PRIVATE, m_fd, 0);
        if (at != MAP_FAILED) m_data = static_cast<unsigned char*>(at);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (m_data != nullptr) ::munmap(m_data, file_bytes);
        if (m_fd >= 0) ::close(m_fd);
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }

    [[nodiscard]] unsigned char* data() const { return m_data; }
    [[nodiscard]] bool on_tmpfs() const { return m_on_tmpfs; }
    /// Reads every page; the sum of one byte per page.
    [[nodiscard]] unsigned touch() const {
        unsigned sum = 0;
        for (std::size_t i = 0; i < file_bytes; i += 4096) sum += m_data[i];
        return sum;
    }
    [[nodiscard]] static unsigned char expected(std::size_t i) { return static_cast<unsigned char>(i * 7 + 3); }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    unsigned char* m_data = nullptr;
    bool m_on_tmpfs = false;
};

TEST(WorkingSet, CleanFilePagesLeaveTheResidentSetAndReadBackTheSame) {
    const MappedFile file(PROT_READ);
    ASSERT_NE(file.data(), nullptr);
    ASSERT_FALSE(file.on_tmpfs()) << "the tests' folder is on tmpfs, whose pages can't be paged out without swap";
    const unsigned sum = file.touch();
    ASSERT_GE(resident_kb(file.data()), static_cast<long>(file_bytes / 1024));

    const auto trimmed = trim_process_working_set();
    ASSERT_TRUE(trimmed.has_value()) << trimmed.error().message();
    EXPECT_GE(trimmed->bytes, file_bytes);
    EXPECT_EQ(resident_kb(file.data()), 0);

    EXPECT_EQ(file.touch(), sum);
    for (std::size_t i = 0; i < file_bytes; i += 4093) ASSERT_EQ(file.data()[i], MappedFile::expected(i)) << i;
}

// The pages of a library's code that another process maps too are not paged out; they still leave this process,
// and come back from the page cache when the library runs again.
TEST(WorkingSet, SharedLibraryPagesLeaveTheResidentSetAndTheLibraryStillRuns) {
    void* library = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using Version = const char* (*)();
    const auto version = reinterpret_cast<Version>(::dlsym(library, "zlibVersion"));
    ASSERT_NE(version, nullptr);
    const std::string before = version();
    // Every page of the library's read-only segments read, then a child sharing them all until it is stopped.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    unsigned sum = 0;
    while (std::getline(maps, line)) {
        if (line.find("libz.so") == std::string::npos || line[line.find(' ') + 2] == 'w') continue;
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        std::istringstream(line.substr(0, line.find('-'))) >> std::hex >> start;
        std::istringstream(line.substr(line.find('-') + 1, line.find(' '))) >> std::hex >> end;
        for (std::uintptr_t at = start; at < end; at += 4096) sum += *reinterpret_cast<volatile unsigned char*>(at);
    }
    const long resident = read_only_resident_kb("libz.so");
    ASSERT_GE(resident, 32) << "the library's code was not read";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }

    const auto trimmed = trim_process_working_set();
    const long after = read_only_resident_kb("libz.so");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(trimmed.has_value()) << trimmed.error().message();
    EXPECT_GE(trimmed->unmapped, static_cast<std::size_t>(resident) * 1024 / 2);
    // What stays: the pages the segments share with their writable neighbours.
    EXPECT_LE(after, resident / 4) << "read " << sum << ", resident " << resident << " kB before";
    EXPECT_EQ(version(), before);
    ::dlclose(library);
}

// A library's relocated data is a private file mapping written once and then made read-only; a trim that
// dropped such pages would give back the file's bytes in place of what the process wrote.
TEST(WorkingSet, WrittenPagesKeepWhatWasWritten) {
    const MappedFile file(PROT_READ | PROT_WRITE);
    ASSERT_NE(file.data(), nullptr);
    for (std::size_t i = 0; i < file_bytes; i += 4096)
        file.data()[i] = static_cast<unsigned char>(~MappedFile::expected(i));
    ASSERT_EQ(::mprotect(file.data(), file_bytes, PROT_READ), 0);
    std::string heap(file_bytes, 'h');

    const auto trimmed = trim_process_working_set();
    ASSERT_TRUE(trimmed.has_value()) << trimmed.error().message();

    for (std::size_t i = 0; i < file_bytes; i += 4096)
        ASSERT_EQ(file.data()[i], static_cast<unsigned char>(~MappedFile::expected(i))) << i;
    for (std::size_t i = 1; i < 4096; i += 511) ASSERT_EQ(file.data()[i], MappedFile::expected(i)) << i;
    EXPECT_EQ(heap, std::string(file_bytes, 'h'));
}

}  // namespace
}  // namespace vellumtide::platform::windows
