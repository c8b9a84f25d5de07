#include <gtest/gtest.h>

#include "core/record.hpp"

namespace tavrin::core {
namespace {

struct Stamped {
  Uuid id;
  SystemTime created_at;
  std::optional<Uuid> parent;
  static constexpr std::string_view record_name = "Stamped";
  static void fields(auto& f, auto& self) {
    f.field("id", self.id);
    f.field("created_at", self.created_at);
    f.field("parent", self.parent);
  }
};

TEST(RecordValues, UuidsAndTimeStampsRoundTrip) {
  auto read = read_json<Stamped>(
      R"({"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","created_at":"2024-01-02T03:04:05.5+01:00"})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_FALSE(read->parent);
  EXPECT_EQ(write_json(*read),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","created_at":"2024-01-02T02:04:05.500Z"})");
}

TEST(RecordValues, BadUuidsAndTimeStampsNameTheReason) {
  auto bad_id = read_json<Stamped>(R"({"id":"xyz","created_at":"2024-01-02T03:04:05Z"})");
  ASSERT_FALSE(bad_id);
  EXPECT_NE(bad_id.error().message.find("UUID parsing failed: "), std::string::npos) << bad_id.error().message;
  auto bad_time = read_yaml<Stamped>("id: 67e55044-10b1-426f-9247-bb680e5fe0c8\ncreated_at: yesterday\n");
  ASSERT_FALSE(bad_time);
  EXPECT_NE(bad_time.error().message.find("input contains invalid characters"), std::string::npos)
      << bad_time.error().display();
  auto wrong_type = read_json<Stamped>(R"({"id":5,"created_at":"2024-01-02T03:04:05Z"})");
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().message, "invalid type: integer `5`, expected a UUID string");
}

}  // namespace
}  // namespace tavrin::core

namespace tavrin::core {
namespace {

struct WithMetadata {
  JsonValue metadata;
  JsonValue payload;
  static constexpr std::string_view record_name = "WithMetadata";
  static void fields(auto& f, auto& self) {
    f.omit_empty("metadata", self.metadata);
    f.field("payload", self.payload);
  }
};

TEST(RecordValues, GenericJsonMembersKeepTheirValues) {
  auto read = read_json<WithMetadata>(R"({"payload":null,"metadata":{"b":1,"a":[true,"x"]}})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(write_json(*read), R"({"metadata":{"a":[true,"x"],"b":1},"payload":null})");
  WithMetadata empty;
  EXPECT_EQ(write_json(empty), R"({"payload":null})");
  auto duplicate = read_json<WithMetadata>(R"({"payload":{"k":1,"k":2}})");
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().message.find("duplicate entry with key"), std::string::npos);
  WithMetadata copy = *read;
  EXPECT_TRUE(copy.metadata == read->metadata);
  WithMetadata moved = std::move(copy);
  EXPECT_TRUE(copy.metadata.empty());
}

}  // namespace
}  // namespace tavrin::core
