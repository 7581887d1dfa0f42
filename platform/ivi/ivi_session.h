/* C session library of the IVI shared components: numbered sessions with one pointer-sized data
 * word, a lock that is recursive per thread, and one error record per session (session 0 too). */
#ifndef ZELK_PLATFORM_IVI_IVI_SESSION_H
#define ZELK_PLATFORM_IVI_IVI_SESSION_H

#include "visa/visa_types.h"

#define IVI_INHERENT_ATTR_BASE 1050000L
#define IVI_SPECIFIC_ATTR_BASE 1150000L

/* An unknown or zero session handle ("Invalid session handle."). */
#define IVI_ERROR_INVALID_SESSION_HANDLE ((ViStatus)0xBFFA1190UL)
/* A required output pointer was null. */
#define IVI_ERROR_NULL_POINTER ((ViStatus)0xBFFA0058UL)
/* Memory (or, after 2^32 - 1 sessions, handles) ran out. */
#define IVI_ERROR_OUT_OF_MEMORY ((ViStatus)0xBFFA0056UL)

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a session and writes its handle (never 0, never reused in the process). */
ViStatus _VI_FUNC IviSession_New(ViSession* session);
/* Ends a session; threads waiting for its lock return IVI_ERROR_INVALID_SESSION_HANDLE. */
ViStatus _VI_FUNC IviSession_Dispose(ViSession session);
ViStatus _VI_FUNC IviSession_SetDataPtr(ViSession session, ViAddr dataPtr);
ViStatus _VI_FUNC IviSession_GetDataPtr(ViSession session, ViAddr* dataPtr);
/* Lock and unlock, recursive per thread. A null callerHasLock locks or unlocks unconditionally;
 * otherwise Lock does nothing when *callerHasLock is VI_TRUE and sets it after locking, and Unlock
 * does nothing when it is VI_FALSE and clears it after unlocking. An unlock by a thread that does
 * not hold the lock releases nothing. */
ViStatus _VI_FUNC IviSession_Lock(ViSession session, ViBoolean* callerHasLock);
ViStatus _VI_FUNC IviSession_Unlock(ViSession session, ViBoolean* callerHasLock);
/* Replaces the session's error record (a null description is kept as the empty text). */
ViStatus _VI_FUNC IviSession_SetError(ViSession session, ViStatus errorCode,
                                      ViConstString description);
/* Reads the error record: errorCode when not null; description by the IVI string rule: with a
 * null buffer or bufferSize <= 0 nothing is written and the needed size (length + 1) is returned;
 * a buffer too small gets bufferSize - 1 bytes and a NUL and the needed size is returned; else 0.
 * A session without a recorded error reads as code 0 and the empty text. */
ViStatus _VI_FUNC IviSession_GetError(ViSession session, ViInt32 bufferSize, ViStatus* errorCode,
                                      ViChar description[]);
ViStatus _VI_FUNC IviSession_ClearError(ViSession session);

#ifdef __cplusplus
}
#endif

#endif /* ZELK_PLATFORM_IVI_IVI_SESSION_H */
