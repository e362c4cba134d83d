#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringList>

namespace ostrevane::test {

// Collects the lines logged under one category (such as "com.dunmorra.Ostrevane.AppState") while it lives,
// debug lines included. One at a time: it takes Qt's message handler for its life.
class CategoryLog {
public:
    explicit CategoryLog(QByteArray category) : m_category(std::move(category))
    {
        s_current = this;
        QLoggingCategory::setFilterRules(QStringLiteral("com.dunmorra.Ostrevane.*=true"));
        m_previous = qInstallMessageHandler(&CategoryLog::handle);
    }
    ~CategoryLog()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        s_current = nullptr;
    }
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;

    const QStringList& lines() const { return m_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (s_current && context.category && s_current->m_category == context.category)
            s_current->m_lines.append(message);
    }

    static inline CategoryLog* s_current = nullptr;
    QByteArray m_category;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace ostrevane::test
