#include "platform/ui_port.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace platform {

void ScriptedUi::QueueAnswer(MessageResult answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

void ScriptedUi::QueueInput(std::optional<std::string> input) {
    std::lock_guard lock(mutex_);
    inputs_.push_back(std::move(input));
}

MessageResult ScriptedUi::MessageBox(const std::string& text, const std::string& title,
                                     MessageIcon icon, MessageButtons buttons) {
    std::lock_guard lock(mutex_);
    history_.push_back(Shown{Shown::Kind::Message, text, title, icon, buttons});
    if (!answers_.empty()) {
        MessageResult answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    switch (buttons) {
        case MessageButtons::YesNo:
        case MessageButtons::YesNoCancel: return MessageResult::Yes;
        case MessageButtons::RetryCancel: return MessageResult::Retry;
        default: return MessageResult::Ok;
    }
}

std::optional<std::string> ScriptedUi::InputBox(const std::string& prompt,
                                                const std::string& title,
                                                const std::string& initial) {
    std::lock_guard lock(mutex_);
    history_.push_back(Shown{Shown::Kind::Input, prompt, title, MessageIcon::None,
                             MessageButtons::OkCancel});
    if (inputs_.empty()) return std::nullopt;
    auto input = std::move(inputs_.front());
    inputs_.pop_front();
    return input;
}

std::vector<ScriptedUi::Shown> ScriptedUi::History() const {
    std::lock_guard lock(mutex_);
    return history_;
}

void ScriptedUi::ClearHistory() {
    std::lock_guard lock(mutex_);
    history_.clear();
}

namespace {

const char* IconWord(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error: return "error";
        case MessageIcon::Warning: return "warning";
        case MessageIcon::Information: return "information";
        case MessageIcon::Question: return "question";
        case MessageIcon::None: break;
    }
    return "message";
}

struct Choice {
    char key;
    const char* label;
    MessageResult result;
};

std::vector<Choice> ChoicesFor(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok: return {{'o', "[o]k", MessageResult::Ok}};
        case MessageButtons::OkCancel:
            return {{'o', "[o]k", MessageResult::Ok}, {'c', "[c]ancel", MessageResult::Cancel}};
        case MessageButtons::YesNo:
            return {{'y', "[y]es", MessageResult::Yes}, {'n', "[n]o", MessageResult::No}};
        case MessageButtons::YesNoCancel:
            return {{'y', "[y]es", MessageResult::Yes}, {'n', "[n]o", MessageResult::No},
                    {'c', "[c]ancel", MessageResult::Cancel}};
        case MessageButtons::RetryCancel:
            return {{'r', "[r]etry", MessageResult::Retry},
                    {'c', "[c]ancel", MessageResult::Cancel}};
    }
    return {};
}

}  // namespace

TerminalUi::TerminalUi(MessageResult non_interactive_answer)
    : non_interactive_answer_(non_interactive_answer), interactive_(::isatty(0) != 0) {}

MessageResult TerminalUi::MessageBox(const std::string& text, const std::string& title,
                                     MessageIcon icon, MessageButtons buttons) {
    std::fprintf(stderr, "%s: %s: %s\n", IconWord(icon), title.c_str(), text.c_str());
    std::vector<Choice> choices = ChoicesFor(buttons);
    if (choices.size() == 1) return choices.front().result;
    if (!interactive_) return non_interactive_answer_;
    for (;;) {
        std::string prompt;
        for (const auto& c : choices) prompt += std::string(prompt.empty() ? "" : " / ") + c.label;
        std::fprintf(stderr, "%s? ", prompt.c_str());
        std::string line;
        if (!std::getline(std::cin, line)) return non_interactive_answer_;
        for (const auto& c : choices) {
            if (!line.empty() && (line[0] == c.key || line[0] == c.key - 'a' + 'A')) {
                return c.result;
            }
        }
    }
}

std::optional<std::string> TerminalUi::InputBox(const std::string& prompt,
                                                const std::string& title,
                                                const std::string& initial) {
    if (!interactive_) return std::nullopt;
    std::fprintf(stderr, "%s: %s [%s]: ", title.c_str(), prompt.c_str(), initial.c_str());
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line.empty() ? initial : line;
}

}  // namespace platform
