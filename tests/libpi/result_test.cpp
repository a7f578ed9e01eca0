// The result type every layer above the C API returns.
#include "libpi/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using pi::Fault;
using pi::Result;

// Builds results that hold a value, a fault or nothing, and checks what can be read or moved out
// of each. This helper supplies both outcomes for the plain cases: an even number gives its half,
// an odd one a fault naming it.
Result<int> halve(int n) {
  if (n % 2 != 0) return Fault{Fault::Kind::usage, std::to_string(n) + " is odd"};
  return n / 2;
}

TEST(Result, HoldsTheValueOrTheFault) {
  const Result<int> even = halve(8);
  ASSERT_TRUE(even.has_value());
  EXPECT_TRUE(static_cast<bool>(even));
  EXPECT_EQ(*even, 4);
  EXPECT_EQ(even.value_or(-1), 4);

  const Result<int> odd = halve(7);
  ASSERT_FALSE(odd.has_value());
  EXPECT_FALSE(static_cast<bool>(odd));
  EXPECT_EQ(odd.error(), (Fault{Fault::Kind::usage, "7 is odd"}));
  EXPECT_EQ(odd.value_or(-1), -1);
}

TEST(Result, MovesWhatItHolds) {
  // A value that can only be moved comes out whole, and so does a fault's message.
  Result<std::unique_ptr<std::vector<int>>> made = std::make_unique<std::vector<int>>(3, 7);
  ASSERT_TRUE(made);
  // Read before the next step moves the pointer out. The vector was made with parentheses, so it
  // holds three sevens, not a 3 and a 7.
  EXPECT_EQ(made->get()->size(), 3u);
  const std::unique_ptr<std::vector<int>> taken = std::move(made).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ((*taken)[2], 7);

  Result<std::string> failed = Fault{Fault::Kind::no_memory, "out of memory"};
  const Fault fault = std::move(failed).error();
  EXPECT_EQ(fault.kind, Fault::Kind::no_memory);
  EXPECT_EQ(fault.message, "out of memory");
}

TEST(Result, OfNothingIsDoneOrTheFault) {
  // With no value to hold, a default-made result means success.
  const Result<void> done;
  EXPECT_TRUE(done.has_value());
  const Result<void> failed = Fault{Fault::Kind::unwritable, "disk full"};
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Fault::Kind::unwritable);
  EXPECT_EQ(failed.error().message, "disk full");
}

TEST(ResultDeathTest, AskingForWhatItDoesNotHoldEndsTheProgram) {
  const Result<int> odd = halve(3);
  // Each death check runs its statement in a child process, so the test goes on to the next one.
  EXPECT_DEATH((void)odd.value(), "");
  const Result<int> even = halve(2);
  EXPECT_DEATH((void)even.error(), "");
  const Result<void> done;
  EXPECT_DEATH((void)done.error(), "");
}

}  // namespace
