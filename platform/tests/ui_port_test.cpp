#include "platform/ui_port.h"

#include <gtest/gtest.h>

namespace {

using platform::MessageButtons;
using platform::MessageIcon;
using platform::MessageResult;

TEST(ScriptedUi, AnswersFromItsQueueThenWithTheFirstButton) {
    platform::ScriptedUi ui;
    ui.QueueAnswer(MessageResult::Cancel);
    EXPECT_FALSE(ui.Question("Close the IP data receiver?", "Zentavo"));
    EXPECT_EQ(ui.MessageBox("t", "", MessageIcon::None, MessageButtons::YesNo), MessageResult::Yes);
    EXPECT_EQ(ui.MessageBox("t", "", MessageIcon::None, MessageButtons::RetryCancel),
              MessageResult::Retry);
    ui.QueueInput("1234");
    EXPECT_EQ(ui.InputBox("Password", "Parental lock", ""), "1234");
    EXPECT_EQ(ui.InputBox("Password", "Parental lock", ""), std::nullopt);

    auto shown = ui.History();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].text, "Close the IP data receiver?");
    EXPECT_EQ(shown[0].icon, MessageIcon::Question);
    EXPECT_EQ(shown[0].buttons, MessageButtons::OkCancel);
    EXPECT_EQ(shown[3].kind, platform::ScriptedUi::Shown::Kind::Input);
}

TEST(TerminalUi, NeverWaitsWithoutATerminal) {
    // Under ctest stdin is not a terminal: questions take the non-interactive answer.
    platform::TerminalUi ui(MessageResult::Cancel);
    EXPECT_EQ(ui.MessageBox("q", "t", MessageIcon::Question, MessageButtons::OkCancel),
              MessageResult::Cancel);
    EXPECT_EQ(ui.MessageBox("m", "t", MessageIcon::Error, MessageButtons::Ok), MessageResult::Ok);
    EXPECT_EQ(ui.InputBox("p", "t", "x"), std::nullopt);
}

}  // namespace
