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

void* AllocateReceivedBlock(size_t bytes) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

void FreeReceivedBlock(void* block) {
    if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

}  // namespace zelk::stack
