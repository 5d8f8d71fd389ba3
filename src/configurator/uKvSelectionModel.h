#pragma once
// The rows of a selection list (stores, vendors) as data behind a table view: text columns and
// one check column at the end. A row is a few strings and a flag, not a set of widgets, so a
// list of tens of thousands of rows loads and scrolls at once.

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

struct TSelectionRow {
  QStringList Cells;  // one text per column before the check column
  bool Checked = false;
};

class TSelectionModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // AHeaders: the titles of the text columns and, last, the check column's. AHintColumns show
  // their text as a hint too (long names can be read in full).
  TSelectionModel(QStringList AHeaders, std::vector<int> AHintColumns, QObject* AParent = nullptr);

  void SetRows(std::vector<TSelectionRow> ARows);
  void Clear() { SetRows({}); }
  const TSelectionRow& Row(int AIndex) const { return FRows.at(static_cast<size_t>(AIndex)); }
  const std::vector<TSelectionRow>& Rows() const { return FRows; }
  int Count() const { return static_cast<int>(FRows.size()); }
  void SetChecked(int AIndex, bool AChecked);
  void SetAllChecked(bool AChecked);
  int CheckColumn() const { return static_cast<int>(FHeaders.size()) - 1; }

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;
  bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;

 private:
  QStringList FHeaders;
  std::vector<int> FHintColumns;
  std::vector<TSelectionRow> FRows;
};
