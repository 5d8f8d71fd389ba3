/*
 * Lays out row panels one under another inside a content widget that scrolls only vertically, and
 * marks the row whose control last took the focus. AddPanel stacks and sizes each row and installs
 * the grid as event filter on the row and its focusable controls. The filter turns FocusIn into
 * PanelEnter, which repaints the highlight and records the row's index. A viewport resize hands
 * the new width to each row through the virtual GridWasResized. Every change ends by resizing the
 * content widget to the rows' bottom, so the scroll range follows.
 */
#include "configurator/uKvControlGrid.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

namespace {
const QColor kHighlight(0, 255, 255);  // aqua
}

TControlPanel::TControlPanel(QWidget* AParent) : QFrame(AParent) {
  // Without this the Window colour that PanelEnter sets would not be painted.
  setAutoFillBackground(true);
  setFocusPolicy(Qt::ClickFocus);
}

void TControlPanel::GridWasResized(int AGridClientWidth) { resize(AGridClientWidth, height()); }

TControlGrid::TControlGrid(QWidget* AParent) : QScrollArea(AParent), FContents(new QWidget) {
  // The content widget is sized by hand in UpdateContentsHeight rather than stretched to the
  // viewport.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidget(FContents);
  FContents->resize(ClientWidth(), 0);
}

TControlGrid::~TControlGrid() { Clear(); }

int TControlGrid::ClientWidth() const { return viewport()->width(); }

TControlPanel* TControlGrid::AddPanel(TControlPanel* P) {
  P->setParent(FContents);
  // The first row sits at y 1; each later one starts 2 pixels below the previous row's bottom.
  const int top = FPanels.empty() ? 1 : FPanels.back()->y() + FPanels.back()->height() + 2;
  if (FResizePanels) {
    if (!FPanels.empty() && FUniformPanelDimensions) {
      P->resize(FPanels.front()->width(), FPanels.front()->height());
    } else {
      // Height comes from the lowest direct child: a child at y 4 with height 20 gives bottom 25
      // and a row height of 27.
      int bottom = 0;
      for (QWidget* child : P->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        bottom = std::max(bottom, child->y() + child->height() + 1);
      P->resize(ClientWidth(), 2 + bottom);
    }
  }
  P->move(0, top);
  // Every control of the row that can take the focus makes the row current.
  for (QWidget* child : P->findChildren<QWidget*>())
    if (child->focusPolicy() != Qt::NoFocus) child->installEventFilter(this);
  P->installEventFilter(this);
  // Tag holds the index the row had when it was added.
  P->setProperty("Tag", PanelCount());
  FPanels.push_back(P);
  P->show();
  UpdateContentsHeight();
  return P;
}

void TControlGrid::Remove(int AIndex) {
  if (AIndex < 0 || AIndex >= PanelCount()) return;
  TControlPanel* P = FPanels[static_cast<size_t>(AIndex)];
  FPanels.erase(FPanels.begin() + AIndex);
  for (size_t i = static_cast<size_t>(AIndex); i < FPanels.size(); ++i)
    FPanels[i]->move(FPanels[i]->x(), FPanels[i]->y() - (P->height() + 1));
  // The current row is forgotten before it is deleted, so CurrentPanel never returns a freed row.
  if (P == FCurrentPanel) {
    FCurrentPanel = nullptr;
    FSelected = -1;
  }
  delete P;
  UpdateContentsHeight();
}

void TControlGrid::RemovePanel(TControlPanel* P) {
  if (P == FCurrentPanel) {
    FCurrentPanel = nullptr;
    FSelected = -1;
  }
  const auto it = std::find(FPanels.begin(), FPanels.end(), P);
  if (it != FPanels.end()) Remove(static_cast<int>(it - FPanels.begin()));
}

void TControlGrid::Clear() {
  for (int i = PanelCount() - 1; i >= 0; --i) Remove(i);
}

TControlPanel* TControlGrid::GetPanel(int AIndex) const { return FPanels.at(static_cast<size_t>(AIndex)); }

void TControlGrid::PanelEnter(QObject* ASender) {
  // The previous row takes the grid's palette back, which drops its highlight.
  if (FCurrentPanel) FCurrentPanel->setPalette(palette());
  auto* panel = qobject_cast<TControlPanel*>(ASender);
  // A focused control reports itself, so its parent is tried too. Only the direct parent is
  // checked, so a control nested deeper leaves no current row.
  if (!panel && ASender) panel = qobject_cast<TControlPanel*>(ASender->parent());
  FCurrentPanel = panel;
  FSelected = -1;
  if (!panel) return;
  QPalette p = panel->palette();
  p.setColor(QPalette::Window, kHighlight);
  panel->setPalette(p);
  // The index is searched for rather than read from Tag, because removals shift the rows.
  for (int i = PanelCount() - 1; i >= 0; --i)
    if (FPanels[static_cast<size_t>(i)] == panel) {
      FSelected = i;
      break;
    }
}

bool TControlGrid::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::FocusIn) PanelEnter(AWatched);
  // The event is passed on, so the control still receives its focus.
  return QScrollArea::eventFilter(AWatched, AEvent);
}

void TControlGrid::GridResize() {
  if (!FResizePanels) return;
  for (TControlPanel* P : FPanels) P->GridWasResized(ClientWidth());
  UpdateContentsHeight();
}

void TControlGrid::resizeEvent(QResizeEvent* AEvent) {
  QScrollArea::resizeEvent(AEvent);
  GridResize();
}

void TControlGrid::UpdateContentsHeight() {
  const int bottom = FPanels.empty() ? 0 : FPanels.back()->y() + FPanels.back()->height() + 1;
  // One pixel below the last row's bottom, or 0 when empty, so the scroll range covers every row.
  FContents->resize(ClientWidth(), bottom);
}
