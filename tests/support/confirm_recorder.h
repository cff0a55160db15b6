#pragma once
// Answers confirmation boxes instead of showing them (a real box would wait for a user) and
// records their texts, for the lifetime of the recorder.

#include "app/controls/message_box.h"

#include <QStringList>

namespace kestrow::testing {

class ConfirmRecorder {
 public:
  ConfirmRecorder() {
    previous_ = SetConfirmPresenter([this](const QString& text) {
      questions << text;
      return answer;
    });
  }
  ~ConfirmRecorder() { SetConfirmPresenter(std::move(previous_)); }
  ConfirmRecorder(const ConfirmRecorder&) = delete;
  ConfirmRecorder& operator=(const ConfirmRecorder&) = delete;

  bool answer = false;  // true: the user chooses OK
  QStringList questions;

 private:
  ConfirmPresenter previous_;
};

}  // namespace kestrow::testing
