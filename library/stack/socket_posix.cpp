// BSD sockets for the stack (Linux).
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "network_client.h"
#include "socket_layer.h"
#include "stack_errors.h"

namespace zelk::stack {

// Platform error number -> stack code; anything else is an unknown network error.
constexpr SocketErrorRow kSocketErrors[] = {
    {ENOMEM, StackErrors::OutOfResources},
    {EMFILE, StackErrors::OutOfResources},
    {ENFILE, StackErrors::OutOfResources},
    {ENOBUFS, StackErrors::OutOfResources},
    {EACCES, StackErrors::PermissionDenied},
    {EPERM, StackErrors::PermissionDenied},
    {EFAULT, StackErrors::InvalidBuffer},
    {EINVAL, StackErrors::InvalidCall},
    {EWOULDBLOCK, StackErrors::WouldBlock},
    {EAGAIN, StackErrors::WouldBlock},
    {EINPROGRESS, StackErrors::WouldBlock},
    {EALREADY, StackErrors::AlreadyInProgress},
    {ENOTSOCK, StackErrors::InvalidSocket},
    {EBADF, StackErrors::InvalidSocket},
    {ENOTCONN, StackErrors::InvalidSocket},
    {ESHUTDOWN, StackErrors::InvalidSocket},
    {EPROTONOSUPPORT, StackErrors::TcpUnsupported},
    {EAFNOSUPPORT, StackErrors::TcpUnsupported},
    {EADDRINUSE, StackErrors::AddressInUse},
    {EADDRNOTAVAIL, StackErrors::AddressUnavailable},
    {ENETDOWN, StackErrors::NetworkDown},
    {ENETUNREACH, StackErrors::NetworkUnreachable},
    {ENETRESET, StackErrors::ConnectionLost},
    {ECONNABORTED, StackErrors::ConnectionLost},
    {ECONNRESET, StackErrors::ConnectionLost},
    {EPIPE, StackErrors::ConnectionLost},
    {EISCONN, StackErrors::AlreadyConnected},
    {ETIMEDOUT, StackErrors::ConnectionTimedOut},
    {ECONNREFUSED, StackErrors::ConnectionRefused},
    {EHOSTUNREACH, StackErrors::DeviceUnreachable},
};

int32_t MapSocketError(int platformError) {
    return LookUpSocketError(kSocketErrors, platformError);
}

int32_t GetLastSocketError() {
    return MapSocketError(errno);
}

int32_t SocketLibraryStartup(int, int) {
    return 0;
}
void SocketLibraryCleanup() {}

int32_t SetSocketNonBlocking(SocketHandle socket) {
    int one = 1;
    return ioctl(socket, FIONBIO, &one) == 0 ? 0 : GetLastSocketError();
}

int32_t PendingSocketError(SocketHandle socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return GetLastSocketError();
    }
    return MapSocketError(error);
}

void CloseSocket(SocketHandle socket) {
    if (socket != kInvalidSocket) {
        ::close(socket);
    }
}

int32_t ReceiveSome(SocketHandle socket, void* buffer, size_t length) {
    for (;;) {
        ssize_t received = ::recv(socket, buffer, length, 0);
        if (received >= 0) {
            return static_cast<int32_t>(received);
        }
        if (errno != EINTR) {
            return GetLastSocketError();
        }
    }
}

int32_t SendSome(SocketHandle socket, const void* buffer, size_t length) {
    for (;;) {
        // MSG_NOSIGNAL: a closed peer gives EPIPE instead of ending the process.
        ssize_t sent = ::send(socket, buffer, length, MSG_NOSIGNAL);
        if (sent >= 0) {
            return static_cast<int32_t>(sent);
        }
        if (errno != EINTR) {
            return GetLastSocketError();
        }
    }
}

// poll rather than select: descriptors above FD_SETSIZE stay safe.
int32_t WaitSockets(SocketWait* waits, size_t count, int32_t timeoutMs) {
    pollfd fds[64];
    if (count > sizeof fds / sizeof fds[0]) {
        return StackErrors::InvalidCall;
    }
    for (size_t i = 0; i < count; ++i) {
        fds[i].fd = waits[i].socket;
        fds[i].events = waits[i].want == WaitFor::Readable ? POLLIN : POLLOUT;
        fds[i].revents = 0;
        waits[i].ready = false;
    }
    int ready = ::poll(fds, count, timeoutMs);
    if (ready < 0) {
        return errno == EINTR ? 0 : GetLastSocketError();
    }
    int32_t marked = 0;
    for (size_t i = 0; i < count; ++i) {
        if (fds[i].revents & POLLNVAL) {
            return StackErrors::InvalidSocket;
        }
        if (fds[i].revents != 0) {
            waits[i].ready = true;
            ++marked;
        }
    }
    return marked;
}

void* AllocateReceivedBlock(size_t bytes) {
    return std::calloc(1, bytes);
}
void FreeReceivedBlock(void* block) {
    std::free(block);
}

}  // namespace zelk::stack
