// A program of tests/cpp/helpers/paths_program.cpp in a process of its own,
// driven line by line: the second program on a card in the layer's tests.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace xelcpptest {

// Ends with SIGKILL unless end() asked it to exit.
class Program {
public:
    Program() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(XELPXI_PATHS_PROGRAM, XELPXI_PATHS_PROGRAM, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~Program() {
        if (pid_ > 0) kill_now();
        if (to_ != nullptr) fclose(to_);
        if (from_ != nullptr) fclose(from_);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Sends a command, returns its answer line.
    std::string ask(const std::string &command) {
        send(command);
        return answer();
    }
    void send(const std::string &command) {
        std::fprintf(to_, "%s\n", command.c_str());
        std::fflush(to_);
    }
    std::string answer() {
        char line[8192];
        if (std::fgets(line, sizeof line, from_) == nullptr) return "(no answer)";
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    void kill_now() {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void end() {
        send("exit");
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    long pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    FILE *to_ = nullptr;
    FILE *from_ = nullptr;
};

}  // namespace xelcpptest
