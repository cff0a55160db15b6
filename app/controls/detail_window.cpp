#include "app/controls/detail_window.h"

#include "app/controls/item_view_copy.h"
#include "app/controls/program_icon.h"
#include "app/controls/twips.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kestrow {

// Deletes the window when the owner goes: a child of the owner, so it is destroyed with it.
class DetailWindow::OwnerLink final : public QObject {
 public:
  OwnerLink(DetailWindow* window, QObject* owner) : QObject(owner), window_(window) {}
  ~OwnerLink() override {
    if (DetailWindow* window = std::exchange(window_, nullptr)) {
      window->ownerLink_ = nullptr;
      delete window;
    }
  }
  void Forget() { window_ = nullptr; }

 private:
  DetailWindow* window_;
};

namespace {

// About the size of the demo window, in twips: room for a few dozen lines of two columns.
constexpr double kWidthTwips = 8100;
constexpr double kHeightTwips = 6000;

}  // namespace

DetailWindow::DetailWindow(const QString& title, const QStringList& headers, QWidget* owner)
    : QWidget(nullptr, Qt::Window), table_(new QTreeWidget(this)), close_(new QPushButton(QStringLiteral("&Close"), this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_QuitOnClose, false);  // the program ends when its main window closes
  setWindowIcon(ProgramIcon());
  if (owner != nullptr) ownerLink_ = new OwnerLink(this, owner);

  table_->setColumnCount(static_cast<int>(headers.size()));
  table_->setHeaderLabels(headers);
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setAllColumnsShowFocus(true);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->header()->setStretchLastSection(true);
  AddCopyAction(table_);
  AddCopyWithHeadersAction(table_);
  AddSelectAllAction(table_);

  close_->setAccessibleName(QStringLiteral("Close"));
  close_->setToolTip(QStringLiteral("Closes this window (Esc)"));
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
  // Esc closes this window alone: the shortcut belongs to it, and the window it came from has its
  // own Esc, which only answers while that window is the active one.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons);
  setTabOrder(table_, close_);

  SetTitle(title);
  resize(TwipsToPixelsX(kWidthTwips, owner), TwipsToPixelsY(kHeightTwips, owner));
  table_->setFocus(Qt::OtherFocusReason);
}

DetailWindow::~DetailWindow() {
  if (OwnerLink* link = std::exchange(ownerLink_, nullptr)) {
    link->Forget();
    delete link;
  }
}

void DetailWindow::SetTitle(const QString& title) {
  setWindowTitle(title);
  table_->setAccessibleName(title);
}

void DetailWindow::SetRows(const std::vector<QStringList>& rows) {
  table_->clear();
  const int columns = table_->columnCount();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const QStringList& cells : rows) {
    auto* item = new QTreeWidgetItem;
    for (int c = 0; c < columns && c < cells.size(); ++c) item->setText(c, cells.at(c));
    items.append(item);
  }
  table_->addTopLevelItems(items);
  // Every column but the last as wide as what it holds; the last takes the rest.
  for (int c = 0; c + 1 < columns; ++c) table_->resizeColumnToContents(c);
  if (!items.isEmpty() && table_->currentItem() == nullptr) table_->setCurrentItem(items.front());
}

int DetailWindow::RowCount() const { return table_->topLevelItemCount(); }

QStringList DetailWindow::Row(int row) const {
  const QTreeWidgetItem* item = table_->topLevelItem(row);
  if (item == nullptr) return {};
  QStringList cells;
  for (int c = 0; c < table_->columnCount(); ++c) cells << item->text(c);
  return cells;
}

}  // namespace kestrow
