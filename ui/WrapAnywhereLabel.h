#pragma once

#include <QString>
#include <QWidget>

class QTextLayout;

namespace ostrevane {

// Plain text that breaks between words where it can and inside a word where it must, so a long
// unbroken run (an address, a token, a base64 blob in an error) takes more lines instead of being cut
// at the edges. Its height follows its width; it takes the palette's WindowText colour and its own font.
class WrapAnywhereLabel final : public QWidget {
    Q_OBJECT

public:
    explicit WrapAnywhereLabel(const QString& text = {}, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Lays the text out in `width` and returns the height it takes.
    qreal layOut(QTextLayout& layout, qreal width) const;

    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
};

} // namespace ostrevane
