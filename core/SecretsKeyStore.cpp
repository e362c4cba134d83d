#include "core/SecretsKeyStore.h"

namespace ostrevane {

// The keys are passed on as stored: ApiKeys decides what of a stored key can be used.
QCoro::Task<KeyStore::ReadResult> SecretsKeyStore::read(QString account)
{
    co_return co_await m_store.read(std::move(account));
}

QCoro::Task<Result<void>> SecretsKeyStore::write(QString account, QString value)
{
    co_return co_await m_store.write(std::move(account), std::move(value));
}

} // namespace ostrevane
