// Replies that come after their caller gave up: a later call never reports success with an
// earlier call's data, a reply that never comes leaves no code failing for good, with the error
// queue throwing and not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "implementation/Multifunction.h"
#include "implementation/MultifunctionCounter.h"
#include "library/LibrarySession.h"

namespace zelk::coretest {
namespace {

using std::chrono::milliseconds;

constexpr std::int32_t kNetworkTimeout = Code(0xBAAD001Au);
constexpr std::uint32_t kGetApertureTime = 0x90301;
constexpr std::uint32_t kGetAverageCount = 0x90303;
constexpr std::int32_t kAverageCount = 40;

// The session's time-out is 300 ms (RealOptions); a late reply comes 150 ms after its caller gave
// up, inside the next call's wait.
constexpr milliseconds kLate(450);
// A pause that stands for "long enough": a given-up request stays owed four times as long as its
// caller waited, and is taken as lost after that. The pause is measured from the call before it
// (whose wait stretches on a busy machine).
constexpr milliseconds kForgetPause(-1);
constexpr int kOwedWaits = 4;

// How the module treats the n-th aperture-time request (from 1).
enum class Answer { Now, Late, Never };

// One call of a case: the aperture time (answered n * 0.25 for the n-th request) or the average
// count (another code), after a pause; the status it must end with and, on success, for the
// aperture time, the request number whose answer it must return.
struct Step {
    bool aperture;
    milliseconds pauseBefore;
    std::int32_t status;
    int answerOf;
};

struct Case {
    const char* name;
    std::vector<Answer> answers;  // by request number; later requests are answered at once
    std::vector<Step> steps;
};

constexpr Step Get(std::int32_t status, int answerOf, milliseconds pause = milliseconds(0)) {
    return {true, pause, status, answerOf};
}
constexpr Step Other(milliseconds pause = milliseconds(0)) {
    return {false, pause, 0, 0};
}
constexpr Step TimesOut(milliseconds pause = milliseconds(0)) {
    return {true, pause, kNetworkTimeout, 0};
}

const std::vector<Case>& Cases() {
    using A = Answer;
    static const std::vector<Case> cases = {
        {"late reply already there when the same code is asked again",
         {A::Late},
         {TimesOut(), Get(0, 2, milliseconds(250)), Get(0, 3)}},
        {"late reply arriving in the middle of the next call of the same code",
         {A::Late},
         {TimesOut(), Get(0, 2), Get(0, 3)}},
        {"late reply, then another code", {A::Late}, {TimesOut(), Other(), Get(0, 2)}},
        {"two late replies", {A::Late, A::Late}, {TimesOut(), TimesOut(), Get(0, 3), Get(0, 4)}},
        // The next reply of that code may be the lost one arriving late: the call fails rather
        // than take it; once the lost one has had a time-out to come, the code works again.
        {"reply that never comes, then the same code",
         {A::Never},
         {TimesOut(), TimesOut(), Get(0, 3, kForgetPause), Get(0, 4)}},
        // A reply of another code shows the lost one will not come.
        {"reply that never comes, then another code",
         {A::Never},
         {TimesOut(), Other(), Get(0, 2), Get(0, 3)}},
    };
    return cases;
}

// The module: aperture-time requests answered by their number, scripted late or never; the
// average count always at once.
void ScriptModule(FakeMainframe& fake, std::vector<Answer> answers) {
    std::int32_t counterCount = 8, reserved = 0, dacCount = 2, dioCount = 16;
    fake.OnRequest(kAnySlot, kModuleConfiguration,
                   Reply::Values(0, "%4 %4 %4 %4", &counterCount, &reserved, &dacCount, &dioCount));
    std::int32_t average = kAverageCount;
    fake.OnRequest(kAnySlot, kGetAverageCount, Reply::Values(0, "%4", &average));
    auto number = std::make_shared<std::atomic<int>>(0);
    fake.OnRequest(kAnySlot, kGetApertureTime, [number, answers](const Request&) {
        const int n = ++*number;
        double value = n * 0.25;
        Reply reply = Reply::Values(0, "%8", &value);
        const Answer answer = n <= static_cast<int>(answers.size())
                                  ? answers[static_cast<std::size_t>(n) - 1]
                                  : Answer::Now;
        if (answer == Answer::Never) {
            return Reply::Stall();
        }
        return answer == Answer::Late ? reply.Delay(kLate) : reply;
    });
}

TEST(LateReplies, NoCallTakesAReplyOwedToACallThatGaveUp) {
    for (const bool throwing : {true, false}) {
        int host = 0;  // one address per case
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(c.name) + (throwing ? ", throwing" : ", not throwing"));
            FakeMainframe fake(LoopbackHost(host++));
            ScriptModule(fake, c.answers);
            ImpMultifunction root;
            ASSERT_STATUS(0, StatusOf([&] {
                              return root.Initialize(Resource(fake.Host()), false, false,
                                                     RealOptions("3=x"));
                          }));
            root.Session->GetErrorQueue().SetThrowFlags(throwing, false);
            LibMultifunctionCounterChannel& channel = *root.Counter->Channels->Item.Get("CH1");
            int step = 0;
            std::chrono::steady_clock::duration lastCall{};
            for (const Step& s : c.steps) {
                SCOPED_TRACE("step " + std::to_string(++step));
                std::this_thread::sleep_for(s.pauseBefore == kForgetPause
                                                ? kOwedWaits * lastCall + milliseconds(300)
                                                : s.pauseBefore);
                const auto start = std::chrono::steady_clock::now();
                if (s.aperture) {
                    double value = -1.0;
                    EXPECT_STATUS(s.status,
                                  StatusOf([&] { return channel.get_ApertureTime(&value); }));
                    if (s.status == 0) {
                        EXPECT_EQ(s.answerOf * 0.25, value);
                    }
                } else {
                    std::int32_t value = -1;
                    EXPECT_STATUS(0, StatusOf([&] { return channel.get_AverageCount(&value); }));
                    EXPECT_EQ(kAverageCount, value);
                }
                lastCall = std::chrono::steady_clock::now() - start;
            }
            EXPECT_EQ(0, fake.ProtocolErrors());
            ASSERT_STATUS(0, StatusOf([&] { return root.Close(); }));
        }
    }
}

}  // namespace
}  // namespace zelk::coretest
