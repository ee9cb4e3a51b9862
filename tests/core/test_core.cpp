/*
 * Checks the core helpers through their visible results: message box text, integer parsing, the
 * title taken from a path, the masking of peer text and the opening of web addresses. Qt Test runs
 * each private slot, and a slot with a twin ending in _data runs once per row that the twin adds,
 * with QFETCH reading the columns by name. Scoped substitutes catch the boxes, the opener and, on
 * Windows, the shell call, so the tests compare recorded strings. On other systems the last test
 * swaps PATH for a temporary folder instead and puts it back before its first check of the result.
 */
#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "platform/core/PeerText.h"
#include "platform/core/Shell.h"
#include "platform/core/SysUtils.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

// Keeps each call as one string of kind, caption and text joined by bars, so that a single
// QCOMPARE covers the number, order and content of the boxes.
class RecordingBoxes final : public MessageBoxes {
public:
    void ShowMessage(const QString& caption, const QString& text) override
    {
        // Both markers are filled in one arg call, so a caption that itself contains %2 is not
        // filled a second time.
        shown << QStringLiteral("message|%1|%2").arg(caption, text);
    }
    void ShowErrorBox(const QString& caption, const QString& text) override
    {
        shown << QStringLiteral("error|%1|%2").arg(caption, text);
    }
    QStringList shown;
};

} // namespace

class TestCore : public QObject {
    Q_OBJECT

private slots:
    void errorBoxAppendsAPeriodAfterCharactersAboveIt_data();
    void errorBoxAppendsAPeriodAfterCharactersAboveIt();
    void errorBoxShowsTheInnermostNonEmptyMessage_data();
    void errorBoxShowsTheInnermostNonEmptyMessage();
    void errorBoxStaysSilentForAnAbort();
    void guardedHandlerTurnsAnEscapingExceptionIntoTheErrorBox();
    void strToIntReadsDecimal32BitText_data();
    void strToIntReadsDecimal32BitText();
    void applicationTitleComesFromTheExecutableName_data();
    void applicationTitleComesFromTheExecutableName();
    void onlyWebAddressesReachTheBrowser_data();
    void onlyWebAddressesReachTheBrowser();
    void peerTextLosesSecretsAndControlCharacters_data();
    void peerTextLosesSecretsAndControlCharacters();
    void theBrowserCallSaysWhetherItHandedTheAddressOn_data();
    void theBrowserCallSaysWhetherItHandedTheAddressOn();
};

// A test data column needs a type known to Qt's meta-type system. The macro has to stand at global
// scope, ahead of the first use in addColumn.
Q_DECLARE_METATYPE(PeerTextLayout)

void TestCore::peerTextLosesSecretsAndControlCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<PeerTextLayout>("layout");
    QTest::addColumn<QString>("clean");
    const auto one = PeerTextLayout::SingleLine;
    const auto lines = PeerTextLayout::Lines;
    const auto indented = PeerTextLayout::IndentedLines;

    QTest::newRow("a password is masked wherever it stands")
        << "530 senha-42 is wrong, senha-42!" << one << "530 *** is wrong, ***!";
    // Both senha-42 and senha-42-antiga are secrets. Masking the shorter one first would leave
    // "***-antiga" and give away the rest of the longer one.
    QTest::newRow("a password inside a longer one masks the longer whole")
        << "was senha-42-antiga" << one << "was ***";
    // A tab is replaced by ? in this layout. Were that done first, the text would read "tab?senha"
    // and no longer match the secret.
    QTest::newRow("a password holding a tab is masked before the tab would be replaced")
        << "got tab\tsenha" << one << "got ***";
    // Only the escape character changes. What follows it is printable and stays in the text.
    QTest::newRow("a screen-clearing code loses its escape") << "\x1b[2Jhello" << one << "?[2Jhello";
    QTest::newRow("a window-title code loses its escape and bell")
        << "\x1b]0;pwned\x07ok" << one << "?]0;pwned?ok";
    // U+009B lies beyond ASCII, so a test for codes below 32 alone would let it pass. It goes in
    // as a QChar because the single byte 0x9b is not valid UTF-8 in a literal.
    QTest::newRow("a C1 control sequence introducer is replaced")
        << QStringLiteral("a%1[2Jb").arg(QChar(0x9b)) << one << "a?[2Jb";
    // The blank after \x7f ends the hex escape, which would otherwise take the b as a further
    // digit. The NUL is inserted as a QChar and counts as an ordinary character of the string.
    QTest::newRow("DEL, CR and NUL are replaced")
        << QStringLiteral("a\x7f b\r c%1").arg(QChar(0)) << one << "a? b? c?";
    QTest::newRow("one line keeps no line break") << "a\nb" << one << "a?b";
    // Both tabs become ?, even the one that opens the last line; that is the difference from the
    // indented layout.
    QTest::newRow("lines keep their line feeds, not their tabs") << "a\nb\t\n\tc" << lines << "a\nb?\n?c";
    QTest::newRow("indented lines keep a tab right after a line feed only")
        << "FATAL:  x\n\tIs the server\trunning?\x1b" << indented << "FATAL:  x\n\tIs the server?running??";
    QTest::newRow("letters beyond ASCII stay") << "Não há ação" << one << "Não há ação";
}

void TestCore::peerTextLosesSecretsAndControlCharacters()
{
    QFETCH(QString, text);
    QFETCH(PeerTextLayout, layout);
    QFETCH(QString, clean);
    // This runs again for each row, so the same secrets are added repeatedly. The expected texts
    // must hold however often that happens.
    AddSecret(QStringLiteral("senha-42"));
    AddSecret(QStringLiteral("senha-42-antiga"));
    AddSecret(QStringLiteral("tab\tsenha"));
    AddSecret(QString()); // an empty password masks nothing
    QCOMPARE(CleanPeerText(text, layout), clean);
}

// The rows follow a comparison of the last character's code with that of the period, 46. A colon
// (58) and a question mark (63) lie above it and gain a period, odd as "Erro:." looks, while a
// line feed (10), a blank (32), an exclamation mark (33) and a closing parenthesis (41) lie below
// it and gain none.
void TestCore::errorBoxAppendsAPeriodAfterCharactersAboveIt_data()
{
    // clang-format off
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a letter gets a period") << "Host not found" << "Host not found.";
    QTest::newRow("a digit gets a period") << "I/O error 5" << "I/O error 5.";
    QTest::newRow("a colon gets a period") << "Erro:" << "Erro:.";
    QTest::newRow("a question mark gets a period") << "Conectar?" << "Conectar?.";
    QTest::newRow("an exclamation mark gets none") << "Conectou!" << "Conectou!";
    QTest::newRow("a closing parenthesis gets none") << "falhou (x)" << "falhou (x)";
    QTest::newRow("a trailing blank gets none") << "texto " << "texto ";
    QTest::newRow("a period gets no second one") << "Feito." << "Feito.";
    QTest::newRow("a line break gets none") << "linha\n" << "linha\n";
    QTest::newRow("an accented letter gets a period") << "conexão" << "conexão.";
    // There is no last character to compare here, and no lone period may appear.
    QTest::newRow("an empty text stays empty") << "" << "";
    // clang-format on
}

void TestCore::errorBoxAppendsAPeriodAfterCharactersAboveIt()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
}

void TestCore::errorBoxShowsTheInnermostNonEmptyMessage_data()
{
    QTest::addColumn<QStringList>("chain"); // outermost first
    QTest::addColumn<QString>("shown");
    QTest::newRow("a single exception shows its own message") << QStringList{"only"} << "only";
    QTest::newRow("the innermost message wins") << QStringList{"outer", "middle", "inner"} << "inner";
    // The search falls back outwards: with "outer", "middle" and an empty text, "middle" is the
    // deepest message that says anything.
    QTest::newRow("an empty innermost message is passed over")
        << QStringList{"outer", "middle", ""} << "middle";
    QTest::newRow("all inner messages empty shows the outer one")
        << QStringList{"outer", "", ""} << "outer";
}

namespace {

// Builds the nesting by recursion. For "outer", "middle", "inner" the call at index 2 throws
// "inner", the call at index 1 wraps it in "middle", and "outer" reaches the caller with both
// inside. The chain must hold at least one entry: for an empty one the last index would be -1,
// which a count upwards from 0 never meets.
[[noreturn]] void ThrowChain(const QStringList& chain, qsizetype index)
{
    if (index == chain.size() - 1)
        throw Exception(chain[index]);
    try {
        ThrowChain(chain, index + 1);
    } catch (...) {
        // This has to stay inside the handler, because throw_with_nested attaches the exception
        // being handled at that moment.
        std::throw_with_nested(Exception(chain[index]));
    }
}

} // namespace

void TestCore::errorBoxShowsTheInnermostNonEmptyMessage()
{
    QFETCH(QStringList, chain);
    QFETCH(QString, shown);
    try {
        // ThrowChain cannot return normally, so the comparison in the handler is not skipped
        // unnoticed.
        ThrowChain(chain, 0);
    } catch (const std::exception& e) {
        QCOMPARE(InnermostMessage(e), shown);
    }
}

void TestCore::errorBoxStaysSilentForAnAbort()
{
    // Declared ahead of the scope and therefore destroyed after it, so the recorder is still there
    // for as long as the scope is in force.
    RecordingBoxes boxes;
    ScopedMessageBoxes scope(boxes);
    // make_exception_ptr supplies the pointer that a handler would get from current_exception,
    // without a throw.
    ShowException(std::make_exception_ptr(EAbort()));
    QCOMPARE(boxes.shown, QStringList());
}

void TestCore::guardedHandlerTurnsAnEscapingExceptionIntoTheErrorBox()
{
    RecordingBoxes boxes;
    ScopedMessageBoxes scope(boxes);
    int ranAfter = 0;
    // Guarded returns a callable, and the trailing parentheses run it at once. If the exception
    // got out, the slot would end here and the later lines would not run.
    Guarded([] { throw Exception(QStringLiteral("Read timed out")); })();
    // A standard exception that is not the program's own class takes the same way, with its what()
    // text in the box.
    Guarded([] { throw std::runtime_error("not ours"); })();
    // A handler that throws nothing runs exactly once and adds no box.
    Guarded([&ranAfter] { ++ranAfter; })();
    const QString title = ApplicationTitle();
    // Both texts end in a letter, so each gains a period on its way into the box.
    QCOMPARE(boxes.shown, (QStringList{"error|" + title + "|Read timed out.", "error|" + title + "|not ours."}));
    QCOMPARE(ranAfter, 1);
}

// In rows marked invalid the value 0 is only a filler: the test does not compare it.
void TestCore::strToIntReadsDecimal32BitText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("plain digits") << "5433" << true << 5433;
    QTest::newRow("a leading zero") << "03" << true << 3;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("a plus sign") << "+7" << true << 7;
    QTest::newRow("a minus sign") << "-12" << true << -12;
    QTest::newRow("leading blanks are skipped") << "  12" << true << 12;
    QTest::newRow("the largest 32-bit value") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is
    // applied only after the literal has its type.
    QTest::newRow("the smallest 32-bit value") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("one beyond the largest") << "2147483648" << false << 0;
    QTest::newRow("one beyond the smallest") << "-2147483649" << false << 0;
    QTest::newRow("many digits") << "99999999999999999999" << false << 0;
    QTest::newRow("an empty text") << "" << false << 0;
    // Blanks are skipped before the number but not after it.
    QTest::newRow("a blank after the digits") << "5433 " << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("a letter after digits") << "12a" << false << 0;
    QTest::newRow("a sign alone") << "-" << false << 0;
    QTest::newRow("two signs") << "+-1" << false << 0;
    QTest::newRow("a decimal point") << "1.5" << false << 0;
    // These are decimal digits to Unicode, yet only 0 to 9 count.
    QTest::newRow("non-ASCII digits") << "١٢" << false << 0;
}

void TestCore::strToIntReadsDecimal32BitText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    if (valid) {
        QCOMPARE(StrToInt(text), value);
        return;
    }
    try {
        StrToInt(text);
        // Reached only if StrToInt returned. QFAIL records the failure and leaves the slot.
        QFAIL("no error raised");
    } catch (const EConvertError& e) {
        // The message quotes the text exactly as given, so "5433 " keeps its blank between the
        // quotes.
        QCOMPARE(e.Message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

// The title is the file name up to its first dot, with everything after the first character in
// lower case: "RELATORIO.V2.EXE" loses ".V2.EXE" and becomes "Relatorio". The first character is
// not raised either, so "quellar" stays as it is.
void TestCore::applicationTitleComesFromTheExecutableName_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("the first character stays, the rest goes lower case")
        << "C:/Programas/RELATORIO.V2.EXE" << "Relatorio";
    QTest::newRow("a lower-case name stays") << "/usr/bin/quellar" << "quellar";
    QTest::newRow("everything from the first dot goes") << "/opt/Quellar.bin.old" << "Quellar";
    QTest::newRow("a name that begins with a dot is empty") << "/tmp/.hidden" << "";
    // clang-format on
}

void TestCore::applicationTitleComesFromTheExecutableName()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitleFromPath(path), title);
}

void TestCore::onlyWebAddressesReachTheBrowser_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("an https address is opened") << "https://example.org/quellar?f=AB-12" << true;
    QTest::newRow("an http address is opened") << "http://127.0.0.1:8080/x" << true;
    QTest::newRow("a local file is not") << "file:///etc/passwd" << false;
    QTest::newRow("a bare path is not") << "/usr/bin/xterm" << false;
    QTest::newRow("an empty address is not") << "" << false;
    // This parses as a URL with an accepted scheme, so a check of the scheme alone would let it
    // through.
    QTest::newRow("a scheme without a host is not") << "https:" << false;
    QTest::newRow("an option-like text is not") << "--help" << false;
}

void TestCore::onlyWebAddressesReachTheBrowser()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);
    QStringList seen;
    // The substitute reports success each time it is called, so a false result must come from the
    // check of the address and not from the opener.
    ScopedWebOpener scope([&seen](const QUrl& url) {
        seen << url.toString();
        return true;
    });
    QCOMPARE(ShellExecute(address), opened);
    // A refused address must not reach the opener at all, and an accepted one must arrive once and
    // unchanged.
    QCOMPARE(seen, opened ? QStringList{address} : QStringList{});
}

#ifdef Q_OS_WIN
void TestCore::theBrowserCallSaysWhetherItHandedTheAddressOn_data()
{
    // What the shell answers: above 32 is success, 32 and below its error codes.
    QTest::addColumn<qintptr>("result");
    QTest::addColumn<bool>("handedOn");
    QTest::newRow("ShellExecuteW receives the address and succeeds") << qintptr(42) << true;
    // Together with the row for 32 this pins the boundary from both sides.
    QTest::newRow("33, the least success, hands it on") << qintptr(33) << true;
    QTest::newRow("32 (SE_ERR_DLLNOTFOUND) hands nothing on") << qintptr(32) << false;
    QTest::newRow("without a browser (SE_ERR_NOASSOC) nothing is handed on") << qintptr(31) << false;
    QTest::newRow("out of memory (0) hands nothing on") << qintptr(0) << false;
}

void TestCore::theBrowserCallSaysWhetherItHandedTheAddressOn()
{
    // The system's own opener, down to the ShellExecuteW call, which is recorded and answered.
    QFETCH(qintptr, result);
    QFETCH(bool, handedOn);
    QStringList calls;
    const ScopedShellExecute recorder([&](void* owner, const wchar_t* verb, const wchar_t* file,
                                          const wchar_t* parameters, const wchar_t* directory, int show) {
        const auto text = [](const wchar_t* value) {
            // A null pointer reads as none and an empty string as two quotes, so an argument left
            // out can be told from an empty one.
            return value ? '"' + QString::fromWCharArray(value) + '"' : QStringLiteral("none");
        };
        // The five texts fill %1 to %5 in one call; the number then takes the marker that is left.
        calls << QStringLiteral("owner %1, verb %2, file %3, parameters %4, folder %5, show %6")
                     .arg(owner ? "some" : "none", text(verb), text(file), text(parameters), text(directory))
                     .arg(show);
        return result;
    });
    QCOMPARE(ShellExecute(QStringLiteral("https://publica.example/quellar?f=ABC")), handedOn);
    // SW_SHOWNORMAL is 1.
    QCOMPARE(calls, QStringList{"owner none, verb \"open\", file \"https://publica.example/quellar?f=ABC\", "
                                "parameters none, folder none, show 1"});
}
#else
void TestCore::theBrowserCallSaysWhetherItHandedTheAddressOn_data()
{
    QTest::addColumn<bool>("openerPresent");
    QTest::newRow("xdg-open starts and receives the address") << true;
    QTest::newRow("without xdg-open nothing is handed on") << false;
}

void TestCore::theBrowserCallSaysWhetherItHandedTheAddressOn()
{
    // The system's own opener, found on a PATH that holds a stand-in xdg-open or nothing.
    QFETCH(bool, openerPresent);
    QTemporaryDir bin;
    const QString received = bin.filePath(QStringLiteral("received"));
    if (openerPresent) {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes to a .part file and renames it, so "received" exists only once it is
        // complete and the test cannot read half an address. mv is called by its full path because
        // PATH then holds nothing but the temporary folder. The single arg call fills every %1,
        // while %s is no marker and stays for printf.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && /bin/mv '%1.part' '%1'\n")
                         .arg(received)
                         .toUtf8());
        // Closing writes out the buffer. Linux also refuses to execute a file that is still open
        // for writing.
        script.close();
        // A newly created file carries no execute permission, and without it the script could not
        // be started.
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit());
    const bool handedOn = ShellExecute(QStringLiteral("https://publica.example/quellar?f=ABC"));
    // Put back before the first comparison, since a failed QCOMPARE leaves the slot at once and
    // the narrowed PATH would stay for the rest of the process.
    qputenv("PATH", path);
    QCOMPARE(handedOn, openerPresent);
    if (openerPresent) {
        // The script is a process of its own and may finish after ShellExecute has returned, so
        // the file is waited for and not checked just once.
        QTRY_VERIFY(QFile::exists(received));
        QFile file(received);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("https://publica.example/quellar?f=ABC"));
    }
}

#endif

QTEST_GUILESS_MAIN(TestCore)
#include "test_core.moc"
