/*
 * Checks how LoadAppSettings turns a file into a TAppSettings plus a list of warnings, how
 * SettingsFilePath chooses that file and, in the last test, how a report is exported and read back
 * in a folder with accents. A test lays out its fixture in a fresh QTemporaryDir, usually with
 * WriteFile, hands the path to Load and compares what comes back. Table-driven tests get their
 * rows from the slot of the same name ending in _data. Many warnings are compared word for word,
 * so rewording one in the loader means changing it here too. The tests share no fixture; only the
 * last one touches process-wide state, the current folder, and it puts that back.
 */
#include "settings/AppSettings.h"

#include "app/logic/ReportJob.h"
#include "platform/core/SysUtils.h"
#include "platform/fs/FileSystem.h"
#include "tests/support/FileContents.h"
#include "tests/support/MemoryDataSet.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#ifdef Q_OS_WIN
#include "tests/support/AccessList.h"
#else
#include <sys/stat.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Who besides the user, SYSTEM and the Administrators may do what with the file: entries of an
// access list in SDDL, such as "(A;;FR;;;WD)" (Everyone may read); empty: nobody.
using FileAccess = QString;
const FileAccess OwnerOnly;

void SetAccess(const QString& path, const FileAccess& others)
{
    SetAccessList(path, others);
}
#else
using FileAccess = QFileDevice::Permissions;
const FileAccess OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void SetAccess(const QString& path, const FileAccess& permissions)
{
    // Sets the whole mode, not just the named bits, so the umask under which the file was created
    // has no influence on what a test sees.
    QFile::setPermissions(path, permissions);
}
#endif

// The path as a warning shows it.
QString Shown(const QString& path)
{
    // The loader's warnings are expected with backslashes on Windows, while QTemporaryDir and QDir
    // give forward slashes. Elsewhere the path comes back unchanged.
    return QDir::toNativeSeparators(path);
}

// Every field as one line each, so that a failing comparison shows which field differs.
QStringList Fields(const TAppSettings& s)
{
    // A setting missing from this list is not covered by the tests that compare Fields.
    // FtpProtocol, FtpHostKey, FtpKnownHosts, FtpPrivateKey and QueryTimeout are compared directly
    // by the tests that set them; a new field needs one or the other.
    return {
        "DatabaseUser=" + s.DatabaseUser,
        "DatabasePassword=" + s.DatabasePassword,
        "FtpHost=" + s.FtpHost,
        "FtpPort=" + QString::number(s.FtpPort),
        "FtpUsername=" + s.FtpUsername,
        "FtpPassword=" + s.FtpPassword,
        QStringLiteral("FtpTls=") + (s.FtpTls == ftpTlsExplicit ? "explicit" : "off"),
        "FtpTlsCaFile=" + s.FtpTlsCaFile,
        "ViewerAddress=" + s.ViewerAddress,
        "ContactCaption=" + s.ContactCaption,
        "ContactAddress=" + s.ContactAddress,
        "ReleaseNotesAddress=" + s.ReleaseNotesAddress,
    };
}

// Writes the bytes as given to quellar.ini in dir and returns its path. Access defaults to the
// owner alone because the loader withholds passwords and adds a warning when others may read or
// write the file, which would upset the tests that expect passwords or no warnings. A second call
// for the same dir replaces the file.
QString WriteFile(const QTemporaryDir& dir, const QByteArray& content, const FileAccess& access = OwnerOnly)
{
    const QString path = dir.filePath(QStringLiteral("quellar.ini"));
    QFile file(path);
    // The QByteArray overload of write takes the array's full length, so a NUL inside a fixture
    // reaches the file. A failure ends the program through qFatal: QVERIFY returns without a value
    // and so can't be used in a function that returns a path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write the settings fixture");
    file.close();
    // Comes after the writing because a row may take the owner's own write permission away, as the
    // read-only row of the password test does.
    SetAccess(path, access);
    return path;
}

// Lays out what stands at the settings path in dir, and returns that path.
using SettingsPlace = std::function<QString(const QTemporaryDir& dir)>;

// What one call of the loader produced: the settings, and the warning lines in the order they were
// reported.
struct Loaded {
    TAppSettings settings;
    QStringList warnings;
};

// Runs the loader with a callback that collects warnings instead of printing them, so a test can
// check both their text and their number.
Loaded Load(const QString& path)
{
    Loaded loaded;
    // The callback holds loaded by reference, so it may run only while this function does.
    loaded.settings = LoadAppSettings(path, [&loaded](const QString& line) { loaded.warnings << line; });
    return loaded;
}

} // namespace

// Lets addColumn and QFETCH carry a std::function, which Qt has no built-in metatype for. The
// macro specialises a Qt template, so it has to stand outside the unnamed namespaces.
Q_DECLARE_METATYPE(SettingsPlace)

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs private slots as tests, in this order. A name ending in _data is no test
    // itself: it is called first to fill the table for the slot without that ending, which then
    // runs once per row. Rename both together, or the test loses its rows.
    void fileLocationFollowsTheEnvironment_data();
    void fileLocationFollowsTheEnvironment();
    void missingFileGivesTheDefaults();
    void everyKeyIsReadAsWritten();
    void missingKeysKeepTheirDefaults();
    void malformedLinesArePassedOver_data();
    void malformedLinesArePassedOver();
    void ftpTlsValues_data();
    void ftpTlsValues();
    void relativeCaFileIsTakenFromTheSettingsFolder();
    void publishingKeys_data();
    void publishingKeys();
    void invalidPortsAreNamedAndKeepTheDefault_data();
    void invalidPortsAreNamedAndKeepTheDefault();
    void queryTimeoutValues_data();
    void queryTimeoutValues();
    void unreadableSettingsAreNamedAndKeepTheDefaults_data();
    void unreadableSettingsAreNamedAndKeepTheDefaults();
    void aFileOfExactlyTheLimitIsReadWhole();
    void passwordsOfAFileOthersCanReadAreNotUsed_data();
    void passwordsOfAFileOthersCanReadAreNotUsed();
    void foldersWithAccentsHoldTheSettingsTheWorkAndTheReport();
};

// Each row is a complete environment and the path it must lead to. The paths are only computed and
// compared, so none of them has to exist.
void TestSettings::fileLocationFollowsTheEnvironment_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<QString>("path");
#ifdef Q_OS_WIN
    // The roaming application data, as the shell gives it to the environment at log-on.
    const QString roaming = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    // The expected paths are built from this value; if it were empty they would start at /Quellar
    // and the rows would compare against nonsense.
    QVERIFY(!roaming.isEmpty());
    QTest::newRow("QUELLAR_CONFIG wins over the roaming application data")
        << QStringList{"QUELLAR_CONFIG=C:/ProgramData/Quellar/site.ini"} << "C:/ProgramData/Quellar/site.ini";
    // XDG_CONFIG_HOME is set here to show that it has no effect on Windows. The row holds no
    // APPDATA either, so the folder has to be found without the environment passed in.
    QTest::newRow("without QUELLAR_CONFIG the file is Quellar/quellar.ini in the roaming application data")
        << QStringList{"XDG_CONFIG_HOME=C:/srv/config"} << roaming + "/Quellar/quellar.ini";
    QTest::newRow("an empty QUELLAR_CONFIG counts as absent")
        << QStringList{"QUELLAR_CONFIG="} << roaming + "/Quellar/quellar.ini";
#else
    // All three variables are set, so the row also fails if one of the lower-ranking ones is
    // looked at first.
    QTest::newRow("QUELLAR_CONFIG wins over the configuration folder")
        << QStringList{"QUELLAR_CONFIG=/etc/quellar/site.ini", "XDG_CONFIG_HOME=/x", "HOME=/home/ana"}
        << "/etc/quellar/site.ini";
    QTest::newRow("XDG_CONFIG_HOME holds the folder when QUELLAR_CONFIG is absent")
        << QStringList{"XDG_CONFIG_HOME=/srv/config", "HOME=/home/ana"} << "/srv/config/quellar/quellar.ini";
    // The variable exists but holds nothing. A check for mere presence would return an empty path
    // instead of going on to XDG_CONFIG_HOME.
    QTest::newRow("an empty QUELLAR_CONFIG counts as absent")
        << QStringList{"QUELLAR_CONFIG=", "XDG_CONFIG_HOME=/srv/config"} << "/srv/config/quellar/quellar.ini";
    QTest::newRow("without XDG_CONFIG_HOME the folder is ~/.config")
        << QStringList{"HOME=/home/ana"} << "/home/ana/.config/quellar/quellar.ini";
    // A relative value would make the file depend on the folder the program is started in; the XDG
    // base directory rules also say to ignore it. The search goes on to HOME as if the variable
    // were absent.
    QTest::newRow("a relative XDG_CONFIG_HOME is ignored")
        << QStringList{"XDG_CONFIG_HOME=config", "HOME=/home/ana"} << "/home/ana/.config/quellar/quellar.ini";
#endif
}

void TestSettings::fileLocationFollowsTheEnvironment()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, path);
    // Starts empty and takes nothing from the process's own environment, so a variable set on the
    // machine running the tests can't change a row.
    QProcessEnvironment environment;
    for (const QString& variable : variables) {
        // Splits at the first equals sign: "QUELLAR_CONFIG=" gives that name with an empty value,
        // which differs from leaving the variable out. A row without the sign would yield the
        // whole text as both name and value.
        const qsizetype equals = variable.indexOf('=');
        environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    QCOMPARE(SettingsFilePath(environment), path);
}

// A file that does not exist is a normal first start, not an error: the defaults come back and no
// warning is given. Contrast the unreadable files further down, which do warn.
void TestSettings::missingFileGivesTheDefaults()
{
    QTemporaryDir dir;
    const Loaded loaded = Load(dir.filePath(QStringLiteral("absent.ini")));
    // The defaults are written out here, not taken from TAppSettings() as other tests do, so
    // changing one in the struct fails this test until it is changed here as well.
    QCOMPARE(Fields(loaded.settings), (QStringList{
                                          "DatabaseUser=postgres",
                                          "DatabasePassword=",
                                          "FtpHost=",
                                          "FtpPort=21",
                                          "FtpUsername=",
                                          "FtpPassword=",
                                          "FtpTls=off",
                                          "FtpTlsCaFile=",
                                          "ViewerAddress=",
                                          "ContactCaption=Dúvidas? Fale com o suporte",
                                          "ContactAddress=https://quellar.example/contato",
                                          "ReleaseNotesAddress=https://quellar.example/notas-da-versao",
                                      }));
    QCOMPARE(loaded.warnings, QStringList());
}

void TestSettings::everyKeyIsReadAsWritten()
{
    // A byte-order mark, CR LF, sections, comments and values with the characters that other INI
    // readers rewrite (commas, backslashes, quotes, '=', '#' and ';').
    QTemporaryDir dir;
    // The key ends at the first equals sign and the rest of the line is the value, taken
    // literally: the DatabasePassword line keeps its comma, semicolon, backslash, quotes, second
    // equals sign and hash. Only blanks at the ends of key and value go, so "  FtpUsername  =
    // envio  " gives envio, while the space and the tab inside "a b\tc" stay.
    const QString path = WriteFile(dir,
                                   "\xEF\xBB\xBF; Quellar\r\n"
                                   "[Banco]\r\n"
                                   "DatabaseUser = coordenacao\r\n"
                                   "DatabasePassword=s3nha,com;\\\"tudo\"=#\r\n"
                                   "\r\n"
                                   "[Publicação]\r\n"
                                   "# servidor\r\n"
                                   "FtpHost=ftp.prefeitura.example\r\n"
                                   "FtpPort=2121\r\n"
                                   "  FtpUsername  =  envio  \r\n"
                                   "FtpPassword=a b\tc\r\n"
                                   "FtpTls=explicit\r\n"
                                   "FtpTlsCaFile=/etc/quellar/ca, da prefeitura.pem\r\n"
                                   "ViewerAddress=https://relatorios.example/ver.php\r\n"
                                   "ContactCaption=Suporte: João, (11) 5555-0000\r\n"
                                   "ContactAddress=https://prefeitura.example/contato?a=1&b=2\r\n"
                                   "ReleaseNotesAddress=https://prefeitura.example/notas\r\n");
    const Loaded loaded = Load(path);
    QCOMPARE(Fields(loaded.settings), (QStringList{
                                          "DatabaseUser=coordenacao",
                                          "DatabasePassword=s3nha,com;\\\"tudo\"=#",
                                          "FtpHost=ftp.prefeitura.example",
                                          "FtpPort=2121",
                                          "FtpUsername=envio",
                                          "FtpPassword=a b\tc",
                                          "FtpTls=explicit",
                                          "FtpTlsCaFile=/etc/quellar/ca, da prefeitura.pem",
                                          "ViewerAddress=https://relatorios.example/ver.php",
                                          "ContactCaption=Suporte: João, (11) 5555-0000",
                                          "ContactAddress=https://prefeitura.example/contato?a=1&b=2",
                                          "ReleaseNotesAddress=https://prefeitura.example/notas",
                                      }));
    // Comments, empty lines and section lines pass in silence. The sections don't qualify the keys
    // below them either: the settings have no notion of Banco or Publicação.
    QCOMPARE(loaded.warnings, QStringList());
}

void TestSettings::missingKeysKeepTheirDefaults()
{
    QTemporaryDir dir;
    const Loaded loaded = Load(WriteFile(dir, "FtpHost=ftp.example\nFtpPassword=x\n"));
    // Starts from the defaults and changes just the two fields named in the file, so a key that
    // disturbed any other listed field would show up as a differing line.
    TAppSettings expected;
    expected.FtpHost = QStringLiteral("ftp.example");
    expected.FtpPassword = QStringLiteral("x");
    QCOMPARE(Fields(loaded.settings), Fields(expected));
}

void TestSettings::malformedLinesArePassedOver_data()
{
    // Each file names FtpHost and FtpPort around the line under test; both must still be read,
    // unless the line under test is itself a bad FtpPort.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("port");
    QTest::newRow("a line without an equals sign") << QByteArray("FtpUsername envio") << 2121;
    QTest::newRow("a line with an empty key") << QByteArray("=valor") << 2121;
    QTest::newRow("an unknown key") << QByteArray("FtpModo=ativo") << 2121;
    // Were names matched without regard to case, this line would follow FtpPort=2121 and turn the
    // port into 1.
    QTest::newRow("a key in other letter case is not a field name") << QByteArray("ftpport=1") << 2121;
    QTest::newRow("an unclosed section line") << QByteArray("[Banco") << 2121;
    // The length is given because a plain literal would end at the NUL and leave just "Ftp"; 3
    // letters, the NUL and 4 letters make 8 bytes.
    QTest::newRow("a NUL in the line") << QByteArray("Ftp\0Host", 8) << 2121;
    // Unlike the rows without an equals sign, this one does split into a key and a value; both are
    // invalid UTF-8, the value being a lead byte with nothing after it.
    QTest::newRow("bytes that are not UTF-8") << QByteArray("\xFF\xFE=\xC3") << 2121;
}

// Places the odd line between good ones. FtpUsername, which comes after it, shows that reading
// goes on; FtpHost and FtpPort, which come before it, show that nothing already read is lost or
// overwritten.
void TestSettings::malformedLinesArePassedOver()
{
    QFETCH(QByteArray, line);
    QFETCH(int, port);
    QTemporaryDir dir;
    // Being a QByteArray, it also makes the sum below a QByteArray expression; two neighbouring
    // literals could not be added.
    const QByteArray before = "FtpPort=2121\n";
    const Loaded loaded = Load(WriteFile(dir, "FtpHost=ftp.example\n" + before + line + "\nFtpUsername=envio\n"));
    QCOMPARE(loaded.settings.FtpHost, QStringLiteral("ftp.example"));
    QCOMPARE(loaded.settings.FtpUsername, QStringLiteral("envio"));
    QCOMPARE(loaded.settings.FtpPort, port);
    // Lines that can't be understood are skipped without a word. Warnings are for known keys with
    // bad values.
    QCOMPARE(loaded.warnings, QStringList());
}

// The rule behind the rows: off or nothing gives plain FTP, and anything unrecognised gives TLS,
// so a typing error can't turn encryption off. Just the unrecognised values produce a warning.
void TestSettings::ftpTlsValues_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("explicitTls");
    QTest::addColumn<bool>("warned");
    QTest::newRow("off is plain FTP") << QByteArray("FtpTls=off") << false << false;
    QTest::newRow("an empty value keeps plain FTP") << QByteArray("FtpTls=") << false << false;
    QTest::newRow("explicit is explicit TLS") << QByteArray("FtpTls=explicit") << true << false;
    QTest::newRow("the letter case does not matter") << QByteArray("FtpTls=Explicit") << true << false;
    QTest::newRow("an unknown value is taken as explicit, with a warning")
        << QByteArray("FtpTls=implicit") << true << true;
    QTest::newRow("a mistyped off is taken as explicit, with a warning")
        << QByteArray("FtpTls=of") << true << true;
}

void TestSettings::ftpTlsValues()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, explicitTls);
    QFETCH(bool, warned);
    QTemporaryDir dir;
    const QString path = WriteFile(dir, line + "\n");
    const Loaded loaded = Load(path);
    QCOMPARE(loaded.settings.FtpTls == ftpTlsExplicit, explicitTls);
    // mid(7) drops "FtpTls=", which is 7 characters long, leaving for instance "implicit" as the
    // value quoted in the warning. Passing both texts to one arg call fills the two places at
    // once, so a percent sign in the path can't be mistaken for a place.
    const QStringList warnings = warned
        ? QStringList{QStringLiteral("quellar: the settings file \"%1\" has an invalid FtpTls \"%2\" "
                                     "(neither off nor explicit); explicit TLS is used")
                          .arg(Shown(path), QString::fromUtf8(line.mid(7)))}
        : QStringList();
    QCOMPARE(loaded.warnings, warnings);
}

void TestSettings::relativeCaFileIsTakenFromTheSettingsFolder()
{
    QTemporaryDir dir;
    const Loaded loaded = Load(WriteFile(dir, "FtpTlsCaFile=certs/ca.pem\n"));
    // The reference point is the folder of the settings file, not the current folder. certs/ca.pem
    // isn't created, so the loader has to resolve the path without needing the file.
    QCOMPARE(loaded.settings.FtpTlsCaFile, dir.filePath(QStringLiteral("certs/ca.pem")));
}

namespace {

// A host key fingerprint as ssh-keygen -lf prints it, of some key.
QString Fingerprint(const QByteArray& key)
{
    // A SHA-256 digest has 32 bytes, or 256 bits. Base64 carries 6 bits a character, so it takes
    // 43 characters (258 bits) and leaves 2 bits spare; the usual closing equals sign is omitted.
    // With the 7 characters of the prefix the result is 50 long.
    return QStringLiteral("SHA256:")
        + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64(QByteArray::OmitTrailingEquals));
}

} // namespace

void TestSettings::publishingKeys_data()
{
    // DIR/ stands for the settings file's folder; each warning follows "quellar: the settings
    // file "…" ".
    QTest::addColumn<QByteArray>("content");
    // The protocol travels as an int, so the enumeration needs no metatype of its own; the rows
    // and the comparison cast to match.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("hostKey");
    QTest::addColumn<QString>("knownHosts");
    QTest::addColumn<QString>("privateKey");
    QTest::addColumn<QStringList>("warnings");

    // None of its characters is a password of the tests before, which a warning would mask.
    const QString key = Fingerprint("the host key of ftp.example");
    const QByteArray keyLine = "FtpHostKey=" + key.toLatin1() + "\n";
    // The same 43 characters but the last, whose two spare bits a digest never sets.
    const QString base64 = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    QString spareBits = key;
    // The last character holds 4 bits of the digest and 2 spare zero bits, so its place in the
    // alphabet is a multiple of 4. The next letter sets the lower spare bit: E, at 4, becomes F,
    // at 5. The highest place possible is 60, so the step never runs past the end.
    spareBits.back() = base64[(base64.indexOf(key.back()) + 1) % 64];
    // These texts are the part after the file name; publishingKeys puts the common beginning
    // before them. Where a %1 stands, the row fills in the rejected value.
    const QString invalidKey = QStringLiteral("has an invalid FtpHostKey \"%1\" (not SHA256: and 43 characters of "
                                              "base64, as ssh-keygen -lf prints it); it is not used");
    const QString noKey = QStringLiteral("has FtpProtocol sftp without FtpHostKey or FtpKnownHosts; nothing is "
                                         "uploaded until one of them names the server's key");
    const QString invalidProtocol =
        QStringLiteral("has an invalid FtpProtocol \"%1\" (neither ftp nor sftp); nothing is uploaded");

    // clang-format off
    QTest::newRow("without FtpProtocol it is plain FTP on port 21")
        << QByteArray("FtpHost=ftp.example\n") << int(ftpProtocolFtp) << 21 << "" << "" << "" << QStringList();
    QTest::newRow("an empty FtpProtocol is plain FTP")
        << QByteArray("FtpProtocol=\n") << int(ftpProtocolFtp) << 21 << "" << "" << "" << QStringList();
    QTest::newRow("FTP in capitals is plain FTP")
        << QByteArray("FtpProtocol=FTP\n") << int(ftpProtocolFtp) << 21 << "" << "" << "" << QStringList();
    // Choosing sftp moves the default port from 21 to 22; compare the rows above, which name no
    // port either.
    QTest::newRow("sftp with a host key goes to port 22")
        << "FtpProtocol=sftp\n" + keyLine << int(ftpProtocolSftp) << 22 << key << "" << "" << QStringList();
    QTest::newRow("Sftp in any letter case is SFTP")
        << "FtpProtocol=Sftp\n" + keyLine << int(ftpProtocolSftp) << 22 << key << "" << "" << QStringList();
    // This row and the next put the two keys in both orders. The default of 22 may therefore not
    // simply overwrite the port at the moment FtpProtocol is read.
    QTest::newRow("an FtpPort named before FtpProtocol wins over 22")
        << "FtpPort=2222\nFtpProtocol=sftp\n" + keyLine << int(ftpProtocolSftp) << 2222 << key << "" << ""
        << QStringList();
    // The port named is 21, the very default of plain FTP, and it must still be kept. The loader
    // can't decide whether a port was given by comparing it with 21; it has to remember that the
    // key was there.
    QTest::newRow("an FtpPort named after FtpProtocol wins over 22")
        << "FtpProtocol=sftp\nFtpPort=21\n" + keyLine << int(ftpProtocolSftp) << 21 << key << "" << ""
        << QStringList();
    // The bad port comes first, yet the warning names 22. The text thus depends on a protocol that
    // is only known further down the file.
    QTest::newRow("an invalid FtpPort with sftp leaves port 22, and says so")
        << "FtpPort=vinte\nFtpProtocol=sftp\n" + keyLine << int(ftpProtocolSftp) << 22 << key << "" << ""
        << QStringList{"has an invalid FtpPort \"vinte\" (not a port from 1 to 65535); port 22 is used"};
    // A bad protocol becomes a value of its own, not a fallback to FTP. The port stays at 21,
    // since just sftp brings in 22.
    QTest::newRow("a mistyped protocol uploads nothing, with a warning")
        << QByteArray("FtpProtocol=stfp\n") << int(ftpProtocolInvalid) << 21 << "" << "" << ""
        << QStringList{invalidProtocol.arg("stfp")};
    // Even with FtpTls=explicit beside it, ftps is not read as FTP over TLS. The single warning is
    // about the protocol; FtpTls draws none here.
    QTest::newRow("ftps is no protocol of ours: nothing is uploaded, never plain FTP")
        << QByteArray("FtpProtocol=ftps\nFtpTls=explicit\n") << int(ftpProtocolInvalid) << 21 << "" << "" << ""
        << QStringList{invalidProtocol.arg("ftps")};
    // The escape byte would let a value from the file steer the terminal the warning is printed
    // on. It alone is replaced: the printable "[2J" after it stays, giving "s?[2Jftp".
    QTest::newRow("a control character of a mistyped protocol is shown as ?")
        << QByteArray("FtpProtocol=s\x1b[2Jftp\n") << int(ftpProtocolInvalid) << 21 << "" << "" << ""
        << QStringList{invalidProtocol.arg("s?[2Jftp")};
    // The protocol itself is valid and stays sftp, with port 22. It is the warning that tells the
    // user why no upload will happen.
    QTest::newRow("sftp with neither FtpHostKey nor FtpKnownHosts warns that nothing is uploaded")
        << QByteArray("FtpProtocol=sftp\n") << int(ftpProtocolSftp) << 22 << "" << "" << ""
        << QStringList{noKey};
    QTest::newRow("FtpTls explicit does not apply to sftp, with a warning")
        << "FtpProtocol=sftp\nFtpTls=explicit\n" + keyLine << int(ftpProtocolSftp) << 22 << key << "" << ""
        << QStringList{"has FtpTls explicit, which does not apply to sftp (SSH protects the connection itself); "
                       "it is ignored"};
    // A known_hosts file is enough to identify the server, so there is no warning about the absent
    // FtpHostKey.
    QTest::newRow("relative FtpKnownHosts and FtpPrivateKey are taken from the settings file's folder")
        << QByteArray("FtpProtocol=sftp\nFtpKnownHosts=ssh/known_hosts\nFtpPrivateKey=ssh/id_ed25519\n")
        << int(ftpProtocolSftp) << 22 << "" << "DIR/ssh/known_hosts" << "DIR/ssh/id_ed25519" << QStringList();
    // No warning is expected about these paths, whether or not such files exist on the machine
    // running the tests.
    QTest::newRow("absolute FtpKnownHosts and FtpPrivateKey are kept")
        << QByteArray("FtpProtocol=sftp\nFtpKnownHosts=/etc/ssh/ssh_known_hosts\nFtpPrivateKey=/srv/chave\n")
        << int(ftpProtocolSftp) << 22 << "" << "/etc/ssh/ssh_known_hosts" << "/srv/chave" << QStringList();
    QTest::newRow("a host key with base64's padding is not used")
        << "FtpHostKey=" + key.toLatin1() + "=\n" << int(ftpProtocolFtp) << 21 << "" << "" << ""
        << QStringList{invalidKey.arg(key + "=")};
    QTest::newRow("a host key one character short is not used")
        << "FtpHostKey=" + key.chopped(1).toLatin1() + "\n" << int(ftpProtocolFtp) << 21 << "" << "" << ""
        << QStringList{invalidKey.arg(key.chopped(1))};
    // A lenient base64 decoder would ignore the spare bits and yield the same 32 bytes as for the
    // real key. The spelling is refused all the same, because ssh-keygen would never print it.
    QTest::newRow("a host key whose last character sets bits past the digest is not used")
        << "FtpHostKey=" + spareBits.toLatin1() + "\n" << int(ftpProtocolFtp) << 21 << "" << "" << ""
        << QStringList{invalidKey.arg(spareBits)};
    QTest::newRow("an MD5 fingerprint is not used")
        << QByteArray("FtpHostKey=MD5:16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48\n") << int(ftpProtocolFtp)
        << 21 << "" << "" << "" << QStringList{invalidKey.arg("MD5:16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48")};
    // mid(7) cuts off "SHA256:" and keeps the 43 characters, so the letter case of the prefix is
    // all that differs from a valid key.
    QTest::newRow("a lower-case sha256: is not the form ssh-keygen prints")
        << "FtpHostKey=sha256:" + key.mid(7).toLatin1() + "\n" << int(ftpProtocolFtp) << 21 << "" << "" << ""
        << QStringList{invalidKey.arg("sha256:" + key.mid(7))};
    // A rejected key counts as no key. That gives two warnings, and their order matters in the
    // comparison: first the bad value, then what follows from it.
    QTest::newRow("an invalid host key with sftp and no known_hosts: both lines")
        << QByteArray("FtpProtocol=sftp\nFtpHostKey=SHA256:abc\n") << int(ftpProtocolSftp) << 22 << "" << "" << ""
        << QStringList{invalidKey.arg("SHA256:abc"), noKey};
    // Same bad key as in the row before, but the second warning is gone, since known_hosts can
    // still vouch for the server.
    QTest::newRow("an invalid host key beside a known_hosts file leaves the file to check the server")
        << QByteArray("FtpProtocol=sftp\nFtpHostKey=SHA256:abc\nFtpKnownHosts=/srv/known_hosts\n")
        << int(ftpProtocolSftp) << 22 << "" << "/srv/known_hosts" << "" << QStringList{invalidKey.arg("SHA256:abc")};
    // clang-format on
}

void TestSettings::publishingKeys()
{
    QFETCH(QByteArray, content);
    QFETCH(int, protocol);
    QFETCH(int, port);
    QFETCH(QString, hostKey);
    QFETCH(QString, knownHosts);
    QFETCH(QString, privateKey);
    QFETCH(QStringList, warnings);
    QTemporaryDir dir;
    const QString path = WriteFile(dir, content);
    const Loaded loaded = Load(path);
    // Ends in a slash because the text it replaces, DIR/, does too. Rows without DIR/ pass through
    // the replacement unchanged.
    const QString folder = dir.path() + u'/';
    QCOMPARE(int(loaded.settings.FtpProtocol), protocol);
    QCOMPARE(loaded.settings.FtpPort, port);
    QCOMPARE(loaded.settings.FtpHostKey, hostKey);
    QCOMPARE(loaded.settings.FtpKnownHosts, QString(knownHosts).replace("DIR/", folder));
    QCOMPARE(loaded.settings.FtpPrivateKey, QString(privateKey).replace("DIR/", folder));
    // Adds the beginning that the rows leave out, as it contains the path of a temporary folder
    // that doesn't exist until the test runs.
    for (QString& warning : warnings)
        warning.prepend(QStringLiteral("quellar: the settings file \"%1\" ").arg(Shown(path)));
    QCOMPARE(loaded.warnings, warnings);
}

void TestSettings::invalidPortsAreNamedAndKeepTheDefault_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("a port that is no number") << QByteArray("vinte");
    QTest::newRow("port zero") << QByteArray("0");
    QTest::newRow("a negative port") << QByteArray("-1");
    QTest::newRow("a port above 65535") << QByteArray("99999");
    // An empty port is an error, unlike an empty FtpTls or FtpProtocol, which quietly mean the
    // default.
    QTest::newRow("an empty port") << QByteArray("");
}

void TestSettings::invalidPortsAreNamedAndKeepTheDefault()
{
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    // The bad port stands between two good lines; the user name after it must still arrive.
    const QString path = WriteFile(dir, "FtpHost=ftp.example\nFtpPort=" + value + "\nFtpUsername=envio\n");
    const Loaded loaded = Load(path);
    QCOMPARE(loaded.settings.FtpPort, 21);
    QCOMPARE(loaded.settings.FtpUsername, QStringLiteral("envio"));
    // Exactly one warning is expected. It quotes the value as written and names the port used in
    // its place; an empty value shows as a pair of quotes with nothing between them.
    QCOMPARE(loaded.warnings,
             QStringList{QStringLiteral("quellar: the settings file \"%1\" has an invalid FtpPort \"%2\" (not a "
                                        "port from 1 to 65535); port 21 is used")
                             .arg(Shown(path), QString::fromLatin1(value))});
}

void TestSettings::queryTimeoutValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("warned");
    QTest::newRow("ten minutes") << QByteArray("600") << 600 << false;
    // Zero is a valid value here with a meaning of its own, whereas for FtpPort it is out of
    // range.
    QTest::newRow("zero sets no limit") << QByteArray("0") << 0 << false;
    // 86400 is 24 x 60 x 60 seconds. This row and the next stand on either side of the limit,
    // which is itself allowed.
    QTest::newRow("a day is the most") << QByteArray("86400") << 86400 << false;
    QTest::newRow("more than a day keeps the default, with a warning") << QByteArray("86401") << 600 << true;
    QTest::newRow("a negative value keeps the default, with a warning") << QByteArray("-1") << 600 << true;
    QTest::newRow("letters keep the default, with a warning") << QByteArray("dez") << 600 << true;
}

void TestSettings::queryTimeoutValues()
{
    QFETCH(QByteArray, value);
    QFETCH(int, seconds);
    QFETCH(bool, warned);
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "QueryTimeout=" + value + "\n");
    const Loaded loaded = Load(path);
    QCOMPARE(loaded.settings.QueryTimeout, seconds);
    // Built for every row, but compared only where the row expects a warning.
    const QStringList warnings{QStringLiteral("quellar: the settings file \"%1\" has an invalid QueryTimeout \"%2\" "
                                              "(not a number of seconds from 0 to 86400); 600 is used")
                                   .arg(Shown(path), QString::fromLatin1(value))};
    QCOMPARE(loaded.warnings, warned ? warnings : QStringList());
}

// The fixtures are functions, not ready-made paths, because the temporary folder they are laid out
// in is created afresh for each row when the test runs. Where a fixture holds a valid FtpHost
// line, a loader that used part of it would fail the comparison with the defaults.
void TestSettings::unreadableSettingsAreNamedAndKeepTheDefaults_data()
{
    // Each row lays out what stands at the settings path in a fresh folder and returns the path.
    QTest::addColumn<SettingsPlace>("place");
    QTest::addColumn<QString>("warning");
    const SettingsPlace folder = [](const QTemporaryDir& dir) {
        const QString path = dir.filePath(QStringLiteral("quellar.ini"));
        if (!QDir(dir.path()).mkdir(QStringLiteral("quellar.ini")))
            qFatal("cannot make the folder fixture");
        return path;
    };
    // quellar.ini is an ordinary file, and the path asks for another quellar.ini inside it. The
    // loader must report that as an error and not take it for a missing file, which would give no
    // warning.
    const SettingsPlace fileAsFolder = [](const QTemporaryDir& dir) {
        return WriteFile(dir, "FtpHost=ftp.example\n") + QStringLiteral("/quellar.ini");
    };
#ifdef Q_OS_WIN
    // A named pipe whose server never writes: a read from it would wait for ever. Its handle
    // stays open to the end of the test program.
    const SettingsPlace fifo = [](const QTemporaryDir&) {
        // Pipe names are shared by the whole machine; the process id keeps two test runs at the
        // same time from colliding.
        const QString path = QStringLiteral("\\\\.\\pipe\\quellar-settings-%1").arg(GetCurrentProcessId());
        if (CreateNamedPipeW(reinterpret_cast<LPCWSTR>(path.utf16()), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                             4096, 4096, 0, nullptr)
            == INVALID_HANDLE_VALUE)
            qFatal("cannot make the named pipe fixture");
        return path;
    };
    const SettingsPlace endlessDevice = [](const QTemporaryDir&) { return QStringLiteral("NUL"); };
#else
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here. A loader that opened it without finding out what it is would hang the test
    // instead of failing it.
    const SettingsPlace fifo = [](const QTemporaryDir& dir) {
        const QString path = dir.filePath(QStringLiteral("quellar.ini"));
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            qFatal("cannot make the FIFO fixture");
        return path;
    };
    // Reading never reaches an end here, so a loader that read to the end before looking at the
    // size would not return. The path lies outside the temporary folder, which this fixture
    // doesn't use.
    const SettingsPlace endlessDevice = [](const QTemporaryDir&) { return QStringLiteral("/dev/zero"); };
#endif
    const SettingsPlace onePastTheLimit = [](const QTemporaryDir& dir) {
        QByteArray content("FtpHost=ftp.example\n");
        // Pads with hashes to one byte more than allowed. The first line is 20 bytes long, so for
        // a limit of 1 MiB that is 1048576 + 1 - 20 = 1048557 hashes and 1048577 bytes in all.
        content += QByteArray(SettingsFileLimit + 1 - content.size(), '#');
        return WriteFile(dir, content);
    };
    // Sparse: 2 GB of NUL bytes that take no room, and must not take memory either.
    const SettingsPlace hugeNulFile = [](const QTemporaryDir& dir) {
        const QString path = WriteFile(dir, "FtpHost=ftp.example\n");
        // The cast makes the shift 64 bits wide. 2 << 30 is 2147483648, one more than a 32-bit int
        // can hold, so this size also catches a loader that keeps the length in an int.
        if (!QFile::resize(path, qint64(2) << 30))
            qFatal("cannot make the sparse fixture");
        return path;
    };
    // clang-format off
    QTest::newRow("a folder in the file's place") << folder << "is a folder, not a file; the defaults are used";
    QTest::newRow("a file in place of the file's folder") << fileAsFolder
                                                          << "cannot be read (Not a directory); the defaults are used";
#ifdef Q_OS_WIN
    QTest::newRow("a named pipe in the file's place") << fifo << "is not a regular file; the defaults are used";
    QTest::newRow("a device name in the file's place") << endlessDevice
                                                       << "is not a regular file; the defaults are used";
#else
    QTest::newRow("a FIFO in the file's place") << fifo << "is not a regular file; the defaults are used";
    QTest::newRow("a device that never ends in the file's place") << endlessDevice
                                                                  << "is not a regular file; the defaults are used";
#endif
    QTest::newRow("a file one byte past 1 MiB") << onePastTheLimit << "is larger than 1 MiB; the defaults are used";
    QTest::newRow("a file of 2 GB of NUL bytes") << hugeNulFile << "is larger than 1 MiB; the defaults are used";
    // clang-format on
}

void TestSettings::unreadableSettingsAreNamedAndKeepTheDefaults()
{
    // The case of a file that this user may not read runs as a second user: test_command_line.
    QFETCH(SettingsPlace, place);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    const QString path = place(dir);
    const Loaded loaded = Load(path);
    // All listed fields have to be at their defaults, including FtpHost, which several of the
    // fixtures do set.
    QCOMPARE(Fields(loaded.settings), Fields(TAppSettings()));
    // One warning and no more, although the file could fail in more than one way.
    QCOMPARE(loaded.warnings, QStringList{QStringLiteral("quellar: the settings file \"%1\" ").arg(Shown(path)) + warning});
}

// The counterpart of the row one byte past the limit: a file of just this size is accepted, and
// its last byte counts.
void TestSettings::aFileOfExactlyTheLimitIsReadWhole()
{
    QTemporaryDir dir;
    // Stands at the very end without a line break, so it checks the unterminated last line too. A
    // read that stopped one byte short would give port 212.
    const QByteArray last("FtpPort=2121");
    QByteArray content("FtpHost=ftp.example\n#");
    content += QByteArray(SettingsFileLimit - content.size() - last.size() - 1, '#') + '\n' + last;
    // Guards the sum above: with a wrong length the test would still pass, but without touching
    // the limit.
    QCOMPARE(qint64(content.size()), SettingsFileLimit);
    const Loaded loaded = Load(WriteFile(dir, content));
    QCOMPARE(loaded.warnings, QStringList());
    QCOMPARE(loaded.settings.FtpHost, QStringLiteral("ftp.example"));
    QCOMPARE(loaded.settings.FtpPort, 2121);
}

void TestSettings::passwordsOfAFileOthersCanReadAreNotUsed_data()
{
    QTest::addColumn<FileAccess>("access");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("passwordsUsed");
    QTest::addColumn<bool>("warned");
    // Both passwords contain "secreto", so the test can look for that one word to make sure
    // neither appears in the warning.
    const QByteArray withPasswords = "DatabasePassword=banco-secreto\nFtpHost=ftp.example\nFtpPassword=ftp-secreto\n";
#ifdef Q_OS_WIN
    // Wine keeps an access list in the file's mode bits, where Everyone stands for "others" and a
    // group has no place: the rows of Linux's group have none here.
    QTest::newRow("a file only its owner, SYSTEM and the Administrators can read gives its passwords")
        << OwnerOnly << withPasswords << true << false;
    QTest::newRow("a file Everyone can read gives none and one warning")
        << FileAccess("(A;;FR;;;WD)") << withPasswords << false << true;
    // Permission to write is enough to withhold the passwords, even when nobody else can read
    // them.
    QTest::newRow("a file Everyone can write but not read gives none and one warning")
        << FileAccess("(A;;FW;;;WD)") << withPasswords << false << true;
    QTest::newRow("a file its owner alone can read, Everyone's execute aside, gives its passwords")
        << FileAccess("(A;;FX;;;WD)") << withPasswords << true << false;
    // An empty FtpPassword is no password, so there is nothing to withhold and no reason to warn,
    // open as the file is.
    QTest::newRow("a readable file without passwords warns of nothing")
        << FileAccess("(A;;FR;;;WD)") << QByteArray("FtpHost=ftp.example\nFtpPassword=\n") << false << false;
#else
    using P = QFileDevice;
    // Mode 0600. The rows below add one kind of access for others at a time: 0640, 0644, 0620,
    // 0602 and 0611, then 0444 for the file without passwords.
    QTest::newRow("a file only its owner can read gives its passwords")
        << FileAccess(P::ReadOwner | P::WriteOwner) << withPasswords << true << false;
    QTest::newRow("a file its group can read gives none and one warning")
        << FileAccess(P::ReadOwner | P::WriteOwner | P::ReadGroup) << withPasswords << false << true;
    QTest::newRow("a file anyone can read gives none and one warning")
        << FileAccess(P::ReadOwner | P::WriteOwner | P::ReadGroup | P::ReadOther) << withPasswords << false << true;
    QTest::newRow("a file its group can write but not read gives none and one warning")
        << FileAccess(P::ReadOwner | P::WriteOwner | P::WriteGroup) << withPasswords << false << true;
    QTest::newRow("a file anyone can write but not read (0602) gives none and one warning")
        << FileAccess(P::ReadOwner | P::WriteOwner | P::WriteOther) << withPasswords << false << true;
    // Execute bits let nobody read or change the content, so the check must look at the read and
    // write bits and not demand a mode of exactly 0600.
    QTest::newRow("a file its owner alone can read, execute bits aside, gives its passwords")
        << FileAccess(P::ReadOwner | P::WriteOwner | P::ExeGroup | P::ExeOther) << withPasswords << true << false;
    QTest::newRow("a readable file without passwords warns of nothing")
        << FileAccess(P::ReadOwner | P::ReadGroup | P::ReadOther) << QByteArray("FtpHost=ftp.example\nFtpPassword=\n")
        << false << false;
#endif
}

void TestSettings::passwordsOfAFileOthersCanReadAreNotUsed()
{
    QFETCH(FileAccess, access);
    QFETCH(QByteArray, content);
    QFETCH(bool, passwordsUsed);
    QFETCH(bool, warned);
    QTemporaryDir dir;
    const QString path = WriteFile(dir, content, access);
    const Loaded loaded = Load(path);

    // Only the passwords depend on who can access the file. The other settings are taken from it
    // in any case.
    QCOMPARE(loaded.settings.FtpHost, QStringLiteral("ftp.example"));
    // Where the passwords are not used the field is as empty as if the key were missing. In the
    // row without passwords this holds because the file gives none.
    QCOMPARE(loaded.settings.DatabasePassword, passwordsUsed ? QStringLiteral("banco-secreto") : QString());
    QCOMPARE(loaded.settings.FtpPassword, passwordsUsed ? QStringLiteral("ftp-secreto") : QString());
    // Two passwords are withheld but the file is named once. This check also makes sure there is a
    // first warning to take below.
    QCOMPARE(loaded.warnings.size(), warned ? 1 : 0);
    if (warned) {
        // The command that mends it, which names the file.
#ifdef Q_OS_WIN
        const QString command = QStringLiteral("icacls \"%1\" /inheritance:r").arg(Shown(path));
#else
        const QString command = QStringLiteral("chmod 600 \"%1\"").arg(path);
#endif
        const QString warning = loaded.warnings.front();
        QVERIFY2(warning.contains(command), qPrintable(warning));
        // A warning may end up in a log or on a shared screen, so it must not quote what it
        // protects.
        QVERIFY2(!warning.contains(QStringLiteral("secreto")), qPrintable(warning));
        // The callback is given whole lines, so the advice has to fit into one.
        QVERIFY2(!warning.contains('\n'), qPrintable(warning));
    }
}

void TestSettings::foldersWithAccentsHoldTheSettingsTheWorkAndTheReport()
{
    // A coordinator's profile as a Portuguese Windows names it (C:\\Usuários\\João), which no
    // ANSI code page call could reach.
    QTemporaryDir dir;
    // The accented folders lie two levels deep, so both the folder of the settings file and the
    // working folder above it have non-ASCII names.
    const QString home = dir.filePath(QStringLiteral("Usuários/João"));
    const QString settingsFolder = home + QStringLiteral("/Configurações");
    QVERIFY(QDir().mkpath(settingsFolder));
    const QString settingsPath = settingsFolder + QStringLiteral("/quellar.ini");
    {
        // The inner block closes the file before its access is set and it is loaded; otherwise the
        // text could still be in the buffer.
        QFile file(settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The bytes C3 A9 are é in UTF-8. They are written as escapes so that the fixture doesn't
        // depend on how this source file is encoded.
        file.write("FtpHost=ftp.example\nFtpPassword=s\xc3\xa9nha\nFtpTlsCaFile=certificados/ac.pem\n");
    }
    // This file isn't made by WriteFile, so its access has to be set here. Under a common umask it
    // would be readable by others, and the password checked below would be withheld.
    SetAccess(settingsPath, OwnerOnly);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QUELLAR_CONFIG"), settingsPath);
    // Passes the path through the environment first, so that both steps, finding the file and
    // reading it, have to cope with the accents.
    const Loaded loaded = Load(SettingsFilePath(environment));
    QCOMPARE(loaded.warnings, QStringList());
    QCOMPARE(loaded.settings.FtpPassword, QStringLiteral("sénha"));
    QCOMPARE(loaded.settings.FtpTlsCaFile, settingsFolder + QStringLiteral("/certificados/ac.pem"));

    // The report goes into the working folder under its relative name, and is sent from there.
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process, and the report is written under a relative
    // name. The change therefore has to be undone before other code relies on relative paths.
    QVERIFY(QDir::setCurrent(home));
    // A failing check returns from the function at once, and the guard restores the folder then
    // too. It is declared after dir and so runs before the temporary folder is removed, which
    // Windows would refuse for a current folder.
    const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
    // Compares canonical paths because the temporary folder may be reached through a symbolic
    // link, in which case the system can report another spelling of the same place.
    QCOMPARE(QFileInfo(GetCurrentDir()).canonicalFilePath(), QFileInfo(home).canonicalFilePath());
    MemoryDataSet qr({"no_equipe", "no_pessoa_fisica", "date", "count"},
                     {{"EQUIPE SÃO JOSÉ", "JOÃO", QDate(2018, 3, 5), qint64(2)}});
    qr.Open();
    const ExportedReport exported = ExportReport(qr, ReportFileName);
    const QByteArray written = ReadAll(home + QStringLiteral("/relatorio.txt"));
    // The report is in a single-byte encoding: Ã is the one byte C3 and É the one byte C9, where
    // UTF-8 would use two bytes for each. The test looks for the end of the row only, from the
    // separator before the team to the CR LF.
    QVERIFY(written.contains(";EQUIPE S\xc3O JOS\xc9;JO\xc3O;2\r\n"));
    QCOMPARE(exported.bytes, qint64(written.size()));
    FileToSend sent(ReportFileName, exported.file);
    // The buffer is one byte larger than the announced size, so that reading too much would show
    // as well. It is then cut to the number of bytes Read returned and has to equal the report on
    // disk.
    QByteArray read(int(sent.Size()) + 1, '\0');
    read.resize(sent.Read(read.data(), read.size()));
    QCOMPARE(read, written);

    // A failed export over it leaves it whole, and nothing else behind.
    MemoryDataSet broken({"no_equipe", "no_pessoa_fisica", "date", "count"}, {{"E", "P", QDate(2018, 3, 6), QVariant()}});
    broken.Open();
    QVERIFY_THROWS_EXCEPTION(EExportFailed, ExportReport(broken, ReportFileName));
    // The failed export uses the same file name, so the earlier report must still be there byte
    // for byte. Writing straight into it would have damaged it before the error came up.
    QCOMPARE(ReadAll(home + QStringLiteral("/relatorio.txt")), written);
    // A temporary file left over from the failed export would appear here as a third entry.
    QCOMPARE(Entries(home), (QStringList{"Configurações", "relatorio.txt"}));
}

// Starts the tests with a QCoreApplication, so they also run without a display. The .moc file has
// to be included because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
