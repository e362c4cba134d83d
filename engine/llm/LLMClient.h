#pragma once

#include "engine/llm/LLMProvider.h"
#include "engine/llm/LanguageModel.h"
#include "engine/llm/ProxyRoute.h"
#include "engine/llm/ServiceEndpoints.h"
#include "platform/Clock.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <memory>

class QNetworkAccessManager;

namespace ostrevane {

struct LLMClientTimeouts {
    Milliseconds request{60000};   // no bytes moving for this long ends the request
    Milliseconds resource{120000}; // the whole exchange may take no longer than this
};

// One configured connection to a language-model provider: one system prompt and one user text in,
// one non-streaming request out, the reply text back. The route decides whether the request goes
// to the provider with the user's key or to the relay with signed headers.
//
// Confined to the GUI thread (its QNetworkAccessManager lives there). A request in flight uses the
// client, so the client must outlive every complete() it started.
class LLMClient final : public LanguageModel {
public:
    using Timeouts = LLMClientTimeouts;

    // The domain of the client's own failures and their codes: a failed response carries its HTTP status;
    // a request for the relay when there is none to send it to carries NoRelay, so that a caller can tell
    // it from the rest; every other failure (a reply that never came, one too large to read, one that
    // cannot be read) carries Failed and is told apart by its description alone.
    static constexpr char kErrorDomain[] = "LLMClient";
    enum ErrorCode {
        Failed = 0,
        NoRelay = 3,
    };

    // The most of a reply that is read, counted after any decompression: a completion of the longest
    // answer asked for is a few hundred kilobytes, so a larger one is refused rather than read.
    static constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

    // A request ready to send: headers set, body encoded.
    struct PreparedRequest {
        QNetworkRequest request;
        QByteArray body;
    };

    LLMClient(LLMProvider provider, ProxyRoute route, QString model, ServiceEndpoints endpoints,
              Timeouts timeouts = Timeouts(), Clock& clock = Clock::system());
    ~LLMClient() override;

    LLMClient(const LLMClient&) = delete;
    LLMClient& operator=(const LLMClient&) = delete;

    // The reply text exactly as the provider returned it, or an Error: domain kErrorDomain for the
    // client's own failures (the HTTP status as code for a failed response, NoRelay, else Failed; a body
    // that is not JSON is described by its first 80 characters), domain
    // "QNetworkReply" with Qt's error number for a transport failure, in words where the network has none.
    QCoro::Task<Result<QString>> complete(QString system, QString user, int maxTokens) override;

    // Fails when the request must go through the relay and no relay is configured, and when the
    // user's key holds a control character that would split its header.
    Result<PreparedRequest> buildRequest(const QString& system, const QString& user, int maxTokens,
                                         bool stream) const;
    void applyAnthropicHeaders(QNetworkRequest& request) const;
    void applyOpenRouterHeaders(QNetworkRequest& request) const;
    Result<QString> parseResponse(const QByteArray& body) const;

    LLMProvider provider() const { return m_provider; }
    const ProxyRoute& route() const { return m_route; }
    const QString& model() const { return m_model; }

private:
    QUrl endpointUrl() const;
    Error timeoutError(Milliseconds limit) const;

    LLMProvider m_provider;
    ProxyRoute m_route;
    QString m_model;
    ServiceEndpoints m_endpoints;
    Timeouts m_timeouts;
    Clock* m_clock;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace ostrevane
