// A scriptable driver class for the IVI-C layer's tests: IIviDriver with scripted Initialize and
// Close results (each may leave a COM error description on the thread), a channel collection
// of a test interface (ITestChannels) whose Item hands out channel objects by name, and any other
// interface from an object the test supplies. Its class
// object is registered in the test process under kFakeDriverClsid while a FakeDriverClass lives;
// every object it makes follows, and records into, the Script given to the class.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "IviDriverTypeLib.h"

namespace zelk::ivic_test {

extern const CLSID kFakeDriverClsid;
extern const IID IID_ITestChannels;

// The collection interface of the resolver tests; channels are plain objects (IUnknown).
struct ITestChannels : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Item(BSTR name, IUnknown** channel) = 0;
};

// A COM result and the description to leave on the thread with it (none: no error object).
struct Outcome {
    HRESULT hr = S_OK;
    std::optional<std::wstring> description;
};

// Leaves an error object with the description on the calling thread.
void SetThreadErrorDescription(const std::wstring& description);
// An error object without a description.
void SetThreadErrorWithoutDescription();

// What the objects do and what they saw.
struct Script {
    Outcome initialize;
    Outcome close;
    bool answersChannels = true;  // QueryInterface for ITestChannels
    // Item: a name of `channels` gives that channel; "null" succeeds without an object; any
    // other name gives `unknownChannel`.
    std::vector<std::wstring> channels{L"CH1", L"CH2", L"CH3", L"CH4"};
    Outcome unknownChannel{static_cast<HRESULT>(0x80047020), L"Unknown channel name 'x'."};
    // Answers QueryInterface for every other interface (not owned; it must outlive the objects).
    IUnknown* otherInterfaces = nullptr;

    // Seen by the objects.
    std::atomic<int> created{0};
    std::atomic<int> alive{0};
    std::atomic<int> channelsAlive{0};
    std::atomic<int> initializeCalls{0};
    std::atomic<int> closeCalls{0};
    std::atomic<int> collectionQueries{0};
    std::optional<std::wstring> resource;  // nullopt: a null BSTR
    std::optional<std::wstring> options;
    VARIANT_BOOL idQuery = 0x2A;
    VARIANT_BOOL reset = 0x2A;
    std::vector<std::wstring> itemNames;  // the names Item was asked for, in order
};

// Registers the class object for its lifetime (COM must be initialised on the thread); its
// objects follow the script.
class FakeDriverClass {
public:
    explicit FakeDriverClass(Script& script);
    ~FakeDriverClass();
    FakeDriverClass(const FakeDriverClass&) = delete;
    FakeDriverClass& operator=(const FakeDriverClass&) = delete;

    bool Registered() const { return cookie_ != 0; }

private:
    class Factory;
    Factory* factory_ = nullptr;
    DWORD cookie_ = 0;
};

// The name of a channel object that a fake driver handed out.
std::wstring ChannelName(IUnknown* channel);

}  // namespace zelk::ivic_test
