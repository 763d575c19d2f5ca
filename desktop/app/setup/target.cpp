/*
 * Locks both sides of the installed folder and returns a copy, so no reader holds a reference
 * while another thread replaces it.
 */
#include "setup/target.hpp"

namespace vellumtide::desktop::setup {

void SetupRecord::set_installed_dir(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(m_installed_lock);
    m_installed = std::move(folder);
}

std::optional<std::filesystem::path> SetupRecord::installed_dir() const {
    std::lock_guard lock(m_installed_lock);
    return m_installed;
}

}  // namespace vellumtide::desktop::setup
