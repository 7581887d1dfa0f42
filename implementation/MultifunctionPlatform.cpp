/*
 * Fetches the module's serial number through a request and its reply, and opens or closes the log
 * file that belongs to the session. Each operation runs through one ImpMethod, which gathers the
 * outcome of its checks and calls and yields the returned status in Report. The log operations
 * work on the session's log object and send no request themselves.
 */
#include "implementation/MultifunctionPlatform.h"

#include <cstdint>

#include "implementation/State.h"
#include "library/CommonRequests.h"
#include "library/LibrarySession.h"
#include "library/LogFile.h"

namespace zelk {
namespace {

constexpr std::string_view kClassName = "ImpMultifunctionPlatform";
constexpr const char* kSimulatedSerialNumber = "Not available in Simulation Mode";

}  // namespace

ImpMultifunctionPlatform::ImpMultifunctionPlatform(LibrarySession* session,
                                                   ImpMultifunctionState* state)
    : ImpObject(session, state) {
    SerialNumber.Bind(this, &LibMultifunctionPlatform::get_SerialNumber);
}

std::int32_t ImpMultifunctionPlatform::get_SerialNumber(std::string* serial) {
    ImpMethod method = Method(kClassName, "get_SerialNumber");
    method.Trace();
    method.CheckInitialized();
    if (!method.CheckOutput(serial, "serial")) {
        return method.Report();
    }
    // Cleared before the exchange, so a failed reply or one without text leaves an empty string
    // instead of the caller's old content.
    serial->clear();
    if (method.Simulating()) {
        *serial = kSimulatedSerialNumber;
        return method.Report();
    }
    const CommonRequest& request = CommonRequests::GetSerialNumber;
    ReceivedArray<std::uint8_t> serialText;
    ReceivedArray<std::uint8_t> secondText;  // not used
    method.Send(ModuleNode(), request.code, request.argumentFormat);
    // The arguments follow the reply format: a count and a data pointer for each of two arrays, so
    // the second needs a destination too.
    method.Receive(ModuleNode(), request.code, request.replyFormat, &serialText.Count,
                   &serialText.Data, &secondText.Count, &secondText.Data);
    if (method.Ok() && serialText.Arrived()) {
        *serial = serialText.Text();
    }
    return method.Report();
}

std::int32_t ImpMultifunctionPlatform::CloseLogFile() {
    // Traced first, so that the line still reaches the file being closed.
    ImpMethod method = Method(kClassName, "CloseLogFile");
    method.Trace();
    if (method.CheckInitialized()) {
        method.Fail(Session->GetLogFile().Close());
    }
    return method.Report();
}

std::int32_t ImpMultifunctionPlatform::OpenLogFile(const std::string& fileName,
                                                   const std::string& accessMode) {
    ImpMethod method = Method(kClassName, "OpenLogFile");
    // Fail takes the status of Open and is true here when the file opened; a failed open goes
    // straight to Report without a trace line.
    if (method.CheckInitialized() &&
        method.Fail(Session->GetLogFile().Open(fileName, accessMode))) {
        // Written only now, so that it is the first line of the new file.
        method.Trace(TraceText("FileName", fileName), TraceText("AccessMode", accessMode));
    }
    return method.Report();
}

}  // namespace zelk
