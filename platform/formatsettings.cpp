#include "platform/formatsettings.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace veskar {

namespace {

// The process-wide record is replaced, never changed in place, so a snapshot
// handed out stays intact. Each thread caches the current snapshot and
// refreshes it when the generation counter moved.
struct TProcessSettings {
    std::mutex Lock;
    std::shared_ptr<const TFormatSettings> Settings = std::make_shared<const TFormatSettings>();
    std::atomic<uint64_t> Generation{1};
};

TProcessSettings& ProcessSettings() {
    static TProcessSettings instance;
    return instance;
}

struct TThreadSettings {
    std::shared_ptr<const TFormatSettings> Override;
    std::shared_ptr<const TFormatSettings> Cached;
    uint64_t CachedGeneration = 0;
};

TThreadSettings& ThreadSettings() {
    thread_local TThreadSettings instance;
    return instance;
}

}  // namespace

TFormatSettings AnsiFormatSettings() { return TFormatSettings{}; }

std::shared_ptr<const TFormatSettings> CurrentFormatSettings() {
    TThreadSettings& thread = ThreadSettings();
    if (thread.Override) return thread.Override;
    TProcessSettings& process = ProcessSettings();
    const uint64_t generation = process.Generation.load(std::memory_order_acquire);
    if (thread.CachedGeneration != generation || !thread.Cached) {
        std::lock_guard<std::mutex> guard(process.Lock);
        thread.Cached = process.Settings;
        thread.CachedGeneration = process.Generation.load(std::memory_order_relaxed);
    }
    return thread.Cached;
}

TFormatSettings GetProcessFormatSettings() {
    TProcessSettings& process = ProcessSettings();
    std::lock_guard<std::mutex> guard(process.Lock);
    return *process.Settings;
}

void SetProcessFormatSettings(const TFormatSettings& settings) {
    auto fresh = std::make_shared<const TFormatSettings>(settings);
    TProcessSettings& process = ProcessSettings();
    std::lock_guard<std::mutex> guard(process.Lock);
    process.Settings = std::move(fresh);
    process.Generation.fetch_add(1, std::memory_order_release);
}

void SetThreadFormatSettings(const TFormatSettings& settings) {
    ThreadSettings().Override = std::make_shared<const TFormatSettings>(settings);
}

void ClearThreadFormatSettings() { ThreadSettings().Override.reset(); }

bool HasThreadFormatSettings() { return ThreadSettings().Override != nullptr; }

TFormatSettingsOverride::TFormatSettingsOverride(const TFormatSettings& settings)
    : FPrevious(ThreadSettings().Override) {
    SetThreadFormatSettings(settings);
}

TFormatSettingsOverride::~TFormatSettingsOverride() {
    ThreadSettings().Override = std::move(FPrevious);
}

}  // namespace veskar
