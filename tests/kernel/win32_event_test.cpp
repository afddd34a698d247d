// Handles of the Win32 stand-in resolve to the very event the client created, and only with the
// access the handle was opened with.
#include <gtest/gtest.h>

#include <string>

#include "kmsim/in_process_caller.h"
#include "windows.h"

namespace {

TEST(Win32EventLookup, HandleResolvesToTheSameEvent) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::shared_ptr<kmsim::ExternalEvent> kernelView;
  ASSERT_EQ(kmsim::lookupWin32Event(reinterpret_cast<uint64_t>(event), SYNCHRONIZE, &kernelView), STATUS_SUCCESS);
  kernelView->set();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);
  EXPECT_FALSE(kernelView->isSet());
  CloseHandle(event);
  EXPECT_EQ(kmsim::lookupWin32Event(reinterpret_cast<uint64_t>(event), SYNCHRONIZE, &kernelView), STATUS_INVALID_HANDLE);
}

TEST(Win32EventLookup, OtherObjectsAreATypeMismatch) {
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  std::shared_ptr<kmsim::ExternalEvent> kernelView;
  EXPECT_EQ(kmsim::lookupWin32Event(reinterpret_cast<uint64_t>(thread), SYNCHRONIZE, &kernelView), STATUS_OBJECT_TYPE_MISMATCH);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

struct AccessCase {
  const char *name;
  DWORD opened;  // the access OpenEventA asked for
  NTSTATUS expected;
};

class EventHandleAccess : public ::testing::TestWithParam<AccessCase> {};

// The driver asks for SYNCHRONIZE, as it does for its clients' events.
TEST_P(EventHandleAccess, SynchronizeIsGrantedOnlyByAHandleOpenedWithIt) {
  const std::string name = std::string("KernelAccessTest") + GetParam().name;
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(created, nullptr);
  HANDLE opened = OpenEventA(GetParam().opened, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr);
  std::shared_ptr<kmsim::ExternalEvent> kernelView;
  EXPECT_EQ(kmsim::lookupWin32Event(reinterpret_cast<uint64_t>(opened), SYNCHRONIZE, &kernelView),
            GetParam().expected);
  EXPECT_EQ(kernelView != nullptr, GetParam().expected == STATUS_SUCCESS);
  CloseHandle(opened);
  CloseHandle(created);
}

INSTANTIATE_TEST_SUITE_P(
    Rights, EventHandleAccess,
    ::testing::Values(AccessCase{"modifyStateOnly", EVENT_MODIFY_STATE, STATUS_ACCESS_DENIED},
                      AccessCase{"synchronizeOnly", SYNCHRONIZE, STATUS_SUCCESS},
                      AccessCase{"modifyAndSynchronize", EVENT_MODIFY_STATE | SYNCHRONIZE, STATUS_SUCCESS},
                      AccessCase{"allAccess", EVENT_ALL_ACCESS, STATUS_SUCCESS}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
