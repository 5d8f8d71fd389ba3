#pragma once
// A small non-modal window for a long task: a bold title, a status line and a progress bar, an
// optional second line and bar, and Cancel, which records the operator's answer in Abend for the
// task to poll. Created hidden; the caller shows and frees it.

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TProgressWindow(QWidget* AOwner = nullptr);

  bool Abend = false;
  QString AbendMessage;

  QLabel* TaskTitle;
  QLabel* TaskStatus;
  QProgressBar* TaskProgress;
  QLabel* TaskStatus2;
  QProgressBar* TaskProgress2;
  QPushButton* btnCancel;

  void SetMax(int M);
  // Advances the bar (wrapping from its maximum to 1), sets the status, lets pending events run.
  void UpdateGauge(const QString& S);
  void IncPosition(int P);
  void ResetTask(const QString& AStatus);
  // Shows the second line and bar; the window grows to hold them.
  void Enable2();
  void SetMax2(int M);
  void UpdateGauge2(const QString& S);
  void IncPosition2(int P);
  void ResetTask2(const QString& AStatus);

  void btnCancelClick();

 private:
  static void Advance(QProgressBar* ABar);
};
