/*
 * Turns LocalSend records into JSON text and back. The encoders build an order-keeping document
 * from a record, leave out optional fields that hold nothing, and share one dump routine. The
 * decoders share one path: parse builds the document and notes repeated keys, decode_with hands
 * both to a reader, and the reader gives read_record a table of fields whose closures write
 * straight into the record. Malformed input comes back as a DecodeError, not as an exception from
 * the JSON parser. Two small helpers at the end give device type and protocol text their
 * fallbacks.
 */
#include "vellumtide/core/localsend/records.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <set>
#include <vector>

namespace vellumtide::core::localsend {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The -1 indent gives compact output without line breaks. The replace handler puts U+FFFD in place
// of bytes that are not valid UTF-8; with the library's default handler, dump would throw on an
// alias or file name that holds such bytes.
std::string dump(const Ordered& doc) { return doc.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- writing ----------------------------------------------------------------------------------------
Ordered info_json(const InfoDto& d) {
    // Ordered writes keys in the order they are assigned, so the order of these lines is the order
    // on the wire. An optional field without a value is left out, not written as null.
    Ordered o;
    o["alias"] = d.alias;
    o["version"] = d.version;
    if (d.device_model) o["deviceModel"] = *d.device_model;
    if (d.device_type) o["deviceType"] = *d.device_type;
    o["fingerprint"] = d.fingerprint;
    if (d.port) o["port"] = *d.port;
    if (d.protocol) o["protocol"] = *d.protocol;
    o["download"] = d.download;
    return o;
}

Ordered file_json(const FileDto& d) {
    Ordered o;
    o["id"] = d.id;
    o["fileName"] = d.file_name;
    o["size"] = d.size;
    o["fileType"] = d.file_type;
    if (d.sha256) o["sha256"] = *d.sha256;
    if (d.preview) o["preview"] = *d.preview;
    return o;
}

// ---- reading ----------------------------------------------------------------------------------------
// The DOM keeps the last of repeated keys, so the parse notes, by path, every key an object repeats; a
// record refuses a repeated key of its own and ignores repeats elsewhere (the files maps keep the last).
struct Parsed {
    Json doc;
    std::set<std::string> repeated;  // "/info/alias", "/alias", ...
};

std::expected<Parsed, DecodeError> parse(std::string_view bytes) {
    // One open container while the parser runs. The key set finds repeats within this object
    // alone, and index counts array elements, so the first object in an array gets the path /0 and
    // its alias key the path /0/alias.
    struct Frame {
        bool object = false;
        std::string path;
        std::set<std::string> keys;
        std::string key;
        std::size_t index = 0;
    };
    std::vector<Frame> stack;
    Parsed out;
    // Records nest at most three containers deep (/files/<id>/key); a value one level below is still seen
    // (so a wrong type is refused), and anything deeper belongs to a value that
    // is skipped, so it is not even built: deep nesting costs a few bytes a level, not a node and a path.
    constexpr int kept_depth = 4;
    // Runs inside the parser, which passes the number of containers open at that moment: 0 at the
    // start of the top-level value, 1 for the keys in it. A key therefore belongs to the top frame
    // when the stack size equals depth. Returning false drops the value from the document.
    const auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start: {
            if (depth >= kept_depth) return false;
            // The parser reports no end for a discarded container, so frames are kept in step by depth.
            stack.resize(static_cast<std::size_t>(depth));
            Frame f;
            f.object = event == Json::parse_event_t::object_start;
            if (!stack.empty()) {
                // The path step is the key just read in an object, or the running position in an
                // array. For {"files":{"x":{}}} the frames get the paths "", "/files" and
                // "/files/x".
                auto& top = stack.back();
                f.path = top.path + "/" + (top.object ? top.key : std::to_string(top.index++));
            }
            stack.push_back(std::move(f));
            return true;
        }
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            stack.resize(static_cast<std::size_t>(depth));
            return true;
        case Json::parse_event_t::key: {
            // Keys inside a dropped container are still reported but have no frame here, so they
            // are passed over; otherwise they would be charged to an outer object.
            if (depth > kept_depth || stack.size() != static_cast<std::size_t>(depth)) return true;
            auto& top = stack.back();
            top.key = parsed.get<std::string>();
            if (!top.keys.insert(top.key).second) out.repeated.insert(top.path + "/" + top.key);
            return true;
        }
        case Json::parse_event_t::value:
            // Plain values move the array position on too, as containers do above. Without this,
            // the object in [1,{}] would get the path /0 while read_record looks for /1.
            if (stack.size() == static_cast<std::size_t>(depth) && !stack.empty() && !stack.back().object)
                ++stack.back().index;
            return true;
        }
        return true;
    };
    std::size_t start = 0;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\n' || bytes[start] == '\r'))
        ++start;
    // Blank input gets a message of its own. The leading white space is only counted; the parser
    // still receives all the bytes.
    if (start == bytes.size()) return std::unexpected(DecodeError{"EOF while parsing a value"});
    try {
        // With exceptions on, malformed text and anything but white space after the value throw
        // and become a DecodeError. The last argument makes comments an error too.
        out.doc = Json::parse(bytes.begin(), bytes.end(), watch, true, false);
    } catch (const Json::exception& e) {
        return std::unexpected(DecodeError{e.what()});
    }
    return out;
}

// One field of a record: its key, whether it is required, and how a present value (null included) is read.
struct Field {
    std::string_view key;
    bool required;
    std::function<std::optional<std::string>(const Json&, const std::string& path)> read;
};

std::expected<void, DecodeError> read_record(const Parsed& p, const Json& value, const std::string& path,
                                             std::string_view record, std::span<const Field> fields) {
    // A record may come as an object or as an array of its values in table order, so moving an
    // entry in a field table changes what the array form means. Repeats are looked for over the
    // whole table before a field is read, so a repeated key is reported ahead of a missing or
    // mistyped one. Keys outside the table are ignored.
    if (value.is_object()) {
        for (const auto& f : fields) {
            if (p.repeated.contains(path + "/" + std::string(f.key)))
                return std::unexpected(DecodeError{"duplicate field `" + std::string(f.key) + "`"});
        }
        for (const auto& f : fields) {
            const auto it = value.find(f.key);
            // An absent key that is not required leaves the member at the value it was constructed
            // with. A key present with null goes to the reader instead, and the non-optional
            // readers refuse it.
            if (it == value.end()) {
                if (f.required) return std::unexpected(DecodeError{"missing field `" + std::string(f.key) + "`"});
                continue;
            }
            if (auto err = f.read(*it, path + "/" + std::string(f.key)))
                return std::unexpected(DecodeError{"field `" + std::string(f.key) + "`: " + *err});
        }
        return {};
    }
    if (value.is_array()) {
        // A short array is accepted as long as the places it lacks are not required. InfoDto needs
        // only its first, so ["x"] passes; a FileDto array of three values fails at index 3,
        // fileType, with "invalid length 3, expected struct FileDto with 6 elements".
        if (value.size() > fields.size())
            return std::unexpected(DecodeError{"trailing values in " + std::string(record) + " array"});
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= value.size()) {
                if (fields[i].required)
                    return std::unexpected(DecodeError{"invalid length " + std::to_string(value.size()) + ", expected " +
                                                       std::string(record) + " with " + std::to_string(fields.size()) +
                                                       " elements"});
                continue;
            }
            if (auto err = fields[i].read(value[i], path + "/" + std::to_string(i)))
                return std::unexpected(DecodeError{"field `" + std::string(fields[i].key) + "`: " + *err});
        }
        return {};
    }
    return std::unexpected(DecodeError{"invalid type, expected " + std::string(record)});
}

using Err = std::optional<std::string>;

auto string_into(std::string& out) {
    // The closure keeps a reference to the record's member, so a field table must not outlive the
    // record it fills. On a wrong type the member is left untouched.
    return [&out](const Json& v, const std::string&) -> Err {
        if (!v.is_string()) return "expected a string";
        out = v.get<std::string>();
        return std::nullopt;
    };
}
auto optional_string_into(std::optional<std::string>& out) {
    return [&out](const Json& v, const std::string&) -> Err {
        // Null counts as absent here: the optional stays as it was and no error is given.
        if (v.is_null()) return std::nullopt;
        if (!v.is_string()) return "expected a string or null";
        out = v.get<std::string>();
        return std::nullopt;
    };
}
auto bool_into(bool& out) {
    return [&out](const Json& v, const std::string&) -> Err {
        if (!v.is_boolean()) return "expected a boolean";
        out = v.get<bool>();
        return std::nullopt;
    };
}
auto optional_bool_into(std::optional<bool>& out) {
    return [&out](const Json& v, const std::string&) -> Err {
        if (v.is_null()) return std::nullopt;
        if (!v.is_boolean()) return "expected a boolean or null";
        out = v.get<bool>();
        return std::nullopt;
    };
}
// Whole non-negative JSON numbers only: no fraction, no exponent, no sign.
Err read_unsigned(const Json& v, std::uint64_t max, std::uint64_t& out) {
    // The parser stores 1.0, 1e3 and whole numbers too large for 64 bits as floating point, so
    // those end in the last branch as not an integer.
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        if (v.get<std::int64_t>() < 0) return "invalid value: negative integer";
        out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    } else {
        return "expected an integer";
    }
    // The number is already in out when this test refuses it, so the port readers pass a local and
    // copy it only on success. For a port, 65535 passes and 65536 does not, which makes the
    // narrowing to 16 bits exact.
    if (out > max) return "integer out of range";
    return std::nullopt;
}
auto port_into(std::uint16_t& out) {
    return [&out](const Json& v, const std::string&) -> Err {
        std::uint64_t n = 0;
        if (auto e = read_unsigned(v, 65535, n)) return e;
        out = static_cast<std::uint16_t>(n);
        return std::nullopt;
    };
}
auto optional_port_into(std::optional<std::uint16_t>& out) {
    return [&out](const Json& v, const std::string&) -> Err {
        if (v.is_null()) return std::nullopt;
        std::uint64_t n = 0;
        if (auto e = read_unsigned(v, 65535, n)) return e;
        out = static_cast<std::uint16_t>(n);
        return std::nullopt;
    };
}

std::expected<void, DecodeError> read_info(const Parsed& p, const Json& v, const std::string& path, InfoDto& d) {
    // Only alias is required. Port and protocol may be null here, unlike in decode_multicast,
    // where they are plain members and null is an error.
    const Field fields[] = {
        {"alias", true, string_into(d.alias)},
        {"version", false, string_into(d.version)},
        {"deviceModel", false, optional_string_into(d.device_model)},
        {"deviceType", false, optional_string_into(d.device_type)},
        {"fingerprint", false, string_into(d.fingerprint)},
        {"port", false, optional_port_into(d.port)},
        {"protocol", false, optional_string_into(d.protocol)},
        {"download", false, bool_into(d.download)},
    };
    return read_record(p, v, path, "struct InfoDto", fields);
}

std::expected<void, DecodeError> read_file(const Parsed& p, const Json& v, const std::string& path, FileDto& d) {
    const Field fields[] = {
        {"id", true, string_into(d.id)},
        {"fileName", true, string_into(d.file_name)},
        {"size", true,
         [&d](const Json& j, const std::string&) -> Err {
             // The limit is the full 64-bit range, so the range test cannot fail and the number
             // can go directly into the record.
             return read_unsigned(j, std::numeric_limits<std::uint64_t>::max(), d.size);
         }},
        {"fileType", true, string_into(d.file_type)},
        {"sha256", false, optional_string_into(d.sha256)},
        {"preview", false, optional_string_into(d.preview)},
    };
    return read_record(p, v, path, "struct FileDto", fields);
}

template <class T, class Reader>
std::expected<T, DecodeError> decode_with(std::string_view bytes, Reader reader) {
    // The record starts default-constructed, so its own defaults stand for what the input leaves
    // out. A failure drops the partly filled record. The empty starting path makes top-level keys
    // look like /alias, the form in which parse notes them.
    auto parsed = parse(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    T out;
    if (auto ok = reader(*parsed, parsed->doc, std::string(), out); !ok) return std::unexpected(ok.error());
    return out;
}

}  // namespace

std::string encode(const MulticastDto& d) {
    Ordered o;
    o["alias"] = d.alias;
    o["version"] = d.version;
    if (d.device_model) o["deviceModel"] = *d.device_model;
    if (d.device_type) o["deviceType"] = *d.device_type;
    o["fingerprint"] = d.fingerprint;
    o["port"] = d.port;
    o["protocol"] = d.protocol;
    o["download"] = d.download;
    if (d.announce) o["announce"] = *d.announce;
    if (d.announcement) o["announcement"] = *d.announcement;
    return dump(o);
}

std::string encode(const InfoDto& d) { return dump(info_json(d)); }
std::string encode(const FileDto& d) { return dump(file_json(d)); }

std::string encode(const PrepareUploadRequestDto& d) {
    Ordered o;
    o["info"] = info_json(d.info);
    // Starting from an explicit object makes an empty map come out as {}. A default-made value
    // would be written as null, which decode_prepare_request refuses as not a map.
    Ordered files = Ordered::object();
    for (const auto& [id, file] : d.files) files[id] = file_json(file);
    o["files"] = std::move(files);
    return dump(o);
}

std::string encode(const PrepareUploadResponseDto& d) {
    Ordered o;
    o["sessionId"] = d.session_id;
    Ordered files = Ordered::object();
    for (const auto& [id, token] : d.files) files[id] = token;
    o["files"] = std::move(files);
    return dump(o);
}

std::expected<MulticastDto, DecodeError> decode_multicast(std::string_view bytes) {
    return decode_with<MulticastDto>(bytes, [](const Parsed& p, const Json& v, const std::string& path, MulticastDto& d)
                                                -> std::expected<void, DecodeError> {
        const Field fields[] = {
            {"alias", true, string_into(d.alias)},
            {"version", false, string_into(d.version)},
            {"deviceModel", false, optional_string_into(d.device_model)},
            {"deviceType", false, optional_string_into(d.device_type)},
            {"fingerprint", false, string_into(d.fingerprint)},
            {"port", false, port_into(d.port)},
            {"protocol", false, string_into(d.protocol)},
            {"download", false, bool_into(d.download)},
            {"announce", false, optional_bool_into(d.announce)},
            {"announcement", false, optional_bool_into(d.announcement)},
        };
        return read_record(p, v, path, "struct MulticastDto", fields);
    });
}

std::expected<InfoDto, DecodeError> decode_info(std::string_view bytes) {
    return decode_with<InfoDto>(bytes, read_info);
}

std::expected<FileDto, DecodeError> decode_file(std::string_view bytes) {
    return decode_with<FileDto>(bytes, read_file);
}

std::expected<PrepareUploadRequestDto, DecodeError> decode_prepare_request(std::string_view bytes) {
    return decode_with<PrepareUploadRequestDto>(bytes, [](const Parsed& p, const Json& v, const std::string& path,
                                                          PrepareUploadRequestDto& d) -> std::expected<void, DecodeError> {
        std::optional<DecodeError> inner;
        const Field fields[] = {
            {"info", true,
             [&](const Json& j, const std::string& at) -> Err {
                 // An inner error is passed up as text and gains the outer field's name on the
                 // way: an info without alias ends as "field `info`: missing field `alias`".
                 if (auto r = read_info(p, j, at, d.info); !r) return r.error().message;
                 return std::nullopt;
             }},
            {"files", true,
             [&](const Json& j, const std::string& at) -> Err {
                 if (!j.is_object()) return "expected a map";
                 // The map's key goes into the path, so repeats inside one file entry are found
                 // under /files/<key>. The key and the entry's own id are not compared here.
                 for (const auto& [name, value] : j.items()) {
                     FileDto file;
                     if (auto r = read_file(p, value, at + "/" + name, file); !r) return r.error().message;
                     d.files[name] = std::move(file);
                 }
                 return std::nullopt;
             }},
        };
        return read_record(p, v, path, "struct PrepareUploadRequestDto", fields);
    });
}

std::expected<PrepareUploadResponseDto, DecodeError> decode_prepare_response(std::string_view bytes) {
    return decode_with<PrepareUploadResponseDto>(bytes, [](const Parsed& p, const Json& v, const std::string& path,
                                                           PrepareUploadResponseDto& d) -> std::expected<void, DecodeError> {
        const Field fields[] = {
            {"sessionId", true, string_into(d.session_id)},
            {"files", true,
             [&d](const Json& j, const std::string&) -> Err {
                 // One token that is not a string refuses the whole answer, and with it the tokens
                 // already read.
                 if (!j.is_object()) return "expected a map";
                 for (const auto& [name, value] : j.items()) {
                     if (!value.is_string()) return "expected a string";
                     d.files[name] = value.get<std::string>();
                 }
                 return std::nullopt;
             }},
        };
        return read_record(p, v, path, "struct PrepareUploadResponseDto", fields);
    });
}

// A given text is passed on as it is, even an empty or unknown one; only a missing value becomes
// desktop.
std::string device_type_or_default(const std::optional<std::string>& type) { return type.value_or("desktop"); }

std::optional<std::string> protocol_name(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (text->size() == 4) {
        // Only four-letter text can be http, so nothing else is copied. HTTP and Http give http;
        // ftp, https and an empty text give https; an absent value stays absent for the caller to
        // decide.
        std::string lowered = *text;
        for (auto& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lowered == "http") return "http";
    }
    return "https";
}

}  // namespace vellumtide::core::localsend
