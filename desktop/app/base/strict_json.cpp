#include "base/strict_json.hpp"

#include "vellumtide/encoding/json_nesting.hpp"

#include <unordered_map>

namespace vellumtide::desktop::strict_json {
namespace {

using Json = nlohmann::ordered_json;

/// Escapes a member name for a JSON pointer.
std::string pointer_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

/// Where the parser stopped and what kind of fault it found there, without the bytes it read: the file may be
/// anything (someone's secrets, terminal escapes) and the text goes to the log. The parser's words are
/// "[json.exception.parse_error.101] parse error at line L, column C: <kind>; last read: '<bytes>'".
std::string fault_kind(const std::exception& ex) {
    std::string_view words = ex.what();
    if (const auto cut = words.find("; last read:"); cut != std::string_view::npos) words = words.substr(0, cut);
    if (const auto column = words.find(", column "); column != std::string_view::npos) {
        if (const auto colon = words.find(": ", column); colon != std::string_view::npos) words = words.substr(colon + 2);
    } else if (const auto close = words.find("] "); close != std::string_view::npos) {
        words = words.substr(close + 2);
    }
    return std::string(words);
}

std::string fault_text(std::size_t position, const std::exception& ex) {
    return "at byte " + std::to_string(position) + ": " + fault_kind(ex);
}

/// Builds the value as the parser reports it, noting repeated members.
class Builder final : public nlohmann::json_sax<Json> {
public:
    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t&) override {
        m_error = "binary values are not JSON";
        return false;
    }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& key) override {
        auto& frame = m_stack.back();
        if (frame.members.contains(key)) m_duplicates.push_back(Duplicate{frame.pointer, key});
        frame.key = std::move(key);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        m_error = fault_text(position, ex);
        return false;
    }

    [[nodiscard]] Parsed take() { return Parsed{std::move(m_root), std::move(m_duplicates)}; }
    [[nodiscard]] const std::string& error() const { return m_error; }

private:
    struct Frame {
        Json value;
        std::string pointer;
        std::string key;
        /// Where each member of an object stands: the ordered map itself finds a name only by walking its
        /// members, which made a large object quadratic to read.
        std::unordered_map<std::string, std::size_t> members;
    };

    std::string child_pointer() const {
        if (m_stack.empty()) return {};
        const auto& parent = m_stack.back();
        if (parent.value.is_object()) return parent.pointer + "/" + pointer_token(parent.key);
        return parent.pointer + "/" + std::to_string(parent.value.size());
    }
    bool open(Json value) {
        std::string pointer = child_pointer();
        m_stack.push_back(Frame{std::move(value), std::move(pointer), {}, {}});
        return true;
    }
    bool put(Json value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return true;
        }
        auto& frame = m_stack.back();
        if (!frame.value.is_object()) {
            frame.value.push_back(std::move(value));
            return true;
        }
        auto& members = frame.value.get_ref<Json::object_t&>();
        if (const auto found = frame.members.find(frame.key); found != frame.members.end()) {
            members.begin()[static_cast<std::ptrdiff_t>(found->second)].second = std::move(value);
            return true;
        }
        // Appended past the map's own search, which the index above has already done.
        static_cast<Json::object_t::Container&>(members).emplace_back(frame.key, std::move(value));
        frame.members.emplace(std::move(frame.key), members.size() - 1);
        return true;
    }
    bool close() {
        Json done = std::move(m_stack.back().value);
        m_stack.pop_back();
        return put(std::move(done));
    }

    std::vector<Frame> m_stack;
    Json m_root;
    std::vector<Duplicate> m_duplicates;
    std::string m_error;
};

}  // namespace

JsonResult<Parsed> parse(std::string_view text) {
    namespace nesting = platform::encoding::json;
    // Each level costs the builder a frame and a longer pointer: a text of brackets alone would cost the
    // square of its size.
    if (!nesting::nesting_within(text))
        return std::unexpected(JsonError{JsonError::Kind::Malformed,
                                         "nested deeper than " + std::to_string(nesting::max_nesting) + " levels"});
    Builder builder;
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected(JsonError{JsonError::Kind::Malformed, fault_text(e.byte, e)});
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(JsonError{JsonError::Kind::Malformed, fault_kind(e)});
    }
    if (!ok)
        return std::unexpected(JsonError{JsonError::Kind::Malformed,
                                         builder.error().empty() ? std::string("not JSON") : builder.error()});
    return builder.take();
}

JsonResult<nlohmann::ordered_json> parse_unique(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (!parsed->duplicates.empty())
        return std::unexpected(JsonError{JsonError::Kind::Duplicate,
                                         "the member \"" + parsed->duplicates.front().key + "\" occurs twice"});
    return std::move(parsed->value);
}

}  // namespace vellumtide::desktop::strict_json
