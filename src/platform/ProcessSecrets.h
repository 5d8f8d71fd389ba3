#pragma once
// What the process does to keep the secrets it holds to itself.

#include <string>

// No core file and no attaching debugger of the same user: a dump would hold the secrets in clear.
void DisableCoreDumps();
// Reads one line from standard input without its line end. On a terminal APrompt goes to standard
// error and the typed text is not echoed. Throws std::runtime_error when nothing can be read.
std::string ReadSecretFromStdin(const std::string& APrompt);
