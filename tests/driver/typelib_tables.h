// The published description of the driver's type library, as tables (typelib_tables.cpp).
#pragma once

#include <windows.h>

#include <vector>

namespace zelk::driver_test {

inline constexpr const char* kDriverLibrary = "ZelkMultifunctionLib";
inline constexpr const char* kIviLibrary = "IviDriverTypeLib";

struct EnumMemberRow {
    const char* name;
    long value;
};

struct EnumRow {
    const char* name;
    int helpContext;
    const char* helpString;  // null: none
    std::vector<EnumMemberRow> members;
};

// A row of an interface: a method, a get-only property, or a property with getter and putter.
enum class MemberKind { kMethod, kGet, kGetPut };

struct ParameterRow {
    const char* name;
    const char* declaration;  // "[in] BSTR", "[in, out] long*" ...
};

struct MemberRow {
    const char* name;
    MemberKind kind;
    const char*
        valueType;  // a property's type ("double", "IZelkMultifunctionDac*"); null for a method
    std::vector<ParameterRow> parameters;  // a method's parameters, or a property's index
    int helpContext;
    const char* helpString;
};

struct InterfaceRow {
    const char* name;
    const IID* iid;
    const char* base;
    int slots;  // virtual-table entries, the inherited ones included
    int helpContext;
    std::vector<MemberRow> members;
};

struct ClassInterfaceRow {
    const char* name;
    const IID* iid;
    const char* library;  // the library that declares the interface
};

struct ClassRow {
    const char* name;
    const CLSID* clsid;
    int helpContext;
    std::vector<ClassInterfaceRow> interfaces;  // the first is the default
};

// The 19 value enumerations, then the error codes, in declaration order.
const std::vector<EnumRow>& Enumerations();
const std::vector<InterfaceRow>& Interfaces();
const std::vector<ClassRow>& Classes();

}  // namespace zelk::driver_test
