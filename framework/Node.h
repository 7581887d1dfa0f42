// CNode: the base of every object in the driver's object tree. The root is the driver object
// (CDriver, Driver.h); below it one repeated-capability node (CRepCap, RepCap.h) per channel,
// grouped by kind. A node holds its links (root, parent), its child arrays, its cached values and
// the virtual operations through which the framework and the driver class talk: the framework
// calls the hooks at fixed points, the driver class overrides what needs the instrument, and
// repeated-capability nodes forward what only the root can answer.
//
// References (COM counts): a child array holds one on each child; a node that is not the root
// holds one on its root (SetRoot) and one on its parent (SetParent); the root's link to itself is
// not counted. So each channel holds two on its driver until ReleaseChildren (run by Close)
// detaches it, and a driver with children cannot reach its final release.
//
// Threads: the tree operations run under the COM object lock of the calling method. The root and
// parent links are atomic and changed under a small per-node lock, so a channel call on another
// thread takes its counted reference on the driver (AcquireDriver) without racing a Close that
// detaches the channel.
//
// No operation throws: failures are HRESULTs (allocation failures E_OUTOFMEMORY); reports go
// through the driver's error reporter (GetErrorReporter) and return its HRESULT.
#pragma once

#include <windows.h>

#include <oaidl.h>
#undef GetClassName  // a member name here, not the window-class function

#include <atomic>
#include <concepts>
#include <cstdint>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/com_object.h"
#include "com/com_ptr.h"
#include "framework/CallContext.h"
#include "framework/ErrorReporter.h"
#include "framework/IoSession.h"
#include "framework/portable/FrameworkText.h"
#include "sync/slim_lock.h"

namespace zelk::framework {

class CDriver;
class CNode;
class CRepCap;
class CTraceFile;
class CoercionRecordQueue;

// Asked by the I/O session after an exchange for errors that the instrument has queued.
class IInstrErrorPoller {
public:
    virtual HRESULT PollInstrumentErrors() = 0;

protected:
    ~IInstrErrorPoller() = default;
};

// A cached attribute value registered with a node; the node owns it.
class CachedValue {
public:
    virtual ~CachedValue() = default;
    virtual void Invalidate() noexcept = 0;
};

// One repeated-capability kind of a node. A node's GetRepCapTypes lists its kinds, ended by a
// null pointer; InitializeNode creates the children of each kind in that order.
struct RepCapTypeEntry {
    // The child class's name: the key of the parent's child map.
    const char* className;
    // A new child object holding one reference, which the caller (the child array) takes over;
    // null when it cannot be made. _RepCap<T>::CreateRepCapInstance is such a function.
    CRepCap* (*create)() noexcept;
    // The kind's built-in physical names, ended by an empty name.
    const char* const* (*staticNames)() noexcept;
};

// The value types of single-number transfers: 8-bit, 16-bit and 32-bit integers, float, double.
template <class T>
concept IoNumberType = std::same_as<T, std::uint8_t> || std::same_as<T, std::int16_t> ||
    std::same_as<T, std::int32_t> || std::same_as<T, float> || std::same_as<T, double>;

// Runs a step that may run out of memory: std::bad_alloc becomes E_OUTOFMEMORY, anything else
// E_UNEXPECTED.
template <class F>
HRESULT GuardedStep(F&& step) noexcept {
    return com::detail::CreationStep(std::forward<F>(step));
}

class CNode : public IUnknown, public IInstrErrorPoller, public ICallContextProvider {
public:
    CNode() noexcept;
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;
    // Destroys the cached values; the child arrays are empty by then (ReleaseChildren).
    virtual ~CNode();

    // ---- Lifecycle hooks -------------------------------------------------------------------
    virtual HRESULT OnFinalConstruct();
    // Gives back the references on root and parent: the root only when a parent is set too, so
    // the driver, its own root, releases nothing for itself.
    virtual void OnFinalRelease();
    // After Initialize (root first, then every descendant) and at Close (children first).
    virtual HRESULT OnInitialized() = 0;
    virtual HRESULT OnClose() = 0;
    // At node initialisation and after an instrument reset; nothing by default.
    virtual void OnReset();

    // ---- Links -----------------------------------------------------------------------------
    // The node's driver: the driver itself, or a channel's root driver (null while detached).
    virtual CDriver* GetDriver() = 0;
    // The root driver node (null while detached), without a reference.
    CNode* GetRoot() const noexcept { return m_root.load(std::memory_order_acquire); }
    CNode* GetParent() const noexcept { return m_parent.load(std::memory_order_acquire); }
    bool IsRoot() const noexcept { return GetRoot() == this; }
    // Store a new link; the old one is released and the new one referenced, except the root's
    // link to itself. The same value again changes nothing.
    void SetRoot(CNode* root) noexcept;
    void SetParent(CNode* parent) noexcept;
    // A counted reference on the node's driver, taken atomically against a concurrent detach;
    // empty while detached. COM entry bodies hold it for the length of a call.
    virtual com::CComPtr<CDriver> AcquireDriver() noexcept;

    // ---- Questions answered by the root (forwarded by repeated-capability nodes) -----------
    virtual CTraceFile* GetTraceFile() = 0;
    // The instrument I/O session, or null when the driver supplies none.
    virtual IIoSession* GetIO() = 0;
    // The driver's reporter; null only for a detached channel.
    virtual IErrorReporter* GetErrorReporter() = 0;
    // The node class's constant name (the key of its parent's child map).
    virtual const char* GetClassName() = 0;
    // Texts out: cleared first; E_OUTOFMEMORY when the copy fails.
    virtual HRESULT GetInstrumentModel(std::string& model) = 0;  // empty unless initialised
    virtual HRESULT GetIoResourceDescriptor(std::string& descriptor) = 0;
    // Option-string and DriverSetup values by name (any case); empty when absent.
    virtual HRESULT GetInitOption(std::string_view name, std::string& value) = 0;
    virtual HRESULT GetDriverSetupOption(std::string_view name, std::string& value) = 0;
    // Configured initial settings by name (any case): true when present and convertible; the
    // output is untouched otherwise.
    virtual bool GetInitialSettingBool(std::string_view name, bool& value) = 0;
    virtual bool GetInitialSettingDouble(std::string_view name, double& value) = 0;
    virtual bool GetInitialSettingInt(std::string_view name, std::int32_t& value) = 0;
    virtual bool GetInitialSettingString(std::string_view name, std::string& value) = 0;
    // The setting's value copied into value (found false and S_OK when absent); a failing copy
    // counts as not found and leaves value as VT_ERROR holding the failure, which is returned.
    virtual HRESULT GetInitialSetting(std::string_view name, VARIANT* value, bool& found) = 0;
    // Repeated-capability name maps.
    virtual HRESULT VirtualToPhysicalName(std::string_view name, std::string& physical) = 0;
    virtual HRESULT PhysicalToVirtualName(std::string_view name, std::string& virtualName) = 0;
    virtual HRESULT QualifyPhysicalName(std::string_view repCapName, std::string_view physicalName,
                                        std::string& qualified) = 0;
    // The driver's initialised flag; for a channel, whether it is attached.
    virtual bool IsInitialized() = 0;
    // The current operation flags.
    virtual bool GetCacheFlag() = 0;
    virtual bool GetInterchangeCheckFlag() = 0;
    virtual bool GetQueryInstrumentStatusFlag() = 0;
    virtual bool GetRangeCheckFlag() = 0;
    virtual bool GetRecordCoercionsFlag() = 0;
    virtual bool GetSimulateFlag() = 0;
    virtual CoercionRecordQueue* GetCoercionRecords() = 0;

    // ---- Models (exact, with case; false unless initialised) -------------------------------
    // Whether Initialize's IdQuery accepts the model: IsKnownModel by default.
    virtual bool IsModelSupported();
    virtual bool IsKnownModel();
    virtual bool IsInFamily(std::string_view family);
    virtual bool IsModel(std::string_view model);
    // Whether the model table lists the model under the family (needs no initialisation).
    virtual bool IsModelInFamily(std::string_view model, std::string_view family);

    // ---- Repeated capabilities --------------------------------------------------------------
    // Appends the physical names of one kind by class name: none by default.
    virtual HRESULT GetRepCapPhysicalNames(std::string_view className,
                                           std::vector<std::string>& names);
    // The node's kinds of children, ended by a null pointer.
    virtual const RepCapTypeEntry* const* GetRepCapTypes() = 0;
    // The node's path: empty for the root; "<parent path>.<class>[<virtual name>]" for a channel.
    virtual HRESULT GetPath(std::string& path);

    // ---- Tree operations ---------------------------------------------------------------------
    // SetRoot, SetParent, OnReset, then the children of every kind (first failure returned).
    HRESULT InitializeNode(CNode* root, CNode* parent);
    // The children of one kind, stored under the kind's class name (an earlier array of that
    // name is detached and released). A failure releases and detaches the children of that kind
    // made so far and stores no array for it.
    HRESULT CreateRepCapChildren(const RepCapTypeEntry& entry);
    // Walks over the children: kinds in the map's order, children in index order.
    HRESULT InitializeChildren();  // OnInitialized, then the child's children; first failure
    HRESULT CloseChildren();       // the child's children, then OnClose; first failure
    void NotifyReset();            // OnReset here, then on every descendant
    void InvalidateAll();          // every cached value here, then on every descendant
    // Releases and detaches the children of every kind, then detaches this node.
    HRESULT ReleaseChildren();

    // The child array of a kind (each child with one reference held by the array), or null.
    using ChildArray = std::vector<com::CComPtr<CRepCap>>;
    const ChildArray* FindChildren(std::string_view className) const noexcept;

    // ---- Reports (through GetErrorReporter; a detached channel gets the message's HRESULT
    // without error information) ----------------------------------------------------------------
    HRESULT ReportError(MessageId id, MessageInserts inserts = {});
    HRESULT ReportErrorWithDetail(MessageId id, std::string_view detail,
                                  MessageInserts inserts = {});
    // Message 8 with an empty detail: a boolean as "1" or "0", integers by "%d", float and
    // double by "%.15g", wide text in the thread's code page.
    HRESULT ReportInvalidValue(std::string_view method, std::string_view parameter, bool value);
    HRESULT ReportInvalidValue(std::string_view method, std::string_view parameter,
                               std::int16_t value);
    HRESULT ReportInvalidValue(std::string_view method, std::string_view parameter,
                               std::int32_t value);
    HRESULT ReportInvalidValue(std::string_view method, std::string_view parameter, float value);
    HRESULT ReportInvalidValue(std::string_view method, std::string_view parameter, double value);
    HRESULT ReportInvalidValue(std::string_view method, std::string_view parameter,
                               const char* value);
    HRESULT ReportInvalidValue(std::string_view method, std::string_view parameter,
                               const wchar_t* value);
    // Messages 42 and 43: the description of the thread's current error information (taken off
    // the thread) becomes the detail, after CR LF.
    HRESULT ReportIoError();
    HRESULT ReportIoTimeout();

    // ---- Formatted instrument I/O over GetIO() -------------------------------------------------
    // Every member fetches the session first; without one it sends nothing and reports message
    // 42 with the detail "IO not available." A multi-step member stops at the first failing
    // status and returns it. Where the caller gives none, time-out -2 and flag true are passed.
    // The current write (read) text is the first of the node's write (read) texts, else empty.
    static constexpr std::int32_t kIoDefaultTimeout = -2;
    static constexpr std::int32_t kIoResponseLength = 1024;  // passed by the boolean read, unused

    // A format: a text, or (a value below 0x10000 in place of the text) the number of a string
    // resource of this module, whose text is loaded.
    class IoFormat {
    public:
        IoFormat(const char* textOrResource) noexcept : m_text(textOrResource) {}
        IoFormat(std::string_view text) noexcept : m_view(text), m_isView(true) {}
        HRESULT Resolve(std::string& text) const;

    private:
        const char* m_text = nullptr;
        std::string_view m_view;
        bool m_isView = false;
    };

    HRESULT IoWriteFormatted(IoArguments values);
    HRESULT IoWrite();
    HRESULT IoWriteQueryFormatted(IoArguments values);
    HRESULT IoWriteQuery();
    // Writes the current write text over the values as a query, flushes and reads the response
    // by the current read text into the outputs, all with the time-out.
    HRESULT IoQueryFormatted(std::int32_t timeout, IoArguments values, IoOutputs outputs);
    HRESULT IoClear();
    HRESULT IoReadWord(std::int32_t* value);
    HRESULT IoControlValue(std::int32_t value);
    HRESULT IoControlPointer(void* value);
    HRESULT IoControlValue2(std::int32_t value);
    // The current write text as a query, then a read of the output's type.
    template <IoNumberType T>
    HRESULT IoQueryResponse(T* out, std::int32_t timeout);
    HRESULT IoQueryResponse(std::string& out, std::int32_t timeout);
    // out := 0, then ReadBooleanResponse.
    HRESULT IoReadBoolean(VARIANT_BOOL* out, std::int32_t timeout);
    // Reads a response and converts "1, ON" / "0, OFF" (blanks around them ignored) with the
    // VARIANT_BOOL converter for the instrument model; another text is reported as message 23
    // naming the running method's display name and the response; out then keeps its value.
    HRESULT ReadBooleanResponse(VARIANT_BOOL* out, std::int32_t timeout);
    HRESULT IoWriteWithFormat(IoFormat format, IoArguments values);
    HRESULT IoWriteQueryWithFormat(IoFormat format, IoArguments values);
    // The text, then the value and the data by the fixed format "%#$Cs".
    HRESULT IoWriteBytes(std::string_view text, const void* data, std::int32_t value,
                         std::int32_t timeout);
    template <IoNumberType T>
    HRESULT IoQueryValue(std::string_view command, T* out, std::int32_t timeout);
    // A query by the format over the values, a flush, then a read of the output's type.
    template <IoNumberType T>
    HRESULT IoQueryWithFormat(IoFormat format, T* out, IoArguments values);
    HRESULT IoQueryWithFormat(IoFormat format, std::string& out, IoArguments values);
    HRESULT IoReadText(std::string& out, std::int32_t timeout);
    // The stored-text read: unless keep, the session's text setting is emptied for the read and
    // put back afterwards.
    HRESULT IoReadText(std::string& out, std::int32_t unused, std::int32_t timeout, bool keep);
    HRESULT IoWriteText(std::string_view text, std::int32_t timeout);
    HRESULT IoWriteQueryText(std::string_view text, std::int32_t timeout);
    template <IoNumberType T>
    HRESULT IoWriteValue(T value, bool flag, std::int32_t timeout);
    HRESULT IoWriteValue(std::string_view text, bool flag, std::int32_t timeout);
    // By the VARIANT's type: VT_UI1, VT_I2, VT_I4, VT_R4, VT_R8; another type: E_INVALIDARG
    // without asking the session.
    HRESULT IoWriteValue(const VARIANT& value, bool flag, std::int32_t timeout);
    // Arrays: a VARIANT holding an array (through VT_BYREF when set), a SAFEARRAY, or elements
    // in caller memory.
    HRESULT IoWriteList(const VARIANT& array, bool flag, std::int32_t timeout);
    HRESULT IoWriteList(SAFEARRAY* array, bool flag, std::int32_t timeout);
    HRESULT IoWriteList(IoElementType type, IoArrayData data, bool flag, std::int32_t timeout);
    HRESULT IoWriteBlock(const VARIANT& array, bool flag, std::int32_t timeout);
    HRESULT IoWriteBlock(SAFEARRAY* array, bool flag, std::int32_t timeout);
    HRESULT IoWriteBlock(IoElementType type, IoArrayData data, bool flag, std::int32_t timeout);
    template <IoNumberType T>
    HRESULT IoReadValue(T* out, bool flag, std::int32_t timeout);
    HRESULT IoReadValue(std::string& out, std::int32_t timeout);
    // Reads a double and hands it out as VT_R8 (the first argument is not used).
    HRESULT IoReadValue(std::int32_t unused, VARIANT* out, bool flag, std::int32_t timeout);
    // Array reads by VARIANT type (VT_UI1, VT_I2, VT_I4, VT_R4, VT_R8; lists also VT_BSTR);
    // another type: E_INVALIDARG before the session is asked. The VARIANT forms hand out a new
    // SAFEARRAY (type VT_ARRAY | its element type), which the caller owns.
    HRESULT IoReadList(VARTYPE type, IoArrayBuffer buffer, std::int32_t timeout);
    HRESULT IoReadList(VARTYPE type, VARIANT* out, std::int32_t timeout);
    HRESULT IoReadBlock(VARTYPE type, IoArrayBuffer buffer, std::int32_t timeout);
    HRESULT IoReadBlock(VARTYPE type, VARIANT* out, std::int32_t timeout);
    HRESULT IoFlush(bool flag, std::int32_t timeout);
    // Selector 16, 32 or 48 acts on buffer code 0, 1 or 2; another: E_INVALIDARG without asking
    // the session.
    HRESULT IoClearBuffers(std::int32_t selector, std::int32_t timeout);

protected:
    // Runs an I/O step with the node's session; without one, the "IO not available." report.
    template <class F>
    HRESULT WithIo(F&& step) noexcept;
    std::string_view CurrentWriteText() const noexcept;
    std::string_view CurrentReadText() const noexcept;

    // Kind name -> child array. Written only by the tree operations above.
    TextMap<ChildArray> m_children;
    // The formatted-I/O family's write and read texts (empty: no part of this driver adds any).
    std::list<std::string> m_ioWriteTexts;
    std::list<std::string> m_ioReadTexts;
    // Cached attribute values; a driver class registers its own here (this driver has none).
    TextMap<std::unique_ptr<CachedValue>> m_cachedValues;

private:
    friend class CRepCap;

    // Detaches and releases every child of an array (child's own children first).
    static HRESULT ReleaseChildArray(ChildArray& children);
    // report(reporter) through the driver's reporter; without one (a detached channel) the
    // message's HRESULT without error information.
    template <class Report>
    HRESULT ReportThrough(MessageId id, Report&& report);
    // Runs visit(child) on every child, kinds in the map's order and children in index order,
    // up to the first failure, which it returns.
    template <class Visit>
    HRESULT VisitChildren(Visit&& visit);
    // The array transfers of the I/O family, as lists or blocks.
    HRESULT WriteArrayAs(IoArrayMode mode, const VARIANT& array, bool flag, std::int32_t timeout);
    HRESULT WriteArrayAs(IoArrayMode mode, SAFEARRAY* array, bool flag, std::int32_t timeout);
    HRESULT WriteArrayAs(IoArrayMode mode, IoElementType type, IoArrayData data, bool flag,
                         std::int32_t timeout);
    HRESULT ReadArrayAs(IoArrayMode mode, VARTYPE type, IoArrayBuffer buffer, std::int32_t timeout);
    HRESULT ReadArrayAs(IoArrayMode mode, VARTYPE type, VARIANT* out, std::int32_t timeout);

    std::atomic<CNode*> m_root{nullptr};
    std::atomic<CNode*> m_parent{nullptr};
    sync::SlimLock m_linkLock;
};

// ---- Formatted I/O templates -------------------------------------------------------------------

template <class F>
HRESULT CNode::WithIo(F&& step) noexcept {
    return GuardedStep([&]() -> HRESULT {
        IIoSession* io = GetIO();
        if (io == nullptr) {
            IErrorReporter* reporter = GetErrorReporter();
            return reporter != nullptr ? reporter->IoGeneral("IO not available.")
                                       : MessageResult(MessageId::IoGeneral);
        }
        return step(*io);
    });
}

template <IoNumberType T>
HRESULT CNode::IoQueryResponse(T* out, std::int32_t timeout) {
    return WithIo([&](IIoSession& io) {
        HRESULT hr = io.WriteText(IoWriteMode::Query, CurrentWriteText(), true, kIoDefaultTimeout);
        return FAILED(hr) ? hr : io.ReadNumber(IoNumberOut(out), true, timeout);
    });
}

template <IoNumberType T>
HRESULT CNode::IoQueryValue(std::string_view command, T* out, std::int32_t timeout) {
    return WithIo(
        [&](IIoSession& io) { return io.QueryValue(command, IoNumberOut(out), true, timeout); });
}

template <IoNumberType T>
HRESULT CNode::IoQueryWithFormat(IoFormat format, T* out, IoArguments values) {
    return WithIo([&](IIoSession& io) {
        std::string text;
        HRESULT hr = format.Resolve(text);
        if (SUCCEEDED(hr)) {
            hr = io.WriteFormatted(IoWriteMode::Query, text, values, kIoDefaultTimeout);
        }
        if (SUCCEEDED(hr)) {
            hr = io.Flush(true, kIoDefaultTimeout);
        }
        return FAILED(hr) ? hr : io.ReadNumber(IoNumberOut(out), true, kIoDefaultTimeout);
    });
}

template <IoNumberType T>
HRESULT CNode::IoWriteValue(T value, bool flag, std::int32_t timeout) {
    return WithIo([&](IIoSession& io) { return io.WriteNumber(IoNumber(value), flag, timeout); });
}

template <IoNumberType T>
HRESULT CNode::IoReadValue(T* out, bool flag, std::int32_t timeout) {
    return WithIo([&](IIoSession& io) { return io.ReadNumber(IoNumberOut(out), flag, timeout); });
}

}  // namespace zelk::framework
