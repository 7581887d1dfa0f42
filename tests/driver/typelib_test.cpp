// The driver's type library as a client loads it from the module that carries it (this program
// links the DLL's resources, so its TYPELIB 1 is the driver's), compared with the published
// description: library attributes, the order of its type infos, every enumeration and error code,
// every interface member by table, and the classes with their interfaces.
#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <set>
#include <string>
#include <vector>

#include "IviDriverTypeLib.h"
#include "ZelkMultifunction.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "status_assertions.h"
#include "typelib_description.h"
#include "typelib_tables.h"

namespace {

using zelk::com::CComBSTR;
using zelk::com::CComPtr;
using zelk::driver_test::Classes;
using zelk::driver_test::ClassInterfaceRow;
using zelk::driver_test::ClassRow;
using zelk::driver_test::Enumerations;
using zelk::driver_test::EnumRow;
using zelk::driver_test::InterfaceRow;
using zelk::driver_test::Interfaces;
using zelk::driver_test::kIviLibrary;
using zelk::driver_test::MemberKind;
using zelk::driver_test::MemberRow;
using zelk::driver_test::ParameterRow;
using zelk::testing::Hex;
using zelk::testing::Narrow;
using zelk::testing::ParameterDeclaration;
using zelk::testing::TypeInfoName;

// Type library sizes and offsets are in bytes, so slot numbers are multiplied by this before
// comparing. It matches the SYS_WIN64 library under test, where one virtual-table entry is a
// 64-bit pointer.
constexpr std::size_t kPointerSize = 8;
// QueryInterface, AddRef and Release come first in every COM virtual table, so an interface's
// position n below IUnknown sits at byte (3 + n) x 8.
constexpr int kIUnknownSlots = 3;

// The IVI inherent interfaces' library as the driver's library imports it.
const GUID kIviLibraryId = {
    0x47ED5120, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};

// GUIDs are compared as text throughout, so that a failed expectation prints both in readable form
// and a set can order them.
std::string GuidText(const GUID& guid) {
    // The registry form with braces and hyphens is 38 characters; the 39th holds the terminating
    // null. StringFromGUID2 fails if the buffer is shorter.
    wchar_t text[39];
    StringFromGUID2(guid, text, 39);
    return Narrow(text);
}

struct Parameter {
    std::string name;  // empty for a putter's value, which the library keeps without a name
    std::string declaration;
};

// One virtual-table entry as the interface rows describe it.
struct Function {
    std::string name;
    INVOKEKIND kind;
    std::vector<Parameter> parameters;
    int helpContext;
    // The pointer is taken from the row, not the text, so a Function must not outlive the table it
    // was built from.
    const char* helpString;
};

// The rows of an interface as virtual-table entries: a getter returns its value through
// [out, retval] Val after its index parameters; a putter takes its index parameters and then
// the unnamed value.
std::vector<Function> Functions(const InterfaceRow& itf) {
    // The position in this vector is the position among the interface's own virtual-table entries,
    // so row order matters. A get-only A, a get/put B and a method C give A get 0, B get 1, B put
    // 2, C 3.
    std::vector<Function> functions;
    for (const MemberRow& row : itf.members) {
        // Parameters that getter and putter have in common. Each accessor extends a copy of its
        // own, so the getter's Val does not leak into the putter.
        std::vector<Parameter> leading;
        for (const ParameterRow& parameter : row.parameters) {
            leading.push_back({parameter.name, parameter.declaration});
        }
        if (row.kind == MemberKind::kMethod) {
            functions.push_back({row.name, INVOKE_FUNC, leading, row.helpContext, row.helpString});
            // A method has to leave here: its valueType is null, and the string concatenation
            // below needs a real type name.
            continue;
        }
        std::vector<Parameter> getter = leading;
        // The added star makes the type a pointer to the result: "double" becomes "[out, retval]
        // double*", and "IZelkMultifunctionDac*" becomes "[out, retval] IZelkMultifunctionDac**".
        getter.push_back({"Val", std::string("[out, retval] ") + row.valueType + "*"});
        functions.push_back(
            {row.name, INVOKE_PROPERTYGET, getter, row.helpContext, row.helpString});
        if (row.kind == MemberKind::kGetPut) {
            std::vector<Parameter> putter = leading;
            putter.push_back({"", std::string("[in] ") + row.valueType});
            // Pushed straight after its getter, because the library lays the two out as
            // neighbouring entries and the member-ID rule looks back for the earlier one.
            functions.push_back(
                {row.name, INVOKE_PROPERTYPUT, putter, row.helpContext, row.helpString});
        }
    }
    return functions;
}

// The member-ID rule: 0x60000000 + depth x 0x10000 + the position of the first own member with
// the same name (a putter has its getter's id). Depth 1 below IUnknown, 2 below IIviDriver.
MEMBERID ExpectedMemberId(const InterfaceRow& itf, const std::vector<Function>& functions,
                          std::size_t index) {
    // The base is a const char*, so it is wrapped in a string to compare the text rather than the
    // address. Any base other than IUnknown counts as depth 2.
    const long depth = std::string(itf.base) == "IUnknown" ? 1 : 2;
    std::size_t first = index;
    // Searches only the entries before this one; if none has the same name, the entry's own index
    // stands. With X get 0, X put 1, Y get 2 at depth 1, the ids are 0x60010000, 0x60010000 and
    // 0x60010002.
    for (std::size_t i = 0; i < index; ++i) {
        if (functions[i].name == functions[index].name) {
            first = i;
            break;
        }
    }
    return static_cast<MEMBERID>(0x60000000 + depth * 0x10000 + static_cast<long>(first));
}

struct Documentation {
    std::string name;
    std::string helpString;
    // Kept apart from the text because a std::string cannot tell a missing help string from an
    // empty one.
    bool hasHelpString = false;
    DWORD helpContext = 0;
    std::string helpFile;
};

// Reads the help of one member, or of the type itself when id is MEMBERID_NIL. A failed call is
// reported without ending the test, and the caller goes on to compare whatever was filled in.
Documentation Document(ITypeInfo* type, MEMBERID id) {
    CComBSTR name, doc, file;
    Documentation result;
    EXPECT_STATUS(
        S_OK, type->GetDocumentation(id, name.put(), doc.put(), &result.helpContext, file.put()));
    result.name = Narrow(name);
    result.hasHelpString = !doc.IsNull();
    result.helpString = Narrow(doc);
    result.helpFile = Narrow(file);
    return result;
}

// The type attributes of a type info, released with it.
class TypeAttributes {
public:
    // Uses a non-fatal check, since gtest's ASSERT macros return from the function and cannot be
    // used in a constructor. Callers therefore test valid() before they use the arrow operator.
    explicit TypeAttributes(ITypeInfo* type) : type_(type) {
        EXPECT_STATUS(S_OK, type->GetTypeAttr(&attributes_));
    }
    ~TypeAttributes() {
        if (attributes_ != nullptr) {
            // The attributes belong to the type info that handed them out and must go back to the
            // same one.
            type_->ReleaseTypeAttr(attributes_);
        }
    }
    // A copy would release the same TYPEATTR a second time.
    TypeAttributes(const TypeAttributes&) = delete;
    TypeAttributes& operator=(const TypeAttributes&) = delete;
    const TYPEATTR* operator->() const { return attributes_; }
    bool valid() const { return attributes_ != nullptr; }

private:
    // Held without a reference of its own, so the type info must outlive this object. The tests
    // ensure it by declaring the CComPtr first, which is then destroyed last.
    ITypeInfo* type_;
    TYPEATTR* attributes_ = nullptr;
};

// The type info that an interface or class refers to by hreftype.
CComPtr<ITypeInfo> Referenced(ITypeInfo* owner, HREFTYPE reference) {
    CComPtr<ITypeInfo> referenced;
    // An HREFTYPE has meaning only for the type info that issued it, so the owner must be passed
    // along with it. The result may live in another library, as the imported base interfaces do.
    EXPECT_STATUS(S_OK, owner->GetRefTypeInfo(reference, referenced.put()));
    return referenced;
}

// Gives "?" on failure, so that the caller's comparison fails with a visible value and the test
// can carry on.
std::string ContainingLibraryName(ITypeInfo* type) {
    CComPtr<ITypeLib> library;
    UINT index = 0;
    CComBSTR name;
    if (FAILED(type->GetContainingTypeLib(library.put(), &index)) ||
        FAILED(library->GetDocumentation(-1, name.put(), nullptr, nullptr, nullptr))) {
        return "?";
    }
    return Narrow(name);
}

// "<name> <major>.<minor>" of the library that declares a type info.
std::string ContainingLibraryAndVersion(ITypeInfo* type) {
    CComPtr<ITypeLib> library;
    UINT index = 0;
    TLIBATTR* attributes = nullptr;
    if (FAILED(type->GetContainingTypeLib(library.put(), &index)) ||
        FAILED(library->GetLibAttr(&attributes))) {
        return "?";
    }
    // The text is built before the attributes are released, because the structure may not be read
    // afterwards.
    const std::string version =
        std::to_string(attributes->wMajorVerNum) + "." + std::to_string(attributes->wMinorVerNum);
    library->ReleaseTLibAttr(attributes);
    return ContainingLibraryName(type) + " " + version;
}

// Resolving the library's import of the IVI inherent interfaces: from their registration, which
// the test command's fixture makes; run without it, by name, which registers the copy beside this
// program. Such a registration is removed again when the program ends, so that the program leaves
// the registry as it found it.
class IviLibraryRegistrationGuard : public ::testing::Environment {
public:
    // Runs before the first test, and so before any test can cause a registration. The answer
    // decides whether TearDown may remove one.
    void SetUp() override { wasRegistered_ = Registered(); }
    void TearDown() override {
        // Both conditions are needed: a registration that existed at the start is left alone, and
        // there is nothing to remove if none was made.
        if (!wasRegistered_ && Registered()) {
            // Version 1.0, the neutral locale and SYS_WIN64 together select the registration to
            // remove; the version and locale are the ones Registered() looks up.
            UnRegisterTypeLib(LIBID_IviDriverTypeLib, 1, 0, 0, SYS_WIN64);
        }
    }

private:
    static bool Registered() {
        CComPtr<ITypeLib> library;
        // This loads the library through its registry entry, so an entry whose file cannot be
        // loaded counts as not registered.
        return SUCCEEDED(LoadRegTypeLib(LIBID_IviDriverTypeLib, 1, 0, 0, library.put()));
    }
    bool wasRegistered_ = false;
};
// Initialising this variable registers the environment before RUN_ALL_TESTS, as gtest requires.
// gtest takes ownership and deletes the object; the pointer itself is not read, hence the
// attribute.
[[maybe_unused]] ::testing::Environment* const kIviLibraryGuard =
    ::testing::AddGlobalTestEnvironment(new IviLibraryRegistrationGuard);

// gtest builds a new fixture for each test, so every test works on a library_ pointer it obtained
// itself.
class DriverTypeLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t path[MAX_PATH];
        // A null module handle means the running program, whose resources include the library.
        ASSERT_NE(0u, GetModuleFileNameW(nullptr, path, MAX_PATH));
        // REGKIND_NONE loads without writing the driver's library to the registry. The fatal check
        // makes gtest skip the test body if loading fails, so tests can use library_ without a
        // null check.
        ASSERT_STATUS(S_OK, LoadTypeLibEx(path, REGKIND_NONE, library_.put()));
    }

    // The index follows declaration order. On failure the pointer returned is null, which callers
    // rule out with ASSERT_NE before using it.
    CComPtr<ITypeInfo> TypeInfo(UINT index) {
        CComPtr<ITypeInfo> type;
        EXPECT_STATUS(S_OK, library_->GetTypeInfo(index, type.put()));
        return type;
    }

    // Looks a type up by GUID and so does not depend on its place in the library; the order is
    // checked by a test of its own.
    CComPtr<ITypeInfo> TypeInfoOf(const GUID& guid) {
        CComPtr<ITypeInfo> type;
        EXPECT_STATUS(S_OK, library_->GetTypeInfoOfGuid(guid, type.put())) << GuidText(guid);
        return type;
    }

    CComPtr<ITypeLib> library_;
};

TEST_F(DriverTypeLibTest, LibraryIsZelkMultifunctionLib313ForWin64WithoutLocale) {
    TLIBATTR* attributes = nullptr;
    ASSERT_STATUS(S_OK, library_->GetLibAttr(&attributes));
    EXPECT_EQ(GuidText(LIBID_ZelkMultifunctionLib), GuidText(attributes->guid));
    EXPECT_EQ(3, attributes->wMajorVerNum);
    EXPECT_EQ(13, attributes->wMinorVerNum);
    EXPECT_EQ(SYS_WIN64, attributes->syskind);
    EXPECT_EQ(0u, attributes->lcid);
    // No restricted, control or hidden flag (the loader adds LIBFLAG_FHASDISKIMAGE).
    EXPECT_EQ(0, attributes->wLibFlags & ~LIBFLAG_FHASDISKIMAGE);
    library_->ReleaseTLibAttr(attributes);

    CComBSTR name, doc, file;
    DWORD context = 0;
    ASSERT_STATUS(S_OK,
                  library_->GetDocumentation(-1, name.put(), doc.put(), &context, file.put()));
    EXPECT_EQ("ZelkMultifunctionLib", Narrow(name));
    EXPECT_EQ("IVI ZelkMultifunction 3.13 Type Library", Narrow(doc));
    EXPECT_EQ(18u, context);
    EXPECT_EQ("ZelkMultifunction.chm", Narrow(file));
}

TEST_F(DriverTypeLibTest, DeclaresEnumerationsThenInterfacesThenClassesAndNothingElse) {
    // Concatenated in the order the library must declare them, so that element i here is compared
    // with type info i below.
    std::vector<std::pair<std::string, TYPEKIND>> expected;
    for (const EnumRow& row : Enumerations()) {
        expected.emplace_back(row.name, TKIND_ENUM);
    }
    for (const InterfaceRow& row : Interfaces()) {
        expected.emplace_back(row.name, TKIND_INTERFACE);
    }
    for (const ClassRow& row : Classes()) {
        expected.emplace_back(row.name, TKIND_COCLASS);
    }
    // The counts are written out so that a row missing from both the tables and the library still
    // fails: 20 + 16 + 4 = 40 type infos. Equal sizes also keep the loop below within both.
    ASSERT_EQ(20u + 16u + 4u, expected.size());
    ASSERT_EQ(expected.size(), library_->GetTypeInfoCount());

    // Every type info has a GUID of its own: none is the null GUID that a copy of an imported
    // interface would carry (and registration would write as an Interface key).
    std::set<std::string> guids;
    for (UINT i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        CComPtr<ITypeInfo> type = TypeInfo(i);
        ASSERT_NE(nullptr, type.Get());
        EXPECT_EQ(expected[i].first, TypeInfoName(type.Get()));
        TypeAttributes attributes(type.Get());
        ASSERT_TRUE(attributes.valid());
        EXPECT_EQ(expected[i].second, attributes->typekind);
        EXPECT_NE(GuidText(GUID_NULL), GuidText(attributes->guid));
        // insert() returns false in its second part if the GUID was already in the set, which
        // shows a duplicate at the later of the two types.
        EXPECT_TRUE(guids.insert(GuidText(attributes->guid)).second) << "GUID given twice";
    }
}

TEST_F(DriverTypeLibTest, EnumerationsHoldTheirValuesHelpAndNoMemberHelp) {
    const std::vector<EnumRow>& rows = Enumerations();
    ASSERT_EQ(20u, rows.size());
    for (UINT i = 0; i < rows.size(); ++i) {
        const EnumRow& row = rows[i];
        SCOPED_TRACE(row.name);
        // Enumerations come first in the library, so the row number is also the type info index, 0
        // to 19.
        CComPtr<ITypeInfo> type = TypeInfo(i);
        ASSERT_NE(nullptr, type.Get());
        TypeAttributes attributes(type.Get());
        ASSERT_TRUE(attributes.valid());
        EXPECT_EQ(TKIND_ENUM, attributes->typekind);
        EXPECT_EQ(4u, attributes->cbSizeInstance) << "a 32-bit enumeration";
        // Fatal, because the loop below uses the row's member count to index the library's
        // variables.
        ASSERT_EQ(row.members.size(), attributes->cVars);

        const Documentation doc = Document(type.Get(), MEMBERID_NIL);
        EXPECT_EQ(row.name, doc.name);
        EXPECT_EQ(static_cast<DWORD>(row.helpContext), doc.helpContext);
        EXPECT_EQ(row.helpString != nullptr, doc.hasHelpString);
        EXPECT_EQ(row.helpString != nullptr ? row.helpString : "", doc.helpString);

        for (UINT m = 0; m < row.members.size(); ++m) {
            VARDESC* variable = nullptr;
            ASSERT_STATUS(S_OK, type->GetVarDesc(m, &variable));
            EXPECT_EQ(VAR_CONST, variable->varkind);
            // Constants are numbered from 0x40000000 by position: the third one, m = 2, has the id
            // 0x40000002.
            EXPECT_EQ(Hex(0x40000000 + m), Hex(variable->memid));
            // The type must be confirmed before V_I4 reads the value, since a VARIANT is a union
            // and another type would be read as a meaningless number.
            ASSERT_EQ(VT_I4, V_VT(variable->lpvarValue));
            EXPECT_EQ(Hex(row.members[m].value), Hex(V_I4(variable->lpvarValue)))
                << row.members[m].name;
            const Documentation member = Document(type.Get(), variable->memid);
            EXPECT_EQ(row.members[m].name, member.name);
            EXPECT_FALSE(member.hasHelpString) << row.members[m].name;
            EXPECT_EQ(0u, member.helpContext) << row.members[m].name;
            // Released only here because the id and the value are read from the description right
            // up to the member checks above.
            type->ReleaseVarDesc(variable);
        }
    }
}

TEST_F(DriverTypeLibTest, ErrorCodesAreNegativeInterfaceFacilityErrors) {
    const EnumRow& errors = Enumerations().back();
    // Confirms that the last row is the error enumeration, on which the fixed index 19 below
    // relies. The std::string makes this a comparison of text, not of pointers.
    ASSERT_EQ(std::string("ZelkMultifunctionErrorCodesEnum"), errors.name);
    CComPtr<ITypeInfo> type = TypeInfo(19);
    ASSERT_NE(nullptr, type.Get());
    ASSERT_EQ(errors.name, TypeInfoName(type.Get()));
    // The published values, written out: 0x80044001 reads -2147205119 as a signed value.
    struct Case {
        const char* name;
        long value;
    };
    for (const Case& c : {Case{"E_ZELKMULTIFUNCTION_IO_GENERAL", -2147204588},
                          Case{"E_ZELKMULTIFUNCTION_PERSONALITY_NOT_ACTIVE", -2147204591},
                          Case{"E_ZELKMULTIFUNCTION_SPECIFIC_DRIVER_EXCEPTION", -2147205119},
                          Case{"E_ZELKMULTIFUNCTION_WRAPPED_DRIVER_ERROR", -2147204584}}) {
        MEMBERID id = MEMBERID_NIL;
        // Widens character by character, which is enough for these plain ASCII names. A
        // std::wstring also provides the writable buffer that LPOLESTR asks for.
        std::wstring wide(c.name, c.name + std::char_traits<char>::length(c.name));
        LPOLESTR names[] = {wide.data()};
        ASSERT_STATUS(S_OK, type->GetIDsOfNames(names, 1, &id)) << c.name;
        VARDESC* variable = nullptr;
        // Turns the id back into a variable index by reversing the numbering of constants:
        // 0x40000005 would be variable 5.
        ASSERT_STATUS(S_OK, type->GetVarDesc(static_cast<UINT>(id - 0x40000000), &variable));
        EXPECT_EQ(c.value, V_I4(variable->lpvarValue)) << c.name;
        // The top bit of an HRESULT marks failure and is the sign bit of a long, so every error
        // code has to be negative.
        EXPECT_TRUE(V_I4(variable->lpvarValue) < 0);
        // The facility is in the bits above the low 16: -2147204588 is 0x80044214, whose facility
        // is 4, FACILITY_ITF.
        EXPECT_EQ(FACILITY_ITF, HRESULT_FACILITY(V_I4(variable->lpvarValue)));
        type->ReleaseVarDesc(variable);
    }
}

TEST_F(DriverTypeLibTest, InterfacesMatchTheirMemberTables) {
    // Counts virtual-table entries, not table rows, so a property with getter and putter adds two.
    // The total is checked after the loop.
    std::size_t ownMembers = 0;
    for (const InterfaceRow& itf : Interfaces()) {
        SCOPED_TRACE(itf.name);
        CComPtr<ITypeInfo> type = TypeInfoOf(*itf.iid);
        ASSERT_NE(nullptr, type.Get());
        TypeAttributes attributes(type.Get());
        ASSERT_TRUE(attributes.valid());
        EXPECT_EQ(TKIND_INTERFACE, attributes->typekind);
        EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
        EXPECT_FALSE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
        EXPECT_FALSE(attributes->wTypeFlags & TYPEFLAG_FDISPATCHABLE);
        EXPECT_FALSE(attributes->wTypeFlags & TYPEFLAG_FHIDDEN);
        // cbSizeVft covers the inherited entries too, as slots does: an interface with two entries
        // of its own on IUnknown has 5 slots, or 40 bytes.
        EXPECT_EQ(itf.slots * kPointerSize, attributes->cbSizeVft);

        const Documentation doc = Document(type.Get(), MEMBERID_NIL);
        EXPECT_EQ(std::string(itf.name) + " interface.", doc.helpString);
        EXPECT_EQ(static_cast<DWORD>(itf.helpContext), doc.helpContext);

        // An interface lists its base as its single implemented type, so index 0 below is the
        // base.
        ASSERT_EQ(1, attributes->cImplTypes);
        HREFTYPE baseReference = 0;
        ASSERT_STATUS(S_OK, type->GetRefTypeOfImplType(0, &baseReference));
        CComPtr<ITypeInfo> base = Referenced(type.Get(), baseReference);
        ASSERT_NE(nullptr, base.Get());
        EXPECT_EQ(itf.base, TypeInfoName(base.Get()));
        // IUnknown is the one of OLE Automation's stdole2, IIviDriver the imported IVI library's.
        EXPECT_EQ(std::string(itf.base) == "IUnknown" ? "stdole 2.0" : "IviDriverTypeLib 1.0",
                  ContainingLibraryAndVersion(base.Get()));
        TypeAttributes baseAttributes(base.Get());
        ASSERT_TRUE(baseAttributes.valid());
        // Taken from the base as resolved, not from the tables: 24 bytes give 3 entries for
        // IUnknown. Together with the own entries it must add up to the published slot count.
        const std::size_t inherited = baseAttributes->cbSizeVft / kPointerSize;

        const std::vector<Function> functions = Functions(itf);
        ownMembers += functions.size();
        EXPECT_EQ(static_cast<std::size_t>(itf.slots), inherited + functions.size());
        // GetFuncDesc(i) counts only the interface's own functions, so cFuncs is compared without
        // the inherited ones. A mismatch stops here, before indexes could run past the end.
        ASSERT_EQ(functions.size(), attributes->cFuncs);
        for (UINT i = 0; i < functions.size(); ++i) {
            const Function& expected = functions[i];
            SCOPED_TRACE(testing::Message() << expected.name << " (entry " << i << ")");
            FUNCDESC* function = nullptr;
            ASSERT_STATUS(S_OK, type->GetFuncDesc(i, &function));
            EXPECT_EQ(Hex(ExpectedMemberId(itf, functions, i)), Hex(function->memid));
            EXPECT_EQ(expected.kind, function->invkind);
            EXPECT_EQ(FUNC_PUREVIRTUAL, function->funckind);
            EXPECT_EQ(CC_STDCALL, function->callconv);
            // The offset goes on from the base's entries. On IUnknown the first own entry is at (3
            // + 0) x 8 = 24 and the next at 32; the cast matches the type of oVft.
            EXPECT_EQ(static_cast<SHORT>((inherited + i) * kPointerSize), function->oVft);
            // Every entry returns HRESULT; a property's value travels through the last parameter
            // instead.
            EXPECT_EQ(VT_HRESULT, function->elemdescFunc.tdesc.vt);
            EXPECT_EQ(0, function->cParamsOpt);
            EXPECT_EQ(0, function->wFuncFlags);
            // Fatal, since the loop below indexes lprgelemdescParam by the expected count.
            ASSERT_EQ(expected.parameters.size(), static_cast<std::size_t>(function->cParams));
            for (std::size_t p = 0; p < expected.parameters.size(); ++p) {
                EXPECT_EQ(expected.parameters[p].declaration,
                          ParameterDeclaration(type.Get(), function->lprgelemdescParam[p]))
                    << "parameter " << p;
            }
            // Names and help are looked up by member id, which a putter shares with its getter:
            // they are the getter's for both.
            if (expected.kind != INVOKE_PROPERTYPUT) {
                // Room for the member's name and up to seven parameter names. A member with more
                // parameters needs a larger array and a larger limit in the call.
                BSTR names[8] = {};
                UINT count = 0;
                ASSERT_STATUS(S_OK, type->GetNames(function->memid, names, 8, &count));
                // The member's own name comes first, so a method with two parameters yields three
                // names and parameter p is at names[p + 1].
                ASSERT_EQ(expected.parameters.size() + 1, count);
                EXPECT_EQ(expected.name, Narrow(names[0]));
                for (std::size_t p = 0; p < expected.parameters.size(); ++p) {
                    EXPECT_EQ(expected.parameters[p].name, Narrow(names[p + 1]));
                }
                for (UINT n = 0; n < count; ++n) {
                    // GetNames hands ownership of each string to the caller, so all that were
                    // filled in are freed here.
                    SysFreeString(names[n]);
                }
                const Documentation member = Document(type.Get(), function->memid);
                // The expected text is compared with a std::string directly, so a member's row
                // needs a non-null helpString, unlike an enumeration's row.
                EXPECT_EQ(expected.helpString, member.helpString);
                EXPECT_EQ(static_cast<DWORD>(expected.helpContext), member.helpContext);
            }
            type->ReleaseFuncDesc(function);
        }
    }
    // A fixed total over all interfaces, so that an entry dropped from both a table and the
    // library is still noticed.
    EXPECT_EQ(131u, ownMembers);
}

TEST_F(DriverTypeLibTest, IndexedPuttersTakeTheChannelFirstAndTheValueSecond) {
    struct Case {
        const IID* iid;
        UINT index;  // the putter's position among the interface's own entries
        const wchar_t* name;
    };
    for (const Case& c : {Case{&IID_IZelkMultifunctionCalibrationCounter, 6, L"RawDacHi"},
                          Case{&IID_IZelkMultifunctionCalibrationCounter, 8, L"RawDacLo"},
                          Case{&IID_IZelkMultifunctionCalibrationDac, 1, L"RawDac"}}) {
        SCOPED_TRACE(Narrow(c.name));
        CComPtr<ITypeInfo> type = TypeInfoOf(*c.iid);
        ASSERT_NE(nullptr, type.Get());
        FUNCDESC* function = nullptr;
        // The index picks the putter itself. A lookup by name would not do, because it yields the
        // id that getter and putter share.
        ASSERT_STATUS(S_OK, type->GetFuncDesc(c.index, &function));
        EXPECT_EQ(INVOKE_PROPERTYPUT, function->invkind);
        EXPECT_EQ(Narrow(c.name), Document(type.Get(), function->memid).name);
        // One channel name and one value. The declarations below fix their order, and the [in]
        // long without a pointer tells the putter's value from a getter's result.
        ASSERT_EQ(2, function->cParams);
        EXPECT_EQ("[in] BSTR", ParameterDeclaration(type.Get(), function->lprgelemdescParam[0]));
        EXPECT_EQ("[in] long", ParameterDeclaration(type.Get(), function->lprgelemdescParam[1]));
        type->ReleaseFuncDesc(function);
    }
}

TEST_F(DriverTypeLibTest, MemberIdsAsPublished) {
    struct Case {
        const IID* iid;
        const wchar_t* name;
        // The low 16 bits are the position and the digit above them the depth: 0x6001002F is entry
        // 47 of an interface directly on IUnknown, 0x60020006 entry 6 of one derived from
        // IIviDriver.
        MEMBERID id;
    };
    // Written out by hand, independent of the rule the table test applies.
    for (const Case& c :
         {Case{&IID_IZelkMultifunctionCounterChannel, L"FifoEnabled", 0x6001002F},
          Case{&IID_IZelkMultifunctionCounterChannel, L"QuadratureCountMode", 0x60010031},
          Case{&IID_IZelkMultifunctionCounterChannel, L"InputType", 0x60010019},
          Case{&IID_IZelkMultifunctionCounterChannel, L"InputMode", 0x6001001A},
          Case{&IID_IZelkMultifunctionCounterChannel, L"Level", 0x6001001B},
          Case{&IID_IZelkMultifunctionDacChannel, L"Current", 0x60010000},
          Case{&IID_IZelkMultifunctionDacChannel, L"DriveMode", 0x60010002},
          Case{&IID_IZelkMultifunction, L"Counter", 0x60020000},
          Case{&IID_IZelkMultifunction, L"Platform", 0x60020006}}) {
        CComPtr<ITypeInfo> type = TypeInfoOf(*c.iid);
        ASSERT_NE(nullptr, type.Get());
        // A local copy, because GetIDsOfNames takes non-const strings and the table holds
        // literals.
        std::wstring name = c.name;
        LPOLESTR names[] = {name.data()};
        MEMBERID id = MEMBERID_NIL;
        EXPECT_STATUS(S_OK, type->GetIDsOfNames(names, 1, &id));
        EXPECT_EQ(Hex(c.id), Hex(id)) << Narrow(c.name);
    }
}

TEST_F(DriverTypeLibTest, RootInterfaceDerivesFromTheImportedIIviDriver) {
    CComPtr<ITypeInfo> root = TypeInfoOf(IID_IZelkMultifunction);
    ASSERT_NE(nullptr, root.Get());
    HREFTYPE reference = 0;
    ASSERT_STATUS(S_OK, root->GetRefTypeOfImplType(0, &reference));
    CComPtr<ITypeInfo> base = Referenced(root.Get(), reference);
    ASSERT_NE(nullptr, base.Get());
    TypeAttributes attributes(base.Get());
    ASSERT_TRUE(attributes.valid());
    // The GUID identifies the interface; a matching name alone would also accept a different
    // interface called IIviDriver.
    EXPECT_EQ(GuidText(IID_IIviDriver), GuidText(attributes->guid));
    EXPECT_EQ(kIviLibrary, ContainingLibraryName(base.Get()));

    CComPtr<ITypeLib> ivi;
    UINT index = 0;
    ASSERT_STATUS(S_OK, base->GetContainingTypeLib(ivi.put(), &index));
    TLIBATTR* libraryAttributes = nullptr;
    ASSERT_STATUS(S_OK, ivi->GetLibAttr(&libraryAttributes));
    EXPECT_EQ(GuidText(kIviLibraryId), GuidText(libraryAttributes->guid));
    EXPECT_EQ(1, libraryAttributes->wMajorVerNum);
    EXPECT_EQ(0, libraryAttributes->wMinorVerNum);
    ivi->ReleaseTLibAttr(libraryAttributes);

    // After IUnknown's three entries, IIviDriver's fourth method is Initialize; the root's own
    // Counter is the seventh entry after IUnknown's.
    FUNCDESC* function = nullptr;
    ASSERT_STATUS(S_OK, base->GetFuncDesc(3, &function));
    // GetFuncDesc(3) counts from IIviDriver's own first method while oVft counts from the start of
    // the table, hence (3 + 3) x 8 = 48.
    EXPECT_EQ(static_cast<SHORT>((kIUnknownSlots + 3) * kPointerSize), function->oVft);
    CComBSTR name;
    EXPECT_STATUS(S_OK,
                  base->GetDocumentation(function->memid, name.put(), nullptr, nullptr, nullptr));
    EXPECT_EQ("Initialize", Narrow(name));
    // The same variable receives the root's description next, so this one has to be given back
    // first.
    base->ReleaseFuncDesc(function);
    ASSERT_STATUS(S_OK, root->GetFuncDesc(0, &function));
    // IIviDriver adds six entries to IUnknown's three, which puts the root's first own entry at (3
    // + 6) x 8 = 72.
    EXPECT_EQ(static_cast<SHORT>((kIUnknownSlots + 6) * kPointerSize), function->oVft);
    root->ReleaseFuncDesc(function);
}

TEST_F(DriverTypeLibTest, ClassesListTheirInterfacesWithTheDefaultFirst) {
    for (const ClassRow& row : Classes()) {
        SCOPED_TRACE(row.name);
        CComPtr<ITypeInfo> type = TypeInfoOf(*row.clsid);
        ASSERT_NE(nullptr, type.Get());
        TypeAttributes attributes(type.Get());
        ASSERT_TRUE(attributes.valid());
        EXPECT_EQ(TKIND_COCLASS, attributes->typekind);
        // No class is marked noncreatable in the library: that only the driver class can be
        // created from outside is the COM server's doing.
        EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCANCREATE);
        EXPECT_FALSE(attributes->wTypeFlags &
                     (TYPEFLAG_FAPPOBJECT | TYPEFLAG_FHIDDEN | TYPEFLAG_FCONTROL |
                      TYPEFLAG_FLICENSED | TYPEFLAG_FRESTRICTED));
        const Documentation doc = Document(type.Get(), MEMBERID_NIL);
        EXPECT_EQ(row.name, doc.name);
        EXPECT_FALSE(doc.hasHelpString);
        EXPECT_EQ(static_cast<DWORD>(row.helpContext), doc.helpContext);

        // Fatal, because i indexes both the row's interfaces and the library's list in the loop
        // below.
        ASSERT_EQ(row.interfaces.size(), static_cast<std::size_t>(attributes->cImplTypes));
        for (UINT i = 0; i < row.interfaces.size(); ++i) {
            const ClassInterfaceRow& expected = row.interfaces[i];
            SCOPED_TRACE(expected.name);
            // Starts at a value that matches neither expected result, so flags that were not
            // written cannot pass as 0.
            INT flags = -1;
            ASSERT_STATUS(S_OK, type->GetImplTypeFlags(i, &flags));
            // Compared as a whole, not by bit: the first interface must be the default and nothing
            // else, and the others may carry no flag, which also rules out event sources.
            EXPECT_EQ(i == 0 ? IMPLTYPEFLAG_FDEFAULT : 0, flags);
            HREFTYPE reference = 0;
            ASSERT_STATUS(S_OK, type->GetRefTypeOfImplType(i, &reference));
            CComPtr<ITypeInfo> implemented = Referenced(type.Get(), reference);
            ASSERT_NE(nullptr, implemented.Get());
            EXPECT_EQ(expected.name, TypeInfoName(implemented.Get()));
            // The interface may come from the driver's own library or from the imported one, so
            // each row names the library it expects.
            EXPECT_EQ(expected.library, ContainingLibraryName(implemented.Get()));
            TypeAttributes implementedAttributes(implemented.Get());
            ASSERT_TRUE(implementedAttributes.valid());
            EXPECT_EQ(GuidText(*expected.iid), GuidText(implementedAttributes->guid));
            EXPECT_EQ(TKIND_INTERFACE, implementedAttributes->typekind);
        }
    }
}

}  // namespace
