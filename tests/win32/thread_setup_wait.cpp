// Every Windows test executable ends only once each of its threads has been set up.
//
// Wine ends a process with SIGSEGV, now and then, when it exits while one of its threads is
// still being set up: the new thread, killed half made, faults in Wine's own start-up code. A
// test executable starts such a thread in its last milliseconds: GoogleTest's per-thread state
// on Windows (a SCOPED_TRACE, a failure) comes with a thread that watches for the end of the
// thread it belongs to, and a test of a few milliseconds ends the process while that watcher
// is still starting. So after the last test the run waits until the system has set up every
// thread of the process. A thread passes this executable's TLS callback (DLL_THREAD_ATTACH)
// once the system has made it, before its own code runs.

#include "platform/platform.h"  // windows.h, which tlhelp32.h needs before it

#include <gtest/gtest.h>
#include <tlhelp32.h>

namespace {

volatile LONG g_threads_set_up = 0;  // the threads that passed the callback and have not ended

void NTAPI CountThreadsSetUp(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&g_threads_set_up);
  if (reason == DLL_THREAD_DETACH) InterlockedDecrement(&g_threads_set_up);
}

// The executable's TLS directory lists the callbacks of the .CRT$XL* sections; the system calls
// each of them in every thread it has set up, and again when the thread ends.
__attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK kCountThreadsSetUp =
    CountThreadsSetUp;

// The process's threads besides the calling one, as the system lists them: a thread is listed
// from its creation on.
LONG OtherThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  LONG count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count > 0 ? count - 1 : 0;
}

// Runs on the main thread after the last test, before the results are printed and the process
// exits. A thread that is not set up within the limit is left to the exit.
class WaitForThreadSetup : public ::testing::Environment {
 public:
  void TearDown() override {
    constexpr ULONGLONG kLimitMs = 10000;
    const ULONGLONG deadline = GetTickCount64() + kLimitMs;
    while (g_threads_set_up < OtherThreads() && GetTickCount64() < deadline) Sleep(1);
  }
};

::testing::Environment* const kWaitForThreadSetup =
    ::testing::AddGlobalTestEnvironment(new WaitForThreadSetup);

}  // namespace
