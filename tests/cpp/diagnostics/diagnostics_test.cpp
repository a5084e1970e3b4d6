#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

namespace {

using tarvolin::diagnostics::code_text;
using tarvolin::diagnostics::DiagnosticCode;

TEST(Diagnostics, Placeholder) { EXPECT_EQ(code_text(DiagnosticCode::ParseError), "E101"); }

}  // namespace
