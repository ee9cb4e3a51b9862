#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The dataset interface that the grid and the export read: an open result of rows with named
// columns and a current row. The query TZQuery implements it; tests may implement it in memory.
class TDataSet {
public:
    enum class Event {
        Opened, // a new result is there, the first row current
        Closed, // no result any more
        Moved,  // the current row changed
    };
    using Listener = std::function<void(Event)>;

    explicit TDataSet(QString name) : m_name(std::move(name)) {}
    virtual ~TDataSet() = default;
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    // The component's name, which prefixes its messages ("qr: ...").
    const QString& Name() const { return m_name; }

    virtual bool Active() const = 0;
    virtual void Open() = 0;
    // Releases the result; does nothing when closed.
    virtual void Close() = 0;

    // Rows and columns of the open result; 0 when closed.
    virtual int RecordCount() const = 0;
    virtual int FieldCount() const = 0;
    virtual QString FieldName(int field) const = 0;
    // Index of the column of that name, -1 when there is none.
    virtual int FieldIndex(const QString& name) const = 0;
    // A value of the open result: QDate for a date, qint64 for a 64-bit integer, int for a
    // 32-bit one, QString for text; a null QVariant where the database holds NULL.
    virtual QVariant Value(int row, int field) const = 0;

    // The current row, 0-based; -1 when closed or empty.
    virtual int RecNo() const = 0;
    // Moves to the first row. Throws "<name>: Cannot perform this operation on a closed
    // dataset" when closed.
    virtual void First() = 0;
    // Moves to the next row; at the last row it sets Eof instead.
    virtual void Next() = 0;
    // True once a move has gone past the last row, and on an empty or closed result.
    virtual bool Eof() const = 0;
    // The current row's value of that column. Throws "<name>: Field '<field>' not found" for a
    // column that the result lacks, and the closed-dataset error when closed.
    virtual QVariant FieldValues(const QString& field) const = 0;

    // Listeners hear of every opening, closing and move, in the order they subscribed. A
    // listener that dies before the dataset unsubscribes with the number it was given.
    int Subscribe(Listener listener)
    {
        m_listeners.push_back({++m_lastId, std::move(listener)});
        return m_lastId;
    }
    void Unsubscribe(int id)
    {
        std::erase_if(m_listeners, [id](const auto& entry) { return entry.first == id; });
    }

    // Expires when the dataset is destroyed, so that an observer which may outlive it (a data
    // source, a grid) knows whether it may still unsubscribe or read.
    std::weak_ptr<const void> LifeToken() const { return m_lifeToken; }

protected:
    void Notify(Event event) const
    {
        for (const auto& [id, listener] : m_listeners)
            listener(event);
    }

private:
    QString m_name;
    int m_lastId = 0;
    std::vector<std::pair<int, Listener>> m_listeners;
    std::shared_ptr<const int> m_lifeToken = std::make_shared<const int>(0);
};
