#pragma once
// What every start of another program through posix_spawn builds: the C argument vector, and the file actions
// that put the program's standard streams on /dev/null.

#include <spawn.h>

#include <fcntl.h>

#include <string>
#include <vector>

namespace vellumtide::desktop::spawn {

/// The argument vector over `words`, then a null: pointers into them, valid while `words` lives unchanged.
/// posix_spawn takes them as `char*` but writes nothing through them.
[[nodiscard]] inline std::vector<char*> argv_of(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

/// File actions that start a program with its standard streams on /dev/null and, when `close_others`, none of
/// this process's other descriptors (not every library marks its own close-on-exec). Not copyable.
class QuietStreams {
public:
    explicit QuietStreams(bool close_others = false) {
        posix_spawn_file_actions_init(&m_actions);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        if (close_others) posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
    }
    ~QuietStreams() { posix_spawn_file_actions_destroy(&m_actions); }
    QuietStreams(const QuietStreams&) = delete;
    QuietStreams& operator=(const QuietStreams&) = delete;

    [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

}  // namespace vellumtide::desktop::spawn
