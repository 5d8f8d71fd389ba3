#pragma once
// The window's message boxes and folder dialog, behind a seam a test can answer in advance.
// Every box's text is recorded (tests read it back); a queued or automatic answer returns at
// once without showing anything.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;
class QMessageBox;

class TMessageBox {
 public:
  enum TAnswer { NoAnswer = 0, Ok, Yes, No };

  // A modal box with an OK button.
  static TAnswer Information(QWidget* AParent, const QString& AText);
  static TAnswer Error(QWidget* AParent, const QString& AText);
  // A modal Yes/No question.
  static TAnswer Question(QWidget* AParent, const QString& AText);

  // The next box returns AAnswer without showing.
  static void SetNextAnswer(TAnswer AAnswer);
  // Every box returns AAnswer without showing until reset with NoAnswer (for tests).
  static void SetAutoAnswer(TAnswer AAnswer);
  // The texts of the boxes shown or answered so far, non-modal ones included.
  static const QStringList& Shown();
  static void ClearShown();
  static void Record(const QString& AText);
  // Called with every box's text as it is shown or answered (tests look at the window then).
  static void SetObserver(std::function<void(const QString&)> AObserver);

 private:
  static TAnswer Ask(QWidget* AParent, int AIcon, const QString& AText, bool AYesNo);
};

class TFileDialog {
 public:
  // The operating system's folder chooser; empty when the operator cancels.
  static QString GetExistingDirectory(QWidget* AParent, const QString& ACaption, const QString& AStart);
  // The next call returns AFolder (empty: as if cancelled) without showing.
  static void SetNextDirectory(const QString& AFolder);
  // The caption and start folder of the last call (tests).
  static QString LastCaption();
  static QString LastStart();
};
