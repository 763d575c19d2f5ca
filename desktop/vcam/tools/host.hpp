#pragma once
// The frame server's side of the camera library, for the reader program and the tests: load the library,
// activate its class, start the source and pull samples, then stop and shut it down.

#include "vellumtide/vcam/mf.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vellumtide::vcam::host {

using GetClassObject = HRESULT (*)(const com::Guid*, const com::Guid*, void**);
using CanUnloadNow = HRESULT (*)();

inline constexpr com::Guid camera_class = com::guid("8E6C3B74-5D4A-4B9E-9A12-7C8F1E2D3A40");

class Library {
public:
    [[nodiscard]] static std::expected<Library, std::string> load(const std::string& path);
    Library(Library&& o) noexcept;
    Library& operator=(Library&&) = delete;
    ~Library();
    GetClassObject get_class_object = nullptr;
    CanUnloadNow can_unload_now = nullptr;

private:
    Library() = default;
    void* m_handle = nullptr;
};

struct Picture {
    std::uint32_t width = 0, height = 0;
    bool nv12 = false;
    std::vector<std::uint8_t> bytes;  // packed: NV12 planes or BGRA rows
    std::int64_t time = 0, duration = 0;
    std::uint32_t clean_point = 0;
};

class Camera {
public:
    /// Activates the class and starts the source with the offered type of that index (0..5).
    [[nodiscard]] static std::expected<Camera, std::string> open(Library& library, std::uint32_t type_index);
    Camera(Camera&&) = default;
    ~Camera();
    /// One sample, as the frame server asks for it.
    [[nodiscard]] std::expected<Picture, std::string> pull(com::IUnknown* token = nullptr);
    void close();

    com::Ptr<mf::IMFActivate> activate;
    com::Ptr<mf::IMFMediaSourceEx> source;
    com::Ptr<mf::IMFMediaStream2> stream;
    std::vector<std::uint32_t> source_events;  // in the order they came
    std::vector<std::uint32_t> stream_events;

private:
    Camera() = default;
};

/// The packed bytes of a sample's buffer, whatever its row layout.
[[nodiscard]] std::expected<Picture, std::string> read_sample(mf::IMFSample* sample, std::uint32_t width,
                                                              std::uint32_t height, bool nv12);
[[nodiscard]] std::string hr_text(HRESULT hr);

}  // namespace vellumtide::vcam::host
