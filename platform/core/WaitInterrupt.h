#pragma once

// Cuts short a thread's wait for a peer, from any other thread. Raised, it stays raised until
// Clear(): every wait begun meanwhile ends at once. A wait polls Descriptor() beside its socket.
class WaitInterrupt {
public:
    WaitInterrupt();
    ~WaitInterrupt();
    WaitInterrupt(const WaitInterrupt&) = delete;
    WaitInterrupt& operator=(const WaitInterrupt&) = delete;

    void Raise() noexcept;
    void Clear() noexcept;
    bool IsRaised() const noexcept;
    // Readable while raised.
    int Descriptor() const noexcept { return m_descriptor; }

private:
    int m_descriptor = -1;
};
