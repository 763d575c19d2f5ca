/*
 * Two pipes join the child's standard input and output to a pair of FILE streams, with one JSON
 * object on each line. call() blocks for a reply and queues the events it passes on the way;
 * event() hands those out first and then reads new lines. Nothing locks the streams or the queue,
 * so one thread at a time must do the talking.
 */
#pragma once
// Runs the independent test peer (tests/localsend/peer.py) as a child process and talks to it in JSON lines.

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace localsend_test {

class PeerProcess {
public:
    PeerProcess() {
        const char* script = std::getenv("LOCALSEND_PEER");
        if (script == nullptr) throw std::runtime_error("LOCALSEND_PEER is not set");
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            close(to_child[1]);
            close(from_child[0]);
            execlp("python3", "python3", script, static_cast<char*>(nullptr));
            // Reached only if execlp fails. _exit skips the exit handlers and stream buffers
            // copied from the parent, which exit() would run and flush a second time.
            _exit(127);
        }
        close(to_child[0]);
        // While the parent held this write end, reading m_out would never meet end of file after
        // the child died.
        close(from_child[1]);
        m_in = fdopen(to_child[1], "w");
        m_out = fdopen(from_child[0], "r");
    }
    ~PeerProcess() {
        if (m_in != nullptr) {
            std::fputs("{\"op\":\"quit\"}\n", m_in);
            std::fclose(m_in);
        }
        if (m_out != nullptr) std::fclose(m_out);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Reaps the child so that no zombie stays behind.
            waitpid(m_pid, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    /// Sends one command and returns the next line the peer writes that is not an event.
    nlohmann::json call(const nlohmann::json& command) {
        send(command);
        while (true) {
            auto line = next();
            if (!line.contains("event")) return line;
            m_events.push_back(line);
        }
    }
    void send(const nlohmann::json& command) {
        const std::string text = command.dump() + "\n";
        std::fputs(text.c_str(), m_in);
        std::fflush(m_in);
    }
    /// The next event line (blocks until the peer writes one).
    nlohmann::json event() {
        if (!m_events.empty()) {
            auto e = m_events.front();
            m_events.erase(m_events.begin());
            return e;
        }
        // Returns whatever line comes next, so a reply still due from a bare send() would be taken
        // for an event.
        return next();
    }

private:
    nlohmann::json next() {
        std::string line;
        int c = 0;
        while ((c = std::fgetc(m_out)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        // End of file with nothing read lands here, and so does a blank line.
        if (line.empty()) throw std::runtime_error("the test peer ended");
        return nlohmann::json::parse(line);
    }

    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    std::vector<nlohmann::json> m_events;
};

}  // namespace localsend_test
