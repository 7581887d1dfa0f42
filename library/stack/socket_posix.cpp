// BSD sockets for the stack (Linux).
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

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

// Every send and receive but the waiting one says MSG_DONTWAIT: a socket that ReceiveWithin
// switched to blocking mode stays non-blocking for them.
int32_t ReceiveSome(SocketHandle socket, void* buffer, size_t length) {
    for (;;) {
        ssize_t received = ::recv(socket, buffer, length, MSG_DONTWAIT);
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
        ssize_t sent = ::send(socket, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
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

// A waiting receive asks the system for the slice less this margin: its receive time-out counts
// in clock ticks and may end a tick or two late. poll waits out the rest of the slice to the
// millisecond, so a slice never lasts longer than asked. Slices shorter than twice the margin
// (the last quarter second's 1 ms slices) wait with poll alone.
constexpr int32_t kTickMarginMs = 25;

ReceiveWaiter::~ReceiveWaiter() = default;

namespace {

// Switches the socket to blocking mode with the receive time-out timeoutMs, once per socket.
int32_t PrepareWaitingReceive(SocketHandle socket, ReceiveWaiter& waiter, int32_t timeoutMs) {
    if (waiter.socket == socket && waiter.timeoutMs == timeoutMs) {
        return 0;
    }
    waiter.Reset();
    int blocking = 0;
    if (ioctl(socket, FIONBIO, &blocking) != 0) {
        return GetLastSocketError();
    }
    timeval timeout{};
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_usec = (timeoutMs % 1000) * 1000;
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        return GetLastSocketError();
    }
    waiter.socket = socket;
    waiter.timeoutMs = timeoutMs;
    return 0;
}

}  // namespace

int32_t ReceiveWithin(SocketHandle socket, ReceiveWaiter& waiter, void* buffer, size_t length,
                      int32_t sliceMs) {
    if (sliceMs < 2 * kTickMarginMs ||
        PrepareWaitingReceive(socket, waiter, sliceMs - kTickMarginMs) != 0) {
        return ReceiveAfterWait(socket, buffer, length, sliceMs);
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(sliceMs);
    const ssize_t received = ::recv(socket, buffer, length, 0);
    if (received >= 0) {
        return static_cast<int32_t>(received);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return GetLastSocketError();
    }
    // The receive time-out (or a signal) came first: wait out the rest of the slice.
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now());
    timespec restTime{};
    if (rest.count() > 0) {
        restTime.tv_sec = static_cast<time_t>(rest.count() / 1'000'000'000);
        restTime.tv_nsec = static_cast<long>(rest.count() % 1'000'000'000);
    }
    pollfd readable{socket, POLLIN, 0};
    const int ready = ::ppoll(&readable, 1, &restTime, nullptr);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
        return StackErrors::Timeout;
    }
    if (ready < 0) {
        return GetLastSocketError();
    }
    if (readable.revents & POLLNVAL) {
        return StackErrors::InvalidSocket;
    }
    return ReceiveSome(socket, buffer, length);
}

void* AllocateReceivedBlock(size_t bytes) {
    return std::calloc(1, bytes);
}
void FreeReceivedBlock(void* block) {
    std::free(block);
}

}  // namespace zelk::stack
