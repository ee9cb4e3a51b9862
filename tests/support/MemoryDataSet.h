/*
 * Serves rows from a list through the TDataSet interface, so that code written for a dataset can
 * run without a database. Open puts the cursor on the first row, Next moves it and sets Eof at the
 * end, and FieldValues reads from the current row. Each change of state is made before Notify, so
 * listeners see the new position.
 */
#pragma once

#include "platform/core/Exception.h"
#include "platform/db/TDataSet.h"

#include <QList>
#include <QStringList>
#include <QVariant>

// A dataset over rows held in memory, with the query's current-row rules and messages.
class MemoryDataSet final : public TDataSet {
public:
    MemoryDataSet(QStringList fields, QList<QVariantList> rows, QString name = QStringLiteral("qr"))
        : TDataSet(std::move(name)), m_fields(std::move(fields)), m_rows(std::move(rows))
    {
    }

    bool Active() const override { return m_active; }
    void Open() override
    {
        m_active = true;
        // With three rows the cursor starts at 0 and Eof is false; with none it is -1 and Eof is
        // true at once, so a loop until Eof does not run.
        m_recNo = m_rows.isEmpty() ? -1 : 0;
        m_eof = m_rows.isEmpty();
        Notify(Event::Opened);
    }
    void Close() override
    {
        // Closing twice raises no second event.
        if (!m_active)
            return;
        m_active = false;
        m_recNo = -1;
        m_eof = true;
        Notify(Event::Closed);
    }

    int RecordCount() const override { return m_active ? static_cast<int>(m_rows.size()) : 0; }
    int FieldCount() const override { return m_active ? static_cast<int>(m_fields.size()) : 0; }
    QString FieldName(int field) const override { return m_fields.value(field); }
    int FieldIndex(const QString& name) const override
    {
        // The match is case-sensitive; an unknown name gives -1, which FieldValues turns into an
        // exception.
        return static_cast<int>(m_fields.indexOf(name));
    }
    QVariant Value(int row, int field) const override { return m_rows.at(row).at(field); }

    int RecNo() const override { return m_recNo; }
    void First() override
    {
        CheckActive();
        m_recNo = m_rows.isEmpty() ? -1 : 0;
        m_eof = m_rows.isEmpty();
        Notify(Event::Moved);
    }
    void Next() override
    {
        CheckActive();
        // On the last of three rows m_recNo is 2 and 2 + 1 < 3 fails: the cursor stays on that
        // row, Eof turns true and no Moved event is sent.
        if (m_recNo + 1 < m_rows.size()) {
            ++m_recNo;
            Notify(Event::Moved);
        } else {
            m_eof = true;
        }
    }
    bool Eof() const override { return m_eof; }
    QVariant FieldValues(const QString& field) const override
    {
        CheckActive();
        const int index = FieldIndex(field);
        if (index < 0)
            throw Exception(QStringLiteral("%1: Field '%2' not found").arg(Name(), field));
        return Value(m_recNo, index);
    }

    // Makes row current, as the grid does when the user clicks it.
    void MoveTo(int row)
    {
        m_recNo = row;
        Notify(Event::Moved);
    }

private:
    void CheckActive() const
    {
        if (!m_active)
            throw Exception(
                QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(Name()));
    }

    QStringList m_fields;
    QList<QVariantList> m_rows;
    bool m_active = false;
    int m_recNo = -1;
    bool m_eof = true;
};
