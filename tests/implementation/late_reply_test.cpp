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
#include "frames.h"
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

// How the module treats the n-th aperture-time request (from 1): at once; late, held back until
// the test lets the late replies go (after their callers gave up); or never.
enum class Answer { Now, Late, Never };

// When a step lets the held replies go: not at all, before its call, or 100 ms into its call.
enum class Release { No, Before, During };

// One call of a case: the aperture time (answered n * 0.25 for the n-th request) or the average
// count (another code); the status it must end with and, on success, for the aperture time, the
// request number whose answer it must return.
struct Step {
    bool aperture;
    std::int32_t status;
    int answerOf;
    Release release = Release::No;
    bool afterLostWait = false;  // pause first until a given-up request counts as lost
};

struct Case {
    const char* name;
    std::vector<Answer> answers;  // by request number; later requests are answered at once
    std::vector<Step> steps;
};

Step Get(int answerOf, Release release = Release::No) {
    return {true, 0, answerOf, release};
}
Step Other(Release release = Release::No) {
    return {false, 0, 0, release};
}
Step TimesOut() {
    return {true, kNetworkTimeout, 0};
}
Step GetAfterLostWait(int answerOf) {
    return {true, 0, answerOf, Release::No, true};
}

const std::vector<Case>& Cases() {
    using A = Answer;
    static const std::vector<Case> cases = {
        {"late reply already there when the same code is asked again",
         {A::Late},
         {TimesOut(), Get(2, Release::Before), Get(3)}},
        {"late reply arriving in the middle of the next call of the same code",
         {A::Late},
         {TimesOut(), Get(2, Release::During), Get(3)}},
        {"late reply, then another code", {A::Late}, {TimesOut(), Other(Release::During), Get(2)}},
        {"two late replies",
         {A::Late, A::Late},
         {TimesOut(), TimesOut(), Get(3, Release::During), Get(4)}},
        // The next reply of that code may be the lost one arriving late: the call fails rather
        // than take it; once the lost one has had its time to come, the code works again.
        {"reply that never comes, then the same code",
         {A::Never},
         {TimesOut(), TimesOut(), GetAfterLostWait(3), Get(4)}},
        // A reply of another code shows the lost one will not come.
        {"reply that never comes, then another code",
         {A::Never},
         {TimesOut(), Other(), Get(2), Get(3)}},
    };
    return cases;
}

// The module: aperture-time requests answered by their number, scripted late or never; the
// average count always at once.
void ScriptModule(FakeMainframe& fake, std::vector<Answer> answers,
                  std::shared_ptr<std::atomic<bool>> lateGate) {
    std::int32_t counterCount = 8, reserved = 0, dacCount = 2, dioCount = 16;
    fake.OnRequest(kAnySlot, kModuleConfiguration,
                   Reply::Values(0, "%4 %4 %4 %4", &counterCount, &reserved, &dacCount, &dioCount));
    std::int32_t average = kAverageCount;
    fake.OnRequest(kAnySlot, kGetAverageCount, Reply::Values(0, "%4", &average));
    auto number = std::make_shared<std::atomic<int>>(0);
    fake.OnRequest(kAnySlot, kGetApertureTime, [number, answers, lateGate](const Request&) {
        const int n = ++*number;
        double value = n * 0.25;
        Reply reply = Reply::Values(0, "%8", &value);
        const Answer answer = n <= static_cast<int>(answers.size())
                                  ? answers[static_cast<std::size_t>(n) - 1]
                                  : Answer::Now;
        if (answer == Answer::Never) {
            return Reply::Stall();
        }
        return answer == Answer::Late ? reply.HeldUntil(lateGate) : reply;
    });
}

TEST(LateReplies, NoCallTakesAReplyOwedToACallThatGaveUp) {
    for (const bool throwing : {true, false}) {
        int host = 0;  // one address per case
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(c.name) + (throwing ? ", throwing" : ", not throwing"));
            FakeMainframe fake(LoopbackHost(host++));
            auto lateGate = std::make_shared<std::atomic<bool>>(false);
            ScriptModule(fake, c.answers, lateGate);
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
                if (s.afterLostWait) {
                    // The wait stretches on a busy machine: measured, not assumed.
                    std::this_thread::sleep_for(stack::kOwedReplyWaits * lastCall +
                                                milliseconds(300));
                }
                if (s.release == Release::Before) {
                    *lateGate = true;
                    std::this_thread::sleep_for(milliseconds(100));
                }
                std::thread releaser;
                if (s.release == Release::During) {
                    releaser = std::thread([lateGate] {
                        std::this_thread::sleep_for(milliseconds(100));
                        *lateGate = true;
                    });
                }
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
                if (releaser.joinable()) {
                    releaser.join();
                }
            }
            EXPECT_EQ(0, fake.ProtocolErrors());
            *lateGate = true;
            ASSERT_STATUS(0, StatusOf([&] { return root.Close(); }));
        }
    }
}

}  // namespace
}  // namespace zelk::coretest
