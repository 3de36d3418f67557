/* Control interface of the simulated board library (libVoxtrel of simboard/).
 *
 * Only tests and tools call these functions; the programs call nothing but the
 * twelve operations of board/Voxtrel.h, so that the maker's library can take
 * the simulated one's place. Every function here is safe to call from any
 * thread, also while other threads call the board operations.
 *
 * Boards are addressed by the same 64-bit index the board operations take;
 * all VOXTREL_SIM_MAX_BOARDS boards can be set up, also those beyond the
 * board count. Functions that return uint32_t return 0 for success or a
 * system error code: VOXTREL_SIM_ERROR_NO_BOARD for an index outside
 * 0 .. VOXTREL_SIM_MAX_BOARDS - 1, VOXTREL_SIM_ERROR_BAD_ARGUMENT for an
 * argument out of range.
 *
 * See simboard/README.md for the model behind it and the VOXTREL_SIM
 * environment variable, which takes the same settings as VoxtrelSim_Configure.
 */
#ifndef SIMBOARD_VOXTRELSIM_H
#define SIMBOARD_VOXTRELSIM_H

#include "board/Voxtrel.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Codes the simulated board returns. */
#define VOXTREL_SIM_ERROR_NO_BOARD 1167u  /* ERROR_DEVICE_NOT_CONNECTED: no board at the index */
#define VOXTREL_SIM_ERROR_NOT_STARTED 21u /* ERROR_NOT_READY: transfer while DMA is not started */
#define VOXTREL_SIM_ERROR_OVERRUN 1117u   /* ERROR_IO_DEVICE: the FIFO overflowed */
#define VOXTREL_SIM_ERROR_RESERVED_RANGE 50u    /* ERROR_NOT_SUPPORTED: range code 6 has no scale */
#define VOXTREL_SIM_ERROR_BAD_ARGUMENT 87u      /* ERROR_INVALID_PARAMETER */
#define VOXTREL_SIM_ERROR_NAME_TOO_LONG 122u    /* ERROR_INSUFFICIENT_BUFFER */
#define VOXTREL_SIM_ERROR_NOTHING_PENDING 1168u /* ERROR_NOT_FOUND: no transfer to complete */
/* What PIO_In32 returns for an index without a board (an absent device
 * reads all ones). */
#define VOXTREL_SIM_NO_BOARD_VALUE 0xFFFFFFFFu

/* A completion code that makes the transfer fail without a code: the
 * waiter's GetOverlappedResult fails and its last error reads 0. */
#define VOXTREL_SIM_FAIL_WITHOUT_CODE 0xFFFFFFFFu

/* Board selector of VoxtrelSim_InjectFault: calls for every index. */
#define VOXTREL_SIM_ANY_BOARD INT64_MIN
/* Channel selector of the signal functions: all 16 channels. */
#define VOXTREL_SIM_ALL_CHANNELS 0xFFFFFFFFu
/* VoxtrelSim_SetRegister32ReadBack: register 32 reads back what was written. */
#define VOXTREL_SIM_ECHO 0xFFFFFFFFu
/* VoxtrelSim_SetNameLength: report the name's true length. */
#define VOXTREL_SIM_TRUE_LENGTH 0xFFFFFFFFu
/* VoxtrelSim_InjectCompletionFault: the transfer's whole buffer is filled. */
#define VOXTREL_SIM_FULL_BUFFER 0xFFFFFFFFu

#define VOXTREL_SIM_MAX_BOARDS 256

/* The board operations, for fault injection and the call record. */
enum VoxtrelSimOp {
    VOXTREL_SIM_OP_NONE = 0,
    VOXTREL_SIM_OP_BRD_GetHighestBoardIndex = 1,
    VOXTREL_SIM_OP_BRD_GetNameA = 2,
    VOXTREL_SIM_OP_BRD_Reset = 3,
    VOXTREL_SIM_OP_ADC_SetRange1 = 4,
    VOXTREL_SIM_OP_ADC_SetRate = 5,
    VOXTREL_SIM_OP_ADC_GetImmediateScanV = 6,
    VOXTREL_SIM_OP_PIO_In32 = 7,
    VOXTREL_SIM_OP_PIO_Out32 = 8,
    VOXTREL_SIM_OP_PIO_PollForIRQ = 9,
    VOXTREL_SIM_OP_PIO_GetDeviceHandle = 10,
    VOXTREL_SIM_OP_PIO_DMAPiongIn = 11,
    VOXTREL_SIM_OP_PIO_DMAPiongControl = 12
};

/* How the DMA engine fills queued transfers. */
enum VoxtrelSimDmaMode {
    /* At the conversion rate, paced off the monotonic clock (default). */
    VOXTREL_SIM_DMA_REALTIME = 0,
    /* As fast as transfers are queued (for benchmarks). */
    VOXTREL_SIM_DMA_UNPACED = 1,
    /* Transfers wait until the test completes them (VoxtrelSim_CompleteNext). */
    VOXTREL_SIM_DMA_STEPPED = 2,
    /* The words of a raw log file (VoxtrelSim_SetReplayFile), as they stand. */
    VOXTREL_SIM_DMA_REPLAY = 3
};

/* ---- Set-up ---------------------------------------------------------- */

/* Back to the built-in defaults (two boards, default names, sine signals,
 * real-time DMA, no faults, loop-back off, ...): stops DMA on every board
 * (pending transfers complete with 995), ends the engine threads, clears the
 * call record and the faults. The VOXTREL_SIM variable is not read again. */
VOXTREL_API void VoxtrelSim_Reset(void);

/* Applies settings in the syntax of VOXTREL_SIM (README), on top of the
 * current ones. A text with any error changes nothing: each error is
 * written to stderr (and the first into Error, when given) and
 * VOXTREL_SIM_ERROR_BAD_ARGUMENT is returned. */
VOXTREL_API uint32_t VoxtrelSim_Configure(const char* Settings, char* Error, uint32_t ErrorSize);

/* Number of boards, 0 to VOXTREL_SIM_MAX_BOARDS (BRD_GetHighestBoardIndex
 * reports Count - 1). Boards beyond the count stop their DMA. */
VOXTREL_API uint32_t VoxtrelSim_SetBoardCount(int32_t Count);

/* The name bytes BRD_GetNameA returns (any 8-bit text; Length bytes, which
 * may include zero bytes). */
VOXTREL_API uint32_t VoxtrelSim_SetBoardName(int64_t Board, const char* Name, uint32_t Length);

/* The length BRD_GetNameA reports on success instead of the name's own
 * (VOXTREL_SIM_TRUE_LENGTH undoes it); may exceed the caller's buffer. */
VOXTREL_API uint32_t VoxtrelSim_SetNameLength(int64_t Board, uint32_t ReportedLength);

/* What register 32 reads back after any write (VOXTREL_SIM_ECHO: the value
 * written, the default). */
VOXTREL_API uint32_t VoxtrelSim_SetRegister32ReadBack(int64_t Board, uint32_t Value);

/* ---- Analog signals (per input channel 0..15, or VOXTREL_SIM_ALL_CHANNELS)
 * Volts at time t (seconds of sample time). */

/* Offset + Amplitude * sin(2 pi FrequencyHz t + PhaseDegrees). */
VOXTREL_API uint32_t VoxtrelSim_SetSine(int64_t Board, uint32_t Channel, double Amplitude,
                                        double FrequencyHz, double Offset, double PhaseDegrees);
VOXTREL_API uint32_t VoxtrelSim_SetDC(int64_t Board, uint32_t Channel, double Volts);
/* Rises linearly from Low to High in PeriodSeconds, then starts again. */
VOXTREL_API uint32_t VoxtrelSim_SetRamp(int64_t Board, uint32_t Channel, double Low, double High,
                                        double PeriodSeconds);
/* Offset plus uniform noise in [-Amplitude, Amplitude], repeatable per Seed. */
VOXTREL_API uint32_t VoxtrelSim_SetNoise(int64_t Board, uint32_t Channel, double Amplitude,
                                         double Offset, uint64_t Seed);
/* Counts that encode each sample's position in the run
 * (voxtrelsim::PatternCounts in simboard/SimTesting.h). */
VOXTREL_API uint32_t VoxtrelSim_SetPattern(int64_t Board, uint32_t Channel);
/* Back to the channel's default slow sine wave. */
VOXTREL_API uint32_t VoxtrelSim_SetDefaultSignal(int64_t Board, uint32_t Channel);

/* Sets the invalid flag (bit 31) on the DMA words whose position in the run
 * p satisfies p % Period == Phase. Period 0: no invalid words (default). */
VOXTREL_API uint32_t VoxtrelSim_SetInvalidWords(int64_t Board, uint32_t Period, uint32_t Phase);

/* ---- DMA --------------------------------------------------------------- */

/* Takes effect at the next DMA start. */
VOXTREL_API uint32_t VoxtrelSim_SetDmaMode(int64_t Board, uint32_t Mode);

/* What a DMA stop command returns while DMA is not started (default 0; a
 * board may answer 1229, ERROR_CONNECTION_INVALID, instead). */
VOXTREL_API uint32_t VoxtrelSim_SetIdleStopCode(int64_t Board, uint32_t Code);

/* Whether a DMA stop completes the transfers still pending (with 995; the
 * default). A board that does not (Ends 0) leaves them pending, as a board
 * that hangs does, until a reset completes them. */
VOXTREL_API uint32_t VoxtrelSim_SetStopEndsTransfers(int64_t Board, int32_t Ends);

/* Loads a raw log file (32-bit little-endian words) for VOXTREL_SIM_DMA_REPLAY
 * and selects that mode. Paced: at the conversion rate like real time;
 * otherwise as fast as transfers are queued. Loop: start again at the end;
 * otherwise the last transfer completes with the words that were left and
 * later ones wait until DMA stops. */
VOXTREL_API uint32_t VoxtrelSim_SetReplayFile(int64_t Board, const char* Path, int32_t Paced,
                                              int32_t Loop);

/* Depth of the board's FIFO in words (default 262144). */
VOXTREL_API uint32_t VoxtrelSim_SetFifoDepth(int64_t Board, uint32_t Words);

/* How far (ms of conversion) a consumer that keeps transfers queued may fall
 * behind the conversion beyond the FIFO before it overruns (default 500). */
VOXTREL_API uint32_t VoxtrelSim_SetLagAllowance(int64_t Board, uint32_t Milliseconds);

/* Writes the registers that start conversion as a program would (64, 60,
 * 56 with the control word for Channels and Differential), without
 * recording the calls. Channels: even, 2..16 (2..8 differential). */
VOXTREL_API uint32_t VoxtrelSim_StartConversion(int64_t Board, uint32_t Channels,
                                                int32_t Differential);

/* Number of queued transfers not yet completed. */
VOXTREL_API uint32_t VoxtrelSim_PendingTransfers(int64_t Board);

/* Waits until at least Count transfers are queued (1) or the time runs out
 * (0). */
VOXTREL_API int32_t VoxtrelSim_WaitPending(int64_t Board, uint32_t Count, uint32_t TimeoutMs);

/* Stepped mode (works in any mode): completes the oldest queued transfer.
 * Copies Count words (at most the buffer's size) to its buffer, reports
 * Count * 4 bytes and completes with Code (0; a system error code;
 * VOXTREL_SIM_FAIL_WITHOUT_CODE). Returns VOXTREL_SIM_ERROR_NOTHING_PENDING
 * when no transfer is queued. */
VOXTREL_API uint32_t VoxtrelSim_CompleteNext(int64_t Board, const uint32_t* Words, uint32_t Count,
                                             uint32_t Code);

/* Completes the oldest queued transfer with a whole buffer of the words the
 * board would convert next (signals, layout, invalid flags) and Code. */
VOXTREL_API uint32_t VoxtrelSim_CompleteNextGenerated(int64_t Board, uint32_t Code);

/* ---- Digital lines (register 68: bits 0-7 port A, 8-15 port B) ---------- */

/* Port B's input lines read port A's levels. */
VOXTREL_API uint32_t VoxtrelSim_SetLoopback(int64_t Board, int32_t Enabled);

/* Input lines in Mask (bits 0-15) read Levels; the others read high. */
VOXTREL_API uint32_t VoxtrelSim_SetExternalLevels(int64_t Board, uint32_t Mask, uint32_t Levels);

/* Input lines in Mask follow a script: Levels[i] for DurationsMs[i], then
 * the next, round and round. Count 0 ends the script. */
VOXTREL_API uint32_t VoxtrelSim_SetDigitalScript(int64_t Board, uint32_t Mask,
                                                 const uint32_t* Levels,
                                                 const uint32_t* DurationsMs, uint32_t Count);

/* ---- Fault injection ------------------------------------------------------ */

/* Op (VoxtrelSimOp) called for Board (or VOXTREL_SIM_ANY_BOARD) returns Code on
 * its Nth call from now (1: the next), and on the Times - 1 calls after it
 * (Times 0: on every call from the Nth on). A faulted call does nothing else,
 * except PIO_DMAPiongIn with Code 0 or 997, which queues the transfer and
 * returns Code. BRD_GetHighestBoardIndex returns Code as a signed number;
 * PIO_In32 returns Code as the register's value. */
VOXTREL_API uint32_t VoxtrelSim_InjectFault(int64_t Board, uint32_t Op, uint32_t Nth, uint32_t Code,
                                            uint32_t Times);

/* The Nth transfer completion of Board from now completes with Code (0, 18,
 * 757, 995, any code, VOXTREL_SIM_FAIL_WITHOUT_CODE) after Bytes bytes of
 * its buffer were filled (VOXTREL_SIM_FULL_BUFFER: all of it). */
VOXTREL_API uint32_t VoxtrelSim_InjectCompletionFault(int64_t Board, uint32_t Nth, uint32_t Code,
                                                      uint32_t Bytes);

VOXTREL_API void VoxtrelSim_ClearFaults(void);

/* ---- Call record ----------------------------------------------------------- */

/* One recorded call of a board operation. Args by operation:
 *   BRD_GetNameA           BufferSize, reported length (0 on failure)
 *   ADC_SetRange1          Converter, ChannelMask, RangeCode
 *   ADC_SetRate            Converter; Rate holds the rate
 *   ADC_GetImmediateScanV  RangeCode
 *   PIO_In32               Offset, value returned
 *   PIO_Out32              Offset, Value
 *   PIO_PollForIRQ         Mask
 *   PIO_DMAPiongIn         Size, buffer address, overlapped address
 *   PIO_DMAPiongControl    Count, up to 8 command bytes (byte 0 lowest)
 * Result is the value returned (for BRD_GetHighestBoardIndex its bits). */
typedef struct VoxtrelSimCall {
    uint64_t Sequence; /* counts every call since the last reset */
    int64_t DeviceIndex;
    uint64_t Args[3];
    double Rate;
    uint32_t Op; /* VoxtrelSimOp */
    uint32_t Result;
    uint32_t ThreadId; /* GetCurrentThreadId of the caller */
    uint32_t Reserved;
} VoxtrelSimCall;

/* Calls kept (the oldest are dropped beyond the capacity, default 65536). */
VOXTREL_API uint32_t VoxtrelSim_CallCount(void);
VOXTREL_API uint32_t VoxtrelSim_GetCall(uint32_t Index, VoxtrelSimCall* Call);
/* The call as text, e.g. "PIO_Out32(0, 64, 0x10)" (README lists the forms);
 * returns the text's length, writing at most Size - 1 characters and a zero. */
VOXTREL_API uint32_t VoxtrelSim_FormatCall(uint32_t Index, char* Buffer, uint32_t Size);
VOXTREL_API void VoxtrelSim_ClearCalls(void);
VOXTREL_API uint64_t VoxtrelSim_CallsDropped(void);
VOXTREL_API uint32_t VoxtrelSim_SetRecordCapacity(uint32_t Calls);

/* ---- State, for tests and tools ------------------------------------------- */

typedef struct VoxtrelSimStats {
    uint64_t WordsDelivered;     /* words written into transfers since conversion start */
    uint64_t WordsLost;          /* words dropped by overruns */
    uint64_t TransfersQueued;    /* since the last reset */
    uint64_t TransfersCompleted; /* with any code */
    uint32_t Overruns;
    uint32_t Pending; /* transfers queued now */
    int32_t DmaStarted;
    int32_t Converting;
    uint32_t Channels; /* of the running conversion */
    int32_t Differential;
    double RateHz;
} VoxtrelSimStats;

VOXTREL_API uint32_t VoxtrelSim_GetStats(int64_t Board, VoxtrelSimStats* Stats);

#ifdef __cplusplus
}
#endif

#endif /* SIMBOARD_VOXTRELSIM_H */
