// Threads as the C run-time starts them: suspended, resumed, their handles closed.
#include "platform/platform_runtime.h"
#include "win32/windows_api.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct ThreadRecord {
    std::mutex mutex;
    std::condition_variable resumed;
    bool suspended = false;
};

std::mutex tableMutex;
std::condition_variable threadEnded;
std::map<std::uintptr_t, std::shared_ptr<ThreadRecord>> threads;
std::uintptr_t lastHandle = 0;
int runningThreads = 0;

std::shared_ptr<ThreadRecord> Find(HANDLE handle) {
    std::lock_guard lock(tableMutex);
    auto found = threads.find(reinterpret_cast<std::uintptr_t>(handle));
    return found != threads.end() ? found->second : nullptr;
}

} // namespace

// Threads run detached; a handle names one thread for ResumeThread and
// CloseHandle and is never handed out twice.
std::uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* argument, unsigned flags, unsigned*) {
    auto record = std::make_shared<ThreadRecord>();
    record->suspended = (flags & CREATE_SUSPENDED) != 0;
    std::uintptr_t handle;
    {
        std::lock_guard lock(tableMutex);
        handle = ++lastHandle;
        threads[handle] = record;
        ++runningThreads;
    }
    try {
        std::thread([record, start, argument] {
            {
                std::unique_lock lock(record->mutex);
                record->resumed.wait(lock, [&] { return !record->suspended; });
            }
            start(argument);
            std::lock_guard lock(tableMutex);
            --runningThreads;
            threadEnded.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(tableMutex);
        threads.erase(handle);
        --runningThreads;
        return 0;
    }
    return handle;
}

DWORD ResumeThread(HANDLE thread) {
    std::shared_ptr<ThreadRecord> record = Find(thread);
    if (record == nullptr)
        return static_cast<DWORD>(-1);
    {
        std::lock_guard lock(record->mutex);
        record->suspended = false;
    }
    record->resumed.notify_all();
    return 1;
}

BOOL CloseHandle(HANDLE handle) {
    std::lock_guard lock(tableMutex);
    return threads.erase(reinterpret_cast<std::uintptr_t>(handle)) == 1 ? TRUE : FALSE;
}

namespace platform {

bool WaitForThreadsToEnd(int milliseconds) {
    std::unique_lock lock(tableMutex);
    return threadEnded.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return runningThreads == 0; });
}

int RunningThreadCount() {
    std::lock_guard lock(tableMutex);
    return runningThreads;
}

} // namespace platform
