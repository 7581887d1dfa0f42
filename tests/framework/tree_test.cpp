// The node tree on the fake driver: counted references, child arrays by kind, walks and their
// first-failure stops, detaching, paths and model checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "framework_test_support.h"

namespace zelk::test {
namespace {

using framework::CNode;
using framework::CRepCap;

// A tree of channel nodes is built under a fake driver, and the tests read back reference counts,
// live-object counts and the recorded hook log. The driver owns its children through one array per
// kind, and each attached child holds counted links back to the driver, so a full tree is a
// reference cycle that has to be detached explicitly. Tests usually attach, change or break one
// thing, then check what remains. Settings that shape the tree, such as channel counts and name
// mappings, must be in place before attaching. The fake channels' failure settings are static and
// therefore shared between tests.
class TreeTest : public DriverTest {
protected:
    // The failing names are static members, so a name left by one test would make a channel of the
    // next one fail. The result statics are not reset here; a test that changes one puts it back
    // itself.
    void SetUp() override {
        DriverTest::SetUp();
        FakeCounterChannel::failingName.clear();
        FakeDioChannel::failingName.clear();
    }

    // The physical names of a kind's children in index order.
    std::vector<std::string> Names(const char* className) {
        std::vector<std::string> names;
        // A kind whose array does not exist gives a null pointer and so an empty list, which looks
        // the same as a kind with an empty array. Tests that must tell the two apart use
        // FindChildren or ChildKinds.
        if (const CNode::ChildArray* children = driver->FindChildren(className)) {
            for (const auto& child : *children) {
                names.push_back(child->GetPhysicalName());
            }
        }
        return names;
    }

    // Hook records that begin with `prefix`.
    static std::vector<std::string> HooksStartingWith(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& hook : FakeRecord::Hooks()) {
            // Searching backwards from position 0 can match only at the start, so a hook that
            // merely contains the prefix further on is not taken.
            if (hook.rfind(prefix, 0) == 0) {
                found.push_back(hook);
            }
        }
        return found;
    }
};

TEST_F(TreeTest, EachChildHoldsTwoReferencesOnTheDriverAndTheRootNoneOnItself) {
    EXPECT_EQ(1u, RefCount(itf));
    ASSERT_STATUS(S_OK, driver->AttachTree());
    EXPECT_EQ(driver, driver->GetRoot());
    EXPECT_EQ(nullptr, driver->GetParent());
    // 26 is the default tree: 2 DAC, 8 counter and 16 DIO channels.
    EXPECT_EQ(26, FakeRecord::liveChannels.load());
    // A child counts its root link and its parent link separately even though both lead to the
    // driver here. With the client's own reference that makes 1 + 2 * 26 = 53.
    EXPECT_EQ(1u + 2u * 26u, RefCount(itf));

    for (const char* kind : {"FakeDacChannel", "FakeCounterChannel", "FakeDioChannel"}) {
        for (const auto& child : *driver->FindChildren(kind)) {
            EXPECT_EQ(1u, RefCount(child.Get())) << child->GetPhysicalName();  // the array's
            EXPECT_EQ(driver, child->GetRoot());
            EXPECT_EQ(driver, child->GetParent());
            EXPECT_EQ(driver, child->GetDriver());
        }
    }

    ASSERT_STATUS(S_OK, driver->DetachTree());
    EXPECT_EQ(1u, RefCount(itf));
    EXPECT_EQ(0, FakeRecord::liveChannels.load());
    // Detaching removes the arrays themselves and does not just empty them; an attached driver
    // with no channels would still report three kinds.
    EXPECT_EQ(0u, driver->ChildKinds());
    EXPECT_EQ(nullptr, driver->GetRoot());
}

TEST_F(TreeTest, ChildrenAreMadeKindByKindInTheOrderOfTheirNames) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    EXPECT_EQ((std::vector<std::string>{"DAC1", "DAC2"}), Names("FakeDacChannel"));
    EXPECT_EQ(8u, Names("FakeCounterChannel").size());
    EXPECT_EQ("CH1", Names("FakeCounterChannel").front());
    EXPECT_EQ("CH8", Names("FakeCounterChannel").back());
    EXPECT_EQ(16u, Names("FakeDioChannel").size());
    EXPECT_EQ("DIO16", Names("FakeDioChannel").back());
    const CNode::ChildArray& dio = *driver->FindChildren("FakeDioChannel");
    for (std::size_t i = 0; i < dio.size(); ++i) {
        // Indexes start at 0 while the names start at 1, so DIO16 is found at index 15.
        EXPECT_EQ(static_cast<int>(i), dio[i]->GetIndex());
    }
    // InitializeNode resets each node as it attaches it: the driver, then DAC, counter, DIO.
    const std::vector<std::string> resets = HooksStartingWith("reset ");
    // One reset for the driver plus 26 for the channels. The driver takes position 0, the DACs 1
    // and 2, the counters 3 to 10 and the DIO channels 11 to 26, which is where the positions
    // below come from.
    ASSERT_EQ(27u, resets.size());
    EXPECT_EQ("reset FakeDriver", resets[0]);
    EXPECT_EQ("reset FakeDacChannel[DAC1]", resets[1]);
    EXPECT_EQ("reset FakeCounterChannel[CH1]", resets[3]);
    EXPECT_EQ("reset FakeDioChannel[DIO1]", resets[11]);
}

TEST_F(TreeTest, AFailingThirdChildLeavesNoArrayAndTheTwoMadeAreReleased) {
    driver->dacCount = 3;
    FailChannelCreation(3);  // DAC1, DAC2 made; DAC3 fails
    // The driver is its own root and has no parent. The kind is all or nothing: the failure of
    // DAC3 also discards DAC1 and DAC2, and its status ends the initialization before the counter
    // and DIO kinds are reached.
    EXPECT_STATUS(E_OUTOFMEMORY, driver->InitializeNode(driver, nullptr));
    EXPECT_EQ(nullptr, driver->FindChildren("FakeDacChannel"));
    EXPECT_EQ(0u, driver->ChildKinds());  // no later kind was made either
    EXPECT_EQ(0, FakeRecord::liveChannels.load());
    EXPECT_EQ(1u, RefCount(itf));  // both references of each made child given back
    driver->ReleaseChildren();
}

TEST_F(TreeTest, CreatingAKindAgainDetachesAndReleasesTheEarlierChildren) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    const ULONG before = RefCount(itf);
    // This extra reference keeps the first DAC channel alive after its array has dropped it, so
    // that its detached state can still be asked for below.
    com::CComPtr<CRepCap> earlier(driver->FindChildren("FakeDacChannel")->front().Get());
    driver->dacCount = 1;
    EXPECT_STATUS(S_OK, driver->CreateRepCapChildren(*driver->GetRepCapTypes()[0]));
    EXPECT_EQ(1u, driver->FindChildren("FakeDacChannel")->size());
    EXPECT_FALSE(earlier->IsInitialized());
    // From 53, the two old DAC channels give back 4 references and the new one takes 2, which
    // leaves 51. The counter and DIO children are not touched.
    EXPECT_EQ(before - 2, RefCount(itf));  // two DAC channels gone, one new one
}

TEST_F(TreeTest, BuiltInNamesComeBeforeTheListedNamesAndEndAtTheFirstEmptyName) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    // This hand-made entry stands in for the driver's own DAC entry. Its class name selects the
    // array to replace, so the two DAC channels from attaching give way to the new list.
    const framework::RepCapTypeEntry entry{
        FakeDacChannel::ClassName(), &framework::_RepCap<FakeDacChannel>::CreateRepCapInstance,
        []() noexcept -> const char* const* {
            // The array is static because the lambda returns a pointer into it that is read after
            // the lambda has ended. The empty string works as the terminator, so "Hidden" is never
            // made.
            static const char* const kBuiltIn[] = {"Front", "Rear", "", "Hidden"};
            return kBuiltIn;
        }};
    ASSERT_STATUS(S_OK, driver->CreateRepCapChildren(entry));
    EXPECT_EQ((std::vector<std::string>{"Front", "Rear", "DAC1", "DAC2"}), Names("FakeDacChannel"));
    const CNode::ChildArray& dacs = *driver->FindChildren("FakeDacChannel");
    for (std::size_t i = 0; i < dacs.size(); ++i) {
        // Numbering runs on across both sources: Front and Rear take 0 and 1, and DAC1 therefore
        // gets 2 instead of 0.
        EXPECT_EQ(static_cast<int>(i), dacs[i]->GetIndex());
        EXPECT_EQ(driver, dacs[i]->GetRoot());
        EXPECT_EQ(driver, dacs[i]->GetParent());
    }
}

TEST_F(TreeTest, AFailingNameListCreatesNoChildOfThatKind) {
    // The names are asked for before any channel is created, so a refusal at the first kind leaves
    // nothing to undo and no empty array behind.
    driver->physicalNamesResult = E_ACCESSDENIED;
    EXPECT_STATUS(E_ACCESSDENIED, driver->InitializeNode(driver, nullptr));
    EXPECT_EQ(0u, driver->ChildKinds());
    EXPECT_EQ(0, FakeRecord::liveChannels.load());
    driver->ReleaseChildren();
    EXPECT_EQ(1u, RefCount(itf));
}

TEST_F(TreeTest, InitializeChildrenVisitsEachKindInIndexOrderAndStopsAtTheFirstFailure) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    std::vector<std::string> inits = HooksStartingWith("init ");
    ASSERT_EQ(27u, inits.size());
    EXPECT_EQ("init FakeDriver", inits[0]);  // the driver's own hook before its children's
    // A name that is missing gives the size of the list. If both names of a pair were missing, the
    // comparison would be size + 1 against size and still fail, so absent hooks cannot pass as
    // neighbours.
    const auto at = [&](const std::string& name) {
        return std::find(inits.begin(), inits.end(), name) - inits.begin();
    };
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(at("init FakeCounterChannel[CH" + std::to_string(i) + "]") + 1,
                  at("init FakeCounterChannel[CH" + std::to_string(i + 1) + "]"));
    }

    // Attaching has already recorded a full round of init hooks; without this reset they would mix
    // with those of the second walk.
    FakeRecord::Reset();
    // The name picks the one channel that returns the result set below, while CH1 and CH2 still
    // succeed and let the walk reach CH3.
    FakeCounterChannel::failingName = "CH3";
    FakeCounterChannel::initializeResult = E_ABORT;
    EXPECT_STATUS(E_ABORT, driver->InitializeChildren());
    FakeCounterChannel::initializeResult = S_OK;
    inits = HooksStartingWith("init FakeCounterChannel");
    // The failing channel's hook is in the list because it ran and then returned the error. CH4 to
    // CH8 are missing because the walk ended there.
    EXPECT_EQ(
        (std::vector<std::string>{"init FakeCounterChannel[CH1]", "init FakeCounterChannel[CH2]",
                                  "init FakeCounterChannel[CH3]"}),
        inits);
}

TEST_F(TreeTest, CloseChildrenStopsAtTheFirstFailureAndReleaseStillDetachesEverything) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    FakeRecord::Reset();
    FakeDioChannel::failingName = "DIO2";
    FakeDioChannel::closeResult = E_ABORT;
    // DIO1 closes, DIO2 returns the error, and the other 14 DIO channels are not asked to close.
    EXPECT_STATUS(E_ABORT, driver->CloseChildren());
    FakeDioChannel::closeResult = S_OK;
    EXPECT_EQ(
        (std::vector<std::string>{"close FakeDioChannel[DIO1]", "close FakeDioChannel[DIO2]"}),
        HooksStartingWith("close FakeDioChannel"));

    // Releasing does not depend on a completed close: the channels that were never closed also
    // give up both links, which brings the driver back to one reference.
    EXPECT_STATUS(S_OK, driver->ReleaseChildren());
    EXPECT_EQ(0, FakeRecord::liveChannels.load());
    EXPECT_EQ(1u, RefCount(itf));
}

TEST_F(TreeTest, NotifyResetAndInvalidateAllVisitTheNodeBeforeItsChildren) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    driver->AddCachedValue("level", std::make_unique<RecordingCachedValue>("driver"));
    // The cast is valid because this array holds children of the named class only. The last DAC is
    // chosen so that the invalidation has to pass DAC1 before it finds a value.
    auto* channel =
        static_cast<FakeDacChannel*>(driver->FindChildren("FakeDacChannel")->back().Get());
    channel->AddCachedValue("value", std::make_unique<RecordingCachedValue>("DAC2"));

    FakeRecord::Reset();
    driver->NotifyReset();
    driver->InvalidateAll();
    const std::vector<std::string>& hooks = FakeRecord::Hooks();
    // Resetting records one hook per node, 0 to 26. Invalidating records only where a recording
    // value is held, so it adds the driver's at 27 and DAC2's at 28.
    ASSERT_EQ(27u + 2u, hooks.size());
    EXPECT_EQ("reset FakeDriver", hooks[0]);
    EXPECT_EQ("invalidate driver", hooks[27]);
    EXPECT_EQ("invalidate DAC2", hooks[28]);
}

TEST_F(TreeTest, SettingTheSameLinkAgainChangesNoReferenceAndReleaseWithoutChildrenOnlyDetaches) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    const ULONG before = RefCount(itf);
    CRepCap* child = driver->FindChildren("FakeCounterChannel")->front().Get();
    // Linking to the node that is already linked must not take another reference, because
    // detaching gives back just one per link and the surplus would keep the driver alive.
    child->SetRoot(driver);
    child->SetParent(driver);
    driver->SetRoot(driver);
    EXPECT_EQ(before, RefCount(itf));

    com::CComPtr<CRepCap> kept(child);
    EXPECT_STATUS(S_OK, child->ReleaseChildren());  // a channel has no children: only detached
    EXPECT_EQ(nullptr, child->GetRoot());
    EXPECT_EQ(nullptr, child->GetParent());
    EXPECT_EQ(before - 2, RefCount(itf));
    child->InitializeNode(driver, driver);  // attached again, so Detach gives its references back
    EXPECT_EQ(before, RefCount(itf));
}

TEST_F(TreeTest, AChannelKeptAfterDetachingAnswersAsDetachedAndTheDriverCanGo) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    // The flag is switched on so that the answer changes from true to false below. With it off, a
    // detached channel's false would prove nothing.
    driver->Flags().simulate = true;
    com::CComPtr<CRepCap> kept(driver->FindChildren("FakeCounterChannel")->at(1).Get());
    com::CComPtr<IFakeChannel> channel = ChannelOf(*driver, "FakeCounterChannel", 1);
    EXPECT_TRUE(kept->IsInitialized());
    EXPECT_TRUE(kept->GetSimulateFlag());

    ASSERT_STATUS(S_OK, driver->DetachTree());
    // The survivor is CH2, held by `kept` and `channel`; the other 25 went with their arrays.
    EXPECT_EQ(1, FakeRecord::liveChannels.load());
    EXPECT_FALSE(kept->IsInitialized());
    EXPECT_EQ(nullptr, kept->GetDriver());
    EXPECT_FALSE(kept->GetSimulateFlag());
    EXPECT_EQ(nullptr, kept->GetErrorReporter());
    // The old content shows that a detached channel succeeds and actively empties the text, not
    // that it leaves the text alone.
    std::string text = "x";
    EXPECT_STATUS(S_OK, kept->GetInstrumentModel(text));
    EXPECT_EQ("", text);

    // The driver is destroyed by this call, so `driver` must not be dereferenced from here to the
    // end, where it is cleared.
    itf.Release();  // the channel holds nothing on the driver any more
    EXPECT_EQ(0, FakeRecord::liveDrivers.load());
    EXPECT_EQ(1, FakeRecord::driverFinalReleases.load());

    // Error information belongs to the thread and could be left from an earlier call. Clearing it
    // first makes its absence below a statement about get_Value alone.
    SetErrorInfo(0, nullptr);
    long value = 7;
    EXPECT_STATUS(0x8004701D, channel->get_Value(&value));
    EXPECT_EQ(7, value);
    EXPECT_FALSE(TakeErrorInformation().present);
    driver = nullptr;
}

// The root's link to itself is not counted: an attached driver whose kinds are all empty has no
// child holding it and goes with its client's last reference.
TEST_F(TreeTest, AnAttachedDriverWithoutChildrenGoesWithItsLastReference) {
    driver->dacCount = driver->counterCount = driver->dioCount = 0;
    ASSERT_STATUS(S_OK, driver->AttachTree());
    EXPECT_EQ(driver, driver->GetRoot());
    EXPECT_EQ(3u, driver->ChildKinds());  // each kind with an empty array
    EXPECT_EQ(1u, RefCount(itf));
    itf.Release();
    driver = nullptr;
    EXPECT_EQ(0, FakeRecord::liveDrivers.load());
    EXPECT_EQ(1, FakeRecord::driverFinalReleases.load());
}

// While attached a channel asks the root the same question; detached it answers false, empty
// or none without the root.
TEST_F(TreeTest, AChannelForwardsEachQuestionToTheSameQuestionOfTheRoot) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    com::CComPtr<CRepCap> channel(driver->FindChildren("FakeDioChannel")->at(3).Get());
    // In the order of framework::kOperationFlagNames.
    using FlagGetter = bool (CNode::*)();
    // The static_assert compares only the lengths. The order has to be kept by hand, because a
    // getter is matched to its flag by position.
    const FlagGetter getters[] = {&CNode::GetCacheFlag,
                                  &CNode::GetInterchangeCheckFlag,
                                  &CNode::GetQueryInstrumentStatusFlag,
                                  &CNode::GetRangeCheckFlag,
                                  &CNode::GetRecordCoercionsFlag,
                                  &CNode::GetSimulateFlag};
    static_assert(std::size(getters) == std::size(framework::kOperationFlagNames));
    // The last round uses an index that no flag has, so `k == on` is false throughout and switches
    // all six off.
    for (std::size_t on = 0; on <= std::size(getters); ++on) {  // one flag on, then all off
        for (std::size_t k = 0; k < std::size(getters); ++k) {
            driver->Flags().*framework::kOperationFlagNames[k].flag = k == on;
        }
        for (std::size_t k = 0; k < std::size(getters); ++k) {
            EXPECT_EQ(k == on, ((*channel).*getters[k])())
                << framework::kOperationFlagNames[k].name << " with flag " << on << " on";
        }
    }
    driver->SetModel("qm4700-7316");
    std::string text;
    EXPECT_STATUS(S_OK, channel->GetInstrumentModel(text));
    EXPECT_EQ("qm4700-7316", text);
    EXPECT_EQ(driver->GetTraceFile(), channel->GetTraceFile());
    EXPECT_EQ(driver->GetCoercionRecords(), channel->GetCoercionRecords());

    ASSERT_STATUS(S_OK, driver->DetachTree());
    for (std::size_t k = 0; k < std::size(getters); ++k) {
        // The driver is still alive and now has each flag on, so a false answer can come only from
        // the channel's missing root.
        driver->Flags().*framework::kOperationFlagNames[k].flag = true;
        EXPECT_FALSE(((*channel).*getters[k])()) << framework::kOperationFlagNames[k].name;
    }
    text = "x";
    EXPECT_STATUS(S_OK, channel->GetInstrumentModel(text));
    EXPECT_EQ("", text);
    EXPECT_EQ(nullptr, channel->GetTraceFile());
    EXPECT_EQ(nullptr, channel->GetCoercionRecords());
    EXPECT_EQ(nullptr, channel->GetIO());
    EXPECT_STATUS(S_OK, channel->PollInstrumentErrors());
    bool setting = true;
    EXPECT_FALSE(channel->GetInitialSettingBool("anything", setting));
    EXPECT_TRUE(setting);
}

TEST_F(TreeTest, ADriverReleasedWithoutDetachingStaysAliveWithItsChildren) {
    ASSERT_STATUS(S_OK, driver->AttachTree());
    // The 26 children still hold 52 references, and the driver's arrays hold the children, so
    // neither side goes. The raw `driver` pointer stays valid only because of this cycle.
    itf.Release();
    EXPECT_EQ(1, FakeRecord::liveDrivers.load());
    EXPECT_EQ(26, FakeRecord::liveChannels.load());
    itf = static_cast<IFakeDriver*>(driver);  // take it back to detach it
    ASSERT_STATUS(S_OK, driver->DetachTree());
    EXPECT_EQ(1u, RefCount(itf));
}

TEST_F(TreeTest, PathsNameTheClassAndTheVirtualNameAndStayOnceBuilt) {
    driver->MapPhysicalToVirtual("CH2", "Spindle");
    ASSERT_STATUS(S_OK, driver->AttachTree());
    std::string path = "x";
    EXPECT_STATUS(S_OK, driver->GetPath(path));
    EXPECT_EQ("", path);
    const CNode::ChildArray& counters = *driver->FindChildren("FakeCounterChannel");
    EXPECT_STATUS(S_OK, counters[0]->GetPath(path));
    EXPECT_EQ("FakeCounterChannel[CH1]", path);
    EXPECT_STATUS(S_OK, counters[1]->GetPath(path));
    EXPECT_EQ("FakeCounterChannel[Spindle]", path);

    // The path was built by the request above and is kept from then on, so a later mapping no
    // longer reaches it. A mapping must therefore be made before the first request for a path.
    driver->MapPhysicalToVirtual("CH2", "Other");
    EXPECT_STATUS(S_OK, counters[1]->GetPath(path));
    EXPECT_EQ("FakeCounterChannel[Spindle]", path);
}

TEST_F(TreeTest, ModelChecksAreExactAndNeedAnInitialisedDriver) {
    driver->SetModel("qm4700-7316");
    EXPECT_FALSE(driver->IsKnownModel());
    EXPECT_FALSE(driver->IsModel("qm4700-7316"));
    EXPECT_FALSE(driver->IsModelSupported());
    EXPECT_FALSE(driver->IsInFamily("DefaultFamily"));
    // The model is passed in and looked up directly, so neither the initialized state nor the
    // driver's own model matters.
    EXPECT_TRUE(driver->IsModelInFamily("qm4700-7316", "DefaultFamily"));  // the table alone
    driver->SetInitialized(true);
    EXPECT_TRUE(driver->IsKnownModel());
    EXPECT_TRUE(driver->IsModelSupported());
    EXPECT_TRUE(driver->IsModel("qm4700-7316"));
    EXPECT_FALSE(driver->IsModel("QM4700-7316"));
    EXPECT_TRUE(driver->IsInFamily("DefaultFamily"));
    EXPECT_FALSE(driver->IsInFamily("WideFamily"));
    EXPECT_TRUE(driver->IsModelInFamily("qm4700-7401", "WideFamily"));
    driver->SetModel("qm4700-9999");
    EXPECT_FALSE(driver->IsKnownModel());
    // Accepting a model is separate from knowing it: qm4700-9999 now counts as supported although
    // it was not found in the table.
    driver->acceptEveryModel = true;
    EXPECT_TRUE(driver->IsModelSupported());
    driver->SetInitialized(false);
}

TEST_F(TreeTest, FinalConstructAndReleaseRunTheDriverHooksOnce) {
    EXPECT_EQ(1, FakeRecord::driverFinalConstructs.load());
    EXPECT_NE(nullptr, driver->GetCoercionRecords());
    EXPECT_EQ(1000u, driver->GetCoercionRecords()->Limit());
    EXPECT_NE(nullptr, driver->GetTraceFile());
    // No tree was attached, so no child holds the driver and the client's reference is the last
    // one.
    itf.Release();
    driver = nullptr;
    EXPECT_EQ(1, FakeRecord::driverFinalReleases.load());
}

}  // namespace
}  // namespace zelk::test
