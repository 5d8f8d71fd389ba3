// A service for the service control manager tests: the host with hooks that write what happened,
// one line each, into the file named by the first argument. "fail" as the second argument makes
// the start fail with exit status 78.
#include <cstdio>
#include <string>

#include "platform/CommandLine.h"
#include "platform/EventLoop.h"
#include "platform/ServiceHost.h"
#include "platform/windows/WinText.h"

namespace {

class TRecordingService : public IServiceHooks {
 public:
  TRecordingService(std::string AFile, bool AFail) : FFile(std::move(AFile)), FFail(AFail) {}
  void SetHost(TServiceHost* AHost) { FHost = AHost; }

  void ServiceAfterInstall() override { Note("after-install"); }
  void ServiceBeforeUninstall() override { Note("before-uninstall"); }
  void ServiceAfterUninstall() override { Note("after-uninstall"); }
  bool ServiceStart() override {
    Note(FFail ? "start-failed" : "start");
    return !FFail;
  }
  void ServiceExecute() override {
    Note("execute");
    bool paused = false;
    // Requests are handled without waiting inside, so each pause and continue is seen here.
    while (!FHost->Terminated()) {
      FHost->ProcessRequests(false);
      if (FHost->Paused() != paused) {
        paused = FHost->Paused();
        Note(paused ? "paused" : "continued");
      }
      if (!FHost->Terminated()) FHost->Loop().WaitForRequest(1000);
    }
    Note("end");
  }
  bool ServiceStop() override {
    Note("stop");
    return true;
  }
  void ServiceReload() override { Note("reload"); }
  int ServiceExitCode() const override { return FFail ? 78 : 0; }

 private:
  void Note(const char* AWhat) {
    if (FILE* f = _wfopen(Utf8ToWide(FFile).c_str(), L"ab")) {
      std::fprintf(f, "%s\n", AWhat);
      std::fclose(f);
    }
  }

  std::string FFile;
  bool FFail;
  TServiceHost* FHost = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  TEventLoop loop;

  TRecordingService service(ParamStr(1), ParamStr(2) == "fail");
  TServiceHost host(loop, service, ParamStr(3).empty() ? "VelmoraTestService" : ParamStr(3));
  service.SetHost(&host);
  return host.Run();
}
