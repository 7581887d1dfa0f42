// The operating-system socket calls of the stack, behind one header: socket_win32.cpp (Winsock 2)
// and socket_posix.cpp (BSD sockets). Platform error numbers become stack codes here
// (MapSocketError) and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stack_errors.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace zelk::stack {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kInvalidSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
#endif

struct SocketErrorRow {
    int platformError;
    int32_t code;
};

// The stack code of a platform error number by a table of rows; 0 stays 0.
template <size_t N>
int32_t LookUpSocketError(const SocketErrorRow (&rows)[N], int platformError) {
    if (platformError == 0) {
        return 0;
    }
    for (const SocketErrorRow& row : rows) {
        if (row.platformError == platformError) {
            return row.code;
        }
    }
    return StackErrors::UnknownNetworkError;
}

// Starts the socket library asking for version major.minor; accepts only exactly that version.
int32_t SocketLibraryStartup(int major, int minor);
void SocketLibraryCleanup();

// First IPv4 address of host (network byte order), or InvalidAddress.
int32_t ResolveIpv4(const char* host, uint32_t* address);

// Switches a socket to non-blocking mode (FIONBIO).
int32_t SetSocketNonBlocking(SocketHandle socket);

// Makes a TCP socket with TCP_NODELAY, bound to any local address, non-blocking, and starts
// connecting: 0 connected, WouldBlock in progress (socket open), or an error (socket closed).
int32_t StartConnect(uint32_t address, uint16_t port, SocketHandle* socket);

// The socket's pending error (SO_ERROR) as a stack code; 0 when connected.
int32_t PendingSocketError(SocketHandle socket);

void CloseSocket(SocketHandle socket);

// Bytes received (> 0), 0 when the peer closed, WouldBlock, or another negative code. Never
// waits.
int32_t ReceiveSome(SocketHandle socket, void* buffer, size_t length);
// Bytes sent (>= 0), WouldBlock, or another negative code. Never waits.
int32_t SendSome(SocketHandle socket, const void* buffer, size_t length);

// What a connection keeps between receives that wait (ReceiveWithin): on Windows the event of the
// overlapped receive, on Linux the receive time-out set on the socket. Closes what it holds.
class ReceiveWaiter {
public:
    ReceiveWaiter() = default;
    ~ReceiveWaiter();
    ReceiveWaiter(const ReceiveWaiter&) = delete;
    ReceiveWaiter& operator=(const ReceiveWaiter&) = delete;

    // The connection's socket is closed or replaced.
    void Reset() {
#ifndef _WIN32
        socket = kInvalidSocket;
        timeoutMs = 0;
#endif
    }

#ifdef _WIN32
    void* event = nullptr;  // WSAEVENT, made on first use
#else
    SocketHandle socket = kInvalidSocket;  // the socket switched to waiting receives
    int32_t timeoutMs = 0;                 // its receive time-out
#endif
};

// One slice of a budgeted receive: receives what the socket holds, up to length, waiting at most
// sliceMs for the first byte; the wait is folded into the receive where the system allows it.
// Returns the bytes received (> 0); 0 when the peer closed the connection; Timeout when the slice
// ended with nothing to read; WouldBlock when nothing was read and the slice ended early (a
// readiness that came to nothing); or another negative code.
int32_t ReceiveWithin(SocketHandle socket, ReceiveWaiter& waiter, void* buffer, size_t length,
                      int32_t sliceMs);

enum class WaitFor : uint8_t { Readable, Writable, Connected };

struct SocketWait {
    SocketHandle socket = kInvalidSocket;
    WaitFor want = WaitFor::Readable;
    bool ready = false;
};

// Waits at most timeoutMs for any of the sockets; marks the ready ones. Returns the number
// ready (0: the slice ended empty), WouldBlock, or another negative code.
int32_t WaitSockets(SocketWait* waits, size_t count, int32_t timeoutMs);

// ReceiveWithin by WaitSockets: a receive at once, and when the socket had nothing, a wait of one
// slice and a second receive once it is readable. The fallback of both socket libraries.
int32_t ReceiveAfterWait(SocketHandle socket, void* buffer, size_t length, int32_t sliceMs);

// Zero-filled heap blocks for arrays a receive allocates (the process heap on Windows).
void* AllocateReceivedBlock(size_t bytes);
void FreeReceivedBlock(void* block);

}  // namespace zelk::stack
