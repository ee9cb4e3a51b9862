// The program's first argument decides what runs: only a bare `quellar` opens the window, and
// every answer without one is a few lines and an exit status, never an abort.
#include "tests/support/HiddenDesktop.h"
#include "tests/support/LoopbackPort.h"

#include <QtTest>

#include <functional>

#ifdef Q_OS_WIN
#include "tests/support/AccessList.h"
#endif

namespace {

struct Answer {
    int exitCode = -1; // -1: the program crashed or did not end in time
    QByteArray out;
    QByteArray err;
};

// Sets up the program's process before it starts.
using Preparation = std::function<void(QProcess& process, QProcessEnvironment& environment)>;

// Runs the program with these arguments; environment entries with an empty value are removed.
Answer Run(const QStringList& arguments, const QMap<QString, QString>& environment = {},
           const Preparation& prepare = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QProcess process;
    process.setProgram(QStringLiteral(QUELLAR_EXECUTABLE));
    process.setArguments(arguments);
    if (prepare)
        prepare(process, env);
    process.setProcessEnvironment(env);
    process.start();
    Answer answer;
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished();
        return answer;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        answer.exitCode = process.exitCode();
    answer.out = process.readAllStandardOutput();
    answer.err = process.readAllStandardError();
    return answer;
}

using Environment = QMap<QString, QString>;

} // namespace

Q_DECLARE_METATYPE(Preparation)

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void versionAndHelpGoToStandardOutput();
    void anUnknownFirstArgumentIsAUsageError_data();
    void anUnknownFirstArgumentIsAUsageError();
    void theWindowWithoutADisplayAnswersInOneLine_data();
    void theWindowWithoutADisplayAnswersInOneLine();
    void aSettingsFileThisUserCannotReadIsNamed();
    void aSettingsFileThatNeverEndsIsNotRead();
};

void TestCommandLine::versionAndHelpGoToStandardOutput()
{
    const Answer version = Run({"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QByteArray("quellar " QUELLAR_VERSION "\n"));
    QCOMPARE(version.err, QByteArray());

    const Answer help = Run({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY2(help.out.contains("quellar --version") && help.out.contains("--saida ARQUIVO"), help.out.constData());
    QCOMPARE(help.err, QByteArray());
}

void TestCommandLine::anUnknownFirstArgumentIsAUsageError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("a word that is no command") << QStringList{"abrir"};
    QTest::newRow("an option that does not exist") << QStringList{"--ajuda"};
    QTest::newRow("an option of the report command without the command") << QStringList{"--ficha", "visita"};
    QTest::newRow("the command's name in capitals") << QStringList{"RELATORIO"};
}

void TestCommandLine::anUnknownFirstArgumentIsAUsageError()
{
    // With a display at hand the window would open; a usage error must come first.
    QFETCH(QStringList, arguments);
    const Answer answer = Run(arguments, Environment{{"QT_QPA_PLATFORM", "offscreen"}});
    QCOMPARE(answer.exitCode, 2);
    QCOMPARE(answer.out, QByteArray());
    QCOMPARE(QString::fromUtf8(answer.err),
             QStringLiteral("quellar: argumento desconhecido: %1\nUso: quellar [relatorio ... | --help | --version]\n")
                 .arg(arguments.first()));
}

void TestCommandLine::theWindowWithoutADisplayAnswersInOneLine_data()
{
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<Preparation>("prepare");
    // On Windows, which always has a desktop: one that nobody sees (a service's, or a task's that
    // runs while nobody is logged on).
    QTest::newRow("no display at all") << Environment{} << Preparation(HideTheDesktop);
    // On Windows: a platform that cannot start there, for the program started from a console,
    // which is the console twin that cmd.exe takes for "quellar" (the window's own program has no
    // console, and Qt says so in a message box first).
#ifdef Q_OS_WIN
    const Preparation fromAConsole = [](QProcess& process, QProcessEnvironment& environment) {
        StartFromAConsole(process, environment);
        process.setProgram(QStringLiteral(QUELLAR_CONSOLE_EXECUTABLE));
    };
#else
    const Preparation fromAConsole = StartFromAConsole;
#endif
    QTest::newRow("a display that is not there")
        << Environment{{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}} << fromAConsole;
}

void TestCommandLine::theWindowWithoutADisplayAnswersInOneLine()
{
    QFETCH(Environment, environment);
    QFETCH(Preparation, prepare);
    const Answer answer = Run({}, environment, prepare);
    QCOMPARE(answer.exitCode, 1);
    QCOMPARE(answer.out, QByteArray());
    const QString err = QString::fromUtf8(answer.err);
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    QVERIFY2(err.startsWith(QStringLiteral("quellar: a janela precisa de uma tela gráfica")), qPrintable(err));
}

void TestCommandLine::aSettingsFileThisUserCannotReadIsNamed()
{
    // With nothing on the database port the command ends at once after the settings' line.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quellar.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("FtpPassword=segredo-de-outro\n");
    file.close();
    QStringList arguments{"relatorio", "--ficha", "visita", "--ano", "2018", "--mes", "3", "--host", "127.0.0.1",
                          "--porta", QString::number(ClosedLoopbackPort())};
    QString program = QStringLiteral(QUELLAR_EXECUTABLE);
#ifdef Q_OS_WIN
    // Another program holds the file open without sharing it (an editor, a backup), taken before
    // the list below shuts this user out. Windows answers both as access denied. Under Wine the
    // list cannot hold: Wine keeps it in the file's mode bits and leaves the opening to Unix, where
    // the tests' root reads any file. The holder stops the reading there too.
    const HANDLE holder = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                                      GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);
    const auto release = qScopeGuard([holder] { CloseHandle(holder); });
    // An access list that denies this user reading the file, which SYSTEM and the Administrators
    // keep; the denial comes first, as Windows' editor puts it, so that it holds for a user who is
    // an administrator too.
    SetExactAccessList(path, "D:P(D;;FR;;;" + UserSid() + ")(A;;FA;;;SY)(A;;FA;;;BA)");
#else
    // The file is root's, 0600; the command runs as nobody, who may reach the folder but not read
    // the file.
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(dir.path(), mode));
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    arguments.prepend(program);
    arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + arguments;
    program = QStringLiteral("setpriv");
#endif

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUELLAR_CONFIG"), path);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(10'000));
    QCOMPARE(process.exitCode(), 1);
    const QStringList lines = QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("quellar: the settings file \"%1\" cannot be read (Permission denied); "
                                            "the defaults are used")
                                 .arg(QDir::toNativeSeparators(path)));
    QVERIFY2(lines.value(1).startsWith(QStringLiteral("SQL Error: ")), qPrintable(lines.join(QLatin1Char('|'))));
}

void TestCommandLine::aSettingsFileThatNeverEndsIsNotRead()
{
    // Read to its end, /dev/zero would take every byte of memory; Windows' devices have names of
    // their own in every folder, NUL among them. With nothing on the database port the command
    // then ends at once.
#ifdef Q_OS_WIN
    const QString device = QStringLiteral("NUL");
#else
    const QString device = QStringLiteral("/dev/zero");
#endif
    const Answer answer = Run({"relatorio", "--ficha", "visita", "--ano", "2018", "--mes", "3", "--host", "127.0.0.1",
                               "--porta", QString::number(ClosedLoopbackPort())},
                              Environment{{"QUELLAR_CONFIG", device}});
    QCOMPARE(answer.exitCode, 1);
    const QStringList lines = QString::fromUtf8(answer.err).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0),
             QStringLiteral("quellar: the settings file \"%1\" is not a regular file; the defaults are used").arg(device));
    QVERIFY2(lines.value(1).startsWith(QStringLiteral("SQL Error: ")), qPrintable(lines.join(QLatin1Char('|'))));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
