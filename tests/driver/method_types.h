// The type information behind the rows of the method table, for tests that call every method
// through its virtual-table slot (DispCallFunc): the loaded type libraries, the function of a
// slot, its C++ name and the base types of its parameters.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <string>
#include <vector>

#include "IviDriverTypeLib.h"
#include "driver_test_support.h"

namespace zelk::driver_test {

// The type information of an interface, from the driver's library or the IVI library it imports.
class TypeLibraries {
public:
    TypeLibraries() {
        EXPECT_STATUS(
            S_OK, LoadRegTypeLib(LIBID_ZelkMultifunctionLib, 3, 13, LOCALE_NEUTRAL, driver_.put()));
        EXPECT_STATUS(S_OK,
                      LoadRegTypeLib(LIBID_IviDriverTypeLib, 1, 0, LOCALE_NEUTRAL, ivi_.put()));
    }

    CComPtr<ITypeInfo> Of(const IID& iid) const {
        CComPtr<ITypeInfo> type;
        for (ITypeLib* library : {driver_.Get(), ivi_.Get()}) {
            if (library != nullptr && SUCCEEDED(library->GetTypeInfoOfGuid(iid, type.put()))) {
                return type;
            }
        }
        return type;
    }

private:
    CComPtr<ITypeLib> driver_;
    CComPtr<ITypeLib> ivi_;
};

// The function of a type at a virtual-table slot (own functions only); null when none. The
// description is added to `held`, for the caller to release with ReleaseFuncDesc.
inline const FUNCDESC* FunctionAt(ITypeInfo* type, int slot, std::vector<FUNCDESC*>& held) {
    TYPEATTR* attributes = nullptr;
    if (FAILED(type->GetTypeAttr(&attributes))) {
        return nullptr;
    }
    const int count = attributes->cFuncs;
    type->ReleaseTypeAttr(attributes);
    for (int i = 0; i < count; ++i) {
        FUNCDESC* function = nullptr;
        if (FAILED(type->GetFuncDesc(i, &function))) {
            continue;
        }
        if (function->oVft == slot * static_cast<int>(sizeof(void*))) {
            held.push_back(function);
            return function;
        }
        type->ReleaseFuncDesc(function);
    }
    return nullptr;
}

inline std::string CppName(ITypeInfo* type, const FUNCDESC& function) {
    CComBSTR name;
    type->GetDocumentation(function.memid, name.put(), nullptr, nullptr, nullptr);
    const std::string prefix = function.invkind == INVOKE_PROPERTYGET   ? "get_"
                               : function.invkind == INVOKE_PROPERTYPUT ? "put_"
                                                                        : "";
    return prefix + TextOf(name);
}

// The type of a value as it crosses the call: an enumeration is a 32-bit value, an interface a
// pointer to one; VT_EMPTY when the referenced type cannot be read.
inline VARTYPE BaseType(ITypeInfo* type, const TYPEDESC& description) {
    if (description.vt != VT_USERDEFINED) {
        return description.vt;
    }
    CComPtr<ITypeInfo> referenced;
    TYPEATTR* attributes = nullptr;
    if (FAILED(type->GetRefTypeInfo(description.hreftype, referenced.put())) ||
        FAILED(referenced->GetTypeAttr(&attributes))) {
        return VT_EMPTY;
    }
    const VARTYPE vt = attributes->typekind == TKIND_ENUM ? VT_I4 : VT_UNKNOWN;
    referenced->ReleaseTypeAttr(attributes);
    return vt;
}

// Calls the function through its virtual-table slot with the arguments (their types and values);
// the HRESULT the function returned.
inline HRESULT CallThroughSlot(IUnknown* object, const FUNCDESC& function,
                               std::vector<VARTYPE>& types, std::vector<VARIANT*>& values,
                               const char* name) {
    VARIANT result{};
    const HRESULT called =
        DispCallFunc(object, function.oVft, CC_STDCALL, VT_I4, static_cast<UINT>(types.size()),
                     types.data(), values.data(), &result);
    EXPECT_STATUS(S_OK, called) << "DispCallFunc " << name;
    return V_I4(&result);
}

}  // namespace zelk::driver_test
