/*
 * Keeps secrets out of crash dumps and off the screen: core dumps are turned off, and a secret is
 * read from standard input with terminal echo switched off.
 */
#include "platform/ProcessSecrets.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

void DisableCoreDumps() {
  // Both the core size limit and the dumpable flag are cleared; neither result is checked.
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

std::string ReadSecretFromStdin(const std::string& APrompt) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal) {
    std::fprintf(stderr, "%s", APrompt.c_str());
    std::fflush(stderr);
    // When the terminal settings cannot be read, echo stays on.
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // TCSAFLUSH also throws away input typed ahead before the prompt.
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    // Echo comes back whether or not a line was read, and the newline stands in for the one the
    // user typed that was not echoed.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  // A last line without a newline still counts; only input with nothing at all throws.
  if (!got && line.empty()) throw std::runtime_error("Nothing to read on standard input");
  // Drops the CR of CR LF input.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }
