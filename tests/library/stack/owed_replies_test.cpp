// The owed-reply bookkeeping of one node, without a network: which request a reply answers, what
// becomes of the requests before it, given-up and resumed requests, the step request's code and a
// held-back request.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "owed_replies.h"
#include "protocol.h"
#include "stack_errors.h"

namespace zelk::stack::testing {
namespace {

using Taker = OwedReplies::Taker;

constexpr uint32_t kA = ReplyCode(0x00090101);
constexpr uint32_t kB = ReplyCode(0x00090202);
constexpr uint32_t kC = ReplyCode(0x00090303);

// Replies come in request order, and the reply in hand answers the oldest owed request of its
// code; the requests owed before that one are lost. A sequence of requests (+ awaited, - given up
// at once), replies and what each reply is taken for.
TEST(OwedReplies, AReplyAnswersTheOldestOwedRequestOfItsCodeAndForgetsThoseBefore) {
    struct Sent {
        uint32_t code;
        bool awaited;
    };
    struct Taken {
        uint32_t code;
        Taker taker;
        size_t owedAfter;
        bool inStepAfter;
    };
    struct Case {
        const char* name;
        std::vector<Sent> sent;
        std::vector<Taken> replies;
    };
    const Case cases[] = {
        {"in order",
         {{kA, true}, {kB, true}},
         {{kA, Taker::Caller, 1, true}, {kB, Taker::Caller, 0, true}}},
        {"the first lost", {{kA, true}, {kB, true}}, {{kB, Taker::Caller, 0, true}}},
        {"a code owed by none",
         {{kA, true}},
         {{kC, Taker::None, 1, true}, {kA, Taker::Caller, 0, true}}},
        {"a given-up reply, then the caller's of the same code",
         {{kA, false}, {kA, true}},
         {{kA, Taker::Dropped, 1, true}, {kA, Taker::Caller, 0, true}}},
        // The code alone cannot tell whether the given-up reply was lost: it is taken as the
        // given-up one, never as the caller's.
        {"a given-up reply lost, then the caller's of the same code",
         {{kA, false}, {kA, true}},
         {{kA, Taker::Dropped, 1, true}}},
        {"a given-up reply lost, and a step request's reply",
         {{kA, false}, {kB, true}},
         {{kB, Taker::Caller, 0, true}}},
        {"given-up replies behind an awaited one",
         {{kA, true}, {kB, false}, {kC, false}},
         {{kA, Taker::Caller, 2, false}, {kC, Taker::Dropped, 0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwedReplies owed;
        for (const Sent& s : c.sent) {
            owed.Add(s.code, s.awaited);
        }
        for (const Taken& t : c.replies) {
            EXPECT_EQ(t.taker, owed.Take(t.code));
            EXPECT_EQ(t.owedAfter, owed.Size());
            EXPECT_EQ(t.inStepAfter, owed.InStep());
        }
    }
}

TEST(OwedReplies, AGivenUpRequestPutsTheNodeOutOfStepUntilItsReplyOrALaterOneComes) {
    OwedReplies owed;
    owed.Add(kA, true);
    EXPECT_TRUE(owed.InStep());
    EXPECT_TRUE(owed.Awaited());
    owed.GiveUp(kB);  // nothing of that code: no change
    EXPECT_TRUE(owed.InStep());
    owed.GiveUp(kA);
    EXPECT_FALSE(owed.InStep());
    EXPECT_FALSE(owed.Awaited());
    EXPECT_EQ(1u, owed.Size());  // owed still, however long it takes

    // A caller that waits again without a new request takes its request up again.
    owed.Resume(kA);
    EXPECT_TRUE(owed.InStep());
    EXPECT_EQ(Taker::Caller, owed.Take(kA));
}

TEST(OwedReplies, ResumingTakesUpTheNewestGivenUpRequestOfTheCodeOnlyWhenNoneIsAwaited) {
    OwedReplies owed;
    owed.Add(kA, false);
    owed.Add(kA, false);
    owed.Resume(kA);
    owed.Resume(kA);  // one of the code is awaited already
    EXPECT_FALSE(owed.InStep());
    EXPECT_EQ(Taker::Dropped, owed.Take(kA));  // the older one stayed given up
    EXPECT_TRUE(owed.InStep());
    EXPECT_EQ(Taker::Caller, owed.Take(kA));
}

// The step request's reply must be known for its own: no owed request has its reply code, and it
// is not the call's own code. With every step code owed there is none; a step request that goes
// just ahead of the call then differs from the newest owed request and from the call.
TEST(OwedReplies, TheStepRequestIsOfACodeThatNoOwedRequestHas) {
    struct Case {
        std::vector<uint32_t> owedRequests;  // given up, oldest first
        uint32_t call;
        uint32_t step;   // StepRequestFor
        uint32_t ahead;  // StepRequestAhead
    };
    const uint32_t type = kGetModuleTypeRequest, text = kGetModuleTextRequest,
                   flag = kGetSlotFlagRequest, serial = kGetSerialNumberRequest,
                   count = kGetErrorCountRequest, other = 0x00090101;
    const Case cases[] = {
        {{}, other, type, type},
        {{other}, other, type, type},
        {{type}, other, text, text},
        {{other, type}, other, text, text},
        {{type, other}, other, text, text},
        {{other}, type, text, text},
        {{type}, text, flag, flag},
        {{text}, type, flag, flag},
        {{flag}, type, text, text},
        // One lost request of each of the first codes, in any order: a free code is left.
        {{other, type, text}, other, flag, flag},
        {{text, other, type, flag}, other, serial, serial},
        {{type, text, flag, serial}, other, count, count},
        {{type, text, flag, serial}, count, 0, type},
        {{type, text, flag, serial, count}, other, 0, type},
        {{count, serial, flag, text, type}, other, 0, text},
    };
    for (const Case& c : cases) {
        OwedReplies owed;
        for (uint32_t request : c.owedRequests) {
            owed.Add(ReplyCode(request), false);
        }
        EXPECT_EQ(c.step, owed.StepRequestFor(c.call))
            << std::hex << "call 0x" << c.call << ", owed " << c.owedRequests.size();
        EXPECT_EQ(c.ahead, owed.StepRequestAhead(c.call))
            << std::hex << "call 0x" << c.call << ", owed " << c.owedRequests.size();
    }
}

TEST(OwedReplies, AHeldBackRequestFailsTheReceiveOfItsCodeOnce) {
    OwedReplies owed;
    EXPECT_EQ(0, owed.TakeHeldBack(kA));
    owed.HoldBack(kA, StackErrors::Timeout);
    EXPECT_EQ(0, owed.TakeHeldBack(kB));
    EXPECT_EQ(StackErrors::Timeout, owed.TakeHeldBack(kA));
    EXPECT_EQ(0, owed.TakeHeldBack(kA));
    owed.HoldBack(kA, StackErrors::OutOfResources);
    owed.ForgetHeldBack();
    EXPECT_EQ(0, owed.TakeHeldBack(kA));
}

TEST(OwedReplies, TheBoundIsReachedAtItsSizeAndClearingForgetsEverything) {
    OwedReplies owed;
    for (size_t i = 0; i + 1 < kMaxOwedReplies; ++i) {
        owed.Add(kA, false);
    }
    EXPECT_FALSE(owed.Full());
    owed.Add(kB, true);
    EXPECT_TRUE(owed.Full());
    owed.HoldBack(kC, StackErrors::Timeout);
    owed.Clear();
    EXPECT_EQ(0u, owed.Size());
    EXPECT_TRUE(owed.InStep());
    EXPECT_FALSE(owed.Awaited());
    EXPECT_EQ(0, owed.TakeHeldBack(kC));
}

}  // namespace
}  // namespace zelk::stack::testing
