#include "schema/schema.h"

#include <gtest/gtest.h>

namespace {

TEST(Schema, Placeholder) {
  tarvolin::schema::Schema s;
  std::string out;
  s.serialize(out);
  EXPECT_EQ(out, R"({"nodes":{},"relationships":{}})");
}

}  // namespace
