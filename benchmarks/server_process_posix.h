// halvic-server as a process of its own for the benchmarks: started with
// the given mode arguments on a free port of 127.0.0.1, ended by SIGTERM (it
// ends itself after two minutes should the benchmark die first).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

class BenchServerProcess {
public:
    explicit BenchServerProcess(std::vector<std::string> args) {
        args.insert(args.begin(), HALVIC_SERVER_PATH);
        args.insert(args.end(), {"--port", "0", "--seconds", "120"});
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char *> argv;
        for (auto &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, HALVIC_SERVER_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // "halvic-server: serving iOS0 on 127.0.0.1:PORT"
        std::string line;
        char c;
        while (pid_ > 0 && line.size() < 200 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        const std::size_t colon = line.rfind(':');
        if (line.rfind("halvic-server: serving ", 0) == 0 && colon != std::string::npos)
            port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
    }
    ~BenchServerProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    BenchServerProcess(const BenchServerProcess &) = delete;
    BenchServerProcess &operator=(const BenchServerProcess &) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "iOS0@127.0.0.1:PORT", or empty when it did not start.
    std::string address() const {
        return port_ == 0 ? std::string() : "iOS0@127.0.0.1:" + std::to_string(port_);
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};
