#pragma once
// Work that must not hold up the window (database lookups, the connection test) runs on a thread
// of its own; its outcome comes back on the main thread. A task that the operator aborts stops
// being waited for at once: its thread ends on its own time and its outcome is dropped.

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

class TTaskControl {
 public:
  // Set by the main thread; the work polls it between steps (and the query wait hook raises it).
  std::atomic<bool> Aborted{false};
  // Shows AText on the main thread through the task's progress callback (if the receiver lives).
  void Progress(const QString& AText) const;

 private:
  friend std::shared_ptr<TTaskControl> RunInBackground(QObject*, std::function<void(TTaskControl&)>,
                                                       std::function<void()>, std::function<void(const QString&)>);
  QPointer<QObject> FReceiver;
  std::function<void(const QString&)> FOnProgress;
};

// Raised inside a task's work when it notices it was aborted.
class ETaskAborted : public std::runtime_error {
 public:
  ETaskAborted() : std::runtime_error("Stopped by the operator") {}
};

// Starts AWork on its own thread. When it returns (or raises: AWork keeps its own errors for
// ADone), ADone runs on AReceiver's thread, unless the task was aborted or AReceiver is gone.
// Nothing that AReceiver owns may be used by AWork.
std::shared_ptr<TTaskControl> RunInBackground(QObject* AReceiver, std::function<void(TTaskControl&)> AWork,
                                              std::function<void()> ADone,
                                              std::function<void(const QString&)> AOnProgress = nullptr);

// True on a task's thread once that task is aborted (for hooks that cannot see the task).
bool CurrentTaskAborted();
// Tasks whose thread has not ended yet.
int RunningBackgroundTasks();
// Waits up to AMs milliseconds for every task's thread to end; false when some still run.
bool WaitForBackgroundTasks(int AMs);
