#include "platform/ftp/TlsChannel.h"

#include "platform/ftp/IdExceptions.h"
#include "platform/ftp/Socket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the server has gone;
// this one sends as the plain connection does, and keeps the system's error number of a failure
// so that it is reported as the plain connection would report it.
struct SocketBio {
    SocketHandle socket = NoSocket;
    int error = 0; // the system's number for the last failed call, 0 after an orderly end
    bool atEnd = false;
};

int BioWrite(BIO* bio, const char* data, int size)
{
    auto* state = static_cast<SocketBio*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const SocketTransfer sent = SendSome(state->socket, data, size);
    if (sent.wouldBlock)
        BIO_set_retry_write(bio);
    else if (sent.error != 0)
        state->error = sent.error;
    else
        return int(sent.bytes);
    return -1;
}

int BioRead(BIO* bio, char* buffer, int capacity)
{
    auto* state = static_cast<SocketBio*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const SocketTransfer received = ReceiveSome(state->socket, buffer, capacity);
    if (received.wouldBlock) {
        BIO_set_retry_read(bio);
        return -1;
    }
    if (received.error != 0) {
        state->error = received.error;
        return -1;
    }
    if (received.bytes == 0) {
        state->atEnd = true;
        state->error = 0;
    }
    return int(received.bytes);
}

long BioControl(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return static_cast<SocketBio*>(BIO_get_data(bio))->atEnd ? 1 : 0;
    default:
        return 0;
    }
}

const BIO_METHOD* SocketBioMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quellar socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioControl);
        BIO_meth_set_create(m, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

// OpenSSL's reason for the oldest error in the thread's queue, which it empties.
QString QueuedReason()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? QString::fromLatin1(reason) : QStringLiteral("unknown reason");
}

[[noreturn]] void ThrowCertificateRefused(long result)
{
    switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        throw EIdTLSCertificateError(QStringLiteral("TLS: the server's certificate names another host"));
    case X509_V_ERR_CERT_HAS_EXPIRED:
        throw EIdTLSCertificateError(QStringLiteral("TLS: the server's certificate has expired"));
    case X509_V_ERR_CERT_NOT_YET_VALID:
        throw EIdTLSCertificateError(QStringLiteral("TLS: the server's certificate is not valid yet"));
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        throw EIdTLSCertificateError(QStringLiteral("TLS: the server's certificate is not trusted"));
    default:
        throw EIdTLSCertificateError(QStringLiteral("TLS: the server's certificate was refused (%1)")
                                         .arg(QString::fromLatin1(X509_verify_cert_error_string(result))));
    }
}

} // namespace

struct TlsContext::Impl {
    SSL_CTX* context = nullptr;
    QByteArray host;
    bool hostIsAddress = false;
    SSL_SESSION* session = nullptr; // owned: the newest one the server handed out

    ~Impl()
    {
        SSL_SESSION_free(session);
        SSL_CTX_free(context);
    }

    // TLS 1.3 hands out sessions after the handshake, in tickets that arrive with later reads (two
    // on the control connection, one more on each data connection, from OpenSSL servers), and a
    // server may take each ticket once only. The newest is the one to resume, and the only one
    // kept: a server may send tickets without end (each costs a few KiB), and every data
    // connection brings a fresh one for the next.
    static int KeepNewSession(SSL* ssl, SSL_SESSION* session)
    {
        auto* self = static_cast<Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        SSL_SESSION_free(self->session);
        self->session = session;
        return 1; // the reference is ours now
    }

    // The newest session, with a reference for the caller. A TLS 1.3 ticket is used up by the
    // taking; an older protocol's session may be resumed again and again.
    SSL_SESSION* TakeSession()
    {
        SSL_SESSION* taken = session;
        if (taken == nullptr)
            return nullptr;
        if (SSL_SESSION_get_protocol_version(taken) >= TLS1_3_VERSION)
            session = nullptr;
        else
            SSL_SESSION_up_ref(taken);
        return taken;
    }
};

TlsContext::TlsContext(const QString& host, const QString& caFile) : d(std::make_unique<Impl>())
{
    d->host = host.toUtf8();
    d->hostIsAddress = IsAddressText(d->host);

    d->context = SSL_CTX_new(TLS_client_method());
    if (d->context == nullptr)
        throw EIdTLSError(QStringLiteral("TLS: the library cannot start (%1)").arg(QueuedReason()));
    SSL_CTX_set_app_data(d->context, d.get());
    SSL_CTX_set_min_proto_version(d->context, TLS1_2_VERSION);
    SSL_CTX_set_verify(d->context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(d->context, SSL_MODE_ENABLE_PARTIAL_WRITE);
    SSL_CTX_set_session_cache_mode(d->context,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(d->context, &Impl::KeepNewSession);

    if (caFile.isEmpty()) {
        if (SSL_CTX_set_default_verify_paths(d->context) != 1)
            throw EIdTLSError(
                QStringLiteral("TLS: the system's trusted certificates cannot be read (%1)")
                    .arg(QueuedReason()));
        return;
    }
    const QString shown = QDir::toNativeSeparators(QFileInfo(caFile).absoluteFilePath());
    QFile probe(caFile);
    if (!probe.open(QIODevice::ReadOnly))
        throw EIdTLSError(
            QStringLiteral("TLS: the CA file \"%1\" cannot be read (%2)").arg(shown, probe.errorString()));
    probe.close();
    if (SSL_CTX_load_verify_file(d->context, QFile::encodeName(caFile).constData()) != 1) {
        ERR_clear_error();
        throw EIdTLSError(QStringLiteral("TLS: the CA file \"%1\" holds no certificate").arg(shown));
    }
}

TlsContext::~TlsContext() = default;

struct TlsChannel::Impl {
    SocketBio bio;
    SSL* ssl = nullptr;

    ~Impl() { SSL_free(ssl); }

    // The wait that a failed read, write or shutdown asks for; throws for anything else.
    TlsWait WaitOrThrow(int result)
    {
        switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
            return TlsWait::Readable;
        case SSL_ERROR_WANT_WRITE:
            return TlsWait::Writable;
        case SSL_ERROR_ZERO_RETURN:
            ERR_clear_error();
            throw EIdConnClosedGracefully();
        case SSL_ERROR_SYSCALL:
            ERR_clear_error();
            if (bio.error == 0) // the end of the stream without a close notification
                throw EIdConnClosedGracefully();
            throw EIdSocketError::FromSystemError(bio.error);
        case SSL_ERROR_SSL:
            if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                throw EIdConnClosedGracefully();
            }
            throw EIdTLSError(QStringLiteral("TLS: the connection failed (%1)").arg(QueuedReason()));
        default:
            ERR_clear_error();
            throw EIdTLSError(QStringLiteral("TLS: the connection failed (unknown reason)"));
        }
    }
};

TlsChannel::TlsChannel(TlsContext& context, SocketHandle socket) : d(std::make_unique<Impl>())
{
    d->bio.socket = socket;
    d->ssl = SSL_new(context.d->context);
    BIO* bio = BIO_new(SocketBioMethod());
    if (d->ssl == nullptr || bio == nullptr) {
        BIO_free(bio);
        throw EIdTLSError(QStringLiteral("TLS: the library cannot start (%1)").arg(QueuedReason()));
    }
    BIO_set_data(bio, &d->bio);
    SSL_set_bio(d->ssl, bio, bio);
    SSL_set_connect_state(d->ssl);

    X509_VERIFY_PARAM* check = SSL_get0_param(d->ssl);
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const QByteArray& host = context.d->host;
    if (context.d->hostIsAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(check, host.constData());
    } else {
        X509_VERIFY_PARAM_set1_host(check, host.constData(), size_t(host.size()));
        SSL_set_tlsext_host_name(d->ssl, host.constData()); // name-based virtual hosting
    }
    if (SSL_SESSION* session = context.d->TakeSession()) {
        SSL_set_session(d->ssl, session);
        SSL_SESSION_free(session);
    }
}

TlsChannel::~TlsChannel() = default;

TlsWait TlsChannel::Handshake()
{
    ERR_clear_error();
    d->bio.error = 0;
    const int result = SSL_do_handshake(d->ssl);
    if (result == 1)
        return TlsWait::None;
    const int error = SSL_get_error(d->ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return error == SSL_ERROR_WANT_READ ? TlsWait::Readable : TlsWait::Writable;
    const long verified = SSL_get_verify_result(d->ssl);
    if (verified != X509_V_OK) {
        ERR_clear_error();
        ThrowCertificateRefused(verified);
    }
    const bool closed = error == SSL_ERROR_ZERO_RETURN
        || (error == SSL_ERROR_SYSCALL
            && (d->bio.error == 0 || d->bio.error == ECONNRESET || d->bio.error == EPIPE))
        || (error == SSL_ERROR_SSL
            && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
    if (closed) {
        ERR_clear_error();
        throw EIdTLSError(QStringLiteral("TLS: the server closed the connection during the handshake"));
    }
    if (error == SSL_ERROR_SYSCALL) {
        ERR_clear_error();
        throw EIdSocketError::FromSystemError(d->bio.error);
    }
    throw EIdTLSError(QStringLiteral("TLS: the handshake failed (%1)").arg(QueuedReason()));
}

TlsWait TlsChannel::Read(char* buffer, qsizetype capacity, qsizetype& got)
{
    ERR_clear_error();
    d->bio.error = 0;
    size_t read = 0;
    const int result = SSL_read_ex(d->ssl, buffer, size_t(capacity), &read);
    if (result == 1) {
        got = qsizetype(read);
        return TlsWait::None;
    }
    return d->WaitOrThrow(result);
}

TlsWait TlsChannel::Write(const char* data, qsizetype size, qsizetype& written)
{
    ERR_clear_error();
    d->bio.error = 0;
    size_t sent = 0;
    const int result = SSL_write_ex(d->ssl, data, size_t(size), &sent);
    if (result == 1) {
        written = qsizetype(sent);
        return TlsWait::None;
    }
    return d->WaitOrThrow(result);
}

TlsWait TlsChannel::Shutdown()
{
    ERR_clear_error();
    d->bio.error = 0;
    // 0: our notification is out; the server's answer is not waited for, since the completion
    // reply on the control connection is what tells whether the data arrived.
    const int result = SSL_shutdown(d->ssl);
    if (result >= 0)
        return TlsWait::None;
    return d->WaitOrThrow(result);
}

void TlsChannel::TakeWhatHasArrived() noexcept
{
    if (SSL_is_init_finished(d->ssl) != 1)
        return;
    char sink[4096];
    for (int i = 0; i < 64; ++i) {
        size_t read = 0;
        ERR_clear_error();
        if (SSL_read_ex(d->ssl, sink, sizeof sink, &read) != 1)
            break; // nothing more yet, the end, or a broken stream: nothing more to take
    }
    ERR_clear_error();
}

bool TlsChannel::SessionReused() const
{
    return SSL_session_reused(d->ssl) == 1;
}
