#include "vellumtide/protocol/messages/peer_input.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vellumtide::protocol::messages {
namespace {

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

struct TextCase {
    std::string name;
    std::string input;
    bool accepted;
};

class TransferId : public testing::TestWithParam<TextCase> {};

TEST_P(TransferId, Check) { EXPECT_EQ(is_valid_transfer_id(GetParam().input), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, TransferId, testing::ValuesIn(std::vector<TextCase>{
    {"Bytes15", std::string(15, 'a'), false},
    {"Bytes16", std::string(16, 'a'), true},
    {"Bytes64AllKinds", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", true},
    {"Bytes65", std::string(65, 'a'), false},
    {"Dot", "abcdefghijklmno.", false},
    {"Space", "abcdefghijklmno ", false},
}), case_name<TextCase>);

class DtmfKey : public testing::TestWithParam<TextCase> {};

TEST_P(DtmfKey, Check) { EXPECT_EQ(is_valid_dtmf_key(GetParam().input), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, DtmfKey, testing::ValuesIn(std::vector<TextCase>{
    {"Digit", "5", true},
    {"Zero", "0", true},
    {"Star", "*", true},
    {"Hash", "#", true},
    {"Empty", "", false},
    {"TwoDigits", "55", false},
    {"Letter", "A", false},
    {"FullWidthDigit", "\uff15", false},
}), case_name<TextCase>);

// --- files offer --------------------------------------------------------------------------

FilesOffer plain_offer(std::size_t files) {
    FilesOffer offer;
    offer.id = "transfer-0000001";
    for (std::size_t i = 0; i < files; ++i) {
        offer.files.push_back(OfferedFile{"f" + std::to_string(i) + ".txt", 10, std::nullopt, std::nullopt});
    }
    return offer;
}

FilesOffer recording_offer(std::size_t markers, std::optional<std::string> label = "chapter") {
    FilesOffer offer = plain_offer(1);
    offer.recording = true;
    for (std::size_t i = 0; i < markers; ++i) {
        offer.markers.push_back(RecordingMarker{i * 1000, label});
    }
    return offer;
}

struct OfferCase {
    std::string name;
    std::function<FilesOffer()> make;
    bool accepted;
};

class FilesOfferCheck : public testing::TestWithParam<OfferCase> {};

TEST_P(FilesOfferCheck, Check) { EXPECT_EQ(is_valid_files_offer(GetParam().make()), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, FilesOfferCheck, testing::ValuesIn(std::vector<OfferCase>{
    {"OneFile", [] { return plain_offer(1); }, true},
    {"NoFiles", [] { return plain_offer(0); }, false},
    {"Files4999", [] { return plain_offer(4999); }, true},
    {"Files5000", [] { return plain_offer(5000); }, true},
    {"Files5001", [] { return plain_offer(5001); }, false},
    {"PlainWithMarker", [] { auto o = plain_offer(1); o.markers.push_back({0, std::nullopt}); return o; }, false},
    {"BadId", [] { auto o = plain_offer(1); o.id = "short"; return o; }, false},
    {"BadName", [] { auto o = plain_offer(1); o.files[0].name = ".."; return o; }, false},
    {"GoodFolder", [] { auto o = plain_offer(1); o.files[0].folder = "a/b"; return o; }, true},
    {"BadFolder", [] { auto o = plain_offer(1); o.files[0].folder = "a/../b"; return o; }, false},
    {"DigestUpper64", [] { auto o = plain_offer(1); o.files[0].blake3 = std::string(64, 'F'); return o; }, true},
    {"Digest63", [] { auto o = plain_offer(1); o.files[0].blake3 = std::string(63, 'a'); return o; }, false},
    {"Digest65", [] { auto o = plain_offer(1); o.files[0].blake3 = std::string(65, 'a'); return o; }, false},
    {"DigestWithG", [] { auto o = plain_offer(1); o.files[0].blake3 = std::string(63, 'a') + "g"; return o; }, false},
    {"RecordingNoMarkers", [] { return recording_offer(0); }, true},
    {"RecordingTwoFiles", [] { auto o = recording_offer(0); o.files.push_back(o.files[0]); return o; }, false},
    {"RecordingWithFolder", [] { auto o = recording_offer(0); o.files[0].folder = "a"; return o; }, false},
    {"RecordingNoFiles", [] { auto o = recording_offer(0); o.files.clear(); return o; }, false},
    {"Markers255", [] { return recording_offer(255); }, true},
    {"Markers256", [] { return recording_offer(256); }, true},
    {"Markers257", [] { return recording_offer(257); }, false},
    {"MarkerWithoutLabel", [] { return recording_offer(1, std::nullopt); }, true},
    {"LabelSpaces", [] { return recording_offer(1, "   "); }, false},
    {"LabelTab", [] { return recording_offer(1, "a\tb"); }, false},
    {"LabelNextLine", [] { return recording_offer(1, "a\u0085b"); }, false},
    {"Label255", [] { return recording_offer(1, std::string(255, 'x')); }, true},
    {"Label256", [] { return recording_offer(1, std::string(256, 'x')); }, true},
    {"Label257", [] { return recording_offer(1, std::string(257, 'x')); }, false},
}), case_name<OfferCase>);

// --- rename and clipboard image -------------------------------------------------------------

struct RenameCase {
    std::string name;
    std::string from;
    std::string to;
    bool accepted;
};

class Rename : public testing::TestWithParam<RenameCase> {};

TEST_P(Rename, Check) { EXPECT_EQ(is_valid_rename(GetParam().from, GetParam().to), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, Rename, testing::ValuesIn(std::vector<RenameCase>{
    {"Different", "Docs/a.txt", "Docs/b.txt", true},
    {"Same", "Docs/a.txt", "Docs/a.txt", false},
    {"BadSource", "/Docs/a.txt", "Docs/b.txt", false},
    {"BadDestination", "Docs/a.txt", "Docs/../b.txt", false},
}), case_name<RenameCase>);

struct ClipCase {
    std::string name;
    std::string mime;
    std::uint64_t size;
    bool accepted;
};

class ClipImage : public testing::TestWithParam<ClipCase> {};

TEST_P(ClipImage, Check) { EXPECT_EQ(is_valid_clip_image(GetParam().mime, GetParam().size), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, ClipImage, testing::ValuesIn(std::vector<ClipCase>{
    {"Png", "image/png", 100, true},
    {"Jpeg", "image/jpeg", 100, true},
    {"PngOtherCase", "image/PNG", 100, false},
    {"WithParameter", "image/png; q=1", 100, false},
    {"Gif", "image/gif", 100, false},
    {"SizeZero", "image/png", 0, false},
    {"SizeOne", "image/png", 1, true},
    {"SizeLimitLessOne", "image/png", 33'554'431, true},
    {"SizeLimit", "image/png", 33'554'432, true},
    {"SizeLimitPlusOne", "image/png", 33'554'433, false},
}), case_name<ClipCase>);

} // namespace
} // namespace vellumtide::protocol::messages
