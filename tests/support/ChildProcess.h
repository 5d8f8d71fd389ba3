#pragma once
// Child programs for tests and benchmarks: started with standard output on a pipe, read a line at
// a time, signalled and waited for; and the local Velmora stand-in on a free loopback port.

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

class TChildProcess {
 public:
  // Starts AArgs[0] with the rest as its arguments. Pid() is -1 when it could not be started.
  // AQuietErrors sends its standard error to /dev/null.
  explicit TChildProcess(const std::vector<std::string>& AArgs, bool AQuietErrors = false);
  // A child still running gets SIGTERM, then SIGKILL if it has not ended within 5 s.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // One line of standard output without its end, or what came before the end of the output or
  // ATimeoutMs without a byte.
  std::string ReadLine(int ATimeoutMs = 10000);
  // Reads and drops the rest of the output on a thread of its own, so a chatty child never
  // blocks on a full pipe.
  void DrainOutput();
  void Signal(int ASignal) const;
  // The exit status, or -1 when it did not exit normally.
  int Wait();

 private:
  pid_t FPid = -1;
  int FOut = -1;
  std::thread FDrain;
};

// The velmora-devserver binary of this build tree.
std::string DevServerBinary();

// velmora-devserver on 127.0.0.1 with a free port (--port 0), its first line
// "listening on 127.0.0.1:PORT" read for the port, its request log drained, stopped with SIGTERM
// when the object goes. Port() is 0 when it did not start; Failure() then says why.
class TDevServerProcess {
 public:
  TDevServerProcess(const std::string& ADb, const std::string& AKey, const std::vector<std::string>& AExtra = {},
                    const std::string& ABinary = DevServerBinary());
  int Port() const { return FPort; }
  std::string Url() const { return "http://" + FHost + ":" + std::to_string(FPort) + "/graphql"; }
  const std::string& Failure() const { return FFailure; }

 private:
  TChildProcess FChild;
  std::string FHost;
  int FPort = 0;
  std::string FFailure;
};
