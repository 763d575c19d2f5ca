#include "vellumtide/core/clipboard/history.hpp"

#include "vellumtide/core/clipboard/otp.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/files/local_file.hpp"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>

namespace vellumtide::core::clipboard {
namespace {

namespace fs = std::filesystem;
namespace utf8 = platform::encoding::utf8;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

constexpr std::string_view default_image_mime = "image/png";
// What the sealed files may hold: 50 texts of at most a frame (1 MiB) each, even with every byte written as a
// six-byte escape, and one image of at most 16 MiB, each with room for its sealing.
constexpr platform::files::FileKind history_file{.max_bytes = 512 * 1024 * 1024, .aside_suffix = ".bad"};
constexpr std::uint64_t max_sealed_image_bytes = max_image_bytes + 64 * 1024;

std::int64_t system_seconds() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return now < 0 ? 0 : now;
}

std::string lowered(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::int64_t age(std::int64_t now, std::int64_t timestamp) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(now, timestamp, &out))
        return timestamp < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

bool id_less(std::string_view a, std::string_view b) { return a < b; }

/// Whether `a` comes before `b`: pinned first, newer first, greater id first.
bool before(const StoredEntry& a, const StoredEntry& b) {
    if (a.entry.pinned != b.entry.pinned) return a.entry.pinned;
    if (a.entry.timestamp != b.entry.timestamp) return a.entry.timestamp > b.entry.timestamp;
    return id_less(b.entry.id, a.entry.id);
}

std::optional<std::vector<std::uint8_t>> read_image_file(const fs::path& file) {
    auto text = platform::files::read_regular(file, max_sealed_image_bytes);
    if (!text) return std::nullopt;
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

void remove_quietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

/// A text's first lines as a listing shows them: at most `head_lines` lines and `head_bytes` bytes, cut where a
/// character starts.
std::string head_of(std::string_view text) {
    std::size_t end = std::min(text.size(), head_bytes);
    std::size_t lines = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] == '\n' && ++lines == head_lines) {
            end = i;
            break;
        }
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

/// The name of an entry's own file: the id's letters, digits and underscores.
std::string file_name_of(std::string_view id) {
    std::string name;
    for (const char c : id)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') name.push_back(c);
    return name + ".enc";
}

// --- reading the document ----------------------------------------------------------------------------------

std::optional<StoredEntry> read_entry(const json& value) {
    if (!value.is_object()) return std::nullopt;
    StoredEntry out;
    bool has_id = false;
    bool has_name = false;
    for (const auto& [key, v] : value.items()) {
        if (key == "id") {
            if (!v.is_string()) return std::nullopt;
            out.entry.id = v.get<std::string>();
            has_id = true;
        } else if (key == "kind") {
            if (!v.is_string()) return std::nullopt;
            const auto& kind = v.get_ref<const std::string&>();
            if (kind == "text") out.entry.kind = ClipEntryKind::Text;
            else if (kind == "image") out.entry.kind = ClipEntryKind::Image;
            else return std::nullopt;
        } else if (key == "text") {
            if (!v.is_string()) return std::nullopt;
            out.entry.text = v.get<std::string>();
        } else if (key == "mime") {
            if (v.is_null()) out.entry.mime.reset();
            else if (v.is_string()) out.entry.mime = v.get<std::string>();
            else return std::nullopt;
        } else if (key == "device_name" || key == "peer_name") {
            if (has_name || !v.is_string()) return std::nullopt;
            out.entry.device_name = v.get<std::string>();
            has_name = true;
        } else if (key == "incoming") {
            if (!v.is_boolean()) return std::nullopt;
            out.entry.incoming = v.get<bool>();
        } else if (key == "timestamp") {
            if (v.is_number_integer() && !v.is_number_unsigned()) out.entry.timestamp = v.get<std::int64_t>();
            else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
                out.entry.timestamp = static_cast<std::int64_t>(v.get<std::uint64_t>());
            else return std::nullopt;
        } else if (key == "pinned") {
            if (!v.is_boolean()) return std::nullopt;
            out.entry.pinned = v.get<bool>();
        } else if (key == "image_hash") {
            if (v.is_null()) out.image_hash.reset();
            else if (v.is_number_unsigned()) out.image_hash = v.get<std::uint64_t>();
            else return std::nullopt;
        } else if (key == "size") {
            if (!v.is_number_unsigned()) return std::nullopt;
            out.size = v.get<std::uint64_t>();
        } else if (key == "text_file") {
            if (!v.is_boolean()) return std::nullopt;
            out.entry.cut = v.get<bool>();
        }
    }
    if (!has_id) return std::nullopt;
    return out;
}

std::optional<std::vector<StoredEntry>> read_items(const json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<StoredEntry> out;
    for (const auto& element : value) {
        auto entry = read_entry(element);
        if (!entry) return std::nullopt;
        out.push_back(std::move(*entry));
    }
    return out;
}

std::optional<StoredState> read_current(const json& doc) {
    StoredState state;
    state.next_id = 0;
    if (doc.is_object()) {
        for (const auto& [key, v] : doc.items()) {
            if (key == "enabled") {
                if (!v.is_boolean()) return std::nullopt;
                state.enabled = v.get<bool>();
            } else if (key == "next_id") {
                if (!v.is_number_unsigned()) return std::nullopt;
                state.next_id = v.get<std::uint64_t>();
            } else if (key == "items") {
                auto items = read_items(v);
                if (!items) return std::nullopt;
                state.items = std::move(*items);
            }
        }
        return state;
    }
    if (!doc.is_array() || doc.size() > 3) return std::nullopt;
    if (doc.size() > 0) {
        if (!doc[0].is_boolean()) return std::nullopt;
        state.enabled = doc[0].get<bool>();
    }
    if (doc.size() > 1) {
        if (!doc[1].is_number_unsigned()) return std::nullopt;
        state.next_id = doc[1].get<std::uint64_t>();
    }
    if (doc.size() > 2) {
        auto items = read_items(doc[2]);
        if (!items) return std::nullopt;
        state.items = std::move(*items);
    }
    return state;
}

StoredEntry read_older_element(const json& element, std::size_t position) {
    if (auto current = read_entry(element); current && (!current->entry.text.empty() || current->entry.mime))
        return std::move(*current);
    StoredEntry out;
    out.entry.id = entry_id(position);
    if (!element.is_object()) return out;
    const auto field = [&](const char* key) -> const json* {
        const auto it = element.find(key);
        return it == element.end() ? nullptr : &*it;
    };
    if (const auto* id = field("id")) {
        if (id->is_number_unsigned()) out.entry.id = entry_id(id->get<std::uint64_t>());
        else if (id->is_string() && !id->get_ref<const std::string&>().empty()) out.entry.id = id->get<std::string>();
    }
    if (const auto* name = field("device_name"); name && name->is_string()) out.entry.device_name = name->get<std::string>();
    else if (const auto* peer = field("peer_name"); peer && peer->is_string()) out.entry.device_name = peer->get<std::string>();
    if (const auto* incoming = field("incoming"); incoming && incoming->is_boolean()) {
        out.entry.incoming = incoming->get<bool>();
    } else if (const auto* direction = field("direction"); direction && direction->is_string()) {
        std::string d = direction->get<std::string>();
        std::ranges::transform(d, d.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        out.entry.incoming = d == "received";
    }
    if (const auto* ts = field("timestamp"); ts && ts->is_number_integer()) {
        if (!ts->is_number_unsigned()) out.entry.timestamp = ts->get<std::int64_t>();
        else if (ts->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
            out.entry.timestamp = static_cast<std::int64_t>(ts->get<std::uint64_t>());
    }
    if (const auto* pinned = field("pinned"); pinned && pinned->is_boolean()) out.entry.pinned = pinned->get<bool>();
    if (const auto* text = field("text"); text && text->is_string()) out.entry.text = text->get<std::string>();
    if (const auto* mime = field("mime"); mime && mime->is_string()) out.entry.mime = mime->get<std::string>();
    if (const auto* kind = field("kind"); kind && kind->is_string() && kind->get_ref<const std::string&>() == "image")
        out.entry.kind = ClipEntryKind::Image;
    if (const auto* content = field("content"); content && content->is_object()) {
        if (out.entry.text.empty()) {
            if (const auto it = content->find("text"); it != content->end() && it->is_string()) out.entry.text = it->get<std::string>();
        }
        if (!out.entry.mime) {
            if (const auto it = content->find("mime"); it != content->end() && it->is_string()) {
                out.entry.mime = it->get<std::string>();
                out.entry.kind = ClipEntryKind::Image;
            }
        }
    }
    if (out.entry.text.empty() && out.entry.mime) out.entry.kind = ClipEntryKind::Image;
    if (const auto* hash = field("image_hash"); hash && hash->is_number_unsigned()) out.image_hash = hash->get<std::uint64_t>();
    if (const auto* size = field("size"); size && size->is_number_unsigned()) out.size = size->get<std::uint64_t>();
    return out;
}

std::optional<StoredState> read_older(const json& doc) {
    if (!doc.is_array()) return std::nullopt;
    StoredState state;
    std::size_t position = 0;
    for (const auto& element : doc) state.items.push_back(read_older_element(element, ++position));
    state.next_id = 0;
    return state;
}

}  // namespace

std::string entry_id(std::uint64_t number) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(number));
    return std::string("clip_") + digits;
}

std::uint64_t image_hash(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::expected<std::string, std::string> write_document(const StoredState& state) {
    ordered doc;
    doc["enabled"] = state.enabled;
    doc["next_id"] = state.next_id;
    doc["items"] = ordered::array();
    for (const auto& item : state.items) {
        ordered e;
        e["id"] = item.entry.id;
        e["kind"] = item.entry.kind == ClipEntryKind::Image ? "image" : "text";
        e["text"] = item.entry.text;
        e["mime"] = item.entry.mime ? ordered(*item.entry.mime) : ordered(nullptr);
        e["device_name"] = item.entry.device_name;
        e["incoming"] = item.entry.incoming;
        e["timestamp"] = item.entry.timestamp;
        e["pinned"] = item.entry.pinned;
        e["image_hash"] = item.image_hash ? ordered(*item.image_hash) : ordered(nullptr);
        e["size"] = item.size;
        if (item.entry.cut) e["text_file"] = true;
        doc["items"].push_back(std::move(e));
    }
    try {
        return doc.dump();
    } catch (const json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::optional<StoredState> read_document(std::string_view document) {
    // A key twice in one object makes the current form unreadable; the parser itself keeps the last.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    const json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        else if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        else if (event == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    };
    json doc;
    try {
        doc = json::parse(document.begin(), document.end(), track);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    std::optional<StoredState> state = repeated ? std::nullopt : read_current(doc);
    if (!state && doc.is_array()) state = read_older(doc);
    if (!state) return std::nullopt;
    for (auto& item : state->items)
        if (item.entry.kind == ClipEntryKind::Text && item.entry.text.empty() && item.entry.mime)
            item.entry.kind = ClipEntryKind::Image;
    if (state->next_id == 0) state->next_id = state->items.size() + 1;
    return state;
}

// --- the store -------------------------------------------------------------------------------------------

ClipboardHistory::ClipboardHistory(fs::path data_dir, std::shared_ptr<const platform::KeyProtector> protector,
                                   Clock clock, StoredState state)
    : m_data_dir(std::move(data_dir)), m_protector(std::move(protector)), m_clock(std::move(clock)),
      m_state(std::move(state)) {
    if (!m_clock) m_clock = system_seconds;
}

std::shared_ptr<ClipboardHistory> ClipboardHistory::load(fs::path data_dir,
                                                         std::shared_ptr<const platform::KeyProtector> protector,
                                                         Clock clock) {
    StoredState state;
    if (protector) {
        const auto path = data_dir / history_file_name;
        if (const auto sealed = platform::files::read_kept(path, history_file)) {
            const auto plain =
                protector->unprotect(std::span(reinterpret_cast<const std::uint8_t*>(sealed->data()), sealed->size()));
            auto read = plain ? read_document(std::string_view(reinterpret_cast<const char*>(plain->data()),
                                                               plain->size()))
                              : std::nullopt;
            if (read) {
                state = std::move(*read);
            } else {
                // Kept for the user rather than replaced by the next save; no clip of it reaches the log.
                spdlog::warn("the clipboard history can't be read; starting empty");
                platform::files::set_aside(path, history_file, plain ? "not a history" : "can't be unsealed");
            }
        }
    }
    auto history = std::make_shared<ClipboardHistory>(std::move(data_dir), std::move(protector), std::move(clock),
                                                      std::move(state));
    std::lock_guard lock(history->m_mutex);
    if (!history->prune().empty()) (void)history->save();
    return history;
}

fs::path ClipboardHistory::image_path(std::string_view id) const {
    return m_data_dir / images_folder_name / file_name_of(id);
}

fs::path ClipboardHistory::text_path(std::string_view id) const {
    return m_data_dir / texts_folder_name / file_name_of(id);
}

void ClipboardHistory::remove_file_of(const StoredEntry& item) const {
    if (item.entry.kind == ClipEntryKind::Image) remove_quietly(image_path(item.entry.id));
    else if (item.entry.cut) remove_quietly(text_path(item.entry.id));
}

std::expected<void, RequestError> ClipboardHistory::write_sealed(const fs::path& file,
                                                                 std::span<const std::uint8_t> plain) const {
    if (!m_protector) return std::unexpected(RequestError::io("no key to seal with"));
    auto sealed = m_protector->protect(plain);
    if (!sealed) return std::unexpected(RequestError::io(sealed.error().message));
    if (const auto made = platform::files::make_private_folder(file.parent_path()))
        return std::unexpected(RequestError::io(made.message()));
    if (auto written = platform::files::write_private(file, *sealed); !written)
        return std::unexpected(RequestError::io(written.error().message()));
    return {};
}

std::expected<void, RequestError> ClipboardHistory::save() {
    std::error_code ec;
    fs::create_directories(m_data_dir, ec);
    if (ec) return std::unexpected(RequestError::io(ec.message()));
    auto document = write_document(m_state);
    if (!document) return std::unexpected(RequestError::internal(document.error()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(document->data());
    return write_sealed(m_data_dir / history_file_name, std::span(bytes, document->size()));
}

void ClipboardHistory::restore_order() { std::ranges::stable_sort(m_state.items, before); }

std::vector<std::string> ClipboardHistory::prune() {
    const auto now = m_clock();
    std::vector<std::string> removed;
    auto& items = m_state.items;
    const auto drop = [&](std::size_t at) {
        remove_file_of(items[at]);
        removed.push_back(items[at].entry.id);
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
    };
    for (std::size_t i = 0; i < items.size();) {
        const auto& e = items[i].entry;
        if (!e.pinned && e.timestamp > 0 && age(now, e.timestamp) > max_age_seconds) drop(i);
        else ++i;
    }
    while (items.size() > max_entries) {
        std::size_t at = items.size() - 1;
        for (std::size_t i = items.size(); i-- > 0;)
            if (!items[i].entry.pinned) {
                at = i;
                break;
            }
        drop(at);
    }
    const auto total = [&] {
        std::uint64_t sum = 0;
        for (const auto& item : items) sum = item.size > std::numeric_limits<std::uint64_t>::max() - sum
                                                 ? std::numeric_limits<std::uint64_t>::max()
                                                 : sum + item.size;
        return sum;
    };
    while (total() > max_total_bytes) {
        std::optional<std::size_t> at;
        for (std::size_t i = items.size(); i-- > 0;)
            if (items[i].entry.kind == ClipEntryKind::Image && !items[i].entry.pinned) {
                at = i;
                break;
            }
        if (!at) break;
        drop(*at);
    }
    return removed;
}

std::string ClipboardHistory::take_id() {
    // Numbers read from an older file may lag behind ids already in use: those are skipped.
    const auto used = [&](const std::string& id) {
        return std::ranges::any_of(m_state.items, [&](const StoredEntry& e) { return e.entry.id == id; });
    };
    std::string id = entry_id(m_state.next_id);
    while (true) {
        if (m_state.next_id < std::numeric_limits<std::uint64_t>::max()) ++m_state.next_id;
        if (!used(id) || m_state.next_id == std::numeric_limits<std::uint64_t>::max()) break;
        id = entry_id(m_state.next_id);
    }
    return id;
}

std::optional<Added> ClipboardHistory::add_text(std::string_view text, std::string_view device_name, bool incoming) {
    const auto trimmed = utf8::trim(text);
    if (trimmed.empty()) return std::nullopt;
    if (otp::looks_like_code(trimmed) || otp::find_code(trimmed)) return std::nullopt;
    if (text.size() > kept_text_bytes) return add_long_text(text, device_name, incoming);
    std::lock_guard lock(m_mutex);
    if (!m_state.enabled) return std::nullopt;
    const auto now = m_clock();
    std::string id;
    const auto found = std::ranges::find_if(m_state.items, [&](const StoredEntry& e) {
        return e.entry.kind == ClipEntryKind::Text && !e.entry.cut && e.entry.text == text;
    });
    if (found != m_state.items.end()) {
        found->entry.device_name = std::string(device_name);
        found->entry.incoming = incoming;
        found->entry.timestamp = now;
        id = found->entry.id;
    } else {
        StoredEntry entry;
        entry.entry.id = id = take_id();
        entry.entry.text = std::string(text);
        entry.entry.device_name = std::string(device_name);
        entry.entry.incoming = incoming;
        entry.entry.timestamp = now;
        m_state.items.push_back(std::move(entry));
    }
    restore_order();
    Added added{std::move(id), prune()};
    (void)save();
    return added;
}

std::optional<Added> ClipboardHistory::add_long_text(std::string_view text, std::string_view device_name,
                                                     bool incoming) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto hash = image_hash(std::span(bytes, text.size()));
    const auto same = [&](const StoredEntry& e) {
        return e.entry.kind == ClipEntryKind::Text && e.entry.cut && e.image_hash == hash && e.size == text.size();
    };
    std::string id;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.enabled) return std::nullopt;
        const auto found = std::ranges::find_if(m_state.items, same);
        id = found != m_state.items.end() ? found->entry.id : take_id();
    }
    // Sealed outside the lock: readers of the history (the window's listing) never wait for a long clip.
    if (!write_sealed(text_path(id), std::span(bytes, text.size()))) return std::nullopt;
    std::lock_guard lock(m_mutex);
    if (!m_state.enabled) {
        remove_quietly(text_path(id));
        return std::nullopt;
    }
    const auto now = m_clock();
    if (const auto found = std::ranges::find_if(m_state.items, same); found != m_state.items.end()) {
        if (found->entry.id != id) remove_quietly(text_path(id));
        found->entry.device_name = std::string(device_name);
        found->entry.incoming = incoming;
        found->entry.timestamp = now;
        id = found->entry.id;
    } else {
        StoredEntry entry;
        entry.entry.id = id;
        entry.entry.text = head_of(text);
        entry.entry.cut = true;
        entry.entry.device_name = std::string(device_name);
        entry.entry.incoming = incoming;
        entry.entry.timestamp = now;
        entry.image_hash = hash;
        entry.size = text.size();
        m_state.items.push_back(std::move(entry));
    }
    restore_order();
    Added added{std::move(id), prune()};
    (void)save();
    return added;
}

std::optional<Added> ClipboardHistory::add_image(std::string_view mime, std::span<const std::uint8_t> bytes,
                                                 std::string_view device_name, bool incoming) {
    if (bytes.empty() || bytes.size() > max_image_bytes) return std::nullopt;
    const auto hash = image_hash(bytes);
    const auto now = m_clock();
    const auto same = [&](const StoredEntry& e) {
        return e.entry.kind == ClipEntryKind::Image && e.image_hash == hash && e.entry.mime && *e.entry.mime == mime;
    };
    std::string id;
    bool new_id = false;
    bool file_exists = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.enabled) return std::nullopt;
        if (const auto found = std::ranges::find_if(m_state.items, same); found != m_state.items.end()) {
            id = found->entry.id;
            std::error_code ec;
            file_exists = fs::exists(image_path(id), ec);
        } else {
            id = take_id();
            new_id = true;
        }
    }
    if (!file_exists) {
        if (!write_sealed(image_path(id), bytes)) return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    if (!m_state.enabled) {
        if (new_id) remove_quietly(image_path(id));
        return std::nullopt;
    }
    if (const auto found = std::ranges::find_if(m_state.items, same); found != m_state.items.end()) {
        if (new_id && found->entry.id != id) remove_quietly(image_path(id));
        found->entry.device_name = std::string(device_name);
        found->entry.incoming = incoming;
        found->entry.timestamp = now;
        id = found->entry.id;
    } else {
        StoredEntry entry;
        entry.entry.id = id;
        entry.entry.kind = ClipEntryKind::Image;
        entry.entry.mime = std::string(mime);
        entry.entry.device_name = std::string(device_name);
        entry.entry.incoming = incoming;
        entry.entry.timestamp = now;
        entry.image_hash = hash;
        entry.size = bytes.size();
        m_state.items.push_back(std::move(entry));
    }
    restore_order();
    Added added{std::move(id), prune()};
    (void)save();
    return added;
}

std::vector<ClipEntry> ClipboardHistory::search(std::optional<std::string_view> query) {
    std::lock_guard lock(m_mutex);
    std::optional<std::string> filter;
    if (query) {
        const auto trimmed = utf8::trim(*query);
        if (!trimmed.empty()) filter = lowered(trimmed);
    }
    std::vector<ClipEntry> out;
    for (const auto& item : m_state.items) {
        const auto& e = item.entry;
        bool match = !filter;
        if (filter) {
            const auto has = [&](std::string_view text) { return lowered(text).find(*filter) != std::string::npos; };
            match = has(e.text) || has(e.device_name);
            if (!match && e.kind == ClipEntryKind::Image) {
                for (const std::string_view word : {"image", "picture", "photo"})
                    match = match || word.find(*filter) != std::string_view::npos;
                match = match || (e.mime && has(*e.mime));
            }
        }
        if (match) out.push_back(e);
    }
    return out;
}

std::optional<ClipEntry> ClipboardHistory::listed(std::string_view id) {
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_state.items)
        if (item.entry.id == id) return item.entry;
    return std::nullopt;
}

std::optional<ClipEntry> ClipboardHistory::entry(std::string_view id) {
    std::optional<ClipEntry> found;
    std::uint64_t size = 0;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& item : m_state.items)
            if (item.entry.id == id) {
                found = item.entry;
                size = item.size;
                break;
            }
    }
    if (!found || !found->cut) return found;
    if (!m_protector) return std::nullopt;
    const auto sealed = platform::files::read_regular(text_path(id), max_sealed_image_bytes);
    if (!sealed) return std::nullopt;
    auto plain =
        m_protector->unprotect(std::span(reinterpret_cast<const std::uint8_t*>(sealed->data()), sealed->size()));
    if (!plain || plain->size() != size) return std::nullopt;
    found->text.assign(reinterpret_cast<const char*>(plain->data()), plain->size());
    found->cut = false;
    return found;
}

std::optional<ClipImage> ClipboardHistory::image(std::string_view id) {
    std::string mime;
    {
        std::lock_guard lock(m_mutex);
        const auto found = std::ranges::find_if(m_state.items, [&](const StoredEntry& e) { return e.entry.id == id; });
        if (found == m_state.items.end() || found->entry.kind == ClipEntryKind::Text) return std::nullopt;
        mime = found->entry.mime.value_or(std::string(default_image_mime));
    }
    if (!m_protector) return std::nullopt;
    const auto sealed = read_image_file(image_path(id));
    if (!sealed) return std::nullopt;
    auto plain = m_protector->unprotect(*sealed);
    if (!plain) return std::nullopt;
    return ClipImage{std::move(mime), std::move(*plain)};
}

bool ClipboardHistory::set_pinned(std::string_view id, bool pinned) {
    std::lock_guard lock(m_mutex);
    const auto found = std::ranges::find_if(m_state.items, [&](const StoredEntry& e) { return e.entry.id == id; });
    if (found == m_state.items.end() || found->entry.pinned == pinned) return false;
    found->entry.pinned = pinned;
    restore_order();
    (void)save();
    return true;
}

bool ClipboardHistory::remove(std::string_view id) {
    std::lock_guard lock(m_mutex);
    const auto found = std::ranges::find_if(m_state.items, [&](const StoredEntry& e) { return e.entry.id == id; });
    if (found == m_state.items.end()) return false;
    remove_file_of(*found);
    m_state.items.erase(found);
    (void)save();
    return true;
}

std::expected<void, RequestError> ClipboardHistory::clear() {
    std::lock_guard lock(m_mutex);
    m_state.items.clear();
    std::error_code ec;
    fs::remove_all(m_data_dir / images_folder_name, ec);
    fs::remove_all(m_data_dir / texts_folder_name, ec);
    if (!m_state.enabled) return save();
    ec.clear();
    fs::remove(m_data_dir / history_file_name, ec);
    if (ec) return std::unexpected(RequestError::io(ec.message()));
    return {};
}

std::expected<void, RequestError> ClipboardHistory::set_enabled(bool enabled) {
    std::lock_guard lock(m_mutex);
    m_state.enabled = enabled;
    return save();
}

bool ClipboardHistory::enabled() {
    std::lock_guard lock(m_mutex);
    return m_state.enabled;
}

Usage ClipboardHistory::usage() {
    std::lock_guard lock(m_mutex);
    Usage out;
    out.entries = m_state.items.size();
    for (const auto& item : m_state.items) out.bytes += item.size + item.entry.text.size();
    return out;
}

}  // namespace vellumtide::core::clipboard
