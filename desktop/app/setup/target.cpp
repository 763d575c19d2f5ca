#include "setup/target.hpp"

#include <mutex>

namespace vellumtide::desktop::setup {
namespace {

std::mutex target_lock;
std::optional<SetupTarget> stored_target;
std::mutex installed_lock;
std::optional<std::filesystem::path> stored_installed;

}  // namespace

void set_target(SetupTarget target) {
    std::lock_guard lock(target_lock);
    if (!stored_target) stored_target = std::move(target);
}

std::optional<SetupTarget> target() {
    std::lock_guard lock(target_lock);
    return stored_target;
}

void set_installed_dir(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(installed_lock);
    stored_installed = std::move(folder);
}

std::optional<std::filesystem::path> installed_dir() {
    std::lock_guard lock(installed_lock);
    return stored_installed;
}

}  // namespace vellumtide::desktop::setup
