// Helpers of the tests of the driver object's measurement, trigger, platform and calibration
// interfaces: a driver made through COM with those interfaces at hand, in a simulated session or
// on a fake mainframe; the SAFEARRAYs of measurement values; a record of the blocks the COM
// allocator frees, to see that a BSTR or an array was freed, and how often.
#pragma once

#include <winsock2.h>  // before windows.h, for the fake mainframe's socket layer

#include <windows.h>

#include <objidl.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/safe_array.h"
#include "driver_test_support.h"
#include "fake_mainframe.h"
#include "implementation/RequestCodes.h"
#include "library/CommonRequests.h"
#include "loopback.h"
#include "multifunction_module.h"

// oleaut32's switch for its BSTR cache (not declared by the SDK headers).
extern "C" void WINAPI SetOaNoCache();

namespace zelk::driver_test {

using test::FakeMainframe;
using test::LoopbackHost;
using test::Reply;
using test::Request;

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);
constexpr HRESULT kSpecificDriverException = static_cast<HRESULT>(0x80044001);
constexpr HRESULT kUnknownChannelName = static_cast<HRESULT>(0x80047020);
constexpr HRESULT kUnknownNameInSelector = static_cast<HRESULT>(0x80047065);
constexpr HRESULT kCannotOpenFile = static_cast<HRESULT>(0x80047002);
constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059);

// A module failure status, as the module would send it.
constexpr std::int32_t kModuleFailure = static_cast<std::int32_t>(0x80098004u);

// The text that message 48 reports for a status of the library's own family: the library's
// record text, which names the code.
inline std::string LibraryText(std::uint32_t code, const std::string& text) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08x", static_cast<unsigned>(code));
    return std::string("ZelkMultifunction: Driver error code ") + number + " : " + text;
}

// A byte-array text reply ("%a1" with the terminating NUL).
inline Reply TextReply(std::int32_t status, const std::string& text) {
    std::int32_t count = static_cast<std::int32_t>(text.size() + 1);
    const char* data = text.c_str();
    return Reply::Values(status, "%a1", &count, &data);
}

// The requests of one code that a fake received so far.
inline std::vector<Request> Sent(const FakeMainframe& fake, std::uint32_t code) {
    std::vector<Request> matching;
    for (const Request& request : fake.Requests()) {
        if (request.code == code) {
            matching.push_back(request);
        }
    }
    return matching;
}

// The two 32-bit arguments of a request ("%4 %4"); {0, 0} when it holds other arguments.
inline std::pair<std::int32_t, std::int32_t> TwoArguments(const Request& request) {
    std::int32_t first = 0;
    std::int32_t second = 0;
    EXPECT_EQ(2, request.Decode("%4 %4", &first, &second));
    return {first, second};
}

// The lines of a text file (without their line ends).
inline std::vector<std::string> FileLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A path in the temporary folder, removed before and after the test.
class TempFile {
public:
    explicit TempFile(const std::string& name)
        : path_(std::filesystem::temp_directory_path() / name) {
        std::filesystem::remove(path_);
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::wstring Wide() const { return path_.wstring(); }

private:
    std::filesystem::path path_;
};

// ---- SAFEARRAYs of measurement values ---------------------------------------------------------

// What a result array holds: its shape and its values.
struct ArrayContents {
    bool null = true;
    VARTYPE type = VT_EMPTY;
    UINT dimensions = 0;
    LONG lower = -1;
    LONG upper = -2;
    std::vector<double> values;
};

inline ArrayContents ContentsOf(SAFEARRAY* array) {
    ArrayContents contents;
    if (array == nullptr) {
        return contents;
    }
    contents.null = false;
    SafeArrayGetVartype(array, &contents.type);
    contents.dimensions = SafeArrayGetDim(array);
    SafeArrayGetLBound(array, 1, &contents.lower);
    SafeArrayGetUBound(array, 1, &contents.upper);
    for (LONG i = contents.lower; i <= contents.upper; ++i) {
        double value = 0.0;
        SafeArrayGetElement(array, &i, &value);
        contents.values.push_back(value);
    }
    return contents;
}

// The array is one a bridge hands out: VT_R8, one dimension from 0, exactly these values.
inline void ExpectResultArray(SAFEARRAY* array, const std::vector<double>& expected) {
    const ArrayContents contents = ContentsOf(array);
    ASSERT_FALSE(contents.null);
    EXPECT_EQ(VT_R8, contents.type);
    EXPECT_EQ(1u, contents.dimensions);
    EXPECT_EQ(0, contents.lower);
    EXPECT_EQ(static_cast<LONG>(expected.size()) - 1, contents.upper);
    EXPECT_EQ(expected, contents.values);
}

// A new VT_R8 array of the values, owned by the caller.
inline SAFEARRAY* NewArray(const std::vector<double>& values) {
    com::CComSafeArray<double> array;
    EXPECT_STATUS(S_OK, array.CreateFrom(values));
    return array.Detach();
}

// The caller's three array variables of ReadFifo (or the first of ReadLatest), destroyed at the
// end of the test.
struct ArrayVariables {
    SAFEARRAY* data = nullptr;
    SAFEARRAY* time = nullptr;
    SAFEARRAY* fraction = nullptr;

    ArrayVariables() = default;
    ArrayVariables(const ArrayVariables&) = delete;
    ArrayVariables& operator=(const ArrayVariables&) = delete;
    ~ArrayVariables() {
        for (SAFEARRAY* array : {data, time, fraction}) {
            if (array != nullptr) {
                SafeArrayDestroy(array);
            }
        }
    }
};

// ---- Frees of the COM allocator ---------------------------------------------------------------

// A malloc spy, registered once for the whole test program and never revoked (blocks it saw
// allocated may outlive any test), that records the start of every block the COM allocator frees
// while recording is on. With it the BSTR cache is switched off, so SysFreeString reaches the
// allocator too.
class FreeRecorder final : public IMallocSpy {
public:
    static FreeRecorder& Instance() {
        static FreeRecorder* recorder = [] {
            auto* made = new FreeRecorder();  // lives until the process ends
            ::SetOaNoCache();
            EXPECT_STATUS(S_OK, CoRegisterMallocSpy(made));
            return made;
        }();
        return *recorder;
    }

    void Start() {
        const std::lock_guard<std::mutex> lock(mutex_);
        freed_.clear();
        recording_ = true;
    }
    void Stop() {
        const std::lock_guard<std::mutex> lock(mutex_);
        recording_ = false;
    }
    // How many recorded frees released the block of `address`: a BSTR or a SAFEARRAY descriptor
    // lies a small header (less than 32 bytes) into its block.
    int FreesOf(const void* address) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto* target = static_cast<const char*>(address);
        int count = 0;
        for (const void* block : freed_) {
            const auto* start = static_cast<const char*>(block);
            if (start <= target && target - start < 32) {
                ++count;
            }
        }
        return count;
    }

    // IUnknown of a static object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMallocSpy)) {
            *out = static_cast<IMallocSpy*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T request) override { return request; }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override { return actual; }
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (recording_ && request != nullptr) {
            freed_.push_back(request);
        }
        return request;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest,
                                        BOOL) override {
        *newRequest = request;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
    FreeRecorder() = default;

    mutable std::mutex mutex_;
    bool recording_ = false;
    std::vector<const void*> freed_;
};

// ---- The driver and its interfaces ------------------------------------------------------------

// A driver made through COM with the interfaces of these tests; a session is closed at the end.
class CapabilityTest : public DriverComTest {
protected:
    static constexpr const wchar_t* kSimulated = L"Simulate=true, DriverSetup=slots=(3=x)";
    static constexpr int kSlot = 3;

    void SetUp() override {
        DriverComTest::SetUp();
        driver = CreateDriver();
        ASSERT_NE(nullptr, driver.Get());
        measurement =
            Query<IZelkMultifunctionMeasurement>(driver, IID_IZelkMultifunctionMeasurement);
        trigger = Query<IZelkMultifunctionTrigger>(driver, IID_IZelkMultifunctionTrigger);
        platform = Query<IZelkMultifunctionPlatform>(driver, IID_IZelkMultifunctionPlatform);
        calibration =
            Query<IZelkMultifunctionCalibration>(driver, IID_IZelkMultifunctionCalibration);
        calibrationCounter = Query<IZelkMultifunctionCalibrationCounter>(
            driver, IID_IZelkMultifunctionCalibrationCounter);
        calibrationDac =
            Query<IZelkMultifunctionCalibrationDac>(driver, IID_IZelkMultifunctionCalibrationDac);
    }
    void TearDown() override {
        CloseIfInitialized(driver);
        measurement.Release();
        trigger.Release();
        platform.Release();
        calibration.Release();
        calibrationCounter.Release();
        calibrationDac.Release();
        driver.Release();
        fake.reset();
        DriverComTest::TearDown();
    }

    HRESULT Initialize(const std::wstring& resource, const std::wstring& options) {
        return driver->Initialize(Text(resource), VARIANT_FALSE, VARIANT_FALSE, Text(options));
    }
    void InitializeSimulated(const std::wstring& extraSetup = L"") {
        ASSERT_STATUS(S_OK, Initialize(L"", std::wstring(kSimulated) + extraSetup));
    }

    // A session on a fake mainframe at the program's address `host` whose module in slot 3 has
    // four counter, one DAC and eight digital-I/O channels.
    void InitializeOnFake(int host, const std::wstring& extraSetup = L"") {
        fake = std::make_unique<FakeMainframe>(LoopbackHost(host));
        test::ScriptModuleConfiguration(*fake, kSlot, 4, 1, 8);
        fake->OnRequest(0, RequestCode::GetFirmwareRevision, TextReply(0, "FW 2.7"));
        fake->OnRequest(kSlot, RequestCode::GetSerialNumber, TextReply(0, "SN-4711"));
        ASSERT_STATUS(S_OK, Initialize(L"TCPIP0::" + Wide(fake->Host()) + L"::INSTR",
                                       L"DriverSetup=slots=(3=x),qm4700timeout=300" + extraSetup));
    }

    CComPtr<IZelkMultifunction> driver;
    CComPtr<IZelkMultifunctionMeasurement> measurement;
    CComPtr<IZelkMultifunctionTrigger> trigger;
    CComPtr<IZelkMultifunctionPlatform> platform;
    CComPtr<IZelkMultifunctionCalibration> calibration;
    CComPtr<IZelkMultifunctionCalibrationCounter> calibrationCounter;
    CComPtr<IZelkMultifunctionCalibrationDac> calibrationDac;
    std::unique_ptr<FakeMainframe> fake;
};

}  // namespace zelk::driver_test
