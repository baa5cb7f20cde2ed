#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

// Runs the gallery program on the test bed's display and checks its pictures: every shot it
// lists exists at both densities, has the right size and is not blank (a picture of one
// colour means nothing was drawn).
namespace {

QStringList run(const QStringList& args, int* exitCode, QStringList* cutTexts = nullptr) {
  QProcess p;
  p.setProgram(QStringLiteral(VORLA_BINARY_DIR "/app_gallery"));
  p.setArguments(args);
  p.start();
  // Until it ends: drawing every page twice is fixed work whose time grows with the machine's
  // load (under a minute when quiet, minutes beside other builds); CTest's limit stops a hang.
  EXPECT_TRUE(p.waitForFinished(-1)) << "app_gallery did not finish";
  *exitCode = p.exitCode();
  const QString err = QString::fromUtf8(p.readAllStandardError());
  QStringList cut;
  for (const QString& line : err.split('\n', Qt::SkipEmptyParts))
    if (line.startsWith("app_gallery: cut text")) cut << line;
  if (cutTexts) *cutTexts = cut;
  // Cut text is reported on its own by the caller that asked for it.
  if (*exitCode != 0 && (!cutTexts || cut.isEmpty())) ADD_FAILURE() << err.toStdString();
  return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

int distinctColours(const QImage& image, int step) {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += step)
    for (int x = 0; x < image.width(); x += step) seen.insert(image.pixel(x, y));
  return seen.size();
}

// A sparse sample is enough for most pictures; one whose content is small (a loading page's
// spinner) is looked at pixel by pixel before it counts as blank.
int distinctColours(const QImage& image) {
  const int sampled = distinctColours(image, 7);
  return sampled > 8 ? sampled : distinctColours(image, 1);
}

// Where `image` shows a patch of the toolkit's default light grey (its window and button colour
// #EFEFEF, its scroll bars and list arrows in shades near it): a block at least 12 wide and 6
// high of neutral greys from #D0D0D0 to #F8F8F8. Text, rings and pictures never make such a
// block; a widget left in the platform's light palette on the dark pages does. None: (-1, -1).
QPoint defaultLightPatch(const QImage& image) {
  constexpr int kWide = 12, kHigh = 6;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  std::vector<int> run(size_t(rgb.width()), 0);   // light pixels ending here, on this row
  std::vector<int> rows(size_t(rgb.width()), 0);  // rows in a row with a run of kWide ending here
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
      const int lo = std::min({r, g, b}), hi = std::max({r, g, b});
      const bool light = lo >= 0xD0 && hi <= 0xF8 && hi - lo <= 6;
      run[size_t(x)] = light ? (x > 0 ? run[size_t(x) - 1] : 0) + 1 : 0;
      rows[size_t(x)] = run[size_t(x)] >= kWide ? rows[size_t(x)] + 1 : 0;
      if (rows[size_t(x)] >= kHigh) return {x, y};
    }
  }
  return {-1, -1};
}

}  // namespace

TEST(AppGallery, WritesEveryShotAtBothDensities) {
  int rc = 0;
  const QStringList names = run({"--list"}, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_FALSE(names.isEmpty());
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  QStringList cut;
  run({"--out", out.path()}, &rc, &cut);
  // No picture shows a label that cuts its text: every wrapped label is as high as its lines at
  // its width, and every line that does not wrap fits its label.
  EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
  ASSERT_EQ(rc == 0, cut.isEmpty());
  for (const QString& name : names) {
    for (auto [file, size] : {std::pair{out.path() + "/" + name + ".png", QSize(1280, 800)},
                              std::pair{out.path() + "/2x/" + name + ".png", QSize(2560, 1600)}}) {
      ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
      const QImage image(file);
      EXPECT_EQ(image.size(), size) << file.toStdString();
      EXPECT_GT(distinctColours(image), 8) << file.toStdString() << " looks blank";
      // Every screen is dark: a light strip is a widget drawn in the platform's default palette.
      // Looked for at the first density, where a strip is still that large and the small light
      // drawings the pages do have (the intro's dots, a file's icon) are not.
      if (size != QSize(1280, 800)) continue;
      const QPoint light = defaultLightPatch(image);
      EXPECT_EQ(light, QPoint(-1, -1)) << file.toStdString() << " shows the default light grey at " << light.x() << ","
                                       << light.y();
    }
  }
}
