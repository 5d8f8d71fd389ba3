#include "platform/ServiceHost.h"

// The request loop and the host's life are the same under every service manager; what the
// manager hears about a request is the platform's.

TServiceHost::TServiceHost(TEventLoop& ALoop, IServiceHooks& AHooks, std::string AServiceName)
    : FLoop(ALoop), FHooks(AHooks), FName(std::move(AServiceName)) {}

TServiceHost::~TServiceHost() { FLoop.SetRequestHandler(nullptr); }

void TServiceHost::ProcessRequests(bool AWaitForMessage) {
  FLoop.HandleRequests();
  if (FTerminated) return;
  if (FPaused) {
    // No message and no timer event runs while paused; only a request wakes the thread.
    if (AWaitForMessage) FLoop.WaitForRequest(60000);
    return;
  }
  FLoop.ProcessMessages();
  if (AWaitForMessage && !FTerminated) FLoop.WaitForWork(60000);
}
