#include <gtest/gtest.h>

#include <QWidget>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/utils/common_utils.h"
#include "app/utils/logger.h"
#include "app/utils/toast_overlay.h"

namespace {

TEST(Toasts, ShowOnTheRootViewOfTheContext) {
  QWidget root;
  root.resize(720, 720);
  auto* child = new QWidget(&root);
  root.show();

  common_utils::showErrorToast(nullptr, "ignored");
  common_utils::showInfoToast(nullptr);
  EXPECT_EQ(root.findChild<ToastOverlay*>(), nullptr);

  common_utils::showErrorToast(child);
  common_utils::showErrorToast(child, "Upload failed");
  common_utils::showInfoToast(&root);
  common_utils::showSuccessToast(child);

  auto overlays = root.findChildren<ToastOverlay*>();
  ASSERT_EQ(overlays.size(), 1);
  ToastOverlay* overlay = overlays[0];
  EXPECT_EQ(overlay->geometry(), root.rect());
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
  auto shown = overlay->toasts();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].kind, ToastKind::error);
  EXPECT_EQ(shown[0].text, "Something went wrong!");
  EXPECT_EQ(shown[1].text, "Upload failed");
  EXPECT_EQ(shown[2].kind, ToastKind::info);
  EXPECT_EQ(shown[2].text, "This video is already uploading");
  EXPECT_EQ(shown[3].kind, ToastKind::success);
  EXPECT_EQ(shown[3].text, "Profile Updated Successfully!");

  root.resize(800, 600);
  EXPECT_EQ(overlay->geometry(), root.rect());
}

// A release build logs at info: its debug lines (each request's address and headers among
// them) are dropped, warnings and errors are kept.
TEST(Logger, ReleaseFilterDropsDebugLines) {
  common_utils::Logger log(common_utils::Logger::Filter::development);
  std::vector<std::string> lines;
  log.setSink([&](common_utils::LogLevel level, const std::string& m) {
    lines.push_back(common_utils::Logger::levelName(level) + " " + m);
  });
  log.d("a");
  log.w("b");
  log.e("c");
  EXPECT_EQ(lines, (std::vector<std::string>{"DEBUG a", "WARNING b", "ERROR c"}));

  lines.clear();
  log.setFilter(common_utils::Logger::Filter::release);
  EXPECT_FALSE(log.isEnabled(common_utils::LogLevel::debug));
  EXPECT_TRUE(log.isEnabled(common_utils::LogLevel::warning));
  log.d("dropped");
  log.w("kept");
  log.e("kept too");
  EXPECT_EQ(lines, (std::vector<std::string>{"WARNING kept", "ERROR kept too"}));
#if defined(VORLA_RELEASE) || defined(NDEBUG)
  EXPECT_EQ(common_utils::Logger::buildFilter(), common_utils::Logger::Filter::release);
#else
  EXPECT_EQ(common_utils::Logger::buildFilter(), common_utils::Logger::Filter::development);
#endif
}

// The optimised build that is run against a real service (RelWithDebInfo) writes no debug line
// unless the run asks for them with VORLA_LOG_DEBUG=1.
TEST(Logger, AnOptimisedBuildWritesDebugLinesOnlyWhenAskedTo) {
  using Filter = common_utils::Logger::Filter;
#ifdef NDEBUG
  EXPECT_EQ(common_utils::Logger::buildFilter(), Filter::release);
#endif
  const char* before = std::getenv("VORLA_LOG_DEBUG");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    const char* value;  // nullptr: not set
    Filter filter;
  } cases[] = {
      {"1", Filter::development},
      {"0", common_utils::Logger::buildFilter()},
      {"yes", common_utils::Logger::buildFilter()},
      {nullptr, common_utils::Logger::buildFilter()},
  };
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("VORLA_LOG_DEBUG", c.value, 1);
    else
      ::unsetenv("VORLA_LOG_DEBUG");
    common_utils::Logger log;
    EXPECT_EQ(log.filter(), c.filter) << (c.value ? c.value : "<not set>");
    EXPECT_EQ(log.isEnabled(common_utils::LogLevel::debug), c.filter == Filter::development);
  }
  if (saved)
    ::setenv("VORLA_LOG_DEBUG", saved->c_str(), 1);
  else
    ::unsetenv("VORLA_LOG_DEBUG");
}

// A backslash in a value is doubled: a value holding "\n" never reads like an escaped break.
TEST(Logger, BackslashesAreEscapedSoNoValueForgesAnEscape) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {"a\\nb", "a\\\\nb"},            // a backslash and an "n"
      {"a\nb", "a\\nb"},               // a real line break
      {"C:\\x\\1b", "C:\\\\x\\\\1b"},  // backslashes and "x1b"
      {"\x1b", "\\x1b"},               // a real escape byte
  };
  for (const auto& c : cases) EXPECT_EQ(common_utils::Logger::escapeControls(c.value), c.written) << c.value;
}

}  // namespace
