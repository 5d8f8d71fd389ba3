#pragma once
// A scratch folder per test and helpers to read back what a logger wrote.

#include <string>
#include <vector>

#include "support/TempFolder.h"

// The file's lines without their CR LF ends.
std::vector<std::string> ReadLines(const std::string& path);
// The message part of written lines (what follows "tag|area| ").
std::vector<std::string> Messages(const std::vector<std::string>& lines);
