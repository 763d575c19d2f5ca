#include "setup/progress.hpp"

#include "base/os_text.hpp"

#include "vellumtide/encoding/utf8.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace vellumtide::desktop::setup {
namespace {

namespace fs = std::filesystem;
namespace utf8 = platform::encoding::utf8;

std::string_view trim(std::string_view text) { return ascii_trim(text, " \t\r\n"); }

}  // namespace

std::optional<SetupEvent> parse_progress_line(std::string_view line) {
    line = trim(line);
    if (line == "done") return DoneEvent{};
    if (line.starts_with("error ")) return ErrorEvent{std::string(trim(line.substr(6)))};
    if (line.starts_with("step ")) {
        const auto name = trim(line.substr(5));
        static constexpr std::pair<std::string_view, SetupStep> steps[] = {
            {"closing", SetupStep::Closing}, {"files", SetupStep::Files},         {"firewall", SetupStep::Firewall},
            {"updates", SetupStep::Updates}, {"shortcuts", SetupStep::Shortcuts}, {"cleanup", SetupStep::Cleanup}};
        for (const auto& [word, step] : steps)
            if (name == word) return StepEvent{step};
    }
    return std::nullopt;
}

fs::path progress_file(std::string_view name) {
    std::error_code error;
    auto folder = fs::temp_directory_path(error);
    if (error) folder = "/tmp";
    return folder / ("vellumtide-" + std::string(name) + "-" + std::to_string(::getpid()) + ".progress");
}

std::vector<SetupEvent> read_progress(const fs::path& path, std::size_t& consumed) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !utf8::is_valid(text)) return {};
    const auto last = text.rfind('\n');
    if (last == std::string::npos) {
        consumed = 0;
        return {};
    }
    text.resize(last + 1);
    std::vector<SetupEvent> events;
    std::size_t count = 0;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        std::string_view line(text.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (count >= consumed) {
            if (auto event = parse_progress_line(line)) events.push_back(std::move(*event));
        }
        ++count;
        start = end + 1;
    }
    consumed = count;
    return events;
}

std::error_code copy_dir(const fs::path& source, const fs::path& target) {
    std::error_code error;
    fs::create_directories(target, error);
    if (error) return error;
    fs::directory_iterator it(source, error);
    if (error) return error;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return error;
        const auto& entry = *it;
        const auto to = target / entry.path().filename();
        const auto status = entry.symlink_status(error);
        if (error) return error;
        if (fs::is_symlink(status)) continue;  // a link may point anywhere: never followed
        if (fs::is_directory(status)) {
            if (auto failed = copy_dir(entry.path(), to)) return failed;
            continue;
        }
        fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing, error);
        if (error) return error;
    }
    return error;
}

}  // namespace vellumtide::desktop::setup
