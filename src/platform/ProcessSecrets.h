#pragma once
// What the process does to keep the secrets it holds to itself, and whether a person is at the
// other end of its standard streams.

#include <string>

// No core file and no attaching debugger of the same user: a dump would hold the secrets in clear.
void DisableCoreDumps();
// Reads one line from standard input without its line end. On a terminal APrompt goes to standard
// error and the typed text is not echoed. Throws std::runtime_error when nothing can be read.
std::string ReadSecretFromStdin(const std::string& APrompt);

// A terminal on standard input (someone can answer a question) or on standard error (a live
// progress line can be drawn).
bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();
