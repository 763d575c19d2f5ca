/*
 * Converts queue payloads to JSON text and back, and seals or opens such text and raw bytes
 * through a KeyProtector. Writing picks a branch by the payload's variant alternative and puts a
 * type word first. Reading parses strictly into a DOM, looks that word up and builds the matching
 * alternative, or yields nothing as soon as a needed member is missing or malformed. Stored text
 * comes in two forms, plain JSON or a prefix followed by base64 of the protected bytes, and
 * read_payload_json tells them apart. The word table, the QueueKind values and the order of the
 * variant's alternatives must agree, because casts between index and kind link them.
 */
#include "vellumtide/core/store/queue_payload.hpp"

#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>

namespace vellumtide::core::store {

namespace {

namespace utf8 = platform::encoding::utf8;
using nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Indexed by the numeric value of QueueKind, so the order here is part of the stored format's
// meaning. Position 4 holds "link": to_string reads that slot for QueueKind::Link, and
// parse_queue_kind turns a match at 4 back into the same kind. Inserting or swapping a word
// without changing the enum and the variant alike would label payloads wrongly.
constexpr std::array<std::string_view, 9> kind_words = {
    "files", "folder", "clipboard", "clipboard_image", "link", "handoff_document", "recording", "task_notify",
    "camera_request",
};

// --- strict reading ----------------------------------------------------------------------------

/// Builds a DOM while refusing a member given twice, which nlohmann's own parser lets through.
/// Numbers with a fraction or exponent, or outside the 64-bit integer ranges, arrive as floating
/// point; the field readers accept only integers, so such a number is refused where it is read
/// and ignored in members nobody reads.
class StrictBuilder {
public:
    explicit StrictBuilder(json& root) : m_root(root) {}

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return put(json(v)); }
    bool string(std::string& v) { return put(json(std::move(v))); }
    // JSON text has no binary values, so this callback exists only to complete the SAX interface.
    bool binary(json::binary_t&) { return false; }
    // The object is attached to its parent first, then gets its own key set. Names are therefore
    // compared within one object only: {"a":{"a":1}} passes, while {"a":1,"a":2} is refused.
    bool start_object(std::size_t) {
        if (!put(json::object())) {
            return false;
        }
        m_keys.emplace_back();
        return true;
    }
    bool key(std::string& k) {
        if (!m_keys.back().insert(k).second) {
            return false;
        }
        m_pending_key = std::move(k);
        return true;
    }
    // Pops both stacks, since start_object pushed to both; end_array pops only m_stack because
    // arrays have no key set.
    bool end_object() {
        m_stack.pop_back();
        m_keys.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return put(json::array()); }
    bool end_array() {
        m_stack.pop_back();
        return true;
    }
    // Returning false makes sax_parse report failure as its result, which parse_strict turns into
    // nullopt.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Stores a value at the current position and, if it is an array or object, makes it the new
    // current position. For {"a":[1]}: the object becomes the root and is pushed, key() remembers
    // "a", the empty array is stored under "a" and pushed, then 1 is appended to that array. The
    // end callbacks pop one level each.
    bool put(json value) {
        // Has to be asked before the moves below, which leave value without its content.
        const bool container = value.is_structured();
        json* slot = nullptr;
        if (m_stack.empty()) {
            m_root = std::move(value);
            slot = &m_root;
        } else if (m_stack.back()->is_array()) {
            // Growing the array may move its elements, but no pointer to an earlier element is
            // still on the stack: a nested container is popped before its next sibling arrives.
            m_stack.back()->push_back(std::move(value));
            slot = &m_stack.back()->back();
        } else {
            slot = &(*m_stack.back())[m_pending_key];
            *slot = std::move(value);
        }
        if (container) {
            m_stack.push_back(slot);
        }
        return true;
    }

    json& m_root;
    // Path of open containers from the root to the innermost one, as pointers into m_root. The
    // root passed to the constructor must stay in place while parsing runs.
    std::vector<json*> m_stack;
    // One set of names already seen per open object, innermost last.
    std::vector<std::set<std::string>> m_keys;
    // Name that the next value in the innermost object belongs to; key() sets it before each such
    // value, so nested objects may overwrite it.
    std::string m_pending_key;
};

// The final argument of sax_parse demands that the input end after the first value, so trailing
// text makes the whole parse fail. A bare scalar such as 5 does parse here; read_payload is what
// insists on an object.
std::optional<json> parse_strict(std::string_view text) {
    json root;
    StrictBuilder builder(root);
    try {
        if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true)) {
            return std::nullopt;
        }
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return root;
}

/// A member that must be present and not null; a null optional member reads as absent.
const json* member(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// Each reader: nullopt when the member is missing or of the wrong type or range. `Opt` readers
// give an engaged outer optional for "absent", nullopt for "unreadable".
std::optional<std::string> req_string(const json& o, const char* name) {
    const json* v = member(o, name);
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

// The two levels answer different questions: an empty outer optional means a wrong type, and an
// engaged outer one holding an empty inner one means absent or null. Callers test the outer level
// with ! and store the inner one as it is.
std::optional<std::optional<std::string>> opt_string(const json& o, const char* name) {
    const json* v = member(o, name);
    if (v == nullptr) {
        return std::optional<std::string>();
    }
    if (!v->is_string()) {
        return std::nullopt;
    }
    return std::optional<std::string>(v->get<std::string>());
}

std::optional<bool> req_bool(const json& o, const char* name) {
    const json* v = member(o, name);
    if (v == nullptr || !v->is_boolean()) {
        return std::nullopt;
    }
    return v->get<bool>();
}

// The unsigned test comes first because is_number_integer is also true for unsigned values. Read
// through int64, 18446744073709551615 would turn negative and be refused. The parser delivers
// non-negative literals as unsigned, so the second branch sees those written with a minus sign. A
// floating-point value such as 5.0 matches neither branch.
std::optional<std::uint64_t> as_unsigned(const json& v, std::uint64_t max) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u <= max ? std::optional(u) : std::nullopt;
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        return i >= 0 && static_cast<std::uint64_t>(i) <= max ? std::optional(static_cast<std::uint64_t>(i))
                                                              : std::nullopt;
    }
    return std::nullopt;
}

// The unsigned branch compares with max alone, which is enough as long as min is not above zero
// and max is not negative; the callers here keep to that. With the int32 limits, -1 passes through
// the second branch, while 4294967295 is refused in the first.
std::optional<std::int64_t> as_signed(const json& v, std::int64_t min, std::int64_t max) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(max) ? std::optional(static_cast<std::int64_t>(u)) : std::nullopt;
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        return i >= min && i <= max ? std::optional(i) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> req_unsigned(const json& o, const char* name, std::uint64_t max) {
    const json* v = member(o, name);
    return v == nullptr ? std::nullopt : as_unsigned(*v, max);
}

std::optional<QueuedFileSpec> read_file(const json& v) {
    if (!v.is_object()) {
        return std::nullopt;
    }
    auto path = req_string(v, "path");
    auto name = req_string(v, "name");
    auto folder = opt_string(v, "folder");
    auto size = req_unsigned(v, "size", std::numeric_limits<std::uint64_t>::max());
    const json* mtime = member(v, "mtime_ms");
    // !folder is true only when the member has a wrong type; an absent folder passes and stays
    // empty in the result.
    if (!path || !name || !folder || !size || mtime == nullptr) {
        return std::nullopt;
    }
    auto mtime_ms =
        as_signed(*mtime, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    if (!mtime_ms) {
        return std::nullopt;
    }
    // An absent or null staged member reads as false, but one of another type makes the whole
    // entry unreadable.
    bool staged = false;
    if (const json* s = member(v, "staged")) {
        if (!s->is_boolean()) {
            return std::nullopt;
        }
        staged = s->get<bool>();
    }
    return QueuedFileSpec{std::filesystem::path(*path), *name, *folder, *size, *mtime_ms, staged};
}

// All or nothing: one unreadable entry discards the list, so a payload never comes back with files
// silently dropped. An empty array is accepted and gives an empty list.
std::optional<std::vector<QueuedFileSpec>> read_files(const json& o) {
    const json* v = member(o, "files");
    if (v == nullptr || !v->is_array()) {
        return std::nullopt;
    }
    std::vector<QueuedFileSpec> files;
    for (const auto& item : *v) {
        auto f = read_file(item);
        if (!f) {
            return std::nullopt;
        }
        files.push_back(std::move(*f));
    }
    return files;
}

std::optional<QueuedFileSpec> read_file_member(const json& o) {
    const json* v = member(o, "file");
    return v == nullptr ? std::nullopt : read_file(*v);
}

// Chooses the alternative by the type word, then reads just the members that kind uses; other
// members are ignored, though a duplicate among them has already failed the parse. Each case
// mirrors a branch of payload_json, so a member renamed or added in one has to follow in the
// other.
std::optional<QueuePayload> read_payload(const json& o) {
    if (!o.is_object()) {
        return std::nullopt;
    }
    auto tag = req_string(o, "type");
    if (!tag) {
        return std::nullopt;
    }
    auto kind = parse_queue_kind(*tag);
    if (!kind) {
        return std::nullopt;
    }
    switch (*kind) {
    case QueueKind::Files: {
        auto files = read_files(o);
        if (!files) {
            return std::nullopt;
        }
        return FilesPayload{std::move(*files)};
    }
    case QueueKind::Folder: {
        auto root = req_string(o, "root_name");
        auto files = read_files(o);
        if (!root || !files) {
            return std::nullopt;
        }
        return FolderPayload{std::move(*root), std::move(*files)};
    }
    case QueueKind::Clipboard: {
        auto text = req_string(o, "text");
        auto html = opt_string(o, "html");
        auto rtf = opt_string(o, "rtf");
        if (!text || !html || !rtf) {
            return std::nullopt;
        }
        return ClipboardPayload{std::move(*text), std::move(*html), std::move(*rtf)};
    }
    case QueueKind::ClipboardImage: {
        auto mime = req_string(o, "mime");
        auto width = req_unsigned(o, "width", std::numeric_limits<std::uint32_t>::max());
        auto height = req_unsigned(o, "height", std::numeric_limits<std::uint32_t>::max());
        if (!mime || !width || !height) {
            return std::nullopt;
        }
        // The casts lose nothing because req_unsigned has already capped both values at the uint32
        // maximum.
        return ClipboardImagePayload{std::move(*mime), static_cast<std::uint32_t>(*width),
                                     static_cast<std::uint32_t>(*height)};
    }
    case QueueKind::Link: {
        auto url = req_string(o, "url");
        auto title = opt_string(o, "title");
        if (!url || !title) {
            return std::nullopt;
        }
        return LinkPayload{std::move(*url), std::move(*title)};
    }
    case QueueKind::HandoffDocument: {
        auto file = read_file_member(o);
        auto position = opt_string(o, "position_json");
        if (!file || !position) {
            return std::nullopt;
        }
        return HandoffDocumentPayload{std::move(*file), std::move(*position)};
    }
    case QueueKind::Recording: {
        auto file = read_file_member(o);
        // The markers array is required even when there are none; payload_json writes an empty
        // array in that case, so its output reads back.
        const json* markers = member(o, "markers");
        if (!file || markers == nullptr || !markers->is_array()) {
            return std::nullopt;
        }
        RecordingPayload rec{std::move(*file), {}};
        for (const auto& m : *markers) {
            if (!m.is_object()) {
                return std::nullopt;
            }
            auto at = req_unsigned(m, "at_ms", std::numeric_limits<std::uint64_t>::max());
            auto label = opt_string(m, "label");
            if (!at || !label) {
                return std::nullopt;
            }
            rec.markers.push_back({*at, std::move(*label)});
        }
        return rec;
    }
    case QueueKind::TaskNotify: {
        const json* task = member(o, "task");
        if (task == nullptr || !task->is_object()) {
            return std::nullopt;
        }
        auto id = req_string(*task, "id");
        auto title = req_string(*task, "title");
        auto active = req_bool(*task, "active");
        if (!id || !title || !active) {
            return std::nullopt;
        }
        protocol::TaskNotify t;
        t.id = std::move(*id);
        t.title = std::move(*title);
        t.active = *active;
        // Without the member, elapsed_ms keeps the default that TaskNotify gives it. exit_code
        // below is treated the same way, so a task with no code yet stays distinct from one that
        // ended with 0.
        if (const json* e = member(*task, "elapsed_ms")) {
            auto elapsed = as_unsigned(*e, std::numeric_limits<std::uint64_t>::max());
            if (!elapsed) {
                return std::nullopt;
            }
            t.elapsed_ms = *elapsed;
        }
        if (const json* c = member(*task, "exit_code")) {
            auto code = as_signed(*c, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
            if (!code) {
                return std::nullopt;
            }
            t.exit_code = static_cast<std::int32_t>(*code);
        }
        return TaskNotifyPayload{std::move(t)};
    }
    case QueueKind::CameraRequest: {
        auto request_id = req_string(o, "request_id");
        auto mode = req_string(o, "mode");
        if (!request_id || !mode || (*mode != "photo" && *mode != "scan")) {
            return std::nullopt;
        }
        // Only "photo" and "scan" get past the check above, so anything that is not "photo" here
        // is "scan".
        return CameraRequestPayload{std::move(*request_id), *mode == "photo" ? CaptureMode::Photo : CaptureMode::Scan};
    }
    }
    return std::nullopt;
}

// --- writing -----------------------------------------------------------------------------------

struct BadPath {};

ordered_json file_json(const QueuedFileSpec& f) {
    const std::string& path = f.path.native();
    // The path has to come back byte for byte to name the same file. The dump in payload_to_json
    // replaces invalid bytes, which would quietly store a different path, so such a path is
    // refused before it gets there.
    if (!utf8::is_valid(path)) {
        throw BadPath{};
    }
    ordered_json o;
    o["path"] = path;
    o["name"] = f.name;
    // Optional members are left out instead of being written as null; opt_string reads the absence
    // back as an empty optional.
    if (f.folder) {
        o["folder"] = *f.folder;
    }
    o["size"] = f.size;
    o["mtime_ms"] = f.mtime_ms;
    o["staged"] = f.staged;
    return o;
}

ordered_json files_json(const std::vector<QueuedFileSpec>& files) {
    ordered_json a = ordered_json::array();
    for (const auto& f : files) {
        a.push_back(file_json(f));
    }
    return a;
}

// ordered_json keeps insertion order, so type comes first and the rest follows in the order
// written here. A new alternative needs its own branch, since without one the output would hold
// just its type.
ordered_json payload_json(const QueuePayload& payload) {
    ordered_json o;
    o["type"] = std::string(to_string(kind_of(payload)));
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, FilesPayload>) {
                o["files"] = files_json(p.files);
            } else if constexpr (std::is_same_v<T, FolderPayload>) {
                o["root_name"] = p.root_name;
                o["files"] = files_json(p.files);
            } else if constexpr (std::is_same_v<T, ClipboardPayload>) {
                o["text"] = p.text;
                if (p.html) o["html"] = *p.html;
                if (p.rtf) o["rtf"] = *p.rtf;
            } else if constexpr (std::is_same_v<T, ClipboardImagePayload>) {
                o["mime"] = p.mime;
                o["width"] = p.width;
                o["height"] = p.height;
            } else if constexpr (std::is_same_v<T, LinkPayload>) {
                o["url"] = p.url;
                if (p.title) o["title"] = *p.title;
            } else if constexpr (std::is_same_v<T, HandoffDocumentPayload>) {
                o["file"] = file_json(p.file);
                if (p.position_json) o["position_json"] = *p.position_json;
            } else if constexpr (std::is_same_v<T, RecordingPayload>) {
                o["file"] = file_json(p.file);
                ordered_json markers = ordered_json::array();
                for (const auto& m : p.markers) {
                    ordered_json mo;
                    mo["at_ms"] = m.at_ms;
                    if (m.label) mo["label"] = *m.label;
                    markers.push_back(std::move(mo));
                }
                o["markers"] = std::move(markers);
            } else if constexpr (std::is_same_v<T, TaskNotifyPayload>) {
                ordered_json t;
                t["id"] = p.task.id;
                t["title"] = p.task.title;
                t["active"] = p.task.active;
                t["elapsed_ms"] = p.task.elapsed_ms;
                if (p.task.exit_code) t["exit_code"] = *p.task.exit_code;
                o["task"] = std::move(t);
            } else if constexpr (std::is_same_v<T, CameraRequestPayload>) {
                o["request_id"] = p.request_id;
                o["mode"] = p.mode == CaptureMode::Photo ? "photo" : "scan";
            }
        },
        payload);
    return o;
}

}  // namespace

std::string_view to_string(QueueKind kind) { return kind_words[static_cast<std::size_t>(kind)]; }

// Matches the whole word exactly, including case; an unknown word gives nullopt, which makes
// read_payload refuse the document.
std::optional<QueueKind> parse_queue_kind(std::string_view word) {
    for (std::size_t i = 0; i < kind_words.size(); ++i) {
        if (kind_words[i] == word) {
            return static_cast<QueueKind>(i);
        }
    }
    return std::nullopt;
}

// Relies on the variant listing its alternatives in the order of the QueueKind values; no table
// stands between them.
QueueKind kind_of(const QueuePayload& payload) { return static_cast<QueueKind>(payload.index()); }

// Together with is_file_kind this covers every kind in the word table except CameraRequest, which
// is in neither group. seal_payload_json takes any text and does not consult this, so the choice
// to seal lies with its caller.
bool is_sealed_kind(QueueKind kind) {
    return kind == QueueKind::Clipboard || kind == QueueKind::ClipboardImage || kind == QueueKind::Link ||
           kind == QueueKind::TaskNotify;
}

bool is_file_kind(QueueKind kind) {
    return kind == QueueKind::Files || kind == QueueKind::Folder || kind == QueueKind::HandoffDocument ||
           kind == QueueKind::Recording;
}

// Yields compact JSON on a single line, with non-ASCII characters left unescaped. An invalid path
// is the failure reported as an error value here.
std::expected<std::string, std::string> payload_to_json(const QueuePayload& payload) {
    try {
        // Other texts are ours or already cleaned; a stray invalid byte is replaced, not fatal.
        return payload_json(payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const BadPath&) {
        return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    }
}

std::optional<QueuePayload> payload_from_json(std::string_view text) {
    auto root = parse_strict(text);
    if (!root) {
        return std::nullopt;
    }
    return read_payload(*root);
}

// Judges by the prefix alone and does not check that the rest can be opened. Plain payloads begin
// with "{", so the prefix must never be something a JSON object could start with.
bool is_sealed_text(std::string_view stored) { return stored.starts_with(sealed_prefix); }

// The protected bytes are arbitrary binary, so base64 turns them into text that can be stored
// where plain JSON would be. read_payload_json undoes the steps in reverse: strip the prefix,
// decode, unprotect, parse.
std::expected<std::string, RequestError> seal_payload_json(const KeyProtector& protector, std::string_view json_text) {
    auto sealed = protector.protect(
        std::span(reinterpret_cast<const std::uint8_t*>(json_text.data()), json_text.size()));
    if (!sealed) {
        return std::unexpected(RequestError::internal(sealed.error().message));
    }
    return std::string(sealed_prefix) + platform::encoding::base64::encode(*sealed);
}

// Returns the protector's output as raw bytes, with neither prefix nor base64. Nothing marks the
// result as sealed, so the caller must remember that and open it with open_blob.
std::expected<std::vector<std::uint8_t>, RequestError> seal_blob(const KeyProtector& protector,
                                                                std::span<const std::uint8_t> bytes) {
    auto sealed = protector.protect(bytes);
    if (!sealed) {
        return std::unexpected(RequestError::internal(sealed.error().message));
    }
    return std::move(*sealed);
}

// Accepts both stored forms; the protector may be null and is needed only for sealed text. A
// missing protector, bad base64, a failed unprotect and unreadable JSON all give the same nullopt,
// so the caller cannot tell them apart.
std::optional<QueuePayload> read_payload_json(const KeyProtector* protector, std::string_view stored) {
    if (!is_sealed_text(stored)) {
        return payload_from_json(stored);
    }
    // A sealed text is only ever opened, never read as it stands.
    if (protector == nullptr) {
        return std::nullopt;
    }
    auto raw = platform::encoding::base64::decode(stored.substr(sealed_prefix.size()));
    if (!raw) {
        return std::nullopt;
    }
    auto plain = protector->unprotect(*raw);
    if (!plain) {
        return std::nullopt;
    }
    // The view points into plain, which outlives the call, and the parsed payload keeps its own
    // copies of the strings.
    return payload_from_json(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

// Counterpart of seal_blob. Failures here are reported as io errors, whereas a failure to seal is
// reported as internal.
std::expected<std::vector<std::uint8_t>, RequestError> open_blob(const KeyProtector* protector,
                                                                std::span<const std::uint8_t> sealed) {
    if (protector == nullptr) {
        return std::unexpected(RequestError::io("no key protector to open a sealed image"));
    }
    auto plain = protector->unprotect(sealed);
    if (!plain) {
        return std::unexpected(RequestError::io(plain.error().message));
    }
    return std::move(*plain);
}

}  // namespace vellumtide::core::store
