// Winsock 2 for the stack (Windows).
#include <winsock2.h>
#include <ws2tcpip.h>
// after the socket headers
#include <windows.h>

#include "network_client.h"
#include "socket_layer.h"
#include "stack_errors.h"

namespace zelk::stack {

// Platform error number -> stack code; anything else is an unknown network error.
constexpr SocketErrorRow kSocketErrors[] = {
    {WSA_NOT_ENOUGH_MEMORY, StackErrors::OutOfResources},
    {WSAEMFILE, StackErrors::OutOfResources},
    {WSAENOBUFS, StackErrors::OutOfResources},
    {WSAEACCES, StackErrors::PermissionDenied},
    {WSAEFAULT, StackErrors::InvalidBuffer},
    {WSAEINVAL, StackErrors::InvalidCall},
    {WSAEWOULDBLOCK, StackErrors::WouldBlock},
    {WSAEALREADY, StackErrors::AlreadyInProgress},
    {WSAENOTSOCK, StackErrors::InvalidSocket},
    {WSAENOTCONN, StackErrors::InvalidSocket},
    {WSAESHUTDOWN, StackErrors::InvalidSocket},
    {WSAEPROTONOSUPPORT, StackErrors::TcpUnsupported},
    {WSAEAFNOSUPPORT, StackErrors::TcpUnsupported},
    {WSAEADDRINUSE, StackErrors::AddressInUse},
    {WSAEADDRNOTAVAIL, StackErrors::AddressUnavailable},
    {WSAENETDOWN, StackErrors::NetworkDown},
    {WSAENETUNREACH, StackErrors::NetworkUnreachable},
    {WSAENETRESET, StackErrors::ConnectionLost},
    {WSAECONNABORTED, StackErrors::ConnectionLost},
    {WSAECONNRESET, StackErrors::ConnectionLost},
    {WSAEISCONN, StackErrors::AlreadyConnected},
    {WSAETIMEDOUT, StackErrors::ConnectionTimedOut},
    {WSAECONNREFUSED, StackErrors::ConnectionRefused},
    {WSAEHOSTUNREACH, StackErrors::DeviceUnreachable},
    {WSANOTINITIALISED, StackErrors::NotInitialized},
};

int32_t MapSocketError(int platformError) {
    return LookUpSocketError(kSocketErrors, platformError);
}

int32_t GetLastSocketError() {
    return MapSocketError(WSAGetLastError());
}

int32_t SocketLibraryStartup(int major, int minor) {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(major, minor), &data) != 0) {
        return StackErrors::NoSocketsSupport;  // nothing was started: nothing to release
    }
    if (LOBYTE(data.wVersion) != major || HIBYTE(data.wVersion) != minor) {
        WSACleanup();  // release the start-up that did succeed
        return StackErrors::NoSocketsSupport;
    }
    return 0;
}

void SocketLibraryCleanup() {
    WSACleanup();
}

int32_t SetSocketNonBlocking(SocketHandle socket) {
    u_long one = 1;
    return ioctlsocket(socket, FIONBIO, &one) == 0 ? 0 : GetLastSocketError();
}

int32_t PendingSocketError(SocketHandle socket) {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return GetLastSocketError();
    }
    return MapSocketError(error);
}

void CloseSocket(SocketHandle socket) {
    if (socket != kInvalidSocket) {
        closesocket(socket);
    }
}

namespace {
int ClampLength(size_t length) {
    return length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
}
}  // namespace

int32_t ReceiveSome(SocketHandle socket, void* buffer, size_t length) {
    int received = ::recv(socket, static_cast<char*>(buffer), ClampLength(length), 0);
    return received == SOCKET_ERROR ? GetLastSocketError() : received;
}

int32_t SendSome(SocketHandle socket, const void* buffer, size_t length) {
    int sent = ::send(socket, static_cast<const char*>(buffer), ClampLength(length), 0);
    return sent == SOCKET_ERROR ? GetLastSocketError() : sent;
}

int32_t WaitSockets(SocketWait* waits, size_t count, int32_t timeoutMs) {
    if (count > FD_SETSIZE) {
        return StackErrors::InvalidCall;
    }
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (size_t i = 0; i < count; ++i) {
        waits[i].ready = false;
        switch (waits[i].want) {
            case WaitFor::Readable:
                FD_SET(waits[i].socket, &readable);
                break;
            case WaitFor::Writable:
                FD_SET(waits[i].socket, &writable);
                break;
            case WaitFor::Connected:
                // A failed connect is reported in the exception set.
                FD_SET(waits[i].socket, &writable);
                FD_SET(waits[i].socket, &failed);
                break;
        }
    }
    timeval slice{};
    slice.tv_sec = timeoutMs / 1000;
    slice.tv_usec = (timeoutMs % 1000) * 1000;
    int ready = ::select(0, &readable, &writable, &failed, &slice);
    if (ready == SOCKET_ERROR) {
        return GetLastSocketError();
    }
    int32_t marked = 0;
    for (size_t i = 0; i < count; ++i) {
        SOCKET s = waits[i].socket;
        if (FD_ISSET(s, &readable) || FD_ISSET(s, &writable) || FD_ISSET(s, &failed)) {
            waits[i].ready = true;
            ++marked;
        }
    }
    return marked;
}

ReceiveWaiter::~ReceiveWaiter() {
    if (event != nullptr) {
        WSACloseEvent(static_cast<WSAEVENT>(event));
    }
}

// An overlapped receive waited on for one slice: one call takes the bytes that are there, and a
// receive that has to wait completes within the wait itself. A slice that ends first cancels the
// receive (which leaves the connection usable, unlike SO_RCVTIMEO) and waits until the receive
// has settled, so that nothing writes into the buffer after the call; bytes that arrived before
// the cancel are kept.
int32_t ReceiveWithin(SocketHandle socket, ReceiveWaiter& waiter, void* buffer, size_t length,
                      int32_t sliceMs) {
    if (waiter.event == nullptr) {
        WSAEVENT made = WSACreateEvent();
        if (made == WSA_INVALID_EVENT) {
            return ReceiveAfterWait(socket, buffer, length, sliceMs);
        }
        waiter.event = made;
    }
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = static_cast<WSAEVENT>(waiter.event);
    WSABUF piece{static_cast<ULONG>(ClampLength(length)), static_cast<char*>(buffer)};
    DWORD received = 0;
    DWORD flags = 0;
    if (WSARecv(socket, &piece, 1, &received, &flags, &overlapped, nullptr) == 0) {
        return static_cast<int32_t>(received);  // at once: bytes, or 0 when the peer closed
    }
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        return ReceiveAfterWait(socket, buffer, length, sliceMs);  // no overlapped receive here
    }
    if (error != WSA_IO_PENDING) {
        return MapSocketError(error);
    }
    const DWORD waited =
        WSAWaitForMultipleEvents(1, &overlapped.hEvent, FALSE, static_cast<DWORD>(sliceMs), FALSE);
    const int waitError = waited == WSA_WAIT_FAILED ? WSAGetLastError() : 0;
    if (waited == WSA_WAIT_EVENT_0) {
        if (WSAGetOverlappedResult(socket, &overlapped, &received, FALSE, &flags)) {
            return static_cast<int32_t>(received);
        }
        error = WSAGetLastError();
        if (error != WSA_IO_INCOMPLETE) {
            return MapSocketError(error);
        }
    }
    CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
    if (WSAGetOverlappedResult(socket, &overlapped, &received, TRUE, &flags)) {
        return static_cast<int32_t>(received);  // completed before the cancel took hold
    }
    error = WSAGetLastError();
    if (error != WSA_OPERATION_ABORTED) {
        return MapSocketError(error);
    }
    if (waited == WSA_WAIT_TIMEOUT) {
        return StackErrors::Timeout;
    }
    // A failed wait, or an event signalled before its receive completed: nothing read.
    return waitError != 0 ? MapSocketError(waitError) : StackErrors::WouldBlock;
}

void* AllocateReceivedBlock(size_t bytes) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

void FreeReceivedBlock(void* block) {
    if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

}  // namespace zelk::stack
