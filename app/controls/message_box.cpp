/*
 * Sends each message or question to an installed presenter function, or to a modal QMessageBox
 * when none is installed. Each kind has one process-wide slot, which the setters swap and the box
 * functions test on every call.
 */
#include "app/controls/message_box.h"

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

bool AskRealBox(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, kProgramTitle, text, QMessageBox::Ok | QMessageBox::Cancel,
                  QApplication::activeWindow());
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  box.setAccessibleName(kProgramTitle);
  box.setAccessibleDescription(text);
  // exec() returns the button that closed the box; Esc counts as Cancel, so it gives false.
  return box.exec() == QMessageBox::Ok;
}

ConfirmPresenter& Confirmer() {
  static ConfirmPresenter presenter;
  return presenter;
}

// Returned by reference so the setter can assign to it; it starts empty, which selects the real
// box.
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
  // The move leaves the slot in an unspecified state, so the assignment below must follow before
  // the slot is tested again.
  MessageBoxPresenter previous = std::move(Presenter());
  Presenter() = std::move(presenter);
  return previous;
}

bool ConfirmBox(const QString& text) { return Confirmer() ? Confirmer()(text) : AskRealBox(text); }

ConfirmPresenter SetConfirmPresenter(ConfirmPresenter presenter) {
  ConfirmPresenter previous = std::move(Confirmer());
  Confirmer() = std::move(presenter);
  return previous;
}

}  // namespace kestrow
