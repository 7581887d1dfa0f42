// Pieces shared by the IVI-C benchmarks (plain Windows programs run under Wine by hand): a fake
// mainframe that answers as the benchmark peers do, an IVI-C session and a COM driver object that
// close themselves, a team of threads that run one round of work together, and a raw Winsock client
// that replays recorded requests.
#pragma once

#include <winsock2.h>  // before windows.h
#include <ws2tcpip.h>

#include <windows.h>

#include <objbase.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ZelkMultifunction.h"
#include "benchmark_module.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "fake_mainframe.h"
#include "public/ZelkMultifunction.h"

namespace zelk::benchmarking {

inline constexpr const char* kSimulatedOptions =
    "Simulate=true, DriverSetup=slots=(3=multifunction)";
inline constexpr const char* kMainframeOptions =
    "DriverSetup=slots=(3=multifunction),qm4700timeout=2000";

// A fake mainframe that answers every request as the benchmark peers do (benchmark_module.h).
inline void ScriptBenchmarkMainframe(test::FakeMainframe& fake) {
    for (const auto& [code, payload] : BenchmarkModuleReplies()) {
        fake.OnRequest(test::kAnySlot, code, test::Reply::Payload(payload));
    }
}

// The VISA resource of a fake mainframe.
inline std::string ResourceOf(const test::FakeMainframe& fake) {
    return "TCPIP0::" + fake.Host() + "::INSTR";
}

// An IVI-C session, closed at the end of its scope; Get() is VI_NULL when it did not open.
class Session {
public:
    Session(const std::string& resource, const char* options) {
        const ViStatus status =
            ZelkMultifunction_InitWithOptions(resource.c_str(), VI_FALSE, VI_FALSE, options, &vi_);
        if (status < 0) {
            char text[256] = "";
            ZelkMultifunction_GetError(VI_NULL, nullptr, sizeof text, text);
            std::fprintf(stderr, "InitWithOptions: 0x%08lX %s\n",
                         static_cast<unsigned long>(status), text);
            vi_ = VI_NULL;
        }
    }
    ~Session() {
        if (vi_ != VI_NULL) {
            ZelkMultifunction_close(vi_);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ViSession Get() const { return vi_; }

private:
    ViSession vi_ = VI_NULL;
};

// A driver object made through COM and initialised like a session (the calling thread must be
// in an apartment), with the counter channel collection, its channel CH1 and the measurement
// interface at hand; closed and released at the end of its scope.
class ComDriver {
public:
    ComDriver(const std::string& resource, const char* options) {
        com::CComBSTR resourceName;
        com::CComBSTR optionString;
        com::CComPtr<IZelkMultifunctionCounter> counter;
        com::CComBSTR name;
        if (FAILED(CoCreateInstance(CLSID_ZelkMultifunction, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IZelkMultifunction,
                                    reinterpret_cast<void**>(driver_.put()))) ||
            FAILED(resourceName.Assign(std::wstring(resource.begin(), resource.end()))) ||
            FAILED(optionString.Assign(std::wstring(options, options + std::strlen(options)))) ||
            FAILED(driver_->Initialize(resourceName.Get(), VARIANT_FALSE, VARIANT_FALSE,
                                       optionString.Get())) ||
            FAILED(driver_->get_Counter(counter.put())) ||
            FAILED(counter->get_Channels(channels_.put())) || FAILED(name.Assign(L"CH1")) ||
            FAILED(channels_->get_Item(name.Get(), channel_.put())) ||
            FAILED(driver_->get_Measurement(measurement_.put()))) {
            std::fprintf(stderr, "the COM driver did not open on %s\n", resource.c_str());
            channel_.Release();
        }
    }
    ~ComDriver() {
        if (driver_ != nullptr) {
            driver_->Close();
        }
    }
    ComDriver(const ComDriver&) = delete;
    ComDriver& operator=(const ComDriver&) = delete;

    bool Open() const { return channel_ != nullptr; }
    IZelkMultifunctionCounterChannels* Channels() const { return channels_.Get(); }
    IZelkMultifunctionCounterChannel* Channel() const { return channel_.Get(); }
    IZelkMultifunctionMeasurement* Measurement() const { return measurement_.Get(); }

private:
    com::CComPtr<IZelkMultifunction> driver_;
    com::CComPtr<IZelkMultifunctionCounterChannels> channels_;
    com::CComPtr<IZelkMultifunctionCounterChannel> channel_;
    com::CComPtr<IZelkMultifunctionMeasurement> measurement_;
};

// Threads that run one round of work together: Run() starts work(i) on thread i for every i and
// returns once all have ended, true when every one returned true. The threads live as long as the
// team, so a round times the calls, not thread starts.
class ThreadTeam {
public:
    ThreadTeam(int size, std::function<bool(int)> work) : work_(std::move(work)) {
        for (int i = 0; i < size; ++i) {
            threads_.emplace_back([this, i] { Serve(i); });
        }
    }
    ~ThreadTeam() {
        AcquireSRWLockExclusive(&lock_);
        stopping_ = true;
        ReleaseSRWLockExclusive(&lock_);
        WakeAllConditionVariable(&changed_);
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

    bool Run() {
        AcquireSRWLockExclusive(&lock_);
        ++round_;
        running_ = static_cast<int>(threads_.size());
        failed_ = false;
        WakeAllConditionVariable(&changed_);
        while (running_ > 0) {
            SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        }
        const bool ok = !failed_;
        ReleaseSRWLockExclusive(&lock_);
        return ok;
    }

private:
    void Serve(int index) {
        unsigned long long done = 0;
        for (;;) {
            AcquireSRWLockExclusive(&lock_);
            while (!stopping_ && round_ == done) {
                SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
            }
            if (stopping_) {
                ReleaseSRWLockExclusive(&lock_);
                return;
            }
            done = round_;
            ReleaseSRWLockExclusive(&lock_);
            const bool ok = work_(index);
            AcquireSRWLockExclusive(&lock_);
            failed_ = failed_ || !ok;
            const bool last = --running_ == 0;
            ReleaseSRWLockExclusive(&lock_);
            if (last) {
                WakeAllConditionVariable(&changed_);
            }
        }
    }

    std::function<bool(int)> work_;
    std::vector<std::thread> threads_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    unsigned long long round_ = 0;
    int running_ = 0;
    bool failed_ = false;
    bool stopping_ = false;
};

// A plain blocking Winsock client that sends recorded requests as the driver's stack frames them
// (header frame and argument frame, check word by frame position) and reads each reply whole: the
// same bytes on the wire as the driver's calls, with nothing of the driver around them.
class RawClient {
public:
    explicit RawClient(const std::string& host) {
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(stack::kDefaultPort);
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            closesocket(socket_);
            socket_ = INVALID_SOCKET;
            return;
        }
        BOOL one = TRUE;
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                   sizeof one);
    }
    ~RawClient() {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return socket_ != INVALID_SOCKET; }

    // Sends each request and reads its reply, in order; false when the connection fails.
    bool Exchange(const std::vector<test::Request>& requests) {
        for (const test::Request& request : requests) {
            if (!Send(request) || !ReceiveReply()) {
                return false;
            }
        }
        return true;
    }

private:
    bool Send(const test::Request& request) {
        std::vector<std::uint8_t> header;
        std::uint16_t check = stack::CheckWord(framesSent_);
        std::uint16_t flags = request.flags;
        std::uint32_t code = request.code;
        stack::EncodeArguments(header, stack::kOperationHeaderFormat, &check, &flags, &code);
        out_.clear();
        AppendFrame(request.slot, header);
        AppendFrame(request.argumentSlot, request.arguments);
        framesSent_ += 2;
        return WriteAll(out_.data(), out_.size());
    }

    void AppendFrame(std::uint8_t slot, const std::vector<std::uint8_t>& payload) {
        std::uint8_t frame[stack::kFrameHeaderSize];
        stack::EncodeFrameHeader(slot, static_cast<std::uint16_t>(payload.size()), frame);
        out_.insert(out_.end(), frame, frame + sizeof frame);
        out_.insert(out_.end(), payload.begin(), payload.end());
    }

    // The header frame, then the argument frame when the header's flags announce one. Reads
    // whatever has arrived, as much as fits, so a reply costs as few receive calls as it can.
    bool ReceiveReply() {
        received_ = 0;
        std::size_t end = 0;
        if (!FrameEnd(0, end)) {
            return false;
        }
        std::uint16_t check = 0;
        std::uint16_t flags = 0;
        std::uint32_t code = 0;
        const std::span<const std::uint8_t> header(in_.data() + stack::kFrameHeaderSize,
                                                   end - stack::kFrameHeaderSize);
        if (stack::DecodeArguments(header, stack::kOperationHeaderFormat, &check, &flags, &code) !=
            3) {
            return false;
        }
        return (flags & stack::kReplyHasArguments) == 0 || FrameEnd(end, end);
    }

    // Receives until the frame that begins at `at` is whole; its end in `end`.
    bool FrameEnd(std::size_t at, std::size_t& end) {
        stack::FrameHeader header;
        if (!ReceiveUntil(at + stack::kFrameHeaderSize) ||
            !stack::DecodeFrameHeader(in_.data() + at, &header)) {
            return false;
        }
        end = at + stack::kFrameHeaderSize + header.length;
        return ReceiveUntil(end);
    }

    bool ReceiveUntil(std::size_t size) {
        if (in_.size() < size) {
            in_.resize(size);
        }
        while (received_ < size) {
            const int got = recv(socket_, reinterpret_cast<char*>(in_.data() + received_),
                                 static_cast<int>(in_.size() - received_), 0);
            if (got <= 0) {
                return false;
            }
            received_ += static_cast<std::size_t>(got);
        }
        return true;
    }

    bool WriteAll(const std::uint8_t* data, std::size_t length) {
        while (length > 0) {
            const int sent =
                send(socket_, reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
            if (sent <= 0) {
                return false;
            }
            data += sent;
            length -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    SOCKET socket_ = INVALID_SOCKET;
    std::int32_t framesSent_ = 0;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> in_ = std::vector<std::uint8_t>(64 * 1024);
    std::size_t received_ = 0;
};

// "--name value" options of a benchmark: the value of `name`, or `fallback` when absent.
inline int IntegerOption(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == name) {
            return std::atoi(argv[i + 1]);
        }
    }
    return fallback;
}

// "--name text" options of a benchmark: the text of `name`, or `fallback` when absent.
inline std::string TextOption(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == name) {
            return argv[i + 1];
        }
    }
    return fallback;
}

// Whether the flag `name` is among the options.
inline bool HasOption(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == name) {
            return true;
        }
    }
    return false;
}

}  // namespace zelk::benchmarking
