// What Windows reads from quellar.exe and its console twin quellar.com before any of their code
// runs: the subsystem, the manifest and the application icon. The executables are read as data,
// never run.
#include <QtTest>

#include <QFile>
#include <QXmlStreamReader>

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace {

struct Module {
    HMODULE handle = nullptr;
    explicit Module(const QString& path)
    {
        handle = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.utf16()), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    ~Module()
    {
        if (handle)
            FreeLibrary(handle);
    }
};

QByteArray Resource(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    HRSRC found = FindResourceW(module, name, type);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const char*>(LockResource(loaded));
    return data ? QByteArray(data, qsizetype(SizeofResource(module, found))) : QByteArray();
}

// Each element's text, and each attribute as "element@attribute", by local name, in document order.
QStringList Readings(const QByteArray& xml)
{
    QStringList readings;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString element = reader.name().toString();
        for (const QXmlStreamAttribute& attribute : reader.attributes())
            readings << element + '@' + attribute.name().toString() + '=' + attribute.value().toString();
        if (element == u"dpiAware" || element == u"dpiAwareness")
            readings << element + '=' + reader.readElementText().trimmed();
    }
    if (reader.hasError())
        readings << QStringLiteral("error: ") + reader.errorString();
    return readings;
}

#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// The Subsystem field of the executable's PE optional header; 0 when the file is no PE image.
WORD Subsystem(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray image = file.read(4096);
    const auto read = [&image](qsizetype at, auto value) {
        if (at < 0 || at + qsizetype(sizeof value) > image.size())
            return decltype(value){};
        std::memcpy(&value, image.constData() + at, sizeof value);
        return value;
    };
    const qsizetype pe = read(0x3c, LONG{});
    if (read(0, WORD{}) != IMAGE_DOS_SIGNATURE || read(pe, DWORD{}) != IMAGE_NT_SIGNATURE)
        return 0;
    // The optional header follows the 4-byte signature and the 20-byte file header; its Subsystem
    // is at the same offset in the 32- and 64-bit forms.
    return read(pe + 4 + IMAGE_SIZEOF_FILE_HEADER + offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem), WORD{});
}

void AddExecutableRows()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("the window's program, quellar.exe") << QStringLiteral(QUELLAR_EXECUTABLE);
    QTest::newRow("its console twin, quellar.com") << QStringLiteral(QUELLAR_CONSOLE_EXECUTABLE);
}

} // namespace

class TestExecutableResources : public QObject {
    Q_OBJECT

private slots:
    void theWindowsProgramOpensNoConsoleAndItsTwinIsAConsoleProgram();
    void manifestAsksForThemesPerMonitorResolutionAndNoElevation_data() { AddExecutableRows(); }
    void manifestAsksForThemesPerMonitorResolutionAndNoElevation();
    void iconHoldsEverySizeInFullColour_data() { AddExecutableRows(); }
    void iconHoldsEverySizeInFullColour();
};

void TestExecutableResources::theWindowsProgramOpensNoConsoleAndItsTwinIsAConsoleProgram()
{
    // A console program started from the Start menu or by the task scheduler gets a console window
    // of its own; a shell waits only for a console program and lends it its console.
    QCOMPARE(Subsystem(QStringLiteral(QUELLAR_EXECUTABLE)), WORD(IMAGE_SUBSYSTEM_WINDOWS_GUI));
    QCOMPARE(Subsystem(QStringLiteral(QUELLAR_CONSOLE_EXECUTABLE)), WORD(IMAGE_SUBSYSTEM_WINDOWS_CUI));
}

void TestExecutableResources::manifestAsksForThemesPerMonitorResolutionAndNoElevation()
{
    QFETCH(QString, path);
    const Module exe(path);
    QVERIFY2(exe.handle, qPrintable("cannot load " + path + " as data"));
    // CREATEPROCESS_MANIFEST_RESOURCE_ID: the one manifest Windows applies when it starts the process.
    const QByteArray manifest = Resource(exe.handle, RT_MANIFEST, MAKEINTRESOURCEW(1));
    QVERIFY(!manifest.isEmpty());
    const QStringList readings = Readings(manifest);
    QVERIFY2(!readings.join('\n').contains("error:"), qPrintable(readings.join('\n')));
    const auto has = [&readings](const QString& reading) {
        if (!readings.contains(reading))
            qWarning("missing %s in:\n%s", qPrintable(reading), qPrintable(readings.join('\n')));
        return readings.contains(reading);
    };
    QVERIFY(has("dpiAwareness=PerMonitorV2, PerMonitor"));
    QVERIFY(has("dpiAware=true/pm"));
    QVERIFY(has("requestedExecutionLevel@level=asInvoker"));
    QVERIFY(has("requestedExecutionLevel@uiAccess=false"));
    QVERIFY(has("assemblyIdentity@name=Microsoft.Windows.Common-Controls"));
    QVERIFY(has("assemblyIdentity@version=6.0.0.0"));
    // Windows Vista, 7, 8, 8.1 and 10.
    for (const char* id : {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        QVERIFY(has(QStringLiteral("supportedOS@Id=") + id));
    // A second manifest (the compiler's default one) would be a link error, but one under another
    // number would leave Windows reading the wrong one.
    QCOMPARE(Resource(exe.handle, RT_MANIFEST, MAKEINTRESOURCEW(2)), QByteArray());
}

void TestExecutableResources::iconHoldsEverySizeInFullColour()
{
    QFETCH(QString, path);
    const Module exe(path);
    QVERIFY2(exe.handle, qPrintable("cannot load " + path + " as data"));
    // The name Qt's windows platform looks for, and the first group, which Explorer shows.
    const QByteArray group = Resource(exe.handle, RT_GROUP_ICON, L"IDI_ICON1");
    QVERIFY(group.size() >= 6);
    const auto* header = reinterpret_cast<const WORD*>(group.constData());
    QCOMPARE(header[1], WORD(1)); // an icon, not a cursor
    const int count = header[2];
    QCOMPARE(group.size(), qsizetype(6 + count * sizeof(GroupIconEntry)));
    QList<int> sizes;
    for (int i = 0; i < count; ++i) {
        GroupIconEntry entry;
        std::memcpy(&entry, group.constData() + 6 + i * sizeof entry, sizeof entry);
        sizes << (entry.width == 0 ? 256 : entry.width);
        QCOMPARE(entry.height, entry.width);
        QCOMPARE(entry.bitCount, WORD(32));
        // Every image the group names is there, whole.
        const QByteArray image = Resource(exe.handle, RT_ICON, MAKEINTRESOURCEW(entry.id));
        QCOMPARE(DWORD(image.size()), entry.bytes);
        HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(image.constData())),
                                              DWORD(image.size()), TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
        QVERIFY2(icon, qPrintable(QStringLiteral("the %1-pixel image does not load").arg(sizes.back())));
        DestroyIcon(icon);
    }
    QCOMPARE(sizes, (QList<int>{16, 24, 32, 48, 256}));
}

QTEST_GUILESS_MAIN(TestExecutableResources)
#include "test_executable_resources.moc"
