#include "updater/updater.hpp"

#include "logging.hpp"
#include "qt/appsupport.hpp"
#include "threads.hpp"

#include "vellumtide/files/local_file.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vellumtide::desktop::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "vellumtide_desktop::updater";

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string megabytes(std::uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1'000'000.0);
    return text;
}

struct StepRow {
    std::string_view text;
    double floor;
};
constexpr StepRow step_table[] = {
    {"Closing Vellumtide", 0.04}, {"Copying files", 0.10},    {"Allowing through Windows Firewall", 0.78},
    {"Setting up updates", 0.86}, {"Adding shortcuts", 0.94}, {"Removing files", 0.10},
};

}  // namespace

bool FeedFile::is_valid() const {
    if (name.empty() || name.size() > 128 || name.find("..") != std::string::npos) return false;
    for (char c : name) {
        if (!name_char(c)) return false;
    }
    const std::string prefix = std::string(release_host) + std::string(release_path);
    if (!url.starts_with(prefix)) return false;
    if (std::string_view(url).substr(prefix.size()).find("..") != std::string_view::npos) return false;
    if (sha256.size() != 64) return false;
    for (char c : sha256) {
        if (!hex_digit(c)) return false;
    }
    return true;
}

std::optional<std::string> check_and_notify(bool user_asked) {
    // No release feed is published for this platform: say so rather than claim the program is current.
    logging::log(log_target, logging::Level::Info, "update check has no release feed on this platform",
                 {{"user_asked", user_asked ? "true" : "false"}});
    if (!user_asked) return std::nullopt;
    return i18n::tr("App", "Checking for updates isn't supported on this PC yet.");
}

std::string check_failed_text() { return i18n::tr("App", "Couldn't check for updates. Try again."); }

std::optional<std::string> download_and_install(const Progress& progress) {
    progress(downloading_text(), -1);
    logging::log(log_target, logging::Level::Info, "no update is offered; nothing was downloaded");
    return i18n::tr("App", "No update is available to install on this PC.");
}

std::pair<std::string, double> download_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return {downloading_text(), -1.0};
    const double fraction = std::min(1.0, static_cast<double>(downloaded) / static_cast<double>(*total));
    std::string text = i18n::tr("App", "Downloading the update · %1 of %2");
    const auto fill = [&text](std::string_view marker, const std::string& value) {
        if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), value);
    };
    fill("%1", megabytes(downloaded));
    fill("%2", megabytes(*total));
    return {text, fraction};
}

std::string downloading_text() { return i18n::tr("App", "Downloading the update…"); }
std::string installing_text() { return "Installing. Vellumtide reopens by itself."; }

std::string_view setup_step_text(SetupStep step) { return step_table[static_cast<std::size_t>(step)].text; }
double setup_step_floor(SetupStep step) { return step_table[static_cast<std::size_t>(step)].floor; }

std::optional<SetupStep> setup_step_from_byte(std::uint8_t kind) {
    if (kind > static_cast<std::uint8_t>(SetupStep::Removing)) return std::nullopt;
    return static_cast<SetupStep>(kind);
}

double setup_progress_after(double current, SetupStep step) {
    const double floor = setup_step_floor(step);
    return (std::isnan(current) || current < floor) ? floor : current;
}

std::string_view permission_refused_text(bool removing) {
    return removing ? "Uninstalling needs your permission. Nothing was changed."
                    : "Setup needs your permission to install. Nothing was changed.";
}

bool after_update(const fs::path& data_dir, std::string_view version, const fs::path& install_dir,
                  const std::function<void(fs::path)>& reregister) {
    const fs::path marker = data_dir / last_version_file_name;
    // A version number: anything longer is not the marker this program wrote.
    std::optional<std::string> last =
        platform::files::read_kept(marker, {.max_bytes = 4096, .aside_suffix = ".bad"});
    if (last == version) return false;
    // Recorded before the run starts, so that a crash during it does not repeat it on every start.
    {
        if (platform::files::make_private_folder(data_dir) || !platform::files::write_private(marker, version)) {
            logging::log(log_target, logging::Level::Warn, "can't record the version that ran",
                         {{"path", marker.string()}});
        }
    }
    if (!last) return false;  // a first start ever is no update
    logging::log(log_target, logging::Level::Info, "first start after an update: registering the package again",
                 {{"from", *last}, {"to", std::string(version)}});
    threads::spawn([reregister, install_dir] { reregister(install_dir); });
    return true;
}

}  // namespace vellumtide::desktop::updater
