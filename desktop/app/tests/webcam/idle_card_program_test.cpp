// The running program with a scripted phone paired: a camera application that opens the virtual camera sees
// the card that names the phone, written by the program itself; after the program quits the card names no one.
// What a killed earlier run left in shared memory is gone once the program has started; a live ring stays.

#include "paired_program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/vcam/convert.hpp"
#include "vellumtide/vcam/placeholder.hpp"
#include "vellumtide/vcam/shm.hpp"
#include "vellumtide/vcam/texture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vellumtide::desktop {
namespace {

using test_support::PhoneProcess;
namespace shm = vcam::shm;

constexpr const char* phone_name = "Pixel Webcam";

std::string header_name(const shm::Mapping& m) { return shm::read_name(m.data()); }
std::uint32_t has_frame(const shm::Mapping& m) {
    std::uint32_t v;
    std::memcpy(&v, m.data() + shm::off_has_frame, 4);
    return v;
}

/// The reader program's first frame (its I420 planes) at 1280 x 720, or nothing.
std::optional<std::vector<std::uint8_t>> read_camera(const fs::path& y4m) {
    const std::string command = "'" + std::string(VELLUMTIDE_VCAM_READER) + "' --frames 2 --out '" + y4m.string() + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream in(y4m, std::ios::binary);
    std::string header, frame;
    std::getline(in, header);
    std::getline(in, frame);
    if (!header.starts_with("YUV4MPEG2 W1280 H720 ") || frame != "FRAME") return std::nullopt;
    std::vector<std::uint8_t> planes(1280 * 720 * 3 / 2);
    in.read(reinterpret_cast<char*>(planes.data()), static_cast<std::streamsize>(planes.size()));
    if (!in) return std::nullopt;
    return planes;
}

/// The card for `name` as the camera delivers it in its first type (NV12), in I420 planes.
std::vector<std::uint8_t> expected_card(std::string_view name) {
    std::vector<std::uint8_t> bgra(1280 * 720 * 4), nv12(1280 * 720 * 3 / 2), planes(nv12.size());
    vcam::placeholder::render(bgra, 1280, 720, name);
    shm::to_nv12(bgra, 1280, 720, nv12);
    const std::size_t luma = 1280 * 720, quarter = luma / 4;
    std::memcpy(planes.data(), nv12.data(), luma);
    for (std::size_t i = 0; i < quarter; ++i) {
        planes[luma + i] = nv12[luma + 2 * i];
        planes[luma + quarter + i] = nv12[luma + 2 * i + 1];
    }
    return planes;
}

class WebcamIdleCard : public testing::Test {
protected:
    void SetUp() override {
        m_namespace = "vcamprogram." + std::to_string(::getpid()) + ".";
        ::setenv("VELLUMTIDE_VCAM_NAMESPACE", m_namespace.c_str(), 1);
        shm::remove_mapping(shm::frame_mapping_global);
        shm::remove_mapping(shm::gpu_mapping_global);
        // The camera is open in an application: its library holds the frame mapping.
        auto mapping = shm::create_mapping(shm::frame_mapping_global, shm::frame_mapping_bytes);
        ASSERT_TRUE(mapping);
        m_camera.emplace(std::move(*mapping));

        m_phone.emplace(m_dir.path() / "phone");
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
        ASSERT_TRUE(m_phone->command(std::string("name ") + phone_name)) << m_phone->transcript();
        m_paired.emplace(m_dir.path() / "pc", std::vector<std::pair<std::string, std::string>>{
                                                  {"VELLUMTIDE_VCAM_NAMESPACE", m_namespace}});
        ASSERT_TRUE(m_paired->pair());
        const auto phone_id = *protocol::DeviceId::from_str(m_phone->id());
        {
            auto store = core::store::Store::open(m_paired->data());
            ASSERT_TRUE(store);
            auto info = test_support::device_of(test_support::Role::Phone);
            info.name = phone_name;
            ASSERT_TRUE(store->save_peer(phone_id, info, 1'700'000'000));
        }
        m_paired->stop_phone();
    }
    void TearDown() override {
        m_camera.reset();
        shm::remove_mapping(shm::frame_mapping_global);
        shm::remove_mapping(shm::frame_mapping_local);
        shm::remove_mapping(shm::gpu_mapping_global);
    }
    std::string log() { return read_all(m_paired->data() / "logs" / "vellumtide.log"); }

    TempDir m_dir;
    std::string m_namespace;
    std::optional<shm::Mapping> m_camera;
    std::optional<PhoneProcess> m_phone;
    std::optional<PairedProgram> m_paired;
};

/// Whether the shared section of that name is there.
bool section_exists(const std::string& name) {
    return ::access(("/dev/shm" + shm::system_name(name)).c_str(), F_OK) == 0;
}

TEST_F(WebcamIdleCard, TheCameraShowsTheCardWithThePhonesNameWrittenByTheProgram) {
    // An earlier run that was killed while it streamed left its texture ring.
    const pid_t killed = ::fork();
    if (killed == 0) {
        std::vector<vcam::texture::SharedTexture> ring;
        for (std::uint32_t slot = 0; slot < 3; ++slot) {
            const auto name = shm::texture_name(static_cast<std::uint32_t>(::getpid()), 5, slot);
            auto made = vcam::texture::SharedTexture::create(name, 64, 64);
            if (!made) ::_exit(1);
            ring.push_back(std::move(*made));
        }
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status)) << "no ring was left";
    ASSERT_TRUE(section_exists(shm::texture_name(static_cast<std::uint32_t>(killed), 5, 0)));
    auto live =
        vcam::texture::SharedTexture::create(shm::texture_name(static_cast<std::uint32_t>(::getpid()), 6, 0), 64, 64);
    ASSERT_TRUE(live);

    const auto started = m_paired->start_program();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(m_phone->command("pc 127.0.0.1:" + std::to_string(core::node::load_ports(m_paired->data())->ipv4_port)));
    ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("connected")) << m_phone->transcript();
    // The program joins the camera's mapping and writes the phone's name with no picture.
    ASSERT_TRUE(eventually([&] { return header_name(*m_camera) == phone_name; })) << log();
    EXPECT_EQ(has_frame(*m_camera), 0u);
    EXPECT_EQ(shm::read_sequence(m_camera->data()) % 2, 0u);
    for (std::uint32_t slot = 0; slot < 3; ++slot)
        EXPECT_FALSE(section_exists(shm::texture_name(static_cast<std::uint32_t>(killed), 5, slot))) << "slot " << slot;
    EXPECT_TRUE(section_exists(shm::texture_name(static_cast<std::uint32_t>(::getpid()), 6, 0))) << "a live ring";

    const fs::path y4m = m_dir.path() / "camera.y4m";
    const auto frame = read_camera(y4m);
    ASSERT_TRUE(frame) << "the reader program gave no frame";
    EXPECT_TRUE(*frame == expected_card(phone_name)) << "the camera's picture is not the card naming the phone";
    EXPECT_FALSE(*frame == expected_card("")) << "the card names no phone";
    if (const char* dir = std::getenv("VELLUMTIDE_SCREENSHOT_DIR")) {
        fs::create_directories(dir);
        const std::string png = (fs::path(dir) / "webcam-idle-card.png").string();
        const std::string command = "ffmpeg -v error -y -i '" + y4m.string() + "' -frames:v 1 '" + png + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Quitting leaves the camera's card naming no one.
    EXPECT_EQ(m_paired->quit(), 0);
    EXPECT_EQ(m_paired->program().wait(), 0) << log();
    EXPECT_EQ(header_name(*m_camera), "");
    EXPECT_EQ(has_frame(*m_camera), 0u);
}

}  // namespace
}  // namespace vellumtide::desktop
