#pragma once
// The part of VISA that the meter layer uses, declared once: its types, status codes,
// attributes and the functions' types, as every VISA library defines them (32-bit sessions
// and status codes on every platform, __stdcall on Windows). The transport loads a library
// with these functions (VisaTransport.cpp); the tests' stand-in library exports them.

#include <cstdint>

namespace meter::visa {

using ViStatus = int32_t;
using ViSession = uint32_t;
using ViAttr = uint32_t;
using ViAttrState = uintptr_t;

inline constexpr ViStatus kSuccess = 0;
inline constexpr ViStatus kSuccessTermChar = 0x3FFF0005;  // the read ended at the termchar
inline constexpr ViStatus kSuccessMaxCount = 0x3FFF0006;  // the buffer filled first
inline constexpr ViStatus kErrorBadSession = static_cast<ViStatus>(0xBFFF000E);
inline constexpr ViStatus kErrorNoResource = static_cast<ViStatus>(0xBFFF0011);
inline constexpr ViStatus kErrorTimeout = static_cast<ViStatus>(0xBFFF0015);
inline constexpr ViStatus kErrorBadAttribute = static_cast<ViStatus>(0xBFFF001D);
inline constexpr ViStatus kErrorConnectionLost = static_cast<ViStatus>(0xBFFF00A6);

inline constexpr ViAttr kAttrTermChar = 0x3FFF0018;    // VI_ATTR_TERMCHAR
inline constexpr ViAttr kAttrTimeout = 0x3FFF001A;     // VI_ATTR_TMO_VALUE, in ms
inline constexpr ViAttr kAttrTermCharOn = 0x3FFF0038;  // VI_ATTR_TERMCHAR_EN
inline constexpr uint32_t kNoLock = 0;                 // VI_NO_LOCK

#ifdef _WIN32
#define PRAXEN_VISA_CALL __stdcall
#else
#define PRAXEN_VISA_CALL
#endif

using OpenDefaultRMFn = ViStatus(PRAXEN_VISA_CALL*)(ViSession* manager);
using OpenFn = ViStatus(PRAXEN_VISA_CALL*)(ViSession manager, const char* resource,
                                           uint32_t accessMode, uint32_t openTimeoutMs,
                                           ViSession* session);
using CloseFn = ViStatus(PRAXEN_VISA_CALL*)(ViSession object);
using WriteFn = ViStatus(PRAXEN_VISA_CALL*)(ViSession session, const unsigned char* data,
                                            uint32_t count, uint32_t* written);
using ReadFn = ViStatus(PRAXEN_VISA_CALL*)(ViSession session, unsigned char* data, uint32_t count,
                                           uint32_t* got);
using SetAttributeFn = ViStatus(PRAXEN_VISA_CALL*)(ViSession object, ViAttr attribute,
                                                   ViAttrState value);
using ClearFn = ViStatus(PRAXEN_VISA_CALL*)(ViSession session);

}  // namespace meter::visa
