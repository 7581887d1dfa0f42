/*
 * Exercises the C interface of the session layer: creating and disposing handles, the data
 * pointer, the error record and the lock. A test obtains its handles from a shared helper, drives
 * the calls directly and disposes the handles at the end, so sessions do not pile up from one test
 * to the next. The lock tests run further threads against one session and use short sleeps to show
 * that a thread is blocked and bounded waits to show that it gets through. Those threads capture
 * the test's locals by reference, so they have to be joined before the test function returns.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../bounded_thread.h"
#include "ivi/ivi_session.h"
#include "status_assertions.h"
#include "visa/visa_types.h"

namespace {

using zelk::test::BoundedThread;

// The status expected wherever a handle names no live session. The cast is needed because the
// value has its top bit set and ViStatus is signed.
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190UL);

// Waits up to 5 s for a flag that another thread sets.
bool WaitFor(const std::atomic<bool>& flag) {
    // The limit is 500 rounds of 10 ms, so a thread that never sets the flag fails the test
    // instead of hanging it.
    for (int i = 0; i < 500 && !flag.load(); ++i) {
        Sleep(10);
    }
    // The flag is read once more, which catches one that was set during the last sleep.
    return flag.load();
}

// The caller owns the returned handle and has to dispose it. The checks are EXPECT and not ASSERT
// because a fatal assertion returns without a value, which a function with a result does not
// allow.
ViSession NewSession() {
    ViSession session = VI_NULL;
    EXPECT_STATUS(VI_SUCCESS, IviSession_New(&session));
    EXPECT_NE(static_cast<ViSession>(VI_NULL), session);
    return session;
}

// The sizes and signs are checked while compiling, so a wrong type definition stops the build
// before a test can run. Only the three value checks at the end are made at run time.
TEST(VisaTypesTest, HaveTheWindowsSizes) {
    static_assert(sizeof(ViInt32) == 4 && sizeof(ViUInt32) == 4 && sizeof(ViStatus) == 4);
    static_assert(sizeof(ViSession) == 4 && sizeof(ViAttr) == 4 && sizeof(ViBoolean) == 2);
    static_assert(sizeof(ViInt16) == 2 && sizeof(ViReal64) == 8 && sizeof(ViInt64) == 8);
    static_assert(sizeof(ViAddr) == sizeof(void*) && sizeof(ViChar) == 1);
    // Converting -1 shows the sign of a type: ViInt32 keeps it negative, while the unsigned
    // ViSession turns it into 4294967295.
    static_assert(static_cast<ViInt32>(-1) < 0 && static_cast<ViSession>(-1) > 0);
    EXPECT_EQ(1, VI_TRUE);
    EXPECT_EQ(0, VI_FALSE);
    EXPECT_EQ(-1074130544L, kInvalidSession);  // 0xBFFA1190 as a signed ViStatus
}

TEST(IviSessionTest, UnknownZeroAndDisposedHandlesAreRefused) {
    // A handle that was valid once, so the loop also covers use after disposal and a second
    // Dispose.
    const ViSession disposed = NewSession();
    ASSERT_STATUS(VI_SUCCESS, IviSession_Dispose(disposed));
    // The three kinds are the null handle, a disposed one and a number far beyond the last one
    // handed out.
    for (ViSession handle : {static_cast<ViSession>(VI_NULL), disposed, disposed + 100000}) {
        SCOPED_TRACE(::testing::Message() << "handle " << handle);
        ViAddr data = nullptr;
        ViBoolean hasLock = VI_FALSE;
        EXPECT_STATUS(kInvalidSession, IviSession_Dispose(handle));
        EXPECT_STATUS(kInvalidSession, IviSession_SetDataPtr(handle, &data));
        EXPECT_STATUS(kInvalidSession, IviSession_GetDataPtr(handle, &data));
        EXPECT_STATUS(kInvalidSession, IviSession_Lock(handle, nullptr));
        // A refused Lock must leave the caller's flag at VI_FALSE. Otherwise the caller would
        // believe that it holds a lock and would later try to give it back.
        EXPECT_STATUS(kInvalidSession, IviSession_Lock(handle, &hasLock));
        EXPECT_EQ(VI_FALSE, hasLock);
        EXPECT_STATUS(kInvalidSession, IviSession_Unlock(handle, nullptr));
        if (handle != VI_NULL) {  // session 0 has an error record of its own
            // The start value 1 is a marker: it is still there after the refused GetError, which
            // shows that nothing is written for an unknown session.
            ViStatus code = 1;
            EXPECT_STATUS(kInvalidSession, IviSession_SetError(handle, -5, "x"));
            EXPECT_STATUS(kInvalidSession, IviSession_GetError(handle, 0, &code, nullptr));
            EXPECT_EQ(1, code);
            EXPECT_STATUS(kInvalidSession, IviSession_ClearError(handle));
        }
    }
    // A null output pointer has a status of its own, different from the one for a bad handle. The
    // second check needs a live session, so that the pointer is the only thing wrong with the
    // call.
    EXPECT_STATUS(static_cast<ViStatus>(0xBFFA0058UL), IviSession_New(nullptr));
    const ViSession live = NewSession();
    EXPECT_STATUS(static_cast<ViStatus>(0xBFFA0058UL), IviSession_GetDataPtr(live, nullptr));
    EXPECT_STATUS(VI_SUCCESS, IviSession_Dispose(live));
}

// All 20 sessions of a round are disposed before the next round starts, which gives the
// implementation every chance to hand an old number out again. Over three rounds the set must take
// 60 different handles.
TEST(IviSessionTest, HandlesAreNeverReused) {
    std::set<ViSession> seen;
    for (int round = 0; round < 3; ++round) {
        std::vector<ViSession> sessions;
        for (int i = 0; i < 20; ++i) {
            sessions.push_back(NewSession());
            // insert returns false in second when the handle is already in the set, so a repeated
            // number fails here and is printed.
            EXPECT_TRUE(seen.insert(sessions.back()).second) << sessions.back();
        }
        for (ViSession session : sessions) {
            EXPECT_STATUS(VI_SUCCESS, IviSession_Dispose(session));
        }
    }
}

TEST(IviSessionTest, EachSessionKeepsOnePointerSizedWord) {
    const ViSession first = NewSession();
    const ViSession second = NewSession();
    // Starts at a value other than null, so that the check below proves that GetDataPtr wrote the
    // null.
    ViAddr data = reinterpret_cast<ViAddr>(0x1);
    EXPECT_STATUS(VI_SUCCESS, IviSession_GetDataPtr(first, &data));
    EXPECT_EQ(nullptr, data);  // a new session's word is 0

    // Both halves of this value are in use, so storage of only 32 bits would return 0x76543210 and
    // fail the comparison.
    const auto wide = reinterpret_cast<ViAddr>(static_cast<std::uintptr_t>(0xFEDCBA9876543210ULL));
    EXPECT_STATUS(VI_SUCCESS, IviSession_SetDataPtr(first, wide));
    // The second session is written between the write and the read of the first, so a word shared
    // by both would show up as 0x1234 in the first.
    EXPECT_STATUS(VI_SUCCESS, IviSession_SetDataPtr(second, reinterpret_cast<ViAddr>(0x1234)));
    EXPECT_STATUS(VI_SUCCESS, IviSession_GetDataPtr(first, &data));
    EXPECT_EQ(wide, data);
    EXPECT_STATUS(VI_SUCCESS, IviSession_GetDataPtr(second, &data));
    EXPECT_EQ(reinterpret_cast<ViAddr>(0x1234), data);
    IviSession_Dispose(first);
    IviSession_Dispose(second);
}

// For a positive size n, at most n - 1 characters and a NUL are written. The result is 0 when the
// whole text fits and otherwise the size needed, here 6 characters plus the NUL, so 7.
TEST(IviSessionTest, GetErrorCopiesByTheStringRule) {
    const ViSession session = NewSession();
    ASSERT_STATUS(VI_SUCCESS, IviSession_SetError(session, -1074135040L, "123456"));
    struct Case {
        ViInt32 bufferSize;
        bool nullBuffer;
        ViStatus result;
        const char* written;  // null: nothing written
    };
    // Size 6 is one short: five characters and the NUL are written and 7 is returned, while size 7
    // fits exactly and returns 0. Size 1 leaves room for the NUL alone. A size of zero or less, or
    // a null buffer, only asks for the size.
    const Case cases[] = {
        {4, false, 7, "123"},   {7, false, 0, "123456"},   {6, false, 7, "12345"},
        {1, false, 7, ""},      {0, false, 7, nullptr},    {-3, false, 7, nullptr},
        {10, true, 7, nullptr}, {100, false, 0, "123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "buffer size " << c.bufferSize);
        // The last case announces 100 bytes, more than the array has, which works because the text
        // and its NUL take only 7. A longer text in this test needs a larger array.
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        ViStatus code = 0;
        EXPECT_STATUS(c.result, IviSession_GetError(session, c.bufferSize, &code,
                                                    c.nullBuffer ? nullptr : buffer));
        // The code is delivered in all cases, also when no text is written.
        EXPECT_EQ(-1074135040L, code);
        if (c.written == nullptr) {
            EXPECT_EQ('#', buffer[0]);
        } else {
            EXPECT_STREQ(c.written, buffer);
            EXPECT_EQ('#', buffer[std::strlen(c.written) + 1]);  // nothing past the NUL
        }
    }
    // A null ErrorCode is tolerated.
    char buffer[16];
    EXPECT_STATUS(0, IviSession_GetError(session, sizeof buffer, nullptr, buffer));
    IviSession_Dispose(session);
}

TEST(IviSessionTest, ErrorRecordsAreKeptPerSessionAndForSessionZero) {
    const ViSession first = NewSession();
    const ViSession second = NewSession();
    ASSERT_STATUS(VI_SUCCESS, IviSession_SetError(VI_NULL, -11, "no session"));
    ASSERT_STATUS(VI_SUCCESS, IviSession_SetError(first, -22, "first"));
    // A second SetError on the same session replaces both the code and the text. This code is
    // positive, so the record is not limited to negative error values.
    ASSERT_STATUS(VI_SUCCESS, IviSession_SetError(first, 0x3FFA0065, "replaced"));
    // A null text is accepted and reads back as an empty string.
    ASSERT_STATUS(VI_SUCCESS, IviSession_SetError(second, -33, nullptr));

    struct Case {
        ViSession session;
        ViStatus code;
        const char* text;
    };
    for (const Case& c : {Case{VI_NULL, -11, "no session"}, Case{first, 0x3FFA0065, "replaced"},
                          Case{second, -33, ""}}) {
        // The old content makes the empty text of the second session a real check: the NUL must
        // have been written over the "j".
        char buffer[32] = "junk";
        ViStatus code = 0;
        EXPECT_STATUS(VI_SUCCESS, IviSession_GetError(c.session, sizeof buffer, &code, buffer));
        EXPECT_EQ(c.code, code) << c.session;
        EXPECT_STREQ(c.text, buffer);
    }

    EXPECT_STATUS(VI_SUCCESS, IviSession_ClearError(first));
    char buffer[32] = "junk";
    // Both outputs hold other values beforehand, so code 0 and the empty text must come from the
    // cleared record.
    ViStatus code = -1;
    EXPECT_STATUS(VI_SUCCESS, IviSession_GetError(first, sizeof buffer, &code, buffer));
    EXPECT_EQ(0, code);
    EXPECT_STREQ("", buffer);
    EXPECT_STATUS(VI_SUCCESS, IviSession_GetError(VI_NULL, sizeof buffer, &code, buffer));
    EXPECT_EQ(-11, code);  // clearing one record leaves the others

    // Session 0 is not created or disposed here, so its record is cleared by hand to keep it from
    // reaching later tests.
    EXPECT_STATUS(VI_SUCCESS, IviSession_ClearError(VI_NULL));
    IviSession_Dispose(first);
    IviSession_Dispose(second);
}

// Follows the number of holds the main thread has. Two plain locks give 2, the lock with a clear
// flag makes it 3, and the unlock with that flag brings it back to 2. The calls whose flag already
// says so change nothing, so exactly two plain unlocks must let the other thread in.
TEST(IviSessionTest, LockIsRecursivePerThreadAndFollowsCallerHasLock) {
    const ViSession session = NewSession();
    ASSERT_STATUS(VI_SUCCESS, IviSession_Lock(session, nullptr));
    ASSERT_STATUS(VI_SUCCESS, IviSession_Lock(session, nullptr));  // the same thread enters again

    ViBoolean hasLock = VI_FALSE;
    EXPECT_STATUS(VI_SUCCESS, IviSession_Lock(session, &hasLock));
    EXPECT_EQ(VI_TRUE, hasLock);
    EXPECT_STATUS(VI_SUCCESS, IviSession_Lock(session, &hasLock));  // flag set: no further hold
    EXPECT_STATUS(VI_SUCCESS, IviSession_Unlock(session, &hasLock));
    EXPECT_EQ(VI_FALSE, hasLock);
    EXPECT_STATUS(VI_SUCCESS,
                  IviSession_Unlock(session, &hasLock));  // flag clear: nothing released

    std::atomic<bool> otherLocked{false};
    BoundedThread other([&] {
        // An unlock by a thread that does not hold the lock releases nothing.
        EXPECT_STATUS(VI_SUCCESS, IviSession_Unlock(session, nullptr));
        EXPECT_STATUS(VI_SUCCESS, IviSession_Lock(session, nullptr));
        otherLocked = true;
        EXPECT_STATUS(VI_SUCCESS, IviSession_Unlock(session, nullptr));
    });
    // Gives the other thread time to reach its Lock. If it is slow the check passes all the same,
    // so the sleep can hide an error but not cause a false failure.
    Sleep(100);
    EXPECT_FALSE(otherLocked.load());
    EXPECT_STATUS(VI_SUCCESS, IviSession_Unlock(session, nullptr));
    Sleep(100);
    EXPECT_FALSE(otherLocked.load());  // still held once
    // This gives up the last hold, so only now can the other thread's Lock return.
    EXPECT_STATUS(VI_SUCCESS, IviSession_Unlock(session, nullptr));
    EXPECT_TRUE(WaitFor(otherLocked));
    // The thread uses session and otherLocked by reference, so it has to end before the session is
    // disposed and the locals go away.
    EXPECT_TRUE(other.Join());
    IviSession_Dispose(session);
}

TEST(IviSessionTest, DisposeWakesTheThreadsWaitingForTheLock) {
    const ViSession session = NewSession();
    ASSERT_STATUS(VI_SUCCESS, IviSession_Lock(session, nullptr));
    constexpr int kWaiters = 3;
    std::atomic<int> returned{0};
    // Each thread writes only its own element, so the vector needs no lock. The elements start as
    // VI_SUCCESS, so one that was never filled fails the check at the end.
    std::vector<ViStatus> results(kWaiters, VI_SUCCESS);
    std::vector<std::unique_ptr<BoundedThread>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        waiters.push_back(std::make_unique<BoundedThread>([&, i] {
            results[i] = IviSession_Lock(session, nullptr);
            // Counted after the result is stored, so a count of three means that all three results
            // are in place.
            ++returned;
        }));
    }
    Sleep(100);
    EXPECT_EQ(0, returned.load());
    // Disposed while this thread still holds the lock: the waiters must return with an error
    // instead of being given the lock.
    EXPECT_STATUS(VI_SUCCESS, IviSession_Dispose(session));
    for (int i = 0; i < 500 && returned.load() < kWaiters; ++i) {
        Sleep(10);
    }
    EXPECT_EQ(kWaiters, returned.load());
    for (auto& waiter : waiters) {
        ASSERT_TRUE(waiter->Join());
    }
    for (ViStatus result : results) {
        EXPECT_STATUS(kInvalidSession, result);
    }
    // The hold ended with the session, so the former holder's unlock is refused like any call on a
    // dead handle.
    EXPECT_STATUS(kInvalidSession, IviSession_Unlock(session, nullptr));
}

// An unlock wakes one waiter, which passes the lock on with its own unlock: one release by the
// holder brings every waiter through the lock in turn, one at a time.
TEST(IviSessionTest, OneReleaseBringsEveryWaiterThroughTheLockInTurn) {
    const ViSession session = NewSession();
    ASSERT_STATUS(VI_SUCCESS, IviSession_Lock(session, nullptr));
    constexpr int kWaiters = 8;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> passed{0};
    std::vector<std::unique_ptr<BoundedThread>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(std::make_unique<BoundedThread>([&] {
            EXPECT_STATUS(VI_SUCCESS, IviSession_Lock(session, nullptr));
            const int now = ++inside;
            int most = mostInside.load();
            // Raises the maximum without a lock. When another thread changed it first, the failed
            // exchange loads the new value into most, and the loop ends once that value is at
            // least now.
            while (now > most && !mostInside.compare_exchange_weak(most, now)) {
            }
            // Staying inside for a while makes a second thread that got in at the same time
            // visible in the count.
            Sleep(5);
            // Must come before the unlock. Afterwards the next thread could enter while this one
            // is still counted, and the maximum would read 2 although the lock had worked.
            --inside;
            ++passed;
            EXPECT_STATUS(VI_SUCCESS, IviSession_Unlock(session, nullptr));
        }));
    }
    Sleep(100);
    EXPECT_EQ(0, passed.load());
    // The main thread releases only this once, so the other seven waiters depend on the unlocks of
    // those before them.
    EXPECT_STATUS(VI_SUCCESS, IviSession_Unlock(session, nullptr));
    for (auto& waiter : waiters) {
        ASSERT_TRUE(waiter->Join());
    }
    EXPECT_EQ(kWaiters, passed.load());
    EXPECT_EQ(1, mostInside.load());
    IviSession_Dispose(session);
}

TEST(IviSessionTest, LockSerialisesThreadsAndErrorsStayConsistent) {
    const ViSession session = NewSession();
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    long counter = 0;  // guarded by the session lock only
    std::vector<std::unique_ptr<BoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<BoundedThread>([&, t] {
            const std::string text = "thread " + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                IviSession_Lock(session, nullptr);
                // The second hold tests the recursion count under contention. Both unlocks are
                // needed before another thread can enter.
                IviSession_Lock(session, nullptr);
                // The read and the write are separate steps on a plain long, so two threads inside
                // at once would lose an increment and the total would fall short of 4 x 500 =
                // 2000.
                const long seen = counter;
                counter = seen + 1;
                IviSession_Unlock(session, nullptr);
                IviSession_Unlock(session, nullptr);
                // Called outside the lock on purpose, so the threads' error records race and
                // SetError itself has to keep code and text together.
                IviSession_SetError(session, -t - 1, text.c_str());
            }
        }));
    }
    for (auto& thread : threads) {
        ASSERT_TRUE(thread->Join(30000));
    }
    EXPECT_EQ(kThreads * kRounds, counter);
    char buffer[32];
    ViStatus code = 0;
    ASSERT_STATUS(VI_SUCCESS, IviSession_GetError(session, sizeof buffer, &code, buffer));
    // Any of the four threads may have written last, so the code can be -1 to -4. The range is
    // checked first because the expected text is worked out from it: -3 belongs to "thread 2".
    ASSERT_TRUE(code <= -1 && code >= -kThreads) << code;
    EXPECT_EQ("thread " + std::to_string(-code - 1), buffer);  // code and text from one call
    IviSession_Dispose(session);
}

}  // namespace
