#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QTranslator>

namespace ostrevane::test {

// While it lives, Qt's own words for a compressed body it could not expand come in German, as they would
// under a user's Qt translation: nothing the program decides may hang on Qt's English.
class TranslatedQtWords : public QTranslator {
public:
    TranslatedQtWords() { QCoreApplication::installTranslator(this); }
    ~TranslatedQtWords() override { QCoreApplication::removeTranslator(this); }
    TranslatedQtWords(const TranslatedQtWords&) = delete;
    TranslatedQtWords& operator=(const TranslatedQtWords&) = delete;

    static constexpr char kDecompressionFailed[] = "Entpacken fehlgeschlagen: %1";

    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char*, int) const override
    {
        if (QByteArray(source).startsWith("Decompression failed"))
            return QString::fromLatin1(kDecompressionFailed);
        return {};
    }
};

} // namespace ostrevane::test
