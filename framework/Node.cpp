/*
 * Builds and tears down the tree of nodes below a driver object, and gives nodes their model
 * checks and error reports. InitializeNode links a node to its root and parent, then creates its
 * children by kind, and each child does the same for its own. A child holds a counted reference on
 * its parent while the parent's m_children holds the child, so this cycle lasts until
 * ReleaseChildren breaks it from the bottom up. In between, InitializeChildren, CloseChildren,
 * NotifyReset and InvalidateAll walk the tree. Root and parent links change under m_linkLock, so
 * AcquireDriver can take the driver while another thread detaches the node.
 */
#include "framework/Node.h"

#include <utility>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "framework/Driver.h"
#include "framework/RepCap.h"
#include "framework/portable/ModelFamilyTable.h"

namespace zelk::framework {

namespace {

// Holds a node's link lock for a scope.
using LinkLock = sync::ScopedLock<sync::SlimLock>;

}  // namespace

CNode::CNode() noexcept = default;
CNode::~CNode() = default;

HRESULT CNode::OnFinalConstruct() {
    return S_OK;
}

// Gives up links that ReleaseChildren has not already cleared. A node without a parent keeps its
// root pointer; where that root is the node itself, no reference hangs on it.
void CNode::OnFinalRelease() {
    if (GetRoot() != nullptr && GetParent() != nullptr) {
        SetRoot(nullptr);
    }
    SetParent(nullptr);
}

void CNode::OnReset() {}

// The link counts a reference on the root unless the node is its own root: a counted reference to
// itself would keep it from ever reaching its final release.
void CNode::SetRoot(CNode* root) noexcept {
    CNode* released = nullptr;
    {
        LinkLock lock(m_linkLock);
        CNode* old = GetRoot();
        if (old == root) {
            return;
        }
        if (old != nullptr && old != this) {
            released = old;
        }
        m_root.store(root, std::memory_order_release);
        // Counted before the lock is dropped, so AcquireDriver never finds a new root whose link
        // reference is still missing.
        if (root != nullptr && root != this) {
            root->AddRef();
        }
    }
    // Outside the lock: this may be the last reference on the old root.
    if (released != nullptr) {
        released->Release();
    }
}

// Works like SetRoot, but without an exception for the node itself: a non-null parent is always
// counted.
void CNode::SetParent(CNode* parent) noexcept {
    CNode* released = nullptr;
    {
        LinkLock lock(m_linkLock);
        released = GetParent();
        if (released == parent) {
            return;
        }
        m_parent.store(parent, std::memory_order_release);
        if (parent != nullptr) {
            parent->AddRef();
        }
    }
    if (released != nullptr) {
        released->Release();
    }
}

com::CComPtr<CDriver> CNode::AcquireDriver() noexcept {
    CNode* root = nullptr;
    {
        LinkLock lock(m_linkLock);
        root = GetRoot();
        if (root == nullptr) {
            return {};
        }
        root->AddRef();  // taken before a detach can give up the link's
    }
    // The root is the driver object, whose GetDriver is the object itself: the reference taken
    // is the one handed back. (Each counting operation on the driver, which every thread's calls
    // share, is worth saving.)
    com::CComPtr<CDriver> driver;
    // Attach adds no reference. GetDriver runs outside the lock because the reference taken above
    // already keeps the root alive.
    driver.Attach(root->GetDriver());
    return driver;
}

// ---- Models ----------------------------------------------------------------------------------

bool CNode::IsModelSupported() {
    return IsKnownModel();
}

// False covers every doubtful case: not initialized, model query failed, no family table, or a
// model the table does not know.
bool CNode::IsKnownModel() {
    if (!IsInitialized()) {
        return false;
    }
    std::string model;
    const CModelFamilyTable* table = GetModelFamilyTable();
    return SUCCEEDED(GetInstrumentModel(model)) && table != nullptr && table->IsKnownModel(model);
}

bool CNode::IsInFamily(std::string_view family) {
    if (!IsInitialized()) {
        return false;
    }
    std::string model;
    return SUCCEEDED(GetInstrumentModel(model)) && IsModelInFamily(model, family);
}

// Compares the whole text, case included, without the family table.
bool CNode::IsModel(std::string_view model) {
    if (!IsInitialized()) {
        return false;
    }
    std::string current;
    return SUCCEEDED(GetInstrumentModel(current)) && current == model;
}

bool CNode::IsModelInFamily(std::string_view model, std::string_view family) {
    const CModelFamilyTable* table = GetModelFamilyTable();
    return table != nullptr && table->IsModelInFamily(model, family);
}

// ---- Repeated capabilities
// -----------------------------------------------------------------------

HRESULT CNode::GetRepCapPhysicalNames(std::string_view /*className*/,
                                      std::vector<std::string>& /*names*/) {
    return S_OK;
}

// The base node contributes no path, so the caller's string comes back empty, not unchanged.
HRESULT CNode::GetPath(std::string& path) {
    path.clear();
    return S_OK;
}

// The links come first because CreateRepCapChildren hands GetRoot() on to the children. The type
// list ends at a null pointer, and a null list means no children. On a failure the kinds created
// earlier and the node's own links stay; ReleaseChildren undoes them.
HRESULT CNode::InitializeNode(CNode* root, CNode* parent) {
    SetRoot(root);
    SetParent(parent);
    OnReset();
    const RepCapTypeEntry* const* types = GetRepCapTypes();
    for (; types != nullptr && *types != nullptr; ++types) {
        const HRESULT hr = CreateRepCapChildren(**types);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Makes one child per name, static names first, then whatever GetRepCapPhysicalNames leaves in the
// same vector. A kind without names still gets an entry, with an empty array.
HRESULT CNode::CreateRepCapChildren(const RepCapTypeEntry& entry) {
    ChildArray children;
    HRESULT hr = GuardedStep([&]() -> HRESULT {
        std::vector<std::string> names;
        if (entry.staticNames != nullptr) {
            // The list ends at a null pointer or an empty string: "A", "B", "" gives two names,
            // whose children get the indexes 0 and 1.
            for (const char* const* name = entry.staticNames();
                 name != nullptr && *name != nullptr && **name != '\0'; ++name) {
                names.emplace_back(*name);
            }
        }
        HRESULT namesResult = GetRepCapPhysicalNames(entry.className, names);
        if (FAILED(namesResult)) {
            return namesResult;
        }
        children.reserve(names.size());
        for (std::size_t index = 0; index < names.size(); ++index) {
            com::CComPtr<CRepCap> child;
            child.Attach(entry.create != nullptr ? entry.create() : nullptr);
            if (child == nullptr) {
                return E_OUTOFMEMORY;
            }
            child->m_physicalName = names[index];
            child->m_index = static_cast<int>(index);
            // Stored before it is initialized, so that a child failing halfway is also detached by
            // the cleanup below.
            children.push_back(child);
            const HRESULT childResult = child->InitializeNode(GetRoot(), this);
            if (FAILED(childResult)) {
                return childResult;
            }
        }
        // An earlier array of the kind is replaced; its children are detached and released.
        const auto earlier = m_children.find(std::string_view(entry.className));
        if (earlier != m_children.end()) {
            // The new array is in place before the old children are released, so a lookup during
            // their release finds the new ones.
            ChildArray replaced = std::move(earlier->second);
            earlier->second = std::move(children);
            ReleaseChildArray(replaced);
        } else {
            m_children.emplace(entry.className, std::move(children));
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        // The children made before the failure are detached and released; no array is kept.
        ReleaseChildArray(children);
    }
    return hr;
}

// Visits direct children and stops at the first failure; going deeper is left to the visitor.
template <class Visit>
HRESULT CNode::VisitChildren(Visit&& visit) {
    for (auto& [className, children] : m_children) {
        for (const com::CComPtr<CRepCap>& child : children) {
            const HRESULT hr = visit(*child);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

// Top down: a child's OnInitialized succeeds before its own children are initialized. The node it
// is called on gets no OnInitialized here.
HRESULT CNode::InitializeChildren() {
    return VisitChildren([](CRepCap& child) {
        const HRESULT hr = child.OnInitialized();
        return FAILED(hr) ? hr : child.InitializeChildren();
    });
}

// Bottom up, the reverse of InitializeChildren: a child's OnClose runs after its descendants have
// closed, and is skipped when one of them fails.
HRESULT CNode::CloseChildren() {
    return VisitChildren([](CRepCap& child) {
        const HRESULT hr = child.CloseChildren();
        return FAILED(hr) ? hr : child.OnClose();
    });
}

void CNode::NotifyReset() {
    OnReset();
    // The visitor returns S_OK so that the walk reaches every child.
    VisitChildren([](CRepCap& child) {
        child.NotifyReset();
        return S_OK;
    });
}

void CNode::InvalidateAll() {
    for (auto& [key, value] : m_cachedValues) {
        if (value != nullptr) {
            value->Invalidate();
        }
    }
    VisitChildren([](CRepCap& child) {
        child.InvalidateAll();
        return S_OK;
    });
}

// Goes on past a failure so that all children are detached, and returns the first failure. The
// array's reference keeps a child alive while it drops its own links.
HRESULT CNode::ReleaseChildArray(ChildArray& children) {
    HRESULT result = S_OK;
    for (com::CComPtr<CRepCap>& child : children) {
        const HRESULT hr = child->ReleaseChildren();  // detaches the child
        if (SUCCEEDED(result) && FAILED(hr)) {
            result = hr;
        }
        child.Release();  // the array's reference, after the child is detached
    }
    children.clear();
    return result;
}

// The caller needs its own reference on this node, since detaching children gives back those they
// held on it. The node's links are cleared even when a child's release failed.
HRESULT CNode::ReleaseChildren() {
    HRESULT result = S_OK;
    const RepCapTypeEntry* const* types = GetRepCapTypes();
    for (; types != nullptr && *types != nullptr && SUCCEEDED(result); ++types) {
        const auto found = m_children.find(std::string_view((*types)->className));
        if (found == m_children.end()) {
            continue;
        }
        result = ReleaseChildArray(found->second);
        m_children.erase(found);
    }
    SetRoot(nullptr);
    SetParent(nullptr);
    return result;
}

// Null means the kind has no entry; an empty array means it has one without children. The pointer
// leads into m_children and is invalid once ReleaseChildren erases the entry.
const CNode::ChildArray* CNode::FindChildren(std::string_view className) const noexcept {
    const auto found = m_children.find(className);
    return found != m_children.end() ? &found->second : nullptr;
}

// ---- Reports --------------------------------------------------------------------------------

template <class Report>
HRESULT CNode::ReportThrough(MessageId id, Report&& report) {
    IErrorReporter* reporter = GetErrorReporter();
    return reporter != nullptr ? report(*reporter) : MessageResult(id);
}

HRESULT CNode::ReportError(MessageId id, MessageInserts inserts) {
    return ReportThrough(id, [&](IErrorReporter& r) { return r.ReportError(id, inserts); });
}

HRESULT CNode::ReportErrorWithDetail(MessageId id, std::string_view detail,
                                     MessageInserts inserts) {
    return ReportThrough(
        id, [&](IErrorReporter& r) { return r.ReportErrorWithDetail(id, detail, inserts); });
}

// True is reported as 1 and false as 0. The cast selects the 32-bit overload; without it the call
// would come back here endlessly, as in the 16-bit and float forms.
HRESULT CNode::ReportInvalidValue(std::string_view method, std::string_view parameter, bool value) {
    return ReportInvalidValue(method, parameter, static_cast<std::int32_t>(value ? 1 : 0));
}

HRESULT CNode::ReportInvalidValue(std::string_view method, std::string_view parameter,
                                  std::int16_t value) {
    return ReportInvalidValue(method, parameter, static_cast<std::int32_t>(value));
}

HRESULT CNode::ReportInvalidValue(std::string_view method, std::string_view parameter,
                                  std::int32_t value) {
    return ReportThrough(MessageId::InvalidValue, [&](IErrorReporter& r) {
        return r.InvalidValue(method, parameter, value, "%d", {});
    });
}

// Widening shows the float's stored value: 0.1f prints with "%.15g" as 0.100000001490116, where
// the double 0.1 prints as 0.1.
HRESULT CNode::ReportInvalidValue(std::string_view method, std::string_view parameter,
                                  float value) {
    return ReportInvalidValue(method, parameter, static_cast<double>(value));
}

HRESULT CNode::ReportInvalidValue(std::string_view method, std::string_view parameter,
                                  double value) {
    return ReportThrough(MessageId::InvalidValue, [&](IErrorReporter& r) {
        return r.InvalidValue(method, parameter, value, "%.15g", {});
    });
}

// Without the two text overloads a string pointer would convert to bool and be reported as 1.
HRESULT CNode::ReportInvalidValue(std::string_view method, std::string_view parameter,
                                  const char* value) {
    return ReportThrough(MessageId::InvalidValue, [&](IErrorReporter& r) {
        return r.InvalidValue(method, parameter, value, {});
    });
}

HRESULT CNode::ReportInvalidValue(std::string_view method, std::string_view parameter,
                                  const wchar_t* value) {
    return ReportThrough(MessageId::InvalidValue, [&](IErrorReporter& r) {
        return r.InvalidValue(method, parameter, value, {});
    });
}

// The node takes the thread's error information itself, so the reporter finds none and its
// insert stays empty: the description follows on the second line.
HRESULT CNode::ReportIoError() {
    return GuardedStep([&] {
        const std::string detail = TakeThreadErrorDescription();
        return ReportThrough(MessageId::IoGeneral,
                             [&](IErrorReporter& r) { return r.IoGeneral(detail); });
    });
}

// Takes the description as ReportIoError does, before a reporter is looked for, so the thread's
// error information is used up even when there is none.
HRESULT CNode::ReportIoTimeout() {
    return GuardedStep([&] {
        const std::string detail = TakeThreadErrorDescription();
        return ReportThrough(MessageId::IoTimeout,
                             [&](IErrorReporter& r) { return r.IoTimeout(detail); });
    });
}

}  // namespace zelk::framework
