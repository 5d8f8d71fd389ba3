/*
 * Runs a child program with its standard output on a pipe. Output is read a line at a time with a
 * timeout, or drained on a thread, and the child is stopped when the object goes. The dev-server
 * wrapper starts the server on port 0 and parses host and port from its first line. It then drains
 * the rest, so the server never blocks writing its request log.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

TChildProcess::TChildProcess(const std::vector<std::string>& AArgs, bool AQuietErrors) {
  if (AArgs.empty()) return;
  // A copy, because posix_spawn takes non-const char pointers into the strings.
  std::vector<std::string> args = AArgs;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  // Both ends close on exec. The dup2 action below gives the child a fresh standard output that
  // stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (AQuietErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the write end, so reads see end of output once the child has closed its copy.
  close(fds[1]);
  FOut = fds[0];
}

TChildProcess::~TChildProcess() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 5 ms for up to 5 s after SIGTERM, then kills and reaps the child.
    while (waitpid(FPid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > giveUp) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        break;
      }
      usleep(5000);
    }
  }
  // The drain thread ends when the output reaches its end, so it is joined after the child is
  // gone.
  if (FDrain.joinable()) FDrain.join();
  if (FOut >= 0) close(FOut);
}

std::string TChildProcess::ReadLine(int ATimeoutMs) {
  std::string line;
  char c;
  while (FOut >= 0) {
    pollfd p{FOut, POLLIN, 0};
    // Reads one byte at a time, so nothing past the newline is consumed. The timeout applies to
    // each byte, not to the whole line.
    if (poll(&p, 1, ATimeoutMs) <= 0 || read(FOut, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

void TChildProcess::DrainOutput() {
  if (FOut < 0 || FDrain.joinable()) return;
  // Captures the descriptor by value; the destructor closes it only after joining this thread.
  FDrain = std::thread([fd = FOut] {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
}

void TChildProcess::Signal(int ASignal) const {
  if (FPid > 0) kill(FPid, ASignal);
}

int TChildProcess::Wait() {
  if (FPid <= 0) return -1;
  int status = 0;
  waitpid(FPid, &status, 0);
  // Marked as reaped, so the destructor sends it no signal.
  FPid = -1;
  // A child ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string DevServerBinary() { return VELMORA_DEVSERVER_DEFAULT_EXE; }

TDevServerProcess::TDevServerProcess(const std::string& ADb, const std::string& AKey,
                                     const std::vector<std::string>& AExtra, const std::string& ABinary)
    : FChild([&] {
        std::vector<std::string> args = {ABinary, "--port", "0", "--db", ADb, "--key", AKey};
        args.insert(args.end(), AExtra.begin(), AExtra.end());
        return args;
      }()) {
  if (FChild.Pid() <= 0) {
    FFailure = "cannot start " + ABinary;
    return;
  }
  const std::string line = FChild.ReadLine();
  const std::string prefix = "listening on ";
  const size_t colon = line.rfind(':');
  if (line.rfind(prefix, 0) != 0 || colon == std::string::npos || colon < prefix.size()) {
    FFailure = ABinary + " did not start; its first line: \"" + line + "\"";
    return;
  }
  FHost = line.substr(prefix.size(), colon - prefix.size());
  try {
    // stoi throws when no number follows the colon.
    FPort = std::stoi(line.substr(colon + 1));
  } catch (const std::exception&) {
    FFailure = "no port in \"" + line + "\"";
    return;
  }
  // Started only after the first line is read, so ReadLine and the drain thread never read the
  // pipe together.
  FChild.DrainOutput();
}
