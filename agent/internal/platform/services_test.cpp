/*
 * Checks two translations of the service layer: a Windows error code into an error that matches
 * its sentinel, and a service's exit code into the status of a stopped service. Both work on plain
 * values, so no service manager is needed.
 */
#include "agent/internal/platform/services.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

TEST(ServiceErrorFromCode, GivesTheSentinelOfEachCodeThatHasOne) {
  struct Case {
    uint32_t code;
    // A reference, so the match is made against the global sentinel itself, which outlives the
    // table.
    const base::Error& sentinel;
  };
  const std::vector<Case> cases = {
      {kErrorServiceDoesNotExist, ErrServiceDoesNotExist},
      {kErrorServiceExists, ErrServiceExists},
      {kErrorServiceAlreadyRunning, ErrServiceAlreadyRunning},
      {kErrorServiceNotActive, ErrServiceNotActive},
      {kErrorServiceCannotAcceptCtrl, ErrServiceCannotAcceptCtrl},
      {kErrorInvalidServiceControl, ErrInvalidServiceControl},
      {kErrorServiceMarkedForDelete, ErrServiceMarkedForDelete},
      {kErrorServiceDisabled, ErrServiceDisabled},
      {kErrorServiceRequestTimeout, ErrServiceRequestTimeout},
      {kErrorFailedServiceControllerConnect, ErrFailedServiceControllerConnect},
      {kErrorAccessDenied, ErrAccessDenied},
  };
  for (const Case& c : cases) {
    base::Error err = ServiceErrorFromCode(c.code);
    // The code is streamed because a failure inside the loop would not otherwise show which row it
    // came from.
    EXPECT_TRUE(base::Is(err, c.sentinel)) << c.code;
    EXPECT_EQ(CodeOf(err), c.code);
  }
  // A code outside the table must still keep its number.
  EXPECT_EQ(CodeOf(ServiceErrorFromCode(kErrorProcessAborted)), kErrorProcessAborted);
}

TEST(StoppedStatusOf, CarriesTheExitCodeAsWindowsOrServiceSpecific) {
  ServiceStatus plain = StoppedStatusOf({false, 7});
  EXPECT_EQ(plain.state, ServiceState::kStopped);
  EXPECT_EQ(plain.win32_exit_code, 7u);
  EXPECT_EQ(plain.service_specific_exit_code, 0u);

  ServiceStatus specific = StoppedStatusOf({true, 42});
  EXPECT_EQ(specific.state, ServiceState::kStopped);
  // The service's own 42 moves to the second field, and the Windows field holds only the marker
  // that says so.
  EXPECT_EQ(specific.win32_exit_code, kErrorServiceSpecificError);
  EXPECT_EQ(specific.service_specific_exit_code, 42u);
}

}  // namespace
}  // namespace vls::platform
