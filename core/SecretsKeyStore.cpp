#include "core/SecretsKeyStore.h"

#include "core/ApiKeys.h"
#include "engine/llm/ApiKeyCheck.h"

namespace ostrevane {

QCoro::Task<KeyStore::ReadResult> SecretsKeyStore::read(QString account)
{
    ReadResult result = co_await m_store.read(std::move(account));
    // An item that another program stored with a control character in it cannot be sent: it is read as
    // a key that could not be read, never as a key to use (nor as no key).
    if (result && result->has_value() && !isHeaderSafeApiKey(**result))
        co_return ApiKeys::unusableStoredKeyError();
    co_return result;
}

QCoro::Task<Result<void>> SecretsKeyStore::write(QString account, QString value)
{
    co_return co_await m_store.write(std::move(account), std::move(value));
}

} // namespace ostrevane
