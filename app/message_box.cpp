/*
 * Sends each text to the installed presenter, or to a modal Qt box while that slot is empty. The
 * slot is one function-local static that both public functions share.
 */
#include "app/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace kestrow {
namespace {

void ShowRealBox(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kProgramTitle, text, QMessageBox::Ok, QApplication::activeWindow());
  box.setAccessibleName(kProgramTitle);
  box.setAccessibleDescription(text);
  box.exec();
}

MessageBoxPresenter& Presenter() {
  static MessageBoxPresenter presenter;
  return presenter;
}

}  // namespace

void MsgBox(const QString& text) {
  if (Presenter()) {
    Presenter()(text);
  } else {
    ShowRealBox(text);
  }
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  // Read before the overwrite, so a caller can put it back.
  MessageBoxPresenter previous = std::move(Presenter());
  Presenter() = std::move(presenter);
  return previous;
}

}  // namespace kestrow
