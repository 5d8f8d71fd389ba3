/*
 * Copies a test program into a fresh scratch folder open to all users. It then forks a child that
 * switches to the user nobody and runs the copy with one gtest filter, collecting its standard
 * output and error. Exit codes 126 and 127 are mapped to the result kinds: the child uses 126 for
 * a refused user switch and 127 for a failed exec. Any other end counts as Ran.
 */
#include "support/Unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/TempFolder.h"

TUnprivilegedRun RunAsNobody(const std::string& AProgram, const std::string& AFilter,
                             const std::vector<std::string>& AEnv) {
  TUnprivilegedRun run;
  const passwd* nobody = getpwnam("nobody");
  // 65534 is used when there is no passwd entry for nobody.
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  run.User = "uid " + std::to_string(uid) + ", gid " + std::to_string(gid);

  TTempFolder place("velmora-unprivileged");
  // /proc/self/exe is copied under the name "test"; other programs keep their own file name.
  const std::string exe = place.File(std::filesystem::path(AProgram == "/proc/self/exe" ? "test" : AProgram)
                                         .filename()
                                         .string());
  std::error_code ec;
  std::filesystem::copy_file(AProgram, exe, ec);
  // The folder and the copy are opened to every user, since nobody must enter the one and execute
  // the other.
  if (ec || chmod(place.Path().c_str(), 0755) != 0 || chmod(exe.c_str(), 0755) != 0) {
    run.Output = "cannot copy the test program to " + exe + ": " + ec.message();
    return run;
  }
  // A fixed minimal environment: nothing of the caller's environment reaches the run besides AEnv.
  std::vector<std::string> env = {"TMPDIR=/tmp", "HOME=/tmp", "PATH=/usr/bin:/bin"};
  env.insert(env.end(), AEnv.begin(), AEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {exe, "--gtest_filter=" + AFilter};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.Output = "cannot make a pipe";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    // The order is groups, then group, then user, because once setuid drops root the other two
    // calls would be refused.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || chdir("/tmp") != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  // Reads until end of file, which comes when every holder of the write end has closed it. EINTR
  // is retried.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.Output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported as 128 plus the signal number.
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Result = run.ExitCode == 126   ? TUnprivilegedRun::CannotSwitch
               : run.ExitCode == 127 ? TUnprivilegedRun::CannotExec
                                     : TUnprivilegedRun::Ran;
  return run;
}
