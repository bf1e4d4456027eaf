#pragma once
// The UI port: how core logic asks the user something or shows a message, without knowing whether
// a Qt window, a terminal or a test script answers.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class MessageIcon { None, Error, Warning, Information, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MessageResult { Ok, Cancel, Yes, No, Retry };

class UiPort {
public:
    virtual ~UiPort() = default;
    // A modal message box; blocks until answered. Texts are UTF-8.
    virtual MessageResult MessageBox(const std::string& text, const std::string& title,
                                     MessageIcon icon, MessageButtons buttons) = 0;
    // An input box; nullopt when the user cancels.
    virtual std::optional<std::string> InputBox(const std::string& prompt,
                                                const std::string& title,
                                                const std::string& initial) = 0;

    // OK/Cancel question box; true for OK.
    bool Question(const std::string& text, const std::string& title) {
        return MessageBox(text, title, MessageIcon::Question, MessageButtons::OkCancel) ==
               MessageResult::Ok;
    }
};

// A UI port for tests: records every call and answers from queues given in advance. With an empty
// queue a message box gives the first button (Ok or Yes or Retry) and an input box cancels.
class ScriptedUi final : public UiPort {
public:
    struct Shown {
        enum class Kind { Message, Input } kind;
        std::string text;
        std::string title;
        MessageIcon icon = MessageIcon::None;
        MessageButtons buttons = MessageButtons::Ok;
    };

    void QueueAnswer(MessageResult answer);
    void QueueInput(std::optional<std::string> input);

    MessageResult MessageBox(const std::string& text, const std::string& title, MessageIcon icon,
                             MessageButtons buttons) override;
    std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                        const std::string& initial) override;

    std::vector<Shown> History() const;
    void ClearHistory();

private:
    mutable std::mutex mutex_;
    std::deque<MessageResult> answers_;
    std::deque<std::optional<std::string>> inputs_;
    std::vector<Shown> history_;
};

// A UI port on the terminal: messages go to stderr; questions are asked on stdin when it is a
// terminal, otherwise they take the given non-interactive answer (Cancel by default) so a script
// never hangs.
class TerminalUi final : public UiPort {
public:
    explicit TerminalUi(MessageResult non_interactive_answer = MessageResult::Cancel);
    MessageResult MessageBox(const std::string& text, const std::string& title, MessageIcon icon,
                             MessageButtons buttons) override;
    std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                        const std::string& initial) override;

private:
    MessageResult non_interactive_answer_;
    bool interactive_;
};

}  // namespace platform
