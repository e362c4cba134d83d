#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVariant>

#include <functional>

namespace ostrevane {

// A list of plain values shown row by row: every change is announced as row inserts, removals or data
// changes of the rows it touches, never as a reset, so views keep their other rows in place. The owner
// changes the list; views only read it.
template <typename T>
class ValueListModel : public QAbstractListModel {
public:
    // The value of the row itself, as a QVariant holding T.
    static constexpr int ValueRole = Qt::UserRole;

    using QAbstractListModel::QAbstractListModel;

    const QList<T>& items() const { return m_items; }
    int count() const { return static_cast<int>(m_items.size()); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const T& at(int row) const { return m_items.at(row); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : count();
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() < 0 || index.row() >= count())
            return {};
        const T& value = m_items.at(index.row());
        if (role == ValueRole)
            return QVariant::fromValue(value);
        return fieldData(value, role);
    }

protected:
    // The data of one field role (or Qt::DisplayRole) of a value.
    virtual QVariant fieldData(const T& value, int role) const = 0;

    void append(const T& value)
    {
        beginInsertRows({}, count(), count());
        m_items.append(value);
        endInsertRows();
    }

    void prepend(const T& value)
    {
        beginInsertRows({}, 0, 0);
        m_items.prepend(value);
        endInsertRows();
    }

    void replaceAt(int row, const T& value)
    {
        m_items[row] = value;
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed);
    }

    // Removes every row `matches` accepts, each run of neighbouring rows in one removal.
    void removeIf(const std::function<bool(const T&)>& matches)
    {
        for (int row = count() - 1; row >= 0; --row) {
            if (!matches(m_items.at(row)))
                continue;
            int first = row;
            while (first > 0 && matches(m_items.at(first - 1)))
                --first;
            beginRemoveRows({}, first, row);
            m_items.remove(first, row - first + 1);
            endRemoveRows();
            row = first;
        }
    }

    void clear()
    {
        if (m_items.isEmpty())
            return;
        beginRemoveRows({}, 0, count() - 1);
        m_items.clear();
        endRemoveRows();
    }

private:
    QList<T> m_items;
};

} // namespace ostrevane
