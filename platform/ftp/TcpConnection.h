#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

// An IPv4 address, most significant octet first.
using Ipv4Address = std::array<quint8, 4>;

// The host's first IPv4 address. Throws EIdSocketError 11001 "Host not found." when it has none.
Ipv4Address ResolveIPv4(const QString& host);

// One blocking TCP connection over IPv4. Every failure is an EIdSocketError with the platform's
// number and text; Receive() also raises EIdReadTimeout and EIdConnClosedGracefully.
class TcpConnection {
public:
    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Opens the connection; timeoutMs <= 0 leaves the limit to the operating system.
    void Connect(const Ipv4Address& address, quint16 port, int timeoutMs);
    bool IsOpen() const noexcept;
    const Ipv4Address& Peer() const noexcept { return m_peer; }

    void SendAll(const char* data, qsizetype size);

    // Waits at most timeoutMs (< 0: without limit) for bytes and returns how many arrived, at
    // least one.
    qsizetype Receive(char* buffer, qsizetype capacity, int timeoutMs);

    // True when the peer has closed its side and nothing unread is left; never blocks.
    bool PeerHasClosed() const;

    // Ends our sending side, so that the peer reads the end of the data, then closes.
    void Finish() noexcept;
    // Closes with a reset, so that the peer cannot take what it received for the whole.
    void Abort() noexcept;
    void Close() noexcept;

private:
    int m_socket = -1;
    Ipv4Address m_peer{};
};
