/*
 * Builds and drives a small progress window for long tasks. The window holds a bold title, a
 * status line with a bar, an optional second line with its own bar, and a Cancel button. The
 * constructor lays out every control at fixed pixel positions and hides the second pair. The
 * gauge, increment and reset methods each change one bar and one label, and most of them then call
 * processEvents so the window repaints while the caller keeps the thread busy. Enable2 makes the
 * window taller to show the second pair. Cancel only records the operator's answer in Abend.
 */
#include "configurator/dKvStatus.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "configurator/uKvDialogs.h"

namespace {
QLabel* MakeLabel(QWidget* AParent, int ALeft, int ATop, int AWidth, int AHeight) {
  auto* label = new QLabel(AParent);
  label->setGeometry(ALeft, ATop, AWidth, AHeight);
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

QProgressBar* MakeBar(QWidget* AParent, int ATop) {
  auto* bar = new QProgressBar(AParent);
  // The bar is built at left 8 and moved to left 16 by the constructor so it lines up with the
  // labels. Range 0..100 holds until SetMax or the caller changes it.
  bar->setGeometry(8, ATop, 404, 17);
  bar->setTextVisible(false);
  bar->setRange(0, 100);
  bar->setValue(0);
  return bar;
}
}  // namespace

TProgressWindow::TProgressWindow(QWidget* AOwner) : QDialog(AOwner), AbendMessage("Abort process?") {
  setWindowTitle("Qelt Software");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(false);
  resize(589, 233);
  // The controls sit on the window's client area with its 8-pixel margin.
  TaskTitle = MakeLabel(this, 16, 16, 404, 69);
  QFont bold = TaskTitle->font();
  bold.setBold(true);
  TaskTitle->setFont(bold);
  TaskTitle->setWordWrap(true);
  TaskTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  TaskStatus = MakeLabel(this, 16, 91, 404, 19);
  TaskProgress = MakeBar(this, 112);
  // Without this move the bar would keep MakeBar's left edge of 8.
  TaskProgress->move(16, 112);
  TaskStatus2 = MakeLabel(this, 16, 135, 404, 19);
  QPalette navy = TaskStatus2->palette();
  navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
  TaskStatus2->setPalette(navy);
  TaskStatus2->hide();
  TaskProgress2 = MakeBar(this, 156);
  TaskProgress2->move(16, 156);
  TaskProgress2->hide();
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setGeometry(260, 190, 77, 25);
  btnCancel->setAutoDefault(false);
  connect(btnCancel, &QPushButton::clicked, this, &TProgressWindow::btnCancelClick);
}

void TProgressWindow::SetMax(int M) {
  TaskProgress->setMaximum(M);
  // A maximum of 0 leaves visibility as it was, so a hidden bar stays hidden until a non-zero
  // maximum is set.
  if (M != 0) TaskProgress->setVisible(true);
}

void TProgressWindow::Advance(QProgressBar* ABar) {
  // Wraps instead of stopping when the caller's estimate was too low. A bar of a hidden window
  // still counts: only a bar hidden on its own stands still.
  if (ABar->isHidden()) return;
  // With maximum 100, a value of 100 becomes 1 rather than 0, and a value of 40 becomes 41.
  if (ABar->value() == ABar->maximum())
    ABar->setValue(1);
  else
    ABar->setValue(ABar->value() + 1);
}

void TProgressWindow::UpdateGauge(const QString& S) {
  Advance(TaskProgress);
  TaskStatus->setText(S);
  // Lets the label and bar repaint while the caller's loop holds the thread.
  QApplication::processEvents();
}

void TProgressWindow::IncPosition(int P) {
  TaskProgress->setValue(TaskProgress->value() + P);
  QApplication::processEvents();
}

void TProgressWindow::ResetTask(const QString& AStatus) {
  TaskStatus->setText(AStatus);
  TaskProgress->setValue(0);
  QApplication::processEvents();
}

void TProgressWindow::Enable2() {
  // Height of the status line and first bar plus an 8-pixel gap: (112 + 17 - 1) + 1 - 91 + 8 = 46,
  // so the window grows by 46 pixels and Cancel moves down by 46. Each call grows it again.
  const int grow = (TaskProgress->geometry().bottom() + 1 - TaskStatus->y()) + 8;
  resize(width(), height() + grow);
  btnCancel->move(btnCancel->x(), btnCancel->y() + grow);
  QApplication::processEvents();
  TaskStatus2->setVisible(true);
  TaskProgress2->setVisible(true);
}

void TProgressWindow::SetMax2(int M) {
  TaskProgress2->setMaximum(M);
  if (M != 0) TaskProgress2->setVisible(true);
}

void TProgressWindow::UpdateGauge2(const QString& S) {
  Advance(TaskProgress2);
  TaskStatus2->setText(S);
  QApplication::processEvents();
}

// Unlike the other setters this one does not call processEvents, so the change shows only at the
// next event pass.
void TProgressWindow::IncPosition2(int P) { TaskProgress2->setValue(TaskProgress2->value() + P); }

void TProgressWindow::ResetTask2(const QString& AStatus) {
  TaskStatus2->setText(AStatus);
  TaskProgress2->setValue(0);
  QApplication::processEvents();
}

// Abend is true only when the operator answers Yes; a later No sets it back to false.
void TProgressWindow::btnCancelClick() { Abend = TMessageBox::Question(this, AbendMessage) == TMessageBox::Yes; }
