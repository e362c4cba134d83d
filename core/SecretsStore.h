#pragma once

#include "platform/Error.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace ostrevane {

// The user's own API keys, kept in the desktop's Secret Service (GNOME Keyring, KWallet) as
// items of the service "com.dunmorra.Ostrevane", one per account: "anthropic", "openrouter",
// "deepgram". Never in the settings, never in a plain-text fallback, never logged.
//
// The keyring works asynchronously; both operations are coroutines that suspend on the GUI
// thread's event loop and never block it.
class SecretsStore {
public:
    static constexpr char kService[] = "com.dunmorra.Ostrevane";
    static constexpr char kAnthropicAccount[] = "anthropic";
    static constexpr char kOpenRouterAccount[] = "openrouter";
    static constexpr char kDeepgramAccount[] = "deepgram";

    // A key read: the key, std::nullopt when no item is stored, or an Error when the keyring could
    // not be read (locked, refused, not running). A failure is never reported as "no key":
    // callers must not treat it as an empty key, and must not overwrite or delete the item for it.
    // A read's failure says what is wrong with the keyring, not which key: the caller names the key it asked
    // for, and a locked keyring reads the same for every key. A write's failure names the key as the user
    // knows it ("the OpenRouter key"), as it is shown on its own.
    using ReadResult = Result<std::optional<QString>>;

    explicit SecretsStore(QString service = QString::fromLatin1(kService));

    QCoro::Task<ReadResult> read(QString account) const;
    // Replaces the item in place (never deleted first, so the old key stays until the new one is
    // stored); an empty value removes the item. A failure is returned, never swallowed.
    QCoro::Task<Result<void>> write(QString account, QString value) const;

    const QString& service() const { return m_service; }

private:
    QString m_service;
};

} // namespace ostrevane
