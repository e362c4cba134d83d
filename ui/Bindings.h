#pragma once

#include "ui/SegmentedControl.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSignalBlocker>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>
#include <utility>

namespace ostrevane {

// How every view follows the state and binds its controls to it. A control shows the property now and after each
// change; the property is written only by what the user does (QComboBox::activated, QLineEdit::textEdited,
// QAbstractButton::clicked): filling a control or showing a value never writes.
//
// Which way to wire a view:
//  - one value shown by one widget (a label, a toggle, a menu, a field): `follow`/`subscribe` or the control
//    binders below, one per property;
//  - a composite header that several properties change at once (a status line, a state badge with its
//    texts): one refresh slot, coalesced with a queued call, connected to each property's signal;
//  - a list: the list model's row signals (rowsInserted, rowsRemoved, dataChanged), never a rebuild on a
//    property change.
class Bindings {
public:
    // Calls `apply` with the value on a later pass of `context`'s event loop, then again after every change
    // announced by `notify`, always queued, with the value current at delivery; ends with `context` or `source`.
    template <typename Source, typename Getter, typename Apply>
    static QMetaObject::Connection subscribe(Source* source, QObject* context, void (Source::*notify)(), Getter getter,
                                             Apply apply)
    {
        QPointer<Source> self(source);
        auto deliver = [self, getter, apply]() {
            if (self)
                apply(std::invoke(getter, self.data()));
        };
        QMetaObject::invokeMethod(context, deliver, Qt::QueuedConnection);
        return QObject::connect(source, notify, context, deliver, Qt::QueuedConnection);
    }

    // As subscribe, and calls `apply` with the value at once too, so that a control never shows a default first.
    template <typename Source, typename Value, typename Apply>
    static void follow(Source* source, QObject* context, void (Source::*notify)(), Value (Source::*getter)() const,
                       Apply apply)
    {
        apply(std::invoke(getter, source));
        subscribe(source, context, notify, getter, apply);
    }

    // (text, value) entries of names shown and stored as they are.
    static QList<std::pair<QString, QString>> entries(const QStringList& names)
    {
        QList<std::pair<QString, QString>> list;
        for (const QString& name : names)
            list.append({name, name});
        return list;
    }

    // `entries` are (text, value) pairs; an empty text adds a divider. A stored value that no entry has selects
    // no entry.
    template <typename Source, typename Value>
    static void comboBox(QComboBox* box, const QList<std::pair<QString, QString>>& entries, Source* source,
                         void (Source::*notify)(), Value (Source::*getter)() const,
                         void (Source::*setter)(const QString&))
    {
        {
            const QSignalBlocker blocker(box);
            for (const auto& [text, value] : entries) {
                if (text.isEmpty())
                    box->insertSeparator(box->count());
                else
                    box->addItem(text, value);
            }
        }
        follow(source, box, notify, getter, [box](const QString& value) {
            const QSignalBlocker blocker(box);
            box->setCurrentIndex(value.isEmpty() ? -1 : box->findData(value));
        });
        QObject::connect(box, &QComboBox::activated, source, [box, source, setter](int index) {
            const QVariant value = box->itemData(index);
            if (value.isValid())
                std::invoke(setter, source, value.toString());
        });
    }

    template <typename Source, typename Value>
    static void lineEdit(QLineEdit* field, Source* source, void (Source::*notify)(), Value (Source::*getter)() const,
                         void (Source::*setter)(const QString&))
    {
        follow(source, field, notify, getter, [field](const QString& value) {
            // Only a different text replaces the field's, so typing keeps its cursor.
            if (field->text() != value)
                field->setText(value);
        });
        QObject::connect(field, &QLineEdit::textEdited, source,
                         [source, setter](const QString& text) { std::invoke(setter, source, text); });
    }

    template <typename Source>
    static void checkable(QAbstractButton* button, Source* source, void (Source::*notify)(),
                          bool (Source::*getter)() const, void (Source::*setter)(bool))
    {
        follow(source, button, notify, getter, [button](bool value) {
            const QSignalBlocker blocker(button);
            button->setChecked(value);
        });
        QObject::connect(button, &QAbstractButton::clicked, source,
                         [source, setter](bool checked) { std::invoke(setter, source, checked); });
    }

    // The control's segments, already added, stand for `values` in their order; a value outside them selects no
    // segment.
    template <typename Source, typename Value, std::size_t N>
    static void segments(SegmentedControl* control, const std::array<Value, N>& values, Source* source,
                         void (Source::*notify)(), Value (Source::*getter)() const, void (Source::*setter)(Value))
    {
        for (std::size_t i = 0; i < N; ++i) {
            QObject::connect(control->segment(int(i)), &QAbstractButton::clicked, source,
                             [source, setter, value = values[i]] { std::invoke(setter, source, value); });
        }
        follow(source, control, notify, getter, [control, values](Value value) {
            const QSignalBlocker blocker(control);
            int index = -1;
            for (std::size_t i = 0; i < N; ++i) {
                if (values[i] == value)
                    index = int(i);
            }
            control->setCurrentIndex(index);
        });
    }
};

} // namespace ostrevane
