// Type information written out as text, so that tests compare loaded type libraries with tables:
// types as IDL writes them ("BSTR", "long*", "SAFEARRAY(double)*", an interface's or an
// enumeration's name) and parameters with their IDL attributes ("[out, retval] BSTR*").
// Windows only.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <string>
#include <utility>

#include "com/bstr.h"
#include "com/com_ptr.h"

namespace zelk::testing {

// ASCII text of a wide string (the type libraries' names are ASCII).
inline std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out += static_cast<char>(*text);
    }
    return out;
}

// The name of a type info (MEMBERID_NIL documentation), or "?" when it has none.
inline std::string TypeInfoName(ITypeInfo* type) {
    zelk::com::CComBSTR name;
    if (type == nullptr ||
        FAILED(type->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr))) {
        return "?";
    }
    return Narrow(name);
}

inline std::string TypeName(ITypeInfo* owner, const TYPEDESC& type) {
    switch (type.vt) {
        case VT_PTR:
            return TypeName(owner, *type.lptdesc) + "*";
        case VT_SAFEARRAY:
            return "SAFEARRAY(" + TypeName(owner, *type.lptdesc) + ")";
        case VT_BSTR:
            return "BSTR";
        case VT_BOOL:
            return "VARIANT_BOOL";
        case VT_I4:
            return "long";
        case VT_R8:
            return "double";
        case VT_UNKNOWN:
            return "IUnknown*";
        case VT_USERDEFINED: {
            zelk::com::CComPtr<ITypeInfo> referenced;
            if (FAILED(owner->GetRefTypeInfo(type.hreftype, referenced.put()))) {
                return "?";
            }
            return TypeInfoName(referenced.Get());
        }
        default:
            return "vt " + std::to_string(type.vt);
    }
}

// "[in]", "[in, out]", "[out, retval]" ... followed by the parameter's type.
inline std::string ParameterDeclaration(ITypeInfo* owner, const ELEMDESC& parameter) {
    const USHORT flags = parameter.paramdesc.wParamFlags;
    std::string attributes;
    for (const auto& [flag, word] : {std::pair<USHORT, const char*>{PARAMFLAG_FIN, "in"},
                                     {PARAMFLAG_FOUT, "out"},
                                     {PARAMFLAG_FRETVAL, "retval"},
                                     {PARAMFLAG_FOPT, "optional"},
                                     {PARAMFLAG_FHASDEFAULT, "defaultvalue"},
                                     {PARAMFLAG_FLCID, "lcid"}}) {
        if ((flags & flag) != 0) {
            attributes += attributes.empty() ? word : std::string(", ") + word;
        }
    }
    return "[" + attributes + "] " + TypeName(owner, parameter.tdesc);
}

}  // namespace zelk::testing
