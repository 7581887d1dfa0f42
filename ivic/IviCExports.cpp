// The exported IVI-C functions of ZelkMultifunction.dll. Each definition is compiled against its
// prototype in the public header, so a signature that differs does not build, and the DLL's
// export list is made from those prototypes, so a prototype without a definition does not link.
// Every body is one boundary (RunExport): no exception leaves it.
#include "public/ZelkMultifunction.h"

#include "driver/ZelkMultifunctionClass.h"
#include "ivic/IviCRecording.h"
#include "ivic/IviCSession.h"
#include "ivic/IviCStatus.h"

using zelk::ivic::RunExport;

extern "C" {

ViStatus _VI_FUNC ZelkMultifunction_init(ViConstRsrc ResourceName, ViBoolean IdQuery,
                                         ViBoolean Reset, ViSession* Vi) {
    if (Vi == nullptr) {
        return zelk::ivic::kViErrorNullPointer;
    }
    return ZelkMultifunction_InitWithOptions(ResourceName, IdQuery, Reset, "", Vi);
}

ViStatus _VI_FUNC ZelkMultifunction_InitWithOptions(ViConstRsrc ResourceName, ViBoolean IdQuery,
                                                    ViBoolean Reset, ViConstString OptionString,
                                                    ViSession* Vi) {
    return RunExport(VI_NULL, [&] {
        GUID clsid;
        return zelk::ivic::InitWithOptionsImpl(*zelk::driver::GetZelkMultifunctionClsid(&clsid),
                                               ResourceName, IdQuery, Reset, OptionString, Vi);
    });
}

ViStatus _VI_FUNC ZelkMultifunction_close(ViSession Vi) {
    return RunExport(Vi, [&] { return zelk::ivic::CloseImpl(Vi); });
}

ViStatus _VI_FUNC ZelkMultifunction_LockSession(ViSession Vi, ViBoolean* CallerHasLock) {
    return RunExport(Vi, [&] { return IviSession_Lock(Vi, CallerHasLock); });
}

ViStatus _VI_FUNC ZelkMultifunction_UnlockSession(ViSession Vi, ViBoolean* CallerHasLock) {
    return RunExport(Vi, [&] { return IviSession_Unlock(Vi, CallerHasLock); });
}

ViStatus _VI_FUNC ZelkMultifunction_GetError(ViSession Vi, ViStatus* ErrorCode, ViInt32 BufferSize,
                                             ViChar Description[]) {
    return RunExport(Vi,
                     [&] { return IviSession_GetError(Vi, BufferSize, ErrorCode, Description); });
}

ViStatus _VI_FUNC ZelkMultifunction_ClearError(ViSession Vi) {
    return RunExport(Vi, [&] { return IviSession_ClearError(Vi); });
}

ViStatus _VI_FUNC ZelkMultifunction_error_message(ViSession Vi, ViStatus ErrorCode,
                                                  ViChar ErrorMessage[256]) {
    return RunExport(Vi, [&] { return zelk::ivic::CopyStatusMessage(ErrorCode, ErrorMessage); });
}

}  // extern "C"
