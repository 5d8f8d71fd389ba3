/*
 * Serves a flat table of text rows to a Qt view, with one check column whose title is the last
 * header. SetRows replaces all rows through a model reset. SetChecked and SetAllChecked change the
 * flags and signal only the check column, and setData routes a click in the view through
 * SetChecked. Text comes from each row's Cells by column index, shown as display text and, for the
 * hint columns, also as the tooltip.
 */
#include "configurator/uKvSelectionModel.h"

#include <algorithm>

TSelectionModel::TSelectionModel(QStringList AHeaders, std::vector<int> AHintColumns, QObject* AParent)
    : QAbstractTableModel(AParent), FHeaders(std::move(AHeaders)), FHintColumns(std::move(AHintColumns)) {}

void TSelectionModel::SetRows(std::vector<TSelectionRow> ARows) {
  beginResetModel();
  FRows = std::move(ARows);
  endResetModel();
}

void TSelectionModel::SetChecked(int AIndex, bool AChecked) {
  // at() throws for an index out of range rather than writing past the rows.
  FRows.at(static_cast<size_t>(AIndex)).Checked = AChecked;
  const QModelIndex cell = index(AIndex, CheckColumn());
  emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

void TSelectionModel::SetAllChecked(bool AChecked) {
  if (FRows.empty()) return;
  for (TSelectionRow& row : FRows) row.Checked = AChecked;
  // One signal covers every row, however many there are.
  emit dataChanged(index(0, CheckColumn()), index(Count() - 1, CheckColumn()), {Qt::CheckStateRole});
}

int TSelectionModel::rowCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : Count(); }

int TSelectionModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(FHeaders.size());
}

QVariant TSelectionModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.row() >= Count()) return {};
  const TSelectionRow& row = FRows[static_cast<size_t>(AIndex.row())];
  const int column = AIndex.column();
  if (column == CheckColumn()) {
    // The check column has no text; it answers only the check state.
    if (ARole == Qt::CheckStateRole) return row.Checked ? Qt::Checked : Qt::Unchecked;
    return {};
  }
  const bool hint = std::find(FHintColumns.begin(), FHintColumns.end(), column) != FHintColumns.end();
  // value() gives an empty text when a row has fewer cells than columns.
  if (ARole == Qt::DisplayRole || (ARole == Qt::ToolTipRole && hint)) return row.Cells.value(column);
  return {};
}

bool TSelectionModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
  if (!AIndex.isValid() || AIndex.column() != CheckColumn() || ARole != Qt::CheckStateRole) return false;
  // Only Qt::Checked sets the flag; a partly checked state clears it.
  SetChecked(AIndex.row(), AValue.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags TSelectionModel::flags(const QModelIndex& AIndex) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(AIndex);
  if (AIndex.isValid() && AIndex.column() == CheckColumn()) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TSelectionModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole) return FHeaders.value(ASection);
  return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
}
