#include "configurator/uKvBackground.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
std::mutex gRunningLock;
std::condition_variable gRunningChanged;
int gRunning = 0;  // guarded by gRunningLock
thread_local const TTaskControl* tlTask = nullptr;
}  // namespace

namespace {
// Runs AAction on the main thread. The receiver is looked at only there: a worker never touches
// a window that the main thread may be deleting.
void OnMainThread(std::function<void()> AAction) {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(AAction), Qt::QueuedConnection);
}
}  // namespace

void TTaskControl::Progress(const QString& AText) const {
  if (!FOnProgress || Aborted) return;
  OnMainThread([receiver = FReceiver, onProgress = FOnProgress, AText] {
    if (receiver) onProgress(AText);
  });
}

std::shared_ptr<TTaskControl> RunInBackground(QObject* AReceiver, std::function<void(TTaskControl&)> AWork,
                                              std::function<void()> ADone,
                                              std::function<void(const QString&)> AOnProgress) {
  auto control = std::make_shared<TTaskControl>();
  control->FReceiver = AReceiver;
  control->FOnProgress = std::move(AOnProgress);
  {
    std::lock_guard<std::mutex> lock(gRunningLock);
    ++gRunning;
  }
  std::thread([control, work = std::move(AWork), done = std::move(ADone)]() mutable {
    tlTask = control.get();
    try {
      work(*control);
    } catch (...) {
      // The work keeps the errors its caller wants; anything else only ends the task.
    }
    tlTask = nullptr;
    if (!control->Aborted)
      OnMainThread([control, done = std::move(done)] {
        if (!control->Aborted && control->FReceiver) done();
      });
    std::lock_guard<std::mutex> lock(gRunningLock);
    --gRunning;
    gRunningChanged.notify_all();
  }).detach();
  return control;
}

bool CurrentTaskAborted() { return tlTask && tlTask->Aborted; }

int RunningBackgroundTasks() {
  std::lock_guard<std::mutex> lock(gRunningLock);
  return gRunning;
}

bool WaitForBackgroundTasks(int AMs) {
  std::unique_lock<std::mutex> lock(gRunningLock);
  return gRunningChanged.wait_for(lock, std::chrono::milliseconds(AMs), [] { return gRunning == 0; });
}
