#include "windows/host/host_support.h"

#include <gtest/gtest.h>

using host::ArgumentToUtf8;

TEST(HostSupport, ArgumentsReachTheAppAsStrictUtf8OrNotAtAll) {
  const std::string emoji = "\xF0\x9F\x8E\xAE";  // U+1F3AE, two UTF-16 units
  const std::optional<std::string> refused;
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> expected;
    const char* why;
  };
  const Case cases[] = {
      {"link", "voduzuru://auth/callback?code=x&state=y", "voduzuru://auth/callback?code=x&state=y", ""},
      {"non-ASCII", "\xC3\xA9t\xC3\xA9 " + emoji, "\xC3\xA9t\xC3\xA9 " + emoji, ""},
      {"empty", "", "", ""},
      {"invalid byte",
       "ab\xFF"
       "cd",
       refused, "not UTF-8"},
      {"truncated sequence", "ab\xE2\x82", refused, "not UTF-8"},
      {"overlong slash", "\xC0\xAF", refused, "not UTF-8"},
      {"encoded surrogate", "\xED\xA0\x80", refused, "not UTF-8"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", refused, "not UTF-8"},
      {"exactly at the limit", std::string(32765, 'a') + emoji, std::string(32765, 'a') + emoji, ""},
      // A cut sign-in link would lose its code: too long is refused, never cut.
      {"one past the limit", std::string(32766, 'a') + emoji, refused, "longer than"},
      {"far too long", std::string(40000, 'a'), refused, "longer than"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(ArgumentToUtf8(c.raw, &why), c.expected) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
  }
}

TEST(HostSupport, CommandLineSkipsTheProgramNameAndNamesWhatItRefuses) {
  char program[] = "corvena", link[] = "https://vorla.example/get-the-app/x/CODE", bad[] = "\xFF";
  char* argv[] = {program, link, bad};
  std::vector<std::string> refusedArguments;
  EXPECT_EQ(host::CommandLineArguments(3, argv, &refusedArguments),
            (std::vector<std::string>{"https://vorla.example/get-the-app/x/CODE"}));
  EXPECT_EQ(refusedArguments, (std::vector<std::string>{"argument 2 was refused: it is not UTF-8"}));
}

TEST(HostSupport, AppThemeValueSelectsTheTitleBar) {
  EXPECT_EQ(host::DarkTitleBarFor(0u), std::optional<bool>(true));
  EXPECT_EQ(host::DarkTitleBarFor(1u), std::optional<bool>(false));
  EXPECT_EQ(host::DarkTitleBarFor(7u), std::optional<bool>(false));
  EXPECT_EQ(host::DarkTitleBarFor(std::nullopt), std::nullopt);
}
