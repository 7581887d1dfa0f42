/*
 * Answers a channel's questions by passing them up to the root driver it is attached to, and gives
 * a fixed neutral answer while there is no root. Most questions go through two small helpers: one
 * returns a chosen value when detached, the other clears the output text and returns S_OK. The
 * VARIANT setting and the call context test the root themselves because their detached answers fit
 * neither helper. The path is the one answer built and kept here, from the parent's path, the
 * class name and the root's translation of the physical name.
 */
#include "framework/RepCap.h"

#include "framework/Driver.h"

namespace zelk::framework {

namespace {

// A forwarded question: the root's answer while attached, else the detached answer.
template <class Result, class Call>
Result Forward(CNode* root, Result detached, Call&& call) {
    // The caller reads the root once and passes it in, so the test and the call see the same node.
    // No reference is taken on it here.
    return root != nullptr ? call(*root) : detached;
}

// A forwarded question whose detached answer is an empty text.
template <class Call>
HRESULT ForwardText(CNode* root, std::string& out, Call&& call) {
    if (root != nullptr) {
        return call(*root);
    }
    // Clearing keeps old text from passing for an answer: a string that held "CH1" comes back
    // empty. The result is still S_OK, so the HRESULT alone does not tell detached from an empty
    // answer.
    out.clear();
    return S_OK;
}

}  // namespace

CDriver* CRepCap::GetDriver() {
    // The result type is spelled out because a bare nullptr would deduce std::nullptr_t instead of
    // the pointer type.
    return Forward<CDriver*>(GetRoot(), nullptr, [](CNode& root) { return root.GetDriver(); });
}
CTraceFile* CRepCap::GetTraceFile() {
    return Forward<CTraceFile*>(GetRoot(), nullptr,
                                [](CNode& root) { return root.GetTraceFile(); });
}
bool CRepCap::GetCacheFlag() {
    return Forward(GetRoot(), false, [](CNode& root) { return root.GetCacheFlag(); });
}
bool CRepCap::GetInterchangeCheckFlag() {
    return Forward(GetRoot(), false, [](CNode& root) { return root.GetInterchangeCheckFlag(); });
}
bool CRepCap::GetQueryInstrumentStatusFlag() {
    return Forward(GetRoot(), false,
                   [](CNode& root) { return root.GetQueryInstrumentStatusFlag(); });
}
bool CRepCap::GetRangeCheckFlag() {
    return Forward(GetRoot(), false, [](CNode& root) { return root.GetRangeCheckFlag(); });
}
bool CRepCap::GetRecordCoercionsFlag() {
    return Forward(GetRoot(), false, [](CNode& root) { return root.GetRecordCoercionsFlag(); });
}
bool CRepCap::GetSimulateFlag() {
    return Forward(GetRoot(), false, [](CNode& root) { return root.GetSimulateFlag(); });
}
CoercionRecordQueue* CRepCap::GetCoercionRecords() {
    return Forward<CoercionRecordQueue*>(GetRoot(), nullptr,
                                         [](CNode& root) { return root.GetCoercionRecords(); });
}
HRESULT CRepCap::PollInstrumentErrors() {
    // A detached channel has nothing to poll, and S_OK lets the caller's sequence go on.
    return Forward<HRESULT>(GetRoot(), S_OK,
                            [](CNode& root) { return root.PollInstrumentErrors(); });
}
bool CRepCap::GetInitialSettingBool(std::string_view name, bool& value) {
    // While detached, value is left as the caller set it and the false return is the one sign of
    // that. The lambda may capture by reference because it runs before Forward returns. The three
    // typed variants below work the same way.
    return Forward(GetRoot(), false,
                   [&](CNode& root) { return root.GetInitialSettingBool(name, value); });
}
bool CRepCap::GetInitialSettingDouble(std::string_view name, double& value) {
    return Forward(GetRoot(), false,
                   [&](CNode& root) { return root.GetInitialSettingDouble(name, value); });
}
bool CRepCap::GetInitialSettingInt(std::string_view name, std::int32_t& value) {
    return Forward(GetRoot(), false,
                   [&](CNode& root) { return root.GetInitialSettingInt(name, value); });
}
bool CRepCap::GetInitialSettingString(std::string_view name, std::string& value) {
    return Forward(GetRoot(), false,
                   [&](CNode& root) { return root.GetInitialSettingString(name, value); });
}
HRESULT CRepCap::GetInstrumentModel(std::string& model) {
    // The same string is the helper's output and the lambda's target, so it is either filled by
    // the root or cleared, never left as it was while detached.
    return ForwardText(GetRoot(), model,
                       [&](CNode& root) { return root.GetInstrumentModel(model); });
}
HRESULT CRepCap::GetIoResourceDescriptor(std::string& descriptor) {
    return ForwardText(GetRoot(), descriptor,
                       [&](CNode& root) { return root.GetIoResourceDescriptor(descriptor); });
}
HRESULT CRepCap::GetInitOption(std::string_view name, std::string& value) {
    return ForwardText(GetRoot(), value,
                       [&](CNode& root) { return root.GetInitOption(name, value); });
}
HRESULT CRepCap::GetDriverSetupOption(std::string_view name, std::string& value) {
    return ForwardText(GetRoot(), value,
                       [&](CNode& root) { return root.GetDriverSetupOption(name, value); });
}
HRESULT CRepCap::VirtualToPhysicalName(std::string_view name, std::string& physical) {
    return ForwardText(GetRoot(), physical,
                       [&](CNode& root) { return root.VirtualToPhysicalName(name, physical); });
}
HRESULT CRepCap::PhysicalToVirtualName(std::string_view name, std::string& virtualName) {
    // A detached channel gets S_OK and an empty name here, which is why GetPath tests for a root
    // before it relies on this translation.
    return ForwardText(GetRoot(), virtualName,
                       [&](CNode& root) { return root.PhysicalToVirtualName(name, virtualName); });
}
HRESULT CRepCap::QualifyPhysicalName(std::string_view repCapName, std::string_view physicalName,
                                     std::string& qualified) {
    return ForwardText(GetRoot(), qualified, [&](CNode& root) {
        return root.QualifyPhysicalName(repCapName, physicalName, qualified);
    });
}

HRESULT CRepCap::GetInitialSetting(std::string_view name, VARIANT* value, bool& found) {
    CNode* root = GetRoot();
    if (root != nullptr) {
        return root->GetInitialSetting(name, value, found);
    }
    // The VARIANT is not written on this path, so a caller must look at found before reading
    // value.
    found = false;
    return S_OK;
}

HRESULT CRepCap::GetCallContext(const CCallContext** context) {
    CNode* root = GetRoot();
    if (root != nullptr) {
        return root->GetCallContext(context);
    }
    // Unlike the other questions this one fails while detached: there is no context to give, and
    // the pointer is nulled so that a stale one cannot be used.
    if (context != nullptr) {
        *context = nullptr;
    }
    return E_FAIL;
}

HRESULT CRepCap::GetPath(std::string& path) {
    return GuardedStep([&] {
        // An empty m_path means not built yet. Once built, the path is returned even after the
        // channel is detached; one never built gives an empty path with S_OK while there is no
        // root.
        if (m_path.empty() && GetRoot() != nullptr) {
            std::string parentPath;
            CNode* parent = GetParent();
            // Without a parent, parentPath stays empty and the path begins with the class name.
            HRESULT hr = parent != nullptr ? parent->GetPath(parentPath) : S_OK;
            std::string virtualName;
            if (SUCCEEDED(hr)) {
                hr = PhysicalToVirtualName(m_physicalName, virtualName);
            }
            // m_path is untouched on failure, so the next call tries again.
            if (FAILED(hr)) {
                return hr;
            }
            // With the parent path "Drv", the class name "DacChannel" and the virtual name "Out1"
            // this gives "Drv.DacChannel[Out1]".
            m_path = RepCapPath(parentPath, GetClassName(), virtualName);
        }
        path = m_path;
        return S_OK;
    });
}

}  // namespace zelk::framework
