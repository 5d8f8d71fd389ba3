// Entry of the service program: the command line first, then the logger's switches, then the job.
#include <iostream>

#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"
#include "service/uServiceCommandLine.h"

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  ReadLoggingSwitches();
  return RunServiceProgram(std::cout, std::cerr);
}
