#pragma once

#include "core/AppState.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QString>
#include <QVariant>

#include <functional>

// Two-way bindings between a tab's controls and an AppState property. The control shows the property now and
// after each change; the property is written only by what the user does (QComboBox::activated,
// QLineEdit::textEdited, QAbstractButton::clicked): filling a control or showing a value never writes.
namespace ostrevane::tabs {

// A plain-text label of the given font, leading-aligned.
QLabel* makeLabel(const QString& text, const QFont& font, bool wrap = false, QWidget* parent = nullptr);

// A hairline between blocks of a card, in the primary colour at a low opacity.
QWidget* makeDivider(QWidget* parent = nullptr);

template <typename Source, typename Value, typename Apply>
void follow(Source* source, QObject* context, void (Source::*notify)(), Value (Source::*getter)() const, Apply apply)
{
    apply(std::invoke(getter, source));
    AppState::subscribe(source, context, notify, getter, apply);
}

// `entries` are (text, value) pairs; an empty text adds a divider. A stored value that no entry has
// selects no entry.
template <typename Source, typename Value>
void bindComboBox(QComboBox* box, const QList<std::pair<QString, QString>>& entries, Source* source,
                  void (Source::*notify)(), Value (Source::*getter)() const, void (Source::*setter)(const QString&))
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
void bindLineEdit(QLineEdit* field, Source* source, void (Source::*notify)(), Value (Source::*getter)() const,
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
void bindCheckable(QAbstractButton* button, Source* source, void (Source::*notify)(), bool (Source::*getter)() const,
                   void (Source::*setter)(bool))
{
    follow(source, button, notify, getter, [button](bool value) {
        const QSignalBlocker blocker(button);
        button->setChecked(value);
    });
    QObject::connect(button, &QAbstractButton::clicked, source,
                     [source, setter](bool checked) { std::invoke(setter, source, checked); });
}

} // namespace ostrevane::tabs
