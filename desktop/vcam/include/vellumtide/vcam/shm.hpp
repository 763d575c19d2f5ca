#pragma once
// The shared-memory contract between the program and the camera library: the frame mapping (a header and one
// BGRA picture) and the GPU hand-off mapping (a header and a texture descriptor), their names, the
// sequence-counter updates that write them and the readers the library keeps. Both deliverables use this code.

#include "vellumtide/vcam/hresult.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::vcam::shm {

inline constexpr std::string_view frame_mapping_global = "Global\\VellumtideVcamFrame_v2";
inline constexpr std::string_view frame_mapping_local = "Local\\VellumtideVcamFrame_v2";
inline constexpr std::string_view gpu_mapping_global = "Global\\VellumtideVcamGpu_v1";
inline constexpr std::string_view gpu_mapping_local = "Local\\VellumtideVcamGpu_v1";

inline constexpr std::uint32_t max_width = 3840;
inline constexpr std::uint32_t max_height = 2160;
inline constexpr std::size_t header_bytes = 128;
inline constexpr std::size_t frame_mapping_bytes = header_bytes + std::size_t{max_width} * max_height * 4;
inline constexpr std::size_t gpu_blob_bytes = 256;
inline constexpr std::size_t gpu_mapping_bytes = header_bytes + gpu_blob_bytes;
inline constexpr std::size_t name_bytes = 24;
/// The bytes `CVTV`, read as a little-endian word.
inline constexpr std::uint32_t magic_word = 0x56545643;

// Frame mapping header.
inline constexpr std::size_t off_magic = 0;
inline constexpr std::size_t off_version = 4;
inline constexpr std::size_t off_sequence = 8;
inline constexpr std::size_t off_has_frame = 16;
inline constexpr std::size_t off_width = 20;
inline constexpr std::size_t off_height = 24;
inline constexpr std::size_t off_stride = 28;
inline constexpr std::size_t off_timestamp = 40;
inline constexpr std::size_t off_name = 48;
inline constexpr std::size_t off_pixels = header_bytes;
// GPU hand-off mapping header.
inline constexpr std::size_t off_valid = 16;
inline constexpr std::size_t off_blob_length = 20;
inline constexpr std::size_t off_reader_error = 32;
inline constexpr std::size_t off_cleared = 48;
inline constexpr std::size_t cleared_bytes = 24;
inline constexpr std::size_t off_blob = header_bytes;

/// The system object a mapping name stands for: "/" + the namespace + the name. The namespace is
/// VELLUMTIDE_VCAM_NAMESPACE ('/' becomes '_'); without it, the user's own ("u<uid>-"), so two users of one
/// machine never read each other's camera.
[[nodiscard]] std::string system_name(std::string_view name);

/// The namespace of the program running on `data_dir` for this user: "u<uid>-" and a hash of the folder's
/// absolute, normal form, so two instances on two data folders keep two cameras apart.
[[nodiscard]] std::string instance_namespace(const std::filesystem::path& data_dir);

/// Makes `instance_namespace(data_dir)` this process's namespace, unless VELLUMTIDE_VCAM_NAMESPACE is set
/// already. Called at start, before any thread runs (it sets the variable).
void use_instance(const std::filesystem::path& data_dir);

/// A named shared section mapped whole for reading and writing. It lives while any process holds it (each
/// holder keeps a shared lock on it); the last holder to drop it removes the name, as a section goes away
/// with its last handle.
class Mapping {
public:
    Mapping() = default;
    ~Mapping();
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    [[nodiscard]] std::uint8_t* data() const { return m_data; }
    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] const std::string& name() const { return m_name; }
    [[nodiscard]] bool created() const { return m_created; }

private:
    friend std::expected<Mapping, HRESULT> map_section(std::string_view, std::size_t, bool);
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::string m_name;
    std::string m_system_name;
    int m_fd = -1;
    bool m_created = false;
};

/// Creates the named section, or opens the existing one, maps it and writes magic and version when missing.
/// Fails with the system error: an existing object is used only when it is this user's and nobody else may
/// open it (else the error of EACCES), and only when it holds `size` bytes; it is never followed
/// through a link.
[[nodiscard]] std::expected<Mapping, HRESULT> create_mapping(std::string_view name, std::size_t size);
/// Opens an existing section only; fails when there is none.
[[nodiscard]] std::expected<Mapping, HRESULT> open_mapping(std::string_view name, std::size_t size);
/// Removes a name left behind (tests; a creator that died).
void remove_mapping(std::string_view name);
/// Removes what ended processes of this user left behind, as a section goes with its last handle: the texture
/// sections of rings whose program has ended (any namespace of this user's), and this namespace's mappings
/// that nobody holds. The number removed. Called at the program's start.
std::size_t sweep_leftovers();

/// Sequence-counter update on a mapping's header: `begin_update` stores counter | 1 and returns it,
/// `end_update` stores that value + 1; every field store between them becomes visible before the final one.
[[nodiscard]] std::uint64_t begin_update(std::uint8_t* base);
void end_update(std::uint8_t* base, std::uint64_t odd);
[[nodiscard]] std::uint64_t read_sequence(const std::uint8_t* base);

/// Stores at most 24 bytes of the UTF-8 name, cut before a character it would split, the rest zero.
void write_name(std::uint8_t* header, std::string_view name);
/// The name field up to its first zero byte, invalid UTF-8 replaced.
[[nodiscard]] std::string read_name(const std::uint8_t* header);

/// The program's writer of the frame mapping, shared between the webcam state and the decode loop.
class FrameWriter {
public:
    explicit FrameWriter(Mapping mapping) : m_mapping(std::move(mapping)) {}
    /// One picture, clamped to 3840 x 2160 (downscaled when larger); nothing for a zero size or short buffer.
    void write_frame(std::string_view name, std::uint32_t width, std::uint32_t height, std::uint64_t timestamp,
                     std::span<const std::uint8_t> pixels, bool mirror);
    /// The name-only update: the name and has_frame = 0, so the library shows its card with the name.
    void write_idle(std::string_view name);
    [[nodiscard]] const Mapping& mapping() const { return m_mapping; }

private:
    Mapping m_mapping;
};

struct ReadResult {
    bool picture = false;
    std::uint64_t timestamp = 0;
};

/// A picture the reader holds, readable while the view lives: the reader's lock is held until then.
struct FrameView {
    std::unique_lock<std::mutex> lock;
    std::span<const std::uint8_t> pixels;  // width x height BGRA, or empty for a refused request
    ReadResult result;
};

/// The library's reader of the frame mapping.
class FrameReader {
public:
    explicit FrameReader(Mapping mapping) : m_mapping(std::move(mapping)) {}
    /// A BGRA picture of exactly width x height in `out`: the phone's (scaled as needed), the last good one
    /// while the writer is busy, else the placeholder card with the phone's name. Zero size or a short buffer:
    /// nothing written.
    [[nodiscard]] ReadResult read_frame(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> out);
    /// The same picture left in the reader's own buffer, for a caller that converts it into a sample anyway:
    /// one copy out of the mapping, none more. Zero size: an empty view.
    [[nodiscard]] FrameView read_view(std::uint32_t width, std::uint32_t height);
    [[nodiscard]] const Mapping& mapping() const { return m_mapping; }

private:
    /// Under the lock: where the picture for this request now is.
    std::span<const std::uint8_t> read_locked(std::uint32_t width, std::uint32_t height, ReadResult& result);

    std::mutex m_lock;
    Mapping m_mapping;
    /// Two output pictures: a read copies into the one that is not the last good picture, so a copy the
    /// writer spoils leaves that one whole.
    std::array<std::vector<std::uint8_t>, 2> m_pictures;
    std::size_t m_spare = 0;
    struct LastFrame {
        std::uint32_t width = 0, height = 0;
        std::uint64_t timestamp = 0;
        /// The mapping's counter the copy was taken at: while it stays, the mapping holds the same picture.
        std::uint64_t sequence = 0;
    };
    std::optional<LastFrame> m_last;
    /// The mapping's picture copied whole before it is scaled to another size.
    std::vector<std::uint8_t> m_copy;
    /// The placeholder card, drawn when there is no picture.
    std::vector<std::uint8_t> m_card;
};

/// Creates the frame mapping for the library: the Global name falls back to the Local one; any other name is
/// created exactly as given.
[[nodiscard]] std::expected<std::shared_ptr<FrameReader>, HRESULT> attach(std::string_view name);

// ---- GPU hand-off descriptor --------------------------------------------------------------------------

struct GpuFrameDescriptor {
    std::uint32_t pid = 0;
    std::uint32_t slot = 0;
    std::uint64_t session = 0;
    std::uint32_t texture_width = 0;
    std::uint32_t texture_height = 0;
    std::uint32_t visible_width = 0;
    std::uint32_t visible_height = 0;
    std::uint32_t color_flags = 0;
    std::uint32_t reserved = 0;
    std::uint64_t frame_number = 0;
    std::uint64_t adapter_luid = 0;
    friend bool operator==(const GpuFrameDescriptor&, const GpuFrameDescriptor&) = default;
};
inline constexpr std::size_t descriptor_bytes = 56;
inline constexpr std::uint32_t max_texture_height = 2192;

[[nodiscard]] std::array<std::uint8_t, descriptor_bytes> encode_descriptor(const GpuFrameDescriptor& d);
[[nodiscard]] GpuFrameDescriptor decode_descriptor(std::span<const std::uint8_t, descriptor_bytes> bytes);
/// The limits a descriptor must meet before a texture is opened; E_INVALIDARG otherwise.
[[nodiscard]] std::expected<GpuFrameDescriptor, HRESULT> validate_descriptor(std::span<const std::uint8_t> blob);

enum class DescriptorRead {
    Good,         // a clean copy in `blob`
    None,         // withdrawn, empty or oversized: no texture may be used
    Unreadable,   // every attempt collided with a write: keep what was there
};
[[nodiscard]] DescriptorRead read_descriptor(const std::uint8_t* base, std::vector<std::uint8_t>& blob);
void publish_descriptor(std::uint8_t* base, const GpuFrameDescriptor& d);
void withdraw_descriptor(std::uint8_t* base);
[[nodiscard]] std::int32_t read_reader_error(const std::uint8_t* base);
void store_reader_error(std::uint8_t* base, std::int32_t hr);

/// The name of one shared texture of a ring.
[[nodiscard]] std::string texture_name(std::uint32_t pid, std::uint64_t session, std::uint32_t slot);
/// A new ring's session id: nanoseconds since 1970 exclusive-or'ed with a per-process counter.
[[nodiscard]] std::uint64_t new_session_id();

}  // namespace vellumtide::vcam::shm
