// The names the tests go by: ctest names each parameterised test with its
// parameter as the test binary prints it, so every parameter type must print
// as a name. Without a printer of its own a parameter prints as its raw
// bytes (pointers among them), and the same test has another name in every
// build.
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TestNames, EveryParameterPrintsAsAName) {
  const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < all.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *all.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& test = *suite.GetTestInfo(t);
      if (!test.value_param()) continue;
      const std::string param = test.value_param();
      EXPECT_EQ(param.find("-byte object"), std::string::npos) << suite.name() << "." << test.name() << ": " << param;
      EXPECT_LE(param.size(), 60u) << suite.name() << "." << test.name() << ": " << param;
    }
  }
}

}  // namespace
