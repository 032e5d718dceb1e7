// Object tracking, module registration and injected service statuses.
#include <gtest/gtest.h>

#include "kernel/instrumentation.h"
#include "tests/support/kerneltest.h"

namespace {

const WideChar* const unit = WIDE_TEXT("tests/kernel/tracking");

using tdbtest::kernelCounters;

class Tracking : public tdbtest::KernelTest {};

TEST_F(Tracking, TrackAndUntrackAreCounted) {
  int first = 0, second = 0;
  EXPECT_EQ(hostTrackObject(TRACKED_OBJECT_KIND, &first, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(hostTrackObject(TRACKED_OBJECT_KIND, &second, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(kernelCounters().trackedObjects, 2);
  EXPECT_EQ(hostUntrackObject(TRACKED_OBJECT_KIND, &first, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(kernelCounters().trackedObjects, 1);
  EXPECT_EQ(hostUntrackObject(TRACKED_OBJECT_KIND, &second, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(kernelCounters().trackedObjects, 0);
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostTrackObject), 2);
  EXPECT_EQ(kernelCallsOf(ORDINAL_hostUntrackObject), 2);
}

TEST_F(Tracking, UnbalancedCallsAreMisuses) {
  // Every misuse below is deliberate. With abort switched off, such a call returns a failing
  // status that the test can check.
  kernelSetAbortOnMisuse(0);
  int object = 0;
  EXPECT_NE(hostUntrackObject(TRACKED_OBJECT_KIND, &object, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(hostTrackObject(TRACKED_OBJECT_KIND, &object, __LINE__, unit), STATUS_OK);
  EXPECT_NE(hostTrackObject(TRACKED_OBJECT_KIND, &object, __LINE__, unit), STATUS_OK);
  // The object is tracked at this point, but under TRACKED_OBJECT_KIND. Kind and address must both
  // match, and the refusal leaves the entry in place, so the next untrack succeeds.
  EXPECT_NE(hostUntrackObject(TRACKED_OBJECT_KIND + 1, &object, __LINE__, unit), STATUS_OK) << "another kind";
  EXPECT_EQ(hostUntrackObject(TRACKED_OBJECT_KIND, &object, __LINE__, unit), STATUS_OK);
  EXPECT_NE(hostUntrackObject(TRACKED_OBJECT_KIND, &object, __LINE__, unit), STATUS_OK);
  // The four are the untrack before any track, the second track, the untrack under another kind
  // and the second untrack.
  EXPECT_EQ(kernelCounters().misuses, 4);
  EXPECT_EQ(kernelCounters().trackedObjects, 0);
  EXPECT_EQ(hostTrackObject(TRACKED_OBJECT_KIND, nullptr, __LINE__, unit), STATUS_NULL_ARGUMENT);
  kernelResetInstrumentation();
}

TEST_F(Tracking, RegisterModuleRecordsTheAddress) {
  static int inModule = 0;
  EXPECT_EQ(hostRegisterModule(&inModule), STATUS_OK);
  EXPECT_EQ(kernelRegisteredModule(), &inModule);
  kernelFailService(ORDINAL_hostRegisterModule, -9);
  // The injected -9 changes only the status: the address is still recorded, as the next line
  // shows. One past the object differs from the first address and is never dereferenced here.
  EXPECT_EQ(hostRegisterModule(&inModule + 1), -9);
  EXPECT_EQ(kernelRegisteredModule(), &inModule + 1);
  kernelClearServiceFailures();
  EXPECT_EQ(hostRegisterModule(&inModule), STATUS_OK);
}

TEST_F(Tracking, InjectedStatusSkipsTheWorkUntilCleared) {
  int object = 0;
  kernelFailService(ORDINAL_hostTrackObject, -1);
  // Unlike module registration, tracking does nothing under an injected status, so the count stays
  // 0.
  EXPECT_EQ(hostTrackObject(TRACKED_OBJECT_KIND, &object, __LINE__, unit), -1);
  EXPECT_EQ(kernelCounters().trackedObjects, 0);
  kernelResetInstrumentation();
  // This succeeds because the reset also dropped the injected failure. Had the failed call
  // recorded the object, it would be refused as a second track.
  EXPECT_EQ(hostTrackObject(TRACKED_OBJECT_KIND, &object, __LINE__, unit), STATUS_OK);
  EXPECT_EQ(hostUntrackObject(TRACKED_OBJECT_KIND, &object, __LINE__, unit), STATUS_OK);
}

}  // namespace
