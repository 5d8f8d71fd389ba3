// The progress window and the scrolling row list.
#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ConfiguratorTestSupport.h"
#include "configurator/dKvStatus.h"
#include "configurator/uKvControlGrid.h"
#include "configurator/uKvDialogs.h"

// Empty fixture that gives these tests ConfiguratorTest's set-up, including the TakeMessages used
// below.
class ProgressWindow : public ConfiguratorTest {};

// With a maximum of 3, the four updates read 1, 2, 3 and then 1 again: the fourth step starts over
// at 1 instead of staying at 3.
TEST_F(ProgressWindow, TheBarWrapsAroundInsteadOfStopping) {
  TProgressWindow w;
  w.SetMax(3);
  std::vector<int> positions;
  for (int i = 0; i < 4; ++i) {
    w.UpdateGauge(QString("row %1").arg(i));
    positions.push_back(w.TaskProgress->value());
  }
  EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 1}));
  EXPECT_EQ(w.TaskStatus->text().toStdString(), "row 3");
}

// A hidden bar is left hidden by a zero maximum and keeps its value 0 through UpdateGauge, but the
// status label still changes; only a positive maximum shows the bar again.
TEST_F(ProgressWindow, AHiddenBarOnlyTakesTheStatusText) {
  TProgressWindow w;
  w.TaskProgress->hide();
  w.SetMax(0);
  EXPECT_TRUE(w.TaskProgress->isHidden());  // a zero maximum leaves the visibility alone
  w.UpdateGauge("still counting");
  EXPECT_EQ(w.TaskProgress->value(), 0);
  EXPECT_EQ(w.TaskStatus->text().toStdString(), "still counting");
  w.SetMax(5);
  EXPECT_FALSE(w.TaskProgress->isHidden());

  EXPECT_TRUE(w.TaskStatus2->isHidden());
  // Height and cancel position are taken before Enable2, which must push both down by the same 46
  // pixels to make room for the second status line and bar.
  const int height = w.height();
  const int cancelTop = w.btnCancel->y();
  w.Enable2();
  EXPECT_FALSE(w.TaskStatus2->isHidden());
  EXPECT_FALSE(w.TaskProgress2->isHidden());
  EXPECT_EQ(w.height(), height + 46);
  EXPECT_EQ(w.btnCancel->y(), cancelTop + 46);
}

TEST_F(ProgressWindow, CancelRecordsTheOperatorsAnswer) {
  TProgressWindow w;
  EXPECT_FALSE(w.Abend);
  EXPECT_EQ(w.AbendMessage.toStdString(), "Abort process?");
  // SetNextAnswer sets what the next confirmation box returns, so clicking cancel does not wait
  // for an operator.
  TMessageBox::SetNextAnswer(TMessageBox::No);
  w.btnCancel->click();
  EXPECT_FALSE(w.Abend);
  TMessageBox::SetNextAnswer(TMessageBox::Yes);
  w.btnCancel->click();
  EXPECT_TRUE(w.Abend);
  // A No after a Yes clears Abend again, so the flag holds the latest answer rather than staying
  // set.
  TMessageBox::SetNextAnswer(TMessageBox::No);
  w.btnCancel->click();
  EXPECT_FALSE(w.Abend);
  // Three clicks raise three prompts, each showing AbendMessage.
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>(3, "Abort process?")));
}

namespace {
// A panel whose only child is a label 6 pixels down and AHeight tall, so the grid's panel height
// can be checked against the label's bottom edge.
TControlPanel* Row(int AHeight) {
  auto* p = new TControlPanel;
  auto* label = new QLabel("x", p);
  label->setGeometry(4, 6, 40, AHeight);
  return p;
}
}  // namespace

TEST_F(ProgressWindow, ControlGridStacksRowsAndFollowsItsWidth) {
  TControlGrid grid;
  grid.resize(300, 80);
  grid.show();
  for (int i = 0; i < 6; ++i) grid.AddPanel(Row(17));
  ASSERT_EQ(grid.PanelCount(), 6);
  const int h = grid.GetPanel(0)->height();
  // The label's bottom edge is at 6 + 17 = 23; the expected height adds 2 and 1 more pixels,
  // giving 26.
  EXPECT_EQ(h, 2 + 6 + 17 + 1);
  EXPECT_EQ(grid.GetPanel(0)->y(), 1);
  // The first row sits at y 1 and the next one at 1 + 26 + 2 = 29, so rows are 2 pixels apart.
  EXPECT_EQ(grid.GetPanel(1)->y(), 1 + h + 2);
  // The Tag property holds the order in which a panel was added, so the sixth panel carries 5.
  EXPECT_EQ(grid.GetPanel(5)->property("Tag").toInt(), 5);
  // More rows than fit: the list scrolls.
  EXPECT_GT(grid.widget()->height(), grid.viewport()->height());

  grid.resize(420, 80);
  for (int i = 0; i < grid.PanelCount(); ++i) EXPECT_EQ(grid.GetPanel(i)->width(), grid.ClientWidth());

  // A focus-in event sent straight to the panel is enough to make it the selected row.
  QFocusEvent enter(QEvent::FocusIn);
  QApplication::sendEvent(grid.GetPanel(2), &enter);
  EXPECT_EQ(grid.Selected(), 2);
  EXPECT_EQ(grid.CurrentPanel(), grid.GetPanel(2));
  const int thirdTop = grid.GetPanel(3)->y();
  grid.RemovePanel(grid.GetPanel(2));
  // Removing the selected panel clears both the selection index and the current panel.
  EXPECT_EQ(grid.Selected(), -1);
  EXPECT_EQ(grid.CurrentPanel(), nullptr);
  EXPECT_EQ(grid.PanelCount(), 5);
  EXPECT_EQ(grid.GetPanel(2)->y(), thirdTop - (h + 1));
  grid.Clear();
  EXPECT_EQ(grid.PanelCount(), 0);
}
