#pragma once

#include "platform/ftp/FtpReply.h"

#include <QString>

#include <initializer_list>
#include <memory>

class TcpConnection;

enum TIdIPVersion { Id_IPv4, Id_IPv6 };
enum TIdFTPTransferType { ftASCII, ftBinary };

// A blocking FTP client (RFC 959): plain FTP over IPv4, passive data connections, image type.
// Each operation returns when the server has answered, or raises; the failures are those of
// platform/ftp/IdExceptions.h. Values that go into commands are refused before anything is sent
// when they hold CR, LF or NUL. The password never appears in a message.
class TIdFTP {
public:
    TIdFTP();
    ~TIdFTP();
    TIdFTP(const TIdFTP&) = delete;
    TIdFTP& operator=(const TIdFTP&) = delete;

    QString Host;
    int Port = 21;
    QString Username;
    QString Password;
    bool Passive = true;                        // only passive mode is supported
    TIdFTPTransferType TransferType = ftBinary;  // only image type is supported
    TIdIPVersion IPVersion = Id_IPv4;           // only IPv4 is supported
    int ConnectTimeout = 0;                     // ms; 0 leaves the limit to the operating system
    int ReadTimeout = 60000;                    // ms for each reply line; <= 0 waits without limit

    // Opens the control connection, waits for the greeting (220, after any 1xx), logs in (USER,
    // then PASS on 331) and sets image type (TYPE I). On failure whatever was opened is closed,
    // with a QUIT once the greeting had arrived. A client that is still connected is dropped
    // without QUIT and raises EIdAlreadyConnected.
    void Connect();

    // CWD; 200, 250 and 257 count as success.
    void ChangeDir(const QString& directory);

    // Sends the whole local file under remoteName (empty: the local file's own name) by PASV and
    // STOR; a remote file of that name is replaced. The data connection goes to the control
    // connection's peer, whatever address the PASV reply names.
    void Put(const QString& localFile, const QString& remoteName);

    // Sends QUIT, waits at most 100 ms for the answer and closes. Never raises.
    void Disconnect() noexcept;

    // Whether the control connection is open; one that the server has closed is dropped here.
    bool Connected();

private:
    void RequireConnected();
    void SendCommand(const QByteArray& command);
    FtpReply ReadReply();
    FtpReply Expect(const FtpReply& reply, std::initializer_list<int> accepted);
    FtpReply SendCmd(const QByteArray& command, std::initializer_list<int> accepted);
    void Login();
    void Drop() noexcept;

    std::unique_ptr<TcpConnection> m_control;
    FtpReplyParser m_parser;
};
