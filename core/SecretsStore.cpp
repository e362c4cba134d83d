#include "core/SecretsStore.h"

#include "core/ApiKey.h"
#include "platform/Logging.h"
#include "platform/Text.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QtConcurrent/QtConcurrentRun>

#include <qt6keychain/keychain.h>

#include <memory>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcSecretsStore, "SecretsStore");

namespace {

const QString kDomain = QStringLiteral("SecretsStore");
const QString kSecretServiceName = QStringLiteral("org.freedesktop.secrets");

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QByteArray data;
};

// Runs a keychain job to its end. The job deletes itself after its finished signal; the wait is
// connected (queued) before start(), since some backends finish inside start(), and resumes in
// that queued delivery, before the deferred deletion, so the outcome is copied out in time.
QCoro::Task<JobOutcome> runJob(QKeychain::Job* job)
{
    QCoro::Task<QKeychain::Job*> finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    const QKeychain::Job* done = co_await std::move(finished);
    JobOutcome outcome;
    outcome.error = done->error();
    outcome.errorString = done->errorString();
    if (const auto* readJob = qobject_cast<const QKeychain::ReadPasswordJob*>(done))
        outcome.data = readJob->binaryData();
    co_return outcome;
}

template <typename JobType>
JobType* makeJob(const QString& service, const QString& account)
{
    auto* job = new JobType(service);
    job->setAutoDelete(true);
    job->setKey(account);
    // A plain-text copy in the settings file is exactly what the keyring is there to avoid.
    job->setInsecureFallback(false);
    return job;
}

// Whether a Secret Service answers on the session bus or can be started by it. Blocking D-Bus
// calls, so it runs on a worker thread.
bool secretServiceReachable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const auto ask = [&bus](const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, 5000);
    };
    const QDBusMessage owner = ask(QStringLiteral("NameHasOwner"), {kSecretServiceName});
    if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty() && owner.arguments().first().toBool())
        return true;
    const QDBusMessage activatable = ask(QStringLiteral("ListActivatableNames"), {});
    return activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty()
        && activatable.arguments().first().toStringList().contains(kSecretServiceName);
}

// What the Secret Service itself holds for an account, asked directly: the keychain library
// reports an item it could not unlock exactly like one that is not there.
struct ItemCensus {
    bool answered = false;       // false: the question itself failed
    bool serviceMissing = false; // no Secret Service on the bus: another backend answered
    qsizetype unlocked = 0;
    qsizetype locked = 0;
    QString failure;
};

ItemCensus countItems(const QString& service, const QString& account)
{
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    ItemCensus census;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        census.serviceMissing = true;
        return census;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kSecretServiceName, QStringLiteral("/org/freedesktop/secrets"),
                                                          QStringLiteral("org.freedesktop.Secret.Service"),
                                                          QStringLiteral("SearchItems"));
    const QMap<QString, QString> attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), account}};
    message.setArguments({QVariant::fromValue(attributes)});
    const QDBusMessage reply = bus.call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        const QString name = reply.errorName();
        census.serviceMissing = name == QDBusError::errorString(QDBusError::ServiceUnknown)
            || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
        census.failure = reply.errorMessage();
        return census;
    }
    census.answered = true;
    census.unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).size();
    census.locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).size();
    return census;
}

// The secret of the account's item as the Secret Service holds it, its bytes whole: the keychain library
// hands a stored password on as a C string, cut at its first NUL, and a key cut short would be used as if it
// were the stored one. Nothing when the service cannot say (another backend, no such item).
std::optional<QByteArray> wholeSecret(const QString& service, const QString& account)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    const auto call = [&bus](const QString& path, const QString& interface, const QString& method,
                             const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(kSecretServiceName, path, interface, method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, 10000);
    };
    const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
    const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    const QMap<QString, QString> attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), account}};
    const QDBusMessage found = call(servicePath, serviceInterface, QStringLiteral("SearchItems"),
                                    {QVariant::fromValue(attributes)});
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2)
        return std::nullopt;
    const QList<QDBusObjectPath> items = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
    if (items.size() != 1)
        return std::nullopt;
    // A plain session: the secret crosses only the user's own session bus, as the keychain library's reads do.
    const QDBusMessage opened = call(servicePath, serviceInterface, QStringLiteral("OpenSession"),
                                     {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return std::nullopt;
    const QDBusObjectPath session = qdbus_cast<QDBusObjectPath>(opened.arguments().at(1));
    const QDBusMessage secret = call(items.first().path(), QStringLiteral("org.freedesktop.Secret.Item"),
                                     QStringLiteral("GetSecret"), {QVariant::fromValue(session)});
    call(session.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close"), {});
    if (secret.type() != QDBusMessage::ReplyMessage || secret.arguments().size() != 1)
        return std::nullopt;
    const QDBusArgument structure = secret.arguments().at(0).value<QDBusArgument>();
    QDBusObjectPath secretSession;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
    structure.beginStructure();
    structure >> secretSession >> parameters >> value >> contentType;
    structure.endStructure();
    return value;
}

QCoro::Task<ItemCensus> census(QString service, QString account)
{
    const QFuture<ItemCensus> future = QtConcurrent::run(countItems, service, account);
    co_return co_await future;
}

// The key of `account` as the user knows it ("the OpenRouter key"), or the account itself for one the program
// does not use.
QString keyName(const QString& account)
{
    for (ApiKey key : kAllApiKeys) {
        if (accountName(key) == account)
            return QStringLiteral("the %1 key").arg(serviceName(key));
    }
    return QStringLiteral("the %1 key").arg(account);
}

// What a write could not do ("the OpenRouter key could not be saved"). A read's failure names no key: whoever
// asked for the key names it, and a cause that every key shares then reads the same for each.
using Unwritten = std::optional<QString>;

Unwritten unwritten(const QString& account, const QString& action)
{
    return QStringLiteral("%1 could not be %2").arg(keyName(account), action);
}

Error lockedError(const Unwritten& unwritten)
{
    return Error{kDomain, static_cast<int>(QKeychain::AccessDenied),
                 unwritten ? QStringLiteral("The keyring is locked, so %1. Unlock it and try again.").arg(*unwritten)
                           : QStringLiteral("The keyring is locked.")};
}

QCoro::Task<Error> failure(JobOutcome outcome, Unwritten unwritten)
{
    bool reachable = outcome.error != QKeychain::NoBackendAvailable;
    if (reachable) {
        const QFuture<bool> probe = QtConcurrent::run(secretServiceReachable);
        reachable = co_await probe;
    }
    if (!reachable) {
        co_return Error{kDomain, static_cast<int>(QKeychain::NoBackendAvailable),
                        QStringLiteral("No Secret Service is running (such as GNOME Keyring or KWallet), so "
                                       "API keys cannot be read or saved. Start one, or enter the keys again "
                                       "once it runs.")};
    }
    const QString cause = outcome.error == QKeychain::AccessDenied || outcome.error == QKeychain::AccessDeniedByUser
                              ? QStringLiteral("The keyring is locked or refused access")
                              : QStringLiteral("The keyring failed");
    co_return Error{kDomain, static_cast<int>(outcome.error),
                    unwritten ? QStringLiteral("%1, so %2 (%3).").arg(cause, *unwritten, outcome.errorString)
                              : QStringLiteral("%1 (%2).").arg(cause, outcome.errorString)};
}

} // namespace

SecretsStore::SecretsStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<SecretsStore::ReadResult> SecretsStore::read(QString account) const
{
    const QString service = m_service; // the store may go away while the job runs
    const JobOutcome outcome = co_await runJob(makeJob<QKeychain::ReadPasswordJob>(service, account));
    if (outcome.error == QKeychain::EntryNotFound) {
        const ItemCensus items = co_await census(service, account);
        if (items.answered && items.locked > 0)
            co_return lockedError(std::nullopt);
        if (items.answered || items.serviceMissing)
            co_return std::optional<QString>();
        co_return Error{kDomain, static_cast<int>(QKeychain::OtherError),
                        QStringLiteral("The keyring could not tell whether the key is stored (%1).").arg(items.failure)};
    }
    if (outcome.error != QKeychain::NoError) {
        qCWarning(lcSecretsStore).noquote() << "reading" << account << "failed:" << outcome.errorString;
        co_return co_await failure(outcome, std::nullopt);
    }
    QByteArray data = outcome.data;
    // An item with a NUL inside reaches us cut at it: the whole item is what was stored, and what ApiKeys
    // refuses like any key with a control character inside.
    const QFuture<std::optional<QByteArray>> whole = QtConcurrent::run(wholeSecret, service, account);
    if (const std::optional<QByteArray> stored = co_await whole;
        stored && stored->size() > data.size() && stored->startsWith(data) && stored->at(data.size()) == '\0')
        data = *stored;
    // Undecodable bytes are a damaged item, not a missing one: report it and leave it alone.
    std::optional<QString> key = text::decodeUtf8Strict(data);
    if (!key) {
        qCWarning(lcSecretsStore).noquote() << "the stored" << account << "item is not UTF-8 text";
        co_return Error{kDomain, static_cast<int>(QKeychain::OtherError),
                        QStringLiteral("The stored key is not valid text; it was left untouched.")};
    }
    co_return std::optional<QString>(std::move(*key));
}

QCoro::Task<Result<void>> SecretsStore::write(QString account, QString value) const
{
    const QString service = m_service;
    if (value.isEmpty()) {
        const JobOutcome outcome = co_await runJob(makeJob<QKeychain::DeletePasswordJob>(service, account));
        // Removing what is not there leaves the wanted state: no item. A locked item survives a
        // "successful" removal, so look before saying it is gone.
        if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound) {
            const ItemCensus items = co_await census(service, account);
            if (items.answered && items.locked > 0)
                co_return lockedError(unwritten(account, QStringLiteral("removed")));
            if (items.answered && items.unlocked > 0) {
                co_return Error{kDomain, static_cast<int>(QKeychain::CouldNotDeleteEntry),
                                QStringLiteral("The keyring kept %1 although it was asked to remove it.")
                                    .arg(keyName(account))};
            }
            co_return Result<void>();
        }
        qCWarning(lcSecretsStore).noquote() << "removing" << account << "failed:" << outcome.errorString;
        co_return co_await failure(outcome, unwritten(account, QStringLiteral("removed")));
    }
    auto* job = makeJob<QKeychain::WritePasswordJob>(service, account);
    job->setTextData(value);
    const JobOutcome outcome = co_await runJob(job);
    if (outcome.error == QKeychain::NoError)
        co_return Result<void>();
    qCWarning(lcSecretsStore).noquote() << "saving" << account << "failed:" << outcome.errorString;
    co_return co_await failure(outcome, unwritten(account, QStringLiteral("saved")));
}

} // namespace ostrevane
