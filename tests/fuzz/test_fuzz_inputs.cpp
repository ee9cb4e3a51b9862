// Replays the fuzz targets' starting inputs and every input they found faults with through the
// same checks, with the ordinary compiler, so that a mended fault stays mended.
#include "fuzz/Properties.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

using Property = QString (*)(const QByteArray&);

// The name is both the input folder's name under fuzz/corpus and fuzz/regressions and a part of
// the row's title; the property takes one whole input and returns the fault's text, empty when
// there is none.
struct Target {
    const char* name;
    Property property;
};

constexpr Target Targets[] = {
    {"ftp_reply", ReplyStreamFault},
    {"pasv_reply", PasvReplyFault},
    {"sql_markers", MarkerFault},
};

} // namespace

// Lets the function pointer travel as a test column; it stands outside the unnamed namespace
// because the macro specialises a Qt template, which needs the global scope.
Q_DECLARE_METATYPE(Property)

class TestFuzzInputs : public QObject {
    Q_OBJECT

private slots:
    void everyKeptInputKeepsTheProperties_data();
    void everyKeptInputKeepsTheProperties();
};

void TestFuzzInputs::everyKeptInputKeepsTheProperties_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Property>("property");

    for (const Target& target : Targets) {
        for (const char* kind : {"corpus", "regressions"}) {
            const QDir dir(QStringLiteral(QUELLAR_SOURCE_DIR "/fuzz/%1/%2").arg(QLatin1String(kind), QLatin1String(target.name)));
            // Sorting by name makes the rows' order independent of the file system; a folder that
            // does not exist lists no files and so adds no rows.
            for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
                if (file == QLatin1String("README"))
                    continue;
                const QString row = QStringLiteral("the %1 input %2 of %3 keeps its properties")
                                        .arg(QLatin1String(kind == QLatin1String("corpus") ? "starting" : "regression"),
                                             file, QLatin1String(target.name));
                QTest::newRow(row.toUtf8().constData()) << dir.filePath(file) << target.property;
            }
        }
    }
}

void TestFuzzInputs::everyKeptInputKeepsTheProperties()
{
    QFETCH(QString, path);
    QFETCH(Property, property);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    // Comparing with an empty text, rather than testing for emptiness, prints the fault itself
    // when a row fails.
    QCOMPARE(property(file.readAll()), QString());
}

QTEST_APPLESS_MAIN(TestFuzzInputs)
#include "test_fuzz_inputs.moc"
