#pragma once

#include "core/KeyStore.h"
#include "core/SecretsStore.h"

namespace ostrevane {

// The desktop's Secret Service as the program's key store.
class SecretsKeyStore final : public KeyStore {
public:
    explicit SecretsKeyStore(SecretsStore store = SecretsStore()) : m_store(std::move(store)) {}

    QCoro::Task<ReadResult> read(QString account) override;
    QCoro::Task<Result<void>> write(QString account, QString value) override;

private:
    SecretsStore m_store;
};

} // namespace ostrevane
