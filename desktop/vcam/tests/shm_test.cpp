#include "vellumtide/vcam/shm.hpp"

#include "shm_fixture.hpp"
#include "vellumtide/vcam/convert.hpp"
#include "vellumtide/vcam/placeholder.hpp"
#include "vellumtide/vcam/texture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vellumtide::vcam::shm {
namespace {

using testing::as_other_user;
using testing::ShmNamespace;

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    return px;
}

std::vector<std::uint8_t> placeholder_of(std::uint32_t w, std::uint32_t h, std::string_view name) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    placeholder::render(px, w, h, name);
    return px;
}

template <typename T>
void poke(std::uint8_t* base, std::size_t offset, T value) {
    std::memcpy(base + offset, &value, sizeof value);
}

struct NameCase {
    const char* name;
    std::string input;
    std::string stored;
};
class NameCut : public ::testing::TestWithParam<NameCase> {};
TEST_P(NameCut, KeepsWholeCharactersWithinTwentyFourBytes) {
    std::uint8_t header[header_bytes];
    std::memset(header, 0xAA, sizeof header);
    write_name(header, GetParam().input);
    const std::string stored(reinterpret_cast<const char*>(header + off_name), GetParam().stored.size());
    EXPECT_EQ(stored, GetParam().stored);
    for (std::size_t i = GetParam().stored.size(); i < name_bytes; ++i) EXPECT_EQ(header[off_name + i], 0) << i;
    EXPECT_EQ(header[off_name + name_bytes], 0xAA) << "wrote past the field";
}
INSTANTIATE_TEST_SUITE_P(
    Names, NameCut,
    ::testing::Values(NameCase{"short", "Pixel 8", "Pixel 8"},
                      NameCase{"thirty_ascii", "abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
                      // 22 ASCII bytes then a three-byte character: it would end at byte 25, so it goes.
                      NameCase{"split_character", "0123456789012345678901\xE2\x82\xAC", "0123456789012345678901"},
                      NameCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NameRead, FullFieldIsReadWhole) {
    std::uint8_t header[header_bytes] = {};
    std::memset(header + off_name, 'x', name_bytes);
    EXPECT_EQ(read_name(header), std::string(24, 'x'));
    header[off_name] = 0xFF;
    header[off_name + 1] = 0;
    EXPECT_EQ(read_name(header), "\xEF\xBF\xBD");
}

class FrameMapping : public ShmNamespace {};

TEST_F(FrameMapping, FreshMappingHasMagicVersionAndNoPicture) {
    auto reader = attach(frame_mapping_global);
    ASSERT_TRUE(reader) << std::hex << reader.error();
    const std::uint8_t* base = (*reader)->mapping().data();
    EXPECT_EQ(std::memcmp(base, "CVTV", 4), 0);
    EXPECT_EQ(base[off_version], 1);
    EXPECT_EQ((*reader)->mapping().size(), 33177728u);
    // Counter 0 is even but means never written: the card, with no name.
    std::vector<std::uint8_t> out(1280 * 720 * 4);
    EXPECT_FALSE((*reader)->read_frame(1280, 720, out).picture);
    EXPECT_EQ(out, placeholder_of(1280, 720, ""));
}

TEST_F(FrameMapping, WrittenPictureIsReadAtItsSizeAndScaled) {
    auto reader = attach(frame_mapping_global);
    ASSERT_TRUE(reader);
    auto writer_mapping = open_mapping(frame_mapping_global, frame_mapping_bytes);
    ASSERT_TRUE(writer_mapping);
    FrameWriter writer(std::move(*writer_mapping));
    auto picture = solid(1920, 1080, 10, 200, 30);
    picture[4 * 5] = 99;  // one odd pixel shows the copy is a copy, not a fill
    writer.write_frame("Pixel", 1920, 1080, 777, picture, false);
    EXPECT_EQ(read_sequence(writer.mapping().data()), 2u);

    std::vector<std::uint8_t> out(1920 * 1080 * 4);
    auto got = (*reader)->read_frame(1920, 1080, out);
    EXPECT_TRUE(got.picture);
    EXPECT_EQ(got.timestamp, 777u);
    EXPECT_EQ(out, picture);

    // Same aspect: scaled with no bars. Another aspect: bars.
    std::vector<std::uint8_t> small(1280 * 720 * 4);
    EXPECT_TRUE((*reader)->read_frame(1280, 720, small).picture);
    EXPECT_EQ(small[1280 * 4 * 360 + 4 * 640 + 1], 200);
    std::vector<std::uint8_t> tall(1280 * 1024 * 4);
    EXPECT_TRUE((*reader)->read_frame(1280, 1024, tall).picture);
    std::uint32_t top;
    std::memcpy(&top, tall.data(), 4);
    EXPECT_EQ(top, letterbox_bar);
    EXPECT_EQ(tall[1280 * 4 * 512 + 1], 200);

    // The idle update keeps the name and takes the picture away.
    writer.write_idle("Pixel 8");
    EXPECT_FALSE((*reader)->read_frame(1280, 720, small).picture);
    EXPECT_EQ(small, placeholder_of(1280, 720, "Pixel 8"));
}

TEST_F(FrameMapping, BusyWriterGivesLastGoodPictureOnlyAtTheSameSize) {
    auto reader = attach(frame_mapping_global);
    ASSERT_TRUE(reader);
    auto mapping = open_mapping(frame_mapping_global, frame_mapping_bytes);
    ASSERT_TRUE(mapping);
    FrameWriter writer(std::move(*mapping));
    const auto picture = solid(640, 360, 1, 2, 3);
    writer.write_frame("P", 640, 360, 5, picture, false);
    std::vector<std::uint8_t> out(640 * 360 * 4);
    ASSERT_TRUE((*reader)->read_frame(640, 360, out).picture);

    // A write that never finishes (the counter stays odd) while new pixels are half in.
    std::uint8_t* base = writer.mapping().data();
    (void)begin_update(base);
    std::memset(base + off_pixels, 0x77, 1000);
    std::vector<std::uint8_t> again(640 * 360 * 4);
    auto got = (*reader)->read_frame(640, 360, again);
    EXPECT_TRUE(got.picture);
    EXPECT_EQ(got.timestamp, 5u);
    EXPECT_EQ(again, picture);
    {
        // The library's stream takes the same picture from the reader's own buffer.
        const auto view = (*reader)->read_view(640, 360);
        EXPECT_TRUE(view.result.picture);
        EXPECT_EQ(view.result.timestamp, 5u);
        EXPECT_TRUE(std::ranges::equal(view.pixels, picture));
    }
    std::vector<std::uint8_t> other(320 * 180 * 4);
    EXPECT_FALSE((*reader)->read_frame(320, 180, other).picture);
    EXPECT_EQ(other, placeholder_of(320, 180, "P"));
}

TEST_F(FrameMapping, ZeroSizeOrShortBufferWritesNothing) {
    auto reader = attach(frame_mapping_global);
    ASSERT_TRUE(reader);
    std::vector<std::uint8_t> out(100, 0x5A);
    EXPECT_FALSE((*reader)->read_frame(0, 10, out).picture);
    EXPECT_FALSE((*reader)->read_frame(10, 10, out).picture);
    EXPECT_EQ(out, std::vector<std::uint8_t>(100, 0x5A));
}

struct HostileHeader {
    const char* name;
    std::uint32_t width, height, has_frame;
};
class HostileFrameHeader : public ShmNamespace, public ::testing::WithParamInterface<HostileHeader> {};
TEST_P(HostileFrameHeader, IsRefusedWithoutReadingOutsideTheMapping) {
    auto reader = attach(frame_mapping_global);
    ASSERT_TRUE(reader);
    std::uint8_t* base = (*reader)->mapping().data();
    const std::uint64_t odd = begin_update(base);
    poke(base, off_width, GetParam().width);
    poke(base, off_height, GetParam().height);
    poke<std::uint32_t>(base, off_stride, 0xFFFFFFFF);
    poke<std::uint32_t>(base, off_has_frame, GetParam().has_frame);
    std::memset(base + off_name, 'N', name_bytes);
    end_update(base, odd);
    std::vector<std::uint8_t> out(64 * 36 * 4);
    EXPECT_FALSE((*reader)->read_frame(64, 36, out).picture);
    EXPECT_EQ(out, placeholder_of(64, 36, std::string(24, 'N')));
}
INSTANTIATE_TEST_SUITE_P(Headers, HostileFrameHeader,
                         ::testing::Values(HostileHeader{"too_wide", 3841, 2, 1}, HostileHeader{"too_tall", 2, 2161, 1},
                                           HostileHeader{"area_overflows", 0xFFFFFFFF, 0xFFFFFFFF, 1},
                                           HostileHeader{"area_wraps_32_bits", 65536, 65536, 1},
                                           HostileHeader{"zero_width", 0, 1080, 1},
                                           HostileHeader{"has_frame_other", 64, 36, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameMapping, LargestPictureFillsTheMappingExactly) {
    auto reader = attach(frame_mapping_global);
    ASSERT_TRUE(reader);
    auto mapping = open_mapping(frame_mapping_global, frame_mapping_bytes);
    ASSERT_TRUE(mapping);
    FrameWriter writer(std::move(*mapping));
    auto big = solid(3840, 2160, 9, 8, 7);
    writer.write_frame("", 3840, 2160, 1, big, false);
    std::vector<std::uint8_t> out(3840ull * 2160 * 4);
    EXPECT_TRUE((*reader)->read_frame(3840, 2160, out).picture);
    EXPECT_EQ(out.back(), 255);
    EXPECT_EQ(out[out.size() - 2], 7);
}

TEST_F(FrameMapping, OversizedPictureIsDownscaledAndShortBufferIgnored) {
    auto reader = attach(frame_mapping_global);
    ASSERT_TRUE(reader);
    auto mapping = open_mapping(frame_mapping_global, frame_mapping_bytes);
    ASSERT_TRUE(mapping);
    FrameWriter writer(std::move(*mapping));
    const std::uint8_t* base = writer.mapping().data();

    std::vector<std::uint8_t> short_buffer(1920 * 1080 * 4 - 1);
    writer.write_frame("", 1920, 1080, 1, short_buffer, false);
    EXPECT_EQ(read_sequence(base), 0u);

    // Columns carry their index so the mapping of output to input columns can be read back.
    std::vector<std::uint8_t> wide(4096ull * 2160 * 4);
    for (std::size_t y = 0; y < 2160; ++y)
        for (std::uint32_t x = 0; x < 4096; ++x) std::memcpy(wide.data() + (y * 4096 + x) * 4, &x, 4);
    writer.write_frame("", 4096, 2160, 1, wide, false);
    std::uint32_t w, h;
    std::memcpy(&w, base + off_width, 4);
    std::memcpy(&h, base + off_height, 4);
    EXPECT_EQ(w, 3840u);
    EXPECT_EQ(h, 2160u);
    for (std::uint32_t j : {0u, 1u, 15u, 1919u, 3839u}) {
        std::uint32_t col;
        std::memcpy(&col, base + off_pixels + (std::size_t{7} * 3840 + j) * 4, 4);
        EXPECT_EQ(col, std::uint64_t{j} * 4096 / 3840) << j;
    }
    // Mirrored, the same clamp reads from the other end.
    writer.write_frame("", 4096, 2160, 1, wide, true);
    std::uint32_t first;
    std::memcpy(&first, base + off_pixels, 4);
    EXPECT_EQ(first, 4095u);
}

TEST_F(FrameMapping, ExistingObjectSmallerThanTheContractIsRefused) {
    const std::string sys = system_name(frame_mapping_local);
    const int fd = ::shm_open(sys.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
    EXPECT_FALSE(open_mapping(frame_mapping_local, frame_mapping_bytes));
    EXPECT_FALSE(create_mapping(frame_mapping_local, frame_mapping_bytes));
    remove_mapping(frame_mapping_local);
}

// Another local user knows the names (they carry the uid and a hash of the data folder's path) and may make an
// object under one before the program does. Whatever they leave there is refused, and nothing is written
// into it: not the magic, let alone a picture.
struct Planted {
    const char* name;
    bool by_other_user;
    mode_t mode;
    bool as_link;  // the name is a link to the planted object
    int error;
};
class PlantedObject : public ShmNamespace, public ::testing::WithParamInterface<Planted> {
protected:
    void TearDown() override {
        ::unlink(target().c_str());
        ShmNamespace::TearDown();
    }
    std::string target() const { return "/dev/shm" + system_name("planted"); }
};

TEST_P(PlantedObject, IsRefusedAndNothingIsWrittenIntoIt) {
    const Planted& c = GetParam();
    if (c.by_other_user && ::geteuid() != 0) GTEST_SKIP() << "only root may act as another user";
    const std::string path = "/dev/shm" + system_name(frame_mapping_local);
    const std::string object = c.as_link ? target() : path;
    const auto plant = [&] {
        const int fd = ::open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        const auto size = static_cast<off_t>(frame_mapping_bytes);
        if (fd < 0 || ::fchmod(fd, c.mode) != 0 || ::ftruncate(fd, size) != 0) return 1;
        ::close(fd);
        return c.as_link && ::symlink(object.c_str(), path.c_str()) != 0 ? 2 : 0;
    };
    ASSERT_EQ(c.by_other_user ? as_other_user(plant) : plant(), 0);

    // The program's writer makes its own mapping under this name; the library's reader falls back to it too.
    const auto made = create_mapping(frame_mapping_local, frame_mapping_bytes);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), hresult_from_errno(c.error));
    EXPECT_FALSE(open_mapping(frame_mapping_local, frame_mapping_bytes));
    EXPECT_FALSE(attach(frame_mapping_local));

    const int fd = ::open(object.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> head(header_bytes, 0xAA);
    ASSERT_EQ(::pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ::close(fd);
    EXPECT_EQ(std::ranges::count(head, 0), static_cast<std::ptrdiff_t>(head.size())) << "something was written into it";
}
INSTANTIATE_TEST_SUITE_P(
    Objects, PlantedObject,
    ::testing::Values(Planted{"another_users_open_to_all", true, 0666, false, EACCES},
                      Planted{"another_users_private", true, 0600, false, EACCES},
                      Planted{"ours_open_to_others", false, 0644, false, EACCES},
                      Planted{"a_link_to_another_users", true, 0666, true, ELOOP}),
    [](const auto& info) { return std::string(info.param.name); });

// What another user would do to a mapping of ours: open it to read the pictures, shrink it so that the next
// access past its end kills the program, or put their own in its place. None of it is allowed them, so the
// writer goes on writing the largest picture.
TEST_F(FrameMapping, AnotherUserCanNeitherReadNorShrinkNorReplaceOurs) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may act as another user";
    auto mapping = create_mapping(frame_mapping_local, frame_mapping_bytes);
    ASSERT_TRUE(mapping);
    FrameWriter writer(std::move(*mapping));
    const std::string sys = system_name(frame_mapping_local);
    const std::string path = "/dev/shm" + sys;
    EXPECT_EQ(as_other_user([&] {
                  for (const int flags : {O_RDWR, O_RDONLY})
                      if (::shm_open(sys.c_str(), flags, 0) >= 0 || errno != EACCES) return 1;
                  if (::truncate(path.c_str(), 4096) == 0) return 2;
                  if (::shm_unlink(sys.c_str()) == 0) return 3;
                  return 0;
              }),
              0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), frame_mapping_bytes);
    const auto px = solid(max_width, max_height, 1, 2, 3);
    writer.write_frame("Phone", max_width, max_height, 9, px, false);
    EXPECT_EQ(writer.mapping().data()[frame_mapping_bytes - 2], 3) << "the last pixel is written";
}

// A killed program leaves its texture ring and its mapping; the next start removes them, and only them: a live
// program's ring, a mapping a reader holds and another user's objects stay.
TEST_F(FrameMapping, TheLeftoversOfAnEndedProgramAreSwept) {
    const pid_t killed = ::fork();
    if (killed == 0) {
        std::vector<texture::SharedTexture> ring;
        for (std::uint32_t slot = 0; slot < 3; ++slot) {
            const auto name = texture_name(static_cast<std::uint32_t>(::getpid()), 7, slot);
            auto made = texture::SharedTexture::create(name, 64, 64);
            if (!made) ::_exit(1);
            ring.push_back(std::move(*made));
        }
        auto mapping = create_mapping(frame_mapping_local, frame_mapping_bytes);
        if (!mapping) ::_exit(1);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not make its ring";
    const auto exists = [](const std::string& name) {
        return ::access(("/dev/shm" + system_name(name)).c_str(), F_OK) == 0;
    };
    std::vector<std::string> left;
    for (std::uint32_t slot = 0; slot < 3; ++slot)
        left.push_back(texture_name(static_cast<std::uint32_t>(killed), 7, slot));
    for (const auto& name : left) ASSERT_TRUE(exists(name)) << name;
    ASSERT_TRUE(exists(std::string(frame_mapping_local)));

    std::vector<texture::SharedTexture> live;
    for (std::uint32_t slot = 0; slot < 3; ++slot) {
        const auto name = texture_name(static_cast<std::uint32_t>(::getpid()), 8, slot);
        auto made = texture::SharedTexture::create(name, 64, 64);
        ASSERT_TRUE(made);
        live.push_back(std::move(*made));
    }
    auto held = create_mapping(frame_mapping_global, frame_mapping_bytes);
    ASSERT_TRUE(held);
    const std::string foreign = texture_name(static_cast<std::uint32_t>(killed), 9, 0);
    const std::string foreign_sys = system_name(foreign);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(as_other_user([&] {
                      const int fd = ::shm_open(foreign_sys.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                      return fd >= 0 ? 0 : 1;
                  }),
                  0);
    }

    // Any program of this user starting meanwhile (a suite running beside this one) sweeps the same leftovers,
    // so what is checked is that they are gone, not how many this sweep removed itself.
    (void)sweep_leftovers();
    for (const auto& name : left) EXPECT_FALSE(exists(name)) << name;
    EXPECT_FALSE(exists(std::string(frame_mapping_local))) << "nobody held it";
    for (std::uint32_t slot = 0; slot < 3; ++slot)
        EXPECT_TRUE(exists(texture_name(static_cast<std::uint32_t>(::getpid()), 8, slot))) << "a live program's ring";
    EXPECT_TRUE(exists(std::string(frame_mapping_global))) << "a held mapping";
    if (root) {
        EXPECT_TRUE(exists(foreign)) << "another user's object";
        ::shm_unlink(foreign_sys.c_str());
    }
    for (std::uint32_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(live[slot].acquire(0), S_OK) << "the live ring still works";
}

TEST_F(FrameMapping, OpenFailsWithoutTheLibrarysMapping) {
    auto opened = open_mapping(frame_mapping_global, frame_mapping_bytes);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), hresult_from_errno(ENOENT));
}

// A writer in another process hammers whole frames whose every pixel carries the frame's number, and whose
// timestamp is that number too: a reader that ever mixes two frames sees two values. The writer goes on until
// the reader has read many different frames, so the reads overlap the writes however the two are scheduled.
TEST_F(FrameMapping, ReaderInAnotherProcessNeverSeesATornFrame) {
    auto reader = attach(frame_mapping_global);
    ASSERT_TRUE(reader);
    int go[2];
    int stop[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[0]);
        ::close(stop[1]);
        (void)::fcntl(stop[0], F_SETFL, O_NONBLOCK);
        auto mapping = open_mapping(frame_mapping_global, frame_mapping_bytes);
        if (!mapping) ::_exit(2);
        FrameWriter writer(std::move(*mapping));
        std::vector<std::uint32_t> px(320 * 240);
        (void)::write(go[1], "g", 1);
        // Until the reader closes its end; bounded, should it never do so.
        std::uint32_t n = 0;
        char ignored = 0;
        while (n < 10'000'000 && ::read(stop[0], &ignored, 1) != 0) {
            ++n;
            std::fill(px.begin(), px.end(), n);
            writer.write_frame("W", 320, 240, n, std::span(reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 4), false);
        }
        (void)::write(go[1], &n, sizeof n);
        ::_exit(0);
    }
    ::close(go[1]);
    ::close(stop[0]);
    char c;
    ASSERT_EQ(::read(go[0], &c, 1), 1);
    std::vector<std::uint8_t> out(320 * 240 * 4);
    std::vector<std::uint32_t> expected(320 * 240);
    std::set<std::uint64_t> seen;
    int torn = 0;
    for (long i = 0; seen.size() < 200 && i < 100'000'000; ++i) {
        const auto got = (*reader)->read_frame(320, 240, out);
        if (!got.picture) continue;
        seen.insert(got.timestamp);
        std::fill(expected.begin(), expected.end(), static_cast<std::uint32_t>(got.timestamp));
        torn += std::memcmp(out.data(), expected.data(), out.size()) != 0;
    }
    ::close(stop[1]);
    std::uint32_t last_written = 0;
    EXPECT_EQ(::read(go[0], &last_written, sizeof last_written), static_cast<ssize_t>(sizeof last_written));
    ::close(go[0]);
    EXPECT_EQ(torn, 0) << "of " << seen.size() << " frames";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen.size(), 200U) << "the reader never saw the writer's frames change";
    // After the writer is done, the last frame is read cleanly.
    const auto last = (*reader)->read_frame(320, 240, out);
    EXPECT_TRUE(last.picture);
    EXPECT_EQ(last.timestamp, last_written);
}

struct DescriptorCase {
    const char* name;
    GpuFrameDescriptor descriptor;
    bool valid;
};
GpuFrameDescriptor good_descriptor() {
    GpuFrameDescriptor d;
    d.pid = 42;
    d.slot = 2;
    d.session = 0x1122334455667788ull;
    d.texture_width = 1920;
    d.texture_height = 1088;
    d.visible_width = 1920;
    d.visible_height = 1080;
    d.frame_number = 7;
    d.adapter_luid = 0xAABBCCDD00112233ull;
    return d;
}
template <typename F>
GpuFrameDescriptor with(F change) {
    auto d = good_descriptor();
    change(d);
    return d;
}
class DescriptorLimits : public ::testing::TestWithParam<DescriptorCase> {};
TEST_P(DescriptorLimits, AreCheckedBeforeUse) {
    const auto bytes = encode_descriptor(GetParam().descriptor);
    auto checked = validate_descriptor(bytes);
    EXPECT_EQ(checked ? S_OK : checked.error(), GetParam().valid ? S_OK : E_INVALIDARG);
}
INSTANTIATE_TEST_SUITE_P(
    Descriptors, DescriptorLimits,
    ::testing::Values(DescriptorCase{"good", good_descriptor(), true},
                      DescriptorCase{"texture_2192", with([](auto& d) { d.texture_height = 2192; }), true},
                      DescriptorCase{"texture_2194", with([](auto& d) { d.texture_height = 2194; }), false},
                      DescriptorCase{"odd_visible_height", with([](auto& d) { d.visible_height = 1081; }), false},
                      DescriptorCase{"slot_3", with([](auto& d) { d.slot = 3; }), false},
                      DescriptorCase{"pid_0", with([](auto& d) { d.pid = 0; }), false},
                      DescriptorCase{"flags_4", with([](auto& d) { d.color_flags = 4; }), false},
                      DescriptorCase{"visible_wider", with([](auto& d) { d.visible_width = 1922; }), false},
                      DescriptorCase{"texture_3842", with([](auto& d) { d.texture_width = 3842; d.visible_width = 3842; }), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Descriptor, LayoutIsFieldByFieldLittleEndian) {
    const auto bytes = encode_descriptor(good_descriptor());
    EXPECT_EQ(bytes[0], 42);
    EXPECT_EQ(bytes[4], 2);
    EXPECT_EQ(bytes[8], 0x88);
    EXPECT_EQ(bytes[15], 0x11);
    EXPECT_EQ(bytes[20] | bytes[21] << 8, 1088);
    EXPECT_EQ(bytes[40], 7);
    EXPECT_EQ(bytes[48], 0x33);
    EXPECT_EQ(decode_descriptor(bytes), good_descriptor());
    const std::uint8_t short_blob[55] = {};
    EXPECT_FALSE(validate_descriptor(short_blob));
}

class GpuMapping : public ShmNamespace {};
TEST_F(GpuMapping, PublishWithdrawAndUnreadableStates) {
    auto mapping = create_mapping(gpu_mapping_global, gpu_mapping_bytes);
    ASSERT_TRUE(mapping);
    std::uint8_t* base = mapping->data();
    std::vector<std::uint8_t> blob;
    EXPECT_EQ(read_descriptor(base, blob), DescriptorRead::None);
    publish_descriptor(base, good_descriptor());
    ASSERT_EQ(read_descriptor(base, blob), DescriptorRead::Good);
    EXPECT_EQ(blob.size(), descriptor_bytes);
    (void)begin_update(base);
    EXPECT_EQ(read_descriptor(base, blob), DescriptorRead::Unreadable);
    end_update(base, read_sequence(base));
    withdraw_descriptor(base);
    EXPECT_EQ(read_descriptor(base, blob), DescriptorRead::None);
    poke<std::uint32_t>(base, off_valid, 1);
    poke<std::uint32_t>(base, off_blob_length, 257);
    EXPECT_EQ(read_descriptor(base, blob), DescriptorRead::None);
}

TEST(SessionId, TwoSessionsDiffer) { EXPECT_NE(new_session_id(), new_session_id()); }

TEST(TextureName, IsDecimalWithoutPadding) {
    EXPECT_EQ(texture_name(1234, 18446744073709551615ull, 0), "Global\\VellumtideVcamGpu_1234_18446744073709551615_0");
}

// Two users, or two instances on two data folders, never meet in one mapping; one folder written two ways is one.
TEST(MappingNames, EachUserAndDataFolderHasItsOwn) {
    const std::string user = "u" + std::to_string(::getuid()) + "-";
    const auto a = instance_namespace("/srv/data/a");
    EXPECT_TRUE(a.starts_with(user)) << a;
    EXPECT_EQ(a.find('/'), std::string::npos) << a;
    EXPECT_NE(a, instance_namespace("/srv/data/b"));
    EXPECT_EQ(a, instance_namespace("/srv/data/x/../a/"));

    const char* kept = std::getenv("VELLUMTIDE_VCAM_NAMESPACE");
    const std::optional<std::string> before = kept ? std::optional<std::string>(kept) : std::nullopt;
    ::unsetenv("VELLUMTIDE_VCAM_NAMESPACE");
    EXPECT_EQ(system_name(frame_mapping_global), "/" + user + "Global\\VellumtideVcamFrame_v2");
    use_instance("/srv/data/a");
    EXPECT_EQ(system_name(frame_mapping_global), "/" + a + "Global\\VellumtideVcamFrame_v2");
    use_instance("/srv/data/b");
    EXPECT_EQ(system_name(frame_mapping_global), "/" + a + "Global\\VellumtideVcamFrame_v2") << "a namespace set stays";
    if (before) ::setenv("VELLUMTIDE_VCAM_NAMESPACE", before->c_str(), 1);
    else ::unsetenv("VELLUMTIDE_VCAM_NAMESPACE");
}

}  // namespace
}  // namespace vellumtide::vcam::shm
