// IZelkMultifunctionPlatform and IZelkMultifunctionTrigger through COM: the log file by case
// (modes, names, a second open, a close without open, the first and last lines), the serial
// number, the trigger source simulated and on the fake mainframe; and, in process, that opening
// and closing the log wait for the session lock that every other call into the implementation
// holds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capability_test_support.h"
#include "driver/ZelkMultifunctionClass.h"

namespace zelk::driver_test {
namespace {

using PlatformTest = CapabilityTest;

const std::string kInvalidMode = LibraryText(
    0xFFFF400A, "Invalid log file access mode.  Valid modes are 'w' for write, or 'a' for append.");
const std::string kAlreadyOpen = LibraryText(0xFFFF400C, "Log file already open.");

// Searching backwards from position 0 can match only at the very start, so the rest of a long line
// is not scanned: "a Function call" does not start with "Function", although it contains it.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Finds the part anywhere, for log lines where the text in front of the method name is not
// checked.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(PlatformTest, OpenLogFileByCase) {
    InitializeSimulated();
    TempFile log("zelk_capability_open_cases.txt");
    // The rows below keep bare pointers into this string, so it has to outlive the table and stay
    // unmodified while the loop runs.
    const std::wstring path = log.Wide();
    const struct {
        const char* name;
        const wchar_t* fileName;  // null: a null BSTR
        const wchar_t* mode;      // null: a null BSTR
        HRESULT expected;
        std::string description;  // of a failure
        bool created;
    } cases[] = {
        {"write", path.c_str(), L"w", S_OK, "", true},
        {"append", path.c_str(), L"a", S_OK, "", true},
        {"mode in upper case", path.c_str(), L"W", kSpecificDriverException, kInvalidMode, false},
        {"a longer word", path.c_str(), L"append", kSpecificDriverException, kInvalidMode, false},
        {"empty mode", path.c_str(), L"", kSpecificDriverException, kInvalidMode, false},
        {"null mode", path.c_str(), nullptr, kSpecificDriverException, kInvalidMode, false},
        {"empty file name", L"", L"w", kCannotOpenFile, MessageText(MessageId::CannotOpenFile),
         false},
        {"null file name", nullptr, L"a", kCannotOpenFile, MessageText(MessageId::CannotOpenFile),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file. Otherwise the one left by "append" would still exist
        // in the next row, "mode in upper case", which expects that none is created.
        std::filesystem::remove(log.Path());
        CComBSTR fileName;
        CComBSTR mode;
        // A null in the row leaves the CComBSTR as constructed, holding a null BSTR, so the null
        // rows stay distinct from the rows that pass an empty string.
        if (c.fileName != nullptr) {
            fileName = Text(c.fileName);
        }
        if (c.mode != nullptr) {
            mode = Text(c.mode);
        }
        EXPECT_STATUS(c.expected, platform->OpenLogFile(fileName, mode));
        // Error information is checked for failing rows only; the empty description of the
        // successful rows is never read.
        if (FAILED(c.expected)) {
            ExpectErrorInformation(IID_IZelkMultifunctionPlatform, c.description,
                                   c.expected == kSpecificDriverException);
        }
        // Checked before the close, so a successful open must itself have created the file, and a
        // refused one must not have left an empty file behind.
        EXPECT_EQ(c.created, std::filesystem::exists(log.Path()));
        // Runs after refused opens too, where no log is open, and must still succeed. After
        // "write" it is essential: with that log still open, the "append" row would be refused as
        // already open.
        EXPECT_STATUS(S_OK, platform->CloseLogFile());
    }
}

TEST_F(PlatformTest, ASecondOpenFailsUntilTheLogIsClosedAlsoWhenTheDriverSetupOpenedIt) {
    TempFile first("zelk_capability_first_log.txt");
    TempFile second("zelk_capability_second_log.txt");
    // The log is opened here by the setup option during initialization, and not by OpenLogFile;
    // the rest of the test shows that both ways share one open state.
    InitializeSimulated(L",logfile=" + first.Wide());
    EXPECT_TRUE(std::filesystem::exists(first.Path()));
    // A different file name is used, so the refusal comes from a log being open at all and not
    // from a clash over one file.
    EXPECT_STATUS(kSpecificDriverException, platform->OpenLogFile(Text(second.Wide()), Text(L"a")));
    ExpectErrorInformation(IID_IZelkMultifunctionPlatform, kAlreadyOpen, true);
    EXPECT_FALSE(std::filesystem::exists(second.Path()));

    EXPECT_STATUS(S_OK, platform->CloseLogFile());
    EXPECT_STATUS(S_OK, platform->CloseLogFile());  // none open
    EXPECT_STATUS(S_OK, platform->OpenLogFile(Text(second.Wide()), Text(L"a")));
    // The same refusal with the roles swapped: this time the open log came from OpenLogFile, and
    // the first file is free again.
    EXPECT_STATUS(kSpecificDriverException, platform->OpenLogFile(Text(first.Wide()), Text(L"a")));
    ExpectErrorInformation(IID_IZelkMultifunctionPlatform, kAlreadyOpen, true);
    EXPECT_STATUS(S_OK, platform->CloseLogFile());
}

TEST_F(PlatformTest, ANewLogBeginsWithItsOpenCallAndEndsWithItsCloseCall) {
    InitializeSimulated();
    TempFile log("zelk_capability_new_log.txt");
    {
        // The inner scope closes the stream, which flushes the line to disk before the driver
        // opens the same file. Mode "w" must then discard it; if it were kept, the file would have
        // four lines instead of three.
        std::ofstream earlier(log.Path());
        earlier << "an earlier line\n";
    }
    const std::string path = log.Path().string();
    ASSERT_STATUS(S_OK, platform->OpenLogFile(Text(log.Wide()), Text(L"w")));
    ASSERT_STATUS(S_OK, trigger->put_Source(::ZelkMultifunctionTriggerSourceSoftware));
    ASSERT_STATUS(S_OK, platform->CloseLogFile());

    const std::vector<std::string> lines = FileLines(log.Path());
    ASSERT_EQ(3u, lines.size());
    EXPECT_TRUE(StartsWith(lines[0], "Function call:  ")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "  ImpMultifunctionPlatform::OpenLogFile    FileName = " + path +
                                       ", AccessMode = w"))
        << lines[0];
    EXPECT_TRUE(Contains(lines[1], "  ImpMultifunctionTrigger::put_Source")) << lines[1];
    EXPECT_TRUE(Contains(lines[2], "  ImpMultifunctionPlatform::CloseLogFile")) << lines[2];

    // The log stays closed: later calls write nothing.
    ASSERT_STATUS(S_OK, trigger->put_Source(::ZelkMultifunctionTriggerSourceImmediate));
    EXPECT_EQ(3u, FileLines(log.Path()).size());
}

TEST_F(PlatformTest, SerialNumberAndTriggerSourceOfASimulatedSession) {
    InitializeSimulated();
    CComBSTR serial;
    ASSERT_STATUS(S_OK, platform->get_SerialNumber(serial.put()));
    EXPECT_EQ("Not available in Simulation Mode", TextOf(serial));

    ::ZelkMultifunctionTriggerSourceEnum source = {};
    // Read before any put, so this is the source a simulated session starts with; the BPL7 read
    // back afterwards shows that the session keeps what was set.
    ASSERT_STATUS(S_OK, trigger->get_Source(&source));
    EXPECT_EQ(::ZelkMultifunctionTriggerSourceImmediate, source);
    ASSERT_STATUS(S_OK, trigger->put_Source(::ZelkMultifunctionTriggerSourceBPL7));
    ASSERT_STATUS(S_OK, trigger->get_Source(&source));
    EXPECT_EQ(::ZelkMultifunctionTriggerSourceBPL7, source);
}

TEST_F(PlatformTest, SerialNumberAndTriggerSourceOnTheFakeMainframe) {
    InitializeOnFake(4);
    CComBSTR serial;
    ASSERT_STATUS(S_OK, platform->get_SerialNumber(serial.put()));
    EXPECT_EQ("SN-4711", TextOf(serial));

    // A refused serial-number request hands out no text.
    fake->OnRequest(kSlot, RequestCode::GetSerialNumber, Reply::Status(kModuleFailure));
    // A non-null start value makes the null check below meaningful. It is a raw BSTR because an
    // owning wrapper would try to free address 1 if the call left it in place.
    BSTR refused = reinterpret_cast<BSTR>(0x1);  // the entry body sets it to null
    EXPECT_STATUS(kSpecificDriverException, platform->get_SerialNumber(&refused));
    EXPECT_EQ(nullptr, refused);
    EXPECT_TRUE(TakeErrorInformation().present);

    // A source outside the enumeration goes to the module unchanged; the module decides.
    fake->OnRequest(kSlot, RequestCode::TriggerPutSource, Reply::Status(kModuleFailure));
    EXPECT_STATUS(kSpecificDriverException,
                  trigger->put_Source(static_cast<::ZelkMultifunctionTriggerSourceEnum>(1010)));
    // Exactly one request must have reached the module, carrying 1010 as a 32-bit value; the
    // variable starts at 0, so the number can only come from the decoded request.
    const std::vector<Request> sent = Sent(*fake, RequestCode::TriggerPutSource);
    ASSERT_EQ(1u, sent.size());
    std::int32_t value = 0;
    EXPECT_EQ(1, sent[0].Decode("%4", &value));
    EXPECT_EQ(1010, value);

    // The module's answer, BPL3, differs from the refused 1010 and from the zero that the output
    // starts with, so the getter must be passing on the reply.
    std::int32_t backplane = ::ZelkMultifunctionTriggerSourceBPL3;
    fake->OnRequest(kSlot, RequestCode::TriggerGetSource, Reply::Values(0, "%4", &backplane));
    ::ZelkMultifunctionTriggerSourceEnum source = {};
    ASSERT_STATUS(S_OK, trigger->get_Source(&source));
    EXPECT_EQ(::ZelkMultifunctionTriggerSourceBPL3, source);
}

// Opening and closing the log take the session lock, which a channel object's call holds while
// it runs in the implementation (and may write into the log): they wait for it.
TEST_F(PlatformTest, OpeningAndClosingTheLogWaitForTheSessionLock) {
    com::CComObject<driver::ZelkMultifunction>* object = nullptr;
    ASSERT_STATUS(S_OK, com::CComObject<driver::ZelkMultifunction>::CreateInstance(&object));
    CComPtr<IZelkMultifunctionPlatform> inProcess;
    ASSERT_STATUS(S_OK, object->QueryInterface(IID_IZelkMultifunctionPlatform,
                                               reinterpret_cast<void**>(inProcess.put())));
    // Gives up the creation reference; the interface pointers now keep the object alive. The plain
    // pointer is still needed for CallImplementation and is valid only while they hold it.
    object->Release();
    CComPtr<IIviDriver> session = Query<IIviDriver>(inProcess, IID_IIviDriver);
    ASSERT_STATUS(S_OK,
                  session->Initialize(Text(L""), VARIANT_FALSE, VARIANT_FALSE, Text(kSimulated)));
    TempFile log("zelk_capability_locked_log.txt");

    // The order matters: the second entry closes the log that the first one opened.
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
        {"OpenLogFile", [&] { return inProcess->OpenLogFile(Text(log.Wide()), Text(L"w")); }},
        {"CloseLogFile", [&] { return inProcess->CloseLogFile(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        std::atomic<bool> holding{false};
        std::atomic<bool> release{false};
        std::atomic<bool> callEnded{false};
        std::atomic<bool> endedWhileHeld{false};
        std::thread holder([&] {
            static_cast<void>(
                object->CallImplementation(driver::BridgeStatus::Ignored, [&](ImpMultifunction&) {
                    holding = true;
                    // The wait is bounded, so a failing test still ends: about ten seconds at the
                    // least if release is never set.
                    for (int i = 0; i < 10000 && !release; ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    // Sampled inside the callback, while the lock is still held. After the return
                    // the waiting call may finish rightfully, and the flag would prove nothing.
                    endedWhileHeld = callEnded.load();
                    return 0;
                }));
        });
        // The caller must not start until the callback is running, or it could take the lock first
        // and end without waiting.
        for (int i = 0; i < 5000 && !holding; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(holding.load());  // (the threads are joined below either way)
        HRESULT result = E_UNEXPECTED;
        std::thread caller([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            result = call();
            callEnded = true;
            CoUninitialize();
        });
        // Time for the caller to reach the lock. A call that did not wait would end within it and
        // set callEnded before the holder takes its sample.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release = true;
        holder.join();
        caller.join();
        EXPECT_FALSE(endedWhileHeld.load());
        // The call must wait and then succeed, not fail because the lock was busy. The plain
        // variable can be read here since the join comes first.
        EXPECT_STATUS(S_OK, result);
    }
    // One line for the open and one for the close; the holder's own calls add none.
    EXPECT_EQ(2u, FileLines(log.Path()).size());
    EXPECT_STATUS(S_OK, session->Close());
}

}  // namespace
}  // namespace zelk::driver_test
