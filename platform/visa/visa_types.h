/* VISA data types and constants used by the IVI-C face, with 64-bit Windows sizes (ViInt32 and
 * ViUInt32 are `long`, 32 bits wide on Windows, so they pass as COM `long` unchanged). C and C++.
 */
#ifndef ZELK_PLATFORM_VISA_VISA_TYPES_H
#define ZELK_PLATFORM_VISA_VISA_TYPES_H

#if defined(_WIN32)
#define _VI_FUNC __stdcall
#else
#define _VI_FUNC
#endif

typedef unsigned long ViUInt32;
typedef signed long ViInt32;
typedef unsigned short ViUInt16;
typedef signed short ViInt16;
typedef unsigned char ViUInt8;
typedef signed char ViInt8;
typedef unsigned long long ViUInt64;
typedef signed long long ViInt64;
typedef char ViChar;
typedef unsigned char ViByte;
typedef void* ViAddr;
typedef float ViReal32;
typedef double ViReal64;

typedef ViUInt16 ViBoolean;
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViUInt32 ViAttr;

typedef ViChar* ViString;
typedef const ViChar* ViConstString;
typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;
typedef ViByte* ViBuf;
typedef const ViByte* ViConstBuf;

typedef ViUInt32* ViPUInt32;
typedef ViInt32* ViPInt32;
typedef ViUInt16* ViPUInt16;
typedef ViInt16* ViPInt16;
typedef ViInt64* ViPInt64;
typedef ViReal64* ViPReal64;
typedef ViBoolean* ViPBoolean;
typedef ViStatus* ViPStatus;
typedef ViSession* ViPSession;
typedef ViAttr* ViPAttr;
typedef ViAddr* ViPAddr;
typedef ViChar* ViPChar;

#define VI_NULL 0
#define VI_TRUE ((ViBoolean)1)
#define VI_FALSE ((ViBoolean)0)
#define VI_SUCCESS ((ViStatus)0)

#endif /* ZELK_PLATFORM_VISA_VISA_TYPES_H */
