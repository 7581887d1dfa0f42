// The generic COM entry body on the fake driver and its channels.
#include <gtest/gtest.h>

#include "framework_test_support.h"

namespace zelk::test {
namespace {

using framework::MessageId;

class EntryTest : public FrameworkTest {};

TEST_F(EntryTest, UninitialisedDriverAnswersMessage12UnlessTheMethodSkipsTheCheck) {
    FakeDriver* driver = nullptr;
    com::CComPtr<IFakeDriver> itf = CreateFakeDriver(&driver);
    ASSERT_NE(nullptr, itf.Get());

    double level = 5.0;
    EXPECT_STATUS(0x8004701D, itf->get_Level(&level));
    EXPECT_EQ(5.0, level);  // not zeroed: the check comes first
    const ErrorInformation info = TakeErrorInformation();
    EXPECT_TRUE(info.present);
    EXPECT_EQ(IID_IFakeDriver, info.iid);
    EXPECT_EQ("ZelkMultifunction: A connection to the instrument has not been established.",
              info.description);

    VARIANT_BOOL ready = VARIANT_TRUE;
    EXPECT_STATUS(S_OK, itf->get_Ready(&ready));
    EXPECT_EQ(VARIANT_FALSE, ready);
    EXPECT_FALSE(TakeErrorInformation().present);
}

}  // namespace
}  // namespace zelk::test
