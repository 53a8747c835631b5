// Critical sections, the atomic compare-and-exchange and auto-reset events,
// as plain routines.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/syncobjs.h"

namespace veskar {

// A critical section is referenced by pointer. It is re-entrant.
using TSection = TCriticalSection*;

// A new section, ready to use (InitializeSection has nothing left to do).
TCriticalSection* CreateSection();
void InitializeSection(TCriticalSection* Section) noexcept;
void EnterSection(TCriticalSection* Section);
void LeaveSection(TCriticalSection* Section);
// Kept for the create/initialise/delete/free sequence; FreeSection releases.
void DeleteSection(TCriticalSection* Section) noexcept;
// Frees the section and sets the pointer to nullptr.
void FreeSection(TCriticalSection*& Section) noexcept;

// Atomically stores NewValue in Target when Target equals Comparand; returns
// the value Target had. Target must be 4-byte aligned.
int32_t CompareExchange32(int32_t& Target, int32_t NewValue, int32_t Comparand) noexcept;
int32_t CompareExchange32(std::atomic<int32_t>& Target, int32_t NewValue,
                          int32_t Comparand) noexcept;

// An unnamed auto-reset event, not signalled.
TEvent* CreateSignalEvent();
// Sets the event; false for a null event.
bool SignalEvent(TEvent* Event);
// 1 signalled (the event is reset), 0 abandoned (never happens here),
// 2 time-out, 3 failure (a null event). Milliseconds 0xFFFFFFFF waits
// without limit.
int WaitForSignalEvent(TEvent* Event, uint32_t Milliseconds);
// Frees the event and sets the pointer to nullptr.
void CloseSignalEvent(TEvent*& Event) noexcept;

}  // namespace veskar
