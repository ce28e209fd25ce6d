// Message-box port: a modal message with an OK button.
#pragma once

#include <string>

namespace quorvel {

class MessageBox {
 public:
  MessageBox() = default;
  MessageBox(const MessageBox&) = delete;
  MessageBox& operator=(const MessageBox&) = delete;
  virtual ~MessageBox() = default;

  // Shows `text` under `title` and returns when the operator has pressed OK (at once where no
  // one can press it: the text is then written where the host keeps its messages). Never
  // fails; keeps nothing of the caller.
  virtual void Show(const std::string& text, const std::string& title) = 0;
};

}  // namespace quorvel
