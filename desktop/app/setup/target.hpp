#pragma once
// What the setup window of this process works on, fixed before the window exists, and the folder of the copy it
// installed (for opening it afterwards). The entry makes one record for the window's engine.

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

namespace vellumtide::desktop::setup {

struct SetupTarget {
    /// Remove the copy in `path`; else install the package at `path`.
    bool remove = false;
    std::filesystem::path path;
};

/// The name the record is handed to the setup window's engine under.
inline constexpr const char* record_part = "vellumtide.setup";

/// The target, fixed when the record is made, and the installed folder, which the window's worker thread sets.
/// Any thread.
class SetupRecord {
public:
    explicit SetupRecord(std::optional<SetupTarget> target = std::nullopt) : m_target(std::move(target)) {}

    [[nodiscard]] const std::optional<SetupTarget>& target() const { return m_target; }

    void set_installed_dir(std::optional<std::filesystem::path> folder);
    [[nodiscard]] std::optional<std::filesystem::path> installed_dir() const;

private:
    const std::optional<SetupTarget> m_target;
    mutable std::mutex m_installed_lock;
    std::optional<std::filesystem::path> m_installed;
};

}  // namespace vellumtide::desktop::setup
