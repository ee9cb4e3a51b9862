/*
 * Checks the read-only grid that shows a dataset through a TDataSource: titles, cells, sizes,
 * scrolling, keys and the mark of the current row. Before each test init() makes a closed dataset
 * in memory, a source that names it and a window with the grid between two buttons; opening the
 * dataset fills the grid. The current row is shared both ways, so a move in the dataset moves the
 * mark and a move in the grid moves the dataset. Tests that give m_source a dataset of their own
 * detach it again at the end, except where its destruction is the point.
 */
#include "platform/ui/TDBGrid.h"
#include "tests/support/MemoryDataSet.h"

#include <QApplication>
#include <QDate>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// The grid finds its columns in the dataset by these names and not by position: no_equipe is
// column 0 here and column 3 in the dataset.
const QStringList GridFields{"no_equipe", "no_pessoa_fisica", "date", "count"};

// The production result, its columns in another order than the grid's and one more besides.
const QStringList ProductionFields{"count", "date", "no_pessoa_fisica", "no_equipe", "extra"};
// The values stand in the order of ProductionFields. The last count is 2 to the power of 32, which
// would become 0 if it were cut to 32 bits.
const QList<QVariantList> ProductionRows{
    {qint64(3), QDate(2018, 3, 5), "ANA", "ESF AZUL", "x"},
    {qint64(12), QDate(2018, 3, 6), "ANA", "ESF AZUL", "x"},
    {qint64(1), QDate(2018, 3, 5), "BRUNO", "ESF VERDE", "x"},
    {qint64(4294967296), QDate(2018, 3, 31), "CAIO", "ESF VERDE", "x"},
};

// Each call makes a new dataset, still closed, that the caller owns, so one test's moves do not
// reach another's.
std::unique_ptr<MemoryDataSet> Production()
{
    return std::make_unique<MemoryDataSet>(ProductionFields, ProductionRows);
}

// How many dark pixels the indicator column shows beside each row.
QList<int> DarkPixelsPerRow(QHeaderView* indicator, int rows)
{
    // The image and sectionViewportPosition() share the viewport's coordinates, with one pixel to
    // a unit at a device pixel ratio of 1. The rows asked for must lie in view, since pixel()
    // takes only points inside the image.
    const QImage image = indicator->viewport()->grab().toImage();
    QList<int> counts;
    for (int row = 0; row < rows; ++row) {
        // A section that starts at 20 and is 20 high is read from y = 22 to y = 37.
        const int top = indicator->sectionViewportPosition(row);
        int dark = 0;
        // Inside the section's frame, clear of its border lines.
        for (int y = top + 2; y < top + indicator->sectionSize(row) - 2; ++y) {
            for (int x = 2; x < image.width() - 2; ++x) {
                // qGray() runs from 0 for black to 255 for white, so light backgrounds are not
                // counted.
                if (qGray(image.pixel(x, y)) < 80)
                    ++dark;
            }
        }
        counts << dark;
    }
    return counts;
}

} // namespace

class TestDBGrid : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void closedDataSetShowsTheTitlesAndNoRows();
    void openDataSetFillsEachColumnFromItsField_data();
    void openDataSetFillsEachColumnFromItsField();
    void closingEmptiesTheGridAndOpeningRefillsIt();
    void indicatorFollowsTheCurrentRow();
    void movingToAnotherRowMovesTheDataSet();
    void rowsAndColumnsKeepTheDesignSizes();
    void theTopRowIsAlwaysAWholeRow_data();
    void theTopRowIsAlwaysAWholeRow();
    void nothingTypedReachesTheData();
    void tabWalksTheCellsAndStaysInTheGrid();
    void tabDoesNothingWhileTheDataSetIsClosed();
    void sourceAndDataSetMayDieInEitherOrder();

private:
    // Owns the grid and both buttons, whose raw pointers end with it. The grid does not own
    // m_source, nor the source m_dataSet, so cleanup() destroys them in the order grid, source,
    // dataset.
    std::unique_ptr<QWidget> m_window;
    QPushButton* m_before = nullptr;
    TDBGrid* m_grid = nullptr;
    QPushButton* m_after = nullptr;
    std::unique_ptr<MemoryDataSet> m_dataSet;
    std::unique_ptr<TDataSource> m_source;
};

void TestDBGrid::init()
{
    m_dataSet = Production();
    m_source = std::make_unique<TDataSource>();
    m_source->SetDataSet(m_dataSet.get());

    m_window = std::make_unique<QWidget>();
    // The four columns take 230 + 230 + 100 + 60 = 620 pixels; the other 80 are for the indicator
    // column and the margins.
    m_window->resize(700, 300);
    auto* layout = new QVBoxLayout(m_window.get());
    m_before = new QPushButton(QStringLiteral("Filtrar"), m_window.get());
    m_grid = new TDBGrid(m_window.get());
    m_after = new QPushButton(QStringLiteral("Gerar Link"), m_window.get());
    layout->addWidget(m_before);
    layout->addWidget(m_grid);
    layout->addWidget(m_after);
    // As the window's stored definition sets them.
    m_grid->setProperty("columnFields", GridFields);
    // setProperty() with a name the class does not declare only adds a dynamic property, so a
    // mistyped name would leave the columns unset without an error.
    m_grid->setProperty("columnTitles", QStringList{"Equipe", "Profissional", "Data", "Total"});
    m_grid->setProperty("columnWidths", QStringList{"230", "230", "100", "60"});
    m_grid->SetDataSource(m_source.get());
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_grid->setFocus();
}

void TestDBGrid::cleanup()
{
    // A test may already have reset some of these itself; resetting an empty pointer does nothing.
    m_window.reset();
    m_source.reset();
    m_dataSet.reset();
}

void TestDBGrid::closedDataSetShowsTheTitlesAndNoRows()
{
    QAbstractItemModel* model = m_grid->model();
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->columnCount(), 4);
    const QStringList titles{"Equipe", "Profissional", "Data", "Total"};
    const QList<int> widths{230, 230, 100, 60};
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), titles[column]);
        QCOMPARE(model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole)
                     .value<Qt::Alignment>(),
                 Qt::Alignment(Qt::AlignCenter));
        QCOMPARE(m_grid->columnWidth(column), widths[column]);
    }
    QVERIFY(m_grid->horizontalHeader()->isVisible());
    // -1 means that no row is marked.
    QCOMPARE(m_grid->IndicatorRow(), -1);
}

void TestDBGrid::openDataSetFillsEachColumnFromItsField_data()
{
    // clang-format off
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown");

    QTest::newRow("a team name shows as text") << 0 << "no_equipe" << "ESF AZUL";
    QTest::newRow("a professional's name shows as text") << 2 << "no_pessoa_fisica" << "BRUNO";
    // The month comes first, as in the en_US locale that main() sets: row 1 holds 6 March.
    QTest::newRow("a day shows in the user's short date format") << 1 << "date" << "3/6/2018";
    QTest::newRow("a count shows in decimal") << 1 << "count" << "12";
    QTest::newRow("a count beyond 32 bits shows whole") << 3 << "count" << "4294967296";
    QTest::newRow("a column the result lacks shows empty cells") << 0 << "no_cbo" << "";
    // clang-format on
}

void TestDBGrid::openDataSetFillsEachColumnFromItsField()
{
    QFETCH(int, row);
    QFETCH(QString, field);
    QFETCH(QString, shown);

    // A field the grid does not normally show, here no_cbo, takes the place of column 0. For the
    // other data rows the list stays as it is.
    QStringList fields = GridFields;
    if (!fields.contains(field))
        fields[0] = field;
    m_grid->SetColumnFields(fields);
    m_dataSet->Open();
    QAbstractItemModel* model = m_grid->model();
    QCOMPARE(model->rowCount(), 4);
    const int column = static_cast<int>(fields.indexOf(field));
    QCOMPARE(model->index(row, column).data().toString(), shown);
}

void TestDBGrid::closingEmptiesTheGridAndOpeningRefillsIt()
{
    QAbstractItemModel* model = m_grid->model();
    m_dataSet->Open();
    QCOMPARE(model->rowCount(), 4);
    m_dataSet->Close();
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->columnCount(), 4);
    QCOMPARE(m_grid->IndicatorRow(), -1);
    m_dataSet->Open();
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->index(3, 1).data().toString(), QStringLiteral("CAIO"));

    // A dataset that is already open when it is named shows at once.
    TDataSource other;
    other.SetDataSet(m_dataSet.get());
    m_grid->SetDataSource(&other);
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(m_grid->IndicatorRow(), 0);
    // Naming no source empties the grid, and has to happen before the local source goes out of
    // scope.
    m_grid->SetDataSource(nullptr);
    QCOMPARE(model->rowCount(), 0);
}

void TestDBGrid::indicatorFollowsTheCurrentRow()
{
    m_dataSet->Open();
    QCOMPARE(m_grid->IndicatorRow(), 0);
    m_dataSet->Next();
    m_dataSet->Next();
    QCOMPARE(m_grid->IndicatorRow(), 2);
    QTRY_COMPARE(m_grid->currentIndex().row(), 2);

    const QList<int> dark = DarkPixelsPerRow(m_grid->verticalHeader(), 4);
    // More than four dark pixels count as the mark, while the other rows must have none at all.
    QVERIFY2(dark[2] > 4, qPrintable(QStringLiteral("marked row: %1").arg(dark[2])));
    QCOMPARE(dark[0], 0);
    QCOMPARE(dark[1], 0);
    QCOMPARE(dark[3], 0);

    // Past the last row the dataset stays on it, and so does the indicator.
    m_dataSet->Next();
    m_dataSet->Next();
    QVERIFY(m_dataSet->Eof());
    QCOMPARE(m_grid->IndicatorRow(), 3);
    m_dataSet->First();
    QCOMPARE(m_grid->IndicatorRow(), 0);
    QTRY_COMPARE(m_grid->currentIndex().row(), 0);

    // A walk over every row, as the export makes, leaves the grid on the last one, scrolled to it.
    const int rows = 2000;
    QList<QVariantList> many;
    for (int i = 0; i < rows; ++i)
        many.append({QStringLiteral("ESF"), QStringLiteral("P%1").arg(i), QDate(2018, 3, 1), 1});
    MemoryDataSet large(GridFields, many);
    m_source->SetDataSet(&large);
    large.Open();
    large.First();
    while (!large.Eof())
        large.Next();
    // Next() on the last row sets Eof() but stays on that row, so the walk ends at index 1999 and
    // not at 2000.
    QCOMPARE(m_grid->IndicatorRow(), rows - 1);
    QTRY_COMPARE(m_grid->currentIndex().row(), rows - 1);
    // Both rectangles are in viewport coordinates; an overlap means that at least part of the last
    // row is in view.
    QVERIFY(m_grid->viewport()->rect().intersects(
        m_grid->visualRect(m_grid->model()->index(rows - 1, 0))));
    m_source->SetDataSet(nullptr);
}

void TestDBGrid::movingToAnotherRowMovesTheDataSet()
{
    m_dataSet->Open();
    QTest::keyClick(m_grid, Qt::Key_Down);
    // RecNo() counts from 0, so one step down from the first row gives 1.
    QCOMPARE(m_dataSet->RecNo(), 1);
    QCOMPARE(m_grid->IndicatorRow(), 1);

    // The third cell of the last row: the click must set the dataset's row and also the grid's
    // column.
    const QRect cell = m_grid->visualRect(m_grid->model()->index(3, 2));
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QCOMPARE(m_dataSet->RecNo(), 3);
    QCOMPARE(m_grid->currentIndex().column(), 2);

    QTest::keyClick(m_grid, Qt::Key_Up);
    QCOMPARE(m_dataSet->RecNo(), 2);
    QCOMPARE(m_grid->IndicatorRow(), 2);
    // Standing on a row is not the end. Eof() comes only with a Next() beyond the last row.
    QVERIFY(!m_dataSet->Eof());
}

void TestDBGrid::rowsAndColumnsKeepTheDesignSizes()
{
    // Cells in Tahoma 13 px: a row is the text's Windows line height (16), 3 pixels and the line.
    QVERIFY(QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))
            >= 0);
    QFont cells(QStringLiteral("Tahoma"));
    cells.setPixelSize(13);
    m_grid->setFont(cells);
    m_dataSet->Open();
    // 16 for the line height, 3 pixels and 1 for the line make 20.
    QCOMPARE(m_grid->rowHeight(0), 20);

    // Dragging the edge between the first two titles widens the first column.
    QHeaderView* titles = m_grid->horizontalHeader();
    // Section 1 begins at the position asked for, so one pixel less is the last of the first
    // title, where the mouse takes hold of the edge.
    const QPoint edge(titles->sectionViewportPosition(1) - 1, titles->height() / 2);
    QTest::mousePress(titles->viewport(), Qt::LeftButton, Qt::NoModifier, edge);
    // A drag of 40 pixels turns 230 into 270; the second column moves along but keeps its width.
    QTest::mouseMove(titles->viewport(), edge + QPoint(40, 0));
    QTest::mouseRelease(titles->viewport(), Qt::LeftButton, Qt::NoModifier, edge + QPoint(40, 0));
    QCOMPARE(m_grid->columnWidth(0), 270);
    QCOMPARE(m_grid->columnWidth(1), 230);
}

namespace {

// A result long enough to scroll: 200 rows of the production's columns.
std::unique_ptr<MemoryDataSet> LongProduction()
{
    QList<QVariantList> rows;
    // The remainder keeps the day inside March: i = 30 gives the 31st and i = 31 begins again at
    // the 1st.
    for (int i = 0; i < 200; ++i)
        rows.append({qint64(i + 1), QDate(2018, 3, 1 + i % 31), QStringLiteral("P%1").arg(i), "ESF", "x"});
    return std::make_unique<MemoryDataSet>(ProductionFields, rows);
}

} // namespace

void TestDBGrid::theTopRowIsAlwaysAWholeRow_data()
{
    // The number picks the case in the test's switch, so the rows and the cases must be kept in
    // step.
    QTest::addColumn<int>("how");
    QTest::newRow("the scroll bar dragged to its end") << 0;
    QTest::newRow("the dataset walked to its last row, as the export does") << 1;
    QTest::newRow("the wheel turned a few notches") << 2;
    QTest::newRow("Page Down pressed twice") << 3;
}

void TestDBGrid::theTopRowIsAlwaysAWholeRow()
{
    QFETCH(int, how);
    auto longResult = LongProduction();
    m_source->SetDataSet(longResult.get());
    // A viewport that holds no whole number of rows.
    m_window->resize(700, 317);
    longResult->Open();
    // Lets the new window size and the new rows take effect before anything is scrolled.
    QCoreApplication::processEvents();
    switch (how) {
    case 0:
        m_grid->verticalScrollBar()->setValue(m_grid->verticalScrollBar()->maximum());
        break;
    case 1:
        longResult->First();
        while (!longResult->Eof())
            longResult->Next();
        break;
    case 2: {
        const QPointF centre = QRectF(m_grid->viewport()->rect()).center();
        // Each notch is an event of its own with an angle of -120, which scrolls down.
        for (int notch = 0; notch < 3; ++notch) {
            QWheelEvent wheel(centre, m_grid->viewport()->mapToGlobal(centre), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(m_grid->viewport(), &wheel);
        }
        break;
    }
    case 3:
        // Starts at the first row, so that both presses have rows below to move to.
        m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
        QTest::keyClick(m_grid, Qt::Key_PageDown);
        QTest::keyClick(m_grid, Qt::Key_PageDown);
        break;
    }
    // A scroll that was put off to the event loop has to be done before the positions are read.
    QCoreApplication::processEvents();
    // Without this a grid that never scrolled would pass the next check, as row 0 starts at 0
    // anyway.
    QVERIFY(m_grid->verticalScrollBar()->value() > 0);
    // The row that covers the viewport's first pixel line. If it were cut off at the top, its
    // position would be negative instead of 0.
    const int top = m_grid->rowAt(0);
    QCOMPARE(m_grid->rowViewportPosition(top), 0);
    if (how == 0 || how == 1) {
        // The last row shows whole, with the space that no whole row fills below it.
        QVERIFY(m_grid->rowViewportPosition(199) + m_grid->rowHeight(199) <= m_grid->viewport()->height());
        // The space below the last row is less than one row: with rows of 20 in a viewport of 210,
        // the last row ends somewhere from 191 to 210.
        QVERIFY(m_grid->rowViewportPosition(199) + 2 * m_grid->rowHeight(199) > m_grid->viewport()->height());
    }
    // The source must let go of longResult before it is destroyed at the end of this function.
    m_source->SetDataSet(m_dataSet.get());
}

void TestDBGrid::nothingTypedReachesTheData()
{
    m_dataSet->Open();
    const QModelIndex cell = m_grid->model()->index(0, 0);
    const QRect rect = m_grid->visualRect(cell);
    // A double click, F2 and typed letters are the usual ways to open a cell editor in a Qt view,
    // so all of them are tried.
    QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::keyClick(m_grid, Qt::Key_F2);
    QTest::keyClicks(m_grid, QStringLiteral("XYZ"));
    QTest::keyClick(m_grid, Qt::Key_Return);
    QTest::keyClick(m_grid, Qt::Key_Delete);
    // An open editor would have taken the focus from the grid.
    QCOMPARE(QApplication::focusWidget(), m_grid);
    QVERIFY(!(cell.flags() & Qt::ItemIsEditable));
    // Goes past the view and its keys: the model itself has to refuse the write.
    QVERIFY(!m_grid->model()->setData(cell, QStringLiteral("XYZ")));
    QCOMPARE(cell.data().toString(), QStringLiteral("ESF AZUL"));
    // Column 3 of the dataset is no_equipe, the field behind the grid's column 0.
    QCOMPARE(m_dataSet->Value(0, 3).toString(), QStringLiteral("ESF AZUL"));
    QCOMPARE(m_grid->model()->rowCount(), 4);
}

void TestDBGrid::tabWalksTheCellsAndStaysInTheGrid()
{
    m_dataSet->Open();
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 0));
    for (int column = 1; column < 4; ++column) {
        QTest::keyClick(m_grid, Qt::Key_Tab);
        QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, column));
    }
    // From the last column on to the next row, which becomes the dataset's current one.
    QTest::keyClick(m_grid, Qt::Key_Tab);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(1, 0));
    QCOMPARE(m_dataSet->RecNo(), 1);
    // Going back over the row's edge leads to the last column of the row above and takes the
    // dataset with it.
    QTest::keyClick(m_grid, Qt::Key_Backtab);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 3));
    QCOMPARE(m_dataSet->RecNo(), 0);
    QCOMPARE(QApplication::focusWidget(), m_grid);

    // At the first and the last cell the focus stays in the grid.
    m_grid->setCurrentIndex(m_grid->model()->index(0, 0));
    // Shift+Tab can also arrive as Key_Tab with the Shift modifier, so both this form and the
    // Key_Backtab above must work.
    QTest::keyClick(m_grid, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(0, 0));
    m_grid->setCurrentIndex(m_grid->model()->index(3, 3));
    QTest::keyClick(m_grid, Qt::Key_Tab);
    QCOMPARE(m_grid->currentIndex(), m_grid->model()->index(3, 3));
    QCOMPARE(QApplication::focusWidget(), m_grid);
}

void TestDBGrid::tabDoesNothingWhileTheDataSetIsClosed()
{
    QCOMPARE(QApplication::focusWidget(), m_grid);
    // With no rows there is no cell to go to, and still neither key may pass the focus on to the
    // buttons before and after the grid.
    QTest::keyClick(m_grid, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_grid);
    QTest::keyClick(m_grid, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), m_grid);
    QVERIFY(!m_grid->currentIndex().isValid());
}

void TestDBGrid::sourceAndDataSetMayDieInEitherOrder()
{
    // The dataset goes first: the source forgets it and the grid reads nothing more from it.
    // It is destroyed in place, so that a late call into it ends in a pure virtual call
    // instead of passing unseen.
    std::optional<MemoryDataSet> dying(std::in_place, ProductionFields, ProductionRows);
    m_source->SetDataSet(&*dying);
    dying->Open();
    QCOMPARE(m_grid->model()->rowCount(), 4);
    // Runs the destructor but leaves the storage in place, since it belongs to the optional.
    dying.reset();
    QCOMPARE(m_source->DataSet(), nullptr);
    // Painting and setting the columns are both occasions to read cells again, and must now work
    // without the dataset.
    m_grid->viewport()->repaint();
    m_grid->SetColumnFields(GridFields);
    m_source->SetDataSet(nullptr);
    QCOMPARE(m_grid->model()->rowCount(), 0);

    // The source goes first: the dataset goes on without it and the grid empties.
    m_dataSet = Production();
    m_source->SetDataSet(m_dataSet.get());
    m_dataSet->Open();
    QCOMPARE(m_grid->model()->rowCount(), 4);
    m_source.reset();
    QCOMPARE(m_grid->model()->rowCount(), 0);
    // Closing, opening and moving must not reach the destroyed source, nor bring rows back into
    // the grid.
    m_dataSet->Close();
    m_dataSet->Open();
    m_dataSet->Next();
    QCOMPARE(m_grid->model()->rowCount(), 0);

    // The grid goes first: its source stays usable.
    m_source = std::make_unique<TDataSource>();
    m_source->SetDataSet(m_dataSet.get());
    m_grid->SetDataSource(m_source.get());
    // The dataset was already open when the new source named it, so the rows show without another
    // Open().
    QCOMPARE(m_grid->model()->rowCount(), 4);
    // Destroys the grid while its source and dataset live on. The move that follows must not be
    // passed on to it.
    m_window.reset();
    m_dataSet->First();
    QCOMPARE(m_source->DataSet(), m_dataSet.get());
}

int main(int argc, char** argv)
{
    // A short date format that no other column could produce by chance.
    qputenv("LC_ALL", "en_US.UTF-8");
    // The locale has to be in the environment before Qt first reads it, so the variable is set
    // ahead of the application object. QTEST_MAIN would leave no place for that step.
    QApplication app(argc, argv);
    TestDBGrid test;
    // Tells Qt Test where this source file lies, a step that QTEST_MAIN otherwise takes care of.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_dbgrid.moc"
