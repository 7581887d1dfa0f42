// CRepCap: the repeated-capability node (one channel object), and _RepCap<T>: the template layer
// between CRepCap and a channel class T, adding the COM object root and the root's session and
// reporter.
//
// A channel class T derives from _RepCap<T> and its COM interfaces, answers GetClassName (its
// constant class name, the key of the driver's child map) and OnInitialized / OnClose, and is
// made by the driver's RepCapTypeEntry for its kind:
//     {"ZelkMultifunctionDacChannel", &_RepCap<ZelkMultifunctionDacChannel>::CreateRepCapInstance,
//      &_RepCap<ZelkMultifunctionDacChannel>::GetStaticNames}
// Initialize (InitializeNode -> CreateRepCapChildren) sets its physical name and index and
// attaches it; Close (ReleaseChildren) detaches and releases it. While attached, most questions
// go to the root driver; detached, they answer false, empty text or none, and IsInitialized is
// false. A channel never keeps the root alive on its own beyond a call: COM entry bodies take a
// counted reference on the driver for the call (CNode::AcquireDriver).
#pragma once

#include <windows.h>

#include <string>

#include "com/com_object.h"
#include "framework/Node.h"

namespace zelk::framework {

class CRepCap : public CNode {
public:
    CRepCap() noexcept = default;

    // The physical name (CH1, DAC2, ...) and the 0-based position among its kind's children;
    // set before the node is initialised, never changed afterwards.
    const std::string& GetPhysicalName() const noexcept { return m_physicalName; }
    int GetIndex() const noexcept { return m_index; }

    // Forwarded to the root driver while attached.
    CDriver* GetDriver() override;
    CTraceFile* GetTraceFile() override;
    HRESULT GetInstrumentModel(std::string& model) override;
    HRESULT GetIoResourceDescriptor(std::string& descriptor) override;
    HRESULT GetInitOption(std::string_view name, std::string& value) override;
    HRESULT GetDriverSetupOption(std::string_view name, std::string& value) override;
    bool GetInitialSettingBool(std::string_view name, bool& value) override;
    bool GetInitialSettingDouble(std::string_view name, double& value) override;
    bool GetInitialSettingInt(std::string_view name, std::int32_t& value) override;
    bool GetInitialSettingString(std::string_view name, std::string& value) override;
    HRESULT GetInitialSetting(std::string_view name, VARIANT* value, bool& found) override;
    HRESULT VirtualToPhysicalName(std::string_view name, std::string& physical) override;
    HRESULT PhysicalToVirtualName(std::string_view name, std::string& virtualName) override;
    HRESULT QualifyPhysicalName(std::string_view repCapName, std::string_view physicalName,
                                std::string& qualified) override;
    bool GetCacheFlag() override;
    bool GetInterchangeCheckFlag() override;
    bool GetQueryInstrumentStatusFlag() override;
    bool GetRangeCheckFlag() override;
    bool GetRecordCoercionsFlag() override;
    bool GetSimulateFlag() override;
    CoercionRecordQueue* GetCoercionRecords() override;
    HRESULT PollInstrumentErrors() override;
    HRESULT GetCallContext(const CCallContext** context) override;

    // True while attached to a root.
    bool IsInitialized() override { return GetRoot() != nullptr; }
    // Built on the first request while attached and kept: the parent's path, "." when that is
    // not empty, then "<class name>[<virtual name of the physical name>]".
    HRESULT GetPath(std::string& path) override;

private:
    friend class CNode;  // CreateRepCapChildren names the node

    std::string m_physicalName;
    int m_index = 0;
    std::string m_path;
};

template <class T>
class _RepCap : public CRepCap, public com::CComObjectRootEx<com::CComMultiThreadModel> {
public:
    // The root driver's session and reporter; none while detached.
    IIoSession* GetIO() override {
        CNode* root = GetRoot();
        return root != nullptr ? root->GetIO() : nullptr;
    }
    IErrorReporter* GetErrorReporter() override {
        CNode* root = GetRoot();
        return root != nullptr ? root->GetErrorReporter() : nullptr;
    }
    // Channels have no children of their own.
    const RepCapTypeEntry* const* GetRepCapTypes() override {
        static const RepCapTypeEntry* const kNone[] = {nullptr};
        return kNone;
    }

    // The object root's creation hooks run the framework's.
    HRESULT FinalConstruct() { return OnFinalConstruct(); }
    void FinalRelease() { OnFinalRelease(); }

    // A create function for RepCapTypeEntry: a new T with one reference for the caller.
    static CRepCap* CreateRepCapInstance() noexcept {
        com::CComObject<T>* object = nullptr;
        if (FAILED(com::CComObject<T>::CreateInstance(&object))) {
            return nullptr;
        }
        return object;
    }
    // A static-names function for RepCapTypeEntry: no built-in names.
    static const char* const* GetStaticNames() noexcept {
        static const char* const kNone[] = {""};
        return kNone;
    }
};

}  // namespace zelk::framework
