#pragma once
// The message box: a text, one OK button, the program's title. Tests replace the presenter
// with a recorder, since a real box would wait for a user.

#include <QString>

#include <functional>

namespace kestrow {

inline const QString kProgramTitle = QStringLiteral("Kestrow");

// Shows `text`; returns when the user has closed the box.
void MsgBox(const QString& text);

using MessageBoxPresenter = std::function<void(const QString& text)>;
// Replaces the presenter; returns the previous one. An empty presenter restores the real box.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace kestrow
