// The kit's shared pieces: tones, plain labels, panels, dividers, elided labels, key caps, the choice texts and
// the bindings every view uses.

#include "tests/ui/KitTestSupport.h"

#include "ui/Bindings.h"
#include "ui/ChoiceTexts.h"
#include "ui/Divider.h"
#include "ui/ElidedLabel.h"
#include "ui/Fonts.h"
#include "ui/KeyCap.h"
#include "ui/PlainLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/SegmentedControl.h"
#include "ui/SpeakerPill.h"
#include "ui/Theme.h"
#include "ui/Tone.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrevane;

namespace {

// A stand-in for a view-model: a few properties with their notify signals and setters that count writes.
class Source : public QObject {
    Q_OBJECT
public:
    // The segments binding pairs index 0 with Slow and index 1 with Fast, so the default of Fast
    // starts the control on its second segment.
    enum class Pace { Slow, Fast };

    const QString& name() const { return m_name; }
    // Each setter counts a write and emits its notify signal even when the value does not change,
    // so the test can tell whether showing a value ever calls back into the source.
    void setName(const QString& value)
    {
        ++writes;
        m_name = value;
        emit nameChanged();
    }
    bool flag() const { return m_flag; }
    void setFlag(bool value)
    {
        ++writes;
        m_flag = value;
        emit flagChanged();
    }
    Pace pace() const { return m_pace; }
    void setPace(Pace value)
    {
        ++writes;
        m_pace = value;
        emit paceChanged();
    }

    // One counter for all three setters; the test resets it after its own writes so that only
    // writes made by the bindings are counted.
    int writes = 0;

signals:
    void nameChanged();
    void flagChanged();
    void paceChanged();

private:
    // Starting at "b" puts the combo box on "B", its third entry after the divider, and the line
    // edit on "b".
    QString m_name = QStringLiteral("b");
    bool m_flag = false;
    Pace m_pace = Pace::Fast;
};

// Only WindowText is set, which is the colour every palette tone in these tests resolves against.
QPalette withText(const QColor& text)
{
    QPalette palette;
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

} // namespace

// Fixed tones resolve to their colour; palette tones take the text colour's rgb and scale its
// alpha, e.g. secondary is 0.55 and secondary(0.7) is 0.55 × 0.7 = 0.385.
TEST(Tone, FixedOrFromThePalette)
{
    const QPalette light = withText(Qt::black);
    EXPECT_TRUE(Tone().isNone());
    EXPECT_FALSE(Tone().resolve(light).isValid());
    EXPECT_TRUE(Tone(QColor()).isNone());
    EXPECT_EQ(Tone(Theme::white(0.4)).resolve(light), Theme::white(0.4));
    EXPECT_FALSE(Tone(Qt::red).followsPalette());
    const QColor primary = Tone::primary(0.5).resolve(light);
    EXPECT_EQ(primary.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(primary.alphaF(), 0.5, 0.01);
    EXPECT_NEAR(Tone::secondary().resolve(light).alphaF(), 0.55, 0.01);
    EXPECT_NEAR(Tone::secondary(0.7).resolve(withText(Qt::white)).alphaF(), 0.55 * 0.7, 0.01);
    EXPECT_EQ(Tone::secondary(0.7).resolve(withText(Qt::white)).rgb(), QColor(Qt::white).rgb());
}

TEST(PlainLabel, PlainTextInItsToneAndOptions)
{
    QWidget container;
    container.setPalette(withText(Qt::black));
    // The markup goes into a plain-text label, so it is shown as the characters themselves.
    auto* fixed = new PlainLabel(QStringLiteral("<b>x</b>"), QFont(), Theme::white(0.4), &container);
    EXPECT_EQ(fixed->textFormat(), Qt::PlainText);
    EXPECT_FALSE(fixed->wordWrap());
    EXPECT_EQ(fixed->color(), Theme::white(0.4));
    // A fixed tone holds in every state, whatever the container's palette does.
    EXPECT_EQ(fixed->palette().color(QPalette::Disabled, QPalette::WindowText), Theme::white(0.4));
    // The container's palette changes after the label was made, yet the fixed colour does not
    // move.
    container.setPalette(withText(Qt::blue));
    EXPECT_EQ(fixed->color(), Theme::white(0.4));

    // An empty tone means no tone; the options struct sets wrap, alignment and selection at
    // construction.
    auto* options = new PlainLabel({}, QFont(), {}, &container,
                                   {.wrap = true, .alignment = Qt::AlignCenter, .selectable = true});
    EXPECT_TRUE(options->wordWrap());
    EXPECT_EQ(options->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(options->textInteractionFlags() & Qt::TextSelectableByMouse);
    // No tone: the inherited colour.
    EXPECT_EQ(options->color(), QColor(Qt::blue));
}

TEST(PlainLabel, APaletteToneFollowsItsContainer)
{
    QWidget container;
    container.setPalette(withText(Qt::white));
    // Made with no parent, so the tone can only be resolved once the label is placed in the
    // container.
    auto* label = new PlainLabel(QStringLiteral("secondary"), QFont(), Tone::secondary());
    // Made before it has a container, it takes the container's palette when it gets one.
    label->setParent(&container);
    EXPECT_EQ(label->color(), Tone::secondary().resolve(withText(Qt::white)));
    container.setPalette(withText(Qt::black));
    EXPECT_EQ(label->color(), Tone::secondary().resolve(withText(Qt::black)));
    // The palette's disabled look stays.
    EXPECT_EQ(label->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(Qt::black));
    // A fixed colour given later replaces the palette tone.
    label->setTone(Qt::red);
    EXPECT_EQ(label->color(), QColor(Qt::red));
}

TEST(RoundedPanel, FillBorderAndAccentInTheirTones)
{
    auto* panel = new RoundedPanel(6, Tone::primary(0.5), Theme::white(0.2));
    panel->setFixedSize(60, 30);
    OnBlack host(panel);
    // Gives the shown window a turn of the event loop before its pixels are read.
    QTest::qWait(10);
    // The host's text is white: a primary tone at 50 % is grey over black.
    EXPECT_EQ(panel->fillColor().rgb(), QColor(Qt::white).rgb());
    EXPECT_TRUE(near(OnBlack::at(panel, QPoint(30, 15)), overBlack(Qt::white, 0.5)))
        << describe(OnBlack::at(panel, {30, 15}));
    EXPECT_EQ(panel->borderColor(), Theme::white(0.2));
    panel->setAccent(Theme::sky());
    QTest::qWait(10);
    // The left edge at x = 0 is read for the accent, with a tolerance of 40 instead of the default
    // 3.
    EXPECT_TRUE(near(OnBlack::at(panel, QPoint(0, 15)), Theme::sky(), 40)) << describe(OnBlack::at(panel, {0, 15}));
    // No fill draws nothing.
    panel->setColors({}, {});
    panel->setAccent({});
    QTest::qWait(10);
    EXPECT_TRUE(near(OnBlack::at(panel, QPoint(30, 15)), Qt::black));
}

TEST(Divider, OneHighInItsTone)
{
    auto* divider = new Divider;
    auto* fixed = new Divider(Theme::white(0.1));
    QWidget host;
    host.setPalette(withText(Qt::white));
    auto* layout = new QVBoxLayout(&host);
    layout->addWidget(divider);
    layout->addWidget(fixed);
    host.resize(100, 40);
    // Showing lets the layout place the dividers before their heights are read.
    host.show();
    EXPECT_EQ(divider->height(), 1);
    // With no tone given, the divider takes primary at 0.12 of the host's white text.
    EXPECT_EQ(divider->color(), Tone::primary(0.12).resolve(withText(Qt::white)));
    EXPECT_EQ(fixed->color(), Theme::white(0.1));
}

TEST(ElidedLabel, CutsAtTheChosenSide)
{
    const QString text = QStringLiteral("quarterly-pricing-review-final-version.pdf");
    // At its own size hint the label shows the whole text; at half that width it elides on the
    // chosen side, and Middle leaves the ellipsis at neither end.
    for (Qt::TextElideMode mode : {Qt::ElideLeft, Qt::ElideMiddle, Qt::ElideRight}) {
        ElidedLabel label(QFont(), {}, mode);
        label.setText(text);
        label.resize(label.sizeHint());
        EXPECT_EQ(label.shownText(), text) << mode;
        label.resize(label.sizeHint().width() / 2, label.height());
        const QString shown = label.shownText();
        EXPECT_NE(shown, text);
        EXPECT_EQ(shown.startsWith(QStringLiteral("…")), mode == Qt::ElideLeft) << mode;
        EXPECT_EQ(shown.endsWith(QStringLiteral("…")), mode == Qt::ElideRight) << mode;
        // A minimum width of 0 lets the label shrink to any width without holding its layout open.
        EXPECT_EQ(label.minimumSizeHint().width(), 0);
    }
}

TEST(KeyCap, TheHUDStyleIsSmallerThanTheWindowStyle)
{
    const KeyCap window(QStringLiteral("Ctrl⇧↩"));
    const KeyCap hud(QStringLiteral("Ctrl⇧↩"), KeyCap::Style::HUD);
    EXPECT_EQ(window.style(), KeyCap::Style::Window);
    // Same text in both styles, so the HUD cap must be smaller in width and height alike.
    EXPECT_LT(hud.sizeHint().width(), window.sizeHint().width());
    EXPECT_LT(hud.sizeHint().height(), window.sizeHint().height());
}

// Who spoke: the translation panel's badge and the debrief's pill, each with its words, colours and padding.
TEST(SpeakerPill, EachStyleNamesAndTintsTheSpeakerOnItsCapsule)
{
    // The expected words, colour, fill opacity, font pixel size and padding for one style and
    // speaker.
    struct Case {
        SpeakerPill::Style style;
        Speaker speaker;
        QString label;
        QColor color;
        double fillOpacity;
        double fontPx;
        int padX;
        int padY;
    };
    const Case cases[] = {
        {SpeakerPill::Style::HUD, Speaker::Me, QStringLiteral("ME"), Theme::sky(), 0.18, 9, 5, 2},
        {SpeakerPill::Style::HUD, Speaker::Them, QStringLiteral("THEM"), Theme::orange(), 0.18, 9, 5, 2},
        {SpeakerPill::Style::Window, Speaker::Me, QStringLiteral("YOU"), Theme::systemBlue(), 0.15, 9.5, 6, 3},
        {SpeakerPill::Style::Window, Speaker::Them, QStringLiteral("THEM"), Theme::systemOrange(), 0.15, 9.5, 6, 3},
    };
    for (const Case& c : cases) {
        auto* pill = new SpeakerPill(c.speaker, c.style);
        EXPECT_EQ(pill->label(), c.label);
        EXPECT_EQ(pill->accessibleName(), c.label);
        EXPECT_EQ(pill->color(), c.color);
        const QFontMetricsF metrics(Fonts::make(c.fontPx, Fonts::Bold, FontDesign::Monospaced));
        // The size hint is the text's advance and height rounded up, plus padding on both sides:
        // the HUD style adds 10 across and 4 down, the window style 12 and 6.
        EXPECT_EQ(pill->sizeHint(), QSize(int(std::ceil(metrics.horizontalAdvance(c.label))) + 2 * c.padX,
                                          int(std::ceil(metrics.height())) + 2 * c.padY))
            << c.label.toStdString();
        // The host takes the pill into its window's layout, so the pill goes when the host goes at
        // the end of each pass.
        OnBlack host(pill);
        // Above the word, in the middle of the capsule: its fill alone.
        const QColor fill = OnBlack::at(pill, QPoint(pill->width() / 2, 1));
        EXPECT_TRUE(near(fill, overBlack(c.color, c.fillOpacity))) << c.label.toStdString() << describe(fill);
    }
    // A card shown again for another speaker changes its badge.
    SpeakerPill badge(Speaker::Me, SpeakerPill::Style::HUD);
    // Changing the speaker on an existing badge must update its words, accessible name and colour
    // together.
    badge.setSpeaker(Speaker::Them);
    EXPECT_EQ(badge.label(), QStringLiteral("THEM"));
    EXPECT_EQ(badge.accessibleName(), QStringLiteral("THEM"));
    EXPECT_EQ(badge.color(), Theme::orange());
}

TEST(ChoiceTexts, PacesAndLanguageLists)
{
    EXPECT_EQ(ChoiceTexts::paceLabel(SuggestionPace::Minimal), QStringLiteral("Only when I ask"));
    for (SuggestionPace pace : kAllSuggestionPaces)
        EXPECT_FALSE(ChoiceTexts::paceDescription(pace).isEmpty());
    // The meeting and HUD lists hold 25 names and the popular list 20.
    EXPECT_EQ(ChoiceTexts::meetingLanguages().size(), 25);
    EXPECT_EQ(ChoiceTexts::popularLanguages().size(), 20);
    EXPECT_EQ(ChoiceTexts::hudLanguages().size(), 25);
    // The HUD's list holds the same names in an order of its own.
    QStringList meeting = ChoiceTexts::meetingLanguages();
    QStringList hud = ChoiceTexts::hudLanguages();
    EXPECT_NE(meeting, hud);
    // Sorting both copies compares only which names they hold, after the check above that their
    // orders differ.
    meeting.sort();
    hud.sort();
    EXPECT_EQ(meeting, hud);
    // Every popular name must also be a meeting language.
    for (const QString& name : ChoiceTexts::popularLanguages())
        EXPECT_TRUE(meeting.contains(name)) << name.toStdString();
}

TEST(Bindings, ControlsShowTheValueAndWriteOnlyWhatTheUserDoes)
{
    Source source;
    QWidget host;
    auto* box = new QComboBox(&host);
    // The empty middle entry is a divider, which is why the box counts three items; each other
    // entry pairs a shown text with its value.
    Bindings::comboBox(box,
                       {{QStringLiteral("A"), QStringLiteral("a")}, {}, {QStringLiteral("B"), QStringLiteral("b")}},
                       &source, &Source::nameChanged, &Source::name, &Source::setName);
    auto* field = new QLineEdit(&host);
    Bindings::lineEdit(field, &source, &Source::nameChanged, &Source::name, &Source::setName);
    auto* check = new QCheckBox(&host);
    Bindings::checkable(check, &source, &Source::flagChanged, &Source::flag, &Source::setFlag);
    auto* segments = new SegmentedControl(&host);
    segments->addSegment(QStringLiteral("Slow"));
    segments->addSegment(QStringLiteral("Fast"));
    Bindings::segments(segments, std::array{Source::Pace::Slow, Source::Pace::Fast}, &source, &Source::paceChanged,
                       &Source::pace, &Source::setPace);

    // Shown at once; nothing written by showing.
    EXPECT_EQ(box->count(), 3); // with the divider
    EXPECT_EQ(box->currentText(), QStringLiteral("B"));
    EXPECT_EQ(field->text(), QStringLiteral("b"));
    EXPECT_FALSE(check->isChecked());
    EXPECT_EQ(segments->currentIndex(), 1);
    // Neither the immediate fill nor anything queued on the next turn may write back to the
    // source.
    QCoreApplication::processEvents();
    EXPECT_EQ(source.writes, 0);

    // A change elsewhere shows on the next turn; a value no entry has selects none.
    source.setName(QStringLiteral("zz"));
    source.setFlag(true);
    source.setPace(Source::Pace::Slow);
    // The three writes just made are the test's own, so the count starts over from here.
    source.writes = 0;
    // The controls pick up the source's changes only on this turn of the event loop.
    QCoreApplication::processEvents();
    // "zz" matches no entry, so the box selects nothing rather than keeping "B".
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(field->text(), QStringLiteral("zz"));
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(segments->currentIndex(), 0);
    EXPECT_EQ(source.writes, 0);

    // The user's own actions write.
    emit box->activated(0);
    EXPECT_EQ(source.name(), QStringLiteral("a"));
    // The typed text is written as the field's whole text, so name and field agree.
    QTest::keyClicks(field, QStringLiteral("x"));
    EXPECT_EQ(source.name(), field->text());
    // The box was checked by the source, so the click unchecks it and writes false.
    check->click();
    EXPECT_FALSE(source.flag());
    QTest::mouseClick(segments->segment(1), Qt::LeftButton);
    EXPECT_EQ(source.pace(), Source::Pace::Fast);
    // Four user actions, four writes: each action wrote once and no update echoed back.
    EXPECT_EQ(source.writes, 4);
}

#include "KitPiecesTest.moc"

