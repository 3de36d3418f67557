/* The board maker's driver library: the operations the programs call.
 *
 * The programs link against a shared library of this name at load time; any
 * library that exports these twelve operations with these signatures can take
 * its place without rebuilding them. Every operation but
 * BRD_GetHighestBoardIndex takes the board index first, as a 64-bit signed
 * integer in every build (-1 when no board is selected). Error codes are
 * system error codes, 0 for success. In 32-bit builds every operation uses
 * the C calling convention (the caller removes the arguments). */
#ifndef VOXTREL_H
#define VOXTREL_H

#include "platform/kernel_types.h"

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VOXTREL_CALL __cdecl
#elif defined(__i386__)
#define VOXTREL_CALL __attribute__((cdecl))
#else
#define VOXTREL_CALL
#endif

#if defined(VOXTREL_BUILD)
#if defined(_WIN32)
#define VOXTREL_API __declspec(dllexport)
#else
#define VOXTREL_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32)
#define VOXTREL_API __declspec(dllimport)
#else
#define VOXTREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The highest board index; negative when there is no board. */
VOXTREL_API int32_t VOXTREL_CALL BRD_GetHighestBoardIndex(void);

/* The board's name as 8-bit text in the system's ANSI code page. BufferSize
 * is the size of Buffer; Length holds it on entry and the name's character
 * count on return. */
VOXTREL_API uint32_t VOXTREL_CALL BRD_GetNameA(int64_t DeviceIndex, uint32_t BufferSize,
                                               char* Buffer, uint32_t* Length);

VOXTREL_API uint32_t VOXTREL_CALL BRD_Reset(int64_t DeviceIndex);

/* Input range of converter Converter (0 or 1) for the channels in
 * ChannelMask (all ones: every channel). */
VOXTREL_API uint32_t VOXTREL_CALL ADC_SetRange1(int64_t DeviceIndex, uint32_t Converter,
                                                uint32_t ChannelMask, uint32_t RangeCode);

/* Conversion rate per channel in Hz. */
VOXTREL_API uint32_t VOXTREL_CALL ADC_SetRate(int64_t DeviceIndex, uint32_t Converter,
                                              double RateHz);

/* One immediate scan: the volts of channels 0 to 15 into Volts[0..15]. */
VOXTREL_API uint32_t VOXTREL_CALL ADC_GetImmediateScanV(int64_t DeviceIndex, double* Volts,
                                                        uint32_t RangeCode);

/* The 32-bit value of the register at byte offset Offset. */
VOXTREL_API uint32_t VOXTREL_CALL PIO_In32(int64_t DeviceIndex, uint32_t Offset);

VOXTREL_API uint32_t VOXTREL_CALL PIO_Out32(int64_t DeviceIndex, uint32_t Offset,
                                            uint32_t Value);

VOXTREL_API uint32_t VOXTREL_CALL PIO_PollForIRQ(int64_t DeviceIndex, uint32_t Mask);

/* The handle of the open device, on which overlapped transfers complete. It
 * belongs to the library; callers never close it. */
VOXTREL_API uint32_t VOXTREL_CALL PIO_GetDeviceHandle(int64_t DeviceIndex, HANDLE* Handle);

/* Queues one DMA input transfer into Buffer. Returns 0 or ERROR_IO_PENDING
 * when the transfer is queued (it completes through Overlapped), any other
 * code when it is not. */
VOXTREL_API uint32_t VOXTREL_CALL PIO_DMAPiongIn(int64_t DeviceIndex, void* Buffer,
                                                 uint32_t Size, OVERLAPPED* Overlapped);

/* Sends the DMA command bytes; *CountOut holds Count on entry and may come
 * back changed, as may the bytes. */
VOXTREL_API uint32_t VOXTREL_CALL PIO_DMAPiongControl(int64_t DeviceIndex, uint8_t* Command,
                                                      uint32_t Count, uint32_t* CountOut);

#ifdef __cplusplus
}
#endif

#endif /* VOXTREL_H */
