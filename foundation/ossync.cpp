#include "foundation/ossync.h"

namespace veskar {

TCriticalSection* CreateSection() { return new TCriticalSection(); }

void InitializeSection(TCriticalSection*) noexcept {}

void EnterSection(TCriticalSection* Section) { Section->Enter(); }

void LeaveSection(TCriticalSection* Section) { Section->Leave(); }

void DeleteSection(TCriticalSection*) noexcept {}

void FreeSection(TCriticalSection*& Section) noexcept {
    delete Section;
    Section = nullptr;
}

int32_t CompareExchange32(int32_t& Target, int32_t NewValue, int32_t Comparand) noexcept {
    std::atomic_ref<int32_t> Ref(Target);
    Ref.compare_exchange_strong(Comparand, NewValue, std::memory_order_acq_rel,
                                std::memory_order_acquire);
    return Comparand;  // holds the value Target had in either case
}

int32_t CompareExchange32(std::atomic<int32_t>& Target, int32_t NewValue,
                          int32_t Comparand) noexcept {
    Target.compare_exchange_strong(Comparand, NewValue, std::memory_order_acq_rel,
                                   std::memory_order_acquire);
    return Comparand;
}

TEvent* CreateSignalEvent() { return new TEvent(); }

bool SignalEvent(TEvent* Event) {
    if (!Event) return false;
    Event->SetEvent();
    return true;
}

int WaitForSignalEvent(TEvent* Event, uint32_t Milliseconds) {
    if (!Event) return TEvent::wrError;
    return Event->WaitFor(Milliseconds);
}

void CloseSignalEvent(TEvent*& Event) noexcept {
    delete Event;
    Event = nullptr;
}

}  // namespace veskar
