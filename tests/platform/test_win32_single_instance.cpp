// The single-instance guard on Windows: a named mutex, refused while anyone holds a handle to it.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "wortfang/platform/single_instance.h"

namespace wortfang::platform {
namespace {

using Status = InstanceLock::Status;

std::string unique(const char* base) {
  return std::string(base) + "_" + std::to_string(GetCurrentProcessId());
}

TEST(Win32SingleInstance, SecondAcquisitionIsRefused) {
  const auto name = unique("Wortfang_Test_Second");
  EXPECT_EQ(acquire_single_instance(name).status, Status::acquired);
  EXPECT_EQ(acquire_single_instance(name).status, Status::taken);
  EXPECT_EQ(acquire_single_instance(name + "_other").status, Status::acquired);
}

// The guard names a real system object: another holder of that name (here: a handle of this test,
// as another process would hold one) refuses the start, and once its last handle is closed the
// name is free again. A refused attempt keeps no handle of its own, or it would keep the object alive.
TEST(Win32SingleInstance, FreeAgainWhenTheHolderClosesItsHandle) {
  const auto name = unique("Wortfang_Test_Holder");
  const std::wstring wide(name.begin(), name.end());
  HANDLE holder = CreateMutexW(nullptr, FALSE, wide.c_str());
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(acquire_single_instance(name).status, Status::taken);
  EXPECT_EQ(acquire_single_instance(name).status, Status::taken);
  ASSERT_TRUE(CloseHandle(holder));
  EXPECT_EQ(acquire_single_instance(name).status, Status::acquired);
  // Now ours and kept: the object exists while this process lives.
  HANDLE probe = OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str());
  EXPECT_NE(probe, nullptr);
  if (probe) CloseHandle(probe);
}

TEST(Win32SingleInstance, GlobalNamespaceAndUnicodeNames) {
  for (const std::string& name : {unique("Global\\Wortfang_Test"), unique("Wortfang_Grüße_😀")}) {
    EXPECT_EQ(acquire_single_instance(name).status, Status::acquired) << name;
    EXPECT_EQ(acquire_single_instance(name).status, Status::taken) << name;
  }
}

// A name the system refuses (a backslash outside the namespace prefix) makes no guard; that never
// prevents a start.
TEST(Win32SingleInstance, AFailingGuardNeverPreventsAStart) {
  const auto name = unique("Wortfang\\Kein\\Namensraum");
  EXPECT_EQ(acquire_single_instance(name).status, Status::acquired);
  EXPECT_EQ(acquire_single_instance(name).status, Status::acquired);
}

}  // namespace
}  // namespace wortfang::platform
