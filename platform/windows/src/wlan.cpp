/*
 * Lists the saved Wi-Fi connections and joins one of them by name, both by running the `nmcli`
 * tool found on the search path. The listing goes from nmcli's terse output through the line
 * parser, which returns the Wi-Fi names sorted and without repeats. Nothing is kept between calls:
 * each looks nmcli up anew, and failures come back as text in the `expected` result.
 */
#include "vellumtide/windows/wlan.hpp"

#include "command.hpp"

#include <algorithm>

namespace vellumtide::platform::windows {
namespace {

/// NetworkManager's connection type of Wi-Fi profiles.
constexpr std::string_view wifi_type = "802-11-wireless";
/// A listing bigger than this is not a profile list; it is cut there.
constexpr std::size_t max_output = 1 << 20;
/// How long NetworkManager gets to list its profiles, and to join a network (which may ask the access point).
constexpr std::chrono::seconds list_limit{5};
constexpr std::chrono::seconds join_limit{60};

// Unlike std::isspace, this does not depend on the locale and takes negative `char` values, such
// as the bytes of UTF-8 letters, without undefined behaviour.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::vector<std::string> parse_wifi_profiles(std::string_view terse_output) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < terse_output.size()) {
        std::size_t end = terse_output.find('\n', start);
        if (end == std::string_view::npos) end = terse_output.size();
        const std::string_view line = terse_output.substr(start, end - start);
        // On a last line without a newline this lands one past the size, which ends the loop.
        start = end + 1;
        // Fields are split at colons that no backslash escapes.
        std::vector<std::string> fields(1);
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                // The escaped character is taken as it is: `Cafe\: Bar:802-11-wireless` gives the
                // two fields "Cafe: Bar" and the type. A lone backslash at the end of the line is
                // kept.
                fields.back() += line[++i];
            } else if (line[i] == ':') {
                fields.emplace_back();
            } else {
                fields.back() += line[i];
            }
        }
        // An empty line has one field, so it is skipped here too.
        if (fields.size() != 2 || trimmed(fields[1]) != wifi_type) continue;
        auto name = trimmed(fields[0]);
        if (!name.empty()) names.push_back(std::move(name));
    }
    // std::unique drops only neighbouring repeats, so the names must be sorted first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::expected<std::vector<std::string>, std::string> saved_wifi_profiles() {
    const auto nmcli = command::find_on_path("nmcli");
    // A missing nmcli means no saved networks here, while `connect_wifi` reports it as an error.
    if (!nmcli) return std::vector<std::string>{};
    const auto listed = command::run(*nmcli, {"-t", "-f", "NAME,TYPE", "connection", "show"}, max_output, list_limit);
    if (!listed && listed.error() == command::RunFailure::TimedOut)
        return std::unexpected(std::string("nmcli did not list the Wi-Fi networks in time"));
    if (!listed) return std::unexpected(std::string("nmcli could not be started"));
    if (listed->status != 0) return std::vector<std::string>{};
    return parse_wifi_profiles(listed->output);
}

std::expected<void, std::string> connect_wifi(const std::string& name) {
    const auto nmcli = command::find_on_path("nmcli");
    if (!nmcli) return std::unexpected(std::string("Wi-Fi can't be joined here: nmcli is missing"));
    // The word `id` makes nmcli take the next argument as a connection name, not as a UUID or a
    // path.
    const auto joined = command::run(*nmcli, {"connection", "up", "id", name}, max_output, join_limit);
    if (!joined && joined.error() == command::RunFailure::TimedOut)
        return std::unexpected("nmcli did not join " + name + " in time");
    if (!joined) return std::unexpected(std::string("nmcli could not be started"));
    if (joined->status != 0) return std::unexpected("nmcli could not join " + name);
    return {};
}

}  // namespace vellumtide::platform::windows
