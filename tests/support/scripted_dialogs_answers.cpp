// The answers of a dialog script and what it recorded, the same in both builds; the showing
// and answering of each dialog is in scripted_dialogs.cpp and scripted_dialogs_win32.cpp.

#include "tests/support/scripted_dialogs.h"

void DialogScript::Answer(std::vector<DialogAction> actions) {
  queued_.push_back({false, std::move(actions)});
}

void DialogScript::AnswerEvery(std::vector<DialogAction> actions) {
  has_default_ = true;
  default_ = std::move(actions);
}

std::vector<std::string> DialogScript::MessageTexts() const {
  std::vector<std::string> texts;
  for (const ShownMessage& message : messages_) texts.push_back(message.text);
  return texts;
}

bool DialogScript::NextScript(Script* script) {
  if (!queued_.empty()) {
    *script = queued_.front();
    queued_.pop_front();
    return true;
  }
  if (!has_default_) return false;
  *script = {false, default_};
  return true;
}
