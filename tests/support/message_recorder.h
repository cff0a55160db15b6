#pragma once
// Records the texts of message boxes instead of showing them (a real box would wait for a user),
// for the lifetime of the recorder.

#include "app/controls/message_box.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kestrow::testing {

class MessageRecorder {
 public:
  MessageRecorder() {
    previous_ = SetMessageBoxPresenter([this](const QString& text) {
      texts_.push_back(text);
      if (onShow_) onShow_(text);
    });
  }
  ~MessageRecorder() { SetMessageBoxPresenter(std::move(previous_)); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  const QStringList& texts() const { return texts_; }
  void clear() { texts_.clear(); }
  // Runs while a box is "open", as if the user did something before closing it.
  void setOnShow(std::function<void(const QString&)> onShow) { onShow_ = std::move(onShow); }

 private:
  MessageBoxPresenter previous_;
  QStringList texts_;
  std::function<void(const QString&)> onShow_;
};

}  // namespace kestrow::testing
