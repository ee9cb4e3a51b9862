// Shows a result of many rows in the data grid and walks its current row from the first to the
// last, as the export does with the grid attached; does the same with a bare QTableView over a
// minimal model that follows the walk row by row. Alternating rounds; prints the medians and
// their ratio.
//
//   bench_grid [--rows N] [--rounds N]

#include "platform/ui/TDBGrid.h"
#include "tests/support/MemoryDataSet.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCommandLineParser>
#include <QDate>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QStringList ColumnFields{"no_equipe", "no_pessoa_fisica", "date", "count"};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QList<QVariantList> Rows(int count)
{
    QList<QVariantList> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        rows.append({QStringLiteral("ESF %1").arg(i / 1000), QStringLiteral("PROFISSIONAL %1").arg(i / 30),
                     QDate(2018, 3, 1 + i % 28), qint64(1 + i % 17)});
    }
    return rows;
}

// The reference: the least a table view needs to show the same cells.
class PlainModel final : public QAbstractTableModel {
public:
    explicit PlainModel(const QList<QVariantList>& rows) : m_rows(rows) {}
    int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(m_rows.size()); }
    int columnCount(const QModelIndex& = {}) const override { return 4; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return m_rows.at(index.row()).at(index.column()).toString();
    }

private:
    const QList<QVariantList>& m_rows;
};

double TimeGrid(const QList<QVariantList>& rows)
{
    MemoryDataSet dataSet(ColumnFields, rows);
    TDataSource source;
    source.SetDataSet(&dataSet);
    TDBGrid grid;
    grid.resize(663, 261);
    grid.SetColumnFields(ColumnFields);
    grid.SetColumnTitles({"Equipe", "Profissional", "Data", "Total"});
    grid.SetDataSource(&source);
    grid.show();
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    dataSet.Open();
    QApplication::processEvents();
    dataSet.First();
    while (!dataSet.Eof())
        dataSet.Next();
    QApplication::processEvents();
    dataSet.Close();
    QApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

// Qt's view over the same rows: set the model, paint, with follow move the current cell to
// every row in turn, as a grid that follows each move of the dataset at once would; take the
// model away.
double TimePlainView(const QList<QVariantList>& rows, bool follow)
{
    QTableView view;
    view.resize(663, 261);
    view.show();
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    PlainModel model(rows);
    view.setModel(&model);
    QApplication::processEvents();
    for (int row = 0; follow && row < model.rowCount(); ++row)
        view.setCurrentIndex(model.index(row, 0));
    QApplication::processEvents();
    view.setModel(nullptr);
    QApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"rows", "Rows in the result.", "N", "100000"});
    parser.addOption({"rounds", "Rounds of each side.", "N", "5"});
    parser.process(app);
    const int rowCount = parser.value("rows").toInt();
    const int rounds = parser.value("rounds").toInt();

    const QList<QVariantList> rows = Rows(rowCount);
    std::vector<double> grid, shown, followed;
    for (int round = 0; round < rounds; ++round) {
        grid.push_back(TimeGrid(rows));
        shown.push_back(TimePlainView(rows, false));
        followed.push_back(TimePlainView(rows, true));
    }
    const double gridMedian = Median(grid);
    const double shownMedian = Median(shown);
    const double followedMedian = Median(followed);
    std::printf("grid: open, walk %d rows, close: median %.1f ms\n", rowCount, gridMedian);
    std::printf("QTableView over a minimal model, shown and taken away: median %.1f ms\n",
                shownMedian);
    std::printf("QTableView over a minimal model, following the walk: median %.1f ms\n",
                followedMedian);
    std::printf("ratio grid / QTableView shown: %.2f\n", gridMedian / shownMedian);
    std::printf("ratio grid / QTableView following: %.3f\n", gridMedian / followedMedian);
    return 0;
}
