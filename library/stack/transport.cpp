// Endpoints: connecting, and moving bytes within a time budget spent in select slices.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "endpoint.h"
#include "stack_errors.h"

namespace zelk::stack {

namespace {

constexpr int32_t kNanosecondsPerSecond = 1'000'000'000;

// Successful start-ups not yet cleaned up, so that clean-up never releases more than we hold.
std::atomic<int32_t> g_startups{0};

// Turns the list so that the element at `first` comes to the front.
void TurnTo(EndpointList& endpoints, size_t first) {
    if (first > 0 && first < endpoints.size()) {
        std::rotate(endpoints.begin(), endpoints.begin() + static_cast<ptrdiff_t>(first),
                    endpoints.end());
    }
}

enum class SliceOutcome { Ready, Empty, Spent, Failed };

// Every budgeted wait: one select slice. An empty slice spends budget; a would-block answer
// spends nothing. *error receives the code of a failed wait.
SliceOutcome WaitOneSlice(SocketWait* waits, size_t count, TimeBudget& budget, int32_t* error) {
    int32_t ready = WaitSockets(waits, count, budget.SliceMilliseconds());
    if (ready > 0) {
        return SliceOutcome::Ready;
    }
    if (ready < 0 && ready != StackErrors::WouldBlock) {
        *error = ready;
        return SliceOutcome::Failed;
    }
    if (ready == 0) {
        budget.SpendSlice();
        if (budget.Spent()) {
            return SliceOutcome::Spent;
        }
    }
    return SliceOutcome::Empty;
}

}  // namespace

void TimeBudget::SpendSlice() {
    nanoseconds -= InLastQuarter() ? 1'000'000 : 250'000'000;
    seconds += nanoseconds / kNanosecondsPerSecond;
    nanoseconds %= kNanosecondsPerSecond;
    ++emptySlices;
}

int32_t StartupSocketsVersion(int major, int minor) {
    int32_t result = SocketLibraryStartup(major, minor);
    if (result == 0) {
        g_startups.fetch_add(1);
    }
    return result;
}

int32_t StartupSockets() {
    return StartupSocketsVersion(2, 0);
}

int32_t CleanupSockets() {
    int32_t held = g_startups.load();
    while (held > 0) {
        if (g_startups.compare_exchange_weak(held, held - 1)) {
            SocketLibraryCleanup();
            break;
        }
    }
    return 0;
}

int32_t OpenEndpointSocket(NetworkEndpoint& endpoint) {
    if (endpoint.port <= 0 || endpoint.port > 65535) {
        return StackErrors::InvalidAddress;
    }
    uint32_t address = 0;
    if (int32_t resolved = ResolveIpv4(endpoint.host.c_str(), &address); resolved < 0) {
        return resolved;
    }
    endpoint.receiveWaiter.Reset();
    return StartConnect(address, static_cast<uint16_t>(endpoint.port), &endpoint.socket);
}

int32_t CloseEndpointSocket(NetworkEndpoint& endpoint) {
    CloseSocket(endpoint.socket);
    endpoint.socket = kInvalidSocket;
    endpoint.receiveWaiter.Reset();
    return 0;
}

int32_t ConnectEndpoints(EndpointList& endpoints) {
    for (auto& endpoint : endpoints) {
        endpoint->lastError = OpenEndpointSocket(*endpoint);
    }
    int32_t completed = 0;
    for (;;) {
        SocketWait waits[kMaxWatchedSockets];
        NetworkEndpoint* watched[kMaxWatchedSockets];
        size_t count = 0;
        for (auto& endpoint : endpoints) {
            if (count < kMaxWatchedSockets && endpoint->lastError == StackErrors::WouldBlock) {
                endpoint->lastError = 0;
                watched[count] = endpoint.get();
                waits[count] = SocketWait{endpoint->socket, WaitFor::Connected, false};
                ++count;
            }
        }
        if (count == 0) {
            return completed;
        }
        // No time-out of its own: the system settles every connect as made or failed.
        while (count > 0) {
            int32_t ready = WaitSockets(waits, count, 250);
            if (ready == StackErrors::WouldBlock || ready == 0) {
                continue;
            }
            if (ready < 0) {
                return ready;
            }
            size_t kept = 0;
            for (size_t i = 0; i < count; ++i) {
                if (waits[i].ready) {
                    watched[i]->lastError = PendingSocketError(watched[i]->socket);
                    if (watched[i]->lastError == 0) {
                        ++completed;
                    }
                } else {
                    watched[kept] = watched[i];
                    waits[kept] = waits[i];
                    ++kept;
                }
            }
            count = kept;
        }
    }
}

void ForgetConnection(NetworkEndpoint& endpoint) {
    CloseEndpointSocket(endpoint);
    // A new connection numbers its frames from the start and holds none of the old one's bytes.
    endpoint.sendLength = 0;
    endpoint.receivePosition = 0;
    endpoint.receiveLength = 0;
    endpoint.framesSent = 0;
    endpoint.framesReceived = -1;
    endpoint.payloadLeft = 0;
}

int32_t ReopenEndpoint(NetworkEndpoint& endpoint, TimeBudget& budget) {
    ForgetConnection(endpoint);
    endpoint.lastError = OpenEndpointSocket(endpoint);
    if (endpoint.lastError != StackErrors::WouldBlock) {
        return endpoint.lastError;
    }
    SocketWait wait{endpoint.socket, WaitFor::Connected, false};
    for (;;) {
        int32_t error = 0;
        const SliceOutcome outcome = WaitOneSlice(&wait, 1, budget, &error);
        if (outcome == SliceOutcome::Ready) {
            endpoint.lastError = PendingSocketError(endpoint.socket);
            break;
        }
        if (outcome == SliceOutcome::Failed || outcome == SliceOutcome::Spent) {
            endpoint.lastError = outcome == SliceOutcome::Failed ? error : StackErrors::Timeout;
            break;
        }
    }
    if (endpoint.lastError != 0) {
        CloseEndpointSocket(endpoint);
    }
    return endpoint.lastError;
}

int32_t ReceiveBytes(NetworkEndpoint& endpoint, uint8_t* buffer, int32_t length,
                     TimeBudget& budget) {
    return ReceiveAtLeast(endpoint, buffer, length, length, budget);
}

// The first attempt receives without a wait before it; every later one waits one slice first.
// Here the two are one call per slice (ReceiveWithin): it takes at once what the socket holds and
// otherwise waits within the receive. Only a slice that ends empty spends budget.
int32_t ReceiveAtLeast(NetworkEndpoint& endpoint, uint8_t* buffer, int32_t needed, int32_t capacity,
                       TimeBudget& budget) {
    if (needed <= 0) {
        return 0;
    }
    needed = std::min(needed, capacity);  // never beyond the caller's room
    if (budget.Spent()) {
        int32_t received = ReceiveSome(endpoint.socket, buffer, static_cast<size_t>(capacity));
        if (received < 0 && received != StackErrors::WouldBlock) {
            endpoint.peerClosed = endpoint.peerClosed || received == StackErrors::ConnectionLost;
            return received;
        }
        endpoint.peerClosed = endpoint.peerClosed || received == 0;
        return std::max(received, 0);  // one attempt; a closed peer reads as nothing
    }
    int32_t total = 0;
    while (total < needed) {
        int32_t received =
            ReceiveWithin(endpoint.socket, endpoint.receiveWaiter, buffer + total,
                          static_cast<size_t>(capacity - total), budget.SliceMilliseconds());
        if (received > 0) {
            total += received;
        } else if (received == 0) {
            endpoint.peerClosed = true;
            return StackErrors::ConnectionLost;  // readable, yet nothing: the peer closed
        } else if (received == StackErrors::Timeout) {
            budget.SpendSlice();
            if (budget.Spent()) {
                return total;
            }
        } else if (received != StackErrors::WouldBlock) {
            endpoint.peerClosed = endpoint.peerClosed || received == StackErrors::ConnectionLost;
            return received;
        }
    }
    return total;
}

NetworkEndpoint* WaitForReadableEndpoint(EndpointList& endpoints, TimeBudget& budget) {
    for (auto& endpoint : endpoints) {
        if (endpoint->receiveLength > 0) {
            return endpoint.get();
        }
    }
    if (endpoints.empty()) {
        return nullptr;
    }
    for (;;) {
        SocketWait waits[kMaxWatchedSockets];
        const size_t count = std::min(endpoints.size(), kMaxWatchedSockets);
        for (size_t i = 0; i < count; ++i) {
            waits[i] = SocketWait{endpoints[i]->socket, WaitFor::Readable, false};
        }
        int32_t error = 0;
        SliceOutcome outcome = WaitOneSlice(waits, count, budget, &error);
        if (outcome == SliceOutcome::Failed || outcome == SliceOutcome::Spent) {
            return nullptr;
        }
        if (outcome == SliceOutcome::Ready) {
            for (size_t i = 0; i < count; ++i) {
                if (!waits[i].ready) {
                    continue;
                }
                NetworkEndpoint* found = endpoints[i].get();
                // Fairness: served first at most nine times in a row, then to the back.
                if (--found->fairnessCount > 0) {
                    TurnTo(endpoints, i);
                } else {
                    found->fairnessCount = 10;
                    auto owned = std::move(endpoints[i]);
                    endpoints.erase(endpoints.begin() + static_cast<ptrdiff_t>(i));
                    endpoints.push_back(std::move(owned));
                }
                return found;
            }
        }
        if (endpoints.size() > kMaxWatchedSockets) {
            TurnTo(endpoints, count);
        }
    }
}

int32_t SendAllBytes(SocketHandle socket, const uint8_t* data, int32_t length, int32_t* sent) {
    *sent = 0;
    while (*sent < length) {
        int32_t result = SendSome(socket, data + *sent, static_cast<size_t>(length - *sent));
        if (result < 0) {
            return result;
        }
        *sent += result;
    }
    return 0;
}

int32_t SendEndpointBuffer(NetworkEndpoint& endpoint) {
    int32_t sent = 0;
    int32_t result =
        SendAllBytes(endpoint.socket, endpoint.sendBuffer.data(), endpoint.sendLength, &sent);
    if (sent > 0) {
        std::memmove(endpoint.sendBuffer.data(), endpoint.sendBuffer.data() + sent,
                     static_cast<size_t>(endpoint.sendLength - sent));
        endpoint.sendLength -= sent;
    }
    return result;
}

namespace {

enum class Sent { Done, Again, Lost };

// One flush: the endpoints whose send failed in it, and its result.
struct Flush {
    int32_t result = 0;
    std::vector<NetworkEndpoint*> failed;

    bool HasFailed(NetworkEndpoint* endpoint) const {
        return std::find(failed.begin(), failed.end(), endpoint) != failed.end();
    }

    // Sends the endpoint's buffer and settles its state; Again: the socket is full.
    Sent Send(NetworkEndpoint& endpoint) {
        int32_t sent = SendEndpointBuffer(endpoint);
        if (sent == 0) {
            endpoint.sendLength = 0;
            endpoint.lastError = 0;
        } else if (sent == StackErrors::ConnectionLost) {
            endpoint.lastError = StackErrors::ConnectionLost;
            endpoint.peerClosed = true;
            return Sent::Lost;
        } else if (sent == StackErrors::WouldBlock) {
            return Sent::Again;
        } else {
            endpoint.lastError = StackErrors::PartialSend;
            result = StackErrors::CheckEachNode;
            failed.push_back(&endpoint);
        }
        return Sent::Done;
    }

    // Waits slice by slice for the endpoints to become writable and sends to those that are,
    // until none is left; 0 or a negative code.
    int32_t SendWhenWritable(NetworkEndpoint* const* blocked, size_t count, TimeBudget& budget) {
        SocketWait waits[kMaxWatchedSockets];
        NetworkEndpoint* watched[kMaxWatchedSockets];
        for (size_t i = 0; i < count; ++i) {
            watched[i] = blocked[i];
            waits[i] = SocketWait{blocked[i]->socket, WaitFor::Writable, false};
        }
        while (count > 0) {
            int32_t error = 0;
            SliceOutcome outcome = WaitOneSlice(waits, count, budget, &error);
            if (outcome == SliceOutcome::Failed) {
                return error;
            }
            if (outcome == SliceOutcome::Spent) {
                return StackErrors::Timeout;
            }
            if (outcome == SliceOutcome::Empty) {
                continue;
            }
            size_t kept = 0;
            for (size_t i = 0; i < count; ++i) {
                const Sent sent = waits[i].ready ? Send(*watched[i]) : Sent::Again;
                if (sent == Sent::Lost) {
                    return StackErrors::ConnectionLost;
                }
                if (sent == Sent::Again) {
                    watched[kept] = watched[i];
                    waits[kept] = SocketWait{watched[i]->socket, WaitFor::Writable, false};
                    ++kept;
                }
            }
            count = kept;
        }
        return 0;
    }
};

}  // namespace

// Each endpoint's bytes go out at once when its socket has room; only a socket that would block
// (or that is not open) is waited on for writability, one slice at a time.
int32_t FlushSendBuffers(EndpointList& endpoints, TimeBudget& budget) {
    Flush flush;
    for (;;) {
        NetworkEndpoint* taken[kMaxWatchedSockets];
        size_t count = 0;
        size_t lastTaken = 0;
        for (size_t i = 0; i < endpoints.size() && count < kMaxWatchedSockets; ++i) {
            NetworkEndpoint* endpoint = endpoints[i].get();
            if (endpoint->sendLength > 0 && !flush.HasFailed(endpoint)) {
                endpoint->lastError = StackErrors::SendFailed;
                taken[count++] = endpoint;
                lastTaken = i;
            }
        }
        if (count == 0) {
            return flush.result;
        }
        if (count == kMaxWatchedSockets) {
            TurnTo(endpoints, lastTaken + 1);
        }
        size_t blocked = 0;
        for (size_t i = 0; i < count; ++i) {
            const Sent sent =
                taken[i]->socket != kInvalidSocket ? flush.Send(*taken[i]) : Sent::Again;
            if (sent == Sent::Lost) {
                return StackErrors::ConnectionLost;
            }
            if (sent == Sent::Again) {
                taken[blocked++] = taken[i];
            }
        }
        if (blocked > 0) {
            if (int32_t waited = flush.SendWhenWritable(taken, blocked, budget); waited < 0) {
                return waited;
            }
        }
    }
}

}  // namespace zelk::stack
