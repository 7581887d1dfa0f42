// A module that loses requests for a while (a reset, a busy spell) and then answers again: the
// session works again by itself, whatever was lost before, and no call ever returns another
// call's value. Through the implementation layer, against a fake mainframe whose module answers
// each counter channel's aperture time with a value that names the request it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_test_support.h"
#include "implementation/Multifunction.h"
#include "implementation/MultifunctionCounter.h"
#include "library/LibrarySession.h"
#include "library/stack/owed_replies.h"

namespace zelk::coretest {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kNetworkTimeout = Code(0xBAAD001Au);
constexpr std::uint32_t kGetApertureTime = 0x90301;
// The session's time-out in these tests: short, so that a silence holds many calls.
constexpr std::int32_t kTimeoutNs = 60'000'000;
constexpr milliseconds kTimeout(60);

bool IsStepRequest(std::uint32_t code) {
    return std::find(stack::kStepRequestCodes.begin(), stack::kStepRequestCodes.end(), code) !=
           stack::kStepRequestCodes.end();
}

// The module's behaviour, shared with the fake's thread. An aperture-time get of channel index i
// is answered i * 1000 + n, n counting that channel's aperture-time gets from 1; every other
// request with status 0 (and the module configuration with the channel counts).
struct ModuleState {
    std::mutex mutex;
    std::map<std::int32_t, int> gets;  // aperture-time gets received, by channel index
    int repliesToLose = 0;             // aperture-time replies
    int stepRepliesToLose = 0;
    milliseconds stepDelay{0};  // each step reply that late (then back to 0)
    int duplicateEvery = 0;     // every n-th aperture-time reply sent twice at once (0: none)
    bool silent = false;
    // Replies of the requests of the silence, with the connection each came on.
    std::vector<std::pair<int, Reply>> silenced;
    // Replies that go out ahead of the next reply on their connection.
    std::vector<std::pair<int, Reply>> released;
    int requests = 0;
};

Reply Answer(ModuleState& state, const Request& request) {
    Reply reply = Reply::Status(0);
    if (request.code == kModuleConfiguration) {
        std::int32_t counters = 8, reserved = 0, dacs = 2, dios = 16;
        reply = Reply::Values(0, "%4 %4 %4 %4", &counters, &reserved, &dacs, &dios);
    } else if (request.code == kGetApertureTime) {
        std::int32_t index = 0;
        request.Decode("%4", &index);
        double value = index * 1000.0 + ++state.gets[index];
        reply = Reply::Values(0, "%8", &value);
    }
    ++state.requests;
    if (state.silent) {
        reply.Code(stack::ReplyCode(request.code)).Slot(request.slot);
        state.silenced.emplace_back(request.connection, reply);
        return Reply::Stall();
    }
    if (request.code == kGetApertureTime && state.repliesToLose > 0) {
        --state.repliesToLose;
        return Reply::Stall();
    }
    if (request.code == kGetApertureTime && state.duplicateEvery > 0 &&
        state.requests % state.duplicateEvery == 0) {
        Reply copy = reply;
        reply.Preceded(copy);
    }
    if (IsStepRequest(request.code)) {
        if (state.stepRepliesToLose > 0) {
            --state.stepRepliesToLose;
            return Reply::Stall();
        }
        if (state.stepDelay.count() > 0) {
            reply.Delay(std::exchange(state.stepDelay, milliseconds(0)));
        }
    }
    for (auto& [connection, earlier] : state.released) {
        if (connection == request.connection) {
            reply.Preceded(earlier);
        }
    }
    state.released.clear();
    return reply;
}

class LossyModule {
public:
    explicit LossyModule(FakeMainframe& fake) : state_(std::make_shared<ModuleState>()) {
        fake.SetDefault([state = state_](const Request& request) {
            const std::lock_guard lock(state->mutex);
            return Answer(*state, request);
        });
    }

    void LoseReplies(int count) {
        With([&](ModuleState& s) { s.repliesToLose = count; });
    }
    void LoseStepReplies(int count) {
        With([&](ModuleState& s) { s.stepRepliesToLose = count; });
    }
    void DelayNextStepReply(milliseconds delay) {
        With([&](ModuleState& s) { s.stepDelay = delay; });
    }
    void DuplicateEvery(int requests) {
        With([&](ModuleState& s) { s.duplicateEvery = requests; });
    }
    // No fault from now on; a silence still on ends, its requests lost.
    void Behave() {
        EndSilence(0, 0);
        With([](ModuleState& s) {
            s.repliesToLose = 0;
            s.stepRepliesToLose = 0;
            s.stepDelay = milliseconds(0);
        });
    }
    void StartSilence() {
        With([](ModuleState& s) { s.silent = true; });
    }
    // Ends the silence; the replies of its first `first` and its last `last` requests go out
    // (ahead of the next reply on their connection), the others are lost.
    void EndSilence(int first, int last) {
        With([&](ModuleState& s) {
            s.silent = false;
            const int count = static_cast<int>(s.silenced.size());
            for (int i = 0; i < count; ++i) {
                if (i < first || i >= count - last) {
                    s.released.push_back(s.silenced[static_cast<std::size_t>(i)]);
                }
            }
            s.silenced.clear();
        });
    }
    int Requests() {
        const std::lock_guard lock(state_->mutex);
        return state_->requests;
    }

    // Checks a value a get of the aperture time returned: it answers the newest get of its
    // channel. The channel index it names, or -1.
    std::int32_t CheckNewest(double value) {
        const std::lock_guard lock(state_->mutex);
        const auto index = static_cast<std::int32_t>(value / 1000.0);
        const auto found = state_->gets.find(index);
        const bool newest = found != state_->gets.end() && value == index * 1000.0 + found->second;
        EXPECT_TRUE(newest) << "value " << value << " answers an older request";
        return newest ? index : -1;
    }

private:
    template <class F>
    void With(F change) {
        const std::lock_guard lock(state_->mutex);
        change(*state_);
    }
    std::shared_ptr<ModuleState> state_;
};

// A session on the fake mainframe's module in slot 3, with the short time-out.
struct Session {
    explicit Session(const std::string& host) {
        initialized = StatusOf(
            [&] { return root.Initialize(Resource(host), false, false, RealOptions("3=x")); });
        root.Session->GetErrorQueue().SetThrowFlags(false, false);
        root.Session->GetSlotManager().SetTimeout(0, kTimeoutNs);
    }
    ~Session() { root.Close(); }

    // One get of channel `name`'s aperture time: its status, and the value on success.
    std::int32_t Get(const std::string& name, double* value) {
        LibMultifunctionCounterChannel& channel = *root.Counter->Channels->Item.Get(name);
        return StatusOf([&] { return channel.get_ApertureTime(value); });
    }

    ImpMultifunction root;
    std::int32_t initialized = -1;
};

// How the module loses requests, then answers again.
struct Loss {
    const char* name;
    int lostReplies;      // aperture-time replies lost first
    int lostStepReplies;  // step replies lost after them
    int silentCalls;      // calls made in a silence in which every request is lost ...
    int answeredFirst;    // ... but for the replies of its first requests ...
    int answeredLast;     // ... and of its last, which go out at its end
};

constexpr int kAll = 1000;

// Each case: the loss, then calls until one succeeds (bounded), then calls that must all
// succeed. The calls during a loss fail; once the module answers again, at most two fail, and
// every value a call returns answers that call's own request.
TEST(LostRequests, ASessionRecoversByItselfOnceTheModuleAnswersAgain) {
    // As many calls as a silence of 4 s holds at the driver's shortest time-out of 250 ms: more
    // than the step codes last.
    constexpr int kSilence = 16;
    const Loss losses[] = {
        {"one reply lost", 1, 0, 0, 0, 0},
        {"one reply lost, then one step reply", 1, 1, 0, 0, 0},
        {"one reply lost, then two step replies", 1, 2, 0, 0, 0},
        {"one reply lost, then a step reply of every code", 1,
         static_cast<int>(stack::kStepRequestCodes.size()), 0, 0, 0},
        {"a silence, its requests lost", 0, 0, kSilence, 0, 0},
        {"a silence, the first request answered at its end", 0, 0, kSilence, 1, 0},
        {"a silence, the first three answered at its end", 0, 0, kSilence, 3, 0},
        {"a silence, the first five answered at its end", 0, 0, kSilence, 5, 0},
        {"a silence, the last request answered at its end", 0, 0, kSilence, 0, 1},
        {"a silence, the last three answered at its end", 0, 0, kSilence, 0, 3},
        {"a silence, every request answered at its end", 0, 0, kSilence, kAll, 0},
    };
    int host = 0;
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        FakeMainframe fake(LoopbackHost(host++ % test::kLoopbackCount));
        LossyModule module(fake);
        Session session(fake.Host());
        ASSERT_STATUS(0, session.initialized);
        double value = -1.0;
        ASSERT_STATUS(0, session.Get("CH1", &value));
        module.CheckNewest(value);

        // The loss: lost replies cost a call each; a silence fails every call made in it.
        module.LoseReplies(loss.lostReplies);
        module.LoseStepReplies(loss.lostStepReplies);
        for (int lost = 0; lost < loss.lostReplies + loss.lostStepReplies; ++lost) {
            EXPECT_STATUS(kNetworkTimeout, session.Get("CH1", &value)) << "call " << lost;
        }
        if (loss.silentCalls > 0) {
            module.StartSilence();
            for (int call = 0; call < loss.silentCalls; ++call) {
                EXPECT_STATUS(kNetworkTimeout, session.Get("CH1", &value));
            }
            module.EndSilence(loss.answeredFirst, loss.answeredLast);
        }

        // Answering again: at most two calls fail, then every call succeeds with its own value.
        int failed = 0;
        bool answered = false;
        for (int call = 0; call < 20; ++call) {
            const std::int32_t status = session.Get("CH1", &value);
            if (status == 0) {
                module.CheckNewest(value);
                answered = true;
            } else {
                EXPECT_STATUS(kNetworkTimeout, status);
                EXPECT_FALSE(answered) << "call " << call << " failed after one succeeded";
                ++failed;
            }
        }
        EXPECT_LE(failed, 2);
        EXPECT_EQ(0, fake.ProtocolErrors());
    }
}

// Four threads, each on its own channel, share one session (taking turns as the driver's
// session lock makes them) while the module loses replies and step replies, answers step
// requests late, and falls silent now and then for some calls. Every value a call returns answers
// its own request; once the module behaves, every call succeeds.
TEST(LostRequests, FourThreadsThroughRandomLossesNeverGetAnotherRequestsValue) {
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 150;
    FakeMainframe fake(LoopbackHost(0));
    LossyModule module(fake);
    Session session(fake.Host());
    ASSERT_STATUS(0, session.initialized);

    std::mutex turns;  // the session lock
    std::mt19937 random(38);
    std::atomic<int> succeeded{0}, failed{0};
    int made = 0, silentCallsLeft = 0;  // under the turn
    std::vector<std::int32_t> indexOf(kThreads, -1);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    auto work = [&](int thread) {
        const std::string name = "CH" + std::to_string(thread + 1);
        for (int call = 0; call < kCallsPerThread && Clock::now() < deadline; ++call) {
            const std::lock_guard lock(turns);
            // Now and then a fault, drawn under the turn so that the draws are reproducible in
            // order; a silence lasts some calls of any thread.
            const int draw = static_cast<int>(random() % 100);
            if (silentCallsLeft > 0) {
                // the silence goes on
            } else if (draw < 3) {
                module.LoseReplies(1);
            } else if (draw < 5) {
                module.LoseStepReplies(1 + draw % 2);
            } else if (draw < 7) {
                module.DelayNextStepReply(kTimeout + milliseconds(30));
            } else if (draw == 7) {
                module.StartSilence();
                silentCallsLeft = 2 + call % 10;
            }
            ++made;
            double value = -1.0;
            const std::int32_t status = session.Get(name, &value);
            if (silentCallsLeft > 0 && --silentCallsLeft == 0) {
                module.EndSilence(call % 3, call % 2);
            }
            if (status == 0) {
                ++succeeded;
                const std::int32_t index = module.CheckNewest(value);
                EXPECT_TRUE(indexOf[thread] == -1 || indexOf[thread] == index)
                    << name << " got the value of channel index " << index;
                indexOf[thread] = index;
            } else {
                ++failed;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(work, t);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_GT(succeeded.load(), made / 2) << failed.load() << " of " << made << " failed";
    std::vector<std::int32_t> indices = indexOf;
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(indices.end(), std::adjacent_find(indices.begin(), indices.end()))
        << "two threads got values of one channel";

    // The module behaves again: after at most two failures, every call succeeds.
    module.Behave();
    int tailFailed = 0;
    bool answered = false;
    for (int call = 0; call < 12; ++call) {
        double value = -1.0;
        const std::string name = "CH" + std::to_string(call % kThreads + 1);
        if (session.Get(name, &value) == 0) {
            module.CheckNewest(value);
            answered = true;
        } else {
            EXPECT_FALSE(answered) << "call " << call << " failed after one succeeded";
            ++tailFailed;
        }
    }
    EXPECT_LE(tailFailed, 2);
    EXPECT_EQ(0, fake.ProtocolErrors());
}

// A module that sends some replies twice: the copy is dropped before the next request goes out,
// so no call of either of two threads, each on its own channel, gets another request's value.
TEST(LostRequests, DuplicatedRepliesNeverBecomeAnotherCallsValue) {
    FakeMainframe fake(LoopbackHost(1));
    LossyModule module(fake);
    Session session(fake.Host());
    ASSERT_STATUS(0, session.initialized);
    module.DuplicateEvery(7);
    std::mutex turns;  // the session lock
    std::atomic<int> failed{0}, wrong{0};
    auto work = [&](const std::string& name) {
        std::int32_t index = -1;
        for (int call = 0; call < 200; ++call) {
            const std::lock_guard lock(turns);
            double value = -1.0;
            if (session.Get(name, &value) != 0) {
                ++failed;
                continue;
            }
            const std::int32_t named = module.CheckNewest(value);
            wrong += named < 0 || (index >= 0 && named != index) ? 1 : 0;
            index = named;
        }
    };
    std::thread first(work, "CH1"), second(work, "CH2");
    first.join();
    second.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(0, fake.ProtocolErrors());
}

}  // namespace
}  // namespace zelk::coretest
