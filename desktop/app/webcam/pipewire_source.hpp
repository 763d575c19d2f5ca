#pragma once
// The phone's camera as a PipeWire video source: a driver stream of BGRx pictures that browsers, OBS and every
// other PipeWire client open as a camera. It lives for the program's run: while no phone streams it shows the
// idle card, a new picture size is renegotiated on the same node, and a server that goes away is connected to
// again when it comes back. The pictures come from the decoding thread, which never waits on PipeWire: a
// picture the stream's loop is not ready for is dropped.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

/// The node's name: "vellumtide-camera", then "-" and `instance_tag` when it is not empty. It names no phone,
/// so a program that remembers the camera finds it again whichever phone streams.
[[nodiscard]] std::string source_node_name(std::string_view instance_tag = {});
/// What sets the nodes of the instance on `data_dir` apart from another instance's: nothing on `default_dir`
/// (the user's own instance keeps the plain name), else eight hex digits of a hash of the folder's absolute,
/// normal form.
[[nodiscard]] std::string instance_tag(const std::filesystem::path& data_dir, const std::filesystem::path& default_dir);
/// How a camera picker tells the instance on `data_dir` from the user's own: nothing on `default_dir`, else the
/// data folder's own name.
[[nodiscard]] std::string instance_label(const std::filesystem::path& data_dir, const std::filesystem::path& default_dir);
/// The node's description: "<phone name> (Vellumtide)", or "Vellumtide" without a name; an instance label goes
/// inside the brackets ("Pixel (Vellumtide, work)", "Vellumtide (work)").
[[nodiscard]] std::string source_description(std::string_view phone_name, std::string_view instance_label = {});

class PipeWireSource {
public:
    /// Whether the node is on a server now; called on the source's own loop whenever that changes, with the
    /// reason when a connection failed or was lost.
    using ConnectionChanged = std::function<void(bool connected, const std::string& reason)>;

    /// Starts the source's loop and connects to the session's server (PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR).
    /// Without a server, or after it went, it tries again as soon as the server's socket appears, and otherwise
    /// after a pause that grows to 8 s. The error's text only when the format is unusable or the loop can't be
    /// made.
    [[nodiscard]] static std::expected<std::unique_ptr<PipeWireSource>, std::string> open(SourceFormat format,
                                                                                          ConnectionChanged changed = {});
    /// The node goes (see `remove`) and the loop ends.
    ~PipeWireSource();
    PipeWireSource(const PipeWireSource&) = delete;
    PipeWireSource& operator=(const PipeWireSource&) = delete;
    PipeWireSource(PipeWireSource&&) = delete;
    PipeWireSource& operator=(PipeWireSource&&) = delete;

    /// Hands over a phone's BGRA picture without waiting; false when it was dropped: a short buffer, nobody
    /// reading, or the stream's loop still taking the previous one. A picture of another size than the node's
    /// renegotiates the node to that size and is dropped. Any thread.
    bool offer(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra, std::uint64_t time_us);
    /// Shows the idle card naming `phone_name` at the node's size until the next `offer`. Any thread.
    void show_card(std::string phone_name);
    /// Renegotiates the node to this size (no change for an unusable one). Any thread.
    void resize(std::uint32_t width, std::uint32_t height);
    /// The node's description from now on. Any thread.
    void set_description(std::string description);
    /// Removes the node and waits (at most 2 s) for the server to confirm it; true when it did. Nothing is
    /// connected again afterwards.
    bool remove();

    /// The format as it is now.
    [[nodiscard]] SourceFormat format() const;
    /// Whether the node is on a server now.
    [[nodiscard]] bool connected() const;
    /// Whether a client reads the node now.
    [[nodiscard]] bool streaming() const;
    /// Buffers handed to PipeWire so far.
    [[nodiscard]] std::uint64_t queued() const;

    struct Impl;

private:
    explicit PipeWireSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vellumtide::desktop::webcam
