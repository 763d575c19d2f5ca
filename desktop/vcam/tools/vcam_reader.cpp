// Opens the virtual camera as a camera application would and writes the frames it delivers as a Y4M stream
// (4:2:0 planes, limited range), so the camera's picture can be looked at and checked with ordinary tools.
//
//   vellumtide-vcam-reader [--data-dir DIR] [--library FILE] [--size 1280x720|1920x1080|3840x2160] [--frames N]
//                          [--out FILE]
//
// The camera read is that of the program running on DIR (by default its own default data folder), for this user.

#include "host.hpp"

#include "vellumtide/vcam/shm.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace vellumtide::vcam;

namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "vellumtide-vcam-reader: %s\n", text.c_str());
    return 1;
}

std::string beside_me(const char* file) {
    std::error_code ec;
    const auto me = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return file;
    return (me.parent_path() / file).string();
}

/// The program's own default data folder: "<XDG_DATA_HOME>/Vellumtide", else "<HOME>/.local/share/Vellumtide",
/// else "Vellumtide" in the temporary folder.
std::filesystem::path default_data_dir() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::filesystem::path(data) / "Vellumtide";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".local" / "share" / "Vellumtide";
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    return (ec ? std::filesystem::path("/tmp") : temp) / "Vellumtide";
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = beside_me(VCAM_LIBRARY_FILE);
    std::string out_path = "-";
    std::uint32_t type_index = 0;  // NV12 at 1280 x 720
    long frames = 1;
    std::filesystem::path data_dir = default_data_dir();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--data-dir" && value != nullptr) {
            data_dir = value;
            ++i;
        } else if (arg == "--library" && value != nullptr) {
            library = value;
            ++i;
        } else if (arg == "--out" && value != nullptr) {
            out_path = value;
            ++i;
        } else if (arg == "--frames" && value != nullptr) {
            frames = std::strtol(value, nullptr, 10);
            if (frames < 1 || frames > 100000) return fail("--frames takes 1 to 100000");
            ++i;
        } else if (arg == "--size" && value != nullptr) {
            const std::string_view size = value;
            if (size == "1280x720") type_index = 0;
            else if (size == "1920x1080") type_index = 2;
            else if (size == "3840x2160") type_index = 4;
            else return fail("--size is one of 1280x720, 1920x1080, 3840x2160");
            ++i;
        } else {
            return fail("unknown argument " + std::string(arg));
        }
    }
    shm::use_instance(data_dir);
    auto loaded = host::Library::load(library);
    if (!loaded) return fail(loaded.error());
    std::FILE* out = out_path == "-" ? stdout : std::fopen(out_path.c_str(), "wb");
    if (out == nullptr) return fail("can't write " + out_path + ": " + std::strerror(errno));
    int result = 0;
    {
        auto camera = host::Camera::open(*loaded, type_index);
        if (!camera) {
            result = fail(camera.error());
        } else {
            std::vector<std::uint8_t> planes;
            for (long n = 0; n < frames && result == 0; ++n) {
                auto picture = camera->pull();
                if (!picture) {
                    result = fail(picture.error());
                    break;
                }
                const std::uint32_t w = picture->width, h = picture->height;
                if (n == 0) std::fprintf(out, "YUV4MPEG2 W%u H%u F30:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n", w, h);
                // NV12's interleaved chroma into the two planes of 4:2:0.
                const std::size_t luma = std::size_t{w} * h, quarter = luma / 4;
                planes.resize(luma + 2 * quarter);
                std::memcpy(planes.data(), picture->bytes.data(), luma);
                const std::uint8_t* uv = picture->bytes.data() + luma;
                for (std::size_t i = 0; i < quarter; ++i) {
                    planes[luma + i] = uv[2 * i];
                    planes[luma + quarter + i] = uv[2 * i + 1];
                }
                std::fputs("FRAME\n", out);
                if (std::fwrite(planes.data(), 1, planes.size(), out) != planes.size()) result = fail("write failed");
            }
            camera->close();
        }
    }
    if (std::fflush(out) != 0 && result == 0) result = fail("write failed");
    if (out != stdout) std::fclose(out);
    return result;
}
