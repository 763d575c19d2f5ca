/*
 * Gives a test its own folder for as long as a TempDir lives, made by the constructor and deleted
 * by the destructor.
 */
#pragma once
// A fresh folder per test, removed with what it holds.

#include <filesystem>
#include <random>
#include <string>

namespace vellumtide::platform::windows {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() / ("vellumtide-win-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    // A copy would delete the folder while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // With an error code, a failed removal does not throw, which in a destructor would end the
        // program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace vellumtide::platform::windows
