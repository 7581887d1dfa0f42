// The hand-over of measurement values as SAFEARRAYs (driver/ResultArrays.h): the arrays' shape,
// each made by its own length, and the caller's arrays replaced only when all new ones are
// complete and every old one can be destroyed, each once.
#include <array>
#include <span>
#include <vector>

#include "capability_test_support.h"
#include "driver/ResultArrays.h"

namespace zelk::driver_test {
namespace {

using driver::HandOutArrays;

// The tests share this wrapper so that they can pass brace lists; ownership of whatever ends up in
// the three variables stays with the test that supplied them.
class ResultArraysTest : public DriverComTest {
protected:
    // Hands the three lists out into the three variables.
    HRESULT HandOut(const std::vector<double>& data, const std::vector<double>& times,
                    const std::vector<double>& fractions, SAFEARRAY** dataTarget,
                    SAFEARRAY** timeTarget, SAFEARRAY** fractionTarget) {
        // The spans only view the vectors. A temporary such as {1.0} in a test lives until the end
        // of the statement that calls HandOut, so the views hold for the whole call.
        const std::array<std::span<const double>, 3> values = {data, times, fractions};
        // Lists and variables are paired by position, so this order must match the one in values.
        const std::array<SAFEARRAY**, 3> targets = {dataTarget, timeTarget, fractionTarget};
        return HandOutArrays(values, targets);
    }
};

TEST_F(ResultArraysTest, EachArrayHasItsOwnListsLengthAndAnEmptyListAnEmptyArray) {
    // Times and fractions are copied each by its own length, never one by the other's.
    const struct {
        const char* name;
        std::vector<double> data, times, fractions;
    } cases[] = {
        {"equal lengths", {1.5, 2.5, 3.5}, {0.5, 1.5}, {0.25, 0.75}},
        {"fewer fractions than times", {1.0}, {0.5, 1.5, 2.5}, {0.25}},
        {"more fractions than times", {}, {0.5}, {0.25, 0.5, 0.75, 1.0}},
        {"all empty", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayVariables out;
        // The third case shows the lengths kept apart: one time and four fractions, so sizing the
        // fractions by the times would hand out 1 element instead of 4.
        ASSERT_STATUS(S_OK,
                      HandOut(c.data, c.times, c.fractions, &out.data, &out.time, &out.fraction));
        ExpectResultArray(out.data, c.data);
        ExpectResultArray(out.time, c.times);
        ExpectResultArray(out.fraction, c.fractions);
    }
}

TEST_F(ResultArraysTest, TheCallersArraysAreDestroyedEachOnceAndReplaced) {
    FreeRecorder& recorder = FreeRecorder::Instance();
    ArrayVariables out;
    out.data = NewArray({9.0});
    out.time = NewArray({8.0, 7.0});
    out.fraction = out.time;  // one array in two variables
    // The hand-over overwrites the variables, so the old pointers are kept here. Afterwards they
    // serve only as addresses to look up, since the arrays behind them are gone.
    SAFEARRAY* const oldData = out.data;
    SAFEARRAY* const oldTime = out.time;
    // Recording covers the hand-over alone, so frees made before or after it do not count.
    recorder.Start();
    ASSERT_STATUS(S_OK, HandOut({1.0}, {2.0}, {3.0}, &out.data, &out.time, &out.fraction));
    recorder.Stop();
    EXPECT_EQ(1, recorder.FreesOf(oldData));
    // This array sat in two variables, so destroying once for each variable would give 2 here.
    EXPECT_EQ(1, recorder.FreesOf(oldTime));
    ExpectResultArray(out.data, {1.0});
    ExpectResultArray(out.time, {2.0});
    ExpectResultArray(out.fraction, {3.0});
    EXPECT_NE(out.time, out.fraction);
}

TEST_F(ResultArraysTest, OneVariableGivenTwiceKeepsTheLastArray) {
    ArrayVariables out;
    SAFEARRAY* shared = nullptr;
    // The second and third targets are the same address, so the array of {2.0} is superseded by
    // the one of {3.0}.
    ASSERT_STATUS(S_OK, HandOut({1.0}, {2.0}, {3.0}, &out.data, &shared, &shared));
    out.time = shared;
    ExpectResultArray(out.data, {1.0});
    ExpectResultArray(out.time, {3.0});
}

TEST_F(ResultArraysTest, ALockedArrayFailsTheHandOverAndLeavesEveryVariableAsPassed) {
    FreeRecorder& recorder = FreeRecorder::Instance();
    ArrayVariables out;
    out.data = NewArray({9.0});
    out.time = NewArray({8.0});
    out.fraction = NewArray({7.0});
    SAFEARRAY* const passed[] = {out.data, out.time, out.fraction};
    // Each position is locked in turn. With the last one locked, the test shows that the first two
    // are not destroyed before the third is found to be locked.
    for (SAFEARRAY* locked : passed) {
        ASSERT_STATUS(S_OK, SafeArrayLock(locked));
        recorder.Start();
        EXPECT_STATUS(DISP_E_ARRAYISLOCKED,
                      HandOut({1.0, 2.0}, {3.0}, {4.0}, &out.data, &out.time, &out.fraction));
        recorder.Stop();
        // Unlocking before the next round leaves exactly one locked array per round.
        ASSERT_STATUS(S_OK, SafeArrayUnlock(locked));
        EXPECT_EQ(passed[0], out.data);
        EXPECT_EQ(passed[1], out.time);
        EXPECT_EQ(passed[2], out.fraction);
        for (SAFEARRAY* array : passed) {
            EXPECT_EQ(0, recorder.FreesOf(array));  // none of the caller's arrays destroyed
        }
    }
    ExpectResultArray(out.data, {9.0});
    ExpectResultArray(out.time, {8.0});
    ExpectResultArray(out.fraction, {7.0});
}

TEST_F(ResultArraysTest, ListsAndVariablesMustMatchInNumber) {
    SAFEARRAY* target = nullptr;
    const std::vector<double> values = {1.0};
    // Both spans view one vector, as only the counts matter: two lists against one variable.
    const std::array<std::span<const double>, 2> two = {values, values};
    const std::array<SAFEARRAY**, 1> one = {&target};
    EXPECT_STATUS(E_INVALIDARG, HandOutArrays(two, one));
    EXPECT_EQ(nullptr, target);
}

}  // namespace
}  // namespace zelk::driver_test
