// Every function that ZelkMultifunction.dll exports, hit with hostile calls: sessions that are
// stale, unknown or zero, null pointers, buffer sizes from INT_MIN to past the value, hostile
// selectors, wrong attribute IDs and accessor types, numeric edges. Each row gives its status,
// writes nothing outside what it may write and returns within a bound. The DLL's export directory
// is read so that an export without rows fails; eight threads of random rows run on one session
// while another thread closes it.
//
// The program includes only the SDK's header and links its import library; the DLL is the copy
// registered in the build's Wine prefix (its registration rows run under the registration lock).
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZelkMultifunction.h"
#include "export_sweep.h"
#include "export_sweep_rows.h"
#include "status_assertions.h"

namespace zelk::sweep {
namespace {

using zelk::testing::Hex;

constexpr auto kCallLimit = std::chrono::seconds(20);
constexpr auto kSweepLimit = std::chrono::seconds(400);

// ---- The export directory ----------------------------------------------------------------------

HMODULE DriverModule() {
    return GetModuleHandleW(L"ZelkMultifunction.dll");
}

// The names in the export directory of a loaded module, and how many exports have no name.
struct ExportDirectory {
    std::vector<std::string> names;
    unsigned long unnamed = 0;
};

ExportDirectory ReadExportDirectory(HMODULE module) {
    ExportDirectory directory;
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    EXPECT_EQ(IMAGE_DOS_SIGNATURE, dos->e_magic);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    EXPECT_EQ(static_cast<DWORD>(IMAGE_NT_SIGNATURE), nt->Signature);
    EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR64_MAGIC, nt->OptionalHeader.Magic);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0 || entry.Size == 0) {
        return directory;
    }
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        directory.names.emplace_back(reinterpret_cast<const char*>(base + names[i]));
    }
    // Exports reached only by ordinal (slots of the address table without a name) have no rows.
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    for (DWORD slot = 0; slot < exports->NumberOfFunctions; ++slot) {
        if (functions[slot] == 0) {
            continue;
        }
        bool named = false;
        for (DWORD i = 0; i < exports->NumberOfNames && !named; ++i) {
            named = ordinals[i] == slot;
        }
        directory.unnamed += named ? 0 : 1;
    }
    return directory;
}

// ---- Sessions of the sweep ---------------------------------------------------------------------

struct Sessions {
    ViSession live = VI_NULL;
    ViSession stale = VI_NULL;

    ViSession For(On on) const {
        switch (on) {
            case On::Live:
                return live;
            case On::Stale:
                return stale;
            case On::Unknown:
                return kUnknownHandle;
            case On::Zero:
            case On::None:
                break;
        }
        return VI_NULL;
    }
};

ViSession OpenSimulated() {
    ViSession vi = VI_NULL;
    EXPECT_STATUS(0, ZelkMultifunction_InitWithOptions("", VI_FALSE, VI_FALSE, kSimulated, &vi));
    EXPECT_NE(VI_NULL, vi);
    return vi;
}

std::string Describe(const Row& row) {
    return row.exportName + ": " + row.label;
}

// A call that does not return leaves the process in a state no later row can use: the failure is
// reported and the program ends.
[[noreturn]] void AbandonStuckCall(const std::string& what) {
    ADD_FAILURE() << what << " did not return within its bound";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(3);
}

struct RecordedError {
    ViStatus code = 0;
    std::string description;
};

RecordedError ReadError(ViSession vi) {
    RecordedError record;
    std::vector<char> text(64 * 1024);
    const ViStatus status = ZelkMultifunction_GetError(
        vi, &record.code, static_cast<ViInt32>(text.size()), text.data());
    EXPECT_STATUS(0, status);
    record.description = text.data();
    return record;
}

void RunRow(const Row& row, const Sessions& sessions, CallerThread& caller) {
    SCOPED_TRACE(Describe(row));
    const ViSession vi = sessions.For(row.on);
    const bool checkRecord = row.recorded && (row.on == On::Live || row.on == On::Zero);
    if (checkRecord) {
        ZelkMultifunction_ClearError(vi);
    }
    Checks checks;
    ViStatus status = 0;
    if (!caller.Run([&] { status = row.call(vi, checks); }, kCallLimit)) {
        AbandonStuckCall(Describe(row));
    }
    EXPECT_STATUS(row.expected, status);
    for (const std::string& fault : checks.guardFaults) {
        ADD_FAILURE() << "wrote outside its output: " << fault;
    }
    for (const std::string& fault : checks.valueFaults) {
        ADD_FAILURE() << fault;
    }
    if (checkRecord) {
        const RecordedError record = ReadError(vi);
        if (row.recorded->whole && row.recorded->text.empty()) {
            EXPECT_STATUS(0, record.code) << "recorded \"" << record.description << "\"";
        } else {
            EXPECT_STATUS(row.expected, record.code);
            if (row.recorded->whole) {
                EXPECT_EQ(row.recorded->text, record.description);
            } else {
                EXPECT_NE(std::string::npos, record.description.find(row.recorded->text))
                    << record.description;
            }
        }
    }
}

// ---- The fixture -------------------------------------------------------------------------------

class ExportSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sessions_.live = OpenSimulated();
        sessions_.stale = OpenSimulated();
        EXPECT_STATUS(0, ZelkMultifunction_close(sessions_.stale));
        const Context context{sessions_.live};
        rows_ = new Rows(AllRows(context));
    }
    static void TearDownTestSuite() {
        delete rows_;
        rows_ = nullptr;
        EXPECT_STATUS(0, ZelkMultifunction_close(sessions_.live));
    }

    static Sessions sessions_;
    static Rows* rows_;
};

Sessions ExportSweep::sessions_;
Rows* ExportSweep::rows_ = nullptr;

TEST_F(ExportSweep, EveryExportOfTheDllHasRows) {
    const HMODULE module = DriverModule();
    ASSERT_NE(nullptr, module);
    const ExportDirectory directory = ReadExportDirectory(module);
    EXPECT_EQ(0UL, directory.unnamed) << "exports reached by ordinal only have no rows";
    ASSERT_FALSE(directory.names.empty());

    std::set<std::string> withRows;
    for (const Row& row : *rows_) {
        withRows.insert(row.exportName);
    }
    const std::set<std::string> exported(directory.names.begin(), directory.names.end());
    for (const std::string& name : exported) {
        EXPECT_TRUE(withRows.count(name) != 0) << "export without rows: " << name;
    }
    std::printf("%zu exports, %zu with rows\n", exported.size(), withRows.size());
    for (const std::string& name : withRows) {
        EXPECT_TRUE(exported.count(name) != 0)
            << "rows for a name the DLL does not export: " << name;
    }
}

TEST_F(ExportSweep, EveryRowGivesItsStatusAndWritesOnlyWhatItMay) {
    CallerThread caller;
    const auto deadline = std::chrono::steady_clock::now() + kSweepLimit;
    std::size_t run = 0;
    for (const Row& row : *rows_) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the sweep ran out of time after " << run << " of " << rows_->size()
                          << " rows";
            break;
        }
        RunRow(row, sessions_, caller);
        ++run;
    }
    EXPECT_EQ(rows_->size(), run);
    std::printf("%zu rows run\n", run);
}

// The statuses a row may give on a session that another thread closes meanwhile: its own; the
// driver already closed (not initialised: its collections and channels refuse too); the driver
// object already revoked from the global interface table; the session disposed.
bool AllowedWhileClosing(const Row& row, ViStatus status) {
    const ViStatus closing[] = {kNotInitialized, kCannotRecover, kInvalidSession};
    return status == row.expected ||
           std::find(std::begin(closing), std::end(closing), status) != std::end(closing);
}

TEST_F(ExportSweep, EightThreadsOfRandomRowsWhileAnotherThreadClosesTheSession) {
    std::vector<const Row*> pool;
    for (const Row& row : *rows_) {
        if (row.on == On::Live && row.shared) {
            pool.push_back(&row);
        }
    }
    ASSERT_FALSE(pool.empty());

    constexpr int kThreads = 8;
    constexpr int kCallsBeforeClose = 200;
    constexpr int kCallsAfterClose = 20;  // per thread, once the close has returned
    constexpr int kMaxCallsPerThread = 20000;
    constexpr unsigned kSeed = 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const ViSession vi = OpenSimulated();
    std::atomic<int> calls{0};
    std::atomic<int> disposedSeen{0};
    std::atomic<bool> closeReturned{false};

    // Each thread runs until the close has returned and it has made its calls after it.
    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
        std::vector<std::string> faults;
        int afterClose = 0;
        for (int i = 0; i < kMaxCallsPerThread && afterClose < kCallsAfterClose &&
                        std::chrono::steady_clock::now() < deadline;
             ++i) {
            const bool closedBefore = closeReturned.load();
            const Row& row = *pool[pick(random)];
            Checks checks;
            const ViStatus status = row.call(vi, checks);
            ++calls;
            afterClose += closedBefore ? 1 : 0;
            disposedSeen += status == kInvalidSession ? 1 : 0;
            if (!AllowedWhileClosing(row, status)) {
                faults.push_back(Describe(row) + " gave " + Hex(status));
            }
            for (const std::string& fault : checks.guardFaults) {
                faults.push_back(Describe(row) + " wrote outside its output: " + fault);
            }
        }
        if (afterClose < kCallsAfterClose) {
            faults.push_back("thread " + std::to_string(seed) + " ran out of time or calls");
        }
        return faults;
    };
    auto closer = [&] {
        // Waits (bounded in count and time) until the threads are under way, then closes.
        for (int i = 0; i < 10000 && calls.load() < kCallsBeforeClose; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const ViStatus status = ZelkMultifunction_close(vi);
        closeReturned = true;
        return status;
    };

    std::vector<std::future<std::vector<std::string>>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, worker, kSeed + t));
    }
    std::future<ViStatus> closed = std::async(std::launch::async, closer);

    const auto waitLimit = std::chrono::seconds(120);
    if (closed.wait_for(waitLimit) != std::future_status::ready) {
        AbandonStuckCall("closing the session beside eight threads");
    }
    EXPECT_STATUS(0, closed.get());
    for (auto& done : workers) {
        if (done.wait_for(waitLimit) != std::future_status::ready) {
            AbandonStuckCall("a thread of random rows (seed " + std::to_string(kSeed) + ")");
        }
        for (const std::string& fault : done.get()) {
            ADD_FAILURE() << fault;
        }
    }
    EXPECT_GE(calls.load(), kCallsBeforeClose);
    // Calls after the close found the session gone.
    EXPECT_GT(disposedSeen.load(), 0);
    // The session is gone for good.
    EXPECT_STATUS(kInvalidSession, ZelkMultifunction_close(vi));
}

}  // namespace

Rows AllRows(const Context& context) {
    Rows rows = SessionRows(context);
    for (Rows group : {ServerRows(context), AttributeRows(context), OperationRows(context)}) {
        rows.insert(rows.end(), group.begin(), group.end());
    }
    return rows;
}

}  // namespace zelk::sweep
