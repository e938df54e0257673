#pragma once

// The built program (QELVANTO_BINARY), run as a child process with its standard streams in
// files.

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <QTemporaryDir>

#include "support/read_file.h"

extern char** environ;

namespace qelvanto::testing {

// The lines of `text` without their line ends (a last line without one counts too).
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Long enough that only a broken program comes near it.
inline constexpr std::chrono::seconds kProgramDeadline{20};

// What the child's standard output or standard error is.
enum class Stream {
    kFile,        // a file the test reads afterwards (Out(), Err())
    kClosedPipe,  // a pipe whose reader has gone: every write fails with EPIPE or SIGPIPE
    kClosed,      // no open descriptor at all
};

// The built program, run as a child with its output in files and its standard input read from
// the file `input`; through `runner` when there is one (a program and its arguments that run
// the built program, such as setpriv as another user).
class Program {
  public:
    Program(const std::vector<std::string>& args, const std::vector<std::string>& unset_env = {},
            const std::vector<std::string>& set_env = {}, Stream out = Stream::kFile,
            Stream err = Stream::kFile, const std::string& input = "/dev/null",
            const std::vector<std::string>& runner = {}) {
        EXPECT_TRUE(folder_.isValid());
        std::vector<std::string> argv_text = runner;
        argv_text.push_back(QELVANTO_BINARY);
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool drop = false;
            for (const std::string& u : unset_env) drop = drop || u == name;
            if (!drop) env_text.push_back(entry);
        }
        env_text.insert(env_text.end(), set_env.begin(), set_env.end());
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
        int pipe_ends[2] = {-1, -1};
        if (out == Stream::kClosedPipe || err == Stream::kClosedPipe) {
            EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
            ::close(pipe_ends[0]);  // nobody will read
        }
        const std::pair<int, Stream> streams[] = {{STDOUT_FILENO, out}, {STDERR_FILENO, err}};
        for (const auto& [fd, stream] : streams) {
            switch (stream) {
                case Stream::kFile:
                    posix_spawn_file_actions_addopen(
                        &actions, fd, (fd == STDOUT_FILENO ? OutPath() : ErrPath()).c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    break;
                case Stream::kClosedPipe:
                    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], fd);
                    break;
                case Stream::kClosed:
                    posix_spawn_file_actions_addclose(&actions, fd);
                    break;
            }
        }
        // The child starts with SIGPIPE at its default, as from a shell.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int error =
            posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
        EXPECT_EQ(error, 0) << "cannot start " << argv[0] << ": " << std::strerror(error);
        if (error != 0) pid_ = -1;
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void Signal(int number) const { ::kill(pid_, number); }

    // The exit status (128 + N when ended by signal N), or nothing when the program did not end
    // within the deadline.
    std::optional<int> Wait() {
        const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
        while (!status_ && pid_ > 0) {
            int raw = 0;
            const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
            if (done == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            // Polling the child, with a deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return status_;
    }
    std::string Out() const { return ReadFile(OutPath()); }
    std::string Err() const { return ReadFile(ErrPath()); }
    std::string File(const char* name) const {
        return folder_.filePath(QString::fromUtf8(name)).toStdString();
    }

  private:
    std::string OutPath() const { return File("stdout"); }
    std::string ErrPath() const { return File("stderr"); }

    QTemporaryDir folder_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace qelvanto::testing
