// The driver class in process: the library-status report over its tables, the one helper through
// which bridges call the implementation (status kept or ignored, thrown records, allocation
// failures, the session lock), and the bridge outputs (texts taken back after a failure).
#include <windows.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/BridgeSupport.h"
#include "driver/ZelkMultifunctionClass.h"
#include "driver_test_support.h"
#include "framework/ComEntry.h"
#include "framework/LibraryErrors.h"

namespace zelk::driver_test {
namespace {

using driver::BridgeOutputs;
using driver::BridgeStatus;
using driver::ZelkMultifunction;

// The result this file expects when a record is reported as the driver's own exception, carrying
// the record's message, as happens for kUnableToConnect and kCloseWarning. The cast is needed
// because the literal does not fit a signed 32-bit value.
constexpr HRESULT kSpecificDriverException = static_cast<HRESULT>(0x80044001);

// A driver object made in this process from the driver classes (not through the DLL), with a
// call of IIviDriverOperation.get_Cache around what a test runs, so reports name that call.
class InProcessDriverTest : public DriverComTest {
protected:
    // The base fixture goes first. If CreateInstance fails, the assertion stops the test before
    // its body can use a null object.
    void SetUp() override {
        DriverComTest::SetUp();
        ASSERT_STATUS(S_OK, com::CComObject<ZelkMultifunction>::CreateInstance(&object));
    }
    // GoogleTest also runs this after a SetUp that stopped at its assertion, hence the null check.
    // The steps run in the reverse order of SetUp.
    void TearDown() override {
        if (object != nullptr) {
            object->Release();
        }
        DriverComTest::TearDown();
    }

    // SkipInitialized lets the body run on an object whose Initialize was not called, which is the
    // state in most of these tests. The interface named here is the one the tests later expect in
    // the error information.
    template <class Body>
    HRESULT InCall(Body&& body) {
        return framework::RunComEntry<IID_IIviDriverOperation, "IIviDriverOperation", "get_Cache">(
            *object, framework::EntryCheck::SkipInitialized, std::forward<Body>(body));
    }

    HRESULT Report(const ZelkException& record) {
        return InCall([&] { return object->ReportLibraryStatus(record); });
    }

    // Holds a reference that TearDown releases, so tests use it without releasing it themselves.
    com::CComObject<ZelkMultifunction>* object = nullptr;
};

TEST_F(InProcessDriverTest, EveryIviLibraryCodeComesBackAsItselfWithTheDriversText) {
    const ErrorArguments arguments("one", "two", "three");
    int rows = 0;
    // The table is walked to its end marker, not by a size. The end test comes before the test for
    // code 0, so a zero row in the middle is skipped without ending the walk.
    for (const framework::LibraryErrorMapEntry* row = framework::IviLibraryErrorMap;
         row->libraryCode != framework::kLibraryErrorMapEnd; ++row) {
        if (row->libraryCode == 0) {
            continue;  // status 0 never reaches the lookup
        }
        SCOPED_TRACE(testing::Hex(row->libraryCode));
        const ZelkException record(row->libraryCode, "library text", arguments);
        EXPECT_STATUS(row->libraryCode, Report(record));
        const std::vector<std::string> all = {"one", "two", "three"};
        // Only as many texts as the row declares go into the expected message: an insertCount of 2
        // gives "one", "two". The count must stay within 0 to 3, or the range would run past the
        // end of the vector.
        const std::vector<std::string> inserts(all.begin(), all.begin() + row->insertCount);
        ExpectErrorInformation(IID_IIviDriverOperation,
                               MessageText(static_cast<MessageId>(row->messageId), inserts));
        ++rows;
    }
    // Guards against a loop that passes because the table is empty or cut short. Rows with code 0
    // are not counted, and a row added to or removed from the table means changing this number.
    EXPECT_EQ(40, rows);
}

TEST_F(InProcessDriverTest, StatusReportsByCase) {
    struct Case {
        const char* name;
        ZelkException record;
        HRESULT expected;
        std::string description;  // empty: no error information
        // Passed on to ExpectErrorInformation; true in just the rows that expect
        // kSpecificDriverException.
        bool driverSpecific;
    };
    const Case cases[] = {
        {"success", ZelkException(), S_OK, "", false},
        {"null pointer with its two texts",
         ZelkException(status::kNullPointerArgument, "text",
                       ErrorArguments("ImpInherent::get_Initialized", "val")),
         status::kNullPointerArgument,
         "ZelkMultifunction: Null pointer passed for method 'ImpInherent::get_Initialized', "
         "parameter 'val'.",
         false},
        {"invalid value with three texts",
         ZelkException(status::kInvalidValue, "text",
                       ErrorArguments("slots=x", "Initialize", "optionsString")),
         status::kInvalidValue,
         "ZelkMultifunction: Invalid value 'slots=x' for method 'Initialize', parameter "
         "'optionsString'.",
         false},
        {"a library code of its own family: the library's text",
         ZelkException(status::kUnableToConnect, "Unable to connect to the host."),
         kSpecificDriverException, "ZelkMultifunction: Unable to connect to the host.", true},
        {"an IVI warning stays a success code", ZelkException(StatusCode(0x00047066u), "text"),
         static_cast<HRESULT>(0x00047066),
         "ZelkMultifunction: Reset is not supported by this instrument.", false},
        {"another warning is the driver's exception",
         ZelkException(status::kCloseWarning, "Close warning text."), kSpecificDriverException,
         "ZelkMultifunction: Close warning text.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the thread's error object, so that a case expecting no error information does not
        // find what the case before it left behind.
        SetErrorInfo(0, nullptr);
        EXPECT_STATUS(c.expected, Report(c.record));
        if (c.description.empty()) {
            EXPECT_FALSE(TakeErrorInformation().present);
        } else {
            ExpectErrorInformation(IID_IIviDriverOperation, c.description, c.driverSpecific);
        }
    }
}

TEST_F(InProcessDriverTest, TheImplementationCallKeepsOrIgnoresTheReturnedStatus) {
    // Both calls below get the same warning back from the implementation, so the difference in
    // their results comes from the BridgeStatus argument alone.
    const auto warning = [](ImpMultifunction&) { return status::kCloseWarning; };
    EXPECT_EQ(status::kCloseWarning, object->CallImplementation(BridgeStatus::Kept, warning).code);
    EXPECT_EQ(0, object->CallImplementation(BridgeStatus::Ignored, warning).code);

    // A thrown record is taken whole, status use aside.
    const ZelkException thrown =
        object->CallImplementation(BridgeStatus::Ignored, [](ImpMultifunction&) -> std::int32_t {
            // The lambda needs its explicit return type: a body that only throws would otherwise
            // be deduced as returning void, not a status.
            throw ZelkException(status::kUnknownChannelName, "Unknown channel name.",
                                ErrorArguments("a", "b"));
        });
    EXPECT_EQ(status::kUnknownChannelName, thrown.code);
    EXPECT_EQ("Unknown channel name.", thrown.message);
    EXPECT_EQ(ErrorArguments("a", "b"), thrown.arguments);

    // Allocation failures are the driver's out-of-memory status, anything else unrecoverable.
    EXPECT_EQ(status::kOutOfMemory, object
                                        ->CallImplementation(BridgeStatus::Kept,
                                                             [](ImpMultifunction&) -> std::int32_t {
                                                                 throw std::bad_alloc();
                                                             })
                                        .code);
    EXPECT_EQ(StatusCode(0x80047000u),
              object
                  ->CallImplementation(BridgeStatus::Kept,
                                       [](ImpMultifunction&) -> std::int32_t {
                                           throw std::runtime_error("unexpected");
                                       })
                  .code);
    // The record's message is empty here, yet the full out-of-memory text is expected, so the
    // description has to come from the message table and not from the record.
    EXPECT_STATUS(status::kOutOfMemory, Report(ZelkException(status::kOutOfMemory, "")));
    ExpectErrorInformation(IID_IIviDriverOperation, MessageText(MessageId::OutOfMemory));
}

// Two threads make 50 outer calls each on one object. While calls are serialized the counter goes
// 0, 1, 0; if a second thread got in, its increment would give 2 and be counted as an overlap.
TEST_F(InProcessDriverTest, CallsIntoTheImplementationNeverOverlap) {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    auto worker = [&] {
        for (int i = 0; i < 50; ++i) {
            object->CallImplementation(BridgeStatus::Ignored, [&](ImpMultifunction& imp) {
                // The nested call below runs while this count is still raised. If leaving the
                // inner call gave up the lock, the other thread could enter and would see 2 here.
                if (++inside != 1) {
                    ++overlaps;
                }
                // The lock is recursive for the thread that holds it.
                object->CallImplementation(BridgeStatus::Ignored,
                                           [](ImpMultifunction&) { return 0; });
                // Widens the window in which an overlap would show; without it the calls could be
                // too short to meet.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                // Must come before the return, while the lock is still held. Lowered later, the
                // count could still be 1 when the next thread enters, and a false overlap would be
                // recorded.
                --inside;
                static_cast<void>(imp);
                return 0;
            });
        }
    };
    std::thread first(worker);
    std::thread second(worker);
    // Both joins must come before the check and before the counters go out of scope, as the
    // workers hold them by reference.
    first.join();
    second.join();
    EXPECT_EQ(0, overlaps.load());
}

TEST_F(InProcessDriverTest, AFailingBridgeHandsOutNoText) {
    struct Case {
        std::int32_t status;
        HRESULT expected;
        bool textKept;
    };
    // The last two statuses are both warnings, but only the first of them is reported as a success
    // code. kCloseWarning turns into a failure result, and there the text is withdrawn.
    for (const Case c : {Case{0, S_OK, true},
                         Case{StatusCode(0x00047066u), static_cast<HRESULT>(0x00047066), true},
                         Case{status::kCloseWarning, kSpecificDriverException, false}}) {
        SCOPED_TRACE(testing::Hex(c.status));
        BSTR text = nullptr;
        long number = 0;
        const HRESULT hr = InCall([&] {
            return object->Forward(BridgeStatus::Kept,
                                   [&](ImpMultifunction&, BridgeOutputs& outputs) {
                                       outputs.Store(&number, 7);
                                       outputs.Store(&text, "text");
                                       return c.status;
                                   });
        });
        EXPECT_STATUS(c.expected, hr);
        // The number stays 7 even in the failing case: only texts are taken back, since they are
        // allocated memory.
        EXPECT_EQ(7, number);
        EXPECT_EQ(c.textKept ? "text" : "(null)", TextOf(text));
        // Frees the text in the cases that keep it; SysFreeString does nothing for a null pointer.
        SysFreeString(text);
    }
}

TEST_F(InProcessDriverTest, TheDriverAndItsChannelsHaveNoInstrumentIoSession) {
    // The framework's formatted I/O sends nothing and reports message 42 with its detail, on the
    // driver and, through their root, on its channels.
    const std::string ioNotAvailable = "ZelkMultifunction: I/O error: .\r\nIO not available.";
    // Starts as true so that the check for VARIANT_FALSE proves the failing call wrote the output.
    VARIANT_BOOL value = VARIANT_TRUE;
    EXPECT_STATUS(0x80044214, InCall([&] { return object->IoReadBoolean(&value, 100); }));
    EXPECT_EQ(VARIANT_FALSE, value);
    ExpectErrorInformation(IID_IIviDriverOperation, ioNotAvailable, true);

    CComPtr<IIviDriver> driver;
    ASSERT_STATUS(S_OK,
                  object->QueryInterface(IID_IIviDriver, reinterpret_cast<void**>(driver.put())));
    CComBSTR resource;
    CComBSTR options;
    ASSERT_STATUS(S_OK, resource.Assign(L""));
    ASSERT_STATUS(S_OK, options.Assign(L"Simulate=true, DriverSetup=slots=(3=x)"));
    ASSERT_STATUS(S_OK, driver->Initialize(resource, VARIANT_FALSE, VARIANT_FALSE, options));
    for (const char* kind : {"ZelkMultifunctionCounterChannel", "ZelkMultifunctionDacChannel",
                             "ZelkMultifunctionDioChannel"}) {
        SCOPED_TRACE(kind);
        const auto* channels = object->FindChildren(kind);
        // Has to stop the test here, since the next line dereferences the list and its first
        // element.
        ASSERT_TRUE(channels != nullptr && !channels->empty());
        framework::CRepCap& channel = *channels->front().Get();
        EXPECT_EQ(nullptr, channel.GetIO());
        // The call is wrapped in the driver object's entry, not one of the channel's, so the error
        // information still names IIviDriverOperation.
        EXPECT_STATUS(0x80044214, InCall([&] { return channel.IoWriteText("*CLS", -2); }));
        ExpectErrorInformation(IID_IIviDriverOperation, ioNotAvailable, true);
    }
    EXPECT_STATUS(S_OK, driver->Close());
}

TEST(BridgeConversionTest, TextsBetweenBstrAndNarrowText) {
    EXPECT_EQ("", driver::TextIn(nullptr));
    CComBSTR empty;
    ASSERT_STATUS(S_OK, empty.Assign(L""));
    EXPECT_EQ("", driver::TextIn(empty));
    // A BSTR's text ends at its first NUL.
    CComBSTR embedded;
    // The explicit length of 7 (three characters, the NUL, three more) is essential. Built from
    // the pointer alone, the view would end at the NUL and the BSTR would never contain the part
    // that TextIn must drop.
    ASSERT_STATUS(S_OK, embedded.Assign(std::wstring_view(L"CH1\0CH2", 7)));
    EXPECT_EQ("CH1", driver::TextIn(embedded));

    // The caller owns the BSTR that TextOut returns and frees it with SysFreeString.
    BSTR out = driver::TextOut("");
    ASSERT_NE(nullptr, out);  // an empty text is an empty BSTR, not null
    EXPECT_EQ(0u, SysStringLen(out));
    SysFreeString(out);
    out = driver::TextOut("qm4700-7316");
    EXPECT_EQ("qm4700-7316", TextOf(out));
    SysFreeString(out);

    // A stored text replaces (and frees) what the variable held; a later failure takes it back.
    BSTR variable = SysAllocString(L"old");
    {
        BridgeOutputs outputs;
        outputs.Store(&variable, "new");
        EXPECT_EQ("new", TextOf(variable));
        outputs.DiscardTexts();
    }
    // Discarding leaves null and does not bring back "old", which was already freed. Nothing
    // remains for the test to free.
    EXPECT_EQ(nullptr, variable);
}

}  // namespace
}  // namespace zelk::driver_test
