#pragma once

#include "platform/db/TDataSet.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTableView>

#include <memory>

// Names the dataset that a grid shows and relays the dataset's events as a signal. It may
// outlive its dataset or die before it: it unsubscribes only from a dataset that still exists.
class TDataSource : public QObject {
    Q_OBJECT

public:
    explicit TDataSource(QObject* parent = nullptr);
    ~TDataSource() override;

    // The dataset, or null when none is set or it has been destroyed.
    TDataSet* DataSet() const;
    void SetDataSet(TDataSet* dataSet);

signals:
    // Another dataset is named, or the named one has gone.
    void DataSetChanged();
    // The dataset opened, closed or moved its current row.
    void DataSetEvent(TDataSet::Event event);

private:
    void Detach();

    TDataSet* m_dataSet = nullptr;
    std::weak_ptr<const void> m_dataSetAlive;
    int m_subscription = 0;
};

// A read-only grid over the open result of its data source's dataset. Its columns are fixed:
// each shows the result column of its field name (empty cells where the result lacks it), so
// the titles stand even while the dataset is closed. A narrow indicator column at the left
// marks the dataset's current row; moving to another cell makes its row the current one. Tab
// and Shift+Tab walk the cells and never leave the grid. It scrolls by whole rows: the top row is
// never cut, also at the end of the result. Cells are read from the dataset as they are drawn, so
// a large result costs nothing up front.
class TDBGrid : public QTableView {
    Q_OBJECT
    Q_PROPERTY(QStringList columnFields READ ColumnFields WRITE SetColumnFields)
    Q_PROPERTY(QStringList columnTitles READ ColumnTitles WRITE SetColumnTitles)
    Q_PROPERTY(QStringList columnWidths READ ColumnWidths WRITE SetColumnWidths)
    Q_PROPERTY(QFont titleFont READ TitleFont WRITE SetTitleFont)

public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    void SetDataSource(TDataSource* dataSource);

    QStringList ColumnFields() const;
    void SetColumnFields(const QStringList& fields);
    QStringList ColumnTitles() const;
    void SetColumnTitles(const QStringList& titles);
    // Widths in pixels, as decimal texts.
    QStringList ColumnWidths() const { return m_columnWidths; }
    void SetColumnWidths(const QStringList& widths);
    QFont TitleFont() const;
    void SetTitleFont(const QFont& font);

    // The row that the indicator marks: the dataset's current row, -1 when there is none. The
    // current cell moves to that row once the event loop runs.
    int IndicatorRow() const;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    class Model;
    class Indicator;

    void Rebind();
    void DataSetEvent(TDataSet::Event event);
    int CurrentDataSetRow() const;
    void FollowDataSet();
    void MoveDataSetTo(int row);
    void ApplyColumnWidths();

    Model* m_model;
    Indicator* m_indicator;
    QPointer<TDataSource> m_dataSource;
    QList<QMetaObject::Connection> m_sourceConnections;
    QStringList m_columnWidths;
    // Set while the grid moves the view after the dataset, or the dataset after the view.
    bool m_following = false;
    bool m_followPending = false;
};
