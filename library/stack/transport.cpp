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
    return StartConnect(address, static_cast<uint16_t>(endpoint.port), &endpoint.socket);
}

int32_t CloseEndpointSocket(NetworkEndpoint& endpoint) {
    CloseSocket(endpoint.socket);
    endpoint.socket = kInvalidSocket;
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

int32_t ReceiveBytes(NetworkEndpoint& endpoint, uint8_t* buffer, int32_t length,
                     TimeBudget& budget) {
    if (length <= 0) {
        return 0;
    }
    int32_t total = 0;
    bool first = true;
    while (total < length) {
        if (!first) {
            SocketWait wait{endpoint.socket, WaitFor::Readable, false};
            int32_t error = 0;
            SliceOutcome outcome = WaitOneSlice(&wait, 1, budget, &error);
            if (outcome == SliceOutcome::Failed) {
                return error;
            }
            if (outcome != SliceOutcome::Ready) {
                if (budget.Spent()) {
                    return total;
                }
                continue;
            }
        }
        int32_t received =
            ReceiveSome(endpoint.socket, buffer + total, static_cast<size_t>(length - total));
        if (received == 0 && !first) {
            return StackErrors::ConnectionLost;  // readable, yet nothing: the peer closed
        }
        if (received < 0 && received != StackErrors::WouldBlock) {
            return received;
        }
        if (received > 0) {
            total += received;
        }
        first = false;
        if (total < length && budget.Spent()) {
            return total;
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

int32_t FlushSendBuffers(EndpointList& endpoints, TimeBudget& budget) {
    int32_t flushResult = 0;
    std::vector<NetworkEndpoint*> failed;
    auto hasFailed = [&](NetworkEndpoint* e) {
        return std::find(failed.begin(), failed.end(), e) != failed.end();
    };
    for (;;) {
        SocketWait waits[kMaxWatchedSockets];
        NetworkEndpoint* watched[kMaxWatchedSockets];
        size_t count = 0;
        size_t lastTaken = 0;
        for (size_t i = 0; i < endpoints.size() && count < kMaxWatchedSockets; ++i) {
            NetworkEndpoint* endpoint = endpoints[i].get();
            if (endpoint->sendLength > 0 && !hasFailed(endpoint)) {
                endpoint->lastError = StackErrors::SendFailed;
                watched[count] = endpoint;
                waits[count] = SocketWait{endpoint->socket, WaitFor::Writable, false};
                ++count;
                lastTaken = i;
            }
        }
        if (count == 0) {
            return flushResult;
        }
        if (count == kMaxWatchedSockets) {
            TurnTo(endpoints, lastTaken + 1);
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
                NetworkEndpoint* endpoint = watched[i];
                bool keep = !waits[i].ready;
                if (waits[i].ready) {
                    int32_t result = SendEndpointBuffer(*endpoint);
                    if (result == 0) {
                        endpoint->sendLength = 0;
                        endpoint->lastError = 0;
                    } else if (result == StackErrors::ConnectionLost) {
                        endpoint->lastError = StackErrors::ConnectionLost;
                        return StackErrors::ConnectionLost;
                    } else if (result == StackErrors::WouldBlock) {
                        keep = true;  // the socket filled up: wait until it drains
                    } else {
                        endpoint->lastError = StackErrors::PartialSend;
                        flushResult = StackErrors::CheckEachNode;
                        failed.push_back(endpoint);
                    }
                }
                if (keep) {
                    watched[kept] = endpoint;
                    waits[kept] = SocketWait{endpoint->socket, WaitFor::Writable, false};
                    ++kept;
                }
            }
            count = kept;
        }
    }
}

}  // namespace zelk::stack
