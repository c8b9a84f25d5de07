#include "core/result.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

struct SampleError {
  enum class Kind { NotFound, Invalid };
  Kind kind;
  std::string message;
  std::string_view code() const { return kind == Kind::NotFound ? "not_found" : "validation_error"; }
  const std::string& display() const { return message; }
};

struct DetailedError {
  std::string_view code() const { return "git_error"; }
  std::string display() const { return "git failed"; }
  nlohmann::json details() const { return {{"exit_code", 128}}; }
};

Result<int, SampleError> half(int x) {
  if (x % 2) return unexpected(SampleError{SampleError::Kind::Invalid, "odd"});
  return x / 2;
}

Result<int, SampleError> quarter(int x) {
  int h = TAVRIN_TRY_VALUE(half(x));
  return TAVRIN_TRY_VALUE(half(h));
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  ASSERT_FALSE(quarter(6));
  EXPECT_EQ(quarter(6).error().message, "odd");
}

TEST(WireError, ServiceErrorsBecomeTheWireForm) {
  auto wire = to_wire(SampleError{SampleError::Kind::NotFound, "Work item abc not found"});
  EXPECT_EQ(wire.to_json(), nlohmann::json({{"code", "not_found"}, {"message", "Work item abc not found"}}));
  auto detailed = to_wire(DetailedError{});
  EXPECT_EQ(detailed.to_json()["details"]["exit_code"], 128);
  EXPECT_EQ(WireError::from_json(detailed.to_json()), detailed);
  EXPECT_EQ(WireError::from_json(nlohmann::json(5)).code(), "internal");
}

}  // namespace
}  // namespace tavrin
