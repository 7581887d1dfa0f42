// The type library of the IVI inherent interfaces, embedded in this program as resource 1 from the
// same .tlb that the build makes, loaded with LoadTypeLib and compared with the published tables.
#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <string>
#include <utility>
#include <vector>

#include "IviDriverTypeLib.h"
#include "status_assertions.h"
#include "typelib_description.h"

namespace {

using zelk::testing::Narrow;
using zelk::testing::ParameterDeclaration;

// A parameter's name and its declaration as the type information reports it.
struct Parameter {
    // Compared with the names that GetNames returns, in the order of the declaration.
    const char* name;
    const char* declaration;  // "[in]", "[in, out]" or "[out, retval]", then the type
};

// One function of an interface and so one slot of its method table. A property that can be read
// and written takes two entries of the same name, the getter directly before the putter.
struct Member {
    const char* name;
    INVOKEKIND kind;
    std::vector<Parameter> parameters;
};

// Parameter kinds of the tables.
constexpr const char* kBstrOut = "[out, retval] BSTR*";
constexpr const char* kBoolOut = "[out, retval] VARIANT_BOOL*";
constexpr const char* kLongOut = "[out, retval] long*";
// Used for the value of a putter as well as for plain method arguments.
constexpr const char* kBoolIn = "[in] VARIANT_BOOL";

// Short names that keep the table readable. They are compared with FUNCDESC::invkind unchanged.
constexpr INVOKEKIND kGet = INVOKE_PROPERTYGET;
constexpr INVOKEKIND kPut = INVOKE_PROPERTYPUT;
constexpr INVOKEKIND kCall = INVOKE_FUNC;

// What the type library must say about one interface. depth and inheritedMethods have to agree
// with base: IIviDriverIdentity derives from IIviComponentIdentity, so its depth is 2 and its
// inherited methods are the 3 of IUnknown plus 3 more.
struct Interface {
    const char* name;
    // The key by which the interface is looked up in the library, so the order of the interfaces
    // in the table does not matter.
    const IID* iid;
    const char* base;
    int depth;             // 1 for an interface derived from IUnknown
    int inheritedMethods;  // methods before its own, IUnknown's included
    std::vector<Member> members;
};

// The table that the tests compare with. Members stand in method table order, because their index
// serves as the function index, the slot and the base of the member ID, so moving one changes what
// is expected of all that follow. The number of interfaces is checked too, so a type added to the
// library needs an entry here.
const std::vector<Interface>& Expected() {
    static const std::vector<Interface> interfaces = {
        {"IIviDriver",
         &IID_IIviDriver,
         "IUnknown",
         1,
         3,
         {{"DriverOperation", kGet, {{"val", "[out, retval] IIviDriverOperation**"}}},
          {"Identity", kGet, {{"val", "[out, retval] IIviDriverIdentity**"}}},
          {"Utility", kGet, {{"val", "[out, retval] IIviDriverUtility**"}}},
          {"Initialize",
           kCall,
           {{"ResourceName", "[in] BSTR"},
            {"IdQuery", kBoolIn},
            {"Reset", kBoolIn},
            {"OptionString", "[in] BSTR"}}},
          {"Initialized", kGet, {{"val", kBoolOut}}},
          {"Close", kCall, {}}}},
        {"IIviDriverOperation",
         &IID_IIviDriverOperation,
         "IUnknown",
         1,
         3,
         {{"LogicalName", kGet, {{"val", kBstrOut}}},
          {"IoResourceDescriptor", kGet, {{"val", kBstrOut}}},
          {"Cache", kGet, {{"val", kBoolOut}}},
          {"Cache", kPut, {{"val", kBoolIn}}},
          {"InterchangeCheck", kGet, {{"val", kBoolOut}}},
          {"InterchangeCheck", kPut, {{"val", kBoolIn}}},
          {"QueryInstrumentStatus", kGet, {{"val", kBoolOut}}},
          {"QueryInstrumentStatus", kPut, {{"val", kBoolIn}}},
          {"RangeCheck", kGet, {{"val", kBoolOut}}},
          {"RangeCheck", kPut, {{"val", kBoolIn}}},
          {"RecordCoercions", kGet, {{"val", kBoolOut}}},
          {"RecordCoercions", kPut, {{"val", kBoolIn}}},
          {"Simulate", kGet, {{"val", kBoolOut}}},
          {"Simulate", kPut, {{"val", kBoolIn}}},
          {"DriverSetup", kGet, {{"val", kBstrOut}}},
          {"InvalidateAllAttributes", kCall, {}},
          {"ClearInterchangeWarnings", kCall, {}},
          {"GetNextInterchangeWarning", kCall, {{"val", kBstrOut}}},
          {"ResetInterchangeCheck", kCall, {}},
          {"GetNextCoercionRecord", kCall, {{"val", kBstrOut}}}}},
        {"IIviComponentIdentity",
         &IID_IIviComponentIdentity,
         "IUnknown",
         1,
         3,
         {{"Description", kGet, {{"val", kBstrOut}}},
          {"Revision", kGet, {{"val", kBstrOut}}},
          {"Vendor", kGet, {{"val", kBstrOut}}}}},
        {"IIviDriverIdentity",
         &IID_IIviDriverIdentity,
         "IIviComponentIdentity",
         2,
         6,
         {{"InstrumentManufacturer", kGet, {{"val", kBstrOut}}},
          {"InstrumentModel", kGet, {{"val", kBstrOut}}},
          {"InstrumentFirmwareRevision", kGet, {{"val", kBstrOut}}},
          {"Identifier", kGet, {{"val", kBstrOut}}},
          {"SupportedInstrumentModels", kGet, {{"val", kBstrOut}}},
          {"SpecificationMajorVersion", kGet, {{"val", kLongOut}}},
          {"SpecificationMinorVersion", kGet, {{"val", kLongOut}}},
          {"GroupCapabilities", kGet, {{"val", kBstrOut}}}}},
        {"IIviDriverUtility",
         &IID_IIviDriverUtility,
         "IUnknown",
         1,
         3,
         {{"Reset", kCall, {}},
          {"ResetWithDefaults", kCall, {}},
          {"Disable", kCall, {}},
          {"SelfTest",
           kCall,
           {{"TestResult", "[in, out] long*"}, {"TestMessage", "[in, out] BSTR*"}}},
          {"ErrorQuery",
           kCall,
           {{"ErrorCode", "[in, out] long*"}, {"ErrorMessage", "[in, out] BSTR*"}}},
          {"LockObject", kCall, {}},
          {"UnlockObject", kCall, {}}}},
    };
    // The table is a local static, built at the first call and kept until the program ends, so
    // callers can hold references into it.
    return interfaces;
}

// The member-ID rule: 0x60000000 + depth x 0x10000 + the position, among the interface's own
// members, of the first member with the same name (so a putter has its getter's ID).
MEMBERID ExpectedMemberId(const Interface& itf, std::size_t index) {
    // Stays at the member's own position when no earlier member has its name.
    std::size_t first = index;
    for (std::size_t i = 0; i < index; ++i) {
        // One side is made a std::string so that the characters are compared and not the two
        // pointers.
        if (std::string(itf.members[i].name) == itf.members[index].name) {
            first = i;
            break;
        }
    }
    // For the putter of Cache, index 3 in IIviDriverOperation, first is 2 and the ID 0x60010002.
    // Putters still take up a position, so DriverSetup at index 14 gets 0x6001000E.
    return static_cast<MEMBERID>(0x60000000 + itf.depth * 0x10000 + static_cast<long>(first));
}

// Loads the type library anew for each test and releases it afterwards. A fatal failure in SetUp
// skips the test body, so the tests can use library_ without checking it for null.
class IviTypeLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t path[MAX_PATH];
        // A null module means the running program, whose file carries the library. The function
        // returns 0 when it fails.
        ASSERT_NE(0u, GetModuleFileNameW(nullptr, path, MAX_PATH));
        // The path has no resource number added, so LoadTypeLib takes the first type library
        // resource in the file.
        ASSERT_EQ(S_OK, LoadTypeLib(path, &library_));
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, and then there may be nothing to release.
        if (library_ != nullptr) {
            library_->Release();
        }
    }
    // Holds the one reference that LoadTypeLib gave, from SetUp to TearDown.
    ITypeLib* library_ = nullptr;
};

TEST_F(IviTypeLibTest, LibraryHasThePublishedGuidAndVersion) {
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, library_->GetLibAttr(&attributes));
    const GUID libId = {
        0x47ED5120, 0xA398, 0x11D4, {0xBA, 0x58, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74}};
    EXPECT_TRUE(IsEqualGUID(libId, attributes->guid));
    EXPECT_EQ(1, attributes->wMajorVerNum);
    EXPECT_EQ(0, attributes->wMinorVerNum);
    // The library must be made for 64-bit Windows, which fits the pointer-sized slots that the
    // offsets are computed with.
    EXPECT_EQ(SYS_WIN64, attributes->syskind);
    // The structure belongs to the library and goes back through it, whereas the name string below
    // belongs to the caller and is freed with SysFreeString.
    library_->ReleaseTLibAttr(attributes);
    BSTR name = nullptr;
    // Index -1 asks for the name of the library itself and not of one of its types.
    ASSERT_EQ(S_OK, library_->GetDocumentation(-1, &name, nullptr, nullptr, nullptr));
    EXPECT_EQ("IviDriverTypeLib", Narrow(name));
    SysFreeString(name);
    // The count covers types of every kind, so an additional enumeration or alias would fail here
    // as well as a missing interface.
    EXPECT_EQ(Expected().size(), library_->GetTypeInfoCount());
}

TEST_F(IviTypeLibTest, InterfacesMatchThePublishedTables) {
    for (const Interface& itf : Expected()) {
        SCOPED_TRACE(itf.name);
        ITypeInfo* type = nullptr;
        ASSERT_EQ(S_OK, library_->GetTypeInfoOfGuid(*itf.iid, &type));
        TYPEATTR* attributes = nullptr;
        ASSERT_EQ(S_OK, type->GetTypeAttr(&attributes));
        EXPECT_EQ(TKIND_INTERFACE, attributes->typekind);
        // The interfaces keep to Automation types but are not dual: they derive from IUnknown and
        // offer no IDispatch.
        EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
        EXPECT_FALSE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
        const std::size_t own = itf.members.size();
        // cFuncs counts only the interface's own functions, while the table size below includes
        // the inherited slots. For IIviDriverIdentity that is 8 functions and (6 + 8) x 8 = 112
        // bytes.
        EXPECT_EQ(own, attributes->cFuncs);
        EXPECT_EQ((itf.inheritedMethods + own) * sizeof(void*), attributes->cbSizeVft);
        ASSERT_EQ(1, attributes->cImplTypes);

        HREFTYPE baseRef = 0;
        ITypeInfo* base = nullptr;
        BSTR name = nullptr;
        // The base is reached in steps: implemented type 0 gives a reference, the reference gives
        // a type description, and its documentation gives the name.
        ASSERT_EQ(S_OK, type->GetRefTypeOfImplType(0, &baseRef));
        ASSERT_EQ(S_OK, type->GetRefTypeInfo(baseRef, &base));
        ASSERT_EQ(S_OK, base->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr));
        EXPECT_EQ(itf.base, Narrow(name));
        SysFreeString(name);
        base->Release();

        // Bounded by both counts, because a difference between them is reported above without
        // ending the test and must not lead to reading past the end of the table.
        for (UINT i = 0; i < attributes->cFuncs && i < own; ++i) {
            const Member& member = itf.members[i];
            SCOPED_TRACE(member.name);
            FUNCDESC* function = nullptr;
            ASSERT_EQ(S_OK, type->GetFuncDesc(i, &function));
            EXPECT_STATUS(function->memid, ExpectedMemberId(itf, i));
            EXPECT_EQ(member.kind, function->invkind);
            // oVft is an offset in bytes that counts the inherited slots. Initialize, index 3 of
            // IIviDriver, stands at (3 + 3) x 8 = 48.
            EXPECT_EQ(static_cast<SHORT>((itf.inheritedMethods + i) * sizeof(void*)),
                      function->oVft);
            // The functions are described as they lie in the method table, returning an HRESULT,
            // so a retval is an ordinary last parameter and counts in cParams.
            EXPECT_EQ(VT_HRESULT, function->elemdescFunc.tdesc.vt);
            // Room for the member's name and seven parameters. The longest entry, Initialize,
            // needs five.
            BSTR names[8] = {};
            UINT count = 0;
            // Looks the names up by member ID, which a putter shares with its getter. Element 0 is
            // the member's name and the parameters follow, hence the p + 1 below.
            ASSERT_EQ(S_OK, type->GetNames(function->memid, names, 8, &count));
            EXPECT_EQ(member.name, Narrow(names[0]));
            // Both counts are fatal checks because the loop below indexes the parameter
            // descriptions and the names with them.
            ASSERT_EQ(member.parameters.size(), static_cast<std::size_t>(function->cParams));
            ASSERT_EQ(member.parameters.size() + 1, count);
            for (std::size_t p = 0; p < member.parameters.size(); ++p) {
                EXPECT_EQ(member.parameters[p].name, Narrow(names[p + 1]));
                // An interface type such as IIviDriverOperation is described only by a reference
                // that has meaning within this type description, so type is passed along.
                EXPECT_EQ(member.parameters[p].declaration,
                          ParameterDeclaration(type, function->lprgelemdescParam[p]))
                    << "parameter " << member.parameters[p].name;
            }
            // GetNames hands over ownership of the strings, so each one that was filled in is
            // freed.
            for (UINT n = 0; n < count; ++n) {
                SysFreeString(names[n]);
            }
            // Function and type descriptions go back to the object that gave them, so both are
            // released before type itself.
            type->ReleaseFuncDesc(function);
        }
        type->ReleaseTypeAttr(attributes);
        type->Release();
    }
}

// At index 3 and index 13 of IIviDriverOperation stand the putters of Cache and Simulate, whose
// IDs end in 2 and 0xC, the positions of their getters. Index 19 has no earlier namesake and keeps
// its own position, 0x13. The two IIviDriverIdentity rows show numbering that starts again at 0
// with depth 2.
TEST_F(IviTypeLibTest, PuttersShareTheirGettersIdsAndDerivedInterfacesCountFromDepthTwo) {
    struct Case {
        const IID* iid;
        UINT index;
        MEMBERID id;
    };
    // Spot checks written out by hand, independent of the rule above.
    for (const Case& c :
         {Case{&IID_IIviDriverOperation, 3, 0x60010002},
          Case{&IID_IIviDriverOperation, 13, 0x6001000C},
          Case{&IID_IIviDriverOperation, 19, 0x60010013},
          Case{&IID_IIviDriverIdentity, 0, 0x60020000},
          Case{&IID_IIviDriverIdentity, 7, 0x60020007}, Case{&IID_IIviDriver, 3, 0x60010003}}) {
        ITypeInfo* type = nullptr;
        ASSERT_EQ(S_OK, library_->GetTypeInfoOfGuid(*c.iid, &type));
        FUNCDESC* function = nullptr;
        ASSERT_EQ(S_OK, type->GetFuncDesc(c.index, &function));
        EXPECT_STATUS(c.id, function->memid) << "function " << c.index;
        type->ReleaseFuncDesc(function);
        type->Release();
    }
}

}  // namespace
