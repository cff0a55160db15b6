#pragma once
// A window that shows one table of text, read-only: a title, column headers and rows, and a Close
// button beneath. The rows are selectable; Ctrl+C (or "&Copy" on the table's context menu) copies
// the selected ones as tab-separated lines, "Copy with &Headers" with the header line first, and
// Ctrl+A selects them all. Esc or the Close button closes it, and only it: the window it was opened
// from stays. Closing deletes it.
//
// It is a window of its own, not a child of the window it is opened from, so that a busy owner
// (disabled while a report runs) does not disable it too; it never keeps the program running, and
// it goes when its owner goes. Several may be open at once.
//
// The table is reached by a screen reader through Qt's item-view accessibility, under the window's
// title as its name.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QPushButton;
class QTreeWidget;

namespace kestrow {

class DetailWindow final : public QWidget {
  Q_OBJECT

 public:
  // A window titled `title` with one column a header, no rows yet, deleted with `owner` (which may
  // be null: then it lives until it is closed). Not shown until show() is called.
  DetailWindow(const QString& title, const QStringList& headers, QWidget* owner);
  ~DetailWindow() override;

  void SetTitle(const QString& title);
  QString Title() const { return windowTitle(); }

  // Puts `rows` in place of the rows shown, each a list of cell texts in column order (missing
  // cells are empty, extra ones dropped), and sizes the columns to what they hold.
  void SetRows(const std::vector<QStringList>& rows);
  int RowCount() const;
  // The cells of row `row` (0-based, in the order set); empty outside the rows.
  QStringList Row(int row) const;

  QTreeWidget* Table() const { return table_; }
  QPushButton* CloseButton() const { return close_; }

 private:
  class OwnerLink;

  QTreeWidget* table_;
  QPushButton* close_;
  OwnerLink* ownerLink_ = nullptr;  // a child of the owner; deleted with this window
};

}  // namespace kestrow
