// How the IVI-C face records failures with a session and turns a COM call's HRESULT into a
// ViStatus. Windows only. A session's error record is written only through IviSession_SetError;
// session 0 (VI_NULL) has a record of its own.
#pragma once

#include <windows.h>

#include <string>

#include "ivi/ivi_session.h"
#include "ivic/IviCStatus.h"

namespace zelk::ivic {

// IVI-C statuses this layer returns itself.
inline constexpr ViStatus kViErrorCannotRecover = Signed32(0xBFFA0000u);
inline constexpr ViStatus kViErrorOutOfMemory = Signed32(0xBFFA0056u);
inline constexpr ViStatus kViErrorNullPointer = Signed32(0xBFFA0058u);

// Records status with text (null: no text) against the session; returns status whatever the
// session library answers.
ViStatus SetIviCError(ViSession vi, ViStatus status, const char* text) noexcept;

// The description of the COM error object of the calling thread, taken off the thread: false
// when there is none; an object without a description gives the empty text. Throws
// std::bad_alloc when the text cannot be converted.
bool TakeThreadErrorDescription(std::string& description);

// The text of the driver's message for an HRESULT, from the message-table resource of the module
// that holds this code (the DLL), its inserts ("%1" ...) left as they stand; empty when the table
// has no message for hr or the module no table. Throws std::bad_alloc.
std::string DriverMessageText(HRESULT hr);

// The ViStatus of a COM call's HRESULT by the fixed table (0 stays 0 and records nothing; every
// other code gives the table's status, 0x80000000 without a row). The status is recorded with the
// thread's error description when the call left error information; a failure without it is
// recorded with DriverMessageText(hr); a warning without it records nothing. Call it on the thread
// of the COM call, directly after it.
ViStatus ConvertHResultToViStatus(ViSession vi, HRESULT hr);

// A selector failure recorded with its own text: the session library's result when it refuses
// the record, else the selector status.
ViStatus RecordSelectorFailure(ViSession vi, const IviCResult& failure) noexcept;

// Runs one exported function's body: its ViStatus, or, when it throws (only allocation can
// fail inside this layer), 0xBFFA0056 recorded against vi with its standard text.
template <class Body>
ViStatus RunExport(ViSession vi, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return SetIviCError(vi, kViErrorOutOfMemory, LookupStatusMessage(kViErrorOutOfMemory));
    }
}

}  // namespace zelk::ivic
