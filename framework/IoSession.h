// The framework's instrument I/O session: the message-based session that a driver built on the
// framework may supply through CNode::GetIO for an instrument that speaks a text protocol. The
// framework's default instrument operations and the node's formatted-I/O family (Node.h) are
// its only users. This driver supplies none, so those operations report "IO not available."
//
// Values travel as typed lists (std::variant elements in a span), never as C variable
// arguments. Every operation returns an HRESULT-style status (negative: failure). Time-out -2 and
// flag true are what the node family passes where its caller gives none; their meaning, the
// format dialect and the buffer codes belong to the session.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zelk::framework {

class IErrorReporter;
class IEnumFormatter;
class IInstrErrorPoller;

// One number written or read as a value of its own type (8-bit, 16-bit, 32-bit, float, double).
using IoNumber = std::variant<std::uint8_t, std::int16_t, std::int32_t, float, double>;
using IoNumberOut = std::variant<std::uint8_t*, std::int16_t*, std::int32_t*, float*, double*>;
// One value of a formatted write, and one output of a formatted read.
using IoArgument = std::variant<std::uint8_t, std::int16_t, std::int32_t, float, double,
                                std::string_view, const void*>;
using IoOutput =
    std::variant<std::uint8_t*, std::int16_t*, std::int32_t*, float*, double*, std::string*>;
using IoArguments = std::span<const IoArgument>;
using IoOutputs = std::span<const IoOutput>;

// A write of a command, or the write of a query that a response read follows.
enum class IoWriteMode { Command, Query };
// Array transfers as lists of values or as binary blocks.
enum class IoArrayMode { List, Block };
// Element types of array reads and writes (code 3 is not used).
enum class IoElementType : std::int32_t {
    UInt8 = 0,
    Int16 = 1,
    Int32 = 2,
    Float = 4,
    Double = 5,
    Text = 6,  // lists only
};

// Elements of the transfer's element type in caller memory.
struct IoArrayData {
    const void* data = nullptr;
    std::size_t count = 0;
};
struct IoArrayBuffer {
    void* data = nullptr;
    std::size_t capacity = 0;      // elements the buffer holds
    std::size_t* count = nullptr;  // receives the elements read
};

class IIoSession {
public:
    // The default connect and disconnect (the driver's poller, reporter and formatter are handed
    // to the session for its status checks and enumeration texts).
    virtual HRESULT Open(std::string_view resourceDescriptor, IInstrErrorPoller* poller,
                         IErrorReporter* reporter, IEnumFormatter* formatter) = 0;
    virtual HRESULT Close() = 0;

    virtual HRESULT Clear() = 0;
    virtual HRESULT ReadWord(std::int16_t* value) = 0;
    virtual HRESULT ControlValue(std::int32_t value) = 0;
    virtual HRESULT ControlPointer(void* value) = 0;
    virtual HRESULT ControlValue2(std::int32_t value) = 0;
    // Acts on the session's buffers: code 0, 1 or 2.
    virtual HRESULT Buffers(std::int32_t bufferCode, std::int32_t timeout) = 0;
    // Sends what the session holds for writing.
    virtual HRESULT Flush(bool flag, std::int32_t timeout) = 0;
    // A text setting of the session, saved and restored around a text read.
    virtual HRESULT GetTextSetting(std::string& value) = 0;
    virtual HRESULT SetTextSetting(std::string_view value) = 0;

    // Prints the values with the format.
    virtual HRESULT WriteFormatted(IoWriteMode mode, std::string_view format, IoArguments values,
                                   std::int32_t timeout) = 0;
    // Scans the response into the outputs.
    virtual HRESULT ReadFormatted(std::string_view format, IoOutputs outputs,
                                  std::int32_t timeout) = 0;
    // Writes the text, then the values by the format.
    virtual HRESULT WriteWithLeadingText(std::string_view text, std::string_view format,
                                         std::int32_t timeout, IoArguments values) = 0;
    // Writes the command and reads one value of the output's type.
    virtual HRESULT QueryValue(std::string_view command, IoNumberOut out, bool flag,
                               std::int32_t timeout) = 0;
    // Writes the command and reads the response text.
    virtual HRESULT QueryText(std::string_view command, std::string& out, std::int32_t timeout) = 0;
    // Writes the command and scans the response by the format.
    virtual HRESULT QueryFormatted(std::string_view command, std::string_view format,
                                   IoOutputs outputs, std::int32_t timeout) = 0;

    virtual HRESULT WriteText(IoWriteMode mode, std::string_view text, bool flag,
                              std::int32_t timeout) = 0;
    virtual HRESULT WriteNumber(IoNumber value, bool flag, std::int32_t timeout) = 0;
    virtual HRESULT ReadText(std::string& out, bool flag, std::int32_t timeout) = 0;
    virtual HRESULT ReadNumber(IoNumberOut out, bool flag, std::int32_t timeout) = 0;

    virtual HRESULT WriteArray(IoArrayMode mode, IoElementType type, IoArrayData data, bool flag,
                               std::int32_t timeout) = 0;
    virtual HRESULT WriteSafeArray(IoArrayMode mode, SAFEARRAY* array, bool flag,
                                   std::int32_t timeout) = 0;
    virtual HRESULT ReadArray(IoArrayMode mode, IoElementType type, IoArrayBuffer buffer,
                              std::int32_t timeout) = 0;
    // Creates the SAFEARRAY that receives the elements; the caller owns it.
    virtual HRESULT ReadSafeArray(IoArrayMode mode, IoElementType type, SAFEARRAY** array,
                                  std::int32_t timeout) = 0;

    // Brings the session back into step after a failed exchange.
    virtual HRESULT Recover() = 0;

protected:
    ~IIoSession() = default;
};

}  // namespace zelk::framework
