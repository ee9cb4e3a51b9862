#include "platform/ui/TDBGrid.h"

#include "platform/core/Dialogs.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/WindowsMetrics.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>

#include <exception>
#include <vector>

TDataSource::TDataSource(QObject* parent) : QObject(parent) {}

TDataSource::~TDataSource()
{
    Detach();
}

TDataSet* TDataSource::DataSet() const
{
    return m_dataSetAlive.expired() ? nullptr : m_dataSet;
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    // A dataset that has gone counts as none, even when a new one now has its address.
    if (dataSet == m_dataSet && (!dataSet || !m_dataSetAlive.expired()))
        return;
    Detach();
    if (dataSet) {
        m_dataSet = dataSet;
        m_dataSetAlive = dataSet->LifeToken();
        m_subscription = dataSet->Subscribe([this](TDataSet::Event event) {
            emit DataSetEvent(event);
        });
    }
    emit DataSetChanged();
}

void TDataSource::Detach()
{
    if (TDataSet* dataSet = DataSet())
        dataSet->Unsubscribe(m_subscription);
    m_dataSet = nullptr;
    m_dataSetAlive.reset();
    m_subscription = 0;
}

namespace {

// The width of the indicator column, as the platform's grids draw it.
constexpr int IndicatorWidth = 12;

// The platform's row height: the cell text's line height, 3 pixels of space and the grid line.
int RowHeight(const QFont& font)
{
    return WindowsLineHeight(font) + 4;
}

// The row height is the design's, whatever the style would allow: Windows' own style asks a
// header section for more than a row of the design's font needs.
void SetRowHeight(QHeaderView* rows, const QFont& font)
{
    rows->setMinimumSectionSize(RowHeight(font));
    rows->setDefaultSectionSize(RowHeight(font));
}

QString CellText(const QVariant& value, const QString& dateFormat)
{
    if (value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QDate:
        return value.toDate().toString(dateFormat);
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    default:
        return value.toString();
    }
}

bool IsNumber(const QVariant& value)
{
    return value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong;
}

} // namespace

// The grid's columns over the data source's open result; rows are counted when the dataset opens
// or closes, cells are read when drawn.
class TDBGrid::Model final : public QAbstractTableModel {
public:
    explicit Model(QObject* parent) : QAbstractTableModel(parent) {}

    QStringList fields;
    QStringList titles;

    void Reload(TDataSet* dataSet)
    {
        beginResetModel();
        m_dataSet = dataSet && dataSet->Active() ? dataSet : nullptr;
        m_dataSetAlive = m_dataSet ? m_dataSet->LifeToken() : std::weak_ptr<const void>();
        m_rows = m_dataSet ? m_dataSet->RecordCount() : 0;
        // Read once per result rather than for every cell drawn: a changed regional setting
        // shows from the next query on.
        m_dateFormat = ShortDateFormat();
        m_fieldIndexes.clear();
        for (const QString& field : fields)
            m_fieldIndexes.push_back(m_dataSet ? m_dataSet->FieldIndex(field) : -1);
        endResetModel();
    }

    // Forgets a dataset that is about to go, without touching it.
    void Drop()
    {
        beginResetModel();
        m_dataSet = nullptr;
        m_dataSetAlive.reset();
        m_rows = 0;
        m_fieldIndexes.assign(fields.size(), -1);
        endResetModel();
    }

    void SetColumns(const QStringList& newFields, const QStringList& newTitles)
    {
        beginResetModel();
        fields = newFields;
        titles = newTitles;
        m_fieldIndexes.clear();
        for (const QString& field : fields)
            m_fieldIndexes.push_back(Live() ? m_dataSet->FieldIndex(field) : -1);
        endResetModel();
    }

    void SetTitles(const QStringList& newTitles)
    {
        titles = newTitles;
        if (!fields.isEmpty())
            emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(fields.size()) - 1);
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : m_rows;
    }

    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(fields.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole && role != Qt::TextAlignmentRole)
            return {};
        const QVariant value = Value(index);
        if (role == Qt::DisplayRole)
            return CellText(value, m_dateFormat);
        return QVariant::fromValue(Qt::AlignVCenter
                                   | (IsNumber(value) ? Qt::AlignRight : Qt::AlignLeft));
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Vertical)
            return {};
        if (role == Qt::DisplayRole)
            return titles.value(section);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignCenter);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    // False once the dataset has been destroyed, even before anyone said so.
    bool Live() const { return m_dataSet && !m_dataSetAlive.expired(); }

    QVariant Value(const QModelIndex& index) const
    {
        if (!Live() || !index.isValid() || index.row() >= m_rows
            || index.column() >= static_cast<int>(m_fieldIndexes.size()))
            return {};
        const int field = m_fieldIndexes[static_cast<size_t>(index.column())];
        return field < 0 ? QVariant() : m_dataSet->Value(index.row(), field);
    }

    TDataSet* m_dataSet = nullptr;
    std::weak_ptr<const void> m_dataSetAlive;
    int m_rows = 0;
    QString m_dateFormat;
    std::vector<int> m_fieldIndexes;
};

// The indicator column: a plain header section per row, the current one marked by a triangle.
class TDBGrid::Indicator final : public QHeaderView {
public:
    explicit Indicator(QWidget* parent) : QHeaderView(Qt::Vertical, parent)
    {
        setSectionResizeMode(QHeaderView::Fixed);
        setSectionsClickable(false);
        setHighlightSections(false);
    }

    int currentRow = -1;

    void SetCurrentRow(int row)
    {
        if (row == currentRow)
            return;
        const int previous = currentRow;
        currentRow = row;
        UpdateSection(previous);
        UpdateSection(row);
    }

    QSize sizeHint() const override { return {IndicatorWidth, defaultSectionSize()}; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        if (logicalIndex != currentRow)
            return;
        const QPoint centre = rect.center();
        const int half = qMax(2, qMin(4, rect.height() / 2 - 2));
        const QPolygon arrow({QPoint(centre.x() - half / 2, centre.y() - half),
                              QPoint(centre.x() - half / 2, centre.y() + half),
                              QPoint(centre.x() + half / 2 + 1, centre.y())});
        painter->save();
        // QHeaderView's own section painting leaves the painter clipped to nothing.
        painter->setClipRect(rect);
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(palette().color(QPalette::WindowText));
        painter->setBrush(palette().color(QPalette::WindowText));
        painter->drawPolygon(arrow);
        painter->restore();
    }

private:
    void UpdateSection(int logicalIndex)
    {
        if (logicalIndex < 0 || logicalIndex >= count())
            return;
        const int top = sectionViewportPosition(logicalIndex);
        const int height = sectionSize(logicalIndex);
        if (top + height >= 0 && top < viewport()->height())
            viewport()->update(0, top, viewport()->width(), height);
    }
};

TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent), m_model(new Model(this)), m_indicator(new Indicator(this))
{
    setVerticalHeader(m_indicator);
    setModel(m_model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setDragEnabled(false);
    setTabKeyNavigation(true);
    setShowGrid(true);
    setWordWrap(false);
    QHeaderView* titles = horizontalHeader();
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setSectionsClickable(false);
    titles->setHighlightSections(false);
    titles->setStretchLastSection(false);
    titles->setDefaultAlignment(Qt::AlignCenter);
    SetRowHeight(m_indicator, font());
}

TDBGrid::~TDBGrid()
{
    SetDataSource(nullptr);
}

void TDBGrid::SetDataSource(TDataSource* dataSource)
{
    if (dataSource == m_dataSource)
        return;
    for (const QMetaObject::Connection& connection : m_sourceConnections)
        disconnect(connection);
    m_sourceConnections.clear();
    m_dataSource = dataSource;
    if (dataSource) {
        m_sourceConnections << connect(dataSource, &TDataSource::DataSetChanged, this,
                                       &TDBGrid::Rebind)
                            << connect(dataSource, &TDataSource::DataSetEvent, this,
                                       &TDBGrid::DataSetEvent)
                            << connect(dataSource, &QObject::destroyed, this, [this] {
                                   m_model->Drop();
                                   m_indicator->SetCurrentRow(-1);
                               });
    }
    Rebind();
}

void TDBGrid::Rebind()
{
    TDataSet* dataSet = m_dataSource ? m_dataSource->DataSet() : nullptr;
    if (dataSet)
        m_model->Reload(dataSet);
    else
        m_model->Drop();
    FollowDataSet();
}

void TDBGrid::DataSetEvent(TDataSet::Event event)
{
    if (event != TDataSet::Event::Moved) {
        Rebind();
        return;
    }
    if (m_following)
        return;
    // A walk over the whole result (the export) moves once per row: the indicator follows at
    // once, the current cell and the scrolling once the walk has given the event loop back.
    m_indicator->SetCurrentRow(CurrentDataSetRow());
    if (!m_followPending) {
        m_followPending = true;
        QMetaObject::invokeMethod(this, &TDBGrid::FollowDataSet, Qt::QueuedConnection);
    }
}

int TDBGrid::CurrentDataSetRow() const
{
    TDataSet* dataSet = m_dataSource ? m_dataSource->DataSet() : nullptr;
    return dataSet && dataSet->Active() ? dataSet->RecNo() : -1;
}

void TDBGrid::FollowDataSet()
{
    m_followPending = false;
    const int row = CurrentDataSetRow();
    m_indicator->SetCurrentRow(row);
    if (row < 0 || row >= m_model->rowCount())
        return;
    QScopedValueRollback<bool> following(m_following, true);
    const int column = qMax(0, currentIndex().column());
    setCurrentIndex(m_model->index(row, column));
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (!m_following && current.isValid() && current.row() != previous.row())
        MoveDataSetTo(current.row());
}

void TDBGrid::MoveDataSetTo(int row)
{
    TDataSet* const dataSet = m_dataSource ? m_dataSource->DataSet() : nullptr;
    if (!dataSet || !dataSet->Active())
        return;
    QScopedValueRollback<bool> following(m_following, true);
    // The dataset moves only forward from its current row or from the first one.
    try {
        if (dataSet->RecNo() < 0 || row < dataSet->RecNo())
            dataSet->First();
        while (dataSet->RecNo() < row && !dataSet->Eof())
            dataSet->Next();
    } catch (...) {
        ShowException(std::current_exception());
    }
    m_indicator->SetCurrentRow(dataSet->RecNo());
}

bool TDBGrid::focusNextPrevChild(bool next)
{
    // Tab and Shift+Tab belong to the grid: they walk its cells row by row, stop at the first
    // and the last cell, and do nothing without rows.
    const int rows = m_model->rowCount();
    const int columns = m_model->columnCount();
    if (rows == 0 || columns == 0)
        return true;
    const QModelIndex current = currentIndex();
    int row = current.isValid() ? current.row() : 0;
    int column = current.isValid() ? current.column() : (next ? -1 : columns);
    column += next ? 1 : -1;
    if (column >= columns) {
        column = 0;
        ++row;
    } else if (column < 0) {
        column = columns - 1;
        --row;
    }
    if (row >= 0 && row < rows)
        setCurrentIndex(m_model->index(row, column));
    return true;
}

void TDBGrid::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // At the scroll bar's end Qt lays the last row flush with the bottom edge, which cuts the top
    // row wherever the viewport holds no whole number of rows. Keep the top row whole, as a data
    // grid does; the space below the last row stays empty.
    if (dy == 0 || verticalScrollMode() != QAbstractItemView::ScrollPerItem)
        return;
    const int top = m_indicator->logicalIndex(verticalScrollBar()->value());
    if (top < 0)
        return;
    const int wanted = m_indicator->sectionPosition(top);
    if (m_indicator->offset() == wanted)
        return;
    m_indicator->setOffset(wanted);
    viewport()->update();
}

void TDBGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        SetRowHeight(m_indicator, font());
}

int TDBGrid::IndicatorRow() const
{
    return m_indicator->currentRow;
}

QStringList TDBGrid::ColumnFields() const
{
    return m_model->fields;
}

void TDBGrid::SetColumnFields(const QStringList& fields)
{
    m_model->SetColumns(fields, m_model->titles);
    ApplyColumnWidths();
    FollowDataSet();
}

QStringList TDBGrid::ColumnTitles() const
{
    return m_model->titles;
}

void TDBGrid::SetColumnTitles(const QStringList& titles)
{
    m_model->SetTitles(titles);
}

void TDBGrid::SetColumnWidths(const QStringList& widths)
{
    m_columnWidths = widths;
    ApplyColumnWidths();
}

void TDBGrid::ApplyColumnWidths()
{
    for (int column = 0; column < m_columnWidths.size() && column < m_model->columnCount();
         ++column) {
        bool ok = false;
        const int width = m_columnWidths[column].trimmed().toInt(&ok);
        if (ok && width >= 0)
            horizontalHeader()->resizeSection(column, width);
    }
}

QFont TDBGrid::TitleFont() const
{
    return horizontalHeader()->font();
}

void TDBGrid::SetTitleFont(const QFont& font)
{
    horizontalHeader()->setFont(font);
}
