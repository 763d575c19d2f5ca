#pragma once
// The phone's camera as a PipeWire video source: a driver stream of BGRx pictures of one size that browsers,
// OBS and every other PipeWire client open as a camera. The pictures come from the decoding thread, which never
// waits on PipeWire: a picture the stream's loop is not ready for is dropped.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace vellumtide::desktop::webcam {

/// What the node is called and what it carries.
struct SourceFormat {
    std::string node_name;
    std::string description;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 30;
    bool operator==(const SourceFormat&) const = default;
};

/// The node's name for a phone: "vellumtide-camera-" and the phone's short id, then "-" and `instance_tag` when
/// it is not empty.
[[nodiscard]] std::string source_node_name(std::string_view short_id, std::string_view instance_tag = {});
/// What sets the nodes of the instance on `data_dir` apart from another instance's streaming the same phone:
/// nothing on `default_dir` (the user's own instance keeps the plain name), else eight hex digits of a hash of
/// the folder's absolute, normal form.
[[nodiscard]] std::string instance_tag(const std::filesystem::path& data_dir, const std::filesystem::path& default_dir);
/// The node's description: "<phone name> (Vellumtide)", or "Vellumtide" without a name.
[[nodiscard]] std::string source_description(std::string_view phone_name);

class PipeWireSource {
public:
    /// Connects to the PipeWire server of the session (PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR) and creates the
    /// node; the error's text when no server answers or the stream can't be made.
    [[nodiscard]] static std::expected<std::unique_ptr<PipeWireSource>, std::string> open(SourceFormat format);
    /// The node goes.
    ~PipeWireSource();
    PipeWireSource(const PipeWireSource&) = delete;
    PipeWireSource& operator=(const PipeWireSource&) = delete;
    PipeWireSource(PipeWireSource&&) = delete;
    PipeWireSource& operator=(PipeWireSource&&) = delete;

    /// Hands over a BGRA picture without waiting; false when it was dropped: another size than the format's,
    /// nobody reading, or the stream's loop still taking the previous one. Any thread.
    bool offer(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra, std::uint64_t time_us);
    [[nodiscard]] const SourceFormat& format() const;
    /// Whether a client reads the node now.
    [[nodiscard]] bool streaming() const;
    /// Buffers handed to PipeWire so far.
    [[nodiscard]] std::uint64_t queued() const;
    /// Whether the server went away since the node was made.
    [[nodiscard]] bool lost() const;

    struct Impl;

private:
    explicit PipeWireSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vellumtide::desktop::webcam
