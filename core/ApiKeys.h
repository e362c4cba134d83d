#pragma once

#include "core/ApiKey.h"
#include "core/KeyStore.h"
#include "platform/Error.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

namespace ostrevane {

struct SessionKeys;

// The user's own API keys: read from the key store when made, edited in memory, written back by saveAPIKeys
// (only the keys the user changed, so a key that could not be read is never overwritten). A key never holds
// surrounding whitespace: a key copied with its line end or padded with blanks is kept without them, whether
// it is entered or read.
class ApiKeys : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString anthropicKey READ anthropicKey WRITE setAnthropicKey NOTIFY anthropicKeyChanged)
    Q_PROPERTY(QString openRouterKey READ openRouterKey WRITE setOpenRouterKey NOTIFY openRouterKeyChanged)
    Q_PROPERTY(QString deepgramKey READ deepgramKey WRITE setDeepgramKey NOTIFY deepgramKeyChanged)
    Q_PROPERTY(bool apiKeysRead READ apiKeysRead NOTIFY apiKeysReadFinished)

public:
    // Starts reading the three keys from `store`; returns before they are read.
    explicit ApiKeys(std::shared_ptr<KeyStore> store, QObject* parent = nullptr);

    const QString& anthropicKey() const { return m_anthropicKey; }
    void setAnthropicKey(const QString& value) { setApiKey(ApiKey::Anthropic, value); }
    const QString& openRouterKey() const { return m_openRouterKey; }
    void setOpenRouterKey(const QString& value) { setApiKey(ApiKey::OpenRouter, value); }
    const QString& deepgramKey() const { return m_deepgramKey; }
    void setDeepgramKey(const QString& value) { setApiKey(ApiKey::Deepgram, value); }
    const QString& apiKey(ApiKey key) const;
    // Takes the key without its surrounding whitespace. A key with a line break or another control character
    // inside would split the request header it goes into: it is refused, the key in use stays as it was, the
    // refusal stays on the key (keyProblem, and saveAPIKeys fails) until a usable key is entered, and the
    // error (also sent as apiKeyRefused) says why.
    Result<void> setApiKey(ApiKey key, const QString& value);
    const ApiKeyState& apiKeyState(ApiKey key) const;
    // What the key's field should say: its last entry was refused, or the stored key cannot be used and
    // nothing was entered since. Nothing when all is well.
    std::optional<QString> keyProblem(ApiKey key) const;
    // True once the reads started at construction have all ended, whatever they found.
    bool apiKeysRead() const { return m_pendingKeyReads == 0; }
    // The keys the user assigned since they were read or last saved.
    QList<ApiKey> changedApiKeys() const;
    // The three keys as they are now, for building clients.
    SessionKeys snapshot() const;
    KeyStore& keyStore() { return *m_keyStore; }
    // After a successful write of the key to the key store.
    void markApiKeySaved(ApiKey key);

    // Writes the keys the user changed to the key store. Fails when a key could not be written (the other
    // keys are still written) or when the last entry of a key was refused, naming every such key. A key the
    // user typed again during its write stays changed.
    QCoro::Task<Result<void>> saveAPIKeys();

signals:
    void anthropicKeyChanged();
    void openRouterKeyChanged();
    void deepgramKeyChanged();
    // A key read ended or a key was assigned or saved.
    void apiKeyStateChanged(ostrevane::ApiKey key);
    void apiKeysReadFinished();
    // An assigned key was refused; `problem` is the text for the key's field.
    void apiKeyRefused(ostrevane::ApiKey key, const QString& problem);

private:
    QCoro::Task<> readApiKeys();
    void applyReadKey(ApiKey key, const KeyStore::ReadResult& result);
    QString& keyField(ApiKey key);
    void emitKeyChanged(ApiKey key);

    std::shared_ptr<KeyStore> m_keyStore;
    QString m_anthropicKey;
    QString m_openRouterKey;
    QString m_deepgramKey;
    std::map<ApiKey, ApiKeyState> m_keyStates;
    int m_pendingKeyReads = 0;
};

} // namespace ostrevane
