// The closed word sets of input records: a word is matched exactly (case, blanks), may come as a byte string,
// and one outside the set fails the record naming the words it could have been.

#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace vellumtide::protocol::messages {
namespace {

/// {type, FIELD: WORD} with the word as text, or as a byte string when `bytes`.
std::vector<std::uint8_t> body(std::string_view type, std::string_view field, std::string_view word, bool bytes,
                               std::string_view more_field = {}, std::string_view more_word = {}) {
    cbor::MapBuilder map;
    cbor::put_text(map, "type", type);
    if (bytes) map.entry(field).bytes(std::span(reinterpret_cast<const std::uint8_t*>(word.data()), word.size()));
    else cbor::put_text(map, field, word);
    if (!more_field.empty()) cbor::put_text(map, more_field, more_word);
    return map.finish();
}

TEST(RecordWords, AWordOutsideItsSetFailsTheRecordNamingTheSet) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
        bool mirror;
        std::string error;  // empty: read
    };
    const std::vector<Case> cases{
        {"touch down", body("touch", "action", "down", false, "x", ""), true, ""},
        {"touch hold", body("touch", "action", "hold", false), true,
         "unknown variant `hold`, expected one of `down`, `move`, `up`"},
        {"touch as bytes", body("touch", "action", "move", true), true, ""},
        {"capital word", body("touch", "action", "Down", false), true,
         "unknown variant `Down`, expected one of `down`, `move`, `up`"},
        {"word with a blank", body("touch", "action", "down ", false), true,
         "unknown variant `down `, expected one of `down`, `move`, `up`"},
        {"empty word", body("button", "button", "", false), false,
         "unknown variant ``, expected one of `left`, `right`, `middle`"},
        {"invalid UTF-8 bytes", body("button", "button", "l\xFF", true), false,
         "unknown variant `l\xEF\xBF\xBD`, expected one of `left`, `right`, `middle`"},
        {"slide black", body("slide", "action", "black", false), false, ""},
        {"slide pause", body("slide", "action", "pause", false), false,
         "unknown variant `pause`, expected one of `next`, `previous`, `start`, `stop`, `black`"},
    };
    for (const auto& c : cases) {
        std::string error;
        if (c.mirror) {
            auto read = decode_mirror_input(c.body);
            if (!read) error = read.error().text;
        } else {
            auto read = decode_remote_input(c.body);
            if (!read) error = read.error().text;
        }
        // Touch records need more fields than the word: only the word's own failure is looked at there.
        if (c.error.empty()) EXPECT_EQ(error.find("unknown variant"), std::string::npos) << c.name << ": " << error;
        else EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(RecordWords, TheFailureTextJoinsTwoWordsWithOr) {
    const std::array<std::string_view, 2> two{"photo", "scan"};
    EXPECT_EQ(unknown_variant("", two), "unknown variant ``, expected `photo` or `scan`");
    const std::array<std::string_view, 2> kinds{"text", "image"};
    EXPECT_EQ(unknown_variant("video", kinds), "unknown variant `video`, expected `text` or `image`");
}

}  // namespace
}  // namespace vellumtide::protocol::messages
