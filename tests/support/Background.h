#pragma once
// A program of the project run beside the test: started in the background in
// a folder, or run to its end under a file-size limit. Standard output and
// error go to dir/.stdout and dir/.stderr; signals start at their defaults.
// Nothing here waits on the clock: a run that hangs is ended by CTest.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace covergrid::test {

class Background {
 public:
  // exe with args, its working folder dir.
  Background(const fs::path& dir, const std::vector<std::string>& args, const std::string& exe = COVERGRID_EXE)
      : dir_(dir) {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, (dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, (dir / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&files, dir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, raw[0], &files, &attributes, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }
  ~Background() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int s) const { kill(pid_, s); }
  // Whether the program is still running (a stopped one is).
  bool running() {
    if (done_) return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == 0) return true;
    finished(raw);
    return false;
  }
  // Waits for the end: the exit status, or -signal when a signal ended it.
  int wait() {
    if (!done_) {
      int raw = 0;
      waitpid(pid_, &raw, 0);
      finished(raw);
    }
    return status_;
  }
  // True once holds() is; false when the program ended first.
  template <class Condition>
  bool waitUntil(const Condition& holds) {
    for (;;) {
      if (holds()) return true;
      if (!running()) return holds();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // pacing only: no limit on the wait
    }
  }
  std::string output() const { return readText(dir_ / ".stdout"); }
  std::string errors() const { return readText(dir_ / ".stderr"); }

 private:
  void finished(int raw) {
    done_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1000;
  }

  fs::path dir_;
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1000;
};

// exe with args run to its end in dir with the file-size limit at limit bytes
// (RLIMIT_FSIZE) and SIGXFSZ at its default. Its standard output and error go
// to pipes, which the limit does not touch.
inline RunResult runWithFileSizeLimit(const fs::path& dir, const std::vector<std::string>& args, rlim_t limit,
                                      const std::string& exe = COVERGRID_EXE) {
  int out[2], err[2];
  RunResult r;
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    const rlimit l{limit, limit};
    const int in = open("/dev/null", O_RDONLY);
    if (setrlimit(RLIMIT_FSIZE, &l) != 0 || chdir(dir.c_str()) != 0 || in < 0) _exit(127);
    std::signal(SIGXFSZ, SIG_DFL);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    execv(raw[0], raw.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // The program's output is a few lines: read one pipe to its end, then the other.
  const auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
  };
  r.output = drain(out[0]);
  r.errors = drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace covergrid::test
