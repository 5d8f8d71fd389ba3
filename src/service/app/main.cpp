// Entry of the service program: the command line first, then the logger's switches, then the job.
#include <iostream>

#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"
#include "service/uServiceCommandLine.h"

int main(int argc, char** argv) {
  // The last net: an error that escaped every handler ends the program with a failure status and
  // its reason, never with an abort and a core dump.
  try {
    SetCommandLine(argc, argv);
    ReadLoggingSwitches();
    return RunServiceProgram(std::cout, std::cerr);
  } catch (const std::exception& E) {
    std::cerr << "VelmoraSyncService: " << E.what() << "\n";
  } catch (...) {
    std::cerr << "VelmoraSyncService: unknown error\n";
  }
  return 1;
}
