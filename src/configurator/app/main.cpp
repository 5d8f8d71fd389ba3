// Entry of the configurator: the command line, the configuration unit, then the window.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <iostream>

#include "config/uConnectorConfig.h"
#include "configurator/fVelmora9Config.h"
#include "configurator/uKvBackground.h"
#include "configurator/uConfiguratorCommandLine.h"
#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"

namespace {
// Saves a picture of every tab as shown on screen into AFolder, then ends the program.
void SaveTabPictures(TfrmVelmoraConfig& AForm, const QString& AFolder) {
  // The lookups let events run while they wait: start only once they are over.
  if (!AForm.ConfigInitDone() || AForm.LookupRunning()) {
    QTimer::singleShot(100, &AForm, [&AForm, AFolder] { SaveTabPictures(AForm, AFolder); });
    return;
  }
  QDir().mkpath(AFolder);
  const char* const names[] = {"inventories", "filters", "endpoints", "advanced"};
  for (int i = 0; i < AForm.pcMain->count(); ++i) {
    AForm.pcMain->setCurrentIndex(i);
    QEventLoop settle;
    QTimer::singleShot(400, &settle, &QEventLoop::quit);
    settle.exec();
    const QString file = AFolder + "/configurator-" + names[i] + ".png";
    const bool saved = AForm.screen()->grabWindow(AForm.winId()).save(file);
    std::cout << (saved ? "Saved " : "Could not save ") << file.toStdString() << "\n";
  }
  QApplication::quit();
}
}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  ReadLoggingSwitches();
  if (const int status = RunConfiguratorSwitches(std::cout, std::cerr); status >= 0) return status;

  QApplication app(argc, argv);
  QApplication::setApplicationName("Velmora Configurator for Retail Pro 9");
  ConfigUnitStart("VelmoraConfigurator");
  int status = 0;
  {
    TfrmVelmoraConfig frmVelmoraConfig;
    frmVelmoraConfig.show();
    // Queued after the window's own start-up call, so the lists are loaded by then.
    if (const std::string folder = GetSwitchValue("screenshots"); !folder.empty())
      QMetaObject::invokeMethod(
          &frmVelmoraConfig, [&frmVelmoraConfig, folder] { SaveTabPictures(frmVelmoraConfig, QString::fromStdString(folder)); },
          Qt::QueuedConnection);
    status = QApplication::exec();
  }
  // A lookup the operator walked away from may still wait on the database: give it a moment to
  // end, then leave without it (it only reads).
  if (!WaitForBackgroundTasks(2000)) {
    Log(1, "Leaving while a database lookup still runs", ltInfo, "main");
    if (DefaultLogger()) DefaultLogger()->WaitUntilDrained();
    std::cout.flush();
    std::_Exit(status);
  }
  ConfigUnitEnd();
  return status;
}
