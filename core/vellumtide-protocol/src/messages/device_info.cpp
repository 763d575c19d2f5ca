#include "vellumtide/protocol/messages/device_info.hpp"

#include "vellumtide/protocol/messages/text.hpp"

#include "vellumtide/encoding/json_nesting.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <set>

namespace vellumtide::protocol {

namespace utf8 = platform::encoding::utf8;

std::string_view to_string(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::Phone: return "phone";
    case DeviceKind::Tablet: return "tablet";
    case DeviceKind::Desktop: return "desktop";
    case DeviceKind::Laptop: return "laptop";
    case DeviceKind::Unknown: break;
    }
    return "unknown";
}

DeviceKind parse_device_kind(std::string_view text) {
    if (text == "phone") return DeviceKind::Phone;
    if (text == "tablet") return DeviceKind::Tablet;
    if (text == "desktop") return DeviceKind::Desktop;
    if (text == "laptop") return DeviceKind::Laptop;
    return DeviceKind::Unknown;
}

std::string_view to_string(PowerLevel level) {
    switch (level) {
    case PowerLevel::Basic: return "basic";
    case PowerLevel::Assist: return "assist";
    case PowerLevel::Elevated: return "elevated";
    case PowerLevel::NotApplicable: return "n/a";
    case PowerLevel::Unknown: break;
    }
    return "unknown";
}

PowerLevel parse_power_level(std::string_view text) {
    if (text == "basic") return PowerLevel::Basic;
    if (text == "assist") return PowerLevel::Assist;
    if (text == "elevated") return PowerLevel::Elevated;
    if (text == "n/a") return PowerLevel::NotApplicable;
    return PowerLevel::Unknown;
}

namespace {

constexpr float min_aspect = 0.2f;
constexpr float max_aspect = 5.0f;
constexpr float max_corner_radius = 0.5f;
constexpr float shape_tolerance = 0.00001f;
constexpr std::size_t device_name_chars = 64;
constexpr std::size_t os_chars = 32;
constexpr std::size_t model_chars = 64;

// Halves round away from zero; all in 32-bit arithmetic so both ends agree on the result.
float round4(float value) { return std::round(value * 10000.0f) / 10000.0f; }

float clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

bool is_path_char(char c) {
    if ((c >= '0' && c <= '9') || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '+' ||
        c == ',' || c == '-' || c == '.') {
        return true;
    }
    return std::string_view("ACHLMQSTVZachlmqstvz").find(c) != std::string_view::npos;
}

std::optional<std::string> sanitize_cutout_path(std::string_view path) {
    path = utf8::trim(path);
    if (path.empty() || path.size() > max_cutout_path_bytes) {
        return std::nullopt;
    }
    if (!std::all_of(path.begin(), path.end(), is_path_char)) {
        return std::nullopt;
    }
    return std::string(path);
}

bool close(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || std::fabs(a - b) <= shape_tolerance;
}

} // namespace

std::optional<ScreenShape> ScreenShape::sanitize(ScreenShape shape) {
    if (shape.v != screen_shape_version) {
        return std::nullopt;
    }
    if (!std::isfinite(shape.aspect) || shape.aspect < min_aspect || shape.aspect > max_aspect) {
        return std::nullopt;
    }
    if (shape.cutout_path) {
        shape.cutout_path = sanitize_cutout_path(*shape.cutout_path);
    }

    std::vector<ScreenRect> cutouts;
    for (const ScreenRect& r : shape.cutouts) {
        if (cutouts.size() == max_screen_cutouts) {
            break;
        }
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || r.w <= 0 ||
            !(std::isfinite(r.h) && r.h > 0)) {
            continue;
        }
        const float x = round4(clamp01(r.x));
        const float y = round4(clamp01(r.y));
        const float w = round4(std::min(std::max(1.0f - x, 0.0f), r.w));
        const float h = round4(std::min(std::max(1.0f - y, 0.0f), r.h));
        if (w <= 0 || h <= 0) {
            continue;
        }
        cutouts.push_back(ScreenRect{x, y, w, h});
    }
    shape.cutouts = std::move(cutouts);

    if (shape.corners) {
        ScreenCorners& c = *shape.corners;
        if (!std::isfinite(c.tl) || !std::isfinite(c.tr) || !std::isfinite(c.br) || !std::isfinite(c.bl)) {
            shape.corners.reset();
        } else {
            for (float* radius : {&c.tl, &c.tr, &c.br, &c.bl}) {
                *radius = round4(std::clamp(*radius, 0.0f, max_corner_radius));
            }
        }
    }
    shape.aspect = round4(shape.aspect);
    return shape;
}

bool ScreenShape::eq(const ScreenShape& a, const ScreenShape& b) {
    if (a.v != b.v || !close(a.aspect, b.aspect)) {
        return false;
    }
    if (a.corners.has_value() != b.corners.has_value()) {
        return false;
    }
    if (a.corners) {
        const ScreenCorners& p = *a.corners;
        const ScreenCorners& q = *b.corners;
        if (!close(p.tl, q.tl) || !close(p.tr, q.tr) || !close(p.br, q.br) || !close(p.bl, q.bl)) {
            return false;
        }
    }
    if (a.cutouts.size() != b.cutouts.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.cutouts.size(); ++i) {
        const ScreenRect& p = a.cutouts[i];
        const ScreenRect& q = b.cutouts[i];
        if (!close(p.x, q.x) || !close(p.y, q.y) || !close(p.w, q.w) || !close(p.h, q.h)) {
            return false;
        }
    }
    return a.cutout_path == b.cutout_path;
}

// --- stored JSON form ---------------------------------------------------------------------

namespace {

// Shortest text that reads back as the same float, always with a fractional part ("0.0").
void append_float(std::string& out, float value) {
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string_view text(buffer.data(), ec == std::errc{} ? static_cast<std::size_t>(end - buffer.data()) : 0);
    out += text;
    if (text.find('.') == std::string_view::npos) {
        out += ".0";
    }
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                constexpr std::string_view digits = "0123456789abcdef";
                out += "\\u00";
                out += digits[static_cast<unsigned char>(c) >> 4];
                out += digits[static_cast<unsigned char>(c) & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

using Json = nlohmann::json;

std::optional<float> json_float(const Json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    return static_cast<float>(value.get<double>());
}

// Reads four named floats from an object with all four keys, or an array of exactly four numbers.
std::optional<std::array<float, 4>> json_quad(const Json& value, const std::array<const char*, 4>& names) {
    std::array<float, 4> out{};
    if (value.is_array()) {
        if (value.size() != 4) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            auto f = json_float(value[i]);
            if (!f) {
                return std::nullopt;
            }
            out[i] = *f;
        }
        return out;
    }
    if (!value.is_object()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        auto it = value.find(names[i]);
        if (it == value.end()) {
            return std::nullopt;
        }
        auto f = json_float(*it);
        if (!f) {
            return std::nullopt;
        }
        out[i] = *f;
    }
    return out;
}

// Parses one JSON value, refusing an object that repeats a key at any depth.
std::optional<Json> parse_without_duplicates(std::string_view text) {
    if (!platform::encoding::json::nesting_within(text)) {
        return std::nullopt;
    }
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case Json::parse_event_t::object_end: open_objects.pop_back(); break;
        case Json::parse_event_t::key:
            if (!open_objects.back().insert(parsed.get<std::string>()).second) {
                duplicate = true;
            }
            break;
        default: break;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    if (value.is_discarded() || duplicate) {
        return std::nullopt;
    }
    return value;
}

std::optional<ScreenShape> read_shape(const Json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    ScreenShape shape;
    auto v = json.find("v");
    if (v == json.end() || !v->is_number_integer()) {
        return std::nullopt;
    }
    if (v->is_number_unsigned()) {
        const auto value = v->get<std::uint64_t>();
        if (value > 0xFFFF'FFFFu) {
            return std::nullopt;
        }
        shape.v = static_cast<std::uint32_t>(value);
    } else {
        const auto value = v->get<std::int64_t>();
        if (value < 0 || value > 0xFFFF'FFFF) {
            return std::nullopt;
        }
        shape.v = static_cast<std::uint32_t>(value);
    }
    auto aspect = json.find("aspect");
    if (aspect == json.end()) {
        return std::nullopt;
    }
    auto aspect_value = json_float(*aspect);
    if (!aspect_value) {
        return std::nullopt;
    }
    shape.aspect = *aspect_value;
    if (auto corners = json.find("corners"); corners != json.end() && !corners->is_null()) {
        auto quad = json_quad(*corners, {"tl", "tr", "br", "bl"});
        if (!quad) {
            return std::nullopt;
        }
        shape.corners = ScreenCorners{(*quad)[0], (*quad)[1], (*quad)[2], (*quad)[3]};
    }
    if (auto cutouts = json.find("cutouts"); cutouts != json.end()) {
        if (!cutouts->is_array()) {
            return std::nullopt;
        }
        for (const Json& rect : *cutouts) {
            auto quad = json_quad(rect, {"x", "y", "w", "h"});
            if (!quad) {
                return std::nullopt;
            }
            shape.cutouts.push_back(ScreenRect{(*quad)[0], (*quad)[1], (*quad)[2], (*quad)[3]});
        }
    }
    if (auto path = json.find("cutout_path"); path != json.end() && !path->is_null()) {
        if (!path->is_string()) {
            return std::nullopt;
        }
        shape.cutout_path = path->get<std::string>();
    }
    return shape;
}

} // namespace

std::string ScreenShape::to_json(const std::optional<ScreenShape>& shape) {
    if (!shape) {
        return {};
    }
    auto clean = sanitize(*shape);
    if (!clean) {
        return {};
    }
    std::string out = "{\"v\":" + std::to_string(clean->v) + ",\"aspect\":";
    append_float(out, clean->aspect);
    if (clean->corners) {
        const ScreenCorners& c = *clean->corners;
        out += ",\"corners\":{\"tl\":";
        append_float(out, c.tl);
        out += ",\"tr\":";
        append_float(out, c.tr);
        out += ",\"br\":";
        append_float(out, c.br);
        out += ",\"bl\":";
        append_float(out, c.bl);
        out += '}';
    }
    if (!clean->cutouts.empty()) {
        out += ",\"cutouts\":[";
        bool first = true;
        for (const ScreenRect& r : clean->cutouts) {
            out += first ? "{\"x\":" : ",{\"x\":";
            first = false;
            append_float(out, r.x);
            out += ",\"y\":";
            append_float(out, r.y);
            out += ",\"w\":";
            append_float(out, r.w);
            out += ",\"h\":";
            append_float(out, r.h);
            out += '}';
        }
        out += ']';
    }
    if (clean->cutout_path) {
        out += ",\"cutout_path\":";
        append_json_string(out, *clean->cutout_path);
    }
    out += '}';
    return out;
}

std::optional<ScreenShape> ScreenShape::from_json(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    auto json = parse_without_duplicates(text);
    if (!json) {
        return std::nullopt;
    }
    auto shape = read_shape(*json);
    if (!shape) {
        return std::nullopt;
    }
    return sanitize(std::move(*shape));
}

DeviceInfo DeviceInfo::sanitize(DeviceInfo info) {
    info.name = messages::clean_display_text(info.name, device_name_chars);
    info.os = messages::clean_display_text(info.os, os_chars);
    info.os_ver = messages::clean_display_text(info.os_ver, os_chars);
    if (info.model) {
        std::string model = messages::clean_display_text(*info.model, model_chars);
        info.model = model.empty() ? std::nullopt : std::optional<std::string>(std::move(model));
    }
    if (info.screen) {
        info.screen = ScreenShape::sanitize(std::move(*info.screen));
    }
    if (info.install_id && !messages::is_valid_install_id(*info.install_id)) {
        info.install_id.reset();
    }
    return info;
}

} // namespace vellumtide::protocol
