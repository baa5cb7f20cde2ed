#include "windows/host/host_support.h"

#include <gtest/gtest.h>

using host::ArgumentToUtf8;

TEST(HostSupport, ArgumentsReachTheAppAsStrictUtf8) {
  const std::string emoji = "\xF0\x9F\x8E\xAE";  // U+1F3AE, two UTF-16 units
  struct Case {
    const char* name;
    std::string raw;
    std::string expected;
  };
  const Case cases[] = {
      {"link", "voduzuru://auth/callback?code=x&state=y", "voduzuru://auth/callback?code=x&state=y"},
      {"non-ASCII", "\xC3\xA9t\xC3\xA9 " + emoji, "\xC3\xA9t\xC3\xA9 " + emoji},
      {"empty", "", ""},
      {"invalid byte", "ab\xFF" "cd", ""},
      {"truncated sequence", "ab\xE2\x82", ""},
      {"overlong slash", "\xC0\xAF", ""},
      {"encoded surrogate", "\xED\xA0\x80", ""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", ""},
      {"long argument is cut", std::string(40000, 'a'), std::string(32767, 'a')},
      {"cut exactly after a pair", std::string(32765, 'a') + emoji + "b", std::string(32765, 'a') + emoji},
      {"cut inside a pair", std::string(32766, 'a') + emoji, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArgumentToUtf8(c.raw), c.expected) << c.name;
  }
}

TEST(HostSupport, CommandLineSkipsTheProgramName) {
  char program[] = "corvena", link[] = "https://vorla.example/get-the-app/x/CODE", bad[] = "\xFF";
  char* argv[] = {program, link, bad};
  EXPECT_EQ(host::CommandLineArguments(3, argv),
            (std::vector<std::string>{"https://vorla.example/get-the-app/x/CODE", ""}));
}

TEST(HostSupport, AppThemeValueSelectsTheTitleBar) {
  EXPECT_EQ(host::DarkTitleBarFor(0u), std::optional<bool>(true));
  EXPECT_EQ(host::DarkTitleBarFor(1u), std::optional<bool>(false));
  EXPECT_EQ(host::DarkTitleBarFor(7u), std::optional<bool>(false));
  EXPECT_EQ(host::DarkTitleBarFor(std::nullopt), std::nullopt);
}
