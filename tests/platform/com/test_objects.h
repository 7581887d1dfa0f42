// Test classes of the COM layer, shared by the test program and the test server DLL:
// TestObject (creatable, aggregatable, ITestBeta answering ITestAlpha too, ITestGamma, error and
// class information) and TestHidden (ITestGamma only, not aggregatable, not creatable from
// outside).
#pragma once

#include <windows.h>

#include <span>

#include "com/class_info.h"
#include "com/com_object.h"
#include "platform_test.h"

namespace zelk::test {

// Counts kept by the test classes in this binary.
struct TestObjectCounters {
    // Raised by TestObject's constructor and lowered by its destructor, so it returns to its
    // earlier value once a test's objects are gone. TestHidden does not touch these counts.
    static inline LONG live = 0;
    static inline LONG finalConstructs = 0;
    static inline LONG finalReleases = 0;
    // Stays in force for later objects too, so whoever sets a failure must set S_OK again.
    static inline HRESULT finalConstructResult = S_OK;  // what the next FinalConstruct returns
};

// Derived must inherit from this template with itself as the argument, or the cast below is
// invalid, and it must provide an ObjectLock that can be built from its pointer.
template <class Derived>
class LockNestedImpl : public ITestGamma {
public:
    // Takes the object's lock once per level and holds it during the inner call, so the lock must
    // be one that the same thread can take again, or the second level would hang. With depth 3 the
    // levels write 3, 2 and 1, and reached ends as 1. A depth of 1 or less is written once and
    // ends the recursion.
    HRESULT STDMETHODCALLTYPE LockNested(long depth, long* reached) override {
        if (reached == nullptr) {
            return E_POINTER;
        }
        auto* self = static_cast<Derived*>(this);
        typename Derived::ObjectLock lock(self);
        *reached = depth;
        if (depth > 1) {
            return LockNested(depth - 1, reached);
        }
        return S_OK;
    }
};

class TestObject : public com::CComObjectRootEx<com::CComMultiThreadModel>,
                   public com::CComCoClass<TestObject, &CLSID_TestObject>,
                   public com::ISupportErrorInfoImpl<TestObject>,
                   public com::IProvideClassInfo2Impl<&CLSID_TestObject, nullptr,
                                                      &LIBID_ZelkPlatformTestLib, 1, 0>,
                   public ITestBeta,
                   public LockNestedImpl<TestObject> {
public:
    TestObject() { InterlockedIncrement(&TestObjectCounters::live); }
    ~TestObject() { InterlockedDecrement(&TestObjectCounters::live); }

    static std::span<const com::InterfaceEntry> GetInterfaceMap() {
        using com::InterfaceEntryOf;
        // Static, because the returned span only points to it. ITestAlpha is answered with the
        // ITestBeta pointer and IProvideClassInfo with the IProvideClassInfo2 one, which works
        // because each wider interface begins with the methods of the narrower.
        static const com::InterfaceEntry map[] = {
            InterfaceEntryOf<TestObject, ISupportErrorInfo>(IID_ISupportErrorInfo),
            InterfaceEntryOf<TestObject, IProvideClassInfo2>(IID_IProvideClassInfo),
            InterfaceEntryOf<TestObject, IProvideClassInfo2>(IID_IProvideClassInfo2),
            InterfaceEntryOf<TestObject, ITestBeta>(IID_ITestBeta),
            InterfaceEntryOf<TestObject, ITestBeta>(IID_ITestAlpha),
            InterfaceEntryOf<TestObject, ITestGamma>(IID_ITestGamma),
        };
        return map;
    }

    HRESULT FinalConstruct() {
        // Counted before the result is returned, so failed constructions count as well.
        InterlockedIncrement(&TestObjectCounters::finalConstructs);
        return TestObjectCounters::finalConstructResult;
    }
    void FinalRelease() { InterlockedIncrement(&TestObjectCounters::finalReleases); }

    HRESULT STDMETHODCALLTYPE get_Value(long* val) override {
        if (val == nullptr) {
            return E_POINTER;
        }
        // Taken after the null check, so a bad call does not wait for the lock.
        ObjectLock lock(this);
        *val = value_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Value(long val) override {
        ObjectLock lock(this);
        value_ = val;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Twice(long* val) override {
        if (val == nullptr) {
            return E_POINTER;
        }
        ObjectLock lock(this);
        *val = 2 * value_;
        return S_OK;
    }

private:
    // Read and written under ObjectLock only; a new object reports 0 until put_Value is called.
    long value_ = 0;
};

// Has no CComCoClass base, unlike TestObject, and the server's object map gives it no creator
// function.
class TestHidden : public com::CComObjectRootEx<com::CComMultiThreadModel>,
                   public com::ISupportErrorInfoImpl<TestHidden>,
                   public LockNestedImpl<TestHidden> {
public:
    static std::span<const com::InterfaceEntry> GetInterfaceMap() {
        using com::InterfaceEntryOf;
        static const com::InterfaceEntry map[] = {
            InterfaceEntryOf<TestHidden, ISupportErrorInfo>(IID_ISupportErrorInfo),
            InterfaceEntryOf<TestHidden, ITestGamma>(IID_ITestGamma),
        };
        return map;
    }
};

}  // namespace zelk::test
