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

// Bytes received (> 0), 0 when the peer closed, WouldBlock, or another negative code.
int32_t ReceiveSome(SocketHandle socket, void* buffer, size_t length);
// Bytes sent (>= 0), WouldBlock, or another negative code.
int32_t SendSome(SocketHandle socket, const void* buffer, size_t length);

enum class WaitFor : uint8_t { Readable, Writable, Connected };

struct SocketWait {
    SocketHandle socket = kInvalidSocket;
    WaitFor want = WaitFor::Readable;
    bool ready = false;
};

// Waits at most timeoutMs for any of the sockets; marks the ready ones. Returns the number
// ready (0: the slice ended empty), WouldBlock, or another negative code.
int32_t WaitSockets(SocketWait* waits, size_t count, int32_t timeoutMs);

// Zero-filled heap blocks for arrays a receive allocates (the process heap on Windows).
void* AllocateReceivedBlock(size_t bytes);
void FreeReceivedBlock(void* block);

}  // namespace zelk::stack
