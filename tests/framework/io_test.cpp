// The node's formatted-I/O family against a recording fake session, and without a session.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework_test_support.h"

namespace zelk::test {
namespace {

using framework::CCallContext;
using framework::CCallContextGuard;
using framework::CNode;
using framework::IoArgument;
using framework::IoArrayBuffer;
using framework::IoArrayData;
using framework::IoArrayMode;
using framework::IoElementType;
using framework::IoNumber;
using framework::IoNumberOut;
using framework::IoOutput;
using framework::IoWriteMode;

std::string Text(IoWriteMode mode) {
    return mode == IoWriteMode::Query ? "query" : "command";
}
std::string Text(IoArrayMode mode) {
    return mode == IoArrayMode::List ? "list" : "block";
}
// The quotes keep an empty text visible: it prints as '' and not as a gap between two spaces.
std::string Text(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Records each session call as one line; a call named in `results` returns that status; text
// reads answer `response`, number reads `number`.
class RecordingSession final : public framework::IIoSession {
public:
    std::vector<std::string> calls;
    // Keyed by the operation's name alone, the part of the line before its first space, so a
    // forced status hits every call of that operation.
    std::map<std::string, HRESULT> results;
    std::string response = "1, ON";
    // Read and replaced by the two TextSetting calls, so a test can follow whether a member that
    // changes it puts saved back.
    std::string textSetting = "saved";
    double number = 7.0;
    // Borrowed: kept for comparing addresses, not read or freed, since the array belongs to the
    // caller.
    SAFEARRAY* lastWritten = nullptr;

    HRESULT Open(std::string_view descriptor, framework::IInstrErrorPoller*,
                 framework::IErrorReporter*, framework::IEnumFormatter*) override {
        return Record("Open " + Text(descriptor));
    }
    HRESULT Close() override { return Record("Close"); }
    HRESULT Clear() override { return Record("Clear"); }
    HRESULT ReadWord(std::int16_t* value) override {
        *value = -3;
        // The value handed out is negative, so that the caller's widening to 32 bits can be
        // checked for the sign.
        return Record("ReadWord");
    }
    HRESULT ControlValue(std::int32_t value) override {
        return Record("ControlValue " + std::to_string(value));
    }
    HRESULT ControlPointer(void*) override { return Record("ControlPointer"); }
    HRESULT ControlValue2(std::int32_t value) override {
        return Record("ControlValue2 " + std::to_string(value));
    }
    HRESULT Buffers(std::int32_t code, std::int32_t timeout) override {
        return Record("Buffers " + std::to_string(code) + " " + std::to_string(timeout));
    }
    HRESULT Flush(bool flag, std::int32_t timeout) override {
        return Record("Flush " + std::to_string(flag) + " " + std::to_string(timeout));
    }
    HRESULT GetTextSetting(std::string& value) override {
        value = textSetting;
        return Record("GetTextSetting");
    }
    HRESULT SetTextSetting(std::string_view value) override {
        textSetting = value;
        return Record("SetTextSetting " + Text(value));
    }
    HRESULT WriteFormatted(IoWriteMode mode, std::string_view format, framework::IoArguments values,
                           std::int32_t timeout) override {
        return Record("WriteFormatted " + Text(mode) + " " + Text(format) + " " + Values(values) +
                      " " + std::to_string(timeout));
    }
    HRESULT ReadFormatted(std::string_view format, framework::IoOutputs outputs,
                          std::int32_t timeout) override {
        // The outputs are filled even when the call is set to fail, so a test cannot take a filled
        // output as a sign of success.
        for (const IoOutput& output : outputs) {
            std::visit([&](auto* out) { Store(out); }, output);
        }
        return Record("ReadFormatted " + Text(format) + " " + std::to_string(outputs.size()) + " " +
                      std::to_string(timeout));
    }
    HRESULT WriteWithLeadingText(std::string_view text, std::string_view format,
                                 std::int32_t timeout, framework::IoArguments values) override {
        return Record("WriteWithLeadingText " + Text(text) + " " + Text(format) + " " +
                      std::to_string(timeout) + " " + Values(values));
    }
    HRESULT QueryValue(std::string_view command, IoNumberOut out, bool flag,
                       std::int32_t timeout) override {
        std::visit([&](auto* target) { Store(target); }, out);
        // index() is the position of the pointer's type in the variant and tells which kind of
        // target the node passed: a byte prints 0, a 32-bit integer 2 and a double 4.
        return Record("QueryValue " + Text(command) + " " + std::to_string(out.index()) + " " +
                      std::to_string(flag) + " " + std::to_string(timeout));
    }
    HRESULT QueryText(std::string_view command, std::string& out, std::int32_t timeout) override {
        out = response;
        return Record("QueryText " + Text(command) + " " + std::to_string(timeout));
    }
    HRESULT QueryFormatted(std::string_view command, std::string_view format,
                           framework::IoOutputs outputs, std::int32_t timeout) override {
        return Record("QueryFormatted " + Text(command) + " " + Text(format) + " " +
                      std::to_string(outputs.size()) + " " + std::to_string(timeout));
    }
    HRESULT WriteText(IoWriteMode mode, std::string_view text, bool flag,
                      std::int32_t timeout) override {
        return Record("WriteText " + Text(mode) + " " + Text(text) + " " + std::to_string(flag) +
                      " " + std::to_string(timeout));
    }
    HRESULT WriteNumber(IoNumber value, bool flag, std::int32_t timeout) override {
        return Record("WriteNumber " + Value(value) + " " + std::to_string(flag) + " " +
                      std::to_string(timeout));
    }
    HRESULT ReadText(std::string& out, bool flag, std::int32_t timeout) override {
        out = response;
        return Record("ReadText " + std::to_string(flag) + " " + std::to_string(timeout));
    }
    HRESULT ReadNumber(IoNumberOut out, bool flag, std::int32_t timeout) override {
        std::visit([&](auto* target) { Store(target); }, out);
        return Record("ReadNumber " + std::to_string(out.index()) + " " + std::to_string(flag) +
                      " " + std::to_string(timeout));
    }
    // Records the element type as its number and the count, but never looks at the elements, so a
    // test may give a count larger than the data behind the pointer.
    HRESULT WriteArray(IoArrayMode mode, IoElementType type, IoArrayData data, bool flag,
                       std::int32_t timeout) override {
        return Record("WriteArray " + Text(mode) + " " + std::to_string(static_cast<int>(type)) +
                      " " + std::to_string(data.count) + " " + std::to_string(flag) + " " +
                      std::to_string(timeout));
    }
    HRESULT WriteSafeArray(IoArrayMode mode, SAFEARRAY* array, bool flag,
                           std::int32_t timeout) override {
        lastWritten = array;
        return Record("WriteSafeArray " + Text(mode) + " " + std::to_string(flag) + " " +
                      std::to_string(timeout));
    }
    HRESULT ReadArray(IoArrayMode mode, IoElementType type, IoArrayBuffer buffer,
                      std::int32_t timeout) override {
        // The count pointer is optional: a caller that passes none gets no count, and the buffer
        // itself stays untouched.
        if (buffer.count != nullptr) {
            *buffer.count = 0;
        }
        return Record("ReadArray " + Text(mode) + " " + std::to_string(static_cast<int>(type)) +
                      " " + std::to_string(timeout));
    }
    // Makes an array of three doubles whatever type is asked for. The caller owns it and must free
    // it; in these tests that falls to the VARIANT it is handed out in.
    HRESULT ReadSafeArray(IoArrayMode mode, IoElementType type, SAFEARRAY** array,
                          std::int32_t timeout) override {
        *array = SafeArrayCreateVector(VT_R8, 0, 3);
        return Record("ReadSafeArray " + Text(mode) + " " + std::to_string(static_cast<int>(type)) +
                      " " + std::to_string(timeout));
    }
    HRESULT Recover() override { return Record("Recover"); }

private:
    HRESULT Record(std::string call) {
        // Taken before the move below gives the string away. A call without arguments has no
        // space, so find gives npos and substr returns the whole line, as for Clear.
        const std::string name = call.substr(0, call.find(' '));
        calls.push_back(std::move(call));
        const auto found = results.find(name);
        return found != results.end() ? found->second : S_OK;
    }
    template <class T>
    void Store(T* out) {
        // The number is converted to the target's own type, so the default 7.0 arrives as 7 in an
        // integer; a text target gets the response.
        if constexpr (std::is_same_v<T, std::string>) {
            *out = response;
        } else {
            *out = static_cast<T>(number);
        }
    }
    // std::to_string writes floating-point values with six decimals, so 2.5 shows as 2.500000,
    // while an integer -4 stays -4.
    static std::string Value(const IoNumber& value) {
        return std::visit([](auto v) { return std::to_string(+v); }, value);
    }
    // Each value is followed by a semicolon, the last one too: 5 and x give [5;'x';], and no
    // values give [].
    static std::string Values(framework::IoArguments values) {
        std::ostringstream text;
        text << "[";
        for (const IoArgument& value : values) {
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::string_view>) {
                        text << "'" << v << "'";
                    } else if constexpr (std::is_same_v<T, const void*>) {
                        // A pointer's address can differ from run to run, so a fixed word stands
                        // for it.
                        text << "ptr";
                    } else {
                        // The plus sign promotes small integers to int; a std::uint8_t would
                        // otherwise be written as a character.
                        text << +v;
                    }
                },
                value);
            text << ";";
        }
        text << "]";
        return text.str();
    }
};

// Calls the node's I/O members and checks the lines that reach the recording session. A test
// attaches the session through driver->io; without it the members report that I/O is not
// available. The recorded lines show what a member decides: which operations it uses, in which
// order, and with which mode, format, time-out and type number. Statuses put into the session's
// results make a step fail, so that the steps left out, or still run afterwards, can be seen.
class NodeIoTest : public DriverTest {
protected:
    RecordingSession session;
    // Stands for the interface method under way when a test calls a member directly; the guard
    // makes it current for the rest of the test.
    const CCallContext context{IID_IFakeDriver, "IFakeDriver", "get_Level"};
};

TEST_F(NodeIoTest, WithoutASessionNothingIsSentAndIoNotAvailableIsReported) {
    const CCallContextGuard guard(driver, context);
    // Starts as true, so the false seen afterwards shows that a failed read still writes its
    // output.
    VARIANT_BOOL value = VARIANT_TRUE;
    EXPECT_STATUS(0x80044214, driver->IoReadBoolean(&value, 100));
    EXPECT_EQ(VARIANT_FALSE, value);
    ErrorInformation info = TakeErrorInformation();
    EXPECT_EQ("ZelkMultifunction: I/O error: .\r\nIO not available.", info.description);
    EXPECT_EQ(61u, info.helpContext);

    double number = 0;
    EXPECT_STATUS(0x80044214, driver->IoQueryValue("*IDN?", &number, 100));
    EXPECT_STATUS(0x80044214, driver->IoWriteText("*CLS", -2));
    EXPECT_STATUS(0x80044214, driver->IoClearBuffers(32, -2));
    // The null output is refused before the missing session is noticed, or the status would be
    // 0x80044214 here too.
    EXPECT_STATUS(E_POINTER, driver->IoReadBoolean(nullptr, 100));
}

// A response counts only as a whole: 1, ON and 0, OFF pass, and blanks and a line end around the
// text are ignored, while ON or 1 alone and the lower-case 1, on are refused.
TEST_F(NodeIoTest, BooleanResponsesConvertWholeTextsAndReportOthersWithTheMethod) {
    driver->io = &session;
    struct Case {
        const char* response;
        std::uint32_t hr;
        VARIANT_BOOL value;
    };
    for (const Case& c :
         {Case{"  1, ON \r\n", S_OK, VARIANT_TRUE}, Case{"0, OFF", S_OK, 0},
          Case{"ON", 0x80047059, 0}, Case{"1", 0x80047059, 0}, Case{"1, on", 0x80047059, 0}}) {
        SCOPED_TRACE(c.response);
        session.response = c.response;
        // Runs inside itf->Run, which is why the expected message names IFakeDriver.Run and not a
        // method chosen by the test.
        driver->runStep = [&](CNode& node, long) {
            // 5 is neither VARIANT_TRUE nor VARIANT_FALSE, so the comparison fails if the member
            // leaves the output alone.
            VARIANT_BOOL value = 5;
            const HRESULT hr = node.IoReadBoolean(&value, 250);
            EXPECT_EQ(c.value, value);
            return hr;
        };
        EXPECT_STATUS(c.hr, itf->Run(0));
        const ErrorInformation info = TakeErrorInformation();
        if (c.hr != S_OK) {
            EXPECT_EQ(std::string("ZelkMultifunction: Unexpected response from the "
                                  "instrument.\r\nMethod IFakeDriver.Run received "
                                  "unrecognized string '") +
                          c.response + "'.",
                      info.description);
        }
    }
    // The current write text goes out as a query, then the response is read with the time-out.
    EXPECT_EQ("WriteText query '' 1 -2", session.calls.at(0));
    // The list was not cleared between the responses, so its first two lines belong to the first
    // one; 250 is the time-out given in runStep.
    EXPECT_EQ("ReadText 1 250", session.calls.at(1));
}

// Each row pairs the session lines expected, complete and in order, with a call of one member. A
// WriteFormatted is followed by a Flush, and a query that also reads does so only after that
// flush; plain text goes out in a single WriteText.
TEST_F(NodeIoTest, EachMemberHandsItsArgumentsToItsSessionOperation) {
    driver->io = &session;
    const CCallContextGuard guard(driver, context);
    const IoArgument values[] = {std::int32_t{5}, std::string_view("x")};
    double number = 0;
    std::int32_t word = 0;
    std::uint8_t byte = 0;
    std::string text;
    struct Case {
        std::vector<std::string> calls;
        std::function<HRESULT()> member;
    };
    // The two IoReadText rows that pass 0 differ in the last argument: with false the text setting
    // is emptied for the read and then put back to saved, with true it is only looked up and the
    // read runs under the setting as it is.
    const Case cases[] = {
        {{"WriteFormatted command '' [5;'x';] -2", "Flush 1 -2"},
         [&] { return driver->IoWriteFormatted(values); }},
        {{"WriteText command '' 1 -2"}, [&] { return driver->IoWrite(); }},
        {{"WriteFormatted query '' [5;'x';] -2", "Flush 1 -2"},
         [&] { return driver->IoWriteQueryFormatted(values); }},
        {{"WriteText query '' 1 -2"}, [&] { return driver->IoWriteQuery(); }},
        {{"WriteFormatted query '' [5;'x';] 300", "Flush 1 300", "ReadFormatted '' 1 300"},
         [&] {
             const IoOutput outputs[] = {&number};
             return driver->IoQueryFormatted(300, values, outputs);
         }},
        {{"Clear"}, [&] { return driver->IoClear(); }},
        {{"ReadWord"}, [&] { return driver->IoReadWord(&word); }},
        {{"ControlValue 9"}, [&] { return driver->IoControlValue(9); }},
        {{"ControlPointer"}, [&] { return driver->IoControlPointer(&word); }},
        {{"ControlValue2 4"}, [&] { return driver->IoControlValue2(4); }},
        {{"WriteText query '' 1 -2", "ReadNumber 4 1 77"},
         [&] { return driver->IoQueryResponse(&number, 77); }},
        {{"WriteText query '' 1 -2", "ReadText 1 77"},
         [&] { return driver->IoQueryResponse(text, 77); }},
        {{"WriteFormatted command 'VOLT %d' [5;'x';] -2", "Flush 1 -2"},
         [&] { return driver->IoWriteWithFormat("VOLT %d", values); }},
        // A number below 0x10000 names a string resource; this program has none: empty format.
        {{"WriteFormatted command '' [5;'x';] -2", "Flush 1 -2"},
         [&] { return driver->IoWriteWithFormat(MAKEINTRESOURCEA(4321), values); }},
        {{"WriteFormatted query 'VOLT? %d' [5;'x';] -2", "Flush 1 -2"},
         [&] { return driver->IoWriteQueryWithFormat(std::string_view("VOLT? %d"), values); }},
        {{"WriteWithLeadingText 'DATA ' '%#$Cs' 50 [3;ptr;]"},
         [&] { return driver->IoWriteBytes("DATA ", &byte, 3, 50); }},
        {{"QueryValue '*OPC?' 0 1 60"}, [&] { return driver->IoQueryValue("*OPC?", &byte, 60); }},
        {{"WriteFormatted query 'MEAS?' [5;'x';] -2", "Flush 1 -2", "ReadNumber 2 1 -2"},
         [&] { return driver->IoQueryWithFormat("MEAS?", &word, values); }},
        {{"WriteFormatted query 'ID?' [5;'x';] -2", "Flush 1 -2", "ReadText 1 -2"},
         [&] { return driver->IoQueryWithFormat("ID?", text, values); }},
        {{"ReadText 1 40"}, [&] { return driver->IoReadText(text, 40); }},
        {{"GetTextSetting", "SetTextSetting ''", "ReadText 1 40", "SetTextSetting 'saved'"},
         [&] { return driver->IoReadText(text, 0, 40, false); }},
        {{"GetTextSetting", "ReadText 1 40"},
         [&] { return driver->IoReadText(text, 0, 40, true); }},
        {{"WriteText command '*RST' 1 20"}, [&] { return driver->IoWriteText("*RST", 20); }},
        {{"WriteText query '*ESR?' 1 20"}, [&] { return driver->IoWriteQueryText("*ESR?", 20); }},
        {{"WriteNumber 2.500000 0 30"}, [&] { return driver->IoWriteValue(2.5, false, 30); }},
        {{"WriteNumber 255 1 30"},
         [&] { return driver->IoWriteValue(std::uint8_t{255}, true, 30); }},
        {{"WriteText command 'ON' 0 30"},
         [&] { return driver->IoWriteValue(std::string_view("ON"), false, 30); }},
        {{"ReadNumber 2 0 30"}, [&] { return driver->IoReadValue(&word, false, 30); }},
        {{"ReadText 1 30"}, [&] { return driver->IoReadValue(text, 30); }},
        {{"WriteArray list 5 4 1 10"},
         [&] {
             return driver->IoWriteList(IoElementType::Double, IoArrayData{&number, 4}, true, 10);
         }},
        {{"WriteArray block 0 2 0 10"},
         [&] {
             return driver->IoWriteBlock(IoElementType::UInt8, IoArrayData{&byte, 2}, false, 10);
         }},
        {{"ReadArray list 6 10"},
         [&] {
             // The VARIANT type becomes the session's element type: VT_BSTR prints as 6 here and
             // VT_I4 as 2 in the next row.
             return driver->IoReadList(VT_BSTR, IoArrayBuffer{&text, 1, nullptr}, 10);
         }},
        {{"ReadArray block 2 10"},
         [&] {
             return driver->IoReadBlock(VT_I4, IoArrayBuffer{&word, 1, nullptr}, 10);
         }},
        {{"Flush 0 15"}, [&] { return driver->IoFlush(false, 15); }},
        {{"Buffers 0 5"}, [&] { return driver->IoClearBuffers(16, 5); }},
        {{"Buffers 1 5"}, [&] { return driver->IoClearBuffers(32, 5); }},
        {{"Buffers 2 5"}, [&] { return driver->IoClearBuffers(48, 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls.front());
        session.calls.clear();
        EXPECT_STATUS(S_OK, c.member());
        EXPECT_EQ(c.calls, session.calls);
    }
    // The fake's word is -3, 0xFFFD in 16 bits; widened without its sign it would arrive as 65533.
    std::int32_t widened = 0;
    EXPECT_STATUS(S_OK, driver->IoReadWord(&widened));
    EXPECT_EQ(-3, widened);  // the 16-bit word widened with its sign
}

TEST_F(NodeIoTest, AFailingStepEndsTheMemberWithItsStatus) {
    driver->io = &session;
    const IoArgument values[] = {std::int32_t{1}};
    double number = 0;
    session.results["WriteFormatted"] = static_cast<HRESULT>(0x80040001);
    EXPECT_STATUS(0x80040001, driver->IoWriteFormatted(values));
    EXPECT_EQ(1u, session.calls.size());  // not flushed

    session.calls.clear();
    // The forced status stays in the map until removed; left in place, the write would fail again
    // and the flush would not be reached.
    session.results.clear();
    session.results["Flush"] = static_cast<HRESULT>(0x80040002);
    EXPECT_STATUS(0x80040002, driver->IoQueryWithFormat("MEAS?", &number, values));
    EXPECT_EQ(2u, session.calls.size());  // no read after the failed flush

    session.calls.clear();
    session.results.clear();
    session.results["ReadText"] = static_cast<HRESULT>(0x80040003);
    std::string text;
    // The last argument false makes the member change the setting, here from saved to an empty
    // text. The failed read must not skip the restore, and the read's status is the one returned.
    EXPECT_STATUS(0x80040003, driver->IoReadText(text, 0, 40, false));
    EXPECT_EQ("SetTextSetting 'saved'", session.calls.back());  // the setting is put back
}

TEST_F(NodeIoTest, TypeAndSelectorChecksComeBeforeTheSessionIsAsked) {
    driver->io = nullptr;  // a fetched session would report 0x80044214 instead
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    // The selectors 16, 32 and 48 are accepted in the table above and sent as 0, 1 and 2; 64 is
    // refused.
    EXPECT_STATUS(E_INVALIDARG, driver->IoClearBuffers(64, -2));
    // Text elements are refused for a block, while IoReadList accepts the same VT_BSTR in the
    // table above.
    EXPECT_STATUS(E_INVALIDARG, driver->IoReadBlock(VT_BSTR, IoArrayBuffer{}, -2));
    EXPECT_STATUS(E_INVALIDARG, driver->IoReadList(VT_DATE, &value, -2));
    EXPECT_STATUS(E_INVALIDARG, driver->IoWriteValue(value, true, -2));
}

TEST_F(NodeIoTest, VariantValuesAndArraysTravelByTheirType) {
    driver->io = &session;
    VARIANT value;
    VariantInit(&value);
    // The type tag decides which field is sent, so an iVal of -4 goes out as -4 and an fltVal of
    // 0.5 as 0.500000.
    value.vt = VT_I2;
    value.iVal = -4;
    EXPECT_STATUS(S_OK, driver->IoWriteValue(value, true, 8));
    value.vt = VT_R4;
    value.fltVal = 0.5f;
    EXPECT_STATUS(S_OK, driver->IoWriteValue(value, true, 8));
    EXPECT_EQ((std::vector<std::string>{"WriteNumber -4 1 8", "WriteNumber 0.500000 1 8"}),
              session.calls);

    // Read as a double into a VT_R8 VARIANT.
    VARIANT read;
    VariantInit(&read);
    EXPECT_STATUS(S_OK, driver->IoReadValue(0, &read, true, 8));
    EXPECT_EQ(VT_R8, read.vt);
    EXPECT_EQ(7.0, read.dblVal);
    session.calls.clear();
    // The order differs from IoReadBoolean, which refuses a null output before it asks for the
    // session: here the response is consumed although it cannot be delivered.
    EXPECT_STATUS(E_POINTER, driver->IoReadValue(0, nullptr, true, 8));
    EXPECT_EQ(1u, session.calls.size());  // the read ran before the output was checked

    // A VARIANT array handed in by reference is written from the referenced SAFEARRAY.
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 2);
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_ARRAY | VT_R8 | VT_BYREF;
    // The VARIANT points at the local pointer and owns nothing, so the member has to go through
    // pparray to reach the array.
    byReference.pparray = &array;
    EXPECT_STATUS(S_OK, driver->IoWriteList(byReference, true, 9));
    EXPECT_EQ(array, session.lastWritten);
    VARIANT direct;
    VariantInit(&direct);
    direct.vt = VT_ARRAY | VT_R8;
    direct.parray = array;
    // Without this the check after the block write would pass on the address left by the list
    // write.
    session.lastWritten = nullptr;
    EXPECT_STATUS(S_OK, driver->IoWriteBlock(direct, true, 9));
    EXPECT_EQ(array, session.lastWritten);
    // Both VARIANTs only borrow the array, so it is freed once, here, and neither is passed to
    // VariantClear.
    SafeArrayDestroy(array);

    // An array read into a VARIANT hands out a new SAFEARRAY typed by its elements.
    VARIANT list;
    VariantInit(&list);
    session.calls.clear();
    EXPECT_STATUS(S_OK, driver->IoReadList(VT_R8, &list, 11));
    EXPECT_EQ("ReadSafeArray list 5 11", session.calls.at(0));
    EXPECT_EQ(VT_ARRAY | VT_R8, list.vt);
    EXPECT_EQ(3u, list.parray->rgsabound[0].cElements);
    // Frees the array as well, since the VARIANT owns what the session created.
    VariantClear(&list);
}

}  // namespace
}  // namespace zelk::test
