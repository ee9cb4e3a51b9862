#pragma once

#include "platform/fs/FileSystem.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// One way of putting a report on the municipality's site: plain FTP, FTP over explicit TLS, or
// SFTP. The window, the report command and the publishing job speak only to this interface; each
// protocol's client sits behind it unchanged in what it sends.
//
// Every operation connects, does its work and disconnects, so that each upload starts afresh;
// each one returns when the server has answered, or raises the client's own exceptions (whose
// Message() the error box shows, with no password and no control character of the server's).
// Every wait on the server has a deadline. The calls run on one thread at a time; Interrupt,
// Abandon and ClearInterrupt may come from any thread.
class Publisher {
public:
    virtual ~Publisher() = default;

    // Told the bytes sent so far and the file's size before anything is sent and after each
    // chunk; false ends the upload (EIdTransferCancelled), and nothing is left under the name.
    using TransferProgress = std::function<bool(qint64 sent, qint64 size)>;

    // Sends the whole local file into directory (a server path such as "/httpdocs/quellar/")
    // under name. With expected, only that very file is sent: a file put in its place is refused
    // before anything goes to the server. A failed or cancelled upload leaves nothing under the
    // name while the server still answers.
    virtual void Upload(const QString& localFile, const QString& directory, const QString& name,
                        const std::optional<FileIdentity>& expected = std::nullopt,
                        const TransferProgress& progress = {}) = 0;

    // Deletes what Upload stored under name in directory.
    virtual void Withdraw(const QString& directory, const QString& name) = 0;

    // The wait for the server that runs now, and every one begun until ClearInterrupt(), ends at
    // once with EAbort; an upload under way ends as a cancelled one, and its clean-up still gets
    // a short grace to remove what the server holds.
    virtual void Interrupt() noexcept = 0;
    // As Interrupt, and that clean-up is cut short too: for a program that is closing.
    virtual void Abandon() noexcept = 0;
    // On the thread that uses the publisher, before work that is wanted.
    virtual void ClearInterrupt() noexcept = 0;

    // The server's name as the settings give it, for the publication log.
    virtual QString Host() const = 0;
    // Where a file went, as an address a person can paste: "ftp://HOST[:PORT]DIRECTORYNAME" (the
    // port only when it is not the protocol's own), or "sftp://…" likewise.
    virtual QString LinkTo(const QString& directory, const QString& name) const = 0;
};
