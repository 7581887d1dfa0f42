// Replies that come after their caller gave up, or never: a later call never reports success with
// an earlier call's data, however late the reply, and one lost reply costs one call, with the
// error queue throwing and not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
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

// Longer than a late reply was once awaited (sixteen times its caller's wait of 300 ms): a given-up
// request was then taken as lost, and its reply as the answer of a later request.
constexpr milliseconds kLongSilence(7000);

// How the module treats the n-th aperture-time request (from 1): at once; late, held back until
// the test lets the late replies go (the module answers nothing meanwhile, then everything
// queued, in order); or never.
enum class Answer { Now, Late, Never };

// When a step lets the held replies go: not at all, before its call, or 100 ms into its call.
enum class Release { No, Before, During };

// One call of a case: the aperture time (answered n * 0.25 for the n-th request) or the average
// count (another code); the status it must end with and, on success, for the aperture time, the
// request number whose answer it must return. A step with `silence` repeats its failing call
// until that long has passed since the first of them.
struct Step {
    bool aperture;
    std::int32_t status;
    int answerOf;
    Release release = Release::No;
    milliseconds silence{0};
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
Step TimesOutFor(milliseconds silence) {
    return {true, kNetworkTimeout, 0, Release::No, silence};
}

// A call after a give-up first sends a step request to the module and sends its own request only
// once that is answered. So where the module is still silent, the call fails without sending its
// get, and the later gets are numbered one lower than when every call sent its own.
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
        // The second call's step request waits behind the held reply and gets no answer: that
        // call sends no get, and the second get is answered at once.
        {"two late replies",
         {A::Late, A::Late},
         {TimesOut(), TimesOut(), Get(2, Release::During), Get(3)}},
        // The second call's step request shows that the lost reply will not come.
        {"reply that never comes, then the same code again and again",
         {A::Never},
         {TimesOut(), Get(2), Get(3), Get(4), Get(5)}},
        {"reply that never comes, then another code",
         {A::Never},
         {TimesOut(), Other(), Get(2), Get(3)}},
        {"reply lost among answered ones, then the same code again and again",
         {A::Now, A::Now, A::Never},
         {Get(1), Get(2), TimesOut(), Get(4), Get(5), Get(6)}},
        // During the silence only step requests follow the first get; then every queued reply
        // comes, in order.
        {"silence longer than a late reply was once awaited, then every queued reply",
         {A::Late},
         {TimesOutFor(kLongSilence), Get(2, Release::Before), Get(3), Get(4), Other(), Get(5)}},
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

// Makes the step's call once; true when it ended as the step says.
bool Call(LibMultifunctionCounterChannel& channel, const Step& s) {
    if (s.aperture) {
        double value = -1.0;
        const std::int32_t status = StatusOf([&] { return channel.get_ApertureTime(&value); });
        EXPECT_STATUS(s.status, status);
        if (s.status == 0) {
            EXPECT_EQ(s.answerOf * 0.25, value);
        }
        return status == s.status && (s.status != 0 || value == s.answerOf * 0.25);
    }
    std::int32_t value = -1;
    const std::int32_t status = StatusOf([&] { return channel.get_AverageCount(&value); });
    EXPECT_STATUS(0, status);
    EXPECT_EQ(kAverageCount, value);
    return status == 0 && value == kAverageCount;
}

TEST(LateReplies, NoCallTakesAReplyOwedToACallThatGaveUp) {
    for (const bool throwing : {true, false}) {
        int host = 0;
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(c.name) + (throwing ? ", throwing" : ", not throwing"));
            // One address per case; the addresses are used again when they run out.
            FakeMainframe fake(LoopbackHost(host++ % test::kLoopbackCount));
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
            for (const Step& s : c.steps) {
                SCOPED_TRACE("step " + std::to_string(++step));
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
                int calls = 0;
                // A silence of calls, each failing: bounded by its time, and by a count far above
                // what that time holds.
                bool asExpected = true;
                do {
                    asExpected = Call(channel, s);
                    ++calls;
                } while (asExpected && calls < 1000 &&
                         std::chrono::steady_clock::now() - start < s.silence);
                if (s.silence.count() > 0) {
                    EXPECT_LT(calls, 1000);
                }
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
