#pragma once

#include "hud/FloatingHUDPanel.h"
#include "ui/MovingColumn.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace ostrevane::test {

// Where the rows of a moving column stood before a change, to hold each frame of the change against.
struct RowPlaces {
    QHash<const QWidget*, int> tops;

    static RowPlaces of(const MovingColumn& column, const QList<QWidget*>& rows)
    {
        RowPlaces places;
        for (const QWidget* row : rows)
            places.tops.insert(row, column.shownRect(row).y());
        return places;
    }
};

// One frame of a list in a panel's card, as it is drawn: the card as tall as the panel; every row (staying, coming or going) shown in a room of its
// own, no two overlapping; each row that stays between where it stood and where it goes; nothing cut off by
// the bottom of the list or of the panel's card; and no pixel of the panel left unpainted (the window colour
// showing where the card should be).
inline void expectSoundFrame(FloatingHUDPanel& panel, const QWidget& card, const MovingColumn& column,
                             const QList<QWidget*>& rows, const RowPlaces& before, const QString& when)
{
    SCOPED_TRACE(when.toStdString());
    // As laid out now, before anything is painted (a grab would lay out what is pending first): the card
    // reaches the panel's bottom, so no strip of the window below it is left bare.
    const QRect area = QRect(QPoint(0, 0), panel.size()).marginsRemoved(panel.shadowMargins());
    EXPECT_GE(card.mapTo(&panel, QPoint(0, card.height())).y(), area.bottom() + 1) << "the card is short of the panel";
    const QWidget* host = column.parentWidget();
    ASSERT_NE(host, nullptr);
    QList<QWidget*> drawn = rows;
    drawn += column.leavingRows();
    QList<QPair<const QWidget*, QRect>> rooms;
    for (const QWidget* row : std::as_const(drawn)) {
        const QRect room = column.shownRect(row);
        if (room.height() > 0 && row->isVisible())
            rooms.append({row, room});
    }
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        for (qsizetype j = i + 1; j < rooms.size(); ++j) {
            EXPECT_FALSE(rooms[i].second.intersects(rooms[j].second))
                << rooms[i].first->metaObject()->className() << " at " << rooms[i].second.y() << "+"
                << rooms[i].second.height() << " and " << rooms[j].first->metaObject()->className() << " at "
                << rooms[j].second.y() << "+" << rooms[j].second.height();
        }
    }
    // The card's inner bottom edge, in the panel: its padding of 14 below the list.
    const int cardBottom = panel.height() - panel.shadowMargins().bottom() - 14;
    for (const auto& [row, room] : std::as_const(rooms)) {
        const auto stood = before.tops.constFind(row);
        if (stood != before.tops.cend() && rows.contains(const_cast<QWidget*>(row))) {
            const int goes = column.placeOf(row).y();
            EXPECT_GE(room.y(), std::min(*stood, goes)) << row->metaObject()->className();
            EXPECT_LE(room.y(), std::max(*stood, goes)) << row->metaObject()->className();
        }
        EXPECT_LE(room.y() + room.height(), host->height()) << "cut by the list";
        EXPECT_LE(host->mapTo(&panel, QPoint(0, room.y() + room.height())).y(), cardBottom) << "cut by the panel";
    }
    const QImage image = panel.grab().toImage();
    const QColor unpainted = panel.palette().color(QPalette::Window);
    // Runs of the window's own colour, inside the card's rounded corners (the full height of the card lies
    // between them): the edges of light text come close to that colour pixel by pixel, never in a run.
    constexpr int kRun = 8;
    int bare = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int run = 0;
        for (int x = area.left() + 20; x <= area.right() - 20; ++x) {
            run = image.pixelColor(x, y).rgb() == unpainted.rgb() ? run + 1 : 0;
            bare += run == kRun;
        }
    }
    EXPECT_EQ(bare, 0) << "runs of the bare window";
}

// Saves a frame of a panel beside the test build for a look by eye.
inline void saveFrame(QWidget& panel, const QString& name)
{
    QDir folder(qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/motion-frames"));
    folder.mkpath(QStringLiteral("."));
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(panel.grab().save(path));
    std::cout << "picture: " << path.toStdString() << "\n";
}

} // namespace ostrevane::test
