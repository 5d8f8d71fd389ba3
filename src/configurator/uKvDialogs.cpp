/*
 * Shows message boxes and the folder chooser through module-level state that tests fill in
 * advance. Each box's text is first recorded and passed to the observer. The result then comes
 * from a one-shot queued answer, else from the standing automatic answer, and only otherwise from
 * a real modal box. The folder dialog likewise remembers its caption and start folder, and returns
 * a queued folder once instead of showing.
 */
#include "configurator/uKvDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {
// Used once and then reset; it takes precedence over gAutoAnswer.
std::optional<TMessageBox::TAnswer> gNextAnswer;
TMessageBox::TAnswer gAutoAnswer = TMessageBox::NoAnswer;
QStringList gShown;
std::function<void(const QString&)> gObserver;

std::optional<QString> gNextDirectory;
QString gLastCaption, gLastStart;

const char* const kTitle = "Velmora Connector Configuration";
}  // namespace

void TMessageBox::SetNextAnswer(TAnswer AAnswer) { gNextAnswer = AAnswer; }
void TMessageBox::SetAutoAnswer(TAnswer AAnswer) { gAutoAnswer = AAnswer; }
const QStringList& TMessageBox::Shown() { return gShown; }
void TMessageBox::ClearShown() { gShown.clear(); }
void TMessageBox::SetObserver(std::function<void(const QString&)> AObserver) { gObserver = std::move(AObserver); }

void TMessageBox::Record(const QString& AText) {
  gShown.append(AText);
  if (gObserver) gObserver(AText);
}

TMessageBox::TAnswer TMessageBox::Ask(QWidget* AParent, int AIcon, const QString& AText, bool AYesNo) {
  Record(AText);
  if (gNextAnswer) {
    const TAnswer answer = *gNextAnswer;
    gNextAnswer.reset();
    return answer;
  }
  // A standing answer from SetAutoAnswer; setting NoAnswer turns it off.
  if (gAutoAnswer != NoAnswer) return gAutoAnswer;
  QMessageBox box(static_cast<QMessageBox::Icon>(AIcon), kTitle, AText,
                  AYesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, AParent);
  // OK boxes always answer Ok; for Yes/No boxes, any result other than Yes counts as No.
  const int result = box.exec();
  if (!AYesNo) return Ok;
  return result == QMessageBox::Yes ? Yes : No;
}

TMessageBox::TAnswer TMessageBox::Information(QWidget* AParent, const QString& AText) {
  return Ask(AParent, QMessageBox::Information, AText, false);
}

TMessageBox::TAnswer TMessageBox::Error(QWidget* AParent, const QString& AText) {
  return Ask(AParent, QMessageBox::Critical, AText, false);
}

TMessageBox::TAnswer TMessageBox::Question(QWidget* AParent, const QString& AText) {
  return Ask(AParent, QMessageBox::Question, AText, true);
}

QString TFileDialog::GetExistingDirectory(QWidget* AParent, const QString& ACaption, const QString& AStart) {
  // Recorded even when the folder is queued, so tests can check what would have been shown.
  gLastCaption = ACaption;
  gLastStart = AStart;
  if (gNextDirectory) {
    QString folder = *gNextDirectory;
    gNextDirectory.reset();
    return folder;
  }
  return QFileDialog::getExistingDirectory(AParent, ACaption, AStart, QFileDialog::ShowDirsOnly);
}

void TFileDialog::SetNextDirectory(const QString& AFolder) { gNextDirectory = AFolder; }
QString TFileDialog::LastCaption() { return gLastCaption; }
QString TFileDialog::LastStart() { return gLastStart; }
