#pragma once
// A command line for CreateProcess and the service control manager, built from words so that the
// program's own argument parsing (CommandLineToArgvW's rules) gives back exactly those words: a
// folder with a blank, a trailing backslash or a quote inside stays one word.

#include <string>
#include <vector>

std::wstring WindowsCommandLine(const std::vector<std::string>& AWords);
