/*
 * Checks the user-facing microphone failure messages: each is an opening sentence, then one shared
 * sentence about attribution, then a remedy. Having no failure reason gives the same text as a
 * denied permission.
 */
#include "engine/audio/MicFailure.h"

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

TEST(MicFailure, UserMessagesJoinOpeningSharedSentenceAndRemedy)
{
    const QString shared = QStringLiteral("Everything is being attributed to the other side.");
    // The shared sentence must follow a full stop and a space and be followed by a space, for
    // every reason including none.
    for (const auto& failure : {std::optional<MicFailure>(), std::optional(MicFailure::PermissionDenied),
                                std::optional(MicFailure::NoInputDevice), std::optional(MicFailure::EngineFailed)})
        EXPECT_TRUE(micFailureUserMessage(failure).contains(QStringLiteral(". ") + shared + QLatin1Char(' ')));
    EXPECT_EQ(micFailureUserMessage(std::nullopt), micFailureUserMessage(MicFailure::PermissionDenied));
    EXPECT_EQ(micFailureUserMessage(MicFailure::EngineFailed),
              QStringLiteral("The microphone couldn't start — another app may be holding it. Everything is being "
                             "attributed to the other side. Close other audio apps and restart the session."));
    EXPECT_EQ(micFailureUserMessage(MicFailure::NoInputDevice),
              QStringLiteral("No microphone found. Everything is being attributed to the other side. Connect a mic "
                             "or headset (or pick an input in the sound settings), then restart the session."));
}

} // namespace
