#pragma once
// The message box: a text, one OK button, the program's title; and the confirmation box, with OK
// and Cancel. Tests replace the presenters with recorders, since a real box would wait for a user.

#include <QString>

#include <functional>

namespace kestrow {

inline const QString kProgramTitle = QStringLiteral("Kestrow");

// Shows `text`; returns when the user has closed the box.
void MsgBox(const QString& text);

using MessageBoxPresenter = std::function<void(const QString& text)>;
// Replaces the presenter; returns the previous one. An empty presenter restores the real box.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// Asks `text` with OK and Cancel (Cancel the default, and Esc's); true when the user chose OK.
bool ConfirmBox(const QString& text);

// Answers a confirmation instead of the real box: true for OK.
using ConfirmPresenter = std::function<bool(const QString& text)>;
// Replaces the presenter; returns the previous one. An empty presenter restores the real box.
ConfirmPresenter SetConfirmPresenter(ConfirmPresenter presenter);

}  // namespace kestrow
