// The root driver's repeated-capability collections: a channel by name, a channel's name by
// position, the count of a kind. _Driver<T> wraps them for a channel class (Driver.h).
#include <string>

#include "com/bstr.h"
#include "framework/Driver.h"

namespace zelk::framework {

// Finds a channel of one kind by the name a COM caller gives. The item handed back is borrowed: no
// reference is added, so a caller that keeps it must take its own. It is null whenever the call
// fails.
HRESULT CDriver::FindRepCapItem(const char* className, BSTR name, CRepCap*& item) {
    item = nullptr;
    return GuardedStep([&]() -> HRESULT {
        std::string narrow;
        // A null BSTR is a valid empty string in COM. SysStringLen gives 0 for it, which matches
        // the L"" used in its place.
        HRESULT hr =
            com::WideToNarrow(std::wstring_view(name != nullptr ? name : L"", SysStringLen(name)),
                              CP_THREAD_ACP, narrow);
        if (FAILED(hr)) {
            return hr;
        }
        const std::string_view trimmed = TrimBlanks(narrow);
        const ChildArray* children = FindChildren(className);
        if (children == nullptr) {
            return E_UNEXPECTED;  // not initialised, or closed: no report
        }
        // A blank name is enough when the kind has exactly one channel, since there is no doubt
        // which is meant. With any other count it goes through translation and matching like other
        // names.
        if (children->size() == 1 && trimmed.empty()) {
            item = children->front().Get();
            return S_OK;
        }
        std::string physical;
        hr = VirtualToPhysicalName(trimmed, physical);
        if (FAILED(hr)) {
            return hr;
        }
        // Case is ignored, so "ch1" finds CH1, and the first match wins.
        for (const com::CComPtr<CRepCap>& child : *children) {
            if (EqualsIgnoreCase(physical, child->GetPhysicalName())) {
                item = child.Get();
                return S_OK;
            }
        }
        return ReportThrough(MessageId::UnknownPhysicalIdentifier, [](IErrorReporter& reporter) {
            return reporter.UnknownPhysicalIdentifier({});
        });
    });
}

HRESULT CDriver::GetRepCapItemName(const char* className, const char* repCapName, long index,
                                   BSTR* name) {
    if (name == nullptr) {
        return E_POINTER;
    }
    *name = nullptr;
    const ChildArray* children = FindChildren(className);
    if (children == nullptr) {
        return E_UNEXPECTED;
    }
    // Positions count from 1: with four channels 1 to 4 are valid, and 0 and 5 are reported.
    // Testing for less than 1 first keeps a negative index from turning into a huge unsigned one.
    if (index < 1 || static_cast<std::size_t>(index) > children->size()) {
        return ReportThrough(MessageId::InvalidValue, [&](IErrorReporter& reporter) {
            return reporter.InvalidValue("Index", static_cast<std::int32_t>(index), "%d", {});
        });
    }
    return GuardedStep([&]() -> HRESULT {
        std::string qualified;
        // Position 3 reads element 2 of the array.
        HRESULT hr = QualifyPhysicalName(
            repCapName, (*children)[static_cast<std::size_t>(index) - 1]->GetPhysicalName(),
            qualified);
        com::CComBSTR text;
        if (SUCCEEDED(hr)) {
            hr = text.AssignNarrow(qualified, CP_THREAD_ACP);
        }
        // Detach passes ownership of the BSTR to the caller, who must free it; on failure *name
        // stays null.
        if (SUCCEEDED(hr)) {
            *name = text.Detach();
        }
        return hr;
    });
}

HRESULT CDriver::GetRepCapCount(const char* className, long* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    const ChildArray* children = FindChildren(className);
    if (children == nullptr) {
        return E_UNEXPECTED;
    }
    *count = static_cast<long>(children->size());
    return S_OK;
}

}  // namespace zelk::framework
