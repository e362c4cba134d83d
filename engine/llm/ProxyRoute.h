#pragma once

#include <QString>

namespace ostrevane {

// How a cloud request travels: through the relay (signed relay headers, no provider key) or
// straight to the service with the user's own key. A key of blanks is still a key.
class ProxyRoute {
public:
    static ProxyRoute proxy() { return ProxyRoute(); }
    static ProxyRoute directKey(QString key) { return ProxyRoute(std::move(key)); }
    // The user's key when it is not the empty text, else the relay.
    static ProxyRoute forKey(const QString& key) { return key.isEmpty() ? proxy() : directKey(key); }

    bool isProxy() const { return !m_direct; }
    bool isDirect() const { return m_direct; }
    const QString& key() const { return m_key; } // empty for the relay

    friend bool operator==(const ProxyRoute&, const ProxyRoute&) = default;

private:
    ProxyRoute() = default;
    explicit ProxyRoute(QString key) : m_direct(true), m_key(std::move(key)) {}
    bool m_direct = false;
    QString m_key;
};

} // namespace ostrevane
