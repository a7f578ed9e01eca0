// A pi::Result as a test's assertion: success, or a failure that says the fault's message.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "libpi/result.h"

// Done, or fails with the fault's message.
inline ::testing::AssertionResult holds(const pi::Result<void>& result) {
  if (!result) return ::testing::AssertionFailure() << result.error().message;
  return ::testing::AssertionSuccess();
}

// A value, moved into `out`; or fails with the fault's message, and `out` is left as it was.
template <class T, class U>
::testing::AssertionResult holds(pi::Result<T> result, U& out) {
  if (!result) return ::testing::AssertionFailure() << result.error().message;
  out = std::move(result).value();
  return ::testing::AssertionSuccess();
}
