/*
 * Lays out the shared display widgets in three pictures: a two-column grid of small components, an
 * empty state beside two video players, and instructions too long to show whole. Each builder
 * fills the page it is given with captioned sections and returns null, as there is no dialog to
 * draw on top. The shots have no ready condition, so what they show is built directly, apart from
 * one scroll that waits for the layout.
 */
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/display_components.h"
#include "app/theme/kit_theme.h"
#include "gallery/gallery.h"

namespace gallery {

namespace {

// Stands in for the body of a tab: a muted, centred label holding nothing but its text.
QWidget* page(const QString& text) {
  auto* l = new QLabel(text);
  l->setAlignment(Qt::AlignCenter);
  l->setFont(kit::font::text(14));
  l->setStyleSheet(QString("color: %1;").arg(kit::colour::mutedText().name()));
  return l;
}

// Column 0 holds one section per row, 0 to 6. Column 1 uses row spans to fit taller sections
// beside them, so moving a row on the left means checking the spans on the right.
QWidget* displayComponents(QWidget* root) {
  auto* grid = new QGridLayout(root);
  grid->setContentsMargins(48, 36, 48, 36);
  grid->setHorizontalSpacing(48);
  grid->setVerticalSpacing(20);
  grid->addWidget(section("VorlaHeaderWidget", new VorlaHeaderWidget), 0, 0);
  auto* tabs = new CustomTabScreens({"Ongoing", "Completed", "Uploads"},
                                    {page("Ongoing"), page("Completed"), page("Uploads")}, 0, false, nullptr);
  // At the height of the strip alone the tab bodies have no room, which gives the collapsed look.
  // cutTexts skips labels inside a container folded to nothing, so these bodies are not reported
  // as cut.
  tabs->setFixedHeight(kit::size::tabStripHeight);
  grid->addWidget(section("CustomTabScreens — collapsed", tabs), 1, 0);
  auto* focused =
      new CustomTabScreens({"Details", "Tasks", "Uploads"}, {page("a"), page("b"), page("c")}, 1, false, nullptr);
  focused->setFixedHeight(kit::size::tabStripHeight);
  // No focus is set here. The strip just carries the object name "focused", the same name the Save
  // Profile button has in the form controls picture, so a rename has to cover both.
  focused->strip()->setObjectName("focused");
  grid->addWidget(section("CustomTabScreens — keyboard focus", focused), 2, 0);
  auto* tags = new QWidget;
  auto* tagRow = new QHBoxLayout(tags);
  tagRow->setContentsMargins(0, 0, 0, 0);
  for (const char* t : {"Playtest", "Concept Test", "Survey", "Screener Survey"}) tagRow->addWidget(new PlaytestTag(t));
  // The stretch takes the spare width, so the tags stay together at the left.
  tagRow->addStretch(1);
  grid->addWidget(section("PlaytestTag", tags), 3, 0);
  auto* labels = new QWidget;
  auto* labelColumn = new QVBoxLayout(labels);
  labelColumn->setContentsMargins(0, 0, 0, 0);
  labelColumn->addWidget(lblWidget(labels, "Country of residence"));
  labelColumn->addWidget(lblWidget(labels, "Discord username (optional)", true));
  grid->addWidget(section("lblWidget", labels), 4, 0);
  grid->addWidget(section("JoinVorlaHome", new JoinVorlaHome([] {})), 5, 0);
  grid->addWidget(section("VorlaInvite", new VorlaInvite([] {})), 6, 0);

  auto* loaders = new QWidget;
  auto* loaderRow = new QHBoxLayout(loaders);
  loaderRow->setContentsMargins(0, 0, 0, 0);
  loaderRow->addWidget(new CustomLoadingIndicator);
  // The host has a fixed size and a background of its own, which gives the loading veil a definite
  // area to cover.
  auto* veilHost = new QWidget;
  veilHost->setFixedSize(420, 170);
  veilHost->setAttribute(Qt::WA_StyledBackground, true);
  veilHost->setStyleSheet(QString("background: %1;").arg(kit::colour::tabSelected().name()));
  new LoadingWidget(veilHost);
  loaderRow->addWidget(veilHost);
  loaderRow->addStretch(1);
  // Starts at row 0 and spans three rows, 0 to 2; the HTML instructions below take rows 3 and 4,
  // and the plain text row 5.
  grid->addWidget(section("CustomLoadingIndicator, LoadingWidget", loaders), 0, 1, 3, 1);
  grid->addWidget(
      section("instructionWidget — HTML",
              instructionWidget(std::string("<p>Play the first two levels and talk about what you feel.</p>"
                                            "<ul><li>Keep the microphone on.</li><li>Finish the tutorial.</li></ul>"))),
      3, 1, 2, 1);
  // Contains a tag too, but begins with blanks and ordinary words; the blanks at both ends and the
  // inner tag are there to show how plain text is treated.
  grid->addWidget(section("instructionWidget — plain text",
                          instructionWidget(std::string("  Play for 30 minutes. <div>tags stay visible</div>  "))),
                  5, 1);
  // Row 7 is empty and takes the spare height, so the sections above are not pulled apart.
  grid->setRowStretch(7, 1);
  return nullptr;
}

QWidget* emptyAndVideo(QWidget* root) {
  auto* row = new QHBoxLayout(root);
  row->setContentsMargins(48, 36, 48, 36);
  row->setSpacing(48);
  row->addWidget(
      section("emptyStateForRequest", emptyStateForRequest(nullptr, "No playtests yet. New ones will show up here.")),
      1);
  auto* videos = new QWidget;
  auto* column = new QVBoxLayout(videos);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(20);
  // The first host is a loopback address, so requests to it stay on this machine.
  auto* yt = new VideoPlayerComponent("dQw4w9WgXcQ", YouTubeHosts{"http://127.0.0.1:9", "https://www.youtube.com"});
  yt->setFixedSize(480, 270);
  column->addWidget(section("VideoPlayerComponent — YouTube link", yt));
  // A local file address in place of a video id brings up the state for something that cannot be
  // played.
  auto* refused = new VideoPlayerComponent("file:///tmp/video.mp4", YouTubeHosts::defaults());
  refused->setFixedSize(480, 270);
  column->addWidget(section("VideoPlayerComponent — cannot be played", refused));
  column->addStretch(1);
  row->addWidget(videos);
  return nullptr;
}

// Instructions longer than a screen shows: the end of what is shown, "…" and the button that
// opens the whole text.
QWidget* longInstructions(QWidget* root) {
  std::string text = "<p>Play the whole campaign and tell us about every level.</p><p>";
  // Numbers run from 1 to 3000. Each entry is 14 characters plus its digits, so the loop adds
  // 52,893 characters, far more than a screen holds.
  for (int i = 0; i < 3000; ++i) text += "Level " + std::to_string(i + 1) + " notes. ";
  text += "</p>";
  auto* row = new QHBoxLayout(root);
  row->setContentsMargins(48, 36, 48, 36);
  row->setSpacing(48);
  auto* scroll = new QScrollArea;
  // Lets the instructions follow the width of the scroll area and wrap, instead of keeping a size
  // of their own.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet("background: transparent;");
  auto* instructions = instructionWidget(text);
  scroll->setWidget(instructions);
  row->addWidget(section("instructionWidget — cut to what a screen shows", scroll), 1);
  // The scroll bar's maximum is not known until the layout has run, so the jump to the end waits
  // for the event loop. With `scroll` as context the call is dropped if the area is deleted first.
  QTimer::singleShot(0, scroll,
                     [scroll] { scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum()); });
  return nullptr;
}

}  // namespace

void addDisplayComponentShots(Shots& shots) {
  shots.push_back({"display_components", displayComponents});
  shots.push_back({"empty_state_and_video", emptyAndVideo});
  shots.push_back({"instructions_cut", longInstructions});
}

}  // namespace gallery
