// The exported IVI-C functions as a user reaches them: this program includes only the SDK's
// header and links the mingw-w64 import library; the driver DLL is the one registered in the
// build's Wine prefix. Sessions (open, close, failures recorded with session 0), the session
// lock across threads, the apartments of the calling threads, and the error texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "ZelkMultifunction.h"
#include "guarded_memory.h"
#include "loopback.h"
#include "status_assertions.h"

namespace {

using zelk::testing::GuardedMemory;
using zelk::testing::Hex;

constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190UL);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058UL);
constexpr const char* kSimulated = "Simulate=true, DriverSetup=slots=(3=multifunction)";

struct ErrorRecord {
    ViStatus code = 0;
    std::string description;
};

ErrorRecord GetError(ViSession vi) {
    ErrorRecord record;
    char text[1024];
    EXPECT_STATUS(0, ZelkMultifunction_GetError(vi, &record.code, sizeof text, text));
    record.description = text;
    return record;
}

ViSession OpenSimulated() {
    ViSession vi = VI_NULL;
    EXPECT_STATUS(0, ZelkMultifunction_InitWithOptions("", VI_TRUE, VI_FALSE, kSimulated, &vi));
    EXPECT_NE(VI_NULL, vi);
    return vi;
}

// Runs work on a new thread and waits for it at most `limit`; false when it has not ended (the
// thread is then left to end on its own).
bool RunOnThread(std::function<void()> work,
                 std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::packaged_task<void()> task(std::move(work));
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override { ZelkMultifunction_ClearError(VI_NULL); }
};

// ---- Sessions
// -------------------------------------------------------------------------------------

TEST_F(ExportTest, InitRefusesANullViAndRecordsNothing) {
    EXPECT_STATUS(kNullPointer, ZelkMultifunction_init("", VI_FALSE, VI_FALSE, nullptr));
    EXPECT_STATUS(kNullPointer,
                  ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE, kSimulated, nullptr));
    EXPECT_STATUS(0, GetError(VI_NULL).code);
}

TEST_F(ExportTest, ASimulatedSessionOpensAndClosesOnce) {
    const ViSession first = OpenSimulated();
    const ViSession second = OpenSimulated();
    EXPECT_NE(first, second);
    EXPECT_STATUS(0, ZelkMultifunction_close(first));
    // Closed: every function of the session gets the session library's status.
    EXPECT_STATUS(kInvalidSession, ZelkMultifunction_close(first));
    EXPECT_STATUS(kInvalidSession, ZelkMultifunction_LockSession(first, nullptr));
    ViStatus code = 5;
    EXPECT_STATUS(kInvalidSession, ZelkMultifunction_GetError(first, &code, 0, nullptr));
    EXPECT_STATUS(kInvalidSession, ZelkMultifunction_ClearError(first));
    EXPECT_STATUS(0, ZelkMultifunction_close(second));
}

TEST_F(ExportTest, AFailedInitializeLeavesViNullAndRecordsTheDriversTextWithSessionZero) {
    struct Case {
        const char* options;
        ViStatus expected;
        const char* textPart;
    };
    const Case cases[] = {
        // A simulated session must name its slot: the library's failure.
        {"Simulate=true", ZELKMULTIFUNCTION_ERROR_SPECIFIC_DRIVER_EXCEPTION, "ZelkMultifunction: "},
        // An unknown DriverSetup key: invalid value.
        {"Simulate=true, DriverSetup=slots=(3=x),Bogus=1", static_cast<ViStatus>(0xBFFA0010UL),
         "for method 'Initialize', parameter 'optionsString'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ViSession vi = 12345;
        EXPECT_STATUS(c.expected,
                      ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE, c.options, &vi));
        EXPECT_EQ(VI_NULL, vi);
        const ErrorRecord record = GetError(VI_NULL);
        EXPECT_STATUS(c.expected, record.code);
        EXPECT_NE(std::string::npos, record.description.find(c.textPart)) << record.description;
    }

    // GetError passes the session library's buffer rule through; ClearError empties the record.
    const std::string description = GetError(VI_NULL).description;
    const auto needed = static_cast<ViInt32>(description.size() + 1);
    char small[10];
    ViStatus code = 0;
    EXPECT_STATUS(needed, ZelkMultifunction_GetError(VI_NULL, &code, sizeof small, small));
    EXPECT_EQ(description.substr(0, 9), std::string(small));
    EXPECT_STATUS(needed, ZelkMultifunction_GetError(VI_NULL, &code, 0, nullptr));
    EXPECT_STATUS(0, ZelkMultifunction_ClearError(VI_NULL));
    const ErrorRecord cleared = GetError(VI_NULL);
    EXPECT_STATUS(0, cleared.code);
    EXPECT_EQ("", cleared.description);
}

TEST_F(ExportTest, ANullOptionStringActsAsTheEmptyOne) {
    // A mainframe address where nothing listens: the three calls fail alike.
    const std::string resource = "TCPIP0::" + zelk::test::LoopbackHost(0) + "::INSTR";
    ViSession vi = 12345;
    const ViStatus expected =
        ZelkMultifunction_InitWithOptions(resource.c_str(), VI_FALSE, VI_FALSE, "", &vi);
    EXPECT_GT(0, expected) << Hex(expected);
    EXPECT_EQ(VI_NULL, vi);
    const ErrorRecord withEmpty = GetError(VI_NULL);
    EXPECT_FALSE(withEmpty.description.empty());

    ZelkMultifunction_ClearError(VI_NULL);
    vi = 12345;
    EXPECT_STATUS(expected, ZelkMultifunction_InitWithOptions(resource.c_str(), VI_FALSE, VI_FALSE,
                                                              nullptr, &vi));
    EXPECT_EQ(VI_NULL, vi);
    const ErrorRecord withNull = GetError(VI_NULL);
    EXPECT_STATUS(withEmpty.code, withNull.code);
    EXPECT_EQ(withEmpty.description, withNull.description);

    ZelkMultifunction_ClearError(VI_NULL);
    vi = 12345;
    EXPECT_STATUS(expected, ZelkMultifunction_init(resource.c_str(), VI_FALSE, VI_FALSE, &vi));
    EXPECT_EQ(VI_NULL, vi);
    EXPECT_EQ(withEmpty.description, GetError(VI_NULL).description);
}

// ---- The session lock
// -----------------------------------------------------------------------------

TEST_F(ExportTest, TheThreadHoldingTheLockReentersIt) {
    const ViSession vi = OpenSimulated();
    ViBoolean hasLock = VI_FALSE;
    EXPECT_STATUS(0, ZelkMultifunction_LockSession(vi, &hasLock));
    EXPECT_EQ(VI_TRUE, hasLock);
    EXPECT_STATUS(0, ZelkMultifunction_LockSession(vi, &hasLock));  // already held: nothing
    EXPECT_STATUS(0, ZelkMultifunction_LockSession(vi, nullptr));
    // Close takes the lock once more on its way to the driver.
    EXPECT_STATUS(0, ZelkMultifunction_close(vi));
    EXPECT_STATUS(kInvalidSession, ZelkMultifunction_UnlockSession(vi, nullptr));
    EXPECT_STATUS(kInvalidSession, ZelkMultifunction_UnlockSession(vi, &hasLock));
}

TEST_F(ExportTest, AnotherThreadWaitsUntilTheLockIsReleased) {
    const ViSession vi = OpenSimulated();
    ViBoolean hasLock = VI_FALSE;
    ASSERT_STATUS(0, ZelkMultifunction_LockSession(vi, &hasLock));
    std::atomic<bool> closed{false};
    std::atomic<ViStatus> status{1};
    std::thread other([&] {
        status = ZelkMultifunction_close(vi);
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(closed.load()) << "the other thread's call did not wait for the lock";
    EXPECT_STATUS(0, ZelkMultifunction_UnlockSession(vi, &hasLock));
    EXPECT_EQ(VI_FALSE, hasLock);
    other.join();
    EXPECT_STATUS(0, status.load());
}

TEST_F(ExportTest, ClosingTheSessionReleasesAThreadThatWaitsForItsLock) {
    const ViSession vi = OpenSimulated();
    ASSERT_STATUS(0, ZelkMultifunction_LockSession(vi, nullptr));
    std::atomic<ViStatus> status{1};
    std::thread other([&] { status = ZelkMultifunction_close(vi); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_STATUS(0, ZelkMultifunction_close(vi));
    other.join();
    EXPECT_STATUS(kInvalidSession, status.load());
    EXPECT_STATUS(kInvalidSession, ZelkMultifunction_UnlockSession(vi, nullptr));
}

// ---- Apartments of the calling threads ----------------------------------------------------------

TEST_F(ExportTest, ASingleThreadedApartmentUsesASessionAndStaysAsItWas) {
    ASSERT_TRUE(RunOnThread([] {
        ASSERT_STATUS(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        const ViSession vi = OpenSimulated();
        EXPECT_STATUS(0, ZelkMultifunction_close(vi));
        // Still single-threaded, and initialised once only: after one CoUninitialize the thread
        // may join the multithreaded apartment.
        EXPECT_STATUS(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
        EXPECT_STATUS(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
    }));
}

TEST_F(ExportTest, AThreadWithoutApartmentIsJoinedToTheMultithreadedOneForGood) {
    ASSERT_TRUE(RunOnThread([] {
        const ViSession vi = OpenSimulated();
        EXPECT_STATUS(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        EXPECT_STATUS(0, ZelkMultifunction_close(vi));
        EXPECT_STATUS(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    }));
}

TEST_F(ExportTest, AThreadInTheMultithreadedApartmentKeepsItsOwnInitialisationCount) {
    ASSERT_TRUE(RunOnThread([] {
        ASSERT_STATUS(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        const ViSession vi = OpenSimulated();
        EXPECT_STATUS(0, ZelkMultifunction_close(vi));
        CoUninitialize();
        // The layer's own initialisations were undone: the thread has left COM.
        EXPECT_STATUS(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        CoUninitialize();
    }));
}

// ---- The global interface table, kept from the first call that needs it ------------------------

// A fresh load of the driver DLL under another file name: its own statics (the kept table among
// them), its exports reached by name. The copy lives in the temporary folder and is deleted when
// unloaded; its sessions create their driver objects through COM from the registered DLL.
class LibraryCopy {
public:
    LibraryCopy() {
        char source[MAX_PATH] = "";
        char folder[MAX_PATH] = "";
        if (GetModuleFileNameA(GetModuleHandleA("ZelkMultifunction.dll"), source, MAX_PATH) == 0 ||
            GetTempPathA(MAX_PATH, folder) == 0) {
            return;
        }
        path_ = std::string(folder) + "zelk_library_copy_" + std::to_string(GetCurrentProcessId()) +
                ".dll";
        if (!CopyFileA(source, path_.c_str(), FALSE)) {
            return;
        }
        module_ = LoadLibraryA(path_.c_str());
        if (module_ != nullptr) {
            init = Export<decltype(&ZelkMultifunction_InitWithOptions)>(
                "ZelkMultifunction_InitWithOptions");
            get = Export<decltype(&ZelkMultifunction_GetAttributeViReal64)>(
                "ZelkMultifunction_GetAttributeViReal64");
            close = Export<decltype(&ZelkMultifunction_close)>("ZelkMultifunction_close");
        }
    }
    ~LibraryCopy() {
        Unload();
        if (!path_.empty()) {
            DeleteFileA(path_.c_str());
        }
    }
    LibraryCopy(const LibraryCopy&) = delete;
    LibraryCopy& operator=(const LibraryCopy&) = delete;

    bool Loaded() const { return init != nullptr && get != nullptr && close != nullptr; }
    // FreeLibrary: the copy's process detach runs now.
    bool Unload() {
        const bool freed = module_ == nullptr || FreeLibrary(module_) != FALSE;
        module_ = nullptr;
        init = nullptr;
        get = nullptr;
        close = nullptr;
        return freed;
    }

    // A simulated session through the copy.
    ViSession Open() const {
        ViSession vi = VI_NULL;
        EXPECT_STATUS(0, init("", VI_FALSE, VI_FALSE, kSimulated, &vi));
        return vi;
    }
    // The status of a read of CH1's aperture time through the copy.
    ViStatus Read(ViSession vi) const {
        ViReal64 value = -1.0;
        return get(vi, "CH1", ZELKMULTIFUNCTION_ATTR_COUNTER_APERTURE_TIME, &value);
    }

    decltype(&ZelkMultifunction_InitWithOptions) init = nullptr;
    decltype(&ZelkMultifunction_GetAttributeViReal64) get = nullptr;
    decltype(&ZelkMultifunction_close) close = nullptr;

private:
    template <class Function>
    Function Export(const char* name) const {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    std::string path_;
    HMODULE module_ = nullptr;
};

// The first call of the fresh copy obtains the table on a thread that joined the multithreaded
// apartment itself and then leaves COM; the table serves this thread, a thread in a
// single-threaded apartment and a thread that the layer joins, and the session closes.
TEST_F(ExportTest, TheTableOfAThreadThatLeftComServesThreadsOfEveryApartment) {
    // This thread keeps the multithreaded apartment, and the session's driver object, alive.
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(SUCCEEDED(joined)) << Hex(joined);
    {
        const LibraryCopy library;
        ASSERT_TRUE(library.Loaded());
        ViSession vi = VI_NULL;
        ASSERT_TRUE(RunOnThread([&] {
            ASSERT_STATUS(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
            vi = library.Open();
            EXPECT_STATUS(0, library.Read(vi));
            CoUninitialize();
        }));
        ASSERT_NE(VI_NULL, vi);
        EXPECT_STATUS(0, library.Read(vi));
        EXPECT_TRUE(RunOnThread([&] {
            ASSERT_STATUS(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
            EXPECT_STATUS(0, library.Read(vi));
            CoUninitialize();
        }));
        EXPECT_TRUE(RunOnThread([&] { EXPECT_STATUS(0, library.Read(vi)); }));
        EXPECT_STATUS(0, library.close(vi));
    }
    CoUninitialize();
}

// Unloading the library gives nothing back (its process detach calls no COM); a new load of it
// obtains the table again and works as the first did.
TEST_F(ExportTest, ALibraryLoadedAgainAfterItsUnloadObtainsTheTableAgain) {
    LibraryCopy library;
    ASSERT_TRUE(library.Loaded());
    ASSERT_TRUE(RunOnThread([&] {
        const ViSession vi = library.Open();
        EXPECT_STATUS(0, library.Read(vi));
        EXPECT_STATUS(0, library.close(vi));
    }));
    ASSERT_TRUE(library.Unload());

    const LibraryCopy again;
    ASSERT_TRUE(again.Loaded());
    ASSERT_TRUE(RunOnThread([&] {
        const ViSession vi = again.Open();
        EXPECT_STATUS(0, again.Read(vi));
        EXPECT_STATUS(0, again.close(vi));
    }));
}

// ---- Error texts
// ----------------------------------------------------------------------------------

TEST_F(ExportTest, ErrorMessageGivesTheStandardTextIntoItsFixedBuffer) {
    struct Case {
        ViStatus code;
        const char* text;
    };
    const Case cases[] = {
        {static_cast<ViStatus>(0xBFFA0010UL), "Invalid value (%1) for method %2, parameter %3."},
        {0, "Success."},
        {static_cast<ViStatus>(0x3FFA0069UL),
         "Firmware revision query is not supported by this instrument."},
        {ZELKMULTIFUNCTION_ERROR_SPECIFIC_DRIVER_EXCEPTION, "specific driver Exception."},
        {static_cast<ViStatus>(0xBFFA0063UL),
         "The number of levels in the selector is not valid for the %1 repeated capability."},
        {kInvalidSession, "Invalid session handle."},
        {static_cast<ViStatus>(0xBFFA000CUL), "Attribute ID not recognized."},
        {0x12345678, ""},
        {static_cast<ViStatus>(0x80000000UL), ""},
    };
    for (const Case& c : cases) {
        for (const ViSession vi : {ViSession{VI_NULL}, ViSession{0xDEADBEEF}}) {
            SCOPED_TRACE(Hex(c.code));
            GuardedMemory memory(256);
            char* buffer = memory.Data();
            std::memset(buffer, 'x', 256);
            EXPECT_STATUS(0, ZelkMultifunction_error_message(vi, c.code, buffer));
            EXPECT_STREQ(c.text, buffer);
            const std::size_t written = std::strlen(c.text) + 1;
            EXPECT_EQ(std::string(256 - written, 'x'),
                      std::string(buffer + written, 256 - written));
        }
    }
    // Without a buffer the string rule gives the size needed.
    EXPECT_STATUS(sizeof "Success.", ZelkMultifunction_error_message(VI_NULL, 0, nullptr));
}

}  // namespace
