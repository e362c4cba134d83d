#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

namespace ostrevane::test {

// Picks the entry with `text` the way a user does: opens the menu and clicks the row.
inline void pick(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    box->showPopup();
    QApplication::processEvents();
    QAbstractItemView* view = box->view();
    const QModelIndex item = box->model()->index(index, box->modelColumn());
    view->scrollTo(item);
    QApplication::processEvents();
    const QPoint centre = view->visualRect(item).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
    QApplication::processEvents();
}

inline QStringList entries(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

} // namespace ostrevane::test
