#include "core/ApiKeys.h"

#include "core/ApiKeyUse.h"
#include "core/AppStateLog.h"
#include "engine/SessionFactory.h"
#include "engine/llm/ApiKeyCheck.h"

#include <QPointer>
#include <QStringList>

namespace ostrevane {

ApiKeys::ApiKeys(std::shared_ptr<KeyStore> store, QObject* parent) : QObject(parent), m_keyStore(std::move(store))
{
    Q_ASSERT(m_keyStore);
    for (ApiKey key : kAllApiKeys)
        m_keyStates[key] = ApiKeyState{};
    m_pendingKeyReads = static_cast<int>(kAllApiKeys.size());
    readApiKeys(); // runs on; the keys arrive on later passes of the loop
}

QString& ApiKeys::keyField(ApiKey key)
{
    switch (key) {
    case ApiKey::Anthropic:
        return m_anthropicKey;
    case ApiKey::OpenRouter:
        return m_openRouterKey;
    case ApiKey::Deepgram:
        break;
    }
    return m_deepgramKey;
}

const QString& ApiKeys::apiKey(ApiKey key) const
{
    return const_cast<ApiKeys*>(this)->keyField(key);
}

void ApiKeys::emitKeyChanged(ApiKey key)
{
    switch (key) {
    case ApiKey::Anthropic:
        emit anthropicKeyChanged();
        break;
    case ApiKey::OpenRouter:
        emit openRouterKeyChanged();
        break;
    case ApiKey::Deepgram:
        emit deepgramKeyChanged();
        break;
    }
}

Result<void> ApiKeys::setApiKey(ApiKey key, const QString& value)
{
    // What surrounds a pasted key (its line end, a tab, blanks) is never part of it.
    const QString trimmed = value.trimmed();
    ApiKeyState& state = m_keyStates[key];
    if (!isHeaderSafeApiKey(trimmed)) {
        const QString problem = ApiKeyUse::enteredKeyUnusable(key);
        state.refused = problem;
        emit apiKeyStateChanged(key);
        emit apiKeyRefused(key, problem);
        return Error{QStringLiteral("ApiKeys"), 1, problem};
    }
    keyField(key) = trimmed;
    state.changed = true;
    state.refused.clear();
    emitKeyChanged(key);
    emit apiKeyStateChanged(key);
    return Result<void>();
}

std::optional<QString> ApiKeys::keyProblem(ApiKey key) const
{
    const ApiKeyState& state = m_keyStates.at(key);
    if (!state.refused.isEmpty())
        return state.refused;
    if (state.read == ApiKeyState::Read::Unusable && !state.changed)
        return ApiKeyUse::storedKeyUnusable(key);
    return std::nullopt;
}

const ApiKeyState& ApiKeys::apiKeyState(ApiKey key) const
{
    return m_keyStates.at(key);
}

QList<ApiKey> ApiKeys::changedApiKeys() const
{
    QList<ApiKey> keys;
    for (ApiKey key : kAllApiKeys) {
        if (m_keyStates.at(key).changed)
            keys.append(key);
    }
    return keys;
}

SessionKeys ApiKeys::snapshot() const
{
    return SessionKeys{m_anthropicKey, m_openRouterKey, m_deepgramKey};
}

void ApiKeys::markApiKeySaved(ApiKey key)
{
    m_keyStates[key].changed = false;
    emit apiKeyStateChanged(key);
}

QCoro::Task<> ApiKeys::readApiKeys()
{
    QPointer<ApiKeys> self(this);
    std::shared_ptr<KeyStore> store = m_keyStore; // lives on with the read if this object is gone
    for (ApiKey key : kAllApiKeys) {
        const KeyStore::ReadResult result = co_await store->read(accountName(key));
        if (!self)
            co_return;
        applyReadKey(key, result);
    }
    emit apiKeysReadFinished();
}

void ApiKeys::applyReadKey(ApiKey key, const KeyStore::ReadResult& result)
{
    ApiKeyState& state = m_keyStates[key];
    --m_pendingKeyReads;
    if (!result) {
        state.read = ApiKeyState::Read::Failed;
        state.readError = result.error().description;
        qCWarning(lcAppState).noquote() << "could not read the" << accountName(key)
                                        << "key:" << result.error().description;
        emit apiKeyStateChanged(key);
        return;
    }
    // Whatever store it came from, a key is used without what surrounds it, and a key with a control character
    // inside cannot go into a request header: it is no key to use, and not "no key" either.
    const std::optional<QString> found =
        result->has_value() ? std::optional<QString>((*result)->trimmed()) : std::nullopt;
    if (found && !isHeaderSafeApiKey(*found)) {
        state.read = ApiKeyState::Read::Unusable;
        qCWarning(lcAppState).noquote() << "the stored" << accountName(key)
                                        << "key has a line break or another control character inside; it is not used";
        emit apiKeyStateChanged(key);
        return;
    }
    state.read = found ? ApiKeyState::Read::Found : ApiKeyState::Read::Absent;
    // A key the user typed while the read was under way is newer than the stored one.
    if (!state.changed) {
        keyField(key) = found.value_or(QString());
        emitKeyChanged(key);
    }
    emit apiKeyStateChanged(key);
}

QCoro::Task<Result<void>> ApiKeys::saveAPIKeys()
{
    // Only what the user changed goes back: a key that could not be read is never replaced by nothing.
    QPointer<ApiKeys> self(this);
    std::shared_ptr<KeyStore> store = m_keyStore;
    std::optional<Error> firstFailure;
    for (ApiKey key : changedApiKeys()) {
        const QString value = apiKey(key);
        const Result<void> written = co_await store->write(accountName(key), value);
        if (!self)
            co_return Error{QStringLiteral("AppState"), 0, QStringLiteral("The application is closing.")};
        if (!written) {
            qCWarning(lcAppState).noquote() << "saving the" << accountName(key)
                                            << "key failed:" << written.error().description;
            if (!firstFailure)
                firstFailure = written.error();
            continue;
        }
        // Saved, unless the user typed again meanwhile.
        if (apiKey(key) == value)
            markApiKeySaved(key);
    }
    // A refused entry was not stored either: the save did not do what the user asked.
    QStringList refused;
    for (ApiKey key : kAllApiKeys) {
        if (!m_keyStates.at(key).refused.isEmpty())
            refused.append(m_keyStates.at(key).refused);
    }
    if (firstFailure && refused.isEmpty())
        co_return *firstFailure;
    if (!refused.isEmpty()) {
        if (firstFailure)
            refused.prepend(firstFailure->description);
        co_return Error{QStringLiteral("ApiKeys"), 1, refused.join(QLatin1Char(' '))};
    }
    co_return Result<void>();
}

} // namespace ostrevane
