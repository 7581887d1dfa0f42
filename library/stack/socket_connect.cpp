// Socket code the same on both socket libraries: name resolution, the start of a non-blocking
// connect, and the receive that waits through WaitSockets.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "network_client.h"
#include "socket_layer.h"
#include "stack_errors.h"

namespace zelk::stack {

// Writes the address only on success; otherwise the caller's value stays as it was.
int32_t ResolveIpv4(const char* host, uint32_t* address) {
    addrinfo* answer = nullptr;
    if (getaddrinfo(host, nullptr, nullptr, &answer) != 0) {
        return StackErrors::InvalidAddress;
    }
    int32_t result = StackErrors::InvalidAddress;
    // No hints were given, so the list may mix address families; entries other than IPv4 are
    // skipped.
    for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            *address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
            result = 0;
            break;
        }
    }
    freeaddrinfo(answer);
    return result;
}

// The caller owns the socket after 0 or WouldBlock and has to close it; after any other result the
// handle is kInvalidSocket.
int32_t StartConnect(uint32_t address, uint16_t port, SocketHandle* socketOut) {
    *socketOut = kInvalidSocket;
    SocketHandle handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == kInvalidSocket) {
        return GetLastSocketError();
    }
    int noDelay = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    // Already in network byte order, as ResolveIpv4 delivers it; only the port needs converting.
    remote.sin_addr.s_addr = address;
    remote.sin_port = htons(port);
    int32_t error = 0;
    if (setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                   sizeof noDelay) != 0 ||
        bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error = GetLastSocketError();
    } else {
        // Done before the connect, which would otherwise block until the peer answers or the
        // system gives up.
        error = SetSocketNonBlocking(handle);
    }
    if (error == 0 &&
        ::connect(handle, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        error = GetLastSocketError();  // WouldBlock: the connect is under way
    }
    if (error != 0 && error != StackErrors::WouldBlock) {
        // The error code was read beforehand, because closing may overwrite the system's last
        // error.
        CloseSocket(handle);
        return error;
    }
    *socketOut = handle;
    return error;
}

int32_t ReceiveAfterWait(SocketHandle socket, void* buffer, size_t length, int32_t sliceMs) {
    int32_t received = ReceiveSome(socket, buffer, length);
    if (received != StackErrors::WouldBlock) {
        return received;  // bytes, the peer's close, or an error: no wait needed
    }
    // At most one wait per call, so the time spent waiting is bounded by the slice.
    SocketWait wait{socket, WaitFor::Readable, false};
    int32_t ready = WaitSockets(&wait, 1, sliceMs);
    if (ready == 0) {
        return StackErrors::Timeout;
    }
    if (ready < 0) {
        return ready;  // WouldBlock included: the wait spent nothing
    }
    // May still give WouldBlock when the readiness came to nothing; the caller then decides
    // whether to try another slice.
    return ReceiveSome(socket, buffer, length);
}

}  // namespace zelk::stack
