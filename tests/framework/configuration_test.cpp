// Configuration loading at Initialize: the option string and its DriverSetup part, the test
// configuration store (sessions, hardware assets, virtual names and ranges, initial settings,
// software modules and physical names), their precedence and the store's failures.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "fake_config_store.h"
#include "framework/ConfigStore.h"
#include "trace_test_support.h"

namespace zelk::test {
namespace {

// These tests run Initialize with various resource names, option strings and store contents, then
// read back the flags, options, names, settings and trace state it left in the driver. A
// FakeConfigStore must be filled before Init, since that is when it is read; without one the
// option string alone configures the driver. For a resource that names a session, the session's
// values come first and the option string overrides them. Several tests initialize one driver
// repeatedly, so what survives Close or the next Initialize matters as much as what gets loaded.
class ConfigurationTest : public RootDriverTest {
protected:
    // Initialize; on success Close again, so the next case starts afresh.
    HRESULT InitAndClose(std::string_view resource, std::string_view options) {
        const HRESULT hr = Init(resource, options);
        if (SUCCEEDED(hr)) {
            // A failed Initialize leaves the driver uninitialized, so there is a session to close
            // on success alone.
            EXPECT_STATUS(S_OK, itf->Close());
        }
        return hr;
    }

    std::string Physical(std::string_view name) {
        std::string physical;
        // A name without a mapping is no failure: it comes back as it was given, as "counter3"
        // does in the range test.
        EXPECT_STATUS(S_OK, driver->VirtualToPhysicalName(name, physical));
        return physical;
    }
    std::string Virtual(std::string_view name) {
        std::string virtualName;
        EXPECT_STATUS(S_OK, driver->PhysicalToVirtualName(name, virtualName));
        return virtualName;
    }
    // The initial setting's type and value as "<vt>:<text>", or "none".
    std::string Setting(std::string_view name) {
        com::CComVariant value;
        bool found = false;
        // A missing setting is reported through found with S_OK, so the status and the flag are
        // checked apart.
        EXPECT_STATUS(S_OK, driver->GetInitialSetting(name, &value, found));
        if (!found) {
            return "none";
        }
        // Taken before the conversion, which overwrites the variant and its type in place.
        const VARTYPE type = value.vt;
        // Turning every type into text lets one string compare them all: a VT_I2 holding -1
        // becomes "2:-1".
        VariantChangeType(&value, &value, 0, VT_BSTR);
        return std::to_string(type) + ":" + Narrow(value.bstrVal);
    }
};

// ---- The option string ------------------------------------------------------------------------

TEST_F(ConfigurationTest, OptionStringsWithoutAStore) {
    // One option string with the state it must leave behind. The pairs name the options to look
    // up, and an empty value means that the option must be absent.
    struct Case {
        const char* options;
        std::uint32_t status;
        const char* description;  // of a failure
        bool simulate;
        bool cache;
        std::vector<std::pair<const char*, const char*>> initOptions;  // name, value ("": none)
        std::vector<std::pair<const char*, const char*>> setupOptions;
        const char* driverSetup;
        const char* model;
    };
    // Rows worth knowing: "Cache=true=false" ends the value at the second "=", so the cache stays
    // on. "DriverSetup: Model=x" is an ordinary pair whose name contains the colon, because "="
    // has to follow DriverSetup directly. A simulated driver without a model gets the default one.
    // A blank name or value fails with a report of its own, not as an unknown value.
    const Case cases[] = {
        {"", S_OK, nullptr, false, true, {{"simulate", ""}}, {}, "", ""},
        {"Simulate=true", S_OK, nullptr, true, true, {{"simulate", "true"}}, {}, "", "qm4700-7316"},
        {" simulate = VI_TRUE , Cache=0",
         S_OK,
         nullptr,
         true,
         false,
         {{"simulate", "VI_TRUE"}, {"CACHE", "0"}},
         {},
         "",
         "qm4700-7316"},
        {"Simulate=yes",
         0x8004704C,
         "ZelkMultifunction: The 'yes' value in the option string is unknown.",
         false,
         true,
         {{"simulate", ""}},
         {},
         "",
         ""},
        {"Simulate=True, DriverSetup=Model=abc, Trace=true",
         S_OK,
         nullptr,
         true,
         true,
         {{"simulate", "True"}},
         {{"model", "abc"}, {"trace", "true"}},
         "Model=abc, Trace=true",
         "abc"},
        {"driversetup = x=1", S_OK, nullptr, false, true, {}, {{"X", "1"}}, " x=1", ""},
        {"DriverSetup: Model=x",
         S_OK,
         nullptr,
         false,
         true,
         {{"driversetup: model", "x"}},
         {},
         "",
         ""},
        {"Cache=true=false", S_OK, nullptr, false, true, {{"cache", "true"}}, {}, "", ""},
        {" =1",
         0x80047010,
         "ZelkMultifunction: Invalid value '0' for method 'ProcessInitOption', parameter "
         "'strNameIn'.",
         false,
         true,
         {},
         {},
         "",
         ""},
        {"Simulate= \t",
         0x80047010,
         "ZelkMultifunction: Invalid value '0' for method 'ProcessInitOption', parameter "
         "'strValueIn'.",
         false,
         true,
         {{"simulate", ""}},
         {},
         "",
         ""},
        {"a=1, a=2, Other=x", S_OK, nullptr, false, true, {{"a", "2"}, {"other", "x"}}, {}, "", ""},
        // Applied in the order of the text: the first failing pair stops the rest.
        {"Cache=0, Simulate=maybe, RangeCheck=0",
         0x8004704C,
         "ZelkMultifunction: The 'maybe' value in the option string is unknown.",
         false,
         false,
         {{"cache", "0"}, {"rangecheck", ""}},
         {},
         "",
         ""},
        {"DriverSetup=NumPhases:3",
         S_OK,
         nullptr,
         false,
         true,
         {},
         {{"numphases", "3"}},
         "NumPhases:3",
         ""},
        // A failing DriverSetup part stops the option string before its pairs.
        {"Simulate=1, DriverSetup=Trace=maybe",
         0x8004704C,
         "ZelkMultifunction: The 'maybe' value in the option string is unknown.",
         false,
         true,
         {{"simulate", ""}},
         {{"trace", "maybe"}},
         "Trace=maybe",
         ""},
        {"DriverSetup=TraceArray=on, Model=m",
         0x8004704C,
         "ZelkMultifunction: The 'on' value in the option string is unknown.",
         false,
         true,
         {},
         {{"tracearray", "on"}, {"model", ""}},
         "TraceArray=on, Model=m",
         ""},
        // The default model and the flags as they stand are fixed also when a pair fails.
        {"Simulate=1, Cache=yes",
         0x8004704C,
         "ZelkMultifunction: The 'yes' value in the option string is unknown.",
         true,
         true,
         {{"simulate", "1"}, {"cache", ""}},
         {},
         "",
         "qm4700-7316"},
        {"Simulate=1,DriverSetup=",
         S_OK,
         nullptr,
         true,
         true,
         {{"simulate", "1"}},
         {},
         "",
         "qm4700-7316"},
    };
    const ScratchFolder scratch;  // a trace file of the table goes there
    // A row that turns tracing on without a TraceName writes to the current folder. Locals are
    // destroyed in reverse order, so this object ends before the scratch folder it points into.
    const CurrentFolder here(scratch.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        itf = CreateIviFakeDriver(&driver);  // a fresh driver: the model outlives a session
        EXPECT_STATUS(c.status, InitAndClose("TCPIP::h1::INSTR", c.options));
        if (c.description != nullptr) {
            EXPECT_EQ(c.description, TakeErrorInformation().description);
        }
        // Successful rows are already closed here, so this also shows that the flags outlive the
        // session.
        EXPECT_EQ(c.simulate, driver->Flags().simulate);
        EXPECT_EQ(c.cache, driver->Flags().cache);
        for (const auto& [name, value] : c.initOptions) {
            EXPECT_EQ(value, InitOption(name)) << name;
        }
        for (const auto& [name, value] : c.setupOptions) {
            EXPECT_EQ(value, DriverSetupOption(name)) << name;
        }
        if (c.status != S_OK) {  // a successful Initialize was closed, which empties it
            EXPECT_EQ(c.driverSetup, driver->DriverSetupText());
        }
        EXPECT_EQ(c.model, driver->Model());
        // The complete text is kept as passed, also when one of its pairs was refused.
        EXPECT_EQ(c.options, driver->OptionString());
        EXPECT_EQ("TCPIP::h1::INSTR", driver->ResourceDescriptor());
        EXPECT_EQ("", driver->LogicalName());
    }
}

TEST_F(ConfigurationTest, TheDriverSetupTextReachesTheDriverUnchanged) {
    // Everything after "DriverSetup=" belongs to the setup text, commas included, so NumPhases is
    // not taken for an option of its own.
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Cache=1, DriverSetup= Slots=(3), NumPhases:3"));
    EXPECT_EQ(" Slots=(3), NumPhases:3", driver->DriverSetupText());
    // The parsed value has lost the leading blank that the text above still has, and the key is
    // found without regard to case.
    EXPECT_EQ("(3)", DriverSetupOption("slots"));
    com::CComBSTR text;
    EXPECT_STATUS(S_OK, Operation()->get_DriverSetup(text.put()));
    EXPECT_STREQ(L" Slots=(3), NumPhases:3", text);
}

TEST_F(ConfigurationTest, TraceKeysWithTheTraceFileOpenAndClosed) {
    const ScratchFolder scratch;
    const std::string on = "DriverSetup=Trace=true, TraceName=" + (scratch / "t.xml");
    // One trace file object serves all sessions of this driver, so the reference stays good across
    // Close and Init.
    const framework::CTraceFile& file = *driver->GetTraceFile();

    // On opens the file; off while it is closed (here after Close) only switches tracing off.
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", on));
    EXPECT_EQ(framework::TraceFileState::Open, file.GetState());
    ASSERT_STATUS(S_OK, itf->Close());
    EXPECT_EQ(framework::TraceFileState::Closed, file.GetState());
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "DriverSetup=Trace=false"));
    EXPECT_FALSE(driver->TraceSettings().trace);
    EXPECT_EQ(framework::TraceFileState::Closed, file.GetState());
    ASSERT_STATUS(S_OK, itf->Close());

    // A direct Initialize whose connect fails asks for a close that no traced call carries out:
    // the file stays open.
    const auto openAndLeaveOpen = [&] {
        // Makes the connect step fail after the trace options have been applied, which is how the
        // file comes to be open with no session behind it.
        driver->connectResult = 0x80041111;
        const DirectCall call(driver);
        // Naming the base class calls its Initialize directly and bypasses the override, and with
        // it the tracing that would have closed the file.
        EXPECT_STATUS(0x80041111,
                      driver->framework::CDriver::Initialize(
                          Wide("TCPIP::h1::INSTR"), VARIANT_FALSE, VARIANT_FALSE, Wide(on)));
        // Restored so that the Init calls after the lambda can connect again.
        driver->connectResult = S_OK;
        EXPECT_EQ(framework::TraceFileState::Open, file.GetState());
    };
    // On while the file is open: the trace cannot start; the call carries out the close, so
    // the next Initialize opens it again.
    openAndLeaveOpen();
    // The failing call still performs the pending close, which is why the same option string
    // succeeds two lines further down.
    EXPECT_STATUS(E_UNEXPECTED, Init("TCPIP::h1::INSTR", on));
    EXPECT_EQ(framework::TraceFileState::Closed, file.GetState());
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", on));
    EXPECT_EQ(framework::TraceFileState::Open, file.GetState());
    ASSERT_STATUS(S_OK, itf->Close());

    // Off while the file is open: no failure, tracing off, the file takes no further record.
    openAndLeaveOpen();
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "DriverSetup=Trace=false"));
    EXPECT_FALSE(driver->TraceSettings().trace);
    // The close left pending by the direct call has been carried out by this Init.
    EXPECT_EQ(framework::TraceFileState::Closed, file.GetState());
}

TEST_F(ConfigurationTest, TraceSettingsFromTheDriverSetupText) {
    const ScratchFolder scratch;
    // Numbers are read up to the first character that does not fit: "10k" gives 10, "-3" keeps its
    // sign and "abc" gives 0. None of them makes Initialize fail, unlike a bad Boolean value.
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR",
                             "DriverSetup=TraceSizeMax=10k, TraceArray=VI_TRUE, "
                             "TraceArraySizeMax=-3, TraceSaveInterval=abc, TraceTransform=t.xsl, "
                             "TraceName=" +
                                 (scratch / "named")));
    const framework::TraceSettings& settings = driver->TraceSettings();
    // The other trace keys are stored without switching tracing on.
    EXPECT_FALSE(settings.trace);
    EXPECT_EQ(10, settings.traceSizeMax);
    EXPECT_TRUE(settings.traceArray);
    EXPECT_EQ(-3, settings.traceArraySizeMax);
    EXPECT_EQ(0, settings.traceSaveInterval);
    EXPECT_EQ("t.xsl", settings.traceTransform);
    EXPECT_EQ(scratch / "named", settings.traceName);
    ASSERT_STATUS(S_OK, itf->Close());

    // Kept by the next Initialize unless its DriverSetup text sets them again.
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "DriverSetup=Trace=1, TraceSizeMax=20"));
    EXPECT_EQ(20, driver->TraceSettings().traceSizeMax);
    // Not named in the second text, so the value from the first Initialize remains.
    EXPECT_TRUE(driver->TraceSettings().traceArray);
    EXPECT_EQ(framework::TraceFileState::Open, driver->GetTraceFile()->GetState());
    // The setting keeps the name as written; the ".xml" is added for the file itself.
    EXPECT_EQ(scratch / "named.xml", driver->GetTraceFile()->GetFileName());
}

TEST_F(ConfigurationTest, WithoutTraceNameTheFileIsNamedByTheIdentifierAndTheOpeningTime) {
    const ScratchFolder scratch;
    // The file name made up by the driver is placed in the current folder, hence the switch to the
    // scratch folder.
    const CurrentFolder current(scratch.Path());
    FakeClock clock;
    // Has to be in place before Init, because the time in the file name is taken when the file
    // opens.
    driver->GetTraceFile()->SetClock(&clock);
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "DriverSetup=Trace=true"));
    EXPECT_EQ(scratch / "IviFakeDriver_2026-12-15_02-19-12.xml",
              driver->GetTraceFile()->GetFileName());
    EXPECT_STATUS(S_OK, itf->Close());
    // The clock is a local of this test while the driver belongs to the fixture, so the pointer is
    // withdrawn before the clock is destroyed.
    driver->GetTraceFile()->SetClock(nullptr);
}

TEST_F(ConfigurationTest, AMebibyteOptionStringGivesTheUsualStatuses) {
    std::string pairs;
    // Adds numbered pairs until the text holds at least 2^20 characters.
    for (int i = 0; pairs.size() < (1u << 20); ++i) {
        pairs += "Name" + std::to_string(i) + "=" + std::to_string(i) + ", ";
    }
    // The bad pair comes last, so the thousands of pairs before it have been applied when it
    // fails. The lookup of "name7" below relies on that.
    EXPECT_STATUS(0x8004704C, Init("TCPIP::h1::INSTR", pairs + "Simulate=yes"));
    EXPECT_EQ("ZelkMultifunction: The 'yes' value in the option string is unknown.",
              TakeErrorInformation().description);
    EXPECT_EQ("7", InitOption("name7"));

    // Now a single name of that length instead of many short pairs.
    const std::string name(1u << 20, 'x');
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", name + "=1"));
    EXPECT_EQ("1", InitOption(name));
    ASSERT_STATUS(S_OK, itf->Close());

    const std::string setup = "DriverSetup=" + std::string(1u << 20, 'y') + "=2";
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", setup));
    // 12 is the length of "DriverSetup="; the rest must arrive uncut.
    EXPECT_EQ(setup.size() - 12, driver->DriverSetupText().size());
}

// ---- The configuration store --------------------------------------------------------------------

TEST_F(ConfigurationTest, WithoutAStoreTheResourceNameIsTheDescriptor) {
    com::CComPtr<IDispatch> store;
    EXPECT_STATUS(0x80040154, framework::OpenConfigStore(store));  // class not registered
    ASSERT_STATUS(S_OK, Init("TCPIP::mainframe1::INSTR", ""));
    EXPECT_EQ("TCPIP::mainframe1::INSTR", driver->ResourceDescriptor());
    EXPECT_EQ("", driver->LogicalName());
    const framework::OperationFlags& flags = driver->Flags();
    // The defaults: cache and range check are on, the other four flags are off.
    EXPECT_TRUE(flags.cache);
    EXPECT_TRUE(flags.rangeCheck);
    EXPECT_FALSE(flags.interchangeCheck || flags.queryInstrumentStatus || flags.recordCoercions ||
                 flags.simulate);
}

TEST_F(ConfigurationTest, ADriverSessionSuppliesDescriptorFlagsAndDriverSetup) {
    FakeConfigStore store;
    // Without this check a failed registration would let the test run on as if there were no
    // store.
    ASSERT_TRUE(store.Registered());
    store.AddModule(L"IviFakeDriver");
    store.AddSession(L"S1")
        .Set(L"HardwareAsset", MakeHardwareAsset(L"TCPIP::h1::INSTR"))
        .Set(L"Simulate", true)
        .Set(L"Cache", false)
        .Set(L"RecordCoercions", true)
        .Set(L"DriverSetup", L"Model=fromSession, Slots=(1)");
    store.AddSession(L"S2");

    ASSERT_STATUS(S_OK, Init("S1", ""));
    // A resource that matches a session becomes the logical name, and the descriptor then comes
    // from the session's hardware asset.
    EXPECT_EQ("S1", driver->LogicalName());
    EXPECT_EQ("TCPIP::h1::INSTR", driver->ResourceDescriptor());
    EXPECT_TRUE(driver->Flags().simulate);
    EXPECT_FALSE(driver->Flags().cache);
    EXPECT_TRUE(driver->Flags().recordCoercions);
    EXPECT_EQ("Model=fromSession, Slots=(1)", driver->DriverSetupText());
    EXPECT_EQ("fromSession", driver->Model());
    EXPECT_EQ("(1)", DriverSetupOption("slots"));
    // A single entry, since there has been one Initialize so far; without a process default
    // location the master location is read.
    EXPECT_EQ(std::vector<std::wstring>{L"C:\\ivi\\master-store.xml"},
              store.DeserializedLocations());
    com::CComBSTR text;
    EXPECT_STATUS(S_OK, Operation()->get_LogicalName(text.put()));
    EXPECT_STREQ(L"S1", text);
    ASSERT_STATUS(S_OK, itf->Close());

    // The option string overrides: its flags one by one, its DriverSetup part as a whole.
    ASSERT_STATUS(S_OK, Init("S1", "Simulate=false, Cache=1, DriverSetup=Model=fromOptions"));
    EXPECT_FALSE(driver->Flags().simulate);
    EXPECT_TRUE(driver->Flags().cache);
    // The option string does not mention this flag, so the session's value stands.
    EXPECT_TRUE(driver->Flags().recordCoercions);
    EXPECT_EQ("Model=fromOptions", driver->DriverSetupText());
    EXPECT_EQ("fromOptions", driver->Model());
    EXPECT_EQ("", DriverSetupOption("slots"));  // the session's pairs are gone
    ASSERT_STATUS(S_OK, itf->Close());

    // Without a DriverSetup part the session's text and pairs stay.
    ASSERT_STATUS(S_OK, Init("S1", "Cache=false"));
    EXPECT_EQ("Model=fromSession, Slots=(1)", driver->DriverSetupText());
    EXPECT_EQ("(1)", DriverSetupOption("slots"));
    ASSERT_STATUS(S_OK, itf->Close());

    // An empty DriverSetup part replaces the session's text and pairs as well; what the
    // session's keys set (the model) stays.
    ASSERT_STATUS(S_OK, Init("S1", "DriverSetup="));
    EXPECT_EQ("", driver->DriverSetupText());
    EXPECT_EQ("", DriverSetupOption("slots"));
    EXPECT_EQ("", DriverSetupOption("model"));
    EXPECT_EQ("fromSession", driver->Model());
    ASSERT_STATUS(S_OK, itf->Close());

    // A session without a hardware asset leaves the descriptor empty.
    ASSERT_STATUS(S_OK, Init("S2", ""));
    EXPECT_EQ("S2", driver->LogicalName());
    EXPECT_EQ("", driver->ResourceDescriptor());
}

TEST_F(ConfigurationTest, TheStoreIsReadFromItsProcessDefaultLocationWhenItHasOne) {
    FakeConfigStore store;
    store.AddModule(L"IviFakeDriver");
    store.Root().Set(L"ProcessDefaultLocation", L"D:\\process.xml");
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", ""));
    // The process location replaces the master location; the store is not read from both.
    EXPECT_EQ(std::vector<std::wstring>{L"D:\\process.xml"}, store.DeserializedLocations());
    EXPECT_EQ(1, store.Creations());
}

TEST_F(ConfigurationTest, AStoreThatCannotBeUsedCountsAsNoStore) {
    // Each way the store can fail: the option string alone configures the driver.
    const std::function<void(FakeConfigStore&)> failures[] = {
        [](FakeConfigStore& s) { s.createResult = E_ACCESSDENIED; },
        [](FakeConfigStore& s) { s.offersConfigStore = false; },
        [](FakeConfigStore& s) { s.deserializeResult = 0x80041234; },
        [](FakeConfigStore& s) { s.Root().Fail(L"MasterLocation", 0x80041235); },
        [](FakeConfigStore& s) { s.Root().Remove(L"ProcessDefaultLocation"); },
    };
    for (const auto& fail : failures) {
        FakeConfigStore store;  // holds a session of the resource's name: never asked for
        store.AddSession(L"S1").Set(L"Simulate", true);
        fail(store);
        // The option has an effect that can be seen, so the test tells "the store was ignored"
        // from "nothing was applied".
        EXPECT_STATUS(S_OK, InitAndClose("S1", "RangeCheck=false"));
        // The store is tried once and not again after its failure.
        EXPECT_EQ(1, store.Creations());
        // Without a usable store "S1" is an ordinary resource name, although the store holds a
        // session called that.
        EXPECT_EQ("S1", driver->ResourceDescriptor());
        EXPECT_EQ("", driver->LogicalName());
        EXPECT_FALSE(driver->Flags().simulate);
        EXPECT_FALSE(driver->Flags().rangeCheck);
    }
}

TEST_F(ConfigurationTest, WithoutTheDriversSoftwareModuleANonSessionNameFails) {
    FakeConfigStore store;
    store.AddModule(L"OtherDriver");
    // The store itself works here, so the missing module is an error and does not count as having
    // no store.
    EXPECT_STATUS(0x80047000, Init("TCPIP::h1::INSTR", "Simulate=true, Cache=false"));
    EXPECT_EQ(
        "ZelkMultifunction: Unrecoverable failure.\r\nSoftware module could not be loaded "
        "from the IVI Configuration Store.",
        TakeErrorInformation().description);
    // Loading fails before any hook of the driver is called.
    EXPECT_TRUE(DriverHooks().empty());
    EXPECT_FALSE(driver->Flags().simulate);  // the option string was not applied
    EXPECT_TRUE(driver->Flags().cache);
    // The descriptor is set before the module is looked up and therefore survives the failure.
    EXPECT_EQ("TCPIP::h1::INSTR", driver->ResourceDescriptor());
}

TEST_F(ConfigurationTest, TheSoftwareModuleSuppliesInitialSettingsAndPhysicalNames) {
    FakeConfigStore store;
    store.AddModule(L"IviFakeDriver")
        .Set(L"DataComponents", MakeCollection()->Add(MakeInitialSettings({
                                    // The blanks around the name and the lower-case type are
                                    // deliberate: the setting must still be found as "LEVEL".
                                    MakeDataComponent(L" Level ", L"real", com::CComVariant(2.5)),
                                })))
        .Set(L"PhysicalNames",
             MakeCollection()->Add(MakePhysicalName(L"CounterChannel!!CH1", L"CounterChannel")));
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    double level = 0.0;
    EXPECT_TRUE(driver->GetInitialSettingDouble("LEVEL", level));
    EXPECT_EQ(2.5, level);
    std::string qualified;
    EXPECT_STATUS(S_OK, driver->QualifyPhysicalName("CounterChannel", "CH1", qualified));
    EXPECT_EQ("CounterChannel!!CH1", qualified);
    // A name without an entry is returned bare with S_OK, so a caller can use the result either
    // way.
    EXPECT_STATUS(S_OK, driver->QualifyPhysicalName("CounterChannel", "CH2", qualified));
    EXPECT_EQ("CH2", qualified);
    // Entries belong to one kind of channel: CH1 is listed for CounterChannel and so is not
    // qualified for DacChannel.
    EXPECT_STATUS(S_OK, driver->QualifyPhysicalName("DacChannel", "CH1", qualified));
    EXPECT_EQ("CH1", qualified);
}

TEST_F(ConfigurationTest, VirtualNamesAndRanges) {
    FakeConfigStore store;
    ConfigObject& session = store.AddSession(L"S1");
    // A range is {Min, Max, first physical number}, and virtual number n maps to first + (n -
    // Min). For Pair, {0, 1, 5} turns 1 into 5 + 1 = 6, and {7, 7, 10} maps the single number 7 to
    // 10.
    session.Set(L"VirtualNames",
                MakeCollection()
                    ->Add(MakeVirtualName(L"Counter", L"CH", {{1, 2, 1}}))
                    .Add(MakeVirtualName(L"out", L"DAC1"))
                    .Add(MakeVirtualName(L"Pair", L"DIO", {{0, 1, 5}, {7, 7, 10}, {3, 2, 1}}))
                    .Add(MakeVirtualName(L"Top", L"T", {{2147483645, 2147483647, 1}}))
                    .Add(MakeVirtualName(L"Mine", L"CounterChannel!!CH2"))
                    .Add(MakeVirtualName(L"dup", L"X1"))
                    .Add(MakeVirtualName(L"DUP", L"X2")));
    ASSERT_STATUS(S_OK, Init("S1", "Simulate=1"));
    EXPECT_EQ("CH1", Physical("counter1"));
    EXPECT_EQ("CH2", Physical("COUNTER2"));
    // The way back gives the spelling configured in the store, whatever case was asked for.
    EXPECT_EQ("Counter2", Virtual("ch2"));
    EXPECT_EQ("counter", Physical("counter"));  // the bare name of a ranged name is not mapped
    // One past the range's Max of 2, so the name is returned unmapped.
    EXPECT_EQ("counter3", Physical("counter3"));
    EXPECT_EQ("DAC1", Physical("out"));
    EXPECT_EQ("out", Virtual("dac1"));
    EXPECT_EQ("DIO5", Physical("pair0"));
    EXPECT_EQ("DIO6", Physical("pair1"));
    EXPECT_EQ("DIO10", Physical("pair7"));
    EXPECT_EQ("pair3", Physical("pair3"));  // Max below Min: nothing
    // 1 + (2147483647 - 2147483645) = 3, at the very top of the 32-bit range.
    EXPECT_EQ("T3", Physical("top2147483647"));
    EXPECT_EQ("CH2", Physical("mine"));  // what follows "!!"
    EXPECT_EQ("X2", Physical("dup"));    // a later mapping of a key replaces the earlier one
    // The second "dup" replaced the first for lookups by virtual name. Going back, X1 and X2 are
    // separate keys, so both still answer.
    EXPECT_EQ("dup", Virtual("x1"));
    EXPECT_EQ("DUP", Virtual("x2"));
}

TEST_F(ConfigurationTest, AVirtualRangeIsBoundedAndNeverWraps) {
    struct Case {
        VirtualRange range;
        std::uint32_t status;
        const char* last;  // the virtual name of the range's end and its physical name
        const char* physical;
    };
    // A range may hold 65536 numbers: 1..65536 just fits, while 0..65536 has one more and gives
    // E_INVALIDARG. The widest range shows that the size must not be computed in 32 bits, where
    // Max - Min would overflow. The last row needs the physical number 2147483647 + 1, which no
    // longer fits a signed 32-bit integer. The lowest integer is written as -2147483647 - 1
    // because 2147483648 is no int literal.
    const Case cases[] = {
        {{1, 65536, 0}, S_OK, "r65536", "P65535"},
        {{0, 65536, 0}, 0x80070057, nullptr, nullptr},
        {{1, 2147483647, 1}, 0x80070057, nullptr, nullptr},
        {{-2147483647 - 1, 2147483647, 0}, 0x80070057, nullptr, nullptr},
        {{-2147483647 - 1, -2147483647 - 1, 2147483647}, S_OK, "r-2147483648", "P2147483647"},
        {{2147483647, 2147483647, 2147483647}, S_OK, "r2147483647", "P2147483647"},
        {{1, 2, 2147483647}, S_OK, "r2", "P2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.min) + ".." + std::to_string(c.range.max));
        FakeConfigStore store;
        store.AddSession(L"S1").Set(L"VirtualNames",
                                    MakeCollection()->Add(MakeVirtualName(L"R", L"P", {c.range})));
        EXPECT_STATUS(c.status, InitAndClose("S1", ""));
        // A refused range has no names to look up.
        if (c.last != nullptr) {
            // The session is closed by now, so the mappings are read after Close.
            EXPECT_EQ(c.physical, Physical(c.last));
        }
    }
}

TEST_F(ConfigurationTest, InitialSettingsAndTheModel) {
    FakeConfigStore store;
    store.AddModule(L"IviFakeDriver");
    // A structure within the settings; its member "inner" must not surface as a setting of its
    // own.
    com::CComPtr<ConfigObject> nested = MakeInitialSettings(
        {MakeDataComponent(L"inner", L"String", com::CComVariant::FromBstr(SysAllocString(L"x")))});
    store.AddSession(L"S1").Set(
        L"DataComponents",
        MakeCollection()->Add(MakeInitialSettings({
            MakeDataComponent(L"Flag", L"Boolean", com::CComVariant::FromBool(true)),
            MakeDataComponent(L"Off", L"BOOLEAN", com::CComVariant(0L)),
            MakeDataComponent(L"Count", L"Integer", com::CComVariant(42L)),
            MakeDataComponent(L"Ratio", L"Real", com::CComVariant(0.25)),
            MakeDataComponent(L"Name", L"String",
                              com::CComVariant::FromBstr(SysAllocString(L"abc"))),
            MakeDataComponent(L"Group", L"Structure", com::CComVariant()),
            MakeDataComponent(L"Api", L"APIReference", com::CComVariant(1L)),
            MakeDataComponent(L"model", L"Integer", com::CComVariant(7L)),
            nested,
        })));
    store.AddSession(L"S2").Set(
        L"DataComponents",
        MakeCollection()->Add(MakeInitialSettings({
            MakeDataComponent(L"Model", L"String",
                              com::CComVariant::FromBstr(SysAllocString(L"fromSetting"))),
        })));
    // Has the reserved name but is a plain string instead of a structure.
    store.AddSession(L"S3").Set(L"DataComponents",
                                MakeCollection()->Add(MakeDataComponent(
                                    L"Configurable Initial Settings", L"String",
                                    com::CComVariant::FromBstr(SysAllocString(L"flat")))));

    ASSERT_STATUS(S_OK, Init("S1", ""));
    EXPECT_EQ("2:-1", Setting("flag"));  // VT_I2 holding the IVI boolean
    // The store's value was a long; a Boolean setting is stored as VT_I2 all the same.
    EXPECT_EQ("2:0", Setting("off"));
    // The numbers before the colon are VARTYPE values: 3 is VT_I4, 5 is VT_R8 and 8 is VT_BSTR.
    EXPECT_EQ("3:42", Setting("COUNT"));
    EXPECT_EQ("5:0.25", Setting("ratio"));
    EXPECT_EQ("8:abc", Setting("name"));
    // Structures and API references carry no plain value and are skipped without failing
    // Initialize.
    EXPECT_EQ("none", Setting("group"));
    EXPECT_EQ("none", Setting("api"));
    EXPECT_EQ("none", Setting("inner"));
    EXPECT_EQ("3:7", Setting("model"));
    EXPECT_EQ("", driver->Model());  // a "model" that is no text sets nothing
    bool flag = false;
    EXPECT_TRUE(driver->GetInitialSettingBool("Flag", flag));
    EXPECT_TRUE(flag);
    std::int32_t count = 0;
    EXPECT_TRUE(driver->GetInitialSettingInt("count", count));
    EXPECT_EQ(42, count);
    std::string text = "untouched";
    // The typed getters do not convert: asking for an integer setting as text returns false and
    // leaves the output alone.
    EXPECT_FALSE(driver->GetInitialSettingString("count", text));
    EXPECT_EQ("untouched", text);
    ASSERT_STATUS(S_OK, itf->Close());

    // Precedence of the model: session DriverSetup, then the initial setting, then the option
    // string's DriverSetup.
    store.Sessions().FindItem(L"S2")->Set(L"DriverSetup", L"Model=fromSession");
    ASSERT_STATUS(S_OK, Init("S2", ""));
    EXPECT_EQ("fromSetting", driver->Model());
    ASSERT_STATUS(S_OK, itf->Close());
    ASSERT_STATUS(S_OK, Init("S2", "DriverSetup=Model=fromOptions"));
    EXPECT_EQ("fromOptions", driver->Model());
    ASSERT_STATUS(S_OK, itf->Close());

    // "Configurable Initial Settings" that is no structure: no settings, not an error.
    ASSERT_STATUS(S_OK, Init("S3", ""));
    EXPECT_EQ("none", Setting("configurable initial settings"));
}

TEST_F(ConfigurationTest, ASimulatedSessionWithoutAModelGetsTheDefaultModel) {
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", "Simulate=true"));
    EXPECT_EQ("qm4700-7316", driver->Model());
    ASSERT_STATUS(S_OK, itf->Close());

    // A fresh driver is needed because the model is kept after Close. The call also redirects the
    // driver pointer, so itf has to follow for both to name the same object.
    com::CComPtr<IIviDriver> other = CreateIviFakeDriver(&driver);
    itf = other;
    ASSERT_STATUS(S_OK, Init("TCPIP::h1::INSTR", ""));
    EXPECT_EQ("", driver->Model());
}

TEST_F(ConfigurationTest, StoreReadFailuresFailInitializeWithTheStoresStatus) {
    struct Case {
        const char* name;
        // Plants one fault in an otherwise usable session, so the status can be traced to that one
        // read.
        std::function<void(FakeConfigStore&, ConfigObject& session)> arrange;
        std::uint32_t status;
    };
    // Where the store itself reports an error, its status must come through unchanged, which is
    // why those rows use distinct codes. A missing object or a value of the wrong type has no
    // store status and gives 0x80004003, which is E_POINTER.
    const Case cases[] = {
        {"a flag", [](FakeConfigStore&, ConfigObject& s) { s.Fail(L"RangeCheck", 0x80041001); },
         0x80041001},
        {"the hardware asset",
         [](FakeConfigStore&, ConfigObject& s) { s.Fail(L"HardwareAsset", 0x80041002); },
         0x80041002},
        {"the DriverSetup text",
         [](FakeConfigStore&, ConfigObject& s) { s.Remove(L"DriverSetup"); },
         0x80020006},  // DISP_E_UNKNOWNNAME
        {"no virtual-name collection",
         [](FakeConfigStore&, ConfigObject& s) {
             // The cast makes this a null object pointer, so the property exists but holds no
             // collection.
             s.Set(L"VirtualNames", static_cast<ConfigObject*>(nullptr));
         },
         0x80004003},
        {"a virtual range bound",
         [](FakeConfigStore&, ConfigObject& s) {
             com::CComPtr<ConfigObject> range = ConfigObject::Make();
             // Min and the starting index can be read, so the status can come from Max alone.
             range->Set(L"Min", 1).Set(L"StartingPhysicalIndex", 1).Fail(L"Max", 0x80041003);
             com::CComPtr<ConfigObject> name = ConfigObject::Make();
             name->Set(L"Name", L"v")
                 .Set(L"MapTo", L"CH")
                 .Set(L"VirtualRanges", MakeCollection()->Add(range));
             s.Set(L"VirtualNames", MakeCollection()->Add(name));
         },
         0x80041003},
        {"an initial setting without its value",
         [](FakeConfigStore&, ConfigObject& s) {
             s.Set(L"DataComponents", MakeCollection()->Add(MakeInitialSettings({MakeDataComponent(
                                          L"n", L"Integer", com::CComVariant())})));
         },
         0x80004003},
        {"an initial setting of another kind of value",
         [](FakeConfigStore&, ConfigObject& s) {
             // Text in an Integer setting is refused and not converted, even at load time.
             s.Set(L"DataComponents",
                   MakeCollection()->Add(MakeInitialSettings({MakeDataComponent(
                       L"n", L"Integer", com::CComVariant::FromBstr(SysAllocString(L"x")))})));
         },
         0x80004003},
        {"an initial setting's value",
         [](FakeConfigStore&, ConfigObject& s) {
             com::CComPtr<ConfigObject> component =
                 MakeDataComponent(L"n", L"Real", com::CComVariant(1.0));
             // The component has a valid value, but reading it fails with this status.
             component->Fail(L"Value", 0x80041004);
             s.Set(L"DataComponents", MakeCollection()->Add(MakeInitialSettings({component})));
         },
         0x80041004},
        {"a physical name",
         [](FakeConfigStore&, ConfigObject& s) {
             com::CComPtr<ConfigObject> module = MakeModule(L"M");
             com::CComPtr<ConfigObject> entry =
                 MakePhysicalName(L"CounterChannel!!CH1", L"CounterChannel");
             entry->Fail(L"RepCapName", 0x80041005);
             module->Set(L"PhysicalNames", MakeCollection()->Add(entry));
             s.Set(L"SoftwareModule", module);
         },
         0x80041005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for every case, so that no fault carries over to the next one.
        FakeConfigStore store;
        ConfigObject& session = store.AddSession(L"S1");
        c.arrange(store, session);
        EXPECT_STATUS(c.status, Init("S1", ""));
        EXPECT_FALSE(TakeErrorInformation().present);  // store failures are not reported
        EXPECT_FALSE(driver->IsInitialized());
        // Reading the configuration comes before the driver's hooks, so a store failure must leave
        // them uncalled.
        EXPECT_TRUE(DriverHooks().empty());
    }
}

TEST_F(ConfigurationTest, AFailingInitialSettingOfTheSoftwareModuleStopsTheLoading) {
    FakeConfigStore store;
    // The physical name is valid on purpose: that it has no effect below proves that loading
    // stopped at the setting before it.
    store.AddModule(L"IviFakeDriver")
        .Set(L"DataComponents",
             MakeCollection()->Add(MakeInitialSettings({MakeDataComponent(
                 L"n", L"Integer", com::CComVariant::FromBstr(SysAllocString(L"x")))})))
        .Set(L"PhysicalNames",
             MakeCollection()->Add(MakePhysicalName(L"CounterChannel!!CH1", L"CounterChannel")));
    EXPECT_STATUS(0x80004003, Init("TCPIP::h1::INSTR", "Simulate=true, RangeCheck=0"));
    EXPECT_FALSE(TakeErrorInformation().present);
    EXPECT_EQ("TCPIP::h1::INSTR", driver->ResourceDescriptor());
    // Neither the option string nor the physical names were applied.
    EXPECT_FALSE(driver->Flags().simulate);
    EXPECT_TRUE(driver->Flags().rangeCheck);
    // Not merely without effect: the pairs of the option string were never recorded.
    EXPECT_EQ("", InitOption("simulate"));
    std::string qualified;
    EXPECT_STATUS(S_OK, driver->QualifyPhysicalName("CounterChannel", "CH1", qualified));
    EXPECT_EQ("CH1", qualified);
}

TEST_F(ConfigurationTest, AFailingOptionStringStillFixesTheInitialFlags) {
    // The bad value comes last, so the first two pairs are in force when the failure occurs.
    EXPECT_STATUS(0x8004704C, Init("TCPIP::h1::INSTR", "Simulate=1, RangeCheck=0, Cache=yes"));
    TakeErrorInformation();
    EXPECT_TRUE(driver->InitialFlags().simulate);
    EXPECT_FALSE(driver->InitialFlags().rangeCheck);
    // The refused "yes" changed nothing, so the default remains.
    EXPECT_TRUE(driver->InitialFlags().cache);
}

TEST_F(ConfigurationTest, AFailingSoftwareModuleOfASessionEndsLoadingAtOnce) {
    FakeConfigStore store;
    // The session's flag can be read and its module cannot, which separates what is loaded before
    // the module from what comes after.
    store.AddSession(L"S1").Set(L"Simulate", true).Fail(L"SoftwareModule", 0x80041006);
    EXPECT_STATUS(0x80041006, Init("S1", "RangeCheck=0"));
    EXPECT_TRUE(driver->Flags().simulate);
    // With a session the option string has already been applied when the module fails. For a
    // resource that names no session, as in the test above with the unreadable setting, it has
    // not.
    EXPECT_FALSE(driver->Flags().rangeCheck);
    // Neither the default model nor the initial flags were set.
    EXPECT_EQ("", driver->Model());
    // The flag is set in Flags but not here, since the initial flags are copied at a later step
    // that was not reached.
    EXPECT_FALSE(driver->InitialFlags().simulate);
    EXPECT_TRUE(driver->InitialFlags().rangeCheck);
}

TEST_F(ConfigurationTest, SessionTraceOnAndOptionTraceOffIsNoFailure) {
    FakeConfigStore store;
    store.AddSession(L"S1").Set(L"DriverSetup", L"Trace=true");
    ASSERT_STATUS(S_OK, Init("S1", "DriverSetup=Trace=false"));
    EXPECT_FALSE(driver->TraceSettings().trace);
    // The option string's DriverSetup pairs replace those of the session, so the stored value is
    // "false" too.
    EXPECT_EQ("false", DriverSetupOption("trace"));
}

TEST_F(ConfigurationTest, QualifiedPhysicalNamesAccumulateOverInitializes) {
    FakeConfigStore store;
    com::CComPtr<ConfigObject> module = MakeModule(L"M");
    module->Set(L"PhysicalNames",
                MakeCollection()->Add(MakePhysicalName(L"CounterChannel!!CH1", L"CounterChannel")));
    store.AddSession(L"S1").Set(L"SoftwareModule", module);
    ASSERT_STATUS(S_OK, InitAndClose("S1", ""));
    // Replaces the module's collection, so the second Initialize no longer finds the CH1 entry in
    // the store.
    module->Set(L"PhysicalNames",
                MakeCollection()->Add(MakePhysicalName(L"DacChannel!!DAC1", L"DacChannel")));
    ASSERT_STATUS(S_OK, Init("S1", ""));
    std::string qualified;
    driver->QualifyPhysicalName("CounterChannel", "CH1", qualified);
    // This can come from the first Initialize alone: later entries are added to the earlier ones,
    // and Close does not clear them.
    EXPECT_EQ("CounterChannel!!CH1", qualified);
    driver->QualifyPhysicalName("DacChannel", "DAC1", qualified);
    EXPECT_EQ("DacChannel!!DAC1", qualified);
}

}  // namespace
}  // namespace zelk::test
