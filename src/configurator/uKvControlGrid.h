#pragma once
// A scrolling list of equally sized row panels. The grid owns its rows: a row is freed when it is
// removed or when the grid goes. Rows are placed one under the other with a gap of 2 pixels and
// follow the grid's width; the row that last got the focus is highlighted.

#include <QFrame>
#include <QScrollArea>
#include <vector>

class TControlPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TControlPanel(QWidget* AParent = nullptr);
  // The grid's client width changed; by default the row takes it.
  virtual void GridWasResized(int AGridClientWidth);
};

class TControlGrid : public QScrollArea {
  Q_OBJECT
 public:
  explicit TControlGrid(QWidget* AParent = nullptr);
  ~TControlGrid() override;

  // Appends P (the grid takes it over) and returns it.
  TControlPanel* AddPanel(TControlPanel* P);
  // Removes and frees the row at AIndex; the rows after it move up.
  void Remove(int AIndex);
  void RemovePanel(TControlPanel* P);
  // Removes every row, the last first.
  void Clear();
  TControlPanel* GetPanel(int AIndex) const;

  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  TControlPanel* CurrentPanel() const { return FCurrentPanel; }
  int Selected() const { return FSelected; }
  bool ResizePanels() const { return FResizePanels; }
  void SetResizePanels(bool AValue) { FResizePanels = AValue; }
  bool UniformPanelDimensions() const { return FUniformPanelDimensions; }
  void SetUniformPanelDimensions(bool AValue) { FUniformPanelDimensions = AValue; }
  // The width rows take: the visible width of the list.
  int ClientWidth() const;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void PanelEnter(QObject* ASender);
  void GridResize();
  void UpdateContentsHeight();

  QWidget* FContents;                  // owned by the scroll area; parent of every row
  std::vector<TControlPanel*> FPanels;  // display order; owned through FContents
  TControlPanel* FCurrentPanel = nullptr;
  bool FResizePanels = true;
  bool FUniformPanelDimensions = true;
  int FSelected = -1;
};
