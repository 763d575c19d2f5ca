#include "list_filters.hpp"

#include "i18n.hpp"
#include "os_text.hpp"

#include <algorithm>
#include <cstdio>

namespace vellumtide::desktop {

namespace notifications {

std::string colour_text(std::optional<std::uint32_t> colour) {
    if (!colour) return {};
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", *colour & 0xFFFFFFu);
    return text;
}

nlohmann::json replies_json(std::span<const Reply> replies) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : replies) out.push_back({{"text", r.text}, {"pending", r.pending}});
    return out;
}

nlohmann::json live_segments_json(std::span<const LiveSegment> segments) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& s : segments) out.push_back({{"length", s.length}, {"color", colour_text(s.colour)}});
    return out;
}

nlohmann::json live_points_json(std::span<const LivePoint> points) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& p : points) out.push_back({{"position", p.position}, {"color", colour_text(p.colour)}});
    return out;
}

std::vector<Row> dismissable_of_device(std::span<const Row> rows, const protocol::DeviceId& device,
                                       const std::map<std::string, AppRule>& rules) {
    std::vector<Row> out;
    for (const auto& row : rows) {
        if (row.device != device || row.ongoing) continue;
        const auto rule = rules.find(row.app);
        if (rule != rules.end() && rule->second == AppRule::Hidden) continue;
        out.push_back(row);
    }
    return out;
}

}  // namespace notifications

namespace send_to {

std::vector<Device> matching_devices(std::span<const Device> devices, std::string_view target) {
    std::vector<Device> out;
    for (const auto& d : devices)
        if (d.id.to_string().starts_with(target) || lower(d.name) == target) out.push_back(d);
    return out;
}

}  // namespace send_to

namespace messages {

std::vector<ChatMessage> failed_local_messages(std::span<const ChatMessage> messages) {
    std::vector<ChatMessage> out;
    for (const auto& m : messages)
        if (m.id.size() >= 6 && m.id.starts_with("local:") && m.status == "failed") out.push_back(m);
    return out;
}

}  // namespace messages

namespace image {

std::vector<std::uint8_t> rgb_triples(std::span<const std::uint8_t> bgra) {
    std::vector<std::uint8_t> out;
    const std::size_t pixels = bgra.size() / 4;
    out.reserve(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        out.push_back(bgra[i * 4 + 2]);
        out.push_back(bgra[i * 4 + 1]);
        out.push_back(bgra[i * 4]);
    }
    return out;
}

}  // namespace image

namespace updater {
namespace {

std::string megabytes(std::uint64_t bytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1'000'000.0);
    return text;
}

}  // namespace

DownloadReport download_report(std::uint64_t received, std::uint64_t total,
                               const std::function<std::string(std::string_view, std::string_view)>& tr) {
    if (total == 0) return {tr("App", "Downloading the update…"), -1.0};
    const std::string args[] = {megabytes(received), megabytes(total)};
    const double progress = std::min(static_cast<double>(received) / static_cast<double>(total), 1.0);
    return {i18n::fill_args(tr("App", "Downloading the update · %1 of %2"), args), progress};
}

}  // namespace updater

}  // namespace vellumtide::desktop
